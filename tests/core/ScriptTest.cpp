/*
 * Checks the script generator against fixed expected scripts: each case runs a source through
 * generateScript with one ScriptOptions set and compares the result byte for byte. Small helpers
 * build option sets for the text, HTML and exact modes, and bothForms pairs every set from
 * allOptions with its insert-form twin. Further tests feed a ScriptGenerator in chunks, into a
 * BigString or into a buffer that moves on each growth, and require the same bytes as one call.
 * Size-bound, insert-frame, statement-count and break-normalizer tests close the file.
 */
#include "InsertForm.h"
#include "Reference.h"
#include "quenlow/Script.h"
#include "quenlow/System.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

using namespace std::string_literals;
using quenlow::Mode;
using quenlow::ScriptOptions;
using quenlow::reference::allOptions;
using quenlow::reference::describe;

namespace {

// String-view npos, used below when scanning generated scripts for statement names.
constexpr auto npos = std::string_view::npos;

// Text-mode options. The three flags go into ScriptOptions by position in this order, so
// text(true) sets forceText alone and text(false, true) sets useWriteln alone.
ScriptOptions text(bool forceText = false, bool useWriteln = false, bool squeeze = false)
{
    return {Mode::Text, forceText, useWriteln, squeeze};
}

// Same positional order as text(), but squeeze defaults to true. So html() alone gives the folded,
// one-statement output seen in the HTML rows of the option table.
ScriptOptions html(bool forceText = false, bool useWriteln = false, bool squeeze = true)
{
    return {Mode::Html, forceText, useWriteln, squeeze};
}

// The exact form is HTML mode with squeeze on and the exact flag set, so only the writeln choice
// is left to the caller.
ScriptOptions exact(bool useWriteln = false)
{
    ScriptOptions o{Mode::Html, false, useWriteln, true};
    o.exact = true;
    return o;
}

// One expectation: a label for failure messages, the source, the options, and the complete script
// generateScript must return.
struct GenCase {
    const char* name;
    std::string source;
    ScriptOptions options;
    std::string script;
};

// Every option set in the write form and in the insert form.
std::vector<ScriptOptions> bothForms()
{
    // allOptions() is called twice. The first copy is kept as it is, and the loop alters only the
    // second copy's elements. The result therefore holds every set first without insert and then
    // with it, twice as many entries.
    std::vector<ScriptOptions> all = allOptions();
    for (auto o : allOptions()) {
        o.insert = true;
        all.push_back(o);
    }
    return all;
}

// Turns each LF into CR LF and leaves every other byte alone. It is used to build the prologue and
// epilogue exactly as they appear in the generated insert form.
std::string crlf(std::string_view text)
{
    std::string s;
    for (char c : text)
        s += c == '\n' ? std::string("\r\n") : std::string(1, c);
    return s;
}

// Checks every case instead of stopping at the first mismatch. Each failure names the case, its
// options through describe, and the quoted source.
void expectScripts(const std::vector<GenCase>& cases)
{
    for (const auto& c : cases)
        EXPECT_EQ(quenlow::generateScript(c.source, c.options), c.script)
            << c.name << " [" << describe(c.options) << "] source " << testing::PrintToString(c.source);
}

} // namespace

// One source through every combination of the options: a "<", an inner TAB,
// an exactly empty line and a line with blanks around its text.
TEST(Generator, OptionTable)
{
    // Each line ends in CR LF. The second line is exactly empty, and the third is " w " with one
    // blank on each side.
    const std::string src = "x<y\tz\r\n\r\n w \r\n";
    // Text mode without writeln ends each line with <BR>, puts a space after "<", keeps the inner
    // TAB and trims " w " to "w". The exactly empty line becomes a lone <BR>.
    const std::string textWrite = "document.write('x< y\tz<BR>');\r\ndocument.write('<BR>');\r\ndocument.write('w<BR>');\r\n";
    // With writeln the line end is left to writeln, so no <BR> is added and the empty line becomes
    // an empty string.
    const std::string textWriteln = "document.writeln('x< y\tz');\r\ndocument.writeln('');\r\ndocument.writeln('w');\r\n";
    // In the HTML rows, squeeze joins all lines into one statement, drops the TAB and writes each
    // line end as a space. Without squeeze the empty line is dropped and the TAB kept. forceText
    // brings back the text-mode space after "<", and <BR> too unless writeln is on.
    expectScripts({
        {"TEXT, writeln off", src, text(), textWrite},
        {"TEXT, writeln off, force changes nothing", src, text(true), textWrite},
        {"TEXT, writeln off, squeeze plays no part", src, text(false, false, true), textWrite},
        {"TEXT, writeln off, force and squeeze", src, text(true, false, true), textWrite},
        {"TEXT, writeln on", src, text(false, true), textWriteln},
        {"TEXT, writeln on, force", src, text(true, true), textWriteln},
        {"TEXT, writeln on, squeeze", src, text(false, true, true), textWriteln},
        {"TEXT, writeln on, force and squeeze", src, text(true, true, true), textWriteln},

        {"HTML, squeeze on", src, html(), "document.write('x<yz w ');\r\n"},
        {"HTML, squeeze off", src, html(false, false, false), "document.write('x<y\tz ');\r\ndocument.write('w ');\r\n"},
        {"HTML, writeln, squeeze on", src, html(false, true), "document.writeln('x<yz w ');\r\n"},
        {"HTML, writeln, squeeze off", src, html(false, true, false), "document.writeln('x<y\tz ');\r\ndocument.writeln('w ');\r\n"},
        {"HTML, force, writeln off, squeeze on", src, html(true), "document.write('x< yz<BR>');\r\ndocument.write('w<BR>');\r\n"},
        {"HTML, force, writeln off, squeeze off", src, html(true, false, false), "document.write('x< y\tz<BR>');\r\ndocument.write('w<BR>');\r\n"},
        {"HTML, force, writeln on, squeeze on", src, html(true, true), "document.writeln('x< yz w ');\r\n"},
        {"HTML, force, writeln on, squeeze off", src, html(true, true, false), "document.writeln('x< y\tz ');\r\ndocument.writeln('w ');\r\n"},
    });
}

// Small pages traced end to end. In HTML mode the indentation is trimmed, the empty line is
// dropped, each remaining line end becomes one space and the apostrophe is escaped, all inside a
// single write.
TEST(Generator, WorkedExamples)
{
    expectScripts({
        {"TEXT page", "Hi <b>there</b>\r\nSecond\r\n", text(),
         "document.write('Hi < b>there< /b><BR>');\r\ndocument.write('Second<BR>');\r\n"},
        {"HTML page folds into one statement", "<p>\r\n  It's here\r\n\r\n</p>\r\n", html(),
         "document.write('<p> It\\'s here </p> ');\r\n"},
        {"TEXT empty line", "\r\n", text(), "document.write('<BR>');\r\n"},
        {"TEXT empty line, writeln", "\r\n", text(false, true), "document.writeln('');\r\n"},
    });
}

// Backslash, apostrophe, double quote and @ each get a backslash, even in runs, while other
// punctuation passes through. The <BR> the generator adds is not itself spaced, so a lone "<"
// becomes "< <BR>". HTML mode never adds the space after "<".
TEST(Generator, Escapes)
{
    expectScripts({
        {"each of the four", R"(a\b'c"d@e)", text(false, true), R"(document.writeln('a\\b\'c\"d\@e');)" "\r\n"},
        {"runs", R"(''\\)", html(), R"(document.write('\'\'\\\\ ');)" "\r\n"},
        {"inserted <BR> gets no space", "<", text(), "document.write('< <BR>');\r\n"},
        {"HTML leaves < alone", "a<b", html(false, false, false), "document.write('a<b ');\r\n"},
        {"other punctuation is plain", "\"&%#;`$", html(false, true), "document.writeln('\\\"&%#;`$ ');\r\n"},
    });
}

// CR, LF and CR LF each end a line, and bytes up to 32 are trimmed only at a line's two ends.
// Bytes from 128 up are always kept, and a NUL stops the source so nothing after it appears. HTML
// mode drops exactly empty lines but writes a line of blanks as a single space.
TEST(Generator, LinesAndBlanks)
{
    expectScripts({
        {"TEXT keeps empty lines", "a\r\n\r\n\r\nb", text(false, true),
         "document.writeln('a');\r\ndocument.writeln('');\r\ndocument.writeln('');\r\ndocument.writeln('b');\r\n"},
        {"HTML drops exactly empty lines", "a\r\n\r\n\r\nb", html(false, false, false),
         "document.write('a ');\r\ndocument.write('b ');\r\n"},
        {"HTML keeps a line of blanks, emptied", "a\r\n \t \r\nb", html(false, false, false),
         "document.write('a ');\r\ndocument.write(' ');\r\ndocument.write('b ');\r\n"},
        {"HTML squeeze: a line of blanks adds a space", "a\r\n   \r\nb", html(), "document.write('a  b ');\r\n"},
        {"HTML squeeze: only blanks", "   ", html(), "document.write(' ');\r\n"},
        {"HTML: only empty lines give nothing", "\r\n\r\n\n\r", html(), ""},
        {"TEXT: a line of blanks", " \t ", text(), "document.write('<BR>');\r\n"},
        {"trims bytes 0 to 32 at both ends only", "\x01\x1f a\x1f\x01" "b \x20\x1f", text(false, true),
         "document.writeln('a\x1f\x01" "b');\r\n"},
        {"bytes from 128 up are never trimmed", "\xa0\xff x \x80\x85", text(false, true),
         "document.writeln('\xa0\xff x \x80\x85');\r\n"},
        {"UTF-8 passes through", "\xc3\xa9t\xc3\xa9 \xe2\x82\xac", html(), "document.write('\xc3\xa9t\xc3\xa9 \xe2\x82\xac ');\r\n"},
        {"lone CR and lone LF end lines", "a\rb\nc", text(false, true),
         "document.writeln('a');\r\ndocument.writeln('b');\r\ndocument.writeln('c');\r\n"},
        {"NUL ends the source", "a\r\nb\0c\r\nd"s, text(false, true), "document.writeln('a');\r\ndocument.writeln('b');\r\n"},
        {"NUL at once", "\0abc"s, text(), ""},
        {"TAB inside a line, squeeze", "a\t\tb", html(), "document.write('ab ');\r\n"},
    });
}

// Every byte written back: breaks as escapes, blanks and empty lines kept.
TEST(Generator, ExactForm)
{
    // Mixed CR LF and LF endings, a script end tag in upper case, and a TAB with blanks. The exact
    // form writes each break as a \r or \n escape, keeps all blanks and ends a statement after
    // each break. Only "</" followed by "script", in either case, is broken as "<\/", so
    // "</scrip>" is left alone. In the writeln form the LF is left to writeln, while a CR stays as
    // an escape and a last line with no break is a write.
    const std::string page = "<script>\r\n// mark\r\n</SCRIPT>\n<pre>\n\t  x \r\n\n</pre>";
    expectScripts({
        {"a page, write", page, exact(),
         "document.write('<script>\\r\\n');\r\ndocument.write('// mark\\r\\n');\r\n"
         "document.write('<\\/SCRIPT>\\n');\r\ndocument.write('<pre>\\n');\r\n"
         "document.write('\t  x \\r\\n');\r\ndocument.write('\\n');\r\ndocument.write('</pre>');\r\n"},
        {"a page, writeln: LF is writeln's, the last line has none", page, exact(true),
         "document.writeln('<script>\\r');\r\ndocument.writeln('// mark\\r');\r\n"
         "document.writeln('<\\/SCRIPT>');\r\ndocument.writeln('<pre>');\r\n"
         "document.writeln('\t  x \\r');\r\ndocument.writeln('');\r\ndocument.write('</pre>');\r\n"},
        {"lone CR is a write statement", "a\rb", exact(true), "document.write('a\\r');\r\ndocument.write('b');\r\n"},
        {"quotes and @ as ever", "'\"\\@", exact(), "document.write('\\'\\\"\\\\\\@');\r\n"},
        {"only the script end tag is broken", "</p></scrip></script </scriptx", exact(),
         "document.write('</p></scrip><\\/script <\\/scriptx');\r\n"},
        {"NUL ends the source", "a\r\nb\0c"s, exact(), "document.write('a\\r\\n');\r\ndocument.write('b');\r\n"},
        {"blanks only", " \t ", exact(true), "document.write(' \t ');\r\n"},
    });
}

// The writeln form cannot wait forever for a line's end; past the hold the
// line is a write statement, and the text written is the same.
TEST(Generator, ExactWritelnLongLine)
{
    // kExactHold + 5 bytes with no break. The writeln form cannot hold the line until its LF, so
    // the line becomes a write ending in an escaped "\n", while the short line after it is still a
    // writeln.
    const std::string longLine(quenlow::ScriptGenerator::kExactHold + 5, 'a');
    const std::string src = longLine + "\nb\n";
    const std::string expected = "document.write('" + longLine + "\\n');\r\ndocument.writeln('b');\r\n";
    EXPECT_EQ(quenlow::generateScript(src, exact(true)), expected);
    // Feeding in 1000-byte pieces crosses the hold in the middle of a chunk, and the output must
    // still match the one-call result.
    quenlow::ScriptGenerator gen(exact(true));
    std::string out;
    for (std::size_t i = 0; i < src.size(); i += 1000)
        gen.feed(std::string_view(src).substr(i, 1000), out);
    gen.finish(out);
    EXPECT_EQ(out, expected);
}

// An empty source yields an empty script in every form, the insert form included, with no prologue
// or epilogue.
TEST(Generator, EmptyScopeGivesNoStatements)
{
    for (const auto& o : bothForms())
        EXPECT_EQ(quenlow::generateScript("", o), "") << describe(o);
}

// Feeding the source in two chunks, split at every position, or a byte at a
// time, must not change a byte: breaks, CR LF pairs, trailing blanks and NUL
// all straddle chunk ends here, and the insert form's prologue waits for the
// first statement.
TEST(Generator, ChunkedFeedingMatchesOneCall)
{
    // Each source puts something awkward at a chunk end: trailing blanks, CR then LF, lone CRs and
    // LFs, a run of TABs and blanks, a NUL, or escaped characters beside high bytes.
    const std::string sources[] = {
        "  a'b  \t \r\n\r\n  c<d\t e  \r\n",
        "x\r\r\n\n\ry \t\r\n \r\n",
        "a  \t  b  \tc\t  ",
        "  \t  \r\n",
        "ab\0cd\r\n"s,
        "\xe9 @\\\"\xa0 \r\n\xff",
    };
    for (const auto& o : bothForms()) {
        for (const auto& src : sources) {
            const std::string whole = quenlow::generateScript(src, o);
            // split runs from 0 through the size inclusive, so both empty halves are tried. The
            // empty feed between the halves must change nothing.
            for (std::size_t split = 0; split <= src.size(); ++split) {
                quenlow::ScriptGenerator gen(o);
                std::string out;
                gen.feed(std::string_view(src).substr(0, split), out);
                gen.feed("", out);
                gen.feed(std::string_view(src).substr(split), out);
                gen.finish(out);
                EXPECT_EQ(out, whole) << describe(o) << " split at " << split << " of " << testing::PrintToString(src);
            }
            // One byte per feed is the finest split: every pending CR, blank run and escape
            // crosses a feed boundary.
            quenlow::ScriptGenerator gen(o);
            std::string out;
            for (char c : src)
                gen.feed(std::string_view(&c, 1), out);
            gen.finish(out);
            EXPECT_EQ(out, whole) << describe(o) << " byte by byte " << testing::PrintToString(src);
        }
    }
}

// A string whose room, once big, is huge-page memory takes the same script:
// it starts small and moves to the big memory as it grows, and is cut back
// and refilled as the converter hands its pieces on.
TEST(Generator, BigStringTakesTheSameScript)
{
    // About 1.5 million bytes of indented lines with quotes, @ and backslashes. Every third line
    // ends in two blanks and CR LF, the others in LF.
    std::string src;
    for (int i = 0; src.size() < 1'500'000; ++i)
        src += std::string(static_cast<std::size_t>(i % 7), ' ') + "<p class=\"c\">it's @ \\ line " + std::to_string(i)
               + (i % 3 == 0 ? "  \r\n" : "\n");
    for (const auto& o : bothForms()) {
        const std::string whole = quenlow::generateScript(src, o);
        quenlow::ScriptGenerator gen(o);
        quenlow::sys::BigString out;
        std::string handedOn;
        // Feeds 100,000 bytes at a time and hands the BigString's text on once it passes 600,000
        // bytes. The string is thus cleared and refilled while the generator still holds state
        // between feeds.
        for (std::size_t at = 0; at < src.size(); at += 100'000) {
            gen.feed(std::string_view(src).substr(at, 100'000), out);
            if (out.size() > 600'000) {
                handedOn.append(out);
                out.clear();
            }
        }
        gen.finish(out);
        handedOn.append(out);
        // handedOn joins every piece in order, so it must equal the one-call script for each form.
        EXPECT_TRUE(handedOn == whole) << describe(o);
    }
}

// Every form written into the room scriptSizeBound() gives, from sources
// that make the most of each byte: the script fits and the string is never
// moved, so a step that reserved the room cannot run out of memory midway.
TEST(Generator, SizeBoundHoldsWithoutRegrowing)
{
    // Sources that make each input byte cost the most output: runs of quotes, CRs, LFs and "<",
    // upper-case script end tags, CR LF before quote and @, mixed break runs, an exact line three
    // times the hold, and 200,000 backslashes.
    const std::string sources[] = {
        "",
        std::string(5000, '\''),
        std::string(5000, '\r'),
        std::string(5000, '\n'),
        std::string(3000, '<'),
        [] { std::string s; for (int i = 0; i < 600; ++i) s += "</SCRIPT"; return s; }(),
        [] { std::string s; for (int i = 0; i < 3000; ++i) s += "\r\n\"@"; return s; }(),
        [] { std::string s; for (int i = 0; i < 3000; ++i) s += "\n\r\r\n\r"; return s; }(),
        std::string(quenlow::ScriptGenerator::kExactHold * 3, 'x') + "\r\n",
        std::string(200000, '\\'),
        "  \t  \r\n\t\t\r\n",
    };
    for (auto o : bothForms()) {
        // An into id only applies to the insert form, so the write form always has it cleared. The
        // 40-apostrophe id makes the bound allow for an id whose every byte is escaped.
        for (const std::string& into : {std::string(), std::string(40, '\'')}) {
            o.into = o.insert ? into : std::string();
            for (const auto& src : sources) {
                std::string out;
                const std::size_t bound = quenlow::scriptSizeBound(src, o);
                // Reserving the bound and then finding data() unchanged shows appendScript never
                // reallocated. The size check and the comparison with generateScript show the
                // bound is large enough and the text is unchanged.
                out.reserve(bound);
                const char* const room = out.data();
                quenlow::appendScript(src, o, out);
                EXPECT_EQ(out.data(), room) << describe(o) << " " << src.substr(0, 20);
                EXPECT_LE(out.size(), bound) << describe(o) << " " << src.substr(0, 20);
                EXPECT_EQ(out, quenlow::generateScript(src, o)) << describe(o);
            }
        }
    }
}

namespace {

// Room that moves on every growth and grows by exactly what is asked, so a
// writer that keeps a pointer across a growth, or writes past its room,
// shows (AddressSanitizer catches the stale pointer).
class StingyBuffer final : public quenlow::OutputBuffer {
public:
    // Starts with a one-byte array from new[], which the destructor frees through data() whatever
    // room is current by then.
    StingyBuffer() : OutputBuffer(&grow, new char[1], 0, 0) {}
    ~StingyBuffer() { delete[] data(); }
    std::string text() const { return {data(), size()}; }
    int growths = 0;

private:
    // Allocates exactly size() + n bytes, copies the bytes written so far, frees the old room and
    // passes the new one to set. Every growth therefore moves the data and leaves no spare room.
    // The third argument is ignored.
    static void grow(OutputBuffer& buffer, std::size_t n, std::size_t)
    {
        auto& self = static_cast<StingyBuffer&>(buffer);
        char* const room = new char[self.size() + n];
        std::copy(self.data(), self.data() + self.size(), room);
        delete[] self.data();
        self.set(room, self.size() + n);
        ++self.growths;
    }
};

} // namespace

// Any OutputBuffer takes the same script as a string, fed in chunks of any size.
TEST(Generator, AnyOutputBufferTakesTheSameScript)
{
    // 400 lines mixing indentation, escapes and an upper-case script end tag. In turn they end
    // with blanks and CR LF, a lone CR, or an LF.
    std::string src;
    for (int i = 0; i < 400; ++i)
        src += std::string(static_cast<std::size_t>(i % 5), ' ') + "<p>it's @ \\ </SCRIPT line " + std::to_string(i)
               + (i % 3 == 0 ? "  \r\n" : i % 3 == 1 ? "\r" : "\n");
    for (const auto& o : bothForms())
        for (const std::size_t chunk : {std::size_t {1}, std::size_t {7}, std::size_t {4096}, src.size()}) {
            StingyBuffer out;
            quenlow::ScriptGenerator gen(o);
            for (std::size_t at = 0; at < src.size(); at += chunk)
                gen.feed(std::string_view(src).substr(at, chunk), out);
            gen.finish(out);
            EXPECT_EQ(out.text(), quenlow::generateScript(src, o)) << describe(o) << ", chunks of " << chunk;
            EXPECT_GT(out.growths, 1) << "the room must have moved while the script was written";
        }
}

// The insert form is the write form with other frames: the same strings,
// `write('` for `document.write('`, inside the fixed prologue and epilogue.
TEST(Generator, InsertFormChangesOnlyTheFrames)
{
    // Sources from the option table and worked examples, plus one with every escape, high bytes,
    // and a last line with no break.
    const std::string sources[] = {
        "x<y\tz\r\n\r\n w \r\n",
        "<p>\r\n  It's here\r\n\r\n</p>\r\n",
        "a\\b'c\"d@e\r\n\xe9\xff\r\n\tlast",
    };
    for (auto o : allOptions()) {
        for (const auto& src : sources) {
            std::string statements = quenlow::generateScript(src, o);
            // Erasing the 9 characters "document." leaves "write(" or "writeln(" in each
            // statement. The insert form must emit exactly that between its prologue and epilogue.
            for (std::size_t at = 0; (at = statements.find("document.write", at)) != npos;)
                statements.erase(at, 9);
            o.insert = true;
            const std::string prologue = crlf(quenlow::detail::kInsertPrologue);
            const std::string epilogue = crlf(quenlow::detail::kInsertEpilogue);
            // Without an into id the epilogue is followed by "null);"; with one, by the id as a
            // quoted string.
            EXPECT_EQ(quenlow::generateScript(src, o), prologue + statements + epilogue + "null);\r\n")
                << describe(o) << " " << testing::PrintToString(src);
            o.into = "main";
            EXPECT_EQ(quenlow::generateScript(src, o), prologue + statements + epilogue + "'main');\r\n")
                << describe(o) << " into main";
            // o is reused for the next source, so insert and into are reset to the write form
            // here.
            o.insert = false;
            o.into.clear();
        }
    }
}

// The into id is escaped like text. Control bytes 0x01 and 0x1F become \x escapes with upper-case
// hex, while the high byte passes through.
TEST(Generator, IntoIdIsAStringLiteral)
{
    ScriptOptions o = html();
    o.insert = true;
    o.into = "a'b\"c\\d@e\x01\x1f\xe9";
    EXPECT_TRUE(quenlow::generateScript("x", o).ends_with("})('a\\'b\\\"c\\\\d\\@e\\x01\\x1F\xe9');\r\n"));
}

// statements() counts the statements written so far. Squeezed HTML holds the joined line until
// finish, so the count is 0 after feed and 1 after finish. Text with writeln gives one statement
// per line, the empty line included.
TEST(Generator, CountsStatements)
{
    quenlow::ScriptGenerator gen(text());
    std::string out;
    gen.feed("Hi <b>\r\n", out);
    gen.finish(out);
    EXPECT_EQ(out, "document.write('Hi < b><BR>');\r\n");
    EXPECT_EQ(gen.statements(), 1u);

    quenlow::ScriptGenerator joined(html());
    out.clear();
    joined.feed("a\r\nb\r\nc\r\n", out);
    EXPECT_EQ(joined.statements(), 0u);
    joined.finish(out);
    EXPECT_EQ(joined.statements(), 1u);

    quenlow::ScriptGenerator lines(text(false, true));
    out.clear();
    lines.feed("a\r\n\r\nb", out);
    lines.finish(out);
    EXPECT_EQ(lines.statements(), 3u);
}

// normalizeBreaks turns CR, LF and CR LF each into CR LF. The streaming BreakNormalizer must match
// it when a CR and its LF fall in different feeds, and its output is complete once finish has run.
TEST(BreakNormalizer, MakesEveryBreakCrLf)
{
    const std::pair<std::string, std::string> cases[] = {
        {"", ""},
        {"a", "a"},
        {"a\rb", "a\r\nb"},
        {"a\nb", "a\r\nb"},
        {"a\r\nb", "a\r\nb"},
        {"\r\r\n", "\r\n\r\n"},
        {"a\n\r", "a\r\n\r\n"},
        {"\n\n", "\r\n\r\n"},
        {"a\r", "a\r\n"},
        {"\xe9\r\xa0", "\xe9\r\n\xa0"},
    };
    for (const auto& [in, out] : cases) {
        EXPECT_EQ(quenlow::normalizeBreaks(in), out) << testing::PrintToString(in);
        for (std::size_t split = 0; split <= in.size(); ++split) {
            quenlow::BreakNormalizer n;
            std::string got;
            n.feed(std::string_view(in).substr(0, split), got);
            n.feed("", got);
            n.feed(std::string_view(in).substr(split), got);
            n.finish(got);
            EXPECT_EQ(got, out) << testing::PrintToString(in) << " split at " << split;
        }
    }
}
