#include "quenlow/Scope.h"

#include <gtest/gtest.h>

#include <string>

using quenlow::TextRange;

TEST(BodyScope, FindsTheBodyElement)
{
    const struct {
        const char* name;
        std::string text;
        TextRange scope;
    } cases[] = {
        {"lower case", "<html><body>hi</body></html>", {6, 15}},
        {"upper case with attributes", "<html><BODY x>hi</body></html>", {6, 17}},
        {"mixed case closing tag", "<BoDy>a</BODY>", {0, 14}},
        {"attributes with quotes and '>'", "<body class=\"a>b\">t</body>x", {0, 26}},
        {"first body, first closing tag after it", "<body>a</body><body>b</body>", {0, 14}},
        {"no <body: the whole text", "<p>hi</p></body>", {0, 16}},
        {"empty text", "", {0, 0}},
        {"no </body> after it: to the end", "x<body>abc", {1, 9}},
        {"</body> only before <body", "a</body>b<body>c", {9, 7}},
        {"</body> before and after", "</body><body>x</body>", {7, 14}},
        {"<body at the very end", "x<body", {1, 5}},
        {"a longer tag name still matches", "<bodyx>a</body>", {0, 15}},
        {"</body without >", "<body>a</body", {0, 13}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(quenlow::bodyScope(c.text), c.scope) << c.name;
}

// A tag the first chunk cuts off is held for the next, wherever the cut
// falls among the blocks the search reads at once.
TEST(BodyScope, ATagCutByAChunkEndIsHeldAtEveryOffset)
{
    for (std::size_t lead = 0; lead < 140; ++lead) {
        const std::string text = std::string(lead, 'x') + "<BODY>a</body>z";
        const quenlow::TextRange whole = quenlow::bodyScope(text);
        ASSERT_EQ(whole, (TextRange {lead, 14})) << lead;
        for (std::size_t cut = lead; cut <= lead + 13; ++cut) {
            quenlow::BodyFinder finder;
            std::size_t at = 0;
            TextRange scope {0, 0};
            const quenlow::BodyFinder::Sink sink = [&](quenlow::BodyPart part, std::string_view piece) {
                if (part == quenlow::BodyPart::Body && scope.length == 0)
                    scope.start = at;
                if (part == quenlow::BodyPart::Body)
                    scope.length += piece.size();
                at += piece.size();
            };
            finder.feed(std::string_view(text).substr(0, cut), sink);
            finder.feed(std::string_view(text).substr(cut), sink);
            finder.finish(sink);
            ASSERT_EQ(scope, whole) << lead << " bytes before <BODY>, cut at " << cut;
        }
    }
}
