/*
 * Runs the command-line converter end to end and checks its exit status, standard output, standard
 * error and the files it leaves, byte for byte. Each test writes its sources into a fresh
 * temporary directory through the Convert fixture and starts the program through run(), with
 * arguments, optional standard input, environment and limits. Several tests build the expected
 * output in-process from the core's generateScript and scanPage and the CLI's own option parser.
 * This holds the chunked, multi-threaded reader to the result of a single pass. Later tests force
 * failures (unwritable paths, /dev/full, file-size and process limits, a closed pipe) and check
 * that each is reported once and that earlier files stay as they were.
 */
#include "RunConvert.h"

#include "Options.h"
#include "quenlow/PageWarnings.h"
#include "quenlow/Scope.h"
#include "quenlow/Script.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <csignal>
#include <cstring>
#include <cctype>

#include <sys/mount.h>

namespace {

using namespace clitest;
using namespace std::string_literals;

// Fixture that gives each test its own TempDir. Runs go through its scratch area, and file()
// writes sources into the directory itself, so dir.names() lists only what the test or the
// converter put there.
class Convert : public ::testing::Test {
protected:
    // Wraps plain arguments and optional standard input in an Invocation. An empty optional
    // supplies no input at all, which is not the same as an empty string: the "squeeze empty
    // source" case passes "" on purpose.
    Result convert(std::vector<std::string> args, std::optional<std::string> input = {})
    {
        Invocation call;
        call.args = std::move(args);
        call.input = std::move(input);
        return run(call, dir.scratch());
    }
    // Overload for tests that need the other Invocation fields, such as env, cwd, limits or a
    // replaced standard output.
    Result convert(Invocation call) { return run(call, dir.scratch()); }

    // Writes content under name in the test directory, replacing any earlier file of that name,
    // and returns the full path. This lets a loop reuse one name on every pass.
    std::string file(const std::string& name, std::string_view content)
    {
        spit(dir / name, content);
        return (dir / name).string();
    }

    TempDir dir;
};

// Expected standard-error line for a runtime failure or a warning: the converter's name prefix,
// the message and one newline, with no hint line.
std::string failure(const std::string& message) { return "quenlow-convert: " + message + "\n"; }

// Expected text for a usage error. Unlike failure(), it adds the hint line pointing at --help.
std::string usage(const std::string& message)
{
    return "quenlow-convert: " + message + "\nTry 'quenlow-convert --help'.\n";
}

TEST_F(Convert, HelpAndVersion)
{
    // "--he" checks that an unambiguous prefix of a long option is taken as the whole option.
    for (const char* asked : {"--help", "-h", "--he"}) {
        const Result help = convert({asked});
        EXPECT_EQ(help.status, 0) << asked;
        EXPECT_TRUE(help.out.starts_with("Usage: quenlow-convert [OPTIONS] [FILE...]\n")) << help.out;
        EXPECT_NE(help.out.find("  --squeeze-source  print the source squeezed in place"), std::string::npos);
        EXPECT_EQ(help.err, "") << asked;
    }

    for (const char* asked : {"--version", "-V", "--vers"}) {
        const Result version = convert({asked});
        EXPECT_EQ(version.status, 0) << asked;
        // QUENLOW_VERSION_TEXT and QUENLOW_VERSION are joined to the text around them by
        // adjacent-literal concatenation, so both must expand to string literals.
        EXPECT_EQ(version.out, "quenlow-convert " QUENLOW_VERSION_TEXT " (" QUENLOW_VERSION ")\n"
                               "Copyright (c) 2026 The Quenlow developers\n"
                               "License MIT: <https://opensource.org/licenses/MIT>.\n"
                               "This is free software: you are free to change and redistribute it.\n"
                               "There is NO WARRANTY, to the extent permitted by law.\n") << asked;
    }
}

TEST_F(Convert, UsageErrorsExitTwoWithAHint)
{
    struct Case {
        std::vector<std::string> args;
        std::string message;
    };
    // Each case must exit with status 2, print nothing on standard output, and give exactly its
    // message plus the hint. "--in" fails because it is a prefix of both --insert and --into.
    const Case cases[] = {
        {{"--bogus"}, "unknown option '--bogus'"},
        {{"-o"}, "option '-o' needs a value"},
        {{"--demo", "a.html"}, "--demo needs -o FILE"},
        {{"-o", "x.js", "a", "b"}, "-o takes one source; use --out-dir for several"},
        {{"--text", "--squeeze-source"}, "--squeeze-source cannot be used with --text"},
        {{"--force", "-o", "x.js", "a.html"}, "--force needs --demo or --out-dir"},
        {{"--in", "a"}, "option '--in' is ambiguous; possibilities: '--insert' '--into'"},
    };
    for (const auto& c : cases) {
        const Result r = convert(c.args);
        EXPECT_EQ(r.status, 2) << c.message;
        EXPECT_EQ(r.err, usage(c.message));
        EXPECT_EQ(r.out, "");
    }
    // No case may leave anything behind, not even the x.js named with -o, so parsing must be
    // complete before any output file is opened.
    EXPECT_EQ(dir.names(), std::vector<std::string>{});
}

// What each source gives on standard output, every line break and byte checked.
TEST_F(Convert, ScriptsOnStandardOutput)
{
    struct Case {
        const char* name;
        std::vector<std::string> args; // "@" is replaced by the source's path
        std::string fileName;          // empty: the source comes on standard input
        std::string source;
        std::string script;
    };
    // In text mode each line becomes a write ending in <BR>, and in these cases each "<" gains a
    // space after it. In HTML mode lines are joined with one space, unless --no-squeeze or
    // --writeln keeps one statement per line. The stdin mark case shows that only the first of two
    // byte-order marks is dropped.
    const Case cases[] = {
        {"text from stdin", {}, "", "Hi <b>there</b>\r\nSecond\r\n",
         "document.write('Hi < b>there< /b><BR>');\r\ndocument.write('Second<BR>');\r\n"},
        {"dash is stdin", {"-"}, "", "x", "document.write('x<BR>');\r\n"},
        {"html by extension, squeezed", {"@"}, "p.html", "<p>\r\n  It's here\r\n\r\n</p>\r\n",
         "document.write('<p> It\\'s here </p> ');\r\n"},
        {"html asked for on stdin", {"--html"}, "", "<p>\n\tx\n</p>", "document.write('<p> x </p> ');\r\n"},
        {"no squeeze", {"--no-squeeze", "@"}, "p.HTM", "<p>\n\tIt's\n\n</p>",
         "document.write('<p> ');\r\ndocument.write('It\\'s ');\r\ndocument.write('</p> ');\r\n"},
        {"text forced on an html file", {"--text", "@"}, "p.shtml", "<i>\r\n",
         "document.write('< i><BR>');\r\n"},
        {"force text", {"--html", "--force-text"}, "", "<i>x</i>\r\n\r\ny",
         "document.write('< i>x< /i><BR>');\r\ndocument.write('y<BR>');\r\n"},
        {"writeln", {"--writeln"}, "", "a\n\nb",
         "document.writeln('a');\r\ndocument.writeln('');\r\ndocument.writeln('b');\r\n"},
        {"escapes", {}, "", "C:\\a @ \"q\" 'r'",
         "document.write('C:\\\\a \\@ \\\"q\\\" \\'r\\'<BR>');\r\n"},
        {"byte-order mark left out", {"@"}, "bom.txt", "\xEF\xBB\xBFHi", "document.write('Hi<BR>');\r\n"},
        {"byte-order mark on stdin", {}, "", "\xEF\xBB\xBF\xEF\xBB\xBFHi",
         "document.write('\xEF\xBB\xBFHi<BR>');\r\n"},
        {"only a byte-order mark", {}, "", "\xEF\xBB\xBF", ""},
        {"lone CR and lone LF", {}, "", "a\rb\nc\r\n\rd",
         "document.write('a<BR>');\r\ndocument.write('b<BR>');\r\ndocument.write('c<BR>');\r\n"
         "document.write('<BR>');\r\ndocument.write('d<BR>');\r\n"},
        {"empty file", {"@"}, "empty.html", "", ""},
        {"invalid UTF-8 passes through", {}, "", "\xff\xc3(\x80 <",
         "document.write('\xff\xc3(\x80 < <BR>');\r\n"},
        {"body only", {"--body-only", "@"}, "b.html",
         "<html><head></head>\r\n<BODY class=x>\r\n<p>hi</p>\r\n</body>\r\n</html>",
         "document.write('<BODY class=x> <p>hi</p> </body> ');\r\n"},
        {"body only without a body", {"--body-only", "--html"}, "", "<p>a</p>\r\n",
         "document.write('<p>a</p> ');\r\n"},
        {"body only in text mode", {"--body-only", "--text"}, "", "x<body>\n<p>\n</body>",
         "document.write('< body><BR>');\r\ndocument.write('< p><BR>');\r\ndocument.write('< /body><BR>');\r\n"},
        {"squeeze source", {"--squeeze-source", "@"}, "s.txt", "a\t'b'\r\nc\nd\re",
         "a\\'b\\' c d e\r\n"},
        {"squeeze empty source", {"--squeeze-source"}, "", "", ""},
        {"dash after -o is standard output", {"-o", "-", "@"}, "p.html", "<p>a</p>", "document.write('<p>a</p> ');\r\n"},
        {"dash joined to -o", {"-o-"}, "", "a", "document.write('a<BR>');\r\n"},
        {"decoded to a dash", {"--decode", "-o", "-"}, "", "document.write('x');\r\n", "x"},
        {"a long option by a prefix", {"--writ"}, "", "a", "document.writeln('a');\r\n"},
    };
    for (const auto& c : cases) {
        std::vector<std::string> args = c.args;
        std::optional<std::string> input;
        // A case without a file name feeds its source on standard input. Otherwise the source is
        // written to a file and each "@" in the arguments is swapped for its path, so "@" may
        // stand before or after options.
        if (c.fileName.empty())
            input = c.source;
        else
            std::replace(args.begin(), args.end(), "@"s, file(c.fileName, c.source));
        const Result r = convert(args, input);
        EXPECT_EQ(r.status, 0) << c.name;
        EXPECT_EQ(r.out, c.script) << c.name;
        EXPECT_EQ(r.err, "") << c.name;
    }
    // Guards that "-", whether given as a source or after -o, is taken as a standard stream and
    // never as a file name.
    EXPECT_FALSE(fs::exists("-")) << "a file named \"-\" was written";
}

// The default HTML form joins and trims lines; where that would change what a
// page does, the converter says where, and still writes the script.
TEST_F(Convert, WarnsWhereJoiningLinesBreaksThePage)
{
    const std::string page = "<p id=\"p\">before</p>\n<script>\n// mark the page\nx = 1;\n</script>\n"
                             "<body>\n<pre>\n  indented\n</pre>\n</body>\n";
    const std::string path = file("page.html", page);
    // Elements on one line show the same joined: only those over lines count.
    const std::string many = file("many.html", "<pre>x\n</pre><pre>y\n</pre><pre>v</pre>\n<xmp>z\n</xmp><pre>w\n</pre>\n"
                                               "<script>\n// c\n</script>\n");
    const std::string tabs = file("tabs.html", "<p>a\tb</p>\n<pre>c\td</pre>\n\te\t\n");
    struct Case {
        const char* name;
        std::vector<std::string> args;
        std::string err;
    };
    const Case cases[] = {
        {"default form", {path},
         failure(path + ":3: inline script with a // comment will break when lines are joined; use --exact")
             + failure(path + ":7: <pre> element will lose its line breaks and indentation; use --exact")},
        {"writeln keeps the lines apart, not the indentation", {"--writeln", "--no-squeeze", path},
         failure(path + ":7: <pre> element will lose its indentation; use --exact")},
        {"body only counts lines from the top of the file", {"--body-only", path},
         failure(path + ":7: <pre> element will lose its line breaks and indentation; use --exact")},
        {"exact form", {"--exact", path}, ""},
        {"text mode shows the tags", {"--text", path}, ""},
        {"force HTML as text", {"--force-text", path}, ""},
        {"one line per kind, with the count and the first lines", {many},
         failure(many + ": 4 <pre>, <xmp> elements will lose their line breaks and indentation (lines 1, 2, 4, \u2026)"
                        "; use --exact")
             + failure(many + ":8: inline script with a // comment will break when lines are joined; use --exact")},
        {"every one with --warnings=all", {"--warnings=all", many},
         failure(many + ":1: <pre> element will lose its line breaks and indentation; use --exact")
             + failure(many + ":2: <pre> element will lose its line breaks and indentation; use --exact")
             + failure(many + ":4: <xmp> element will lose its line breaks and indentation; use --exact")
             + failure(many + ":5: <pre> element will lose its line breaks and indentation; use --exact")
             + failure(many + ":8: inline script with a // comment will break when lines are joined; use --exact")},
        {"TABs squeezing drops between two words", {tabs},
         failure(tabs + ": 2 TABs between two words will be dropped and the words will run together (in <pre> too) "
                        "(lines 1, 2); use --exact")},
        {"every one with --warnings=all", {"--warnings=all", tabs},
         failure(tabs + ":1: TAB between two words will be dropped and the words will run together; use --exact")
             + failure(tabs + ":2: <pre> element will lose a TAB between two words; use --exact")},
        {"without squeeze TABs stay", {"--no-squeeze", tabs}, ""},
    };
    for (const auto& c : cases) {
        const Result r = convert(c.args);
        EXPECT_EQ(r.status, 0) << c.name;
        EXPECT_EQ(r.err, c.err) << c.name;
        // Warnings do not stop the conversion: every case still exits 0 with a script on standard
        // output.
        EXPECT_NE(r.out, "") << c.name;
    }
    // Warnings about piped input use "standard input" where a path would go.
    const Result piped = convert({"--html"}, "<pre>\n");
    EXPECT_EQ(piped.err, failure("standard input:1: <pre> element will lose its line breaks and indentation; use --exact"));
}

// A demo page renders as its source: in its mode, and in its charset.
TEST_F(Convert, DemoPageTakesTheSourcesDoctypeAndCharset)
{
    const std::string js = (dir / "a.js").string();
    // Opening of the script tag that each case's demo must carry. The expected text of each case
    // adds only what follows it, such as a charset or defer, and the closing ">".
    const std::string tag = "<SCRIPT LANGUAGE = \"JavaScript\" SRC = \"" + js + "\" type=\"text/javascript\"";
    struct Case {
        const char* name;
        std::string source;
        std::vector<std::string> extra;
        std::string afterHeader; // the page from its second line, up to the block's end
        std::string err;
    };
    // An 8-bit page that declares its own charset in a meta tag; the script tag repeats the
    // declared name.
    const std::string korean = "<meta charset=\"euc-kr\"><p>\xC7\xD1\xB1\xB9</p>";
    // Undeclared 8-bit text is tagged windows-1252. A declaration that disagrees with the bytes is
    // kept but warned about. A byte-order mark or a comment before the doctype does not hide the
    // doctype.
    const Case cases[] = {
        {"no doctype, ASCII", "<p>x</p>", {}, "<HTML>\r\n" + tag + ">", ""},
        {"doctype after a mark and a comment", "\xEF\xBB\xBF<!-- c -->\n<!DOCTYPE html>\n<p>x</p>", {},
         "<!DOCTYPE html>\r\n<HTML>\r\n" + tag + ">", ""},
        {"body only keeps the source's text", "<!DOCTYPE html>\n<body><p>x</p></body>", {"--body-only"},
         "<!DOCTYPE html>\r\n" + tag + ">", ""},
        {"a declared charset", korean, {}, "<HTML>\r\n" + tag + " charset=\"euc-kr\">", ""},
        {"8-bit declaring none", "<p>caf\xE9</p>", {}, "<HTML>\r\n" + tag + " charset=\"windows-1252\">", ""},
        {"declared UTF-8 but not", "<meta charset=utf-8><p>caf\xE9</p>", {}, "<HTML>\r\n" + tag + " charset=\"UTF-8\">",
         ": declares charset utf-8, but its text is not valid UTF-8"},
        {"declared 8-bit but UTF-8", "<meta charset=iso-8859-7><p>caf\xC3\xA9</p>", {},
         "<HTML>\r\n" + tag + " charset=\"iso-8859-7\">", ": declares charset iso-8859-7, but its text is UTF-8"},
        {"the insert form deferred", "<p>x</p>", {"--insert"}, "<HTML>\r\n" + tag + " defer>", ""},
    };
    for (const Case& c : cases) {
        const std::string src = file("s.html", c.source);
        std::vector<std::string> args = {"--demo", "-o", js, src};
        // The extra options go in front of the fixed ones, so "-o js src" stays last.
        args.insert(args.begin(), c.extra.begin(), c.extra.end());
        const Result r = convert(args);
        ASSERT_EQ(r.status, 0) << c.name << r.err;
        EXPECT_EQ(r.err, c.err.empty() ? "" : failure(src + c.err)) << c.name;
        const std::string page = slurp(dir / "demo.html");
        // Skips the first line, the generated header with its run-dependent date, and compares
        // only as many bytes as afterHeader holds.
        const std::size_t second = page.find("\r\n") + 2;
        EXPECT_EQ(page.substr(second, c.afterHeader.size()), c.afterHeader) << c.name << "\n" << page;
    }
}

// UTF-16 with no byte-order mark is read as UTF-16, not cut at its first NUL, and the note says so.
TEST_F(Convert, Utf16WithoutAMarkIsDecoded)
{
    // Eight bytes with no mark make four 16-bit units, with the NUL on the high side in le.html
    // and on the low side in be.html. A reader that stopped at the first NUL would give "<" alone.
    // The expected script holds the whole text re-encoded as UTF-8, and a note on standard error
    // names the byte order that was guessed.
    const std::string le = file("le.html", std::string("<\0p\0>\0\xE9\0", 8));
    const std::string be = file("be.html", std::string("\0<\0p\0>\0\xE9", 8));
    for (const auto& [path, name] : {std::pair{le, "UTF-16LE"}, {be, "UTF-16BE"}}) {
        const Result r = convert({path});
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(r.out, "document.write('<p>\xC3\xA9 ');\r\n") << name;
        EXPECT_EQ(r.err, failure(path + ": no byte-order mark, but its bytes are " + name + ": read as such"));
    }
}

TEST_F(Convert, ExactFormKeepsEveryByte)
{
    // --exact keeps the CR of each CR LF as an escaped \r and the TAB as it is. The last line has
    // no line break, so it is written with write rather than writeln. Each "</script>" becomes
    // "<\/script>", while "</pre>" is left alone.
    const Result r = convert({"--exact", "--writeln"}, "<pre>\r\n\tx \r\n</pre>\n<script>a = '</script>'</script>");
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.out, "document.writeln('<pre>\\r');\r\ndocument.writeln('\tx \\r');\r\ndocument.writeln('</pre>');\r\n"
                     "document.write('<script>a = \\'<\\/script>\\'<\\/script>');\r\n");
}

// The source is read in chunks; a CR LF or a line cut by a chunk's end must not split.
TEST_F(Convert, LineBreakAcrossAChunkEdge)
{
    // The three lengths give a CR LF split by a 2^20-byte boundary (1048575 x's), a line whose x's
    // fill exactly 2^20 bytes, and a line running one byte past the boundary. Each must still give
    // exactly two statements, with no empty line between them.
    for (std::size_t len : {(1u << 20) - 1, 1u << 20, (1u << 20) + 1}) {
        const std::string line(len, 'x');
        const std::string path = file("big.txt", line + "\r\ny");
        const Result r = convert({path});
        ASSERT_EQ(r.status, 0);
        EXPECT_EQ(r.out, "document.write('" + line + "<BR>');\r\ndocument.write('y<BR>');\r\n") << len;
    }
}

// A file is read a chunk ahead on the writing thread; standard input is read
// where it is converted. Both must give the same script.
TEST_F(Convert, FileReadAheadGivesWhatStandardInputGives)
{
    // About 700 KB of numbered lines, every third ending in CR LF and the rest in LF, so both
    // kinds of break are spread through several chunks.
    const std::string lines = [] {
        std::string s;
        for (int i = 0; s.size() < 700000; ++i)
            s += "line " + std::to_string(i) + (i % 3 == 0 ? "\r\n" : "\n");
        return s;
    }();
    // UTF-16LE with its mark, built by putting a NUL after each of the first 400000 ASCII bytes.
    std::string utf16 = "\xFF\xFE";
    for (const char c : lines.substr(0, 400000)) {
        utf16 += c;
        utf16 += '\0';
    }
    // In the CR LF case the CR sits at byte 2^18-1 and the LF at 2^18. The NUL at byte 600000 lies
    // between 2×2^18 = 524288 and 3×2^18 = 786432, in the third 2^18-byte piece.
    const struct {
        const char* name;
        std::string text;
    } cases[] = {
        {"lines", lines},
        {"CR LF on the chunk edge", std::string((1u << 18) - 1, 'x') + "\r\n" + lines},
        {"NUL in the third chunk", lines.substr(0, 600000) + '\0' + lines},
        {"UTF-16", utf16},
    };
    for (const auto& c : cases) {
        // Each text is run as text and as squeezed source, once from a file and once on standard
        // input.
        for (const std::vector<std::string>& flags : {std::vector<std::string>{"--text"}, {"--squeeze-source"}}) {
            std::vector<std::string> args = flags;
            args.push_back(file("big.txt", c.text));
            const Result fromFile = convert(args);
            const Result fromStdin = convert(flags, c.text);
            ASSERT_EQ(fromFile.status, 0) << c.name << fromFile.err;
            EXPECT_EQ(fromFile.out, fromStdin.out) << c.name;
            // Besides matching, the script must be more than a third of the input's size. A run
            // that stopped at a NUL, or read the UTF-16 as a short string, then fails even if the
            // file and stdin paths fail the same way.
            EXPECT_GT(fromFile.out.size(), c.text.size() / 3) << c.name;
        }
    }
}

// With a page to scan, the script is generated on the other thread from text
// the reading thread hands it, a piece at a time, and written by either; the
// script and warnings of a page of many chunks must be the core's own.
TEST_F(Convert, ScannedPageOfManyChunksGivesTheCoreScript)
{
    // A page of over 3.5 MB. Its breaks mix CR LF, lone CR and LF by i mod 5 and 7, with extra
    // blank lines and runs of TABs or spaces. A <pre>, a script with a // comment and a pre-wrap
    // div are planted deep inside, so warnings arise far from the first chunk.
    const std::string page = [] {
        std::string s = "<html>\r\n<head><title>t</title></head>\n<body class=\"x\">\n";
        for (int i = 0; s.size() < 3'500'000; ++i) {
            s += std::string(static_cast<std::size_t>(i % 9), i % 4 == 0 ? '\t' : ' ');
            s += "<p id='n" + std::to_string(i) + "'>it's \"quoted\" \\ user@example.org</p>";
            s += std::string(static_cast<std::size_t>(i % 3), ' ');
            s += i % 5 == 0 ? "\r\n" : i % 7 == 0 ? "\r" : "\n";
            if (i % 11 == 0)
                s += "\n";
            if (i == 30000)
                s += "<pre>\n  kept\n</pre>\n";
            if (i == 70000)
                s += "<script>\nvar a = 1 // one\n</script>\n";
            if (i == 100000)
                s += "<div style=\"white-space: pre-wrap\">x</div>\n";
        }
        return s + "</body>\r\n</html>\r\n";
    }();
    std::string utf16 = "\xFF\xFE";
    for (const char c : page) {
        utf16 += c;
        utf16 += '\0';
    }
    // The same page cut just after "<body", so it has no opening body tag but keeps "</body>";
    // body-only must then fall back to the whole text.
    const std::string noBody = page.substr(page.find("<body") + 5);

    // What the converter must print for `text` read under `flags` from `name`.
    const auto expected = [](const std::vector<std::string>& flags, const std::string& text, const std::string& name) {
        std::vector<std::string_view> views(flags.begin(), flags.end());
        const quenlow::cli::Options options = quenlow::cli::parseOptions(views);
        const quenlow::ScriptOptions script = quenlow::cli::scriptOptionsFor(options, "page.html");
        std::string_view scope = text;
        std::size_t firstLine = 1;
        if (options.bodyOnly) {
            const quenlow::TextRange body = quenlow::bodyScope(text);
            // A body scope of length 0 means no body tag was found; the whole text is then used,
            // with lines counted from 1.
            if (body.length != 0) {
                scope = scope.substr(body.start, body.length);
                firstLine += quenlow::countBreaks(std::string_view(text).substr(0, body.start));
            }
        }
        Result r;
        r.status = 0;
        r.out = quenlow::generateScript(scope, script);
        for (const quenlow::PageWarning& w : quenlow::scanPage(scope, firstLine))
            if (quenlow::warningApplies(w.kind, script))
                r.err += failure(name + ":" + std::to_string(w.line) + ": " + quenlow::warningText(w, script)
                                 + "; use --exact");
        return r;
    };

    // raw is what the file holds and text is what it decodes to; the UTF-16 source must decode to
    // exactly the UTF-8 page, so both expect one script. The members are references to page, utf16
    // and noBody, which outlive the loop.
    const struct {
        const char* name;
        const std::string& raw;   // as the file holds it
        const std::string& text;  // as it reads
    } sources[] = {{"UTF-8", page, page}, {"UTF-16, decoded a piece at a time", utf16, page},
                   {"no body tag", noBody, noBody}};
    for (const auto& source : sources) {
        const std::string path = file("page.html", source.raw);
        for (const std::vector<std::string>& flags : {std::vector<std::string>{"--html"}, {"--html", "--no-squeeze"},
                                                      {"--html", "--writeln"}, {"--html", "--body-only"}}) {
            SCOPED_TRACE(std::string(source.name) + " " + flags.back());
            std::vector<std::string> args = flags;
            args.push_back(path);
            const Result want = expected(flags, source.text, path);
            // Guards the test itself: if the page stopped giving warnings, the warning path on the
            // scanning thread would go unchecked.
            ASSERT_NE(want.err, "") << "the page must give warnings";
            const Result fromFile = convert(args);
            EXPECT_EQ(fromFile.status, 0);
            // Uses EXPECT_TRUE on == rather than EXPECT_EQ, so a mismatch between megabyte strings
            // prints only their sizes.
            EXPECT_TRUE(fromFile.out == want.out) << "scripts of " << fromFile.out.size() << " and "
                                                  << want.out.size() << " bytes differ";
            EXPECT_EQ(fromFile.err, want.err);
            const Result fromStdin = convert(flags, source.raw);
            EXPECT_TRUE(fromStdin.out == want.out) << "from standard input";
            // The standard-input run expects the same script, but its warnings are labelled
            // "standard input", so they are rebuilt with that name.
            EXPECT_EQ(fromStdin.err, expected(flags, source.text, "standard input").err);
        }
    }
}

// Made on several threads, the text is cut into parts where lines begin; the
// shapes that strain that must still give the core's script: a line longer
// than all the text kept in the works at once, a script many times its
// source, breaks split across reads, and the forms framed by the whole.
TEST_F(Convert, ScriptOfShapesThatStrainThePartsGivesTheCoreScript)
{
    // Over 5 MB of links with no line break at all, so the whole source is one line.
    const std::string markup = [] {
        std::string s;
        for (int i = 0; s.size() < 5'000'000; ++i)
            s += "<a href='x" + std::to_string(i) + "'>it's</a>\t ";
        return s;
    }();
    // Reads of 256 KB, each ending as its comment says.
    const std::string edges = [] {
        // read is 2^18 = 262144, and each of the first six pieces is exactly read bytes long, so
        // every break lands on a read edge. The first piece ends with CR LF. The fourth ends in a
        // CR whose LF opens the fifth. The fifth ends in a CR followed by "z", a lone CR.
        const std::size_t read = std::size_t {1} << 18;
        std::string s = std::string(read - 2, 'x') + "\r\n"; // its only break, last
        s += std::string(read - 2, ' ') + "\r\n";
        s += std::string(read - 1, 'y') + "\n";
        s += std::string(read - 1, 'x') + "\r";                // a CR LF across the edge
        s += "\n" + std::string(read - 2, 'x') + "\r";         // a lone CR at the edge
        s += "z" + std::string(read - 2, ' ') + "\n";
        return s + "tail\r\n";
    }();
    const struct {
        const char* name;
        std::string text;
    } sources[] = {
        {"one line of 5 MB", markup},
        {"a megabyte of empty lines", std::string(1'000'000, '\n')},
        {"breaks on the read edges", edges},
        {"blank lines and blanks", std::string(600'000, ' ') + "\r\n\r\n \t\n" + markup.substr(0, 900'000) + "  \n\n"},
    };
    // Six forms, including two insert forms, which frame the writes with a head and a tail and so
    // depend on the whole text.
    const std::vector<std::string> forms[] = {{"--text"}, {"--html"}, {"--html", "--no-squeeze"}, {"--text", "--writeln"},
                                              {"--html", "--insert"}, {"--text", "--insert", "--into", "x"}};
    for (const auto& source : sources) {
        const std::string path = file("shape.txt", source.text);
        for (const std::vector<std::string>& flags : forms) {
            std::vector<std::string_view> views(flags.begin(), flags.end());
            // The expected script is generateScript over the entire source in one call, with
            // options from the CLI's parser and scriptOptionsFor.
            const quenlow::ScriptOptions options =
                quenlow::cli::scriptOptionsFor(quenlow::cli::parseOptions(views), "shape.txt");
            std::vector<std::string> args = flags;
            args.push_back(path);
            const Result r = convert(args);
            SCOPED_TRACE(std::string(source.name) + " " + flags.back());
            EXPECT_EQ(r.status, 0) << r.err;
            const std::string want = quenlow::generateScript(source.text, options);
            EXPECT_TRUE(r.out == want) << "scripts of " << r.out.size() << " and " << want.size() << " bytes differ";
        }
    }
}

// A write that fails part way through a scanned page is reported once, and
// nothing waits for the rest.
TEST_F(Convert, ScannedPageToAFullOutput)
{
    // A page opening with a multi-line <pre> gives a warning and so takes the scanned path. 4 MB
    // is far more than a write to /dev/full can take; every write there fails with no space left
    // on device.
    std::string page = "<pre>\n";
    while (page.size() < 4'000'000)
        page += "  <p class=\"a\">It's here</p>\r\n";
    Invocation full;
    full.args = {"--html", file("page.html", page)};
    full.stdoutPath = "/dev/full";
    const Result r = convert(full);
    EXPECT_EQ(r.status, 1);
    // Exactly one message is expected, so the thread that hits the failure reports it and the
    // other neither waits nor reports again.
    EXPECT_EQ(r.err, failure("Cannot write standard output: No space left on device"));
}

// The converter's threads are refused (too many processes for the user):
// it says so and leaves no script, in either layout, rather than stopping dead.
TEST_F(Convert, NoThreadToBeHad)
{
#if defined(__SANITIZE_ADDRESS__)
    GTEST_SKIP() << "LeakSanitizer needs a thread of its own at the end";
#endif
    std::string page;
    while (page.size() < 5'000'000)
        page += "<p>It's here</p>\r\n";
    const std::string source = file("page.html", page);
    const std::string script = (dir / "page.js").string();
    Invocation call;
    call.args = {"-o", script, source};
    // The converter runs as an unprivileged user with processLimit 1; the expected message below
    // shows that its threads cannot be made.
    call.asNobody = true;
    call.processLimit = 1;
    // The other user must be able to create the script in the test directory.
    fs::permissions(dir.path(), fs::perms::all);
    const Result r = convert(call);
    // The one-thread layout, a small file's, has no thread to be refused: it converts as ever.
    const char* forced = std::getenv("QUENLOW_THREADS");
    if (forced && std::string_view(forced) == "1") {
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(dir.names(), (std::vector<std::string>{"page.html", "page.js"}));
        return;
    }
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, failure("Cannot convert " + source + ": Resource temporarily unavailable"));
    // Only the source remains: no script and no temporary file.
    EXPECT_EQ(dir.names(), std::vector<std::string>{"page.html"});
}

TEST_F(Convert, SeveralSourcesFollowEachOther)
{
    // Without -o, the scripts for several sources follow each other on standard output, each
    // source in the mode its extension gives: .html squeezed, .txt as text.
    const Result r = convert({file("a.html", "<b>\n"), file("b.txt", "<b>\n")});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, "document.write('<b> ');\r\ndocument.write('< b><BR>');\r\n");
}

TEST_F(Convert, ScriptToFile)
{
    const std::string src = file("page.html", "<p>a</p>");
    // An existing file at the -o path is replaced, and the names check afterwards shows that no
    // temporary file is left beside it.
    spit(dir / "page.js", "an older script");
    const Result r = convert({"-o", (dir / "page.js").string(), src});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(slurp(dir / "page.js"), "document.write('<p>a</p> ');\r\n");
    EXPECT_EQ(dir.names(), (std::vector<std::string>{"page.html", "page.js"})) << "no temporary file left";
}

TEST_F(Convert, OutDirWritesOneScriptPerSource)
{
    fs::create_directory(dir / "out");
    // A file named "c" with no extension gets "c.js", and its empty source gives an empty script.
    const Result r = convert({"--out-dir", (dir / "out").string(), file("a.html", "<i>\n"),
                              file("b.txt", "<i>\n"), file("c", "")});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(dir.names("out"), (std::vector<std::string>{"a.js", "b.js", "c.js"}));
    EXPECT_EQ(slurp(dir / "out/a.js"), "document.write('<i> ');\r\n");
    EXPECT_EQ(slurp(dir / "out/b.js"), "document.write('< i><BR>');\r\n");
    EXPECT_EQ(slurp(dir / "out/c.js"), "");
}

TEST_F(Convert, OutDirGoesOnPastABadSource)
{
    fs::create_directory(dir / "out");
    const std::string missing = (dir / "none.html").string();
    // The missing first source is reported and makes the exit status 1, but the next source is
    // still converted.
    const Result r = convert({"--out-dir", (dir / "out").string(), missing, file("b.txt", "b")});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, failure("Cannot open file " + missing + ": No such file or directory"));
    EXPECT_EQ(dir.names("out"), std::vector<std::string>{"b.js"});
}

TEST_F(Convert, OutDirMissing)
{
    const std::string out = (dir / "nowhere").string();
    // With the output folder missing, each source gets its own error and nothing is created in the
    // test directory.
    const Result r = convert({"--out-dir", out, file("a.html", "a"), file("b.txt", "b")});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, failure("Cannot create file " + out + "/a.js: No such file or directory")
                         + failure("Cannot create file " + out + "/b.js: No such file or directory"));
    EXPECT_EQ(dir.names(), (std::vector<std::string>{"a.html", "b.txt"}));
}

// The date and time on a page's first line, when it has the C locale's form
// "mm/dd/yy" or "mm/dd/yy hh:mm:ss" (run() sets that locale).
std::string dateOf(const std::string& page)
{
    // Returns the date part of the header line if it has one of the two C-locale shapes. Otherwise
    // it returns a marker in parentheses that no date starts with. An 8-character date is checked
    // against "00/00/00", and any other length against the 17-character long form, so the longer
    // en_US form gives "(bad date)".
    const std::string lead = "<!-- This file was created by Quenlow on ";
    const auto end = page.find(" -->\r\n");
    if (!page.starts_with(lead) || end == std::string::npos)
        return "(no header)";
    const std::string date = page.substr(lead.size(), end - lead.size());
    const std::string_view shape = date.size() == 8 ? "00/00/00" : "00/00/00 00:00:00";
    if (date.size() != shape.size())
        return "(bad date)";
    // In the shape, each 0 must match a digit and every other character must match exactly.
    for (std::size_t i = 0; i < shape.size(); ++i)
        if (shape[i] == '0' ? !std::isdigit(static_cast<unsigned char>(date[i])) : date[i] != shape[i])
            return "(bad date)";
    return date;
}

// A page of Quenlow's own, which a new one may replace unasked.
const std::string kOldPage = "<!-- This file was created by Quenlow on 01/02/2026 10:00:00 -->\r\nold demo";

// The NOSCRIPT line each demo page carries after its script tag.
const std::string kNoScript =
    "<NOSCRIPT>Javascript must be enabled to view the contents of this page!</NOSCRIPT>";

TEST_F(Convert, DemoPageBesideTheScript)
{
    // The SRC value is the path as given, with only what a browser would misread encoded.
    const std::string script = (dir / "a #1 \xC3\xA9.js").string();
    // Only "#" (as %23) and the non-ASCII bytes (as %C3%A9) are encoded in SRC; spaces stay as
    // they are.
    const std::string src = dir.path().string() + "/a %231 %C3%A9.js";
    const Result r = convert({"--demo", "-o", script, file("p.html", "<p>x</p>")});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(slurp(script), "document.write('<p>x</p> ');\r\n");
    const std::string page = slurp(dir / "demo.html");
    const std::string date = dateOf(page);
    // Checks the whole page: header, <HTML>, the tag and its closing </SCRIPT>, the NOSCRIPT line,
    // and </HTML> with no final line break. The date is taken from the page itself, so only its
    // shape is checked.
    EXPECT_EQ(page, "<!-- This file was created by Quenlow on " + date + " -->\r\n<HTML>\r\n"
                    "<SCRIPT LANGUAGE = \"JavaScript\" SRC = \"" + src + "\" type=\"text/javascript\">"
                    "</SCRIPT>\r\n" + kNoScript + "\r\n</HTML>");
}

// SOURCE_DATE_EPOCH fixes the page's date, in UTC; its form is the locale's.
TEST_F(Convert, DemoPageDateFromSourceDateEpoch)
{
    // en_US is compiled here, as a system may have none but C.
    const fs::path locales = dir / "locales";
    // localedef compiles en_US into the test directory and LOCPATH points the converter there, so
    // the locale case does not rely on the system's locales.
    fs::create_directory(locales);
    const std::string compile = "localedef -i en_US -f UTF-8 '" + (locales / "en_US.UTF-8").string() + "'";
    ASSERT_EQ(std::system(compile.c_str()), 0) << compile;

    const std::string evening = "SOURCE_DATE_EPOCH=1797531600"; // 2026-12-17 18:20:00 UTC
    const std::string inUs = "LC_ALL=en_US.UTF-8", path = "LOCPATH=" + locales.string();
    struct Case {
        const char* name;
        std::vector<std::string> env;
        std::string date; // empty: now, in the C locale's form
    };
    // Invalid values (a fraction, empty, out of range) must neither fail the run nor be used; the
    // page then shows the current time in the C locale's form. TZ must not move the date, since it
    // is taken in UTC.
    const Case cases[] = {
        {"the C locale", {evening}, "12/17/26 18:20:00"},
        {"midnight, the date alone", {"SOURCE_DATE_EPOCH=1797465600"}, "12/17/26"},
        {"UTC whatever the zone", {evening, "TZ=JST-9"}, "12/17/26 18:20:00"},
        {"before 1970", {"SOURCE_DATE_EPOCH=-86399"}, "12/31/69 00:00:01"},
        {"the locale's short date and long time", {evening, inUs, path}, "12/17/2026 06:20:00 PM"},
        {"not a whole number", {"SOURCE_DATE_EPOCH=1797531600.5"}, ""},
        {"empty", {"SOURCE_DATE_EPOCH="}, ""},
        {"too large", {"SOURCE_DATE_EPOCH=99999999999999999999"}, ""},
    };
    const std::string source = file("p.html", "<p>x</p>");
    for (const Case& c : cases) {
        Invocation call;
        call.args = {"--demo", "-o", (dir / "p.js").string(), source};
        call.env = c.env;
        const Result r = convert(call);
        ASSERT_EQ(r.status, 0) << c.name << ": " << r.err;
        const std::string page = slurp(dir / "demo.html");
        const std::string firstLine = page.substr(0, page.find("\r\n"));
        if (c.date.empty()) {
            // In the fallback cases, dateOf must find a well-formed C-locale date, and it must not
            // be the one the valid epoch gives.
            EXPECT_FALSE(dateOf(page).starts_with("(")) << c.name << ": " << firstLine;
            EXPECT_NE(dateOf(page), "12/17/26 18:20:00") << c.name;
        } else {
            EXPECT_EQ(firstLine, "<!-- This file was created by Quenlow on " + c.date + " -->") << c.name;
        }
    }
}

TEST_F(Convert, DemoPageDeclaresUtf8OnlyForAUtf8Script)
{
    // Only the UTF-8 tag is searched for. The Latin-1 page still gets a charset, windows-1252, as
    // an earlier test shows, so this checks only that "UTF-8" is not claimed for it.
    const std::string utf8Tag = "type=\"text/javascript\" charset=\"UTF-8\"></SCRIPT>";
    const struct {
        const char* name;
        std::string source;
        bool declared;
    } cases[] = {
        {"utf-8", "<p>caf\xC3\xA9</p>", true},
        {"latin-1", "<p>caf\xE9</p>", false},
        {"ascii", "<p>cafe</p>", false},
    };
    for (const auto& c : cases) {
        // Each source is run plainly and with --body-only, whose demo is built from the
        // surrounding page.
        for (const std::vector<std::string>& extra : {std::vector<std::string>{}, {"--body-only"}}) {
            std::vector<std::string> args = {"--demo", "-o", (dir / "a.js").string(), file("p.html", c.source)};
            args.insert(args.begin(), extra.begin(), extra.end());
            const Result r = convert(args);
            ASSERT_EQ(r.status, 0) << r.err;
            const std::string page = slurp(dir / "demo.html");
            EXPECT_EQ(page.find(utf8Tag) != std::string::npos, c.declared) << c.name << "\n" << page;
        }
    }
}

TEST_F(Convert, BodyOnlyDemoKeepsTheRestOfThePage)
{
    // The page has a lone CR after </head> and a CR LF after the body tag. The demo keeps the text
    // around the body, with each break rewritten as CR LF, and puts the script tag where the body
    // was.
    file("p.html", "<html>\n<head><title>T</title></head>\r<body a=1>\r\n<p>x</p>\n</body>\n</html>\n");
    Invocation call;
    call.args = {"--body-only", "--demo", "-o", "p.js", "p.html"};
    // Relative paths are resolved in the test directory, yet the SRC in the page is the full path
    // of p.js.
    call.cwd = dir.path();
    const Result r = convert(call);
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(slurp(dir / "p.js"), "document.write('<body a=1> <p>x</p> </body> ');\r\n");
    const std::string page = slurp(dir / "demo.html");
    EXPECT_EQ(page, "<!-- This file was created by Quenlow on " + dateOf(page) + " -->\r\n"
                    "<html>\r\n<head><title>T</title></head>\r\n"
                    "<SCRIPT LANGUAGE = \"JavaScript\" SRC = \"" + (dir / "p.js").string() + "\" type=\"text/javascript\"></SCRIPT>\r\n"
                    + kNoScript + "\r\n</html>\r\n");
}

TEST_F(Convert, InsertFormLoadsDeferredInItsDemo)
{
    const std::string source = file("p.html", "<html><body>\n<p>x</p>\n</body></html>\n");
    // With the two-item extra {"--into", "main"} the insert wrapper is called with 'main';
    // otherwise it is called with null. Only --body-only narrows the written text to the body.
    for (const std::vector<std::string>& extra : {std::vector<std::string>{}, {"--body-only"}, {"--into", "main"}}) {
        std::vector<std::string> args = {"--insert", "--demo", "-o", (dir / "a.js").string(), source};
        args.insert(args.begin(), extra.begin(), extra.end());
        const Result r = convert(args);
        ASSERT_EQ(r.status, 0) << r.err;
        const std::string script = slurp(dir / "a.js");
        EXPECT_TRUE(script.starts_with("// Made by Quenlow in its insert form")) << script;
        EXPECT_NE(script.find(extra != std::vector<std::string>{"--body-only"}
                                  ? "\r\nwrite('<html><body> <p>x</p> </body></html> ');\r\n"
                                  : "\r\nwrite('<body> <p>x</p> </body> ');\r\n"),
                  std::string::npos) << script;
        EXPECT_TRUE(script.ends_with(extra.size() == 2 ? "\r\n})('main');\r\n" : "\r\n})(null);\r\n"));
        const std::string page = slurp(dir / "demo.html");
        EXPECT_NE(page.find(" type=\"text/javascript\" defer></SCRIPT>"), std::string::npos) << page;
    }
    // An empty source gives an empty script, in either form: its page loads it as asked.
    const std::string blank = file("blank.html", "");
    for (const bool insert : {false, true}) {
        std::vector<std::string> args = {"--demo", "-o", (dir / "b.js").string(), blank};
        if (insert)
            args.insert(args.begin(), "--insert");
        ASSERT_EQ(convert(args).status, 0);
        EXPECT_EQ(slurp(dir / "b.js"), "");
        const std::string page = slurp(dir / "demo.html");
        EXPECT_EQ(page.find(" defer>") != std::string::npos, insert) << page;
    }
    // Without -o, the insert-form script goes to standard output and ends with the same call.
    const Result into = convert({"--insert", "--into", "main", source});
    EXPECT_TRUE(into.out.ends_with("\r\n})('main');\r\n"));
}

// What a script writes comes back byte for byte: a Latin-1 page as Latin-1,
// Quenlow's own forms and hand-written statements alike.
TEST_F(Convert, DecodeGivesBackWhatAScriptWrites)
{
    const std::string latin1 = "caf\xE9 'x' \\ @\r\n<b>\xFF</b>\r\n";
    const std::string page = file("l.txt", latin1);
    for (const std::vector<std::string>& form : {std::vector<std::string>{"--writeln"}, {"--writeln", "--insert"}}) {
        std::vector<std::string> args = form;
        args.push_back(page);
        const Result made = convert(args);
        ASSERT_EQ(made.status, 0) << made.err;
        const Result back = convert({"--decode"}, made.out);
        EXPECT_EQ(back.status, 0) << back.err;
        EXPECT_EQ(back.out, "caf\xE9 'x' \\ @\n< b>\xFF< /b>\n") << form.back();
    }
    const std::string old = file("old.js", "document.write(\"<p class='a'>\" +\r\n  '\\u00e9\\x21</p>');\r\n");
    const Result r = convert({"--decode", old});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "<p class='a'>\xC3\xA9!</p>");

    const Result toFile = convert({"--decode", "-o", (dir / "back.html").string(), old});
    EXPECT_EQ(toFile.status, 0) << toFile.err;
    EXPECT_EQ(toFile.out, "");
    EXPECT_EQ(slurp(dir / "back.html"), "<p class='a'>\xC3\xA9!</p>");
}

TEST_F(Convert, DecodeRefusesWhatIsNotAStatementAndWritesNothing)
{
    const std::string bad = file("bad.js", "document.write('a');\r\n  document.write(name);\r\n");
    const std::string kept = file("kept.html", "mine");
    const Result r = convert({"--decode", "-o", kept, bad});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, bad + ":2:18: not a document.write statement\n");
    // Refused input writes nothing, so the -o target keeps its old content.
    EXPECT_EQ(slurp(kept), "mine");

    const Result piped = convert({"--decode", "-"}, "alert(1);");
    EXPECT_EQ(piped.status, 1);
    EXPECT_EQ(piped.out, "");
    EXPECT_EQ(piped.err, "standard input:1:1: not a document.write statement\n");

    const Result missing = convert({"--decode", (dir / "none.js").string()});
    EXPECT_EQ(missing.status, 1);
    EXPECT_EQ(missing.err, failure("Cannot open file " + (dir / "none.js").string() + ": No such file or directory"));
}

TEST_F(Convert, PathsWithSpacesQuotesAndNonAscii)
{
    // Names with an apostrophe, double quotes, spaces and non-ASCII bytes must reach the file
    // system and the messages unchanged.
    const std::string src = file("it's a \"page\" \xC3\xA9.html", "<b>'</b>");
    const std::string out = (dir / "out 'x' \xC3\xA9.js").string();
    Result r = convert({"-o", out, src});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(slurp(out), "document.write('<b>\\'</b> ');\r\n");

    const std::string missing = (dir / "no 'such' \"file\" \xC3\xA9.html").string();
    r = convert({missing});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, failure("Cannot open file " + missing + ": No such file or directory"));
}

// Each failure names the path and the reason, exits 1, and leaves every file as it was.
TEST_F(Convert, FailuresLoseNothing)
{
    const std::string src = file("page.html", "<p>new</p>");
    const std::string folder = (dir / "sub").string();
    fs::create_directory(folder);
    spit(dir / "old.js", "old script");
    spit(dir / "demo.html", "old demo");
    // Snapshot of the names, compared after each case: no failure may add, remove or leave a
    // temporary file.
    const auto before = dir.names();

    struct Case {
        std::vector<std::string> args;
        std::string message;
    };
    const std::string d = dir.path().string();
    // The cases cover a missing folder, a regular file used as a folder, a folder as the output, a
    // missing source, a folder as the source, and the last again with --body-only.
    const Case cases[] = {
        {{"-o", d + "/missing/x.js", src}, "Cannot create file " + d + "/missing/x.js: No such file or directory"},
        {{"-o", src + "/x.js", src}, "Cannot create file " + src + "/x.js: Not a directory"},
        {{"-o", folder, src}, "Cannot create file " + folder + ": Is a directory"},
        {{"-o", d + "/old.js", d + "/none.html"}, "Cannot open file " + d + "/none.html: No such file or directory"},
        {{"-o", d + "/old.js", folder}, "Cannot open file " + folder + ": Is a directory"},
        {{"-o", d + "/old.js", "--body-only", folder}, "Cannot open file " + folder + ": Is a directory"},
    };
    for (const auto& c : cases) {
        const Result r = convert(c.args);
        EXPECT_EQ(r.status, 1) << c.message;
        EXPECT_EQ(r.err, failure(c.message));
        EXPECT_EQ(r.out, "");
        EXPECT_EQ(dir.names(), before) << c.message;
        // The folder must also stay empty, so the "-o folder" case put no temporary file into it.
        EXPECT_TRUE(fs::is_empty(folder));
        EXPECT_EQ(slurp(dir / "old.js"), "old script");
        EXPECT_EQ(slurp(dir / "demo.html"), "old demo");
    }
}

// Permission bits do not stop root, so these run as an ordinary user whoever runs the suite.
TEST_F(Convert, PermissionDenied)
{
    // The directory is opened to everyone so the unprivileged user can reach the source, which
    // itself gets no permission bits.
    fs::permissions(dir.path(), fs::perms::all);
    const std::string src = file("locked.html", "x");
    fs::permissions(src, fs::perms::none);
    Invocation call;
    call.asNobody = true;
    call.args = {src};
    Result r = convert(call);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, failure("Cannot open file " + src + ": Permission denied"));

    const fs::path ro = dir / "ro";
    fs::create_directory(ro);
    spit(ro / "x.js", "old script");
    // Read and search for owner and others, but no write: the old x.js stays readable, while no
    // new or temporary file can be made beside it.
    fs::permissions(ro, fs::perms::owner_read | fs::perms::owner_exec | fs::perms::others_read | fs::perms::others_exec);
    call.args = {"-o", (ro / "x.js").string(), file("p.html", "p")};
    r = convert(call);
    // Owner rights are restored straight after the run, before any check, so the folder is
    // writable again whatever the checks find.
    fs::permissions(ro, fs::perms::owner_all);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, failure("Cannot create file " + (ro / "x.js").string() + ": Permission denied"));
    EXPECT_EQ(slurp(ro / "x.js"), "old script");
    EXPECT_EQ(dir.names("ro"), std::vector<std::string>{"x.js"});
}

TEST_F(Convert, DemoPageThatCannotBeWrittenKeepsTheOldScript)
{
    // A folder named demo.html blocks the page; the script must not replace the old x.js when its
    // page fails.
    fs::create_directory(dir / "demo.html");
    spit(dir / "x.js", "old script");
    const Result r = convert({"--demo", "-o", (dir / "x.js").string(), file("p.html", "p")});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, failure("Cannot create file " + (dir / "demo.html").string() + ": Is a directory"));
    EXPECT_EQ(slurp(dir / "x.js"), "old script");
    EXPECT_EQ(dir.names(), (std::vector<std::string>{"demo.html", "p.html", "x.js"}));
}

// A write that stops part way, as on a full disk; the file-size limit also stops root.
TEST_F(Convert, WriteStoppedByFileSizeLimit)
{
    std::string big;
    // 20000 lines of 28 bytes, 560000 bytes in all, give a script far past the fileLimit set
    // below.
    for (int i = 0; i < 20000; ++i)
        big += "<p class=\"a\">It's here</p>\r\n";
    const std::string src = file("big.html", big);
    spit(dir / "x.js", "old script");
    spit(dir / "demo.html", kOldPage);
    const auto before = dir.names();

    // Runs the plain form, two demo forms and squeezed source. kOldPage is a page the converter
    // made, which a new demo may replace, yet it must survive the failed script.
    for (const auto& extra : {std::vector<std::string>{}, {"--demo"}, {"--body-only", "--demo"},
                              {"--squeeze-source"}}) {
        Invocation call;
        call.args = extra;
        call.args.insert(call.args.end(), {"-o", (dir / "x.js").string(), src});
        call.fileLimit = 64;
        const Result r = convert(call);
        EXPECT_EQ(r.status, 1);
        // In every form the message names the script, since the script's write is the one that
        // fails.
        EXPECT_EQ(r.err, failure("Cannot create file " + (dir / "x.js").string() + ": File too large"));
        EXPECT_EQ(slurp(dir / "x.js"), "old script");
        EXPECT_EQ(slurp(dir / "demo.html"), kOldPage);
        EXPECT_EQ(dir.names(), before) << "no temporary file left";
    }
}

TEST_F(Convert, FullDisk)
{
    const fs::path mnt = dir / "small";
    fs::create_directory(mnt);
    // Mounting needs privileges; where it is refused, the test skips.
    if (::mount("tmpfs", mnt.c_str(), "tmpfs", 0, "size=64k") != 0)
        GTEST_SKIP() << "cannot mount a small tmpfs here (" << std::strerror(errno)
                     << "); the file-size limit test covers the same path";
    // Unmounts at the end of the scope, so the tmpfs is removed even when a check fails.
    struct Unmount {
        const fs::path& at;
        ~Unmount() { ::umount(at.c_str()); }
    } unmount{mnt};
    spit(mnt / "x.js", "old script");
    // 200000 bytes of source cannot fit in 64k, so the write stops part way.
    const Result r = convert({"-o", (mnt / "x.js").string(), file("big.txt", std::string(200000, 'a'))});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, failure("Cannot create file " + (mnt / "x.js").string() + ": No space left on device"));
    EXPECT_EQ(slurp(mnt / "x.js"), "old script");
    EXPECT_EQ(dir.names("small"), std::vector<std::string>{"x.js"});
}

TEST_F(Convert, StandardOutputThatFails)
{
    Invocation full;
    full.input = "x";
    // Every write to /dev/full fails with no space left on device.
    full.stdoutPath = "/dev/full";
    Result r = convert(full);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, failure("Cannot write standard output: No space left on device"));

    // Help output fails the same way and so also gives status 1.
    full.args = {"--help"};
    EXPECT_EQ(convert(full).status, 1);

    // Two sources, but the first failure is reported once: the second cannot be written either.
    full.args = {file("a.txt", "a"), file("b.txt", "b")};
    r = convert(full);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, failure("Cannot write standard output: No space left on device"));

    Invocation closed;
    closed.input = "x";
    // closeStdout runs the converter with descriptor 1 closed, so writing gives "Bad file
    // descriptor".
    closed.closeStdout = true;
    r = convert(closed);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, failure("Cannot write standard output: Bad file descriptor"));
}

// A reader that goes away (`| head`): the run ends as a filter's does, by
// SIGPIPE and without a word, even when started with that signal ignored.
TEST_F(Convert, ReaderThatGoesAwayEndsTheRunQuietly)
{
    std::string page;
    while (page.size() < 8'000'000)
        page += "<p>It's here</p>\r\n";
    const std::string source = file("page.html", page);
    struct Case {
        const char* name;
        std::vector<std::string> args;
        std::size_t read; // bytes taken before the reader goes
    };
    const Case cases[] = {
        {"a scanned page", {source}, 4096},
        {"a page not scanned", {"--no-squeeze", source}, 100'000},
        {"text", {"--text", source}, 1},
        {"squeezed source", {"--squeeze-source", source}, 4096},
        {"help, nothing read", {"--help"}, 0},
    };
    // SIG_IGN survives fork and execv, so the child starts with SIGPIPE ignored; the converter
    // must restore the default itself to be killed by it.
    std::signal(SIGPIPE, SIG_IGN);
    for (const Case& c : cases) {
        int fds[2];
        ASSERT_EQ(::pipe(fds), 0);
        const std::string err = (dir.scratch() / "stderr").string();
        // argv starts with QUENLOW_CONVERT, the program path; the child is started directly so
        // that its standard output can be the pipe.
        std::vector<std::string> argv = {QUENLOW_CONVERT};
        argv.insert(argv.end(), c.args.begin(), c.args.end());
        std::vector<char*> cargv;
        for (auto& a : argv)
            cargv.push_back(a.data());
        cargv.push_back(nullptr);
        // With nothing to read, the read end is closed before fork, so no process holds it and the
        // first write meets a pipe with no reader.
        if (c.read == 0)
            ::close(fds[0]);
        const pid_t pid = ::fork();
        if (pid == 0) {
            ::dup2(fds[1], 1);
            // The child drops its copy of the read end; otherwise the pipe would keep a reader and
            // writes would block once it filled, rather than fail.
            if (c.read > 0)
                ::close(fds[0]);
            ::dup2(::open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644), 2);
            ::execv(cargv[0], cargv.data());
            ::_exit(127);
        }
        ::close(fds[1]);
        // The parent takes exactly c.read bytes, then closes its end while the converter is still
        // writing.
        if (c.read > 0) {
            std::vector<char> buffer(c.read);
            std::size_t got = 0;
            while (got < c.read) {
                const ssize_t n = ::read(fds[0], buffer.data() + got, c.read - got);
                if (n <= 0)
                    break;
                got += static_cast<std::size_t>(n);
            }
            EXPECT_EQ(got, c.read) << c.name;
            ::close(fds[0]);
        }
        int status = 0;
        ::waitpid(pid, &status, 0);
        // Success needs death by SIGPIPE, not an exit status, and the stderr file must stay empty.
        EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGPIPE) << c.name << ": status " << status;
        EXPECT_EQ(slurp(err), "") << c.name;
    }
    // Nothing but the source remains in the directory.
    EXPECT_EQ(dir.names(), std::vector<std::string>{"page.html"});
}

TEST(BigSource, TwoHundredMegabytes)
{
    TempDir dir;
    const std::string line = "<p class=\"a\">It's here</p>\r\n";
    const std::string statement = "document.write('<p class=\\\"a\\\">It\\'s here</p> ');\r\n";
    // The line is 28 bytes, so lines = 200000000 / 28 = 7142857. Blocks of 10000 lines are
    // written, and the last holds 7142857 − 7140000 = 2857 lines.
    const std::size_t lines = 200'000'000 / line.size();
    {
        std::string block;
        for (std::size_t i = 0; i < 10000; ++i)
            block += line;
        std::ofstream out(dir / "big.html", std::ios::binary);
        for (std::size_t done = 0; done < lines; done += 10000)
            out.write(block.data(), static_cast<std::streamsize>(line.size() * std::min<std::size_t>(10000, lines - done)));
    }
    Invocation call;
    // --no-squeeze gives one 51-byte statement per line, so the script's size must be exactly
    // lines × 51.
    call.args = {"--no-squeeze", "-o", (dir / "big.js").string(), (dir / "big.html").string()};
    const Result r = run(call, dir.scratch());
    // The source is removed right after the run, to free space before the checks.
    fs::remove(dir / "big.html");
    ASSERT_EQ(r.status, 0) << r.err;
    ASSERT_EQ(fs::file_size(dir / "big.js"), lines * statement.size());
    std::ifstream in(dir / "big.js", std::ios::binary);
    // Only the first two statements and the last one are read back, so the large script is never
    // loaded whole.
    std::string head(statement.size() * 2, '\0'), tail(statement.size(), '\0');
    in.read(head.data(), static_cast<std::streamsize>(head.size()));
    in.seekg(-static_cast<std::streamoff>(tail.size()), std::ios::end);
    in.read(tail.data(), static_cast<std::streamsize>(tail.size()));
    EXPECT_EQ(head, statement + statement);
    EXPECT_EQ(tail, statement);
    EXPECT_EQ(dir.names(), std::vector<std::string>{"big.js"});
}

} // namespace
