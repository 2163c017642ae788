#include "EachKernel.h"
#include "simd/ByteScan.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <random>
#include <string>
#include <string_view>

using namespace std::string_view_literals;
using quenlow::detail::ByteSet;
using quenlow::detail::functionsOf;

namespace {

// Exactly `text` on the heap, so that a kernel reading past it is caught under a sanitizer.
struct Exact {
    explicit Exact(std::string_view text) : size(text.size()), bytes(new char[text.size() + 1])
    {
        std::copy(text.begin(), text.end(), bytes.get());
    }
    std::string_view view() const { return {bytes.get(), size}; }
    std::size_t size;
    std::unique_ptr<char[]> bytes;
};

// The sets the library looks for, and the edges of what a set holds: NUL,
// bytes from 128 up, 16 members over 8 high nibbles.
struct Set {
    const char* name;
    std::string_view members;
};

constexpr Set kSets[] = {
    {"breaks", "\r\n"sv},
    {"exact form", "'\"\\@<\r\n\0"sv},
    {"in single quotes", "'\\\r\n"sv},
    {"one high byte", "\xE9"sv},
    {"full", "\0\x0D\x22\x2A\x30\x3F\x5C\x55\x80\x8E\x9A\x91\xC3\xCC\xF0\xFF"sv},
};

std::size_t findPlainly(std::string_view s, std::string_view members)
{
    const std::size_t at = s.find_first_of(members);
    return at == std::string_view::npos ? s.size() : at;
}

std::size_t countPlainly(std::string_view s, std::string_view members)
{
    return static_cast<std::size_t>(
        std::count_if(s.begin(), s.end(), [&](char c) { return members.find(c) != std::string_view::npos; }));
}

// The folded definition spelled out for a tag's bytes, which all have bit 5
// set: each byte is the tag's, or the tag's without bit 5.
std::size_t foldedPlainly(std::string_view s, const char (&four)[4])
{
    const auto same = [](char c, char t) { return c == t || c == static_cast<char>(t & ~0x20); };
    for (std::size_t i = 0; i + 4 <= s.size(); ++i)
        if (same(s[i], four[0]) && same(s[i + 1], four[1]) && same(s[i + 2], four[2]) && same(s[i + 3], four[3]))
            return i;
    return s.size() < 3 ? 0 : s.size() - 3;
}

// Texts of every length up to a few vectors of the widest kernel, each with
// a set member (or a tag) at every place: before, on and after each place
// where a vector ends.
std::vector<std::string> texts(std::string_view plant, char filler)
{
    std::vector<std::string> out;
    for (std::size_t n = 0; n <= 200; ++n) {
        out.emplace_back(n, filler);
        for (std::size_t at = 0; at + plant.size() <= n; ++at) {
            std::string s(n, filler);
            s.replace(at, plant.size(), plant);
            out.push_back(std::move(s));
        }
    }
    return out;
}

} // namespace

INSTANTIATE_TEST_SUITE_P(Kernels, EachKernel, testing::ValuesIn(quenlow::detail::availableKernels()), kernelName);

TEST_P(EachKernel, FindAndCountAsTheSetSays)
{
    const auto& k = functionsOf(GetParam());
    for (const Set& set : kSets) {
        const ByteSet bytes(set.members);
        for (const char member : set.members)
            for (const std::string& text : texts(std::string(3, member), 'a')) {
                const Exact s(text);
                ASSERT_EQ(k.find(s.bytes.get(), s.size, bytes), findPlainly(text, set.members))
                    << set.name << ", " << testing::PrintToString(text);
                ASSERT_EQ(k.count(s.bytes.get(), s.size, bytes), countPlainly(text, set.members))
                    << set.name << ", " << testing::PrintToString(text);
            }
    }
    // Members among bytes that differ from one in a bit, so share a nibble with it.
    std::mt19937 random(7);
    const auto pick = [&](std::size_t n) { return std::uniform_int_distribution<std::size_t>(0, n - 1)(random); };
    for (const Set& set : kSets) {
        const ByteSet bytes(set.members);
        for (int round = 0; round < 300; ++round) {
            std::string text(1 + pick(190), '\0');
            for (char& c : text) {
                c = set.members[pick(set.members.size())];
                if (pick(4) != 0)
                    c = static_cast<char>(c ^ (1 << pick(8)));
            }
            const Exact s(text);
            ASSERT_EQ(k.find(s.bytes.get(), s.size, bytes), findPlainly(text, set.members)) << set.name;
            ASSERT_EQ(k.count(s.bytes.get(), s.size, bytes), countPlainly(text, set.members)) << set.name;
        }
    }
}

TEST_P(EachKernel, FoldedFindsEachCaseOfTheFourBytes)
{
    const auto& k = functionsOf(GetParam());
    const char body[4] = {'<', 'b', 'o', 'd'};
    const char end[4] = {'<', '/', 'b', 'o'};
    for (const char (*four)[4] : {&body, &end})
        for (const std::string_view plant : {"<bod"sv, "<BoD"sv, "</BO"sv, "</bo"sv, "<b\xEF" "d"sv, "\x1C" "bod"sv, "<bo"sv})
            for (const std::string& text : texts(plant, 'x')) {
                // The kernel reads its n positions and three bytes more.
                const Exact s(text);
                const std::size_t positions = text.size() < 3 ? 0 : text.size() - 3;
                const std::size_t got = k.folded(s.bytes.get(), positions, *four);
                ASSERT_EQ(got, foldedPlainly(text, *four)) << std::string_view(*four, 4) << " in " << testing::PrintToString(text);
            }
}

// The cursor answers from the block it read last: asked along a text, from
// every place in turn or skipping about, it must say what a search from
// scratch says.
TEST_P(EachKernel, ByteCursorAnswersAsAFreshSearch)
{
    std::mt19937 random(3);
    const auto pick = [&](std::size_t n) { return std::uniform_int_distribution<std::size_t>(0, n - 1)(random); };
    for (const Set& set : kSets) {
        const ByteSet bytes(set.members);
        for (int round = 0; round < 200; ++round) {
            std::string text(pick(300), 'a');
            for (char& c : text)
                if (pick(1 + static_cast<std::size_t>(round % 40)) == 0)
                    c = set.members[pick(set.members.size())];
            const Exact s(text);
            quenlow::detail::ByteCursor along(s.view(), bytes);
            for (std::size_t from = 0; from <= text.size(); ++from)
                ASSERT_EQ(along.next(from), from + findPlainly(std::string_view(text).substr(from), set.members))
                    << set.name << ", from " << from << " in " << testing::PrintToString(text);
            quenlow::detail::ByteCursor about(s.view(), bytes);
            for (int ask = 0; ask < 50; ++ask) {
                const std::size_t from = pick(text.size() + 1);
                ASSERT_EQ(about.next(from), from + findPlainly(std::string_view(text).substr(from), set.members))
                    << set.name << ", from " << from << " in " << testing::PrintToString(text);
            }
        }
    }
}

