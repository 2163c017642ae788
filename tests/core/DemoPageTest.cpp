#include "quenlow/DemoPage.h"
#include "quenlow/Scope.h"
#include "quenlow/SourceHead.h"

#include <gtest/gtest.h>

#include <string>

namespace {

const std::string kDate = "15/12/2026 20:14:15";
const std::string kHeader = "<!-- This file was created by Quenlow on 15/12/2026 20:14:15 -->";
const std::string kBlock =
    "<SCRIPT LANGUAGE = \"JavaScript\" SRC = \"/home/ann/web/a.js\" type=\"text/javascript\"></SCRIPT>\r\n"
    "<NOSCRIPT>Javascript must be enabled to view the contents of this page!</NOSCRIPT>";

} // namespace

TEST(DemoPage, Pieces)
{
    EXPECT_EQ(quenlow::demoHeader(kDate), kHeader);
    EXPECT_EQ(quenlow::demoHeader("15/12/2026"), "<!-- This file was created by Quenlow on 15/12/2026 -->");
    EXPECT_EQ(quenlow::scriptBlock("/home/ann/web/a.js"), kBlock);
    EXPECT_EQ(quenlow::scriptBlock(R"(C:\web\a b.js)"),
              "<SCRIPT LANGUAGE = \"JavaScript\" SRC = \"C:\\web\\a b.js\" type=\"text/javascript\"></SCRIPT>\r\n"
              "<NOSCRIPT>Javascript must be enabled to view the contents of this page!</NOSCRIPT>")
        << "the path goes in as given";
}

TEST(DemoPage, WholeFormIsByteExact)
{
    EXPECT_EQ(quenlow::wholeDemoPage(kDate, "/home/ann/web/a.js"),
              kHeader + "\r\n<HTML>\r\n" + kBlock + "\r\n</HTML>");
    // The source's doctype keeps the page in the source's rendering mode.
    EXPECT_EQ(quenlow::wholeDemoPage(kDate, "/home/ann/web/a.js", {}, quenlow::Loading::Parsed, "<!DOCTYPE html>"),
              kHeader + "\r\n<!DOCTYPE html>\r\n<HTML>\r\n" + kBlock + "\r\n</HTML>");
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
    for (const auto& [label, utf8] : {std::pair{"utf-8", true}, {"UTF8", true}, {" Unicode-1-1-UTF-8 ", true},
                                      {"utf-16", false}, {"latin1", false}, {"utf-88", false}})
        EXPECT_EQ(quenlow::isUtf8Label(label), utf8) << label;
}

TEST(DemoPage, Utf8ScriptGetsACharsetOnItsTag)
{
    EXPECT_EQ(quenlow::scriptBlock("/a.js", "UTF-8"),
              "<SCRIPT LANGUAGE = \"JavaScript\" SRC = \"/a.js\" type=\"text/javascript\" charset=\"UTF-8\"></SCRIPT>\r\n"
              "<NOSCRIPT>Javascript must be enabled to view the contents of this page!</NOSCRIPT>");
    EXPECT_EQ(quenlow::wholeDemoPage(kDate, "/home/ann/web/a.js", ""),
              quenlow::wholeDemoPage(kDate, "/home/ann/web/a.js"));
}

TEST(DemoPage, PartialFormKeepsWhatSurroundsTheBody)
{
    const std::string source =
        "<html>\r\n<head><title>T</title></head>\r\n<BODY bgcolor=\"white\">\r\n<p>x</p>\r\n</body>\r\n</html>\r\n";
    const quenlow::TextRange body = quenlow::bodyScope(source);
    const std::string pageText =
        quenlow::replaceRange(source, body.start, body.length, quenlow::scriptBlock("/home/ann/web/a.js"));
    EXPECT_EQ(pageText, "<html>\r\n<head><title>T</title></head>\r\n" + kBlock + "\r\n</html>\r\n");
    EXPECT_EQ(quenlow::partialDemoPage(kDate, pageText),
              kHeader + "\r\n<html>\r\n<head><title>T</title></head>\r\n" + kBlock + "\r\n</html>\r\n");
    EXPECT_EQ(quenlow::partialDemoPage(kDate, ""), kHeader + "\r\n");
}

TEST(DemoPage, ReplaceRangeClipsToTheText)
{
    EXPECT_EQ(quenlow::replaceRange("abcdef", 2, 2, "XY"), "abXYef");
    EXPECT_EQ(quenlow::replaceRange("abcdef", 2, 0, "XY"), "abXYcdef") << "no selection: insert at the caret";
    EXPECT_EQ(quenlow::replaceRange("abcdef", 4, 100, "XY"), "abcdXY");
    EXPECT_EQ(quenlow::replaceRange("abcdef", 100, 3, "XY"), "abcdefXY");
    EXPECT_EQ(quenlow::replaceRange("", 0, 0, "XY"), "XY");
    EXPECT_EQ(quenlow::replaceRange("abc", 0, std::string::npos, ""), "");
}

TEST(DemoPage, ScriptSrcEncodesOnlyWhatBreaksAPath)
{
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
        std::tm when {};
        when.tm_year = 126;
        when.tm_mon = 11;
        when.tm_mday = 17;
        when.tm_hour = c.hour;
        when.tm_min = c.minute;
        when.tm_sec = c.second;
        EXPECT_EQ(quenlow::demoDateTime(when), c.text);
    }
}
