/*
 * Cross-checks the converter's fast paths against the reference implementation in ref:: on
 * pseudo-random inputs built from the bytes the conversion treats specially. Inputs produces
 * repeatable strings from a fixed seed and cuts them into small chunks, so that conversion of a
 * whole string, streamed conversion and conversion in parts can each be compared with
 * ref::generate. The EachKernel fixture runs every parameterized test once per available scan
 * kernel. Most tests stop after ten mismatches, so a broken kernel reports a handful of cases
 * rather than thousands. Squeezing, line splitting, finding the body scope and the case-blind
 * search are checked against the reference in the same way.
 */
#include "EachKernel.h"
#include "quenlow/LineList.h"
#include "Reference.h"
#include "quenlow/Scope.h"
#include "quenlow/Script.h"
#include "quenlow/ScriptParts.h"
#include "quenlow/Squeeze.h"
#include "ScriptInParts.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

using quenlow::Mode;
using quenlow::ScriptOptions;
namespace ref = quenlow::reference;
using ref::allOptions;
using ref::describe;

namespace {

// The bytes the conversion treats specially, with the line-making ones
// weighted up so that short inputs still have several lines, blank runs and
// CR LF pairs; NUL is rare so that most inputs run to their end.
const std::vector<std::string> kPieces = {
    "'", "\"", "\\", "@", "<", "\r", "\n", "\r\n", "\r\n", "\r", "\n", "\t", "\t", " ", " ", " ",
    "a", "b", "Z", ">", "\x01", "\x1f", "\x7f", "\x80", "\xa0", "\xe9", "\xff", "\xc3\xa9",
    "<BR>", "  ", "\r\n\r\n", std::string(1, '\0'), "</script", "</SCRIPT>", "</scr", "ipt",
};

// Deterministic source of test strings. Each test seeds its own mt19937, so every kernel's run of
// a test sees the same sequence of inputs, and a reported source can be replayed.
class Inputs {
public:
    explicit Inputs(std::uint32_t seed) : rng_(seed) {}

    /** Mostly lines longer than the widest vector, with a break now and then. */
    std::string nextLong()
    {
        std::string s;
        // Draws 40 to 439 pieces, since pick(400) gives 0 to 399. Skipped pieces still use up a
        // turn, so the result can hold fewer pieces than that.
        for (std::size_t i = pick(400) + 40; i > 0; --i) {
            const std::string& piece = kPieces[pick(kPieces.size())];
            // This catches "\r", "\n", "\r\n", "\r\n\r\n" and NUL, because each of them starts
            // with CR, LF or NUL. Only one in twelve survives, which keeps the runs between breaks
            // long enough to span several vector blocks.
            if ((piece[0] == '\r' || piece[0] == '\n' || piece[0] == '\0') && pick(12) != 0)
                continue;
            s += piece;
        }
        return s;
    }

    std::string next()
    {
        // One input in eight draws up to 119 pieces and the rest up to 23. A draw of zero pieces
        // yields the empty string, so the empty input is covered too.
        const std::size_t pieces = pick(8) == 0 ? pick(120) : pick(24);
        std::string s;
        for (std::size_t i = 0; i < pieces; ++i) {
            const std::size_t k = pick(kPieces.size());
            // Keep NUL to about one input in ten.
            if (kPieces[k][0] == '\0' && pick(4) != 0)
                continue;
            s += kPieces[k];
        }
        return s;
    }

    // Cuts s in order into views of 0 to 8 bytes. For example, "abcdef" with picks 2, 0 and 8
    // gives "ab", "" and "cdef", the last clipped by min to the 4 bytes left. A pick of zero
    // pushes an empty chunk, so every feed path must accept empty input. The views point into s,
    // so s must outlive the result.
    std::vector<std::string_view> chunks(std::string_view s)
    {
        std::vector<std::string_view> out;
        while (!s.empty()) {
            const std::size_t n = std::min(pick(9), s.size());
            out.push_back(s.substr(0, n));
            s.remove_prefix(n);
        }
        return out;
    }

    // Gives a uniform value in [0, n - 1]. The precondition is n >= 1.
    std::size_t pick(std::size_t n) { return std::uniform_int_distribution<std::size_t>(0, n - 1)(rng_); }

private:
    std::mt19937 rng_;
};

// Inputs per test. The long-line test uses a tenth of this because each of its inputs is up to 439
// pieces and is converted twice per option set.
constexpr int kInputs = 6000;

// Converts the whole source with the reference and compares it with got. On a mismatch it bumps
// the caller's failure count and prints the options, the source, the expected text and got through
// PrintToString, so control bytes and NUL show escaped.
void expectSame(const ScriptOptions& o, const std::string& src, const std::string& got, int& failures)
{
    const std::string expected = ref::generate(src, o);
    if (got != expected) {
        ++failures;
        ADD_FAILURE() << describe(o) << "\nsource   " << testing::PrintToString(src)
                      << "\nexpected " << testing::PrintToString(expected)
                      << "\ngot      " << testing::PrintToString(got);
    }
}

} // namespace

// Makes each TEST_P on EachKernel below run once per kernel that this processor supports, with the
// kernel's name as the test suffix.
INSTANTIATE_TEST_SUITE_P(Kernels, EachKernel, testing::ValuesIn(quenlow::detail::availableKernels()), kernelName);

// The oracle itself must give the documented results before it can judge.
TEST(Reference, GivesTheWorkedExamples)
{
    // In Text mode a space follows each "<", and each CR LF line becomes its own document.write
    // ending in <BR>.
    EXPECT_EQ(ref::generate("Hi <b>there</b>\r\nSecond\r\n", {Mode::Text}),
              "document.write('Hi < b>there< /b><BR>');\r\ndocument.write('Second<BR>');\r\n");
    // With these Html options the lines are joined into one write. Each line break and the blanks
    // beside it become one space, and the apostrophe is escaped with a backslash.
    EXPECT_EQ(ref::generate("<p>\r\n  It's here\r\n\r\n</p>\r\n", {Mode::Html, false, false, true}),
              "document.write('<p> It\\'s here </p> ');\r\n");
    // With the third flag set, an empty CR LF line becomes a writeln of the empty string.
    EXPECT_EQ(ref::generate("\r\n", {Mode::Text, false, true, false}), "document.writeln('');\r\n");
    // Squeezing is not idempotent. The first pass turns the quote into backslash-quote, and the
    // second escapes both of those characters, which gives four characters.
    EXPECT_EQ(ref::squeeze(ref::squeeze("\"")), "\\\\\\\"");
}

TEST_P(EachKernel, GeneratorMatchesTheReference)
{
    // A fixed seed, so the inputs are the same on every run.
    Inputs inputs(20261215);
    const auto options = allOptions();
    int failures = 0;
    // Stops taking new inputs once ten mismatches have been reported across all option sets.
    for (int i = 0; i < kInputs && failures < 10; ++i) {
        const std::string src = inputs.next();
        for (const auto& o : options)
            expectSame(o, src, quenlow::generateScript(src, o), failures);
    }
}

TEST_P(EachKernel, LongLinesMatchTheReference)
{
    // Its own seed, so these inputs differ from those of the other tests.
    Inputs inputs(5150);
    const auto options = allOptions();
    int failures = 0;
    for (int i = 0; i < kInputs / 10 && failures < 10; ++i) {
        const std::string src = inputs.nextLong();
        for (const auto& o : options) {
            // First the whole string at once, then the same source streamed through feed and
            // finish.
            expectSame(o, src, quenlow::generateScript(src, o), failures);
            // Cut where the kernels' blocks fall, so a block's last bytes
            // are sometimes a chunk's last.
            quenlow::ScriptGenerator gen(o);
            std::string got;
            // A step of 1 to 130 bytes, drawn once per option set. It moves the cut points
            // relative to the kernels' blocks from one set to the next.
            const std::size_t step = 1 + inputs.pick(130);
            for (std::size_t pos = 0; pos < src.size(); pos += step)
                gen.feed(std::string_view(src).substr(pos, step), got);
            gen.finish(got);
            expectSame(o, src, got, failures);
        }
        // ASSERT ends the test at the first squeeze mismatch, unlike the generator checks, which
        // count up to ten.
        ASSERT_EQ(quenlow::squeezeText(src), ref::squeeze(src)) << testing::PrintToString(src);
    }
}

// Feeds chunks of 0 to 8 bytes. Any state the generator keeps between feed calls, such as a CR
// whose LF comes in the next chunk or a "</scr" completed by "ipt", is then split across calls.
TEST_P(EachKernel, ChunkedGeneratorMatchesTheReference)
{
    Inputs inputs(4242);
    const auto options = allOptions();
    int failures = 0;
    for (int i = 0; i < kInputs && failures < 10; ++i) {
        const std::string src = inputs.next();
        for (const auto& o : options) {
            // Each option set gets a fresh chunking, so different sets see different cut points
            // for the same source.
            const auto chunks = inputs.chunks(src);
            quenlow::ScriptGenerator gen(o);
            std::string got;
            for (auto chunk : chunks)
                gen.feed(chunk, got);
            gen.finish(got);
            const std::string expected = ref::generate(src, o);
            if (got != expected) {
                ++failures;
                // On failure the chunks are printed one by one, so the exact split can be
                // replayed.
                std::string split;
                for (auto chunk : chunks)
                    split += testing::PrintToString(std::string(chunk)) + " ";
                ADD_FAILURE() << describe(o) << "\nchunks   " << split
                              << "\nexpected " << testing::PrintToString(expected)
                              << "\ngot      " << testing::PrintToString(got);
            }
        }
    }
}

// partStart finds where an independent part may begin: just past the first line break whose end is
// certain. A trailing CR gives npos because its LF may open the next chunk, and in "ab\r\r\n" the
// first CR is followed by another CR, so it ends a line and the part starts at 3.
TEST(Parts, StartJustPastTheFirstWholeLineBreak)
{
    const struct {
        const char* text;
        std::size_t start;
    } cases[] = {
        {"", std::string_view::npos},
        {"no break at all", std::string_view::npos},
        {"ab\ncd\n", 3},
        {"\nx", 1},           // an LF first: a lone break, or the end of the last chunk's CR LF
        {"ab\r\ncd", 4},
        {"ab\rcd", 3},
        {"ab\r", std::string_view::npos}, // its LF may open the next chunk
        {"ab\r\r\n", 3},
        {"0123456789abcdef0123456789abcdef0123\n", 37}, // past the first blocks
        {"0123456789abcdef0123456789abcdef\r", std::string_view::npos},
    };
    // Prints the case's text on failure, since a table case has no name.
    for (const auto& c : cases)
        EXPECT_EQ(quenlow::ScriptParts::partStart(c.text), c.start) << testing::PrintToString(std::string(c.text));
}

// Every form but the exact one, made in parts as the converter makes it on
// several threads, must be the script made whole; the insert form is judged
// against the generator, which the fuzzer holds to the reference.
TEST_P(EachKernel, ScriptInPartsIsTheScriptMadeWhole)
{
    // Exact options are left out, and two insert variants are added for Html and Text.
    Inputs inputs(1217);
    std::vector<ScriptOptions> options;
    for (const ScriptOptions& o : allOptions())
        if (!o.exact)
            options.push_back(o);
    for (ScriptOptions o : {ScriptOptions{Mode::Html, false, false, true}, ScriptOptions{Mode::Text}}) {
        o.insert = true;
        options.push_back(o);
    }
    int failures = 0;
    for (int i = 0; i < kInputs && failures < 10; ++i) {
        // Every tenth input is a long one, cut in even steps like those of the streamed long-line
        // test, and the rest get 0 to 8 byte chunks.
        const std::string src = i % 10 == 0 ? inputs.nextLong() : inputs.next();
        for (const auto& o : options) {
            std::vector<std::string_view> chunks = inputs.chunks(src);
            if (i % 10 == 0) {
                chunks.clear();
                const std::size_t step = 1 + inputs.pick(130);
                for (std::size_t pos = 0; pos < src.size(); pos += step)
                    chunks.push_back(std::string_view(src).substr(pos, step));
            }
            // Converts the chunks as separate parts and joins them, as the converter does on
            // several threads.
            const std::string got = ref::scriptInParts(o, chunks);
            // Insert forms have no reference, so they are held to generateScript. The other tests
            // hold generateScript to the reference.
            const std::string expected = o.insert ? quenlow::generateScript(src, o) : ref::generate(src, o);
            if (got != expected) {
                ++failures;
                std::string split;
                for (auto chunk : chunks)
                    split += testing::PrintToString(std::string(chunk)) + " ";
                // The insert flag is printed by hand because describe(o) does not show it here.
                ADD_FAILURE() << describe(o) << (o.insert ? " insert" : "") << "\nchunks   " << split
                              << "\nexpected " << testing::PrintToString(expected)
                              << "\ngot      " << testing::PrintToString(got);
            }
        }
    }
}

TEST_P(EachKernel, SqueezeMatchesTheReference)
{
    Inputs inputs(7);
    for (int i = 0; i < kInputs; ++i) {
        const std::string src = inputs.next();
        const std::string expected = ref::squeeze(src);
        // Squeezing the whole string and appending it chunk by chunk must both give the reference
        // result.
        ASSERT_EQ(quenlow::squeezeText(src), expected) << testing::PrintToString(src);
        std::string chunked;
        for (auto chunk : inputs.chunks(src))
            quenlow::squeezeAppend(chunk, chunked);
        ASSERT_EQ(chunked, expected) << testing::PrintToString(src);
        // The generator on squeezed text, as "Create .js file" after "Squeeze".
        const ScriptOptions html{Mode::Html, false, false, true};
        ASSERT_EQ(quenlow::generateScript(expected, html), ref::generate(expected, html)) << testing::PrintToString(src);
    }
}

TEST(Differential, LineListMatchesTheReference)
{
    Inputs inputs(99);
    for (int i = 0; i < kInputs; ++i) {
        const std::string src = inputs.next();
        // A fresh LineList per input, so no state carries over from the previous source.
        quenlow::LineList list;
        list.setText(src);
        const auto expected = ref::splitLines(src);
        // lines() must split exactly as ref::splitLines does, and text() must be its rejoining.
        ASSERT_EQ(list.lines(), expected) << testing::PrintToString(src);
        ASSERT_EQ(list.text(), ref::joinLines(expected)) << testing::PrintToString(src);
    }
}

TEST(Differential, BodyScopeMatchesTheReference)
{
    // Fragments of body tags in mixed case, with partial tags and tag ends, so some sources hold
    // tags split across pieces or chunks.
    const std::vector<std::string> pieces = {"<body", "<BODY", "<BoDy", "</body>", "</BODY>", "</body", "<",
                                             ">", "/", "b", "x", " ", "\r\n", "\xe9", "<bod", "ody>"};
    Inputs inputs(31337);
    for (int i = 0; i < kInputs; ++i) {
        std::string src;
        // Builds each source from 0 to 9 fragments.
        for (std::size_t k = inputs.pick(10); k > 0; --k)
            src += pieces[inputs.pick(pieces.size())];
        const quenlow::TextRange expected = ref::bodyScope(src);
        ASSERT_EQ(quenlow::bodyScope(src), expected) << testing::PrintToString(src);

        // The stream in chunks: the pieces must come in order, rebuild the
        // text, and mark exactly the scope as Body.
        quenlow::BodyFinder finder;
        std::string rebuilt;
        std::size_t bodyStart = std::string::npos;
        std::size_t bodyEnd = 0;
        quenlow::BodyPart last = quenlow::BodyPart::Before;
        // Records the stream as it arrives: pieces must be non-empty and their parts must never go
        // backwards in enum order. bodyStart keeps the first offset of a Body piece and bodyEnd
        // the end of the last one.
        const quenlow::BodyFinder::Sink sink = [&](quenlow::BodyPart part, std::string_view piece) {
            ASSERT_FALSE(piece.empty());
            ASSERT_GE(part, last);
            last = part;
            if (part == quenlow::BodyPart::Body) {
                bodyStart = std::min(bodyStart, rebuilt.size());
                bodyEnd = rebuilt.size() + piece.size();
            }
            rebuilt += piece;
        };
        for (auto chunk : inputs.chunks(src))
            finder.feed(chunk, sink);
        finder.finish(sink);
        ASSERT_EQ(rebuilt, src);
        // When the finder found no body, the range is taken to be the whole text, which is what
        // the expected range must then be.
        const quenlow::TextRange streamed = finder.found() ? quenlow::TextRange {bodyStart, bodyEnd - bodyStart}
                                                           : quenlow::TextRange {0, src.size()};
        ASSERT_EQ(streamed, expected) << testing::PrintToString(src);
    }
}

TEST(FindNoCase, SearchesARange)
{
    constexpr auto npos = std::string_view::npos;
    const std::string t = "abcABCabc";
    // The arguments are text, needle, start and an optional length. Matching ignores ASCII case.
    EXPECT_EQ(ref::findNoCase(t, "ABC"), 0u);
    EXPECT_EQ(ref::findNoCase(t, "abc", 1), 3u);
    EXPECT_EQ(ref::findNoCase(t, "abc", 1, 5), 3u);
    // The range is start 1 and length 4, so it ends at 5, while the match at 3 would end at 6.
    // Widening the length to 5 admits it.
    EXPECT_EQ(ref::findNoCase(t, "abc", 1, 4), npos) << "the match must end inside the range";
    EXPECT_EQ(ref::findNoCase(t, "abc", 7), npos);
    EXPECT_EQ(ref::findNoCase(t, "abc", 9), npos);
    EXPECT_EQ(ref::findNoCase(t, "abc", 10), npos) << "a start past the end";
    EXPECT_EQ(ref::findNoCase(t, "abc", 6, 1000), 6u) << "the length is clipped";
    // The empty needle matches at the start itself.
    EXPECT_EQ(ref::findNoCase(t, "", 4), 4u);
    EXPECT_EQ(ref::findNoCase("", "a"), npos);
    EXPECT_EQ(ref::findNoCase("\xc9", "\xe9"), npos) << "only ASCII letters fold";
    EXPECT_EQ(ref::findNoCase("[@]", "{`}"), npos) << "no folding outside A to Z";
}
