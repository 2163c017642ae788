/*
 * Builds the text of a demo HTML page: a header comment with the date, then either a script tag
 * pointing at the script or given page text. It also percent-encodes a script path for the SRC
 * attribute and places the page file in the script's folder.
 */
#include "DemoPage.h"

#include <algorithm>

namespace quenlow {

namespace {
constexpr std::string_view kCrLf = "\r\n";
#ifdef _WIN32
// On Windows a backslash separates folders, so scriptSrc() leaves it unencoded.
constexpr bool kBackslashSeparates = true;
#else
// A browser reads "\" in a file URL as "/", but here it is part of a name.
constexpr bool kBackslashSeparates = false;
#endif
}

std::string demoHeader(std::string_view dateTime)
{
    std::string s = "<!-- This file was created by Quenlow on ";
    s += dateTime;
    s += " -->";
    return s;
}

std::string scriptBlock(std::string_view src)
{
    std::string s = "<SCRIPT LANGUAGE = \"JavaScript\" SRC = \"";
    s += src;
    s += "\" type=\"text/javascript\"></SCRIPT>";
    s += kCrLf;
    s += "<NOSCRIPT>Javascript must be enabled to view the contents of this page!</NOSCRIPT>";
    return s;
}

std::string wholeDemoPage(std::string_view dateTime, std::string_view src)
{
    std::string s = demoHeader(dateTime);
    s += kCrLf;
    s += "<HTML>";
    s += kCrLf;
    s += scriptBlock(src);
    s += kCrLf;
    s += "</HTML>";
    return s;
}

std::string partialDemoPage(std::string_view dateTime, std::string_view pageText)
{
    std::string s = demoHeader(dateTime);
    // The 2 is room for the CR LF between header and page text.
    s.reserve(s.size() + 2 + pageText.size());
    s += kCrLf;
    s += pageText;
    return s;
}

std::string replaceRange(std::string_view text, std::size_t start, std::size_t length,
                         std::string_view replacement)
{
    // Clamping keeps substr() from throwing: for "abcdef" with start 2 and length 10, length
    // becomes 4 and the result is "ab" plus the replacement.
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
        // Control bytes, DEL and every byte of a non-ASCII character are encoded, as are
        // characters that would end the quoted attribute or change how the URL is read.
        const bool encode = c < 0x20 || c >= 0x7F || ch == '"' || ch == '#' || ch == '?'
                            || ch == '%' || ch == '&' || (ch == '\\' && !kBackslashSeparates);
        if (!encode) {
            s += ch;
            continue;
        }
        s += '%';
        // Two uppercase hex digits, high nibble first: '#' (0x23) becomes "%23", and UTF-8 "é"
        // becomes "%C3%A9".
        s += hex[c >> 4];
        s += hex[c & 0xF];
    }
    return s;
}

std::string folderPart(std::string_view path)
{
#ifdef _WIN32
    // A Windows folder ends at the last backslash or drive colon, so "C:a.js" gives "C:".
    const auto pos = path.find_last_of("\\:");
#else
    const auto pos = path.find_last_of('/');
#endif
    // With no separator the folder is empty and the demo page path is just kDemoFileName.
    return pos == std::string_view::npos ? std::string() : std::string(path.substr(0, pos + 1));
}

std::string demoPagePath(std::string_view scriptPath)
{
    return folderPart(scriptPath) + std::string(kDemoFileName);
}

} // namespace quenlow
