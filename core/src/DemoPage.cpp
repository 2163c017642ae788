/*
 * Builds the demo HTML page that loads a generated script. The page is a header comment with a
 * date and time, then either a bare <HTML> frame with an optional doctype around a SCRIPT/NOSCRIPT
 * block, or the block set between the source's own text before and after the converted part.
 * writeDemoPage sends the page to a callback in pieces, and wholeDemoPage collects them into one
 * string. The date comes from SOURCE_DATE_EPOCH, read as UTC, when it is set and well formed, and
 * from the local clock otherwise. scriptSrc escapes a script path for the SRC attribute, and
 * demoPagePath puts the demo file in the script's folder.
 */
#include "quenlow/DemoPage.h"

#include "quenlow/Text.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <limits>
#include <optional>

namespace quenlow {

namespace {
constexpr std::string_view kCrLf = "\r\n";
#ifdef _WIN32
// Here a backslash is a separator and scriptSrc leaves it as it is; elsewhere it is encoded as
// %5C.
constexpr bool kBackslashSeparates = true;
#else
// A browser reads "\" in a file URL as "/", but here it is part of a name.
constexpr bool kBackslashSeparates = false;
#endif
}

namespace {

// SOURCE_DATE_EPOCH as reproducible builds define it: an integer, as `date +%s` prints one.
std::optional<std::time_t> sourceDateEpoch()
{
    const char* text = std::getenv("SOURCE_DATE_EPOCH");
    if (!text)
        return {};
    // An optional minus, then one or more digits and nothing else: "-12" passes; "", "-" and "12a"
    // give nothing.
    const char* digits = *text == '-' ? text + 1 : text;
    if (*digits == '\0' || !std::all_of(digits, digits + std::char_traits<char>::length(digits),
                                        [](char c) { return c >= '0' && c <= '9'; }))
        return {};
    errno = 0;
    const long long seconds = std::strtoll(text, nullptr, 10);
    // A value beyond long long or beyond time_t also gives nothing.
    if (errno == ERANGE || seconds < std::numeric_limits<std::time_t>::min()
        || seconds > std::numeric_limits<std::time_t>::max())
        return {};
    return static_cast<std::time_t>(seconds);
}

} // namespace

std::string demoDateTime(const std::tm& when)
{
    // At exactly 00:00:00 only the date is shown.
    const bool midnight = when.tm_hour == 0 && when.tm_min == 0 && when.tm_sec == 0;
    // Room for any locale's names; an empty result would only mean it did not fit.
    char text[256];
    // strftime returns 0 when the result does not fit, which gives an empty string.
    const std::size_t n = std::strftime(text, sizeof text, midnight ? "%x" : "%x %X", &when);
    return std::string(text, n);
}

std::string demoDateTime()
{
    std::tm broken {};
    bool ok = false;
    if (const std::optional<std::time_t> fixed = sourceDateEpoch()) {
#ifdef _WIN32
        ok = ::gmtime_s(&broken, &*fixed) == 0;
#else
        ok = ::gmtime_r(&*fixed, &broken) != nullptr;
#endif
    }
    // No variable, a bad one, or a failed conversion falls back to the local time now.
    if (!ok) {
        const std::time_t now = std::time(nullptr);
#ifdef _WIN32
        ::localtime_s(&broken, &now);
#else
        ::localtime_r(&now, &broken);
#endif
    }
    return demoDateTime(broken);
}

std::string demoHeader(std::string_view dateTime)
{
    std::string s = "<!-- This file was created by Quenlow on ";
    s += dateTime;
    s += " -->";
    return s;
}

std::string scriptBlock(std::string_view src, std::string_view charset, Loading loading)
{
    std::string s = "<SCRIPT LANGUAGE = \"JavaScript\" SRC = \"";
    s += src;
    s += "\" type=\"text/javascript\"";
    // The charset attribute is written only when one is given, and defer only for Deferred
    // loading.
    if (!charset.empty()) {
        s += " charset=\"";
        s += charset;
        s += '"';
    }
    if (loading == Loading::Deferred)
        s += " defer";
    s += "></SCRIPT>";
    s += kCrLf;
    s += "<NOSCRIPT>Javascript must be enabled to view the contents of this page!</NOSCRIPT>";
    return s;
}

std::string wholeDemoPage(std::string_view dateTime, std::string_view src, std::string_view charset,
                          Loading loading, std::string_view doctype)
{
    std::string page;
    writeDemoPage(dateTime, scriptBlock(src, charset, loading), nullptr, [&page](std::string_view piece) { page += piece; },
                  doctype);
    return page;
}

void writeDemoPage(std::string_view dateTime, std::string_view block, const PageSurround* surround,
                   const std::function<void(std::string_view)>& out, std::string_view doctype)
{
    std::string piece = demoHeader(dateTime);
    piece += kCrLf;
    // Without a surround, the whole page goes out as one piece.
    if (!surround) {
        // A doctype counts only before the first element: it goes ahead of <HTML>.
        if (!doctype.empty()) {
            piece += doctype;
            piece += kCrLf;
        }
        piece += "<HTML>";
        piece += kCrLf;
        piece += block;
        piece += kCrLf;
        piece += "</HTML>";
        out(piece);
        return;
    }
    out(piece);
    // In slices, so that a big source is never held twice. The tags that
    // bound a body hold no line break, so each side can be converted alone.
    constexpr std::size_t kSlice = 1 << 18;
    // Each side gets a fresh BreakNormalizer and goes out in 262144-byte slices. finish() flushes
    // a CR held at a side's end, and a piece passed to out may be empty. The block itself goes out
    // unchanged.
    auto normalized = [&](std::string_view text) {
        BreakNormalizer breaks;
        std::string buffer;
        while (!text.empty()) {
            const std::size_t n = std::min(text.size(), kSlice);
            buffer.clear();
            breaks.feed(text.substr(0, n), buffer);
            out(buffer);
            text.remove_prefix(n);
        }
        buffer.clear();
        breaks.finish(buffer);
        out(buffer);
    };
    normalized(surround->before);
    out(block);
    normalized(surround->after);
}

std::string partialDemoPage(std::string_view dateTime, std::string_view pageText)
{
    std::string s = demoHeader(dateTime);
    // 2 for the CR LF.
    s.reserve(s.size() + 2 + pageText.size());
    s += kCrLf;
    s += pageText;
    return s;
}

std::string replaceRange(std::string_view text, std::size_t start, std::size_t length,
                         std::string_view replacement)
{
    // Out-of-range values are clamped: for "abcdef", start 4 and length 10 become length 2, giving
    // "abcd" plus the replacement.
    start = std::min(start, text.size());
    length = std::min(length, text.size() - start);
    std::string s;
    s.reserve(text.size() - length + replacement.size());
    s += text.substr(0, start);
    s += replacement;
    s += text.substr(start + length);
    return s;
}

std::string scriptSrc(std::string_view scriptPath)
{
    static constexpr char hex[] = "0123456789ABCDEF";
    std::string s;
    s.reserve(scriptPath.size());
    for (char ch : scriptPath) {
        const auto c = static_cast<unsigned char>(ch);
        // Controls, DEL, every byte of a non-ASCII character, and " # ? % & are encoded. A space
        // is not: "a b#.js" becomes "a b%23.js", and byte E9 becomes "%E9".
        const bool encode = c < 0x20 || c >= 0x7F || ch == '"' || ch == '#' || ch == '?'
                            || ch == '%' || ch == '&' || (ch == '\\' && !kBackslashSeparates);
        if (!encode) {
            s += ch;
            continue;
        }
        s += '%';
        s += hex[c >> 4];
        s += hex[c & 0xF];
    }
    return s;
}

std::string folderPart(std::string_view path)
{
#ifdef _WIN32
    // A colon counts too, so "C:x.js" gives "C:".
    const auto pos = path.find_last_of("\\/:");
#else
    const auto pos = path.find_last_of('/');
#endif
    // The separator is kept; a bare name gives "", so demoPagePath("s.js") is the demo file name
    // alone.
    return pos == std::string_view::npos ? std::string() : std::string(path.substr(0, pos + 1));
}

std::string demoPagePath(std::string_view scriptPath)
{
    return folderPart(scriptPath) + std::string(kDemoFileName);
}

} // namespace quenlow
