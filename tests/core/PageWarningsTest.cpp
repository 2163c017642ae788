/*
 * Tests the page scanner that warns about what joining lines or dropping TABs would break: //
 * comments and break-dependent statements in inline scripts, preformatted elements, white-space
 * styles and joining TABs. Most cases go through expectScan, which requires scanPage on the whole
 * page, a PageScanner fed one byte per call, and the byteByByte reference scanner to give the same
 * warnings. The tests parameterised by kernel build random or edge-placed pages and require the
 * quick scanner, fed in chunks of various sizes, to match the byteByByte reference. One more test
 * checks which ScriptOptions make each warning kind apply, and two of the texts warningText gives.
 */
#include "EachKernel.h"
#include "quenlow/PageWarnings.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

using quenlow::Mode;
using quenlow::PageScanner;
using quenlow::PageWarning;
using quenlow::ScriptOptions;
using quenlow::WarningKind;

namespace {

// One scanning case: a label, the page bytes, and the exact warnings expected, in order, with
// their kind, line and detail.
struct ScanCase {
    const char* name;
    std::string page;
    std::vector<PageWarning> warnings;
};

// Short names for the warning kinds, so each expected warning in the tables fits on one line.
constexpr auto comment = WarningKind::ScriptLineComment;
constexpr auto breaks = WarningKind::ScriptLineBreaks;
constexpr auto pre = WarningKind::PreformattedElement;
constexpr auto style = WarningKind::WhitespaceStyle;
constexpr auto tab = WarningKind::JoiningTab;

// Formats warnings for failure messages only. The kind is printed as its integer value, and the
// detail is printed as it stands.
std::string describe(const std::vector<PageWarning>& warnings)
{
    std::string s;
    for (const auto& w : warnings) {
        s += "{kind ";
        s += std::to_string(static_cast<int>(w.kind));
        s += ", line ";
        s += std::to_string(w.line);
        s += ", ";
        s += w.detail;
        s += "} ";
    }
    return s;
}

// Each case whole, a byte at a time and read byte by byte: all must agree.
void expectScan(const ScanCase& c)
{
    EXPECT_EQ(quenlow::scanPage(c.page), c.warnings) << c.name << ": got " << describe(quenlow::scanPage(c.page));
    // Each feed call gets a one-byte view, so every chunk edge falls between every pair of bytes.
    // This includes the edge between a CR and the LF after it.
    PageScanner bytes;
    for (char ch : c.page)
        bytes.feed(std::string_view(&ch, 1));
    bytes.finish();
    EXPECT_EQ(bytes.warnings(), c.warnings) << c.name << ", a byte at a time: got " << describe(bytes.warnings());
    // The byteByByte scanner reads every byte and is the reference. It must agree even when it is
    // fed the whole page at once.
    PageScanner slow = PageScanner::byteByByte();
    slow.feed(c.page);
    slow.finish();
    EXPECT_EQ(slow.warnings(), c.warnings) << c.name << ", byte by byte: got " << describe(slow.warnings());
}

} // namespace

TEST(PageScanner, FindsWhatJoiningLinesBreaks)
{
    const std::vector<ScanCase> cases = {
        {"// comment in an inline script", "<p>a</p>\n<script>\n// mark\nx = 1;\n</script>", {{comment, 3, ""}}},
        {"comment after code", "<script>x = 1; // set\r\ny = 2;</script>", {{comment, 1, ""}}},
        {"statements without semicolons", "<script>\na = 1\nb = 2\n</script>", {{breaks, 2, ""}}},
        {"call then call", "<script>init()\nrun()</script>", {{breaks, 1, ""}}},
        {"return on its own line", "<script>function f() {\n return\n x }</script>", {{breaks, 2, ""}}},
        {"a++ then a word", "<script>i++\nj = 0;</script>", {{breaks, 1, ""}}},
        {"template literal over lines", "<script>s = `a\nb`;</script>", {{breaks, 1, ""}}},
        {"one warning of a kind per script", "<script>// a\n// b\n</script><script>// c\n</script>",
         {{comment, 1, ""}, {comment, 3, ""}}},
        {"pre", "x\r\n<PRE class=c>\r\n  a\r\n</pre>", {{pre, 2, "pre"}}},
        {"textarea, xmp, listing", "<textarea>\n <pre>\n</textarea><xmp>\n</xmp><listing>\n",
         {{pre, 1, "textarea"}, {pre, 3, "xmp"}, {pre, 4, "listing"}}},
        {"white-space in a style element", "<style>\np { white-space : pre-wrap }\n</style>", {{style, 1, "pre-wrap"}}},
        {"white-space in a style attribute", "a\r<div style=\"color:red; white-space:pre\">", {{style, 2, "pre"}}},
        {"lone CR and LF count as lines", "\r\r\n\n<pre>\r", {{pre, 4, "pre"}}},
        {"an unclosed style is still read", "<style>i{white-space:break-spaces", {{style, 1, "break-spaces"}}},
    };
    // Nothing may depend on where a chunk ends.
    for (const auto& c : cases)
        expectScan(c);
}

TEST(PageScanner, LeavesAlonePagesThatSurvive)
{
    // These pages must give no warnings at all. Only scanPage on the whole page is checked here,
    // not chunked feeding.
    const std::vector<ScanCase> cases = {
        {"http:// in an attribute and in text", "<a href=\"http://x.org/\">http://x.org</a>\n<img src=//cdn/x>", {}},
        {"block comments on one line", "<script>/* a */ x = 1; /* b */\ny = 2;</script>", {}},
        {"// in strings", "<script>u = 'http://a'; v = \"//\";\nw = 1;</script>", {}},
        {"// in a regular expression", "<script>r = /\\/\\//g;\nq = [/[/]/];</script>", {}},
        {"division is not a comment", "<script>x = a / b / c;</script>", {}},
        {"semicolons and braces end lines", "<script>\nvar a = 1;\nif (a)\n  b();\nfunction f() {\n}\nf();\n</script>", {}},
        {"an operator carries on the statement", "<script>x = a +\n b;\ny = [1,\n 2];</script>", {}},
        {"a script with src", "<script src=\"a.js\">\n// not run\n</script>", {}},
        {"JSON data is not script", "<script type=\"application/ld+json\">\n{\"a\": \"//\"}\n</script>", {}},
        {"// in an HTML comment", "<!-- <script>// x</script> <pre> -->", {}},
        {"a script end tag in a string ends the script", "<script>s = \"</script><p>// text</p>", {}},
        {"white-space: normal", "<p style=\"white-space: normal\">", {}},
        {"a bare <", "a < b <3 <\n<", {}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(quenlow::scanPage(c.page), c.warnings) << c.name << ": got " << describe(quenlow::scanPage(c.page));
}

// A preformatted element is named only when joining lines changes what it shows.
TEST(PageScanner, NamesPreformattedElementsWhoseContentChanges)
{
    // The warning is reported on the line of the start tag, even when the break is further into
    // the content. A second element nested inside a named one gives no warning of its own.
    const std::vector<ScanCase> cases = {
        {"pre on one line", "<p>\n<pre>x = 1;  y = 2;</pre>\n", {}},
        {"empty pre, textarea, xmp", "<pre></pre><textarea name=a></textarea>\n<xmp></xmp>", {}},
        {"textarea and listing on one line", "<textarea>a  b</textarea> <listing>c</LISTING>", {}},
        {"a break inside", "a\n<pre class=x>\n  x\n</pre>", {{pre, 2, "pre"}}},
        {"a break inside a tag it holds", "<pre><b>a\nb</b></pre>", {{pre, 1, "pre"}}},
        {"the start tag over lines, the content on one", "<pre\nclass=x>ab</pre>", {}},
        {"end tag in any case, cut by a break", "<PRE>a</Pre\n>\n<pre>b\n</PRE >", {{pre, 3, "pre"}}},
        {"its own white-space style adds nothing", "<pre style=\"white-space: pre-wrap\">\nx</pre>", {{pre, 1, "pre"}}},
        {"nor on one line", "<textarea style='white-space:pre'>x</textarea>", {}},
        {"another element's style still counts", "<div style=\"white-space:pre\">x</div>", {{style, 1, "pre"}}},
        {"nested: the outer one named, in page order", "<pre>a<pre>b</pre>\n</pre><script>// c\n</script>",
         {{pre, 1, "pre"}, {comment, 2, ""}}},
        {"named before what its content holds", "<pre>\n<span style=\"white-space:pre-line\">\n</pre>",
         {{pre, 1, "pre"}, {style, 2, "pre-line"}}},
        {"unclosed, to the end of the scope", "<plaintext>abc", {}},
        {"unclosed, over lines", "<plaintext>a\nb<pre>", {{pre, 1, "plaintext"}}},
        {"a </pre> in a textarea is text", "<textarea></pre>\n</textarea>", {{pre, 1, "textarea"}}},
        {"a TAB that dropping breaks, on one line", "<pre>a\tb</pre><textarea>\tc\td</textarea>",
         {{tab, 1, "pre"}, {tab, 1, "textarea"}}},
        {"a TAB in content over lines: named once", "<pre>a\tb\nc</pre>", {{pre, 1, "pre"}}},
    };
    for (const auto& c : cases)
        expectScan(c);
}

// Squeezing drops every TAB: one between two bytes it keeps joins them.
TEST(PageScanner, NamesTabsWhoseDroppingJoinsTwoWords)
{
    // An empty detail marks a TAB in page text. A detail naming an element marks a TAB inside that
    // element's content. A script or style that already has a warning gets no TAB warning.
    const std::vector<ScanCase> cases = {
        {"between two words", "x\n5886\t__sample", {{tab, 2, ""}}},
        {"a run of TABs", "a\t\t\tb", {{tab, 1, ""}}},
        {"once a line", "a\tb\tc\nd\te", {{tab, 1, ""}, {tab, 2, ""}}},
        {"beside a blank or a line's end", "\tindent\n a \tb\t c\nend\t\r\nx\t", {}},
        {"between a tag and a word", "<b>bold</b>\tnext", {{tab, 1, ""}}},
        {"between a tag's name and its attribute", "<a\thref=x>", {{tab, 1, ""}}},
        {"between an unquoted value and the next", "<a x=1\ty=2>", {{tab, 1, ""}}},
        {"inside a quoted value", "<img alt=\"a\tb\">", {{tab, 1, ""}}},
        {"where the tag needs no blank", "<a href=\"x\"\tclass=y x\t=1 z=\t2 w=3\t><br\t/>", {}},
        {"in comments and declarations", "<!--a\tb--><!DOCTYPE\thtml>", {}},
        {"between two words of code", "<script>var\tx = 1;</script>", {{tab, 1, "script"}}},
        {"beside code's punctuation", "<script>x\t=\t1;\tf(a,\tb);</script>", {}},
        {"in a string", "<script>\ns = 'a\tb';</script>", {{tab, 2, "script"}}},
        {"in a script named already", "<script>var\tx\n// c\n</script>", {{comment, 2, ""}}},
        {"in a comment of a script", "<script>/* a\tb */</script>", {}},
        {"in data", "<script type=\"application/json\">{\"a\":\"b\tc\"}</script>", {{tab, 1, "script"}}},
        {"in a style's value", "<style>p { margin:\t0\tauto }</style>", {{tab, 1, "style"}}},
        {"beside a style's punctuation", "<style>p\t{\tcolor:\tred;\t}</style>", {}},
        {"in a style named already", "<style>p { margin: 0\tauto; white-space: pre }</style>", {{style, 1, "pre"}}},
        {"in a title", "<title>a\tb</title>", {{tab, 1, "title"}}},
        {"after a named one, in a pre on the same line", "a\tb<pre>c\td</pre>", {{tab, 1, ""}, {tab, 1, "pre"}}},
        {"after a named one, in a tag on the same line", "a\tb<i\tx>", {{tab, 1, ""}}},
    };
    for (const auto& c : cases)
        expectScan(c);
}

TEST(PageScanner, StartsCountingAtTheScopesFirstLine)
{
    const auto warnings = quenlow::scanPage("<pre>\n", 40);
    ASSERT_EQ(warnings.size(), 1u);
    EXPECT_EQ(warnings[0].line, 40u);
    // CR LF, then a lone CR, a lone LF and a final lone CR make 4 breaks. A CR LF pair counts
    // once.
    EXPECT_EQ(quenlow::countBreaks("a\r\nb\rc\nd\r"), 4u);
    // Long enough to be counted a block at a time, with a CR LF across every place a block ends.
    for (std::size_t at = 0; at < 40; ++at) {
        std::string text(48, 'x');
        text.replace(at, 2, "\r\n");
        text[47] = '\r';
        EXPECT_EQ(quenlow::countBreaks(text), 2u) << "CR LF at " << at;
        PageScanner scanner;
        // The first chunk ends on the CR, so the LF starts the second chunk. The scanner must not
        // count it as a second break.
        scanner.feed(text.substr(0, at + 1));
        scanner.feed(text.substr(at + 1) + "<pre>\n</pre>");
        scanner.finish();
        ASSERT_EQ(scanner.warnings().size(), 1u);
        EXPECT_EQ(scanner.warnings()[0].line, 3u) << "CR LF at " << at << ", cut between CR and LF";
    }
}

// Only the default HTML form joins and trims; what keeps the page as it is gets no warning.
TEST(PageWarnings, ApplyToTheFormsThatChangeThePage)
{
    // One row per option set: the options, and whether the script warnings (comment, breaks) and
    // the preformatted warnings (pre, style) are expected to apply.
    struct Row {
        const char* name;
        ScriptOptions options;
        bool scripts;
        bool preformatted;
    };
    // Mode::Html with exact set, to show that exact output turns off every warning kind even in
    // HTML mode.
    ScriptOptions exact{Mode::Html};
    exact.exact = true;
    // The row names label the three flags after the mode, in order. Only the writeln row without
    // squeeze splits the two groups: scripts get no warning, but preformatted elements still do.
    const Row rows[] = {
        {"HTML, squeeze", {Mode::Html, false, false, true}, true, true},
        {"HTML, no squeeze", {Mode::Html, false, false, false}, true, true},
        {"HTML, writeln, squeeze", {Mode::Html, false, true, true}, true, true},
        {"HTML, writeln, no squeeze: lines stay apart", {Mode::Html, false, true, false}, false, true},
        {"force HTML as text", {Mode::Html, true, false, true}, false, false},
        {"TEXT", {Mode::Text}, false, false},
        {"exact", exact, false, false},
    };
    for (const Row& r : rows) {
        EXPECT_EQ(quenlow::warningApplies(comment, r.options), r.scripts) << r.name;
        EXPECT_EQ(quenlow::warningApplies(breaks, r.options), r.scripts) << r.name;
        EXPECT_EQ(quenlow::warningApplies(pre, r.options), r.preformatted) << r.name;
        EXPECT_EQ(quenlow::warningApplies(style, r.options), r.preformatted) << r.name;
    }
    // The pre text depends on the options. Under rows[3] (writeln, no squeeze) lines stay apart,
    // so the text mentions only lost indentation.
    EXPECT_EQ(quenlow::warningText({comment, 12, ""}, rows[0].options),
              "inline script with a // comment will break when lines are joined");
    EXPECT_EQ(quenlow::warningText({pre, 3, "pre"}, rows[0].options), "<pre> element will lose its line breaks and indentation");
    EXPECT_EQ(quenlow::warningText({pre, 3, "pre"}, rows[3].options), "<pre> element will lose its indentation");
}

namespace {

// Tags whose quotes hide a ">" or a "<", or do not pair up; the names and
// styles that need reading, also cut in two; comments, scripts, breaks;
// and filler to move all of it across the places where 64-byte blocks end.
const std::vector<std::string> kMarkup = {
    "<p>", "</p>", "<a href=\"x.html\">", "<img alt=\"Today's\" src='a\"b'>", "<b class=\"a>b\">",
    "<i title='<pre>'>", "<a href=\"</div>", "<a x='\"'\">", "<a y=\"'\"'>", "\"", "'", ">", "<", "</",
    "< b>", "<1>", "<<b>", "<a<b>",
    "<!-- <pre> -->", "<!-->", "<!DOCTYPE html>", "<?xml x?>", "<pre>", "</pre>", "<PRE class=q>",
    "<Textarea>", "</textarea>", "<script>", "</script>", "a = 1\n", "// c\n", "<style>", "</style>",
    "p { white-space: pre }", "<div style=\"white-space: pre-wrap\">", "<b style='WHITE-SPACE:pre'>",
    "<b data-spin=1>", "-sp", "-", "\r\n", "\n", "\r", " ", "text ", "it's ", "<listing>", "<xmp>",
    "<title>", "</title>", "<li>", "<l", "is", "<pr", "e>", "<s", "cript>", "<noembed>", "<nobr>",
    "\t", "a\tb", "<a\tb=\"\tc\"\t>", "<pre>x\ty</pre>",
    std::string(61, 'x'), std::string(29, ' '),
};

} // namespace

INSTANTIATE_TEST_SUITE_P(Kernels, EachKernel, testing::ValuesIn(quenlow::detail::availableKernels()), kernelName);

// Plain tags are passed over a block at a time; that must find what reading
// every byte finds, whole or in chunks of any size.
TEST_P(EachKernel, QuickReadingFindsWhatReadingEveryByteFinds)
{
    // A fixed seed makes every run build the same pages, so a failure repeats.
    std::mt19937 rng(20261216);
    const auto pick = [&](std::size_t n) { return std::uniform_int_distribution<std::size_t>(0, n - 1)(rng); };
    int failures = 0;
    // The loop stops after five mismatches, so one fault does not print thousands of pages.
    for (int round = 0; round < 3000 && failures < 5; ++round) {
        std::string page;
        // Each page joins 1 to 60 random pieces of kMarkup. Pieces such as "<pr" and "e>" can then
        // join into names that are cut across pieces.
        for (std::size_t i = pick(60) + 1; i > 0; --i)
            page += kMarkup[pick(kMarkup.size())];
        PageScanner slow = PageScanner::byteByByte();
        slow.feed(page);
        slow.finish();
        // The reference warnings come from reading every byte, with the page fed in one call.
        const auto expected = slow.warnings();

        PageScanner quick;
        // In about one round in three, the chunk limit is larger than the page, so the page may
        // arrive whole. Otherwise chunks are at most 1 to 200 bytes.
        const std::size_t most = pick(3) == 0 ? page.size() + 1 : pick(200) + 1;
        for (std::string_view rest = page; !rest.empty();) {
            // Each chunk is between 1 and `most` bytes, and the last one is trimmed to what is
            // left of the page.
            const std::size_t n = std::min(rest.size(), pick(most) + 1);
            quick.feed(rest.substr(0, n));
            rest.remove_prefix(n);
        }
        quick.finish();
        if (quick.warnings() != expected) {
            ++failures;
            ADD_FAILURE() << "page " << testing::PrintToString(page) << "\nexpected " << describe(expected)
                          << "\ngot      " << describe(quick.warnings());
        }
    }
}

// Set membership a block at a time: every kernel as the set's own definition says.
TEST_P(EachKernel, AnyOfFindsExactlyTheSetsBytes)
{
    using quenlow::detail::ByteSet;
    // The four sets cover script punctuation and breaks, a single member, NUL with the bytes at
    // 0x7F and 0x80 and the top byte, and letters, digits, space, tilde and TAB.
    const ByteSet sets[] = {ByteSet("/'\"`()+-\r\n\\*[]<"), ByteSet("\n"), ByteSet("\x80\xff\x00\x7f"),
                            ByteSet("aAzZ09 ~\t")};
    std::mt19937 rng(7);
    // The buffer is five 64-byte blocks, so anyOf is asked for five blocks at once.
    std::string bytes(64 * 5, '\0');
    const auto anyOf = quenlow::detail::functionsOf(GetParam()).anyOf;
    for (std::size_t round = 0; round < 400; ++round) {
        // Mostly the members and their neighbours, which share a nibble with them.
        const ByteSet& set = sets[round % std::size(sets)];
        for (char& c : bytes) {
            // One byte in three (r % 3 == 0) is a set member shifted by -1, 0 or +1, which puts it
            // next to a member. The others are bits 8 and up of r, cut to a char.
            const auto r = static_cast<std::uint32_t>(rng());
            c = static_cast<char>(r % 3 == 0 ? set.bytes[(r >> 8) % set.count]
                                                   + static_cast<int>((r >> 16) % 3) - 1
                                             : static_cast<int>(r >> 8));
        }
        // anyOf gives one 64-bit mask per block. Byte i is bit i % 64 of word i / 64; for example,
        // byte 70 is bit 6 of got[1].
        std::uint64_t got[5];
        anyOf(bytes.data(), 5, set, got);
        for (std::size_t i = 0; i < bytes.size(); ++i) {
            bool member = false;
            // Membership compares the byte as unsigned char. This keeps bytes from 0x80 up equal
            // to the set's stored values.
            for (unsigned k = 0; k < set.count; ++k)
                member = member || static_cast<unsigned char>(bytes[i]) == set.bytes[k];
            // Stops at the first wrong bit and prints the byte's value, which finds it in the
            // set's member list.
            ASSERT_EQ(((got[i / 64] >> (i % 64)) & 1) != 0, member) << "byte " << int(static_cast<unsigned char>(bytes[i]));
        }
    }
}

namespace {

// Scripts above all: every token kind the tokenizer tells apart, the ways a
// line can end and the next begin, and end tags whole, cut and in any case.
const std::vector<std::string> kScript = {
    "<script>", "<script type=module>", "<script src=a.js>", "<SCRIPT>", "</script>", "</SCRIPT >", "</scr",
    "ipt>", "<", "</", "</s", "<style>", "</style>", "p{white-space:pre}", "<pre>",
    "\n", "\r\n", "\r", "\n\n", " ", "  ", "\t", "\f",
    "a", "x1", "$_", "caf\xc3\xa9", "return", "if", "for", "while", "else", "typeof", "new", "in", "of",
    "function", "instanceof", "abcdefghijklmnopqrstu", "returned", "iff", "do",
    "(", ")", "[", "]", "{", "}", ";", ",", ".", "=", "+", "-", "++", "--", "*", "/", "//", "/*", "*/", "**",
    "'", "\"", "`", "\\", "\\'", "\\\"", "\\`", "\\\\", "\\\n", "'it''s'", "\"a\\\"b\"", "`a${b}c`",
    "/[/]/", "/\\//", "x / y / z", "return /re/", ") /", "] /", "1", "0x1f", "<!--", "-->", "@",
    std::string(61, ' '), std::string(63, 'q'), std::string(30, '/'),
};

// Half of the pages start with "<script>". Those without it test that the pieces also scan as page
// text. Each page then adds 1 to 120 pieces from kScript.
std::string scriptPage(std::mt19937& rng)
{
    const auto pick = [&](std::size_t n) { return std::uniform_int_distribution<std::size_t>(0, n - 1)(rng); };
    std::string page = pick(2) == 0 ? "<script>" : "";
    for (std::size_t i = pick(120) + 1; i > 0; --i)
        page += kScript[pick(kScript.size())];
    return page;
}

// The reference result: a byteByByte scanner fed the whole page in one call and finished.
std::vector<PageWarning> slowScan(std::string_view page)
{
    PageScanner slow = PageScanner::byteByByte();
    slow.feed(page);
    slow.finish();
    return slow.warnings();
}

} // namespace

// The tokenizer passed over between the bytes that matter finds what reading
// every byte finds: random pages cut into random chunks, and each page also
// cut once at every offset, so each block and chunk edge falls on each byte.
TEST_P(EachKernel, ScriptsReadBetweenStopsFindWhatEveryByteFinds)
{
    // A fixed seed, as in the markup test, so that failing pages repeat.
    std::mt19937 rng(20261217);
    const auto pick = [&](std::size_t n) { return std::uniform_int_distribution<std::size_t>(0, n - 1)(rng); };
    int failures = 0;
    for (int round = 0; round < 3000 && failures < 5; ++round) {
        const std::string page = scriptPage(rng);
        const auto expected = slowScan(page);
        // Counts a failure and prints the page, the expected warnings and what was found, naming
        // which way of feeding differed.
        const auto report = [&](const char* how, const std::vector<PageWarning>& got) {
            ++failures;
            ADD_FAILURE() << how << ": page " << testing::PrintToString(page) << "\nexpected " << describe(expected)
                          << "\ngot      " << describe(got);
        };
        // The whole-page check comes first. After a mismatch `continue` skips the other checks, so
        // each page is reported at most once.
        if (const auto whole = quenlow::scanPage(page); whole != expected) {
            report("whole", whole);
            continue;
        }
        PageScanner quick;
        // In about a third of rounds the chunks are capped at 64 bytes, the block size. Otherwise
        // the cap is between 1 and 200.
        const std::size_t most = pick(3) == 0 ? 64 : pick(200) + 1;
        for (std::string_view rest = page; !rest.empty();) {
            const std::size_t n = std::min(rest.size(), pick(most) + 1);
            quick.feed(rest.substr(0, n));
            rest.remove_prefix(n);
        }
        quick.finish();
        if (quick.warnings() != expected) {
            report("random chunks", quick.warnings());
            continue;
        }
        // Cutting at every offset feeds each page about as many times as it has bytes. It runs
        // only every tenth round, to bound the time.
        if (round % 10 != 0)
            continue;
        // Each cut splits the page into exactly two feeds. Over the loop, every byte begins the
        // second chunk once.
        for (std::size_t cut = 1; cut < page.size() && failures < 5; ++cut) {
            PageScanner two;
            two.feed(std::string_view(page).substr(0, cut));
            two.feed(std::string_view(page).substr(cut));
            two.finish();
            if (two.warnings() != expected)
                report(("cut at " + std::to_string(cut)).c_str(), two.warnings());
        }
    }
}

// A long script, well past a batch of blocks, with its warnings late: the
// second kind far after the first, and a style's end tag cut by a chunk.
TEST_P(EachKernel, LongScriptsKeepTheirLateWarnings)
{
    std::string page = "<script>\n// first\n";
    for (int i = 0; i < 3000; ++i)
        page += "x = a[i] * (b + 'it\\'s') / 2; /* c */ y = /re[/]x/g.test(s);\n";
    page += "z = 1\nw = 2\n</scr";
    page += "ipt><style>";
    // 70000 bytes of filler inside the style push its white-space value far past the script, and
    // move the uppercase end tag after it.
    page += std::string(70000, 'a');
    page += "p { white-space: pre }</STYLE><style>p { white-space: pre-line }</style>";
    const auto expected = slowScan(page);
    ASSERT_EQ(expected.size(), 3u) << describe(expected);
    EXPECT_EQ(expected[1].line, 3003u);
    // The chunk sizes go from one large chunk, through 4096 and 63 (one less than a block), down
    // to single bytes.
    for (const std::size_t chunk : {std::size_t {1} << 18, std::size_t {4096}, std::size_t {63}, std::size_t {1}}) {
        PageScanner quick;
        // Consecutive chunks of fixed size, with the last one shorter, so the end tags and the
        // style value fall on different chunk edges for each size.
        for (std::size_t at = 0; at < page.size(); at += chunk)
            quick.feed(std::string_view(page).substr(at, chunk));
        quick.finish();
        EXPECT_EQ(quick.warnings(), expected) << "chunks of " << chunk << ": " << describe(quick.warnings());
    }
}

// The bytes a script is read between, each at every place around the end of
// a 64-byte block, in the states where they count: whole, in chunks that end
// with the blocks, and a byte at a time, all as reading every byte finds.
TEST_P(EachKernel, ScriptStopsAtBlockEdgesFindWhatEveryByteFinds)
{
    // Each snippet puts next to a line's end, or to a "//", a byte the script must stop at: quotes
    // and escapes, template literals, a division against a regular expression, block comments, CR
    // LF, "<", end tags in strings, return, ++ and TABs.
    const std::string snippets[] = {
        "// c\nx = 1\ny = 2\n",
        "'a\\'b' // c\n",
        "\"a\\\\\" // c\n",
        "`a\nb`",
        "/re\\/x[/]/ // c\n",
        "/* a */ / b // c\n",
        "/*/ x */ // c\n",
        "a\r\nb\r\n",
        "'a\\\r\nb' x\ny\n",
        "x < y; z <\nw\n",
        "s = '\\<'; //\n",
        "s = 'a\\</script><script>// c\n",
        "</script><p>// not</p>",
        "'</scr' + 'ipt>' // c\n",
        "if (a) /re/.test(b)\nc()\n",
        "i++\nj\n",
        "return\t/x/\nreturned\n",
        "var\tx = 'a\tb';\n",
    };
    int failures = 0;
    for (const std::string& snippet : snippets) {
        // The snippet starts at offset at + 64. The loop runs at from 62 minus the snippet's size
        // up to 66. The snippet's start thus moves from where it ends two bytes before the block
        // edge at 128 to two bytes after that edge. For example, a 10-byte snippet starts anywhere
        // from byte 116 to byte 130.
        for (std::size_t at = 64 - std::min<std::size_t>(snippet.size(), 64) - 2; at <= 66 && failures < 5; ++at) {
            std::string page = "<script>";
            // "<script>" is 8 bytes, so at + 56 spaces follow it. This makes the page exactly at +
            // 64 bytes long before the snippet.
            page += std::string(at + 64 - page.size(), ' ');
            page += snippet;
            page += "\n</script>";
            const auto expected = slowScan(page);
            PageScanner blocks;
            // These chunks start at offset 0 and are 64 bytes each, so every chunk edge is also a
            // block edge.
            for (std::size_t k = 0; k < page.size(); k += 64)
                blocks.feed(std::string_view(page).substr(k, 64));
            blocks.finish();
            PageScanner bytes;
            for (char c : page)
                bytes.feed(std::string_view(&c, 1));
            bytes.finish();
            // Whole-page, block-aligned and one-byte feeding each report a mismatch on its own.
            // After five failures no further offsets are tried.
            for (const auto& [how, got] : {std::pair {"whole", quenlow::scanPage(page)},
                                           std::pair {"in blocks", blocks.warnings()},
                                           std::pair {"a byte at a time", bytes.warnings()}})
                if (got != expected) {
                    ++failures;
                    ADD_FAILURE() << how << ", at " << at << ": " << testing::PrintToString(snippet) << "\nexpected "
                                  << describe(expected) << "\ngot      " << describe(got);
                }
        }
    }
}
