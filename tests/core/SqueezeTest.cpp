/*
 * Checks squeezeText. It escapes backslash, both quotes and @, turns CR into a space, drops LF and
 * TAB, and keeps blanks and high bytes. The tests also check that squeezedSize predicts the output
 * length exactly, that squeezing twice escapes the escapes, and that squeezeAppend split anywhere
 * matches one call.
 */
#include "quenlow/Script.h"
#include "quenlow/Squeeze.h"

#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <utility>

using namespace std::string_literals;
using quenlow::Mode;

TEST(Squeeze, Rewrites)
{
    // Each CR becomes a space and each LF is dropped, so "\r\n\r\n" gives two spaces and "a\nb"
    // gives "ab".
    const std::pair<std::string, std::string> cases[] = {
        {"", ""},
        {"a\t'b'\r\nc", R"(a\'b\' c)"},
        {"\"", R"(\")"},
        {R"(@\)", R"(\@\\)"},
        {"a\rb", "a b"},
        {"a\nb", "ab"},
        {"\r\n\r\n", "  "},
        {"  a  ", "  a  "},
        {"<p>\t</p>", "<p></p>"},
        {"\xe9\xa0\xff", "\xe9\xa0\xff"},
    };
    for (const auto& [in, out] : cases)
        EXPECT_EQ(quenlow::squeezeText(in), out) << testing::PrintToString(in);
}

TEST(Squeeze, SizeIsCountedExactly)
{
    // Runs of 70,000 @ and 70,000 LF pass 65,535 bytes, where every byte either doubles or
    // vanishes. A NUL sits mid-text.
    const std::string cases[] = {
        "", "a", "\t\n", "'\"\\@", "\r\r\n\n", std::string(100, '\'') + std::string(37, '\t') + "x",
        "ab\0c\r\n"s, std::string(70000, '@') + std::string(70000, '\n'),
    };
    for (const auto& in : cases)
        EXPECT_EQ(quenlow::squeezedSize(in), quenlow::squeezeText(in).size()) << testing::PrintToString(in.substr(0, 20));
}

TEST(Squeeze, TwiceEscapesTheEscapes)
{
    const std::string once = quenlow::squeezeText("say \"hi\"\r\n");
    EXPECT_EQ(once, R"(say \"hi\" )");
    EXPECT_EQ(quenlow::squeezeText(once), R"(say \\\"hi\\\" )");
}

TEST(Squeeze, CreateAfterSqueezeEscapesOnceMore)
{
    const std::string squeezed = quenlow::squeezeText("<p>\r\n  say \"hi\"\r\n</p>\r\n");
    // The generator escapes the squeezed backslashes and quotes once more, on top of squeezing's
    // own escapes.
    EXPECT_EQ(quenlow::generateScript(squeezed, {Mode::Html, false, false, true}), R"(document.write('<p>   say \\\"hi\\\" </p> ');)" "\r\n");
}

TEST(Squeeze, ChunkedMatchesOneCall)
{
    const std::string src = "a'\r\n\t\"b\\@\r\n  \xe9\t";
    const std::string whole = quenlow::squeezeText(src);
    // Splitting at every position gives the same text, so no byte's rewrite depends on the piece
    // it arrived in.
    for (std::size_t split = 0; split <= src.size(); ++split) {
        std::string out;
        quenlow::squeezeAppend(std::string_view(src).substr(0, split), out);
        quenlow::squeezeAppend(std::string_view(src).substr(split), out);
        EXPECT_EQ(out, whole) << "split at " << split;
    }
}
