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
 * The bytes are held in chunks of a few ten kilobytes, in the pane's encoding
 * (Latin-1 or valid UTF-8), every line break as CR LF. A position counts
 * UTF-16 units, a line break two, so positions are the pane's own. An edit
 * touches one or two chunks and the chunk table, never the whole text; each
 * chunk knows its units and its line breaks, so lines are found without
 * reading the text.
 *
 *     TextStore store;
 *     store.assign("ab\r\ncd", TextStore::Encoding::Latin1);
 *     store.replace(1, 4, "X", false);   // "aXcd"
 *     store.undo();                      // "ab\r\ncd"
 */
class TextStore {
public:
    using Pos = std::int64_t;
    enum class Encoding { Latin1, Utf8 };

    /** What undo() or redo() changed: the edited range as it is now. */
    struct Change {
        Pos at = 0;
        Pos removed = 0;
        Pos inserted = 0;
    };

    /** Replaces the whole text and forgets the history; `bytes` must be normalised (CR LF) and valid in `encoding`. */
    void assign(std::string bytes, Encoding encoding);
    Encoding encoding() const { return encoding_; }
    /** Turns a Latin-1 text, and its history, into UTF-8. */
    void latin1ToUtf8();

    Pos length() const { return units_; }
    std::size_t byteSize() const { return bytes_; }
    /** Line breaks in the text. */
    Pos breakCount() const { return breaks_; }

    /** `p` clipped to the text and moved back to the start of its character (a CR LF is one). */
    Pos clip(Pos p) const;
    /** The byte offset of position `p` (clipped); and back, a byte inside a character giving that character. */
    std::size_t byteOf(Pos p) const;
    Pos positionOfByte(std::size_t offset) const;

    /**
     * The whole text as one run of bytes, valid until the next edit. An edited
     * text is first gathered into one piece again, which it then stays.
     */
    std::string_view whole();
    /** Bytes of [from, to), positions clipped. */
    std::string bytes(Pos from, Pos to) const;
    /** Calls `run` with the bytes of [from, to) in order, a chunk's share at a time. */
    template <typename Run> void visit(Pos from, Pos to, Run&& run) const;

    /** The start of the line holding `p`, and that line's end (where its CR is, or the text's end). */
    Pos lineStartAt(Pos p) const;
    Pos lineEndAt(Pos p) const;

    /**
     * Replaces [from, to) with `bytes` (normalised, valid in the encoding) and
     * records it for undo. Typing merges into the edit before when it goes on
     * where that one ended, so undo takes back a typed word at once.
     */
    void replace(Pos from, Pos to, std::string_view bytes, bool typing);
    bool canUndo() const { return !undo_.empty(); }
    bool canRedo() const { return !redo_.empty(); }
    Change undo();
    Change redo();
    /** What undo() or redo() would change, as the text is now: `removed` units at `at` give way to `inserted`. */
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
        bool ascii = true;
        std::string_view view() const { return base ? std::string_view(*base).substr(offset, size) : std::string_view(own); }
        std::string& owned();
    };
    struct Edit {
        Pos at = 0;
        std::string removed;
        std::string inserted;
        bool typing = false;
    };
    struct Where {
        std::size_t chunk;
        std::size_t byte;
    };

    Pos unitsOf(std::string_view bytes) const;
    void measure(Chunk& chunk) const;
    void reindex() const;
    Where locate(Pos p) const;
    Pos positionOf(Where w) const;
    void apply(Pos from, Pos to, std::string_view bytes);
    void split(std::size_t chunk);

    std::vector<Chunk> chunks_;
    Encoding encoding_ = Encoding::Utf8;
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
