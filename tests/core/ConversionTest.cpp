/*
 * Checks the conversion layer that sits between the front-ends and the script generator. It covers
 * how Choices are reduced to ScriptOptions, and how ScriptProbe reads the loading form from
 * generated text fed in pieces. It also covers how a scope picks text out of a page, how
 * makeScript and the warning helpers report page features that joining lines would damage, and how
 * the script's charset follows the source head and a Utf8Probe. The SaveTest fixture gives each
 * test its own fresh temporary folder, so saveScriptAndPage can be checked by reading back the
 * files it writes.
 */
#include "quenlow/Conversion.h"
#include "quenlow/Error.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

namespace quenlow {
namespace {

// One table row: the Choices handed in and the three ScriptOptions flags expected after options
// that do not apply have been voided.
struct OptionsCase {
    const char* name;
    Choices choices;
    bool exact, squeeze, forceText;
};

// The options that void one another, as both front-ends rely on.
TEST(Conversion, ChoicesVoidWhatDoesNotApply)
{
    // For example, Html with forceText and exact keeps only exact, and drops both squeeze and
    // forceText. In Text mode exact is dropped instead and forceText survives. Text mode never
    // squeezes, even though squeeze is left at its default.
    const OptionsCase cases[] = {
        {"html default", {.mode = Mode::Html}, false, true, false},
        {"text never squeezes", {.mode = Mode::Text}, false, false, false},
        {"exact voids squeeze and force", {.mode = Mode::Html, .forceText = true, .exact = true}, true, false, false},
        {"exact is for html only", {.mode = Mode::Text, .forceText = true, .exact = true}, false, false, true},
        {"squeeze off", {.mode = Mode::Html, .squeeze = false}, false, false, false},
    };
    for (const OptionsCase& c : cases) {
        // Each expectation streams the row's name, so a failing row can be identified from the
        // test output alone.
        const ScriptOptions o = scriptOptionsFor(c.choices);
        EXPECT_EQ(o.exact, c.exact) << c.name;
        EXPECT_EQ(o.squeeze, c.squeeze) << c.name;
        EXPECT_EQ(o.forceText, c.forceText) << c.name;
    }
}

// The form is read from the script's own first line, however it is cut into
// pieces; only an empty script, which shows none, takes the maker's word.
TEST(Conversion, ProbeDefersOnlyTheInsertForm)
{
    // Both reference scripts come from the real generator and differ only in the insert flag, so
    // the probe is judged against what it will actually see.
    const std::string insert = generateScript("x", {.mode = Mode::Text, .insert = true});
    const std::string plain = generateScript("x", {.mode = Mode::Text});
    struct Case {
        const char* name;
        std::vector<std::string_view> pieces;
        // whenEmpty is what the probe is built with. The probe only answers with it when no bytes
        // at all reached it.
        Loading whenEmpty, expected;
    };
    // Splitting after the first byte checks that recognition survives a piece boundary. The plain
    // form with Deferred asked shows that text, once seen, overrides the maker. Feeding one empty
    // piece still counts as empty, so the maker's Deferred is returned.
    const Case cases[] = {
        {"insert form", {insert}, Loading::Parsed, Loading::Deferred},
        {"insert form, its first byte fed alone", {std::string_view(insert).substr(0, 1), std::string_view(insert).substr(1)},
         Loading::Parsed, Loading::Deferred},
        {"plain form, maker asked deferred", {plain}, Loading::Deferred, Loading::Parsed},
        {"cut short of the form's first line", {"// Made by Quenlow"}, Loading::Parsed, Loading::Parsed},
        {"empty", {}, Loading::Parsed, Loading::Parsed},
        {"empty, maker asked deferred", {""}, Loading::Deferred, Loading::Deferred},
    };
    for (const Case& c : cases) {
        // The maker's word is given up front, before any piece is fed.
        ScriptProbe probe(c.whenEmpty);
        for (std::string_view piece : c.pieces)
            probe.feed(piece);
        EXPECT_EQ(probe.loading(), c.expected) << c.name;
    }
}

TEST(Conversion, ScopePicksTheText)
{
    // The page is 33 characters long. "<head></head>" takes 13, so the body element starts at
    // index 13.
    const std::string_view page = "<head></head><BODY a>x</body>tail";
    EXPECT_EQ(scopeOf(page, Scope::Whole), (TextRange{0, page.size()}));
    // The body scope spans the whole element, tags included and matched regardless of case: 8 for
    // "<BODY a>", plus 1 for "x", plus 7 for "</body>", which makes 16. "tail" stays outside.
    EXPECT_EQ(scopeOf(page, Scope::Body), (TextRange{13, 16}));
    EXPECT_EQ(scopeOf(page, Scope::Selection, {2, 3}), (TextRange{2, 3}));
    // A selection past the end is clipped, never read beyond the text.
    EXPECT_EQ(scopeOf(page, Scope::Selection, {30, 100}), (TextRange{30, 3}));
    // A start beyond the 33 characters moves to the end with zero length. This gives {33, 0},
    // where {30, 100} was trimmed to the 3 characters left.
    EXPECT_EQ(scopeOf(page, Scope::Selection, {100, 5}), (TextRange{page.size(), 0}));
}

TEST(Conversion, MadeScriptIsTheGeneratorsAndWarnsInWholeTextLines)
{
    // The <pre> sits on the page's third line but on the second line of the body scope. The
    // expected 3 below shows that warnings count lines in the whole text.
    const std::string page = "<p>a</p>\n<body>\n<pre>\n x\n</pre>\n</body>\n";
    const ScriptRequest request {.choices = {.mode = Mode::Html}, .scope = Scope::Body};
    const MadeScript made = makeScript(page, request);
    EXPECT_EQ(made.scope, bodyScope(page));
    // The made script must be byte-identical to running the generator directly on the scoped
    // substring with the voided options.
    EXPECT_EQ(made.script,
              generateScript(std::string_view(page).substr(made.scope.start, made.scope.length),
                             scriptOptionsFor(request.choices)));
    // Only the <pre> is reported; the <p> before the body produces no warning.
    ASSERT_EQ(made.warnings.size(), 1u);
    EXPECT_EQ(made.warnings[0].line, 3u);
    // The exact form changes nothing, so nothing is said.
    EXPECT_TRUE(makeScript(page, {.choices = {.mode = Mode::Html, .exact = true}}).warnings.empty());
}

TEST(Conversion, WarningsOfAKindMakeOneLine)
{
    const ScriptOptions options = scriptOptionsFor({.mode = Mode::Html});
    // Four warnings of two kinds, interleaved, with one tag name repeated, to test grouping,
    // ordering and name de-duplication.
    const std::vector<PageWarning> found = {
        {WarningKind::PreformattedElement, 10, "pre"},
        {WarningKind::ScriptLineComment, 12, ""},
        {WarningKind::PreformattedElement, 20, "textarea"},
        {WarningKind::PreformattedElement, 30, "pre"},
    };
    // Warnings are grouped by kind. The preformatted summary counts all three and lists each tag
    // name once in first-seen order ("<pre>, <textarea>"). Its lines and details keep every
    // occurrence.
    const auto summaries = summarizeWarnings(found, options);
    ASSERT_EQ(summaries.size(), 2u);
    EXPECT_EQ(summaries[0].text, "3 <pre>, <textarea> elements will lose their line breaks and indentation");
    EXPECT_EQ(summaries[0].lines, (std::vector<std::size_t>{10, 20, 30}));
    EXPECT_EQ(summaries[0].details.size(), 3u);
    EXPECT_EQ(summaries[1].text, "inline script with a // comment will break when lines are joined");
    // writeln without squeeze keeps the lines apart: only the indentation goes, and scripts are safe.
    const auto kept = summarizeWarnings(found, scriptOptionsFor({.mode = Mode::Html, .useWriteln = true, .squeeze = false}));
    // With these options the script-comment kind drops out altogether. The preformatted message no
    // longer mentions line breaks.
    ASSERT_EQ(kept.size(), 1u);
    EXPECT_EQ(kept[0].text, "3 <pre>, <textarea> elements will lose their indentation");
}

// A lone warning keeps its line; more of a kind make one line with the count and the first places.
TEST(Conversion, WarningLinesOnePerKind)
{
    const ScriptOptions options = scriptOptionsFor({.mode = Mode::Html});
    // Four preformatted warnings, one more than a grouped line shows by number.
    std::vector<PageWarning> many;
    for (const std::size_t line : std::initializer_list<std::size_t>{40, 77, 102, 130})
        many.push_back({WarningKind::PreformattedElement, line, "pre"});
    const PageWarning comment {WarningKind::ScriptLineComment, 12, ""};
    struct Case {
        const char* name;
        std::vector<PageWarning> warnings;
        // When each is true, every warning gets its own line instead of one line per kind.
        bool each;
        std::vector<std::string> lines;
    };
    // A lone warning is prefixed "file:line:", while a group gets "file:" and a count. Groups list
    // at most three lines, adding an ellipsis when more exist. Output follows each kind's first
    // appearance, and every line ends by pointing at --exact.
    const Case cases[] = {
        {"none", {}, false, {}},
        {"one", {comment}, false,
         {"all.html:12: inline script with a // comment will break when lines are joined; use --exact"}},
        {"several of a kind, one of another", {many[0], comment, many[1], many[2], many[3]}, false,
         {"all.html: 4 <pre> elements will lose their line breaks and indentation (lines 40, 77, 102, \u2026); use --exact",
          "all.html:12: inline script with a // comment will break when lines are joined; use --exact"}},
        {"three shown whole", {many[0], many[1], many[2]}, false,
         {"all.html: 3 <pre> elements will lose their line breaks and indentation (lines 40, 77, 102); use --exact"}},
        {"each", {many[0], comment}, true,
         {"all.html:40: <pre> element will lose its line breaks and indentation; use --exact",
          "all.html:12: inline script with a // comment will break when lines are joined; use --exact"}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(warningLines("all.html", c.warnings, options, c.each), c.lines) << c.name;
    // The per-kind default for each is used here. With exact on, even four warnings produce no
    // lines.
    EXPECT_TRUE(warningLines("all.html", many, scriptOptionsFor({.mode = Mode::Html, .exact = true})).empty())
        << "the exact form changes nothing";
}

// The tag declares what the source declares; 8-bit text that declares nothing is read as browsers read it.
TEST(Conversion, ScriptCharsetFollowsTheSource)
{
    // One row: the source head, the script bytes fed to the probe, the expected charset label
    // (empty for none), and the expected warning (empty for none).
    struct Case {
        const char* name;
        SourceHead source;
        std::string script;
        std::string charset;
        std::string warning;
    };
    const std::string latin1 = "document.write('caf\xE9');";
    const std::string utf8 = "document.write('caf\xC3\xA9');";
    const std::string ascii = "document.write('cafe');";
    // Undeclared pure ASCII needs no label, and valid non-ASCII UTF-8 gets "UTF-8". A declared
    // label passes through as written, except that UTF-8 labels are written "UTF-8". A declared
    // UTF-8 page with ASCII text gets no label. A warning appears only when the declaration and
    // the text disagree, and unicode true overrides any declaration.
    const Case cases[] = {
        {"nothing declared, ASCII", {}, ascii, "", ""},
        {"nothing declared, UTF-8", {}, utf8, "UTF-8", ""},
        {"nothing declared, 8-bit", {}, latin1, "windows-1252", ""},
        {"declared 8-bit", {.doctype = {}, .charset = "koi8-r"}, latin1, "koi8-r", ""},
        {"declared 8-bit, ASCII", {.doctype = {}, .charset = "EUC-KR"}, ascii, "EUC-KR", ""},
        {"declared 8-bit, UTF-8 text", {.doctype = {}, .charset = "iso-8859-7"}, utf8, "iso-8859-7",
         "declares charset iso-8859-7, but its text is UTF-8"},
        {"declared UTF-8", {.doctype = {}, .charset = "utf-8"}, utf8, "UTF-8", ""},
        {"declared UTF-8, ASCII, as today", {.doctype = {}, .charset = "utf-8"}, ascii, "", ""},
        {"declared UTF-8, 8-bit text", {.doctype = {}, .charset = "utf-8"}, latin1, "UTF-8",
         "declares charset utf-8, but its text is not valid UTF-8"},
        {"a mark decides, whatever is declared", {.doctype = {}, .charset = "koi8-r", .unicode = true}, utf8, "UTF-8", ""},
    };
    for (const Case& c : cases) {
        // The probe has to see the entire script before scriptCharset and charsetWarning can judge
        // it.
        Utf8Probe probe;
        probe.feed(c.script);
        EXPECT_EQ(scriptCharset(c.source, probe), c.charset) << c.name;
        EXPECT_EQ(charsetWarning(c.source, probe), c.warning) << c.name;
    }
    // The window learns it when it makes the script.
    const MadeScript made = makeScript("<meta charset=utf-8><p>caf\xE9", {.choices = {.mode = Mode::Html}});
    // The declared label is kept as written in the meta tag. The warning arises because the page's
    // own text is not valid UTF-8.
    EXPECT_EQ(made.source.charset, "utf-8");
    EXPECT_EQ(made.charsetWarning, "declares charset utf-8, but its text is not valid UTF-8");
}

// Reads the whole file in binary mode, so the "\r\n" pairs come back byte for byte for the exact
// comparisons.
std::string slurp(const std::filesystem::path& p)
{
    std::ifstream in(p, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

class SaveTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The random seed and the test's name make the folder name distinct per test and per run.
        // Removing it first clears anything an interrupted run left behind.
        dir = std::filesystem::temp_directory_path()
              / ("quenlow-conversion-" + std::to_string(::testing::UnitTest::GetInstance()->random_seed())
                 + ::testing::UnitTest::GetInstance()->current_test_info()->name());
        std::filesystem::remove_all(dir);
        std::filesystem::create_directories(dir);
    }
    // TearDown deletes the folder and everything the test wrote into it.
    void TearDown() override { std::filesystem::remove_all(dir); }
    std::filesystem::path dir;
};

TEST_F(SaveTest, PageLoadsTheScriptAsItsFormNeeds)
{
    const std::string js = (dir / "a.js").string();
    std::string shown;
    // The surround supplies the text placed before and after the script block, so the page is
    // built in the partial form.
    const DemoRequest demo {scriptSrc(js), "17/12/2026", PageSurround{"<head>\r\n", "\r\n</html>"}};
    const std::string script = "document.write('caf\xC3\xA9');\r\n";
    // The writer callback receives an output sink and writes the script through it. The second
    // callback is handed the page in pieces, collected here so it can be compared with the saved
    // file.
    saveScriptAndPage({js, {}}, &demo, [&](const auto& out) { out(script); },
                      [&](std::string_view piece) { shown += piece; });
    EXPECT_EQ(slurp(js), script);
    const std::string page = slurp(dir / "demo.html");
    EXPECT_EQ(page, shown);
    // The page is the header comment, then "\r\n", then the surround's prefix, the script block
    // and the suffix. The block carries "UTF-8" because the script is valid non-ASCII UTF-8, with
    // parsed loading.
    EXPECT_EQ(page, "<!-- This file was created by Quenlow on 17/12/2026 -->\r\n<head>\r\n"
                        + scriptBlock(scriptSrc(js), "UTF-8", Loading::Parsed) + "\r\n</html>");
}

// The whole page takes the source's doctype; a partial one has it in the source's own text already.
TEST_F(SaveTest, PageCarriesTheSourcesDoctypeAndCharset)
{
    const std::string js = (dir / "a.js").string();
    // The source declares koi8-r and holds an 8-bit byte, so there is nothing to warn about.
    const SourceHead head = readSourceHead("<!DOCTYPE html>\n<meta charset=koi8-r><p>\xF0");
    const std::string script = "document.write('\xF0');\r\n";
    // Without a surround, the page is built in the whole form and takes the source's doctype.
    DemoRequest demo {scriptSrc(js), "17/12/2026", std::nullopt, head};
    EXPECT_TRUE(saveScriptAndPage({js, {}}, &demo, [&](const auto& out) { out(script); }).charset.empty());
    // The whole form puts the doctype between the header and <HTML>, and tags the block with the
    // declared koi8-r.
    EXPECT_EQ(slurp(dir / "demo.html"), "<!-- This file was created by Quenlow on 17/12/2026 -->\r\n<!DOCTYPE html>\r\n<HTML>\r\n"
                                            + scriptBlock(scriptSrc(js), "koi8-r") + "\r\n</HTML>");
    // The surround already carries the doctype, so the expected page has it only once, exactly
    // where the surround text puts it.
    demo.surround = PageSurround {"<!DOCTYPE html>\r\n<meta charset=koi8-r><body>", "</body>"};
    saveScriptAndPage({js, {}, Replace::Any, true}, &demo, [&](const auto& out) { out(script); });
    EXPECT_EQ(slurp(dir / "demo.html"), "<!-- This file was created by Quenlow on 17/12/2026 -->\r\n<!DOCTYPE html>\r\n"
                                            "<meta charset=koi8-r><body>" + scriptBlock(scriptSrc(js), "koi8-r") + "</body>");
    // What surrounds the part converted counts too.
    demo.source.charset = "utf-8";
    // The surround declares utf-8 yet holds an 8-bit byte. The script itself is ASCII, so the
    // warning below can only come from the surround.
    demo.surround = PageSurround {"<meta charset=utf-8><title>\xE9</title><body>", "</body>"};
    const std::string ascii = "document.write('x');\r\n";
    EXPECT_EQ(saveScriptAndPage({js, {}, Replace::Any, true}, &demo, [&](const auto& out) { out(ascii); }).charset,
              "declares charset utf-8, but its text is not valid UTF-8");
}

TEST_F(SaveTest, WithoutAPageOnlyTheScriptIsWritten)
{
    const std::string js = (dir / "a.js").string();
    // A null demo request means only the script is produced, and demo.html must not appear.
    saveScriptAndPage({js, {}}, nullptr, [](const auto& out) { out("x"); });
    EXPECT_EQ(slurp(js), "x");
    EXPECT_FALSE(std::filesystem::exists(dir / "demo.html"));
}

TEST_F(SaveTest, AFolderThatIsNotThereNamesTheScript)
{
    // The "nope" folder is never created, so opening the script for writing has to fail.
    const std::string js = (dir / "nope" / "y.js").string();
    const DemoRequest demo {scriptSrc(js), "now"};
    // The failure must surface as an Error whose message names the script path, with the system's
    // reason text given separately.
    try {
        saveScriptAndPage({js, {}}, &demo, [](const auto& out) { out("x"); });
        FAIL() << "saved into a folder that does not exist";
    } catch (const Error& e) {
        EXPECT_EQ(std::string(e.what()), "Cannot create file " + js);
        EXPECT_EQ(e.reason(), "No such file or directory");
    }
}

} // namespace
} // namespace quenlow
