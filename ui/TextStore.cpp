/*
 * Holds a pane's text as a table of chunks, each either a slice of one shared assigned string or
 * bytes of its own once edited, with each chunk's units, breaks and bytes summed into prefix
 * tables by reindex(). locate() turns a position into a chunk and byte and positionOf() turns it
 * back; the line queries use the break counts to pass over chunks without reading them. replace()
 * widens an edit with window() so that a CR LF it forms lies inside it, writes it with apply(),
 * which splits oversized chunks and mends a CR and LF parted by a boundary, then records an Edit.
 * undo() and redo() move Edits between the two stacks through step(), swapping whole texts for
 * steps made by adopt(). Whatever changes chunks_ must clear indexed_ and call reindex() before
 * positions are read again.
 */
#include "TextStore.h"

#include "quenlow/Text.h"

#include <algorithm>
#include <cstring>
#include <utility>

namespace {

// Chunks are cut near kChunk bytes and split again past kChunkMax, so an edit
// moves at most kChunkMax bytes and the chunk table stays a few thousand long.
constexpr std::size_t kChunk = 32 * 1024;
constexpr std::size_t kChunkMax = 64 * 1024;

bool isContinuation(unsigned char c)
{
    // Masks the top two bits: a UTF-8 continuation byte has the form 10xxxxxx.
    return (c & 0xC0) == 0x80;
}

// A cut at `at` must not part a UTF-8 sequence or a CR LF.
std::size_t cutNear(std::string_view s, std::size_t at)
{
    // Moves forward only, over continuation bytes and over an LF that follows a CR, so the cut
    // lands after the LF. If it runs to the end, it returns s.size() and the rest is not cut.
    while (at < s.size() && (isContinuation(static_cast<unsigned char>(s[at])) || (s[at] == '\n' && at > 0 && s[at - 1] == '\r')))
        ++at;
    return at;
}

// Break counts of one run: `all` counts a CR LF once, and `lone` counts the one-byte breaks, each
// of which takes one more unit than it has bytes.
struct Breaks {
    TextStore::Pos all = 0;
    TextStore::Pos lone = 0; // a CR or an LF on its own, one byte for two units
};

Breaks breaksIn(std::string_view s)
{
    const auto lf = static_cast<TextStore::Pos>(std::count(s.begin(), s.end(), '\n'));
    TextStore::Pos cr = 0;
    TextStore::Pos pairs = 0;
    const char* const data = s.data();
    for (const void* at = std::memchr(data, '\r', s.size()); at;) {
        const auto i = static_cast<std::size_t>(static_cast<const char*>(at) - data);
        ++cr;
        // A CR is paired only with an LF inside the same run; a CR ending the run counts as lone
        // here.
        pairs += i + 1 < s.size() && data[i + 1] == '\n';
        // Stops at the run's end instead of searching from one past it.
        at = i + 1 < s.size() ? std::memchr(data + i + 1, '\r', s.size() - i - 1) : nullptr;
    }
    // For "a\r\nb\rc\n": lf 2, cr 2, pairs 1, so all is 3 and lone is 2.
    return {lf + cr - pairs, lf + cr - 2 * pairs};
}

// Appends `s`, every lone CR or LF as CR LF.
void appendAsCrLf(std::string& out, std::string_view s)
{
    std::size_t i = 0;
    while (i < s.size()) {
        const std::size_t j = s.find_first_of("\r\n", i);
        if (j == std::string_view::npos) {
            out.append(s.substr(i));
            return;
        }
        out.append(s.substr(i, j - i));
        out += "\r\n";
        // Steps over both bytes of a CR LF and one byte of a lone break, so "a\nb\r\nc" becomes
        // "a\r\nb\r\nc".
        i = s[j] == '\r' && j + 1 < s.size() && s[j + 1] == '\n' ? j + 2 : j + 1;
    }
}

// The kind of the text's first break; a CR that is the last byte counts as a lone CR.
std::string firstBreak(std::string_view s)
{
    const std::size_t at = s.find_first_of("\r\n");
    if (at == std::string_view::npos)
        return "\r\n";
    if (s[at] == '\n')
        return "\n";
    return at + 1 < s.size() && s[at + 1] == '\n' ? "\r\n" : "\r";
}

} // namespace

// On first use, copies the slice into `own` and drops the shared base, so the chunk can be written
// without touching the assigned string. Later calls return `own` as it is.
std::string& TextStore::Chunk::owned()
{
    if (base) {
        own.assign(view());
        base.reset();
    }
    return own;
}

// A break is two units whatever its bytes, so each lone break adds one to the byte-based count. In
// Latin-1 "a\nb" gives 3 bytes plus 1, which is 4, and "a\r\nb" gives 4 plus 0.
TextStore::Pos TextStore::unitsOf(std::string_view bytes) const
{
    const Pos lone = breaksIn(bytes).lone;
    if (encoding_ == Encoding::Latin1)
        return static_cast<Pos>(bytes.size()) + lone;
    // One unit per character, two for a four-byte one.
    Pos units = 0;
    for (const char ch : bytes) {
        const auto c = static_cast<unsigned char>(ch);
        // Lead and ASCII bytes add one and continuation bytes add none; a lead of 0xF0 or above
        // adds a second unit for the surrogate pair. So C3 A9 counts 1 and F0 9F 98 80 counts 2.
        units += !isContinuation(c) + (c >= 0xF0);
    }
    return units + lone;
}

// Recounts from the chunk's bytes; call it after every change to them and before reindex().
void TextStore::measure(Chunk& chunk) const
{
    const std::string_view s = chunk.view();
    const Breaks breaks = breaksIn(s);
    chunk.breaks = breaks.all;
    chunk.oneByte = encoding_ == Encoding::Latin1
                    || std::none_of(s.begin(), s.end(), [](char c) { return static_cast<unsigned char>(c) >= 0x80; });
    // Only then does every byte equal one unit, because a CR LF is two bytes for two units;
    // locate() and positionOf() then skip the scan.
    chunk.direct = chunk.oneByte && breaks.lone == 0;
    chunk.units = chunk.direct ? static_cast<Pos>(s.size()) : unitsOf(s);
}

void TextStore::assign(std::string bytes, Encoding encoding)
{
    // Wraps the bytes in a shared string, so both overloads cut chunks in the same way.
    assign(std::make_shared<const std::string>(std::move(bytes)), encoding);
}

void TextStore::assign(std::shared_ptr<const std::string> base, Encoding encoding)
{
    encoding_ = encoding;
    chunks_.clear();
    undo_.clear();
    redo_.clear();
    modified_ = false;
    // Taken before cutting: the store's break kind comes from the first break of the text as
    // assigned.
    lineBreak_ = firstBreak(*base);
    const std::string_view all(*base);
    chunks_.reserve(all.size() / kChunk + 1);
    for (std::size_t at = 0; at < all.size();) {
        const std::string_view rest = all.substr(at);
        // A rest of kChunkMax bytes or less is taken whole. A 100 KiB text gives 32, 32 and a
        // final 36 KiB chunk. cutNear() keeps a CR LF together, so every chunk measures on its
        // own.
        const std::size_t cut = rest.size() <= kChunkMax ? rest.size() : cutNear(rest, kChunk);
        Chunk chunk;
        chunk.base = base;
        chunk.offset = at;
        chunk.size = cut;
        measure(chunk);
        chunks_.push_back(std::move(chunk));
        at += cut;
    }
    // Forces reindex() to rebuild even if the tables were current before.
    indexed_ = false;
    reindex();
}

// Only the text, encoding, break kind and origin trade places; the history and the modified flag
// stay. The shown totals are saved first because reindex() recomputes them from the new chunks;
// `other` keeps them for preview() and keepFewTexts().
void TextStore::swapText(Text& other)
{
    const Pos units = units_;
    const std::size_t bytes = bytes_;
    std::swap(chunks_, other.chunks);
    std::swap(encoding_, other.encoding);
    std::swap(lineBreak_, other.lineBreak);
    std::swap(origin_, other.origin);
    other.units = units;
    other.bytes = bytes;
    indexed_ = false;
    reindex();
}

void TextStore::adopt(TextStore&& other)
{
    Edit edit;
    edit.other = std::make_unique<Text>();
    // Moves other's chunks into a fresh Text, which swapText() then exchanges with the shown text,
    // so the Text ends up holding the replaced text, uncopied.
    edit.other->chunks = std::move(other.chunks_);
    edit.other->encoding = other.encoding_;
    edit.other->lineBreak = std::move(other.lineBreak_);
    edit.other->origin = other.origin_;
    // Leaves `other` empty but usable.
    other = TextStore();
    swapText(*edit.other);
    // Equal flags make undo and redo of this step leave the modified state alone.
    edit.modifiedBefore = edit.modifiedAfter = modified_;
    redo_.clear();
    undo_.push_back(std::move(edit));
    keepFewTexts();
}

void TextStore::keepFewTexts()
{
    std::size_t texts = 0;
    std::size_t bytes = 0;
    // From the newest back: the first text beyond the bound goes, with all before it.
    for (std::size_t i = undo_.size(); i-- > 0;) {
        if (!undo_[i].other)
            continue;
        ++texts;
        bytes += undo_[i].other->bytes;
        // `texts > 1` keeps the newest text even when it is over the byte bound. With five small
        // texts, the fifth from the newest goes with every older edit.
        if (texts > 1 && (texts > kKeptTexts || bytes > kKeptBytes)) {
            undo_.erase(undo_.begin(), undo_.begin() + static_cast<std::ptrdiff_t>(i) + 1);
            return;
        }
    }
}

void TextStore::setModified(bool modified)
{
    modified_ = modified;
    // One state at a time is the clean one: every other now differs from it.
    if (!modified)
        for (auto* stack : {&undo_, &redo_})
            for (Edit& e : *stack)
                e.modifiedBefore = e.modifiedAfter = true;
    // The top undo step now ends in this state, and typing after a mark cannot merge into it.
    if (!undo_.empty()) {
        undo_.back().modifiedAfter = modified;
        undo_.back().typing = false;
    }
    // Undoing the top redo step led to the current state, so redoing it starts from it.
    if (!redo_.empty())
        redo_.back().modifiedBefore = modified;
}

void TextStore::latin1ToUtf8()
{
    if (encoding_ == Encoding::Utf8)
        return;
    encoding_ = Encoding::Utf8;
    for (Chunk& chunk : chunks_) {
        // Each chunk is replaced by quenlow::utf8OfLatin1 of its bytes and becomes its own, so the
        // shared base is dropped.
        chunk.own = quenlow::utf8OfLatin1(chunk.view());
        chunk.base.reset();
        measure(chunk);
    }
    // Only the edits between here and the nearest other text are of this one.
    for (auto* stack : {&undo_, &redo_}) {
        // The walk runs from the newest Edit and stops at the first one holding `other`; that step
        // and all older ones are left as they are.
        for (auto e = stack->rbegin(); e != stack->rend() && !e->other; ++e) {
            e->removed = quenlow::utf8OfLatin1(e->removed);
            e->inserted = quenlow::utf8OfLatin1(e->inserted);
        }
    }
    for (std::size_t c = 0; c < chunks_.size(); ++c)
        if (chunks_[c].view().size() > kChunkMax)
            c += split(c) - 1;
    indexed_ = false;
    reindex();
}

// Const so that queries can call it, yet it writes the mutable tables and, through const_cast, the
// totals. Each table has n + 1 entries, the last holding the totals.
void TextStore::reindex() const
{
    if (indexed_)
        return;
    const std::size_t n = chunks_.size();
    unitStart_.resize(n + 1);
    breakStart_.resize(n + 1);
    byteStart_.resize(n + 1);
    Pos units = 0;
    Pos breaks = 0;
    std::size_t bytes = 0;
    for (std::size_t c = 0; c < n; ++c) {
        unitStart_[c] = units;
        breakStart_[c] = breaks;
        byteStart_[c] = bytes;
        units += chunks_[c].units;
        breaks += chunks_[c].breaks;
        bytes += chunks_[c].view().size();
    }
    unitStart_[n] = units;
    breakStart_[n] = breaks;
    byteStart_[n] = bytes;
    auto* self = const_cast<TextStore*>(this);
    self->units_ = units;
    self->breaks_ = breaks;
    self->bytes_ = bytes;
    indexed_ = true;
}

TextStore::Where TextStore::locate(Pos p) const
{
    reindex();
    if (chunks_.empty() || p <= 0)
        return {0, 0};
    // Any position at or past the end maps to the end of the last chunk; no position lies in the
    // middle of nothing.
    if (p >= units_)
        return {chunks_.size() - 1, chunks_.back().view().size()};
    // The chunk holding unit p: the last one starting at or before it.
    const auto it = std::upper_bound(unitStart_.begin(), unitStart_.begin() + static_cast<std::ptrdiff_t>(chunks_.size()), p);
    const auto c = static_cast<std::size_t>(it - unitStart_.begin() - 1);
    const Chunk& chunk = chunks_[c];
    const std::string_view s = chunk.view();
    Pos want = p - unitStart_[c];
    std::size_t i = 0;
    if (chunk.direct) {
        i = static_cast<std::size_t>(want);
        // Between CR and LF is no place: back to the CR.
        if (i > 0 && i < s.size() && s[i] == '\n')
            --i;
        return {c, i};
    }
    // Jumps by memchr over the bytes before the next break within the remaining budget. In
    // "ab\ncd", position 3: the LF is at 2, two units are spent, want is 1 at the break, and byte
    // 2 is returned.
    if (chunk.oneByte) {
        // From break to break: the bytes between are a unit each.
        while (i < s.size()) {
            const std::size_t limit = std::min(s.size(), i + static_cast<std::size_t>(want));
            const void* lf = std::memchr(s.data() + i, '\n', limit - i);
            const std::size_t end = lf ? static_cast<std::size_t>(static_cast<const char*>(lf) - s.data()) : limit;
            const void* cr = std::memchr(s.data() + i, '\r', end - i);
            const std::size_t at = cr ? static_cast<std::size_t>(static_cast<const char*>(cr) - s.data()) : end;
            want -= static_cast<Pos>(at - i);
            i = at;
            if (i == limit)
                break;
            // With one unit left the position falls inside the break, so the start of the break is
            // returned; with none it lies right before it.
            if (want < 2)
                break;
            want -= 2;
            i += s[i] == '\r' && i + 1 < s.size() && s[i + 1] == '\n' ? std::size_t{2} : std::size_t{1};
        }
        return {c, i};
    }
    const bool latin1 = encoding_ == Encoding::Latin1;
    while (i < s.size()) {
        const auto b = static_cast<unsigned char>(s[i]);
        Pos units = 1;
        std::size_t size = 1;
        if (b == '\r' || b == '\n') {
            units = 2;
            size = b == '\r' && i + 1 < s.size() && s[i + 1] == '\n' ? 2 : 1;
        } else if (!latin1 && b >= 0x80) {
            units = b >= 0xF0 ? 2 : 1;
            while (i + size < s.size() && isContinuation(static_cast<unsigned char>(s[i + size])))
                ++size;
        }
        // A position inside a surrogate pair or a break stops at that character's start, which is
        // how clip() moves positions back.
        if (want < units)
            break;
        want -= units;
        i += size;
    }
    return {c, i};
}

TextStore::Pos TextStore::positionOf(Where w) const
{
    reindex();
    if (chunks_.empty())
        return 0;
    const Chunk& chunk = chunks_[w.chunk];
    // Counts units only in the chunk's bytes before the place and adds the chunk's start from the
    // prefix table.
    const Pos inside = chunk.direct ? static_cast<Pos>(w.byte) : unitsOf(chunk.view().substr(0, w.byte));
    return unitStart_[w.chunk] + inside;
}

int TextStore::byteBefore(Where w) const
{
    // Looks back through earlier chunks, passing empty ones; -1 means the start of the text.
    if (w.byte > 0)
        return static_cast<unsigned char>(chunks_[w.chunk].view()[w.byte - 1]);
    for (std::size_t c = w.chunk; c-- > 0;)
        if (const std::string_view s = chunks_[c].view(); !s.empty())
            return static_cast<unsigned char>(s.back());
    return -1;
}

int TextStore::byteAt(Where w) const
{
    // The same search forward; -1 means the end of the text or an empty store.
    if (chunks_.empty())
        return -1;
    if (const std::string_view s = chunks_[w.chunk].view(); w.byte < s.size())
        return static_cast<unsigned char>(s[w.byte]);
    for (std::size_t c = w.chunk + 1; c < chunks_.size(); ++c)
        if (const std::string_view s = chunks_[c].view(); !s.empty())
            return static_cast<unsigned char>(s.front());
    return -1;
}

TextStore::Pos TextStore::clip(Pos p) const
{
    // The round trip through locate() snaps p onto a character start inside the text.
    return positionOf(locate(p));
}

std::size_t TextStore::byteOf(Pos p) const
{
    const Where w = locate(p);
    // locate() has already run reindex(), so byteStart_ is current here.
    return chunks_.empty() ? 0 : byteStart_[w.chunk] + w.byte;
}

TextStore::Pos TextStore::positionOfByte(std::size_t offset) const
{
    reindex();
    if (chunks_.empty())
        return 0;
    if (offset >= bytes_)
        return units_;
    const auto it = std::upper_bound(byteStart_.begin(), byteStart_.begin() + static_cast<std::ptrdiff_t>(chunks_.size()), offset);
    const auto c = static_cast<std::size_t>(it - byteStart_.begin() - 1);
    std::size_t i = offset - byteStart_[c];
    const std::string_view s = chunks_[c].view();
    // Backs over continuation bytes to the character's lead byte.
    while (i > 0 && isContinuation(static_cast<unsigned char>(s[i])))
        --i;
    // A CR LF never spans two chunks, so its CR is always in the same chunk as the LF.
    if (i > 0 && s[i] == '\n' && s[i - 1] == '\r')
        --i;
    return positionOf({c, i});
}

std::shared_ptr<const std::string> TextStore::shared()
{
    reindex();
    if (chunks_.empty())
        return std::make_shared<const std::string>();
    std::shared_ptr<const std::string> base = chunks_.front().base;
    std::size_t at = 0;
    for (const Chunk& chunk : chunks_) {
        // Ends the run at the first chunk that is not the next slice of the first chunk's base.
        if (!base || chunk.base != base || chunk.offset != at)
            break;
        at += chunk.size;
    }
    // The base is returned as it is only when the chunks cover all of it and nothing else.
    if (base && at == base->size() && at == bytes_)
        return base;
    auto all = std::make_shared<std::string>();
    all->reserve(bytes_);
    for (Chunk& chunk : chunks_) {
        const std::size_t size = chunk.view().size();
        all->append(chunk.view());
        // Assigning a fresh string frees the chunk's own bytes; the size is saved first because
        // view() used their length.
        chunk.own = std::string();
        chunk.base.reset();
        chunk.size = size;
    }
    base = std::move(all);
    at = 0;
    // Every chunk becomes a slice of the gathered string, so a later call finds one run and
    // returns it without copying.
    for (Chunk& chunk : chunks_) {
        chunk.base = base;
        chunk.offset = at;
        at += chunk.size;
    }
    return base;
}

std::string_view TextStore::whole()
{
    if (chunks_.empty())
        return {};
    // The chunks keep the gathered string alive.
    return *shared();
}

std::string TextStore::bytes(Pos from, Pos to) const
{
    std::string out;
    // The unit count only estimates the size; bytes() can come out longer where a lone break
    // becomes CR LF.
    out.reserve(static_cast<std::size_t>(std::max<Pos>(0, to - from)));
    visit(from, to, [&out](std::string_view piece) { appendAsCrLf(out, piece); });
    return out;
}

std::string TextStore::ownBytes(Pos from, Pos to) const
{
    std::string out;
    out.reserve(static_cast<std::size_t>(std::max<Pos>(0, to - from)));
    visit(from, to, [&out](std::string_view piece) { out.append(piece); });
    return out;
}

TextStore::Pos TextStore::lineStartAt(Pos p) const
{
    const Where w = locate(p);
    if (chunks_.empty())
        return 0;
    // Chunks without a break are passed over whole. The last break byte before
    // the place ends a line: no place lies between the CR and LF of a CR LF.
    for (std::size_t c = w.chunk + 1; c-- > 0;) {
        // In the chunk holding p only the bytes before it count.
        const std::string_view s = chunks_[c].view();
        const std::size_t end = c == w.chunk ? w.byte : s.size();
        if (chunks_[c].breaks == 0 || end == 0)
            continue;
        const void* lf = memrchr(s.data(), '\n', end);
        const std::size_t from = lf ? static_cast<std::size_t>(static_cast<const char*>(lf) - s.data()) + 1 : 0;
        // Only a CR after the last LF can be later than it; for a CR LF that search is empty and
        // the LF is the last break byte.
        const void* cr = memrchr(s.data() + from, '\r', end - from);
        const char* hit = cr ? static_cast<const char*>(cr) : static_cast<const char*>(lf);
        if (hit)
            return positionOf({c, static_cast<std::size_t>(hit - s.data()) + 1});
    }
    // No break before p: the place is on the first line.
    return 0;
}

TextStore::Pos TextStore::lineEndAt(Pos p) const
{
    const Where w = locate(p);
    for (std::size_t c = w.chunk; c < chunks_.size(); ++c) {
        const std::string_view s = chunks_[c].view();
        const std::size_t begin = c == w.chunk ? w.byte : 0;
        if (chunks_[c].breaks == 0 || begin >= s.size())
            continue;
        const void* lf = std::memchr(s.data() + begin, '\n', s.size() - begin);
        const std::size_t end = lf ? static_cast<std::size_t>(static_cast<const char*>(lf) - s.data()) : s.size();
        // Only a CR before the first LF can come first, so the hit is the first byte of the first
        // break: the CR of a CR LF or a lone break.
        const void* cr = std::memchr(s.data() + begin, '\r', end - begin);
        const char* hit = cr ? static_cast<const char*>(cr) : static_cast<const char*>(lf);
        if (hit)
            return positionOf({c, static_cast<std::size_t>(hit - s.data())});
    }
    // No break after p: the line runs to the text's end.
    return length();
}

TextStore::Pos TextStore::lineStart(Pos line) const
{
    reindex();
    line = std::min(line, breaks_);
    if (line <= 0)
        return 0;
    // The chunk holding break number `line`; no break is parted between two chunks.
    const auto it = std::lower_bound(breakStart_.begin(), breakStart_.begin() + static_cast<std::ptrdiff_t>(chunks_.size() + 1), line);
    const auto c = static_cast<std::size_t>(it - breakStart_.begin() - 1);
    const std::string_view s = chunks_[c].view();
    Pos left = line - breakStart_[c];
    for (std::size_t i = 0; i < s.size(); ++i) {
        if (s[i] != '\r' && s[i] != '\n')
            continue;
        if (s[i] == '\r' && i + 1 < s.size() && s[i + 1] == '\n')
            ++i;
        if (--left == 0)
            return positionOf({c, i + 1});
    }
    return length();
}

TextStore::Pos TextStore::lineOf(Pos p) const
{
    const Where w = locate(p);
    if (chunks_.empty())
        return 0;
    // The breaks before the chunk plus those in the chunk ahead of the place.
    return breakStart_[w.chunk] + breaksIn(chunks_[w.chunk].view().substr(0, w.byte)).all;
}

std::size_t TextStore::split(std::size_t c)
{
    // Halves until each piece is below the limit; returns the pieces made.
    std::size_t pieces = 1;
    while (chunks_[c].view().size() > kChunkMax) {
        std::string& s = chunks_[c].owned();
        // Cuts kChunk bytes or so from the end while the head keeps at least kChunk. A 100 KiB
        // chunk becomes 36, 32 and 32 KiB and the call returns 3.
        const std::size_t cut = cutNear(s, std::max(kChunk, s.size() - kChunk));
        // When no cut point is found before the end, the chunk stays as large as it is.
        if (cut >= s.size())
            break;
        Chunk tail;
        tail.own = s.substr(cut);
        s.resize(cut);
        measure(tail);
        measure(chunks_[c]);
        chunks_.insert(chunks_.begin() + static_cast<std::ptrdiff_t>(c) + 1, std::move(tail));
        ++pieces;
    }
    return pieces;
}

// The caller must reindex() afterwards; only the two chunks are remeasured.
void TextStore::mend(std::size_t c)
{
    // A CR ending chunk c and an LF starting the next are one break: the LF joins its CR.
    if (c + 1 >= chunks_.size())
        return;
    Chunk& next = chunks_[c + 1];
    const std::string_view s = chunks_[c].view();
    if (s.empty() || s.back() != '\r' || next.view().empty() || next.view().front() != '\n')
        return;
    chunks_[c].owned().push_back('\n');
    // A slice drops its first byte by narrowing, and an own chunk erases it; a next chunk left
    // empty is removed.
    if (next.base) {
        ++next.offset;
        --next.size;
    } else {
        next.own.erase(0, 1);
    }
    measure(chunks_[c]);
    measure(next);
    if (next.view().empty())
        chunks_.erase(chunks_.begin() + static_cast<std::ptrdiff_t>(c) + 1);
}

// Writes bytes without any history; from and to must already be clipped positions, as replace(),
// step() and window() give them.
void TextStore::apply(Pos from, Pos to, std::string_view bytes)
{
    // An empty store gets one empty chunk to write into.
    if (chunks_.empty())
        chunks_.emplace_back();
    const Where a = locate(from);
    const Where b = locate(to);
    // The edit becomes one chunk: a's head, the new bytes, b's tail.
    std::string& first = chunks_[a.chunk].owned();
    if (a.chunk == b.chunk) {
        first.replace(a.byte, b.byte - a.byte, bytes);
    } else {
        first.resize(a.byte);
        first.append(bytes);
        first.append(chunks_[b.chunk].view().substr(b.byte));
        chunks_.erase(chunks_.begin() + static_cast<std::ptrdiff_t>(a.chunk) + 1,
                      chunks_.begin() + static_cast<std::ptrdiff_t>(b.chunk) + 1);
    }
    const std::size_t c = a.chunk;
    measure(chunks_[c]);
    // A chunk left empty is removed unless it is the only one, and the chunks that now meet may
    // form a CR and an LF.
    if (chunks_[c].view().empty() && chunks_.size() > 1) {
        chunks_.erase(chunks_.begin() + static_cast<std::ptrdiff_t>(c));
        if (c > 0)
            mend(c - 1);
    } else {
        // Mends after the last piece split() made, then before the first, since the new bytes may
        // start with an LF or end with a CR.
        mend(c + split(c) - 1);
        if (c > 0)
            mend(c - 1);
    }
    indexed_ = false;
    reindex();
}

TextStore::Window TextStore::window(Pos from, Pos to, std::string_view bytes) const
{
    // A lone CR before the edit and an LF starting what follows it join, as do
    // a CR ending what comes before and a lone LF after it; the joined break
    // then belongs to the edit, so that the edit's runs are whole in themselves.
    const Where a = locate(from);
    const Where b = locate(to);
    const int before = byteBefore(a);
    const int after = byteAt(b);
    const int first = bytes.empty() ? after : static_cast<unsigned char>(bytes.front());
    const int last = bytes.empty() ? before : static_cast<unsigned char>(bytes.back());
    // With nothing inserted, the byte after the range decides. For "a\rb", replacing position 3 to
    // 4 with "\n" pulls the CR in: at is 1, removed "\rb" of 3 units, inserted "\r\n" of 2.
    const bool left = before == '\r' && first == '\n';
    const bool right = after == '\n' && last == '\r';
    Window w;
    // A lone CR is two units, so the edit starts two positions earlier.
    w.at = from - (left ? 2 : 0);
    w.removed = ownBytes(from, to);
    w.inserted.reserve(bytes.size() + 2);
    if (left) {
        w.removed.insert(0, 1, '\r');
        w.inserted += '\r';
    }
    w.inserted.append(bytes);
    if (right) {
        w.removed += '\n';
        w.inserted += '\n';
    }
    return w;
}

TextStore::Change TextStore::affected(Pos from, Pos to, std::string_view bytes) const
{
    from = clip(from);
    // An inverted range becomes empty at from.
    to = clip(std::max(from, to));
    // An empty range with nothing to insert changes nothing and, in replace(), records nothing.
    if (from == to && bytes.empty())
        return {from, 0, 0};
    const Window w = window(from, to, bytes);
    return {w.at, unitsOf(w.removed), unitsOf(w.inserted)};
}

TextStore::Change TextStore::replace(Pos from, Pos to, std::string_view bytes, bool typing)
{
    from = clip(from);
    to = clip(std::max(from, to));
    if (from == to && bytes.empty())
        return {from, 0, 0};
    Window w = window(from, to, bytes);
    const Change change {w.at, unitsOf(w.removed), unitsOf(w.inserted)};
    apply(w.at, w.at + change.removed, w.inserted);
    redo_.clear();
    // The flag from before the edit goes into the new step, so undo brings it back.
    const bool before = std::exchange(modified_, true);
    if (typing && !undo_.empty()) {
        Edit& last = undo_.back();
        // Merges only into a typing step that is not a whole-text step, removes nothing and starts
        // where the step's inserted bytes ended. setModified() clears `typing`, so no merge
        // crosses a clean mark.
        if (last.typing && !last.other && w.removed.empty() && last.at + unitsOf(last.inserted) == w.at) {
            last.inserted += w.inserted;
            return change;
        }
    }
    Edit edit;
    edit.at = w.at;
    edit.removed = std::move(w.removed);
    edit.inserted = std::move(w.inserted);
    edit.typing = typing;
    edit.modifiedBefore = before;
    edit.modifiedAfter = true;
    undo_.push_back(std::move(edit));
    return change;
}

TextStore::Change TextStore::preview(const Edit& e, bool undoing) const
{
    // A whole-text step removes every unit shown and puts in all of the other text's.
    if (e.other)
        return {0, units_, e.other->units, true};
    const std::string& now = undoing ? e.inserted : e.removed;
    const std::string& then = undoing ? e.removed : e.inserted;
    return {e.at, unitsOf(now), unitsOf(then)};
}

TextStore::Change TextStore::step(std::vector<Edit>& from, std::vector<Edit>& to, bool undoing)
{
    if (from.empty())
        return {};
    Edit edit = std::move(from.back());
    from.pop_back();
    // Computed before the edit is applied, since applying changes the totals it reads.
    const Change change = preview(edit, undoing);
    if (edit.other)
        swapText(*edit.other);
    else
        apply(edit.at, edit.at + change.removed, undoing ? edit.removed : edit.inserted);
    modified_ = undoing ? edit.modifiedBefore : edit.modifiedAfter;
    // A step that moved between the stacks never takes merged typing.
    edit.typing = false;
    to.push_back(std::move(edit));
    return change;
}

TextStore::Change TextStore::undo()
{
    return step(undo_, redo_, true);
}

TextStore::Change TextStore::redo()
{
    return step(redo_, undo_, false);
}

TextStore::Change TextStore::nextUndo() const
{
    // An empty Change when there is nothing to undo.
    return undo_.empty() ? Change {} : preview(undo_.back(), true);
}

TextStore::Change TextStore::nextRedo() const
{
    // An empty Change when there is nothing to redo.
    return redo_.empty() ? Change {} : preview(redo_.back(), false);
}
