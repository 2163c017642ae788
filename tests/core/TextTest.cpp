/*
 * Tests SourceDecoder and the other text helpers. SourceDecoder takes chunks and returns UTF-8
 * text. It settles the encoding from a byte order mark or, for unmarked UTF-16, from where the
 * zero bytes fall. It converts UTF-16 and UTF-32, writing U+FFFD for bad or cut-off units, and
 * stops at the first NUL, recording its byte offset as cutAt. Each case runs whole, split at every
 * position, byte by byte and through decodeSource. Utf8Probe and countBreaks are checked on every
 * kernel.
 */
#include "quenlow/Text.h"
#include "EachKernel.h"

#include <gtest/gtest.h>

#include <optional>
#include <random>
#include <ostream>
#include <string>
#include <vector>

using namespace std::string_literals;
using quenlow::SourceDecoder;
using Enc = quenlow::SourceDecoder::Encoding;

namespace {

// The UTF-8 bytes of U+FFFD, which the decoder writes for each lone surrogate, invalid value or
// cut-off unit.
const std::string kFFFD = "\xEF\xBF\xBD";
const std::string kGrin = "\xF0\x9F\x98\x80"; // U+1F600

// What one decoding run yields. The defaulted == compares all three fields at once, and cutAt is
// empty when no NUL stopped the input.
struct Decoded {
    std::string text;
    Enc encoding;
    std::optional<std::uint64_t> cutAt;

    friend bool operator==(const Decoded&, const Decoded&) = default;
};

// Lets gtest print a Decoded in failure messages, with the encoding by name and cutAt as a number
// or "none".
void PrintTo(const Decoded& d, std::ostream* os)
{
    *os << testing::PrintToString(d.text) << " as " << quenlow::encodingName(d.encoding) << ", cut at "
        << (d.cutAt ? std::to_string(*d.cutAt) : "none"s);
}

// Each chunk is its own string, so that reading past one is caught under a sanitizer.
Decoded run(const std::vector<std::string>& chunks)
{
    // Each feed's result is appended before the next feed. finish adds whatever was held back,
    // such as the U+FFFD for a unit cut off at the end.
    SourceDecoder dec;
    std::string text;
    for (const auto& c : chunks)
        text += dec.feed(c);
    text += dec.finish();
    // ended() must be true exactly when a NUL cut the input.
    EXPECT_EQ(dec.ended(), dec.cutAt().has_value());
    return {text, dec.encoding(), dec.cutAt()};
}

struct Case {
    const char* name;
    std::string input;
    Decoded expected;
};

// cutAt counts input bytes including any mark. For example, the UTF-8 mark plus "ab" NUL cuts at 3
// + 2 = 5. "00 00 FE" starts like a UTF-32BE mark but is not one, so its first NUL cuts at 0.
const Case kCases[] = {
    {"empty file", "", {"", Enc::Bytes, {}}},
    {"plain ASCII", "<p>Hi</p>\r\n", {"<p>Hi</p>\r\n", Enc::Bytes, {}}},
    {"Latin-1 and broken UTF-8 pass through", "caf\xE9 \xC3 \xFF\xFF", {"caf\xE9 \xC3 \xFF\xFF", Enc::Bytes, {}}},
    {"FF then not FE", "\xFF\x41\xFE", {"\xFF\x41\xFE", Enc::Bytes, {}}},
    {"FE then not FF", "\xFE\xFE", {"\xFE\xFE", Enc::Bytes, {}}},
    {"shorter than the UTF-8 mark", "\xEF\xBB", {"\xEF\xBB", Enc::Bytes, {}}},
    {"UTF-8 mark broken off", "\xEF\xBB\x41", {"\xEF\xBB\x41", Enc::Bytes, {}}},
    {"00 00 FE alone", "\0\0\xFE"s, {"", Enc::Bytes, 0}},
    {"00 00 FE then not FF", "\0\0\xFE\xFE"s, {"", Enc::Bytes, 0}},

    {"UTF-8 mark left out", "\xEF\xBB\xBFh\xC3\xA9", {"h\xC3\xA9", Enc::Utf8Bom, {}}},
    {"UTF-8 mark only", "\xEF\xBB\xBF", {"", Enc::Utf8Bom, {}}},
    {"second UTF-8 mark is text", "\xEF\xBB\xBF\xEF\xBB\xBFx", {"\xEF\xBB\xBFx", Enc::Utf8Bom, {}}},
    {"UTF-16 mark after UTF-8 mark is text", "\xEF\xBB\xBF\xFE\xFF", {"\xFE\xFF", Enc::Utf8Bom, {}}},

    {"UTF-16LE", "\xFF\xFE" "A\0\xE9\0\xAC\x20"s, {"A\xC3\xA9\xE2\x82\xAC", Enc::Utf16LE, {}}},
    {"UTF-16BE", "\xFE\xFF\0A\0\xE9\x20\xAC"s, {"A\xC3\xA9\xE2\x82\xAC", Enc::Utf16BE, {}}},
    {"UTF-16LE mark only, 2-byte file", "\xFF\xFE", {"", Enc::Utf16LE, {}}},
    {"UTF-16BE mark only", "\xFE\xFF", {"", Enc::Utf16BE, {}}},
    {"UTF-16LE unit 00 xx is not UTF-32", "\xFF\xFE\0\x41"s, {"\xE4\x84\x80", Enc::Utf16LE, {}}},
    {"UTF-16LE pair", "\xFF\xFE\x3D\xD8\x00\xDE"s, {kGrin, Enc::Utf16LE, {}}},
    {"UTF-16BE pair", "\xFE\xFF\xD8\x3D\xDE\x00"s, {kGrin, Enc::Utf16BE, {}}},
    {"U+FFFF and U+10FFFF", "\xFE\xFF\xFF\xFF\xDB\xFF\xDF\xFF"s, {"\xEF\xBF\xBF\xF4\x8F\xBF\xBF", Enc::Utf16BE, {}}},
    {"lone high before a letter", "\xFF\xFE\x3D\xD8" "A\0"s, {kFFFD + "A", Enc::Utf16LE, {}}},
    {"lone low", "\xFF\xFE\x00\xDC" "A\0"s, {kFFFD + "A", Enc::Utf16LE, {}}},
    {"two highs, then a low", "\xFF\xFE\x3D\xD8\x3D\xD8\x00\xDE"s, {kFFFD + kGrin, Enc::Utf16LE, {}}},
    {"high at the end", "\xFF\xFE" "A\0\x3D\xD8"s, {"A" + kFFFD, Enc::Utf16LE, {}}},
    {"cut-off UTF-16 unit", "\xFF\xFE" "A\0B"s, {"A" + kFFFD, Enc::Utf16LE, {}}},
    {"high, then a cut-off unit", "\xFE\xFF\xD8\x3D\xDE"s, {kFFFD + kFFFD, Enc::Utf16BE, {}}},
    {"FF FE 00: a cut-off unit", "\xFF\xFE\0"s, {kFFFD, Enc::Utf16LE, {}}},

    {"UTF-32LE", "\xFF\xFE\0\0" "A\0\0\0" "\x00\xF6\x01\x00"s, {"A" + kGrin, Enc::Utf32LE, {}}},
    {"UTF-32BE", "\0\0\xFE\xFF" "\0\0\0A" "\0\x01\xF6\x00"s, {"A" + kGrin, Enc::Utf32BE, {}}},
    {"UTF-32LE mark only", "\xFF\xFE\0\0"s, {"", Enc::Utf32LE, {}}},
    {"UTF-32BE mark only", "\0\0\xFE\xFF"s, {"", Enc::Utf32BE, {}}},
    {"UTF-32: too big, surrogate, all ones", "\xFF\xFE\0\0" "\0\0\x11\0" "\0\xD8\0\0" "\xFF\xFF\xFF\xFF"s,
     {kFFFD + kFFFD + kFFFD, Enc::Utf32LE, {}}},
    {"UTF-32: surrogate halves are not paired", "\0\0\xFE\xFF" "\0\0\xD8\x3D" "\0\0\xDE\0"s,
     {kFFFD + kFFFD, Enc::Utf32BE, {}}},
    {"cut-off UTF-32 unit", "\0\0\xFE\xFF" "\0\0\0A" "\0\0"s, {"A" + kFFFD, Enc::Utf32BE, {}}},

    {"NUL in plain input", "ab\0cd\0e"s, {"ab", Enc::Bytes, 2}},
    {"NUL first", "\0ab"s, {"", Enc::Bytes, 0}},
    {"NUL after FF", "\xFF\0"s, {"\xFF", Enc::Bytes, 1}},
    {"NUL after a broken UTF-8 mark", "\xEF\xBB\0x"s, {"\xEF\xBB", Enc::Bytes, 2}},
    {"NUL after the UTF-8 mark", "\xEF\xBB\xBF" "ab\0c"s, {"ab", Enc::Utf8Bom, 5}},
    {"NUL in UTF-16LE", "\xFF\xFE" "a\0\0\0b\0"s, {"a", Enc::Utf16LE, 4}},
    {"NUL in UTF-16BE", "\xFE\xFF\0a\0\0\0b"s, {"a", Enc::Utf16BE, 4}},
    {"NUL right after the UTF-16BE mark", "\xFE\xFF\0\0\0b"s, {"", Enc::Utf16BE, 2}},
    {"NUL after a lone high", "\xFF\xFE\x3D\xD8\0\0" "a\0"s, {kFFFD, Enc::Utf16LE, 4}},
    {"zero bytes inside UTF-16 units are text", "\xFF\xFE" "a\0\0\x01"s, {"a\xC4\x80", Enc::Utf16LE, {}}},
    {"NUL in UTF-32LE", "\xFF\xFE\0\0" "a\0\0\0" "\0\0\0\0" "b\0\0\0"s, {"a", Enc::Utf32LE, 8}},
    {"NUL in UTF-32BE", "\0\0\xFE\xFF" "\0\0\0a" "\0\0\0\0" "\0\0\0b"s, {"a", Enc::Utf32BE, 8}},

    {"UTF-16LE without a mark", "<\0p\0\xE9\0\xAC\x20"s, {"<p\xC3\xA9\xE2\x82\xAC", Enc::Utf16LE, {}}},
    {"UTF-16BE without a mark", "\0<\0p\0\xE9"s, {"<p\xC3\xA9", Enc::Utf16BE, {}}},
    {"UTF-16LE without a mark, blanks first", "\r\0\n\0<\0"s, {"\r\n<", Enc::Utf16LE, {}}},
    {"NUL unit in UTF-16 without a mark", "a\0b\0\0\0c\0"s, {"ab", Enc::Utf16LE, 4}},
    {"one unit is too few to tell", "a\0"s, {"a", Enc::Bytes, 1}},
    {"three bytes are too few to tell", "a\0b"s, {"a", Enc::Bytes, 1}},
    {"a control byte is not text", "\x01\0a\0"s, {"\x01", Enc::Bytes, 1}},
    {"NUL in the second unit's text byte", "a\0\0\0"s, {"a", Enc::Bytes, 1}},
};

} // namespace

// Every case in one call, in two chunks split at every position (with an
// empty chunk between), a byte at a time, and through decodeSource().
TEST(SourceDecoder, Cases)
{
    for (const auto& c : kCases) {
        EXPECT_EQ(run({c.input}), c.expected) << c.name << ", one call";
        // The empty chunk between the halves must not disturb a held mark, unit or surrogate.
        for (std::size_t split = 0; split <= c.input.size(); ++split)
            EXPECT_EQ(run({c.input.substr(0, split), "", c.input.substr(split)}), c.expected)
                << c.name << ", split at " << split;
        std::vector<std::string> bytes;
        for (char b : c.input)
            bytes.emplace_back(1, b);
        EXPECT_EQ(run(bytes), c.expected) << c.name << ", byte by byte";

        // whole starts with Unknown, which no case expects, so a match shows decodeSource wrote
        // the encoding through its pointer.
        Decoded whole{"", Enc::Unknown, 0};
        whole.text = quenlow::decodeSource(c.input, &whole.encoding, &whole.cutAt);
        EXPECT_EQ(whole, c.expected) << c.name << ", decodeSource";
    }
}

// Only UTF-16 that no mark announced says so: the converter and the window tell the user.
TEST(SourceDecoder, UnmarkedUtf16IsToldFromMarked)
{
    // Only UTF-16 found without a mark counts as unmarked. Marked UTF-16, plain ASCII and empty
    // input do not.
    const std::pair<std::string, bool> cases[] = {
        {"<\0h\0"s, true}, {"\0<\0h"s, true}, {"\xFF\xFE<\0h\0"s, false}, {"<h"s, false}, {""s, false}};
    for (const auto& [input, unmarked] : cases) {
        quenlow::SourceDecoder dec;
        dec.feed(input);
        dec.finish();
        EXPECT_EQ(dec.unmarked(), unmarked) << input.size();
        EXPECT_EQ(quenlow::unmarkedUtf16(input) != Enc::Bytes, unmarked) << input.size();
    }
    // With false as the second argument, the two bytes "<" NUL are too few to decide, and the
    // answer is Unknown rather than Bytes.
    EXPECT_EQ(quenlow::unmarkedUtf16("<\0"s, false), Enc::Unknown) << "two more bytes could tell";
}

// A long text of 1- to 4-byte characters in each wide encoding, fed in chunks
// of changing sizes, so that units and pairs straddle chunk ends at every
// offset and the output buffer is sized for all mixes.
TEST(SourceDecoder, LongWideTextInOddChunks)
{
    // Characters at every UTF-8 length and at the edges of those lengths, each paired with its
    // expected UTF-8.
    const std::pair<char32_t, std::string> chars[] = {
        {U'a', "a"}, {U'\u00E9', "\xC3\xA9"}, {U'\u20AC', "\xE2\x82\xAC"}, {U'\U0001F600', kGrin},
        {U'\u0800', "\xE0\xA0\x80"}, {U'\U00010000', "\xF0\x90\x80\x80"}, {U'\u007F', "\x7F"},
    };
    for (Enc enc : {Enc::Utf16LE, Enc::Utf16BE, Enc::Utf32LE, Enc::Utf32BE}) {
        const bool wide = enc == Enc::Utf32LE || enc == Enc::Utf32BE;
        const bool little = enc == Enc::Utf16LE || enc == Enc::Utf32LE;
        std::string input;
        // Writes u as 2 or 4 bytes in the chosen byte order. U+FEFF goes first, so the encoding
        // must come from the mark.
        const auto put = [&](std::uint32_t u) {
            const int n = wide ? 4 : 2;
            for (int i = 0; i < n; ++i)
                input += static_cast<char>(u >> (8 * (little ? i : n - 1 - i)) & 0xFF);
        };
        put(0xFEFF);
        std::string expected;
        for (std::size_t i = 0; i < 3000; ++i) {
            // (i * 5 + i / 7) mod 7 varies the neighbours. For example, i = 8 gives (40 + 1) mod 7
            // = 6, the U+007F entry.
            const auto& [c, utf8] = chars[(i * 5 + i / 7) % std::size(chars)];
            // UTF-16 cannot hold a value above U+FFFF in one unit, so it is split into a pair.
            // U+1F600 minus 0x10000 is 0xF600, which gives 0xD800 + 0x3D and 0xDC00 + 0x200.
            if (!wide && c >= 0x10000) {
                put(0xD800 + ((c - 0x10000) >> 10));
                put(0xDC00 + ((c - 0x10000) & 0x3FF));
            } else {
                put(c);
            }
            expected += utf8;
        }
        std::vector<std::string> chunks;
        // Sizes follow size mod 13 + 2: 1, 3, 5, ..., 13, 2, 4, ..., 14, 3, ... So unit and pair
        // boundaries land at every offset within a chunk.
        for (std::size_t at = 0, size = 1; at < input.size(); at += size, size = size % 13 + 2)
            chunks.push_back(input.substr(at, size));
        EXPECT_EQ(run(chunks), (Decoded{expected, enc, {}})) << quenlow::encodingName(enc);
    }
}

TEST(SourceDecoder, EncodingIsUnknownUntilTheMarkIsSettled)
{
    SourceDecoder dec;
    // The empty literal read with length 1 feeds its terminating NUL. So FF, FE, 00 arrive one
    // byte each, and since 00 00 could still complete a UTF-32LE mark, nothing is returned for
    // three bytes.
    for (const char* b : {"\xFF", "\xFE", ""}) {
        EXPECT_EQ(dec.feed(std::string_view(b, 1)), "");
        EXPECT_EQ(dec.encoding(), Enc::Unknown);
    }
    EXPECT_EQ(dec.feed("\x01"), "\xC4\x80"); // U+0100, from the held 00 and this 01
    EXPECT_EQ(dec.encoding(), Enc::Utf16LE);
}

// Plain input is by far the common case and may be gigabytes: its text must
// be the caller's own chunk, cut at a NUL, never a copy.
TEST(SourceDecoder, PlainTextIsAViewIntoTheChunk)
{
    // The second chunk has a NUL after " text", so the view stops there. cutAt counts from the
    // start of the whole input: 14 + 5 = 19.
    const std::string first = "<html>\r\n<body>";
    const std::string second = " text\0 rest"s;
    SourceDecoder plain;
    const std::string_view a = plain.feed(first);
    EXPECT_EQ(a.data(), first.data());
    EXPECT_EQ(a.size(), first.size());
    const std::string_view b = plain.feed(second);
    EXPECT_EQ(b.data(), second.data());
    EXPECT_EQ(b, " text");
    EXPECT_EQ(plain.cutAt(), first.size() + 5);

    // After a UTF-8 mark, even one that spans chunks.
    SourceDecoder marked;
    // The first byte of the UTF-8 mark is held back. Once the mark completes in the next chunk,
    // the text is a view starting 2 bytes into that chunk.
    EXPECT_EQ(marked.feed("\xEF"), "");
    const std::string rest = "\xBB\xBFtext";
    const std::string_view c = marked.feed(rest);
    EXPECT_EQ(c.data(), rest.data() + 2);
    EXPECT_EQ(c, "text");
    const std::string more = "more";
    EXPECT_EQ(marked.feed(more).data(), more.data());
}

// What decides the charset on a script's tag: valid UTF-8 that is not all ASCII.
TEST(Utf8Probe, ToldWholeAndByteByByte)
{
    // A charset is reported only for valid UTF-8 with at least one non-ASCII byte. Every malformed
    // case listed gets an empty charset, as do plain ASCII and Latin-1.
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
        quenlow::Utf8Probe probe;
        probe.feed(bytes);
        EXPECT_EQ(probe.valid(), valid) << bytes;
    }
}

// Runs every EachKernel test once for each kernel availableKernels() returns, named by kernelName.
INSTANTIATE_TEST_SUITE_P(Kernels, EachKernel, testing::ValuesIn(quenlow::detail::availableKernels()), kernelName);

// The probe passes over plain blocks 64 bytes at a time; fed one byte at a
// time it never does, so that is what the quick way must agree with.
TEST_P(EachKernel, Utf8ProbeJudgesBlocksAsItJudgesBytes)
{
    const std::string ascii64(64, 'a');
    const std::string valid[] = {
        "\xC3\xA9", "\xC2\x80", "\xDF\xBF", "\xE6\x97\xA5", "\xE1\x80\x80", "\xEF\xBF\xBF", "\xEC\xBF\x80",
        "\xEE\x80\xBF", "\xE0\xA0\x80", "\xED\x9F\xBF", "\xF0\x9F\x98\x80", "\xF4\x8F\xBF\xBF",
        "x", "<p>", "\r\n", std::string(61, 'y'), std::string(29, 'z'), std::string(63, 'w')};
    const std::string invalid[] = {
        "\xC0\xAF", "\xC1\xBF", "\xE0\x9F\xBF", "\xED\xA0\x80", "\xF0\x8F\xBF\xBF", "\xF4\x90\x80\x80",
        "\xF5\x80\x80\x80", "\xFF", "\x80", "\xC3", "\xE6\x97", "\xF0\x9F\x98", "\xC3\xC3\xA9", "\xE6\x97\xA5\xA5"};
    // A sequence cut off by a block of ASCII, its ending further on.
    for (const auto& [cut, rest] : {std::pair<std::string, std::string>{"\xC3", "\xA9"}, {"\xE6\x97", "\xA5"},
                                    {"\xE6", "\x97\xA5"}, {"\xF0\x9F\x98", "\x80"}}) {
        // 64 - cut.size() ASCII bytes put the unfinished sequence at the very end of a 64-byte
        // block, followed by a whole ASCII block. Skipping that block must not forget the sequence
        // left open.
        const std::string text = std::string(64 - cut.size(), 'a') + cut + ascii64 + rest + ascii64;
        quenlow::Utf8Probe probe;
        probe.feed(text);
        EXPECT_FALSE(probe.valid()) << testing::PrintToString(text);
    }

    // A fixed seed gives the same 3000 texts on each run.
    std::mt19937 random(11);
    const auto pick = [&](std::size_t n) { return std::uniform_int_distribution<std::size_t>(0, n - 1)(random); };

    for (int round = 0; round < 3000; ++round) {
        std::string text;
        const std::size_t pieces = 1 + pick(120);
        // bad equals pieces, an index the loop never reaches, about half the time, and those texts
        // stay valid.
        const std::size_t bad = pick(2) == 0 ? pick(pieces) : pieces; // about half the texts stay valid
        for (std::size_t i = 0; i < pieces; ++i) {
            text += i == bad ? invalid[pick(std::size(invalid))] : valid[pick(std::size(valid))];
            if (pick(8) == 0)
                text += ascii64;
        }
        quenlow::Utf8Probe byByte;
        for (char c : text)
            byByte.feed(std::string_view(&c, 1));
        quenlow::Utf8Probe whole;
        whole.feed(text);
        quenlow::Utf8Probe chunked;
        // Chunks of 1 to 200 bytes cut sequences and blocks at random places. The byte-by-byte
        // probe is the reference for both other probes.
        for (std::string_view rest = text; !rest.empty();) {
            const std::size_t n = std::min(rest.size(), 1 + pick(200));
            chunked.feed(rest.substr(0, n));
            rest.remove_prefix(n);
        }
        ASSERT_EQ(whole.valid(), byByte.valid()) << testing::PrintToString(text);
        ASSERT_EQ(whole.charset(), byByte.charset()) << testing::PrintToString(text);
        ASSERT_EQ(chunked.valid(), byByte.valid()) << testing::PrintToString(text);
        ASSERT_EQ(chunked.charset(), byByte.charset()) << testing::PrintToString(text);
    }
}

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
    // Each case goes through normalizeBreaks and through BreakNormalizer split at every position.
    // "a\n\r" shows that an LF before a CR is two breaks, not one pair.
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

TEST(Latin1, ToUtf8AndBack)
{
    // Every byte value from 1 to 255; NUL is left out.
    std::string all;
    for (int c = 1; c < 256; ++c)
        all += static_cast<char>(c);
    const std::string utf8 = quenlow::utf8OfLatin1(all);
    // Bytes 1 to 127 stay one byte each and the 128 bytes from 128 up take two each, so 127 + 256
    // = 383.
    EXPECT_EQ(utf8.size(), 127u + 2 * 128u);
    EXPECT_TRUE(quenlow::isUtf8(utf8));
    EXPECT_TRUE(quenlow::fitsLatin1(utf8));
    EXPECT_EQ(quenlow::latin1Of(utf8), all);

    EXPECT_EQ(quenlow::utf8OfLatin1("caf\xE9"), "caf\xC3\xA9");
    // A NUL inside the input passes through and does not end the conversion.
    EXPECT_EQ(quenlow::utf8OfLatin1(std::string("a\0b", 3)), std::string("a\0b", 3));
    EXPECT_EQ(quenlow::latin1Of("\xC3\xBF" "a\xC2\x80"), "\xFF" "a\x80");
    EXPECT_TRUE(quenlow::fitsLatin1("\xC3\xBF"));    // U+00FF, the last that fits
    EXPECT_FALSE(quenlow::fitsLatin1("\xC4\x80"));   // U+0100
    EXPECT_FALSE(quenlow::fitsLatin1("a\xE2\x82\xAC")); // the euro sign
    EXPECT_FALSE(quenlow::isUtf8("caf\xE9"));
    EXPECT_TRUE(quenlow::isUtf8(""));
}

TEST(PutUtf8, EachLengthAtItsEdges)
{
    const std::pair<std::uint32_t, std::string> cases[] = {
        {0x41, "A"}, {0x7F, "\x7F"}, {0x80, "\xC2\x80"}, {0x7FF, "\xDF\xBF"}, {0x800, "\xE0\xA0\x80"},
        {0xFFFD, "\xEF\xBF\xBD"}, {0xFFFF, "\xEF\xBF\xBF"}, {0x10000, "\xF0\x90\x80\x80"}, {0x10FFFF, "\xF4\x8F\xBF\xBF"},
    };
    for (const auto& [code, bytes] : cases) {
        // Four bytes suffice for every code point here. putUtf8's return is used as the count of
        // bytes written.
        char out[4];
        EXPECT_EQ(std::string(out, quenlow::putUtf8(out, code)), bytes) << std::hex << code;
        EXPECT_TRUE(quenlow::isUtf8(bytes)) << std::hex << code;
    }
}

TEST(ByteOrderMark, EachMarkAndWhatStartsLikeOne)
{
    // last says no more bytes will follow. nullopt means byteOrderMark cannot decide yet, and
    // length is the mark's size, 0 when there is none.
    struct Row {
        std::string start;
        bool last;
        std::optional<Enc> encoding; // nullopt: more bytes could still tell
        std::size_t length;
    };
    // "<html>" is Bytes even with last false, because its first byte already rules out every mark.
    const Row rows[] = {
        {"\xEF\xBB\xBF<p>", true, Enc::Utf8Bom, 3},
        {"\xFF\xFE" "a\0"s, true, Enc::Utf16LE, 2},
        {"\xFE\xFF\0a"s, true, Enc::Utf16BE, 2},
        {"\xFF\xFE\0\0"s, true, Enc::Utf32LE, 4},
        {"\0\0\xFE\xFF"s, true, Enc::Utf32BE, 4},
        {"\xFF\xFE", true, Enc::Utf16LE, 2},
        {"\xFF\xFE", false, std::nullopt, 0},        // UTF-32LE starts so too
        {"\xFF\xFE\0"s, false, std::nullopt, 0},
        {"\xEF\xBB", false, std::nullopt, 0},
        {"\xEF\xBB", true, Enc::Bytes, 0},
        {"\0\0\xFE"s, true, Enc::Bytes, 0},
        {"", false, std::nullopt, 0},
        {"", true, Enc::Bytes, 0},
        {"<html>", false, Enc::Bytes, 0},
        {"\xBB\xEF\xBF", true, Enc::Bytes, 0},
    };
    for (const Row& r : rows) {
        const auto mark = quenlow::byteOrderMark(r.start, r.last);
        ASSERT_EQ(mark.has_value(), r.encoding.has_value()) << testing::PrintToString(r.start);
        if (mark) {
            EXPECT_EQ(quenlow::encodingName(mark->encoding), quenlow::encodingName(*r.encoding)) << testing::PrintToString(r.start);
            EXPECT_EQ(mark->length, r.length) << testing::PrintToString(r.start);
        }
    }
    EXPECT_EQ(quenlow::kUtf8Bom, "\xEF\xBB\xBF");
}

// The count runs on the kernel's loops, 64 bytes at a time: a CR LF across
// every place a block ends still counts one, and a CR ending a block pairs
// with an LF starting the next.
TEST_P(EachKernel, CountBreaksAsByteByByte)
{
    // Reference count: each CR is a break, and an LF is one only when no CR comes just before it.
    // So CR LF counts once and LF CR twice.
    const auto plainly = [](std::string_view s) {
        std::size_t n = 0;
        for (std::size_t i = 0; i < s.size(); ++i)
            n += s[i] == '\r' || (s[i] == '\n' && (i == 0 || s[i - 1] != '\r'));
        return n;
    };
    EXPECT_EQ(quenlow::countBreaks("a\r\nb\n\r"), 3u);
    EXPECT_EQ(quenlow::countBreaks(""), 0u);
    // Moves one CR LF, then one LF CR, through every position in texts up to 200 bytes. At 63, the
    // CR is the last byte of the first 64-byte block.
    for (std::size_t n = 0; n <= 200; ++n)
        for (std::size_t at = 0; at + 2 <= n; ++at) {
            std::string text(n, 'x');
            text.replace(at, 2, "\r\n");
            ASSERT_EQ(quenlow::countBreaks(text), 1u) << n << ", CR LF at " << at;
            text[at] = '\n';
            text[at + 1] = '\r';
            ASSERT_EQ(quenlow::countBreaks(text), 2u) << n << ", LF CR at " << at;
        }
    std::mt19937 random(5);
    const auto pick = [&](std::size_t n) { return std::uniform_int_distribution<std::size_t>(0, n - 1)(random); };
    // 500 random texts of 0 to 299 bytes drawn from CR, LF and x, each compared with the reference
    // count.
    for (int round = 0; round < 500; ++round) {
        std::string text(pick(300), 'x');
        for (char& c : text)
            c = "\r\nx"[pick(3)];
        ASSERT_EQ(quenlow::countBreaks(text), plainly(text)) << testing::PrintToString(text);
    }
}
