#include "TextStore.h"

#include <algorithm>
#include <cstring>

namespace {

// Chunks are cut near kChunk bytes and split again past kChunkMax, so an edit
// moves at most kChunkMax bytes and the chunk table stays a few thousand long.
constexpr std::size_t kChunk = 32 * 1024;
constexpr std::size_t kChunkMax = 64 * 1024;

bool isContinuation(unsigned char c)
{
    return (c & 0xC0) == 0x80;
}

// A cut at `at` must not part a UTF-8 sequence or a CR LF.
std::size_t cutNear(std::string_view s, std::size_t at)
{
    while (at < s.size() && (isContinuation(static_cast<unsigned char>(s[at])) || s[at] == '\n'))
        ++at;
    return at;
}

std::string utf8OfLatin1(std::string_view s)
{
    std::string out;
    out.reserve(s.size() + s.size() / 8);
    for (const char ch : s) {
        const auto c = static_cast<unsigned char>(ch);
        if (c < 0x80) {
            out += ch;
        } else {
            out += static_cast<char>(0xC0 | (c >> 6));
            out += static_cast<char>(0x80 | (c & 0x3F));
        }
    }
    return out;
}

} // namespace

std::string& TextStore::Chunk::owned()
{
    if (base) {
        own.assign(view());
        base.reset();
    }
    return own;
}

TextStore::Pos TextStore::unitsOf(std::string_view bytes) const
{
    if (encoding_ == Encoding::Latin1)
        return static_cast<Pos>(bytes.size());
    // One unit per character, two for a four-byte one.
    Pos units = 0;
    for (const char ch : bytes) {
        const auto c = static_cast<unsigned char>(ch);
        units += !isContinuation(c) + (c >= 0xF0);
    }
    return units;
}

void TextStore::measure(Chunk& chunk) const
{
    const std::string_view s = chunk.view();
    chunk.breaks = std::count(s.begin(), s.end(), '\n');
    chunk.ascii = encoding_ == Encoding::Latin1
                  || std::none_of(s.begin(), s.end(), [](char c) { return static_cast<unsigned char>(c) >= 0x80; });
    chunk.units = chunk.ascii ? static_cast<Pos>(s.size()) : unitsOf(s);
}

void TextStore::assign(std::string bytes, Encoding encoding)
{
    encoding_ = encoding;
    chunks_.clear();
    undo_.clear();
    redo_.clear();
    const auto base = std::make_shared<const std::string>(std::move(bytes));
    const std::string_view all(*base);
    chunks_.reserve(all.size() / kChunk + 1);
    for (std::size_t at = 0; at < all.size();) {
        const std::string_view rest = all.substr(at);
        const std::size_t cut = rest.size() <= kChunkMax ? rest.size() : cutNear(rest, kChunk);
        Chunk chunk;
        chunk.base = base;
        chunk.offset = at;
        chunk.size = cut;
        measure(chunk);
        chunks_.push_back(std::move(chunk));
        at += cut;
    }
    indexed_ = false;
    reindex();
}

void TextStore::latin1ToUtf8()
{
    if (encoding_ == Encoding::Utf8)
        return;
    encoding_ = Encoding::Utf8;
    for (Chunk& chunk : chunks_) {
        chunk.own = utf8OfLatin1(chunk.view());
        chunk.base.reset();
        measure(chunk);
    }
    for (auto* stack : {&undo_, &redo_}) {
        for (Edit& e : *stack) {
            e.removed = utf8OfLatin1(e.removed);
            e.inserted = utf8OfLatin1(e.inserted);
        }
    }
    for (std::size_t c = 0; c < chunks_.size(); ++c)
        if (chunks_[c].view().size() > kChunkMax)
            split(c);
    indexed_ = false;
    reindex();
}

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
    if (p >= units_)
        return {chunks_.size() - 1, chunks_.back().view().size()};
    // The chunk holding unit p: the last one starting at or before it.
    const auto it = std::upper_bound(unitStart_.begin(), unitStart_.begin() + static_cast<std::ptrdiff_t>(chunks_.size()), p);
    const auto c = static_cast<std::size_t>(it - unitStart_.begin() - 1);
    const Chunk& chunk = chunks_[c];
    Pos want = p - unitStart_[c];
    std::size_t i = 0;
    if (chunk.ascii) {
        i = static_cast<std::size_t>(want);
    } else {
        const std::string_view s = chunk.view();
        while (i < s.size()) {
            const auto b = static_cast<unsigned char>(s[i]);
            const Pos units = b >= 0xF0 ? 2 : 1;
            if (want < units)
                break;
            want -= units;
            ++i;
            while (i < s.size() && isContinuation(static_cast<unsigned char>(s[i])))
                ++i;
        }
    }
    // Between CR and LF is no place: back to the CR.
    if (i > 0 && i < chunk.view().size() && chunk.view()[i] == '\n')
        --i;
    return {c, i};
}

TextStore::Pos TextStore::positionOf(Where w) const
{
    reindex();
    if (chunks_.empty())
        return 0;
    const Chunk& chunk = chunks_[w.chunk];
    const Pos inside = chunk.ascii ? static_cast<Pos>(w.byte) : unitsOf(chunk.view().substr(0, w.byte));
    return unitStart_[w.chunk] + inside;
}

TextStore::Pos TextStore::clip(Pos p) const
{
    return positionOf(locate(p));
}

std::size_t TextStore::byteOf(Pos p) const
{
    const Where w = locate(p);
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
    while (i > 0 && isContinuation(static_cast<unsigned char>(s[i])))
        --i;
    if (i > 0 && s[i] == '\n')
        --i;
    return positionOf({c, i});
}

std::string_view TextStore::whole()
{
    reindex();
    if (chunks_.empty())
        return {};
    const std::shared_ptr<const std::string> base = chunks_.front().base;
    std::size_t at = 0;
    for (const Chunk& chunk : chunks_) {
        if (!base || chunk.base != base || chunk.offset != at)
            break;
        at += chunk.size;
    }
    if (base && at == base->size() && at == bytes_)
        return *base;
    auto all = std::make_shared<std::string>();
    all->reserve(bytes_);
    for (Chunk& chunk : chunks_) {
        const std::size_t size = chunk.view().size();
        all->append(chunk.view());
        chunk.own = std::string();
        chunk.base.reset();
        chunk.size = size;
    }
    const std::shared_ptr<const std::string> joined = std::move(all);
    at = 0;
    for (Chunk& chunk : chunks_) {
        chunk.base = joined;
        chunk.offset = at;
        at += chunk.size;
    }
    return *joined;
}

std::string TextStore::bytes(Pos from, Pos to) const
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
    // Chunks without a break are passed over whole.
    for (std::size_t c = w.chunk + 1; c-- > 0;) {
        const std::string_view s = chunks_[c].view();
        const std::size_t end = c == w.chunk ? w.byte : s.size();
        if (chunks_[c].breaks == 0 || end == 0)
            continue;
        const void* hit = memrchr(s.data(), '\n', end);
        if (hit)
            return positionOf({c, static_cast<std::size_t>(static_cast<const char*>(hit) - s.data()) + 1});
    }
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
        if (const void* hit = std::memchr(s.data() + begin, '\r', s.size() - begin))
            return positionOf({c, static_cast<std::size_t>(static_cast<const char*>(hit) - s.data())});
    }
    return length();
}

void TextStore::split(std::size_t c)
{
    // Halves until each piece is below the limit.
    while (chunks_[c].view().size() > kChunkMax) {
        std::string& s = chunks_[c].owned();
        const std::size_t cut = cutNear(s, std::max(kChunk, s.size() - kChunk));
        if (cut >= s.size())
            break;
        Chunk tail;
        tail.own = s.substr(cut);
        s.resize(cut);
        measure(tail);
        measure(chunks_[c]);
        chunks_.insert(chunks_.begin() + static_cast<std::ptrdiff_t>(c) + 1, std::move(tail));
    }
}

void TextStore::apply(Pos from, Pos to, std::string_view bytes)
{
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
    measure(chunks_[a.chunk]);
    if (chunks_[a.chunk].view().empty() && chunks_.size() > 1)
        chunks_.erase(chunks_.begin() + static_cast<std::ptrdiff_t>(a.chunk));
    else
        split(a.chunk);
    indexed_ = false;
    reindex();
}

void TextStore::replace(Pos from, Pos to, std::string_view bytes, bool typing)
{
    from = clip(from);
    to = clip(std::max(from, to));
    if (from == to && bytes.empty())
        return;
    Edit edit {from, this->bytes(from, to), std::string(bytes), typing};
    apply(from, to, bytes);
    redo_.clear();
    if (typing && !undo_.empty()) {
        Edit& last = undo_.back();
        if (last.typing && edit.removed.empty() && last.at + unitsOf(last.inserted) == from) {
            last.inserted += edit.inserted;
            return;
        }
    }
    undo_.push_back(std::move(edit));
}

TextStore::Change TextStore::undo()
{
    if (undo_.empty())
        return {};
    Edit edit = std::move(undo_.back());
    undo_.pop_back();
    const Pos inserted = unitsOf(edit.inserted);
    apply(edit.at, edit.at + inserted, edit.removed);
    const Change change {edit.at, inserted, unitsOf(edit.removed)};
    edit.typing = false;
    redo_.push_back(std::move(edit));
    return change;
}

TextStore::Change TextStore::redo()
{
    if (redo_.empty())
        return {};
    Edit edit = std::move(redo_.back());
    redo_.pop_back();
    const Pos removed = unitsOf(edit.removed);
    apply(edit.at, edit.at + removed, edit.inserted);
    const Change change {edit.at, removed, unitsOf(edit.inserted)};
    undo_.push_back(std::move(edit));
    return change;
}

TextStore::Change TextStore::nextUndo() const
{
    if (undo_.empty())
        return {};
    const Edit& e = undo_.back();
    return {e.at, unitsOf(e.inserted), unitsOf(e.removed)};
}

TextStore::Change TextStore::nextRedo() const
{
    if (redo_.empty())
        return {};
    const Edit& e = redo_.back();
    return {e.at, unitsOf(e.removed), unitsOf(e.inserted)};
}
