/*
 * Tests for LineList: splitting text into lines at CR LF, a lone CR or a lone LF; a NUL byte
 * ending the text; writing every line back with a CR LF after it, and reading that back to the
 * same lines; and editing by index, with std::out_of_range for an index past the end. Each test
 * builds its own list, so no state is shared between them.
 */
#include "quenlow/LineList.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <vector>

using namespace std::string_literals;
using quenlow::LineList;
using Lines = std::vector<std::string>;

namespace {

// One splitting case: a label printed on failure, the input text, and the lines LineList must
// return for it.
struct SplitCase {
    const char* name;
    std::string text;
    Lines lines;
};

// Runs one text through a new list, so setText and lines() are checked together, with no earlier
// content to replace.
Lines split(const std::string& text)
{
    LineList list;
    list.setText(text);
    return list.lines();
}

} // namespace

TEST(LineList, SplitsAtEveryKindOfBreak)
{
    // The texts with "s" suffixes are std::string literals, so the NUL and the bytes after it
    // reach setText. A plain char literal would stop at the NUL. For example, "a\r\n\0b\r\nc"
    // gives only {"a"}.
    const SplitCase cases[] = {
        {"empty", "", {}},
        {"one line, no break", "a", {"a"}},
        {"final CR LF adds no line", "a\r\n", {"a"}},
        {"final lone CR adds no line", "a\r", {"a"}},
        {"final lone LF adds no line", "a\n", {"a"}},
        {"CR LF", "a\r\nb", {"a", "b"}},
        {"lone CR", "a\rb", {"a", "b"}},
        {"lone LF", "a\nb", {"a", "b"}},
        {"LF CR is two breaks", "a\n\rb", {"a", "", "b"}},
        {"CR CR LF is two breaks", "a\r\r\nb", {"a", "", "b"}},
        {"a single break is one empty line", "\r\n", {""}},
        {"two breaks are two empty lines", "\r\n\r\n", {"", ""}},
        {"empty line before the end", "a\r\n\r\n", {"a", ""}},
        {"leading empty line", "\nb", {"", "b"}},
        {"mixed breaks", "a\rb\nc\r\nd", {"a", "b", "c", "d"}},
        {"blanks are kept", " \t a \t ", {" \t a \t "}},
        {"high bytes are plain", "\xe9\xff\r\n\xa0", {"\xe9\xff", "\xa0"}},
        {"NUL ends the text", "a\0b"s, {"a"}},
        {"NUL after a break", "a\r\n\0b\r\nc"s, {"a"}},
        {"NUL first", "\0a"s, {}},
        {"NUL between CR and LF", "a\r\0\nb"s, {"a"}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(split(c.text), c.lines) << c.name;
}

TEST(LineList, SetTextReplacesTheLines)
{
    LineList list;
    list.setText("a\r\nb\r\nc");
    list.setText("x");
    EXPECT_EQ(list.lines(), Lines{"x"});
    list.setText("");
    EXPECT_EQ(list.count(), 0u);
}

TEST(LineList, TextEndsEveryLineWithCrLf)
{
    // Each case is checked both ways: the appended lines must give the text, and setText of that
    // text must give back the same lines. {""} and "\r\n" pair up because a final break adds no
    // line.
    const std::pair<Lines, std::string> cases[] = {
        {{}, ""},
        {{""}, "\r\n"},
        {{"a"}, "a\r\n"},
        {{"", ""}, "\r\n\r\n"},
        {{"a", "", "b"}, "a\r\n\r\nb\r\n"},
    };
    for (const auto& [lines, text] : cases) {
        LineList list;
        for (const auto& line : lines)
            list.append(line);
        EXPECT_EQ(list.text(), text);

        LineList again;
        again.setText(text);
        EXPECT_EQ(again.lines(), lines) << "round trip of " << testing::PrintToString(text);
    }
}

TEST(LineList, EditsByIndex)
{
    LineList list;
    list.setText("a\nb\nc\nd");
    // Erasing index 3 before index 1 keeps the later index valid. Erasing 1 first would shift "d"
    // down to index 2.
    list.erase(3);
    list.erase(1);
    EXPECT_EQ(list.lines(), (Lines{"a", "c"}));
    list.replace(0, "x");
    EXPECT_EQ(list.get(0), "x");
    EXPECT_EQ(list.text(), "x\r\nc\r\n");
    list.erase(0);
    list.erase(0);
    EXPECT_EQ(list.count(), 0u);
    EXPECT_EQ(list.text(), "");

    list.append("z");
    list.clear();
    EXPECT_EQ(list.count(), 0u);
}

// After each failed call the lines must be unchanged, so a rejected index must not leave a partial
// edit behind.
TEST(LineList, RejectsIndexesPastTheEnd)
{
    LineList list;
    list.setText("a\r\nb");
    EXPECT_THROW(list.erase(2), std::out_of_range);
    EXPECT_THROW(list.replace(2, "x"), std::out_of_range);
    EXPECT_THROW(static_cast<void>(list.get(2)), std::out_of_range);
    EXPECT_EQ(list.lines(), (Lines{"a", "b"}));
}
