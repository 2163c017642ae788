/*
 * Checks how the demo page is assembled: the header comment, the SCRIPT/NOSCRIPT block, and the
 * whole and partial page forms. It also checks how readSourceHead finds a doctype and charset as a
 * browser would, and how Utf8Probe decides whether a script needs a UTF-8 charset. Utf8Probe is
 * run once per available kernel, with byte-by-byte feeding as the reference. The remaining tests
 * cover path helpers (scriptSrc, folderPart, demoPagePath, replaceRange) and demoDateTime's text.
 */
#include "quenlow/DemoPage.h"
#include "EachKernel.h"
#include "quenlow/Scope.h"
#include "quenlow/SourceHead.h"

#include <gtest/gtest.h>

#include <random>
#include <string>

namespace {

// A date text with a time, used to show that the header embeds it verbatim.
const std::string kDate = "15/12/2026 20:14:15";
const std::string kHeader = "<!-- This file was created by Quenlow on 15/12/2026 20:14:15 -->";
// The exact block for an absolute path, with no charset and parsed loading: the SCRIPT tag and the
// NOSCRIPT notice joined by "\r\n".
const std::string kBlock =
    "<SCRIPT LANGUAGE = \"JavaScript\" SRC = \"/home/ann/web/a.js\" type=\"text/javascript\"></SCRIPT>\r\n"
    "<NOSCRIPT>Javascript must be enabled to view the contents of this page!</NOSCRIPT>";

} // namespace

TEST(DemoPage, Pieces)
{
    EXPECT_EQ(quenlow::demoHeader(kDate), kHeader);
    EXPECT_EQ(quenlow::demoHeader("15/12/2026"), "<!-- This file was created by Quenlow on 15/12/2026 -->");
    EXPECT_EQ(quenlow::scriptBlock("/home/ann/web/a.js"), kBlock);
    // Backslashes and spaces go into SRC exactly as given; scriptBlock does no escaping of its
    // own.
    EXPECT_EQ(quenlow::scriptBlock(R"(C:\web\a b.js)"),
              "<SCRIPT LANGUAGE = \"JavaScript\" SRC = \"C:\\web\\a b.js\" type=\"text/javascript\"></SCRIPT>\r\n"
              "<NOSCRIPT>Javascript must be enabled to view the contents of this page!</NOSCRIPT>")
        << "the path goes in as given";
}

TEST(DemoPage, WholeFormIsByteExact)
{
    // The whole form is header, "\r\n<HTML>\r\n", the block and "\r\n</HTML>", with nothing after
    // the closing tag.
    EXPECT_EQ(quenlow::wholeDemoPage(kDate, "/home/ann/web/a.js"),
              kHeader + "\r\n<HTML>\r\n" + kBlock + "\r\n</HTML>");
    // The source's doctype keeps the page in the source's rendering mode.
    EXPECT_EQ(quenlow::wholeDemoPage(kDate, "/home/ann/web/a.js", {}, quenlow::Loading::Parsed, "<!DOCTYPE html>"),
              kHeader + "\r\n<!DOCTYPE html>\r\n<HTML>\r\n" + kBlock + "\r\n</HTML>");
    // Deferred loading adds a bare defer attribute after type, and changes nothing else.
    EXPECT_EQ(quenlow::scriptBlock("/a.js", {}, quenlow::Loading::Deferred),
              "<SCRIPT LANGUAGE = \"JavaScript\" SRC = \"/a.js\" type=\"text/javascript\" defer></SCRIPT>\r\n"
              "<NOSCRIPT>Javascript must be enabled to view the contents of this page!</NOSCRIPT>");
}

// A doctype counts where a browser would take it, and a charset where its prescan finds one.
TEST(DemoPage, SourceHeadReadsDoctypeAndCharsetAsABrowser)
{
    struct Case {
        const char* name;
        std::string text;
        std::string doctype;
        std::string charset;
    };
    // A doctype counts only before any text or element, though blanks, comments (even one
    // containing ">") and an XML declaration may come first. Its inner line breaks become "\r\n".
    // An unclosed comment or a cut-off doctype yields none. For the charset, the first meta
    // outside comments wins, and http-equiv must be content-type. Quotes and blanks are trimmed,
    // UTF-16 labels become UTF-8, and anything past kSourceHeadBytes is ignored.
    const Case cases[] = {
        {"none", "<html><body>x</body></html>", "", ""},
        {"html5", "<!DOCTYPE html>\n<html>", "<!DOCTYPE html>", ""},
        {"any case", "<!doctype HTML><p>", "<!doctype HTML>", ""},
        {"after blanks and comments", " \r\n<!-- a > b -->\n<!---->\t<!DOCTYPE html>", "<!DOCTYPE html>", ""},
        {"after an XML declaration",
         "<?xml version=\"1.0\"?>\n<!DOCTYPE html PUBLIC \"-//W3C//DTD XHTML 1.0 Strict//EN\"\n"
         "  \"http://www.w3.org/TR/xhtml1/DTD/xhtml1-strict.dtd\">\n<html>",
         "<!DOCTYPE html PUBLIC \"-//W3C//DTD XHTML 1.0 Strict//EN\"\r\n  \"http://www.w3.org/TR/xhtml1/DTD/xhtml1-strict.dtd\">", ""},
        {"after text it is none", "x<!DOCTYPE html>", "", ""},
        {"after an element it is none", "<html><!DOCTYPE html>", "", ""},
        {"in an open comment it is none", "<!-- <!DOCTYPE html>", "", ""},
        {"cut off it is none", "<!DOCTYPE html PUBLIC", "", ""},
        {"meta charset", "<head><meta charset=\"EUC-KR\"><title>", "", "EUC-KR"},
        {"meta charset unquoted", "<meta charset=koi8-r>", "", "koi8-r"},
        {"meta charset in single quotes, blanks", "<META CHARSET=' iso-8859-7 ' />", "", "iso-8859-7"},
        {"http-equiv", "<meta http-equiv=\"Content-Type\" content=\"text/html; charset=windows-1251\">", "",
         "windows-1251"},
        {"http-equiv, content first", "<meta content='text/html;charset=\"Shift_JIS\"' http-equiv=content-type>", "",
         "Shift_JIS"},
        {"http-equiv of another kind", "<meta http-equiv=refresh content=\"5; charset=x\">", "", ""},
        {"the first one counts", "<meta charset=latin1><meta charset=utf-8>", "", "latin1"},
        {"commented out", "<!-- <meta charset=koi8-r> --><meta charset=utf-8>", "", "utf-8"},
        {"not a meta", "<metadata charset=koi8-r>", "", ""},
        {"UTF-16 declared in bytes is UTF-8", "<meta charset=utf-16le>", "", "UTF-8"},
        {"too far in", std::string(quenlow::kSourceHeadBytes, ' ') + "<meta charset=koi8-r>", "", ""},
        {"both", "<!DOCTYPE html><html><head><meta charset=\"iso-8859-1\">", "<!DOCTYPE html>", "iso-8859-1"},
    };
    for (const Case& c : cases) {
        const quenlow::SourceHead head = quenlow::readSourceHead(c.text);
        EXPECT_EQ(head.doctype, c.doctype) << c.name;
        EXPECT_EQ(head.charset, c.charset) << c.name;
    }
    // UTF-8 labels are matched after trimming blanks and ignoring case. Near misses such as
    // "utf-88" and other encodings are rejected.
    for (const auto& [label, utf8] : {std::pair{"utf-8", true}, {"UTF8", true}, {" Unicode-1-1-UTF-8 ", true},
                                      {"utf-16", false}, {"latin1", false}, {"utf-88", false}})
        EXPECT_EQ(quenlow::isUtf8Label(label), utf8) << label;
}

TEST(DemoPage, Utf8ScriptGetsACharsetOnItsTag)
{
    // The charset attribute goes after type, quoted exactly as passed.
    EXPECT_EQ(quenlow::scriptBlock("/a.js", "UTF-8"),
              "<SCRIPT LANGUAGE = \"JavaScript\" SRC = \"/a.js\" type=\"text/javascript\" charset=\"UTF-8\"></SCRIPT>\r\n"
              "<NOSCRIPT>Javascript must be enabled to view the contents of this page!</NOSCRIPT>");
    // An empty charset behaves exactly like passing none.
    EXPECT_EQ(quenlow::wholeDemoPage(kDate, "/home/ann/web/a.js", ""),
              quenlow::wholeDemoPage(kDate, "/home/ann/web/a.js"));

    // Only text that is valid UTF-8 and contains non-ASCII bytes gets "UTF-8". Empty and pure
    // ASCII text need no label, and any malformed sequence also yields none.
    const std::pair<std::string, std::string_view> probes[] = {
        {"", ""},
        {"plain ASCII 'x'", ""},
        {"caf\xC3\xA9 \xE6\x97\xA5 \xF0\x9F\x98\x80", "UTF-8"},
        {"caf\xE9", ""},                   // Latin-1: the page's default reads it right
        {"\xC0\xAF", ""},                  // overlong
        {"\xED\xA0\x80", ""},              // a surrogate
        {"\xF4\x90\x80\x80", ""},          // above U+10FFFF
        {"\xC3", ""},                       // cut short at the end
        {"\xC3\xA9\x80", ""},               // stray continuation byte
    };
    // Each sample is probed twice, once in a single feed and once a byte at a time, and both must
    // agree with the expected label.
    for (const auto& [bytes, charset] : probes) {
        quenlow::Utf8Probe whole;
        whole.feed(bytes);
        EXPECT_EQ(whole.charset(), charset) << bytes;
        quenlow::Utf8Probe byByte; // a sequence split between chunks still counts
        for (char c : bytes)
            byByte.feed(std::string_view(&c, 1));
        EXPECT_EQ(byByte.charset(), charset) << bytes;
    }

    // Plain ASCII and Latin-1 need no charset, but only ASCII is valid UTF-8.
    for (const auto& [bytes, valid] : {std::pair<std::string, bool>{"", true}, {"ascii", true},
                                       {"caf\xC3\xA9", true}, {"caf\xE9", false}, {"\xC3", false}}) {
        // valid() is true for empty and ASCII text, and for well-formed UTF-8. Unlike charset(),
        // it says nothing about whether a label is needed.
        quenlow::Utf8Probe probe;
        probe.feed(bytes);
        EXPECT_EQ(probe.valid(), valid) << bytes;
    }
}

// Runs every TEST_P of EachKernel once per kernel that detail::availableKernels reports, naming
// each instance with kernelName.
INSTANTIATE_TEST_SUITE_P(Kernels, EachKernel, testing::ValuesIn(quenlow::detail::availableKernels()), kernelName);

// The probe passes over plain blocks 64 bytes at a time; fed one byte at a
// time it never does, so that is what the quick way must agree with.
TEST_P(EachKernel, Utf8ProbeJudgesBlocksAsItJudgesBytes)
{
    // A full 64-byte ASCII block, the unit the fast path passes over.
    const std::string ascii64(64, 'a');
    // Valid pieces include sequences of every length. The 61-, 29- and 63-byte runs shift later
    // pieces off 64-byte alignment, so sequences land across block edges.
    const std::string valid[] = {
        "\xC3\xA9", "\xC2\x80", "\xDF\xBF", "\xE6\x97\xA5", "\xE1\x80\x80", "\xEF\xBF\xBF", "\xEC\xBF\x80",
        "\xEE\x80\xBF", "\xE0\xA0\x80", "\xED\x9F\xBF", "\xF0\x9F\x98\x80", "\xF4\x8F\xBF\xBF",
        "x", "<p>", "\r\n", std::string(61, 'y'), std::string(29, 'z'), std::string(63, 'w')};
    // Each invalid piece breaks the text on its own, whether through a bad lead byte, a stray or
    // missing continuation, or an out-of-range value.
    const std::string invalid[] = {
        "\xC0\xAF", "\xC1\xBF", "\xE0\x9F\xBF", "\xED\xA0\x80", "\xF0\x8F\xBF\xBF", "\xF4\x90\x80\x80",
        "\xF5\x80\x80\x80", "\xFF", "\x80", "\xC3", "\xE6\x97", "\xF0\x9F\x98", "\xC3\xC3\xA9", "\xE6\x97\xA5\xA5"};
    // A sequence cut off by a block of ASCII, its ending further on.
    for (const auto& [cut, rest] : {std::pair<std::string, std::string>{"\xC3", "\xA9"}, {"\xE6\x97", "\xA5"},
                                    {"\xE6", "\x97\xA5"}, {"\xF0\x9F\x98", "\x80"}}) {
        // The leading 'a's plus the cut bytes fill exactly 64 bytes. For a 1-byte cut that is 63
        // 'a's, so the sequence ends a block and is followed by a whole ASCII block before its
        // remaining bytes.
        const std::string text = std::string(64 - cut.size(), 'a') + cut + ascii64 + rest + ascii64;
        quenlow::Utf8Probe probe;
        probe.feed(text);
        EXPECT_FALSE(probe.valid()) << testing::PrintToString(text);
    }

    // A fixed seed makes every round reproducible, so a failing text can be replayed.
    std::mt19937 random(11);
    // pick(n) returns a uniform value from 0 to n-1, so n must be at least 1.
    const auto pick = [&](std::size_t n) { return std::uniform_int_distribution<std::size_t>(0, n - 1)(random); };

    for (int round = 0; round < 3000; ++round) {
        std::string text;
        const std::size_t pieces = 1 + pick(120);
        // bad equal to pieces matches no index, so the text stays valid. Otherwise exactly one
        // piece is drawn from the invalid list.
        const std::size_t bad = pick(2) == 0 ? pick(pieces) : pieces; // about half the texts stay valid
        for (std::size_t i = 0; i < pieces; ++i) {
            text += i == bad ? invalid[pick(std::size(invalid))] : valid[pick(std::size(valid))];
            // About one piece in eight is followed by a full ASCII block, so the fast path gets
            // exercised.
            if (pick(8) == 0)
                text += ascii64;
        }
        quenlow::Utf8Probe byByte;
        for (char c : text)
            byByte.feed(std::string_view(&c, 1));
        quenlow::Utf8Probe whole;
        whole.feed(text);
        quenlow::Utf8Probe chunked;
        // Chunks of 1 to 200 bytes cut sequences at arbitrary points between feeds.
        for (std::string_view rest = text; !rest.empty();) {
            const std::size_t n = std::min(rest.size(), 1 + pick(200));
            chunked.feed(rest.substr(0, n));
            rest.remove_prefix(n);
        }
        // The byte-at-a-time probe is the reference. Both the whole feed and the chunked feed must
        // match it on validity and on charset.
        ASSERT_EQ(whole.valid(), byByte.valid()) << testing::PrintToString(text);
        ASSERT_EQ(whole.charset(), byByte.charset()) << testing::PrintToString(text);
        ASSERT_EQ(chunked.valid(), byByte.valid()) << testing::PrintToString(text);
        ASSERT_EQ(chunked.charset(), byByte.charset()) << testing::PrintToString(text);
    }
}

TEST(DemoPage, PartialFormKeepsWhatSurroundsTheBody)
{
    const std::string source =
        "<html>\r\n<head><title>T</title></head>\r\n<BODY bgcolor=\"white\">\r\n<p>x</p>\r\n</body>\r\n</html>\r\n";
    // The body scope covers everything from "<BODY" through "</body>", so replacing it removes
    // both body tags.
    const quenlow::TextRange body = quenlow::bodyScope(source);
    const std::string pageText =
        quenlow::replaceRange(source, body.start, body.length, quenlow::scriptBlock("/home/ann/web/a.js"));
    // The "\r\n" that followed "</body>" survives, which keeps "</html>" on its own line.
    EXPECT_EQ(pageText, "<html>\r\n<head><title>T</title></head>\r\n" + kBlock + "\r\n</html>\r\n");
    // The partial form is the header, "\r\n", and then the page text unchanged.
    EXPECT_EQ(quenlow::partialDemoPage(kDate, pageText),
              kHeader + "\r\n<html>\r\n<head><title>T</title></head>\r\n" + kBlock + "\r\n</html>\r\n");
    // An empty page still gets the header and its line break.
    EXPECT_EQ(quenlow::partialDemoPage(kDate, ""), kHeader + "\r\n");
}

TEST(DemoPage, ReplaceRangeClipsToTheText)
{
    EXPECT_EQ(quenlow::replaceRange("abcdef", 2, 2, "XY"), "abXYef");
    EXPECT_EQ(quenlow::replaceRange("abcdef", 2, 0, "XY"), "abXYcdef") << "no selection: insert at the caret";
    // A length running past the end is clipped, so only "ef" is replaced.
    EXPECT_EQ(quenlow::replaceRange("abcdef", 4, 100, "XY"), "abcdXY");
    // A start past the end is clipped to the end, so the replacement is appended.
    EXPECT_EQ(quenlow::replaceRange("abcdef", 100, 3, "XY"), "abcdefXY");
    EXPECT_EQ(quenlow::replaceRange("", 0, 0, "XY"), "XY");
    // npos as the length replaces to the end; an empty replacement then leaves nothing.
    EXPECT_EQ(quenlow::replaceRange("abc", 0, std::string::npos, ""), "");
}

TEST(DemoPage, ScriptSrcEncodesOnlyWhatBreaksAPath)
{
    // Percent-encoding with uppercase hex is applied to #, ?, &, %, ", control bytes and every
    // byte from 0x80 up. Spaces, ', <, > and @ stay as they are. A backslash is encoded on POSIX
    // but kept as a separator on Windows.
    const std::pair<std::string, std::string> cases[] = {
        {"/home/ann/web/a.js", "/home/ann/web/a.js"},
        {"/tmp/a b.js", "/tmp/a b.js"},
#ifdef _WIN32
        {R"(C:\web\a.js)", R"(C:\web\a.js)"},
#else
        {R"(/t/a\b.js)", "/t/a%5Cb.js"},
#endif
        {"/tmp/a #1.js", "/tmp/a %231.js"},
        {"/t/?&%\".js", "/t/%3F%26%25%22.js"},
        {"/t/\x01\x1f\x7f.js", "/t/%01%1F%7F.js"},
        {"/t/\xe9.js", "/t/%E9.js"},
        {"/t/\xc3\xa9.js", "/t/%C3%A9.js"},
        {"/t/'<>@.js", "/t/'<>@.js"},
        {"", ""},
    };
    for (const auto& [path, src] : cases)
        EXPECT_EQ(quenlow::scriptSrc(path), src) << testing::PrintToString(path);
}

TEST(DemoPage, FolderPartAndPagePath)
{
    // The folder part runs up to and including the last separator, and text with no separator
    // yields empty. Backslashes and drive prefixes such as "C:" count as separators only on
    // Windows.
    const std::pair<std::string, std::string> folders[] = {
        {"/tmp/x/a.js", "/tmp/x/"},
        {"/a.js", "/"},
        {"a.js", ""},
        {"web/a.js", "web/"},
        {"web/", "web/"},
        {"", ""},
        {"/tmp/x.y/a", "/tmp/x.y/"},
#ifndef _WIN32
        {R"(C:\web\a.js)", ""},
#else
        {R"(C:\web\a.js)", R"(C:\web\)"},
        {"C:a.js", "C:"},
#endif
    };
    for (const auto& [path, folder] : folders)
        EXPECT_EQ(quenlow::folderPart(path), folder) << path;

    // The demo page goes in the script's folder under the fixed name demo.html.
    EXPECT_EQ(quenlow::demoPagePath("/tmp/x/a.js"), "/tmp/x/demo.html");
    EXPECT_EQ(quenlow::demoPagePath("a.js"), "demo.html");
    EXPECT_EQ(quenlow::demoPagePath("/demo.html"), "/demo.html");
}

// The C locale's forms (this test never sets another): only exact midnight drops the time.
TEST(DemoPage, DateAndTimeText)
{
    const struct {
        int hour, minute, second;
        std::string text;
    } cases[] = {
        {18, 20, 0, "12/17/26 18:20:00"},
        {0, 0, 0, "12/17/26"},
        {0, 0, 1, "12/17/26 00:00:01"},
        {0, 1, 0, "12/17/26 00:01:00"},
        {1, 0, 0, "12/17/26 01:00:00"},
    };
    for (const auto& c : cases) {
        // Zero-initialised, so unset fields are 0. tm_year counts years from 1900 and tm_mon
        // counts from 0, matching the two-digit year and month in the expected text.
        std::tm when {};
        when.tm_year = 126;
        when.tm_mon = 11;
        when.tm_mday = 17;
        when.tm_hour = c.hour;
        when.tm_min = c.minute;
        when.tm_sec = c.second;
        // The expected text is the date as month/day/two-digit year, then a 24-hour time. The time
        // is dropped only when hour, minute and second are all zero.
        EXPECT_EQ(quenlow::demoDateTime(when), c.text);
    }
}
