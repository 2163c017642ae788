#pragma once

#include "quenlow/Kernel.h"
#include "quenlow/Script.h"

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace quenlow {

/** What a page holds that the default HTML form would change. */
enum class WarningKind {
    ScriptLineComment,   ///< an inline script with a "//" comment: joined, it swallows the rest
    ScriptLineBreaks,    ///< an inline script that needs its line breaks (no ";", a template literal over lines)
    PreformattedElement, ///< <pre>, <textarea>, <listing>, <xmp> or <plaintext>: lines and indentation go
    WhitespaceStyle,     ///< CSS "white-space: pre" (or pre-wrap, pre-line, break-spaces)
    JoiningTab,          ///< a TAB between two non-blank bytes: squeezed out, the two run together
};

struct PageWarning {
    WarningKind kind;
    std::size_t line;    ///< from 1, counting CR LF, lone CR and lone LF as one break each
    std::string detail;  ///< the element for PreformattedElement ("pre"), the value for WhitespaceStyle ("pre-wrap"),
                         ///< for JoiningTab the element whose text holds the TAB, or empty for text and tags

    friend bool operator==(const PageWarning&, const PageWarning&) = default;
};

/**
 * The sentence for a warning under the form `options` asks for, without
 * where or what to do:
 *
 *     warningText({WarningKind::ScriptLineComment, 12, ""}, options)
 *     // "inline script with a // comment will break when lines are joined"
 */
std::string warningText(const PageWarning& warning, const ScriptOptions& options);

/**
 * Whether the form `options` asks for changes what `kind` points at: the
 * HTML form trims every line, and unless it keeps the lines apart (writeln
 * without squeeze) joins them; squeezing also drops every TAB. TEXT mode,
 * "Force HTML as text" and the exact form show or keep the page as it is,
 * so nothing applies to them.
 */
bool warningApplies(WarningKind kind, const ScriptOptions& options);

/** Whether any kind applies to `options`: else the page need not be scanned at all. */
bool anyWarningApplies(const ScriptOptions& options);

/**
 * Finds, in one forward pass over a page fed in chunks of any size, the
 * places where joining and trimming its lines would change what it does. It
 * reads tags, comments and the raw text of script and style elements, and
 * tokenizes inline scripts just far enough to tell strings, comments and
 * regular expressions from code: no HTML or JavaScript parser, and it never
 * fails. Each script or style element gives at most one warning of a kind.
 * A preformatted element is named only when its content holds a line break
 * (or, squeezed, a TAB between two non-blank bytes), and its own white-space
 * style adds nothing to that; a TAB between two non-blank bytes elsewhere
 * is named once a line, or once for a script or style element that gives
 * no other warning.
 *
 *     PageScanner scan;
 *     scan.feed("<pre>\n  x\n</pre>");
 *     scan.finish();
 *     scan.warnings();   // {{PreformattedElement, 1, "pre"}}
 */
class PageScanner {
public:
    static constexpr unsigned kStopSetCount = 5; ///< the script tokenizer's sets of bytes to stop at

    /** `firstLine`: the line number of the first byte fed, for a scope that starts inside a file. */
    explicit PageScanner(std::size_t firstLine = 1);

    /**
     * For tests: a scanner that reads every tag byte by byte, without
     * passing over plain tags a block at a time; what it finds is what the
     * quick reading must find.
     */
    static PageScanner byteByByte(std::size_t firstLine = 1);

    void feed(std::string_view chunk);
    void finish();

    const std::vector<PageWarning>& warnings() const noexcept { return warnings_; }

private:
    enum class State { Text, TagOpen, Bang, Comment, Declaration, TagName, EndTag, EndTagName, Attributes, RawText };
    // What the text around a TAB is, for what dropping the TAB breaks.
    enum class TabPlace { None, Text, TagName, Attributes, Value, Code, Literal, Raw, Style, Element };
    enum class Js { Code, Slash, LineComment, BlockComment, String, Template, Regex, RegexClass };
    enum class Last { None, Word, Keyword, CloseParen, ControlParen, CloseBracket, Literal, Other };

    // The bytes the scanner hops between, as bits of the chunk's masks.
    enum Kinds : unsigned { Lt = 1, Gt = 2, DQuote = 4, SQuote = 8, Dash = 16, DashSp = 32 };
    template <unsigned Kinds> std::size_t find(std::size_t from) noexcept;
    std::size_t findQuote(char quote, std::size_t from) noexcept;
    const detail::MarkupBits& bitsAt(std::size_t block) noexcept;

    void feedRun(std::string_view chunk);
    TabPlace tabPlace() const noexcept;
    bool tabDropped(TabPlace place, char before, char after, std::size_t line);
    void closeElements(std::size_t from);
    void rawDone();
    std::size_t textRun(std::size_t from) noexcept;
    std::size_t rawRun(std::size_t from);
    std::size_t scriptRun(std::size_t from);
    void codeSpan(std::size_t from, std::size_t to);
    unsigned stopSet() const noexcept;
    std::uint64_t scriptBitsAt(std::size_t block, unsigned set) noexcept;
    std::uint64_t makeScriptBits(std::size_t block, unsigned set) noexcept;
    bool endTagMayStart(std::size_t at) const noexcept;
    std::size_t tagSpans(std::size_t from) noexcept;
    bool specialName(std::size_t at) const noexcept;
    void byte(char c);
    bool nameByte(char c);
    void tagDone();
    void rawByte(char c);
    void scriptByte(char c);
    void codeByte(char c);
    void endWord()
    {
        if (wordLength_ != 0)
            wordEnded();
    }
    void wordEnded();
    void lineBreakInCode();
    void warn(WarningKind kind, std::size_t line, std::string detail = {});
    void warnOnce(WarningKind kind, std::size_t line);
    bool checkStyle(std::string_view css, std::size_t line);
    std::size_t lineHere();
    void mark();
    std::size_t markLine();
    void settle(std::size_t upTo);
    void countTo(std::size_t pos);
    std::size_t lineEndLine();

    std::vector<PageWarning> warnings_;

    // Each 64-byte block of the chunk is classified once, however many
    // searches it serves, a batch at a time; the last, from a zero-padded copy.
    detail::MarkupFn classify_;
    detail::BreaksFn breaks_;
    detail::AnyOfFn anyOf_;
    bool quick_ = true;           // text and plain tags passed over by textRun()
    static constexpr std::size_t kBatch = 16;     // blocks classified at a time
    std::size_t batchStart_ = 0;
    std::size_t batchEnd_ = 0;                    // empty: none yet
    detail::MarkupBits bits_[kBatch] {};
    alignas(64) char pad_[64 + detail::kMarkupLookahead] = {};
    // The same for the bytes a script's tokenizer stops at.
    std::size_t scriptStart_ = 0;
    std::size_t scriptEnd_ = 0;
    std::size_t scriptBlocks_ = 0;
    unsigned scriptHave_ = 0;                   // the sets whose masks are made
    std::uint64_t scriptBits_[kStopSetCount][kBatch] {};

    // Lines are counted lazily, up to where a warning needs them.
    std::string_view chunk_;
    std::size_t at_ = 0;          // the byte of chunk_ being read
    std::size_t counted_ = 0;     // bytes of chunk_ whose breaks are in line_
    std::size_t line_;
    bool countPrevCR_ = false;

    State state_ = State::Text;
    std::size_t markLine_ = 0;    // where the tag being read began ...
    std::size_t markAt_ = 0;      // ... or, until a warning needs the line, its byte in chunk_
    bool markPending_ = false;
    std::string name_;            // tag name, lower case
    bool nameTooLong_ = false;
    std::string attributes_;      // what the tag holds after its name, lower case, bounded
    char quote_ = 0;              // inside a quoted attribute value
    int dashes_ = 0;              // comments: dashes seen in a row

    // Raw text: script, style, textarea and the like run to their end tag.
    std::string rawEnd_;          // "</script" and so on
    std::size_t rawMatched_ = 0;
    bool inlineScript_ = false;   // raw text is JavaScript to look into
    bool style_ = false;
    std::string styleText_;       // a style element's text, lower case, bounded
    bool warned_[5] = {};
    std::size_t rawTabLine_ = 0;  // the first TAB of the raw text that dropping breaks, or 0

    // Preformatted elements whose content is being read: each is named at its
    // end, if what it shows changes.
    struct OpenElement {
        std::string name;
        std::size_t line;         // of its start tag
        std::size_t contentLine;  // where its content begins
        std::size_t slot;         // its place among warnings_, in the order of the page
        bool raw;                 // textarea, xmp, plaintext: closed by rawByte()
        bool tab = false;         // holds a TAB that dropping breaks
    };
    std::vector<OpenElement> open_;
    std::size_t openTags_ = 0;    // of them, those an end tag in text closes (pre, listing)

    // A TAB that ends a chunk waits for the byte after it.
    struct PendingTab {
        bool waiting = false;
        TabPlace place = TabPlace::None;
        char before = 0;
        std::size_t line = 0;
    } tab_;
    char lastByte_ = 0;           // the byte before the chunk
    std::size_t lastTabLine_ = 0; // of the latest JoiningTab warning in text

    // The JavaScript tokenizer.
    Js js_ = Js::Code;
    char stringQuote_ = 0;
    bool escaped_ = false;
    bool slashRegex_ = false;     // the "/" being read may start a regular expression
    bool blockStar_ = false;
    Last last_ = Last::None;      // the last token of code
    Last lineEnd_ = Last::None;   // the last token before the latest break
    bool afterBreak_ = false;     // no code since the latest break
    bool prevCR_ = false;
    std::size_t lineEndAt_ = 0;   // the line of that token ...
    std::size_t lineEndPos_ = 0;  // ... or, until a warning needs it, its byte in chunk_
    bool lineEndPending_ = false;
    static constexpr std::size_t kWordMax = 16;   // longer words are no keywords: kept cut
    char word_[kWordMax] {};
    unsigned char wordLength_ = 0;
    bool lastWordReturn_ = false; // the last word of code was "return"
    char lastChar_ = 0;
    Last plusBase_ = Last::None;  // what came before a "+" or "-", to tell "a++" from "a +"
    // For each open "(", whether it follows if, for, while ... (deeper ones are not told apart).
    static constexpr std::size_t kParenMax = 1024;
    std::uint64_t parens_[kParenMax / 64] {};
    std::size_t parenDepth_ = 0;
    bool controlWord_ = false;
};

/** All warnings of a whole page: see PageScanner. */
std::vector<PageWarning> scanPage(std::string_view page, std::size_t firstLine = 1);

/** The number of line breaks in `text`: CR LF, lone CR and lone LF count one each. */
std::size_t countBreaks(std::string_view text);

} // namespace quenlow
