/*
 * Checks that decodeScript turns scripts of document.write and document.writeln calls on string
 * literals back into the text they write, and that it rejects anything else with the line and
 * column of the first byte that cannot belong. Table cases cover hand-written scripts and
 * rejections. Scripts made by generateScript cover the insert form and a round trip over every
 * option set, checked against reference::written. decodeInPieces drives ScriptDecoder directly to
 * show that splitting the input anywhere changes nothing. show renders a result as either its
 * error place or its quoted text, so a single string comparison covers both outcomes.
 */
#include "Reference.h"
#include "quenlow/DemoPage.h"
#include "quenlow/Script.h"
#include "quenlow/ScriptDecoder.h"
#include "quenlow/Text.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

using namespace std::string_literals;
using quenlow::DecodedScript;
using quenlow::Mode;
using quenlow::ScriptOptions;
using quenlow::decodeScript;
using quenlow::reference::allOptions;
using quenlow::reference::describe;

namespace {

// One accepted script, the text it should decode to, and whether that text is expected as UTF-8.
struct DecodeCase {
    const char* name;
    std::string script;
    std::string text;
    bool utf8;
};

// One rejected script, with the 1-based line and byte column where decoding must stop.
struct RejectCase {
    const char* name;
    std::string script;
    std::size_t line;
    std::size_t column;
};

// Takes the options by value and returns a copy switched to the insert form. A null target leaves
// the copy's into field as it was.
ScriptOptions insertForm(ScriptOptions o, const char* into = nullptr)
{
    o.insert = true;
    if (into)
        o.into = into;
    return o;
}

// Error results print as "error at line:column" and others as gtest's quoted text. Comparing two
// show() strings therefore checks the error place or the text in one assertion, and a mismatch
// prints readably.
std::string show(const DecodedScript& d)
{
    return d.error ? "error at " + std::to_string(d.error->line) + ":" + std::to_string(d.error->column)
                   : testing::PrintToString(d.text);
}

// The script fed to a ScriptDecoder in pieces that end at `cuts`, read as decodeScript() reads it.
DecodedScript decodeInPieces(std::string_view script, const std::vector<std::size_t>& cuts)
{
    // The whole script is probed first, so each pass starts knowing whether the full input is
    // valid UTF-8, as a one-shot decode would.
    quenlow::Utf8Probe probe;
    probe.feed(script);
    quenlow::ScriptDecoder::Reading reading {probe.valid(), probe.valid()};
    for (;;) {
        quenlow::ScriptDecoder decoder(reading);
        std::string text;
        bool going = true;
        std::size_t from = 0;
        for (std::size_t cut : cuts) {
            // The && stops feeding after the first failed piece, so the decoder's error stays the
            // one from where reading stopped.
            going = going && decoder.feed(script.substr(from, cut - from), text);
            from = cut;
        }
        // finish() is reached only when every piece, including the tail after the last cut, was
        // accepted.
        going = going && decoder.feed(script.substr(from), text) && decoder.finish(text);
        if (!going && decoder.needsUtf8Text()) {
            reading.utf8Text = true;
            continue;
        }
        // On failure the text gathered so far is dropped, matching decodeScript, whose rejections
        // come with empty text.
        DecodedScript d;
        if (going) {
            d.text = text;
            d.utf8 = reading.utf8Text;
        } else {
            d.error = decoder.error();
        }
        return d;
    }
}

} // namespace

// Hand-written scripts, as people write them: both quote styles, every escape
// a string may hold, literals joined with "+", statements over several lines.
TEST(Decode, ReadsWhatAScriptWrites)
{
    // In the octal case, \400 reads as \40, a space, followed by a literal '0', because 400 octal
    // is above 377. \060 stops after three digits, so the 8 stays a plain digit. \377 becomes
    // U+00FF, written as c3 bf.
    const std::vector<DecodeCase> cases = {
        {"single quotes", "document.write('It\\'s \"here\"');\r\n", "It's \"here\"", true},
        {"double quotes", "document.write(\"It's \\\"here\\\"\");\n", "It's \"here\"", true},
        {"writeln adds a line feed", "document.writeln('a');document.writeln(\"\");", "a\n\n", true},
        {"simple escapes", R"(document.write('\\ \n \r \t \b \f \v \0 \@ \< \/ \q');)",
         "\\ \n \r \t \b \f \v \0"s + " @ < / q", true},
        {"hex and unicode", R"(document.write('\x41\x7e \u00e9 \u20AC \u{1F600} \u{41} \uD83D\uDE00');)",
         "A~ \xc3\xa9 \xe2\x82\xac \xf0\x9f\x98\x80 A \xf0\x9f\x98\x80", true},
        {"old octal escapes", R"(document.write('\101\60\0608\377\400\8\9');)", "A00" "8\xc3\xbf" " 0" "89", true},
        {"line continuations", "document.write('a\\\r\nb\\\nc\\\rd');", "abcd", true},
        {"joined with +, over lines", "document.write(\r\n  'a' +\r\n  \"b\"\r\n  + 'c'\r\n);\r\n", "abc", true},
        {"several arguments", "document.writeln('a', \"b\" + 'c');", "abc\n", true},
        {"no semicolon before a line break", "document.write('a')\ndocument.write('b') // note\n", "ab", true},
        {"comments between statements", "// head\n/* a\n block */ document.write('a'); /* x */ document.write('b');",
         "ab", true},
        {"blank script", " \r\n\t\r\n", "", true},
        {"hidden from old browsers", "<!-- hide\r\ndocument.write('a');\r\n//-->\r\n  --> too\r\n", "a", true},
        {"UTF-8 kept as it is", "document.write('caf\xc3\xa9 \\xe9');", "caf\xc3\xa9 \xc3\xa9", true},
        {"Latin-1 script, Latin-1 text", "document.write('caf\xe9 \\xe9 \\u00ff');", "caf\xe9 \xe9 \xff", false},
        {"Latin-1 script beyond Latin-1", "document.write('caf\xe9');document.write('\\u20ac');",
         "caf\xc3\xa9\xe2\x82\xac", true},
        {"byte-order mark", "\xef\xbb\xbf" "document.write('x');", "x", true},
        {"U+2028 inside a string", "document.write('a\xe2\x80\xa8" "b\\\xe2\x80\xa9" "c');",
         "a\xe2\x80\xa8" "bc", true},
    };
    for (const auto& c : cases) {
        const DecodedScript d = decodeScript(c.script);
        EXPECT_FALSE(d.error) << c.name << ": " << show(d);
        EXPECT_EQ(d.text, c.text) << c.name;
        EXPECT_EQ(d.utf8, c.utf8) << c.name;
    }
}

// Anything that is not a statement of string literals stops the decoding at
// the first byte that cannot belong to one.
TEST(Decode, RejectsAnythingElseWithItsPlace)
{
    // Columns are 1-based byte counts. In "document.write('é', y);" the é takes two bytes, so y
    // sits at column 22, not 21. A lone CR ends a line just as CR LF does.
    const std::vector<RejectCase> cases = {
        {"a variable", "document.write(x);", 1, 16},
        {"a declaration", "document.write('a');\r\nvar x = 1;\r\n", 2, 1},
        {"a call inside", "document.write('a' + f());", 1, 22},
        {"a number", "document.write(1);", 1, 16},
        {"no argument", "document.write();", 1, 16},
        {"template literal", "document.write(`a`);", 1, 16},
        {"another method", "document.writer('a');", 1, 15},
        {"another object", "window.document.write('a');", 1, 1},
        {"comment inside a statement", "document.write(/* x */ 'a');", 1, 16},
        {"two statements, no separator", "document.write('a') document.write('b');", 1, 21},
        {"unclosed string", "document.write('a);\n", 1, 16},
        {"line break in a string", "\n  document.write(\"a\nb\");", 2, 18},
        {"unclosed comment", "document.write('a');\n/* open", 2, 1},
        {"unclosed parenthesis", "document.write('a';", 1, 19},
        {"short hex escape", "document.write('\\x4');", 1, 17},
        {"short unicode escape", "document.write('ab\\u12g4');", 1, 19},
        {"code point too big", "document.write('\\u{110000}');", 1, 17},
        {"lone high surrogate", "document.write('\\uD83D');", 1, 17},
        {"lone low surrogate", "document.write('\\uDE00x');", 1, 17},
        {"HTML comment closer inside a line", "document.write('a'); -->", 1, 22},
        {"column counts bytes", "document.write('\xc3\xa9', y);", 1, 22},
        {"lone CR ends a line", "document.write('a');\rx", 2, 1},
    };
    // ASSERT returns from the test at the first accepted script, so d.error is never dereferenced
    // when empty.
    for (const auto& c : cases) {
        const DecodedScript d = decodeScript(c.script);
        ASSERT_TRUE(d.error) << c.name << ": " << show(d);
        EXPECT_EQ(d.error->line, c.line) << c.name;
        EXPECT_EQ(d.error->column, c.column) << c.name;
        EXPECT_EQ(d.text, "") << c.name;
    }
}

// Quenlow's insert form is read only as Quenlow writes it: a changed byte in
// its fixed text is reported where it is.
TEST(Decode, ReadsTheInsertFormOnlyWhole)
{
    // The expected text turns each line break into <BR>, including one after the last line, so
    // "a'\r\nb" decodes to "a'<BR>b<BR>".
    const ScriptOptions o = insertForm({Mode::Text});
    const std::string script = quenlow::generateScript("a'\r\nb", o);
    EXPECT_EQ(decodeScript(script).text, "a'<BR>b<BR>");
    // A target name holding a quote must not leak into the decoded text.
    EXPECT_EQ(decodeScript(quenlow::generateScript("a'\r\nb", insertForm({Mode::Text}, "x'y"))).text, "a'<BR>b<BR>");

    // Erasing the CR of each CR LF leaves at on the LF, so the next find cannot match the pair
    // just handled.
    std::string lf = script;
    for (std::size_t at = 0; (at = lf.find("\r\n", at)) != std::string::npos;)
        lf.erase(at, 1);
    EXPECT_EQ(decodeScript(lf).text, "a'<BR>b<BR>") << "line feeds only";

    // These offsets anchor the mutations below. The target follows the last "})(", so replacing
    // its first four bytes with id turns it into a variable. Each broken script must fail exactly
    // at its changed offset.
    const std::size_t last = script.rfind("})(");
    const std::size_t changed = script.find("beforebegin");
    const std::size_t statement = script.find("write('b");
    struct Broken {
        const char* name;
        std::string script;
        std::size_t offset;
    };
    // Cutting at last and appending a byte both put the error at the offset of the first byte that
    // is missing or extra in the broken script.
    const Broken broken[] = {
        {"cut before the last line", script.substr(0, last), last},
        {"epilogue changed", std::string(script).replace(changed, 6, "XXXXXX"), changed},
        {"a plain statement inside", std::string(script).insert(statement, "document."), statement},
        {"something after the end", script + "x", script.size()},
        {"a variable as the target", std::string(script).replace(last + 3, 4, "id"), last + 3},
    };
    for (const auto& b : broken) {
        const DecodedScript d = decodeScript(b.script);
        ASSERT_TRUE(d.error) << b.name;
        // placeOf is run on the broken script itself, so the expected line and column account for
        // every line break before the change.
        EXPECT_EQ(*d.error, quenlow::placeOf(b.script, b.offset)) << b.name;
    }
}

// Wherever the pieces end, inside a name, a string, an escape, a CR LF or
// the insert form's fixed text, the decoder reads what the whole script
// says, errors and their places included.
TEST(Decode, PiecesReadAsTheWholeScript)
{
    // The source ends in a backslash and a line break and holds a two-byte é, and the target holds
    // a quote. This gives cuts places to fall between multi-byte characters and around escapes.
    const std::string insert = quenlow::generateScript("a'\r\n\xc3\xa9\\\r\n", insertForm({Mode::Text}, "x'y"));
    const std::string longLine = "document.write('" + std::string(300, 'a') + "\\'" + std::string(70, 'b') + "\\\\');";
    const std::vector<std::pair<const char*, std::string>> scripts = {
        {"statements", "document.write('a', \"b\" + 'c');\r\ndocument.writeln('d')\r\n// x\r\n/* y\r\n*/"},
        {"escapes", R"(document.write('\x41\u00e9\u{1F600}\uD83D\uDE00\101\7\08\n\'\\');)"},
        {"CR LF inside a string", "document.write('a\\\r\nb\\\rc\\\nd');\r\n"},
        {"U+2028 continuing a line", "document.write('a\\\xe2\x80\xa8" "b\\\xe2\x82\xac" "c\\\xe2\x80\x94');"},
        {"Latin-1 backslash and bytes", "document.write('a\\\xe2\x80\xa8" "b\\\xe2\x80" "c');"},
        {"hidden from old browsers", "<!-- x\r\n  --> y\r\ndocument.write('a');"},
        {"byte-order mark", "\xef\xbb\xbf" "document.write('x');"},
        {"not a mark", "\xef\xbb" "document.write('x');"},
        {"Latin-1 beyond Latin-1", "document.write('caf\xe9');document.write('\\u20ac');"},
        {"a long string", longLine},
        {"the insert form", insert},
        {"the insert form cut short", insert.substr(0, insert.size() - 8)},
        {"the prologue only in part", insert.substr(0, 200) + "document.write('a');"},
        {"error in a name", "document.write('a');\r\ndocument.wrote('b');"},
        {"error in an escape", "document.write('a\\u{11000x}');"},
        {"error in a second escape", "document.write('\\uD83D\\u0041');"},
        {"unclosed string", "document.write('a\\\r\n"},
        {"unclosed comment", "document.write('a'); /* x\r\n"},
        {"writel", "document.writel('a');"},
    };
    // Every two-piece split is checked before the byte-at-a-time run, and ASSERT stops at the
    // first differing cut so the message names it.
    for (const auto& [name, script] : scripts) {
        const DecodedScript whole = decodeScript(script);
        std::vector<std::size_t> every;
        for (std::size_t cut = 1; cut < script.size(); ++cut) {
            const DecodedScript split = decodeInPieces(script, {cut});
            ASSERT_EQ(show(split), show(whole)) << name << ", cut at " << cut;
            // The error is compared whole, beyond the line and column that show() prints.
            ASSERT_EQ(split.error, whole.error) << name << ", cut at " << cut;
            ASSERT_EQ(split.utf8, whole.utf8) << name << ", cut at " << cut;
            every.push_back(cut);
        }
        // Cuts 1 through size-1 make every byte its own piece. utf8 is not compared in this run.
        const DecodedScript bytes = decodeInPieces(script, every);
        EXPECT_EQ(show(bytes), show(whole)) << name << ", a byte at a time";
        EXPECT_EQ(bytes.error, whole.error) << name << ", a byte at a time";
    }
}

TEST(Decode, PlacesCountLinesAndBytes)
{
    EXPECT_EQ(quenlow::placeOf("ab\r\ncd", 5), (quenlow::ScriptPlace{2, 2, 5}));
    EXPECT_EQ(quenlow::placeOf("a\rb\nc", 4), (quenlow::ScriptPlace{3, 1, 4}));
    // The LF of a CR LF still belongs to the first line, at column 4, so the pair counts as one
    // break.
    EXPECT_EQ(quenlow::placeOf("ab\r\n", 3), (quenlow::ScriptPlace{1, 4, 3}));
    EXPECT_EQ(quenlow::placeOf("", 0), (quenlow::ScriptPlace{1, 1, 0}));
}

// decode(create(x)) gives back what the page would get, for every option set
// in both forms: whole lines with writeln and without squeeze, the squeezed
// text with it. Sources from the bytes that matter, fixed and random.
TEST(Decode, RoundTripsWhatTheGeneratorMakes)
{
    std::vector<std::string> sources = {
        "Hi <b>there</b>\r\nSecond\r\n",
        "<p>\r\n  It's here\r\n\r\n</p>\r\n",
        "a\\b'c\"d@e\r\n''\\\\\"\"@@\r\n\\'\r\nends in a backslash\\\r\n@\r\n",
        "Gr\xc3\xbc\xc3\x9f" "e \xe2\x80\x94 \xf0\x9f\x98\x80\r\n\xe2\x80\xa8 line\xe2\x80\xa9separator\r\n",
        "caf\xe9 \xa0nbsp\xa0\r\n\xff\xfe\x80\x85\x9f\r\n",
        "\t a\tb \t\r\n   \r\n\r\n\tc",
        "a'\r\nb\0c\r\n"s,
        "a\rb\nc\r\n\n\r",
        "\x01x\x1fy\x7f\r\n\x0b\x0c z \x0b",
        "",
    };
    static const char* pieces[] = {"'", "\"", "\\", "@", "<", "\r", "\n", "\r\n", "\t", " ",
                                   "a", "\xa0", "\xe9", "\xff", "\x80", "\x01", "\xc3\xa9", "/"};
    // A fixed seed makes std::mt19937 produce the same 150 sources on every run, each 0 to 39
    // pieces long, so any failure repeats.
    std::mt19937 rng(1216);
    for (int i = 0; i < 150; ++i) {
        std::string s;
        for (auto n = rng() % 40; n > 0; --n)
            s += pieces[rng() % std::size(pieces)];
        sources.push_back(s);
    }
    for (const auto& plain : allOptions()) {
        // Each option set is tried plain, in the insert form with the target it already has, and
        // in the insert form into "main".
        for (const ScriptOptions& o : {plain, insertForm(plain), insertForm(plain, "main")}) {
            for (const auto& src : sources) {
                // ASSERT stops at the first script that fails to decode, before its text is
                // compared.
                const DecodedScript d = decodeScript(quenlow::generateScript(src, o));
                ASSERT_FALSE(d.error) << describe(o) << (o.insert ? " insert" : "") << " " << testing::PrintToString(src)
                                      << ": " << show(d);
                // reference::written gives what the page receives for these options, and decoding
                // must reproduce exactly that.
                EXPECT_EQ(d.text, quenlow::reference::written(src, o))
                    << describe(o) << (o.insert ? " insert" : "") << " " << testing::PrintToString(src);
            }
        }
    }
}
