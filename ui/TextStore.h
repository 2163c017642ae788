#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

/**
 * The text of a pane, with its lines and its undo history.
 *
 * The bytes are held as they came, in chunks of a few ten kilobytes, in the
 * pane's encoding (Latin-1 or valid UTF-8). CR LF, a lone LF and a lone CR
 * each end a line, and each is one line break of two positions whatever its
 * bytes; a position counts UTF-16 units, so positions are the pane's own, and
 * none lies between the CR and the LF of a CR LF. ownBytes(), whole(),
 * shared() and visit() give each line's own break; bytes() reads a range as
 * the positions count it, every break as CR LF, for what is laid out,
 * searched or shown. No chunk ends in the CR of a CR LF whose LF starts the
 * next, so each chunk knows its units and its line breaks by itself, and
 * lines are found without reading the text. An edit touches one or two chunks
 * and the chunk table, never the whole text; one that brings a lone CR and a
 * lone LF together makes them one CR LF.
 *
 * Every state of the text carries a modified flag, which undo and redo bring
 * back with it; marking a state clean makes every other one modified. A whole
 * text put in by adopt() is one step of the history, the text it replaced
 * moving there as it is, never copied.
 *
 *     TextStore store;
 *     store.assign("ab\ncd", TextStore::Encoding::Latin1);
 *     store.replace(1, 4, "X", false);   // "aXcd"
 *     store.undo();                      // "ab\ncd"
 */
class TextStore {
public:
    using Pos = std::int64_t;
    enum class Encoding { Latin1, Utf8 };

    /** What an edit, undo() or redo() changed: `removed` units at `at` gave way to `inserted`. */
    struct Change {
        Pos at = 0;
        Pos removed = 0;
        Pos inserted = 0;
        /** The whole text was replaced by another (a step made by adopt()). */
        bool whole = false;
    };

    /** What the pane keeps with a text and gets back with it on undo. */
    struct Origin {
        bool bom = false;    // a byte-order mark set aside by a load
        bool latin1 = false; // the text came as Latin-1
    };

    /**
     * At most this many texts replaced by adopt() are held for undo, and
     * beyond the last one only while they hold less than kKeptBytes in all;
     * the edits made before a text that goes can no longer be undone.
     */
    static constexpr std::size_t kKeptTexts = 4;
    static constexpr std::size_t kKeptBytes = std::size_t{256} << 20;

    /** Replaces the whole text and forgets the history; `bytes` must be valid in `encoding`. */
    void assign(std::string bytes, Encoding encoding);
    /** assign() of bytes held elsewhere too, which are shared, never copied. */
    void assign(std::shared_ptr<const std::string> bytes, Encoding encoding);
    /**
     * Shows `other`'s text (its history is dropped) in place of this one, as
     * one step that undo() takes back. The modified flag stays as it was.
     */
    void adopt(TextStore&& other);
    Encoding encoding() const { return encoding_; }
    /** Turns a Latin-1 text, and its history, into UTF-8. */
    void latin1ToUtf8();

    /** The break Enter and pasted text get: the text's first when it was assigned, CR LF when it had none. */
    std::string_view lineBreak() const { return lineBreak_; }
    const Origin& origin() const { return origin_; }
    void setOrigin(const Origin& origin) { origin_ = origin; }

    /** Whether the text differs from the state last marked clean by setModified(false). */
    bool modified() const { return modified_; }
    /**
     * Marks the current state modified, or clean, which makes every other
     * state in the history modified; typing then starts a new undo step.
     */
    void setModified(bool modified);

    Pos length() const { return units_; }
    std::size_t byteSize() const { return bytes_; }
    /** Line breaks in the text. */
    Pos breakCount() const { return breaks_; }

    /** `p` clipped to the text and moved back to the start of its character (a line break is one). */
    Pos clip(Pos p) const;
    /** The byte offset of position `p` (clipped); and back, a byte inside a character giving that character. */
    std::size_t byteOf(Pos p) const;
    Pos positionOfByte(std::size_t offset) const;

    /**
     * The whole text as one run of bytes, valid until the next edit. An edited
     * text is first gathered into one piece again, which it then stays.
     */
    std::string_view whole();
    /** whole() as a string of its own that no later edit changes; it shares the store's bytes. */
    std::shared_ptr<const std::string> shared();
    /** Bytes of [from, to), positions clipped, every break as CR LF. */
    std::string bytes(Pos from, Pos to) const;
    /** Bytes of [from, to), positions clipped, each break as it is. */
    std::string ownBytes(Pos from, Pos to) const;
    /** Calls `run` with the bytes of [from, to) as they are, in order, a chunk's share at a time. */
    template <typename Run> void visit(Pos from, Pos to, Run&& run) const;

    /** The start of the line holding `p`, and that line's end (where its break is, or the text's end). */
    Pos lineStartAt(Pos p) const;
    Pos lineEndAt(Pos p) const;
    /** The start of line `line`, counted from 0 (clipped to the lines there are), found from the chunks' break counts. */
    Pos lineStart(Pos line) const;
    /** The line holding `p`, counted from 0: the breaks before it. */
    Pos lineOf(Pos p) const;

    /**
     * Replaces [from, to) with `bytes` (valid in the encoding, breaks of any
     * kind) and records it for undo; returns what changed, which is wider than
     * [from, to) where a lone CR and a lone LF join at an edge. Typing merges
     * into the edit before when it goes on where that one ended, so undo takes
     * back a typed word at once.
     */
    Change replace(Pos from, Pos to, std::string_view bytes, bool typing);
    /** What replace() would change, as the text is now. */
    Change affected(Pos from, Pos to, std::string_view bytes) const;
    bool canUndo() const { return !undo_.empty(); }
    bool canRedo() const { return !redo_.empty(); }
    Change undo();
    Change redo();
    /** What undo() or redo() would change, as the text is now. */
    Change nextUndo() const;
    Change nextRedo() const;

private:
    // A chunk's bytes are its own once edited; until then a slice of the text
    // as it was assigned, which is kept whole and never copied.
    struct Chunk {
        std::shared_ptr<const std::string> base;
        std::size_t offset = 0;
        std::size_t size = 0;
        std::string own;
        Pos units = 0;
        Pos breaks = 0;
        bool direct = true;  // a byte is a unit: one-byte characters, breaks all CR LF
        bool oneByte = true; // one-byte characters, breaks of any kind
        std::string_view view() const { return base ? std::string_view(*base).substr(offset, size) : std::string_view(own); }
        std::string& owned();
    };
    // A text not shown, held by a whole-text step.
    struct Text {
        std::vector<Chunk> chunks;
        Encoding encoding = Encoding::Utf8;
        std::string lineBreak;
        Origin origin;
        Pos units = 0;
        std::size_t bytes = 0;
    };
    // An edit is held as the bytes it took and gave, each run whole in
    // itself: a break it joined is in both.
    struct Edit {
        Pos at = 0;
        std::string removed;
        std::string inserted;
        bool typing = false;
        bool modifiedBefore = false;
        bool modifiedAfter = false;
        std::unique_ptr<Text> other; // set for a whole-text step: the text it swaps with the one shown
    };
    struct Where {
        std::size_t chunk;
        std::size_t byte;
    };
    struct Window {
        Pos at = 0;
        std::string removed;
        std::string inserted;
    };

    Pos unitsOf(std::string_view bytes) const;
    void measure(Chunk& chunk) const;
    void reindex() const;
    Where locate(Pos p) const;
    Pos positionOf(Where w) const;
    int byteBefore(Where w) const;
    int byteAt(Where w) const;
    Window window(Pos from, Pos to, std::string_view bytes) const;
    void apply(Pos from, Pos to, std::string_view bytes);
    std::size_t split(std::size_t chunk);
    void mend(std::size_t chunk);
    void swapText(Text& other);
    void keepFewTexts();
    Change step(std::vector<Edit>& from, std::vector<Edit>& to, bool undoing);
    Change preview(const Edit& e, bool undoing) const;

    std::vector<Chunk> chunks_;
    Encoding encoding_ = Encoding::Utf8;
    std::string lineBreak_ = "\r\n";
    Origin origin_;
    bool modified_ = false;
    Pos units_ = 0;
    Pos breaks_ = 0;
    std::size_t bytes_ = 0;

    // Where each chunk starts, in units and breaks; rebuilt after an edit.
    mutable std::vector<Pos> unitStart_;
    mutable std::vector<Pos> breakStart_;
    mutable std::vector<std::size_t> byteStart_;
    mutable bool indexed_ = false;

    std::vector<Edit> undo_;
    std::vector<Edit> redo_;
};

template <typename Run> void TextStore::visit(Pos from, Pos to, Run&& run) const
{
    from = clip(from);
    to = clip(to);
    if (to <= from)
        return;
    Where a = locate(from);
    const Where b = locate(to);
    for (std::size_t c = a.chunk; c <= b.chunk && c < chunks_.size(); ++c) {
        const std::string_view s = chunks_[c].view();
        const std::size_t begin = c == a.chunk ? a.byte : 0;
        const std::size_t end = c == b.chunk ? b.byte : s.size();
        if (end > begin)
            run(std::string_view(s).substr(begin, end - begin));
    }
}
