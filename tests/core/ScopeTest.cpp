/*
 * Checks bodyScope on a table of HTML snippets covering tag case, attributes holding a quoted '>',
 * missing or misplaced tags and empty text.
 */
#include "quenlow/Scope.h"

#include <gtest/gtest.h>

#include <string>

using quenlow::TextRange;

TEST(BodyScope, FindsTheBodyElement)
{
    // Each expected range reads as a start offset and a length. In "<html><body>hi</body></html>"
    // the range starts at 6 and runs 15 bytes, through the '>' of the first </body> after it. When
    // no closing tag follows, the range runs to the end of the text.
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
