/*
 * Turns a byte stream, fed in chunks, into text. SourceDecoder first settles the encoding from a
 * byte order mark or, lacking one, from NULs alternating with text bytes in the first four bytes,
 * holding up to four bytes in held_ until it can tell. Bytes and UTF-8 with a mark then pass
 * through as they are, while UTF-16 and UTF-32 code units are transcoded to UTF-8 in buffer_. A
 * NUL byte or zero unit ends the stream, and its byte offset from the stream's first byte is kept
 * for cutAt(). Callers feed chunks in order and call finish once, which flushes a broken tail as
 * U+FFFD; decodeSource does this for one whole buffer.
 */
#include "quenlow/SourceText.h"

#include <algorithm>

namespace quenlow {

namespace {

using namespace std::string_view_literals;
using Encoding = SourceDecoder::Encoding;

constexpr std::uint32_t kReplacement = 0xFFFD;
constexpr std::string_view kReplacementUtf8 = "\xEF\xBF\xBD";

// Pairs a byte order mark with the encoding it announces. The sv literals in kMarks keep their
// embedded NUL bytes, so each mark's view has its full length.
struct Mark {
    std::string_view bytes;
    Encoding encoding;
};

// UTF-32LE comes before UTF-16LE, whose mark is the start of its own.
constexpr Mark kMarks[] = {
    {"\xEF\xBB\xBF"sv, Encoding::Utf8Bom},
    {"\xFF\xFE\0\0"sv, Encoding::Utf32LE},
    {"\0\0\xFE\xFF"sv, Encoding::Utf32BE},
    {"\xFF\xFE"sv, Encoding::Utf16LE},
    {"\xFE\xFF"sv, Encoding::Utf16BE},
};

/** The mark `start` begins with (Bytes, empty, for none); nullopt while more input could still change that. */
std::optional<Mark> findMark(std::string_view start, bool last)
{
    // Example: "\xFF\xFE" alone, with more input to come, is a prefix of the UTF-32LE mark, so the
    // answer waits; with last set it falls through to UTF-16LE. "\xFF\xFEA\0" fails UTF-32LE at
    // its third byte and is UTF-16LE.
    for (const Mark& m : kMarks) {
        const std::size_t k = std::min(start.size(), m.bytes.size());
        if (start.substr(0, k) != m.bytes.substr(0, k))
            continue;
        if (k == m.bytes.size())
            return m;
        if (!last)
            return std::nullopt;
    }
    // This is reached only when no mark applies, and an empty start with last set also ends here
    // as Bytes with an empty mark.
    return Mark{{}, Encoding::Bytes};
}

// Tells whether a byte can be the non-NUL half of a UTF-16 unit in ordinary text: any byte from
// 0x20 up, or tab, LF, FF or CR.
bool textUnit(unsigned char c) noexcept
{
    return c >= 0x20 || c == '\t' || c == '\n' || c == '\f' || c == '\r';
}

std::uint32_t byteAt(const char* p, int i) noexcept
{
    return static_cast<unsigned char>(p[i]);
}

// Reads one code unit at p. UTF-32BE and any other value take the default big-endian 4-byte read,
// so e must be one of the four wide encodings.
std::uint32_t load(Encoding e, const char* p) noexcept
{
    switch (e) {
    case Encoding::Utf16LE: return byteAt(p, 0) | byteAt(p, 1) << 8;
    case Encoding::Utf16BE: return byteAt(p, 0) << 8 | byteAt(p, 1);
    case Encoding::Utf32LE: return byteAt(p, 0) | byteAt(p, 1) << 8 | byteAt(p, 2) << 16 | byteAt(p, 3) << 24;
    default: return byteAt(p, 0) << 24 | byteAt(p, 1) << 16 | byteAt(p, 2) << 8 | byteAt(p, 3);
    }
}

// Writes c as 1 to 4 UTF-8 bytes and returns the new end, so 0xE9 becomes C3 A9. unit() replaces
// surrogates and values above 0x10FFFF before calling this.
char* putUtf8(char* out, std::uint32_t c) noexcept
{
    const auto put = [&out](std::uint32_t b) { *out++ = static_cast<char>(b); };
    if (c < 0x80) {
        put(c);
    } else if (c < 0x800) {
        put(0xC0 | c >> 6);
        put(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
        put(0xE0 | c >> 12);
        put(0x80 | (c >> 6 & 0x3F));
        put(0x80 | (c & 0x3F));
    } else {
        put(0xF0 | c >> 18);
        put(0x80 | (c >> 12 & 0x3F));
        put(0x80 | (c >> 6 & 0x3F));
        put(0x80 | (c & 0x3F));
    }
    return out;
}

} // namespace

// Routes each chunk by state: still sniffing, passing bytes through, or transcoding. The returned
// view points into buffer_ or into chunk itself, and the next feed or finish may clear buffer_, so
// callers copy the text before calling again.
std::string_view SourceDecoder::feed(std::string_view chunk)
{
    if (ended_)
        return {};
    if (encoding_ == Encoding::Unknown)
        return sniff(chunk, false);
    if (!decoding())
        return plain(chunk);
    buffer_.clear();
    decode(chunk);
    return buffer_;
}

std::string_view SourceDecoder::finish()
{
    if (ended_)
        return {};
    // Input that ended before the encoding was settled is sniffed with last set, which always
    // settles it. If transcoding was chosen, buffer_ then holds what sniff decoded, and the
    // leftovers below are added to it.
    if (encoding_ == Encoding::Unknown) {
        const std::string_view text = sniff({}, true);
        if (!decoding() || ended_)
            return text;
    } else if (!decoding()) {
        return {};
    } else {
        buffer_.clear();
    }
    // A high surrogate with nothing after it and a partial unit of 1 to 3 bytes each become one
    // U+FFFD.
    if (high_ != 0)
        buffer_ += kReplacementUtf8;
    if (heldLength_ != 0)
        buffer_ += kReplacementUtf8;
    high_ = 0;
    heldLength_ = 0;
    return buffer_;
}

std::string_view SourceDecoder::sniff(std::string_view chunk, bool last)
{
    // The held bytes and enough of the chunk to tell; the chunk itself is not copied.
    char start[4];
    // start holds the bytes kept in held_, followed by up to 4 - held bytes of the chunk.
    const std::size_t held = heldLength_;
    std::copy_n(held_, held, start);
    const std::size_t take = std::min(sizeof start - held, chunk.size());
    std::copy_n(chunk.data(), take, start + held);
    const std::optional<Mark> mark = findMark(std::string_view(start, held + take), last);
    // The encoding stays undecided only while start is shorter than a mark it could still be,
    // which means take equalled chunk.size(). The whole chunk is therefore kept in held_, and
    // nothing is dropped.
    if (!mark) {
        std::copy_n(start, held + take, held_);
        heldLength_ = held + take;
        return {};
    }

    encoding_ = mark->encoding;
    if (encoding_ == Encoding::Bytes) {
        // With no mark, the first four bytes are tested for unmarked UTF-16, and unmarked_ records
        // that the encoding was inferred this way.
        const Encoding wide = unmarkedUtf16(std::string_view(start, held + take), last);
        if (wide == Encoding::Unknown) {
            std::copy_n(start, held + take, held_);
            heldLength_ = held + take;
            encoding_ = Encoding::Unknown;
            return {};
        }
        encoding_ = wide;
        unmarked_ = wide != Encoding::Bytes;
    }
    heldLength_ = 0;
    buffer_.clear();
    const std::size_t length = mark->bytes.size();
    // Bytes past the mark come from two places, the held ones and the chunk. Held "\xFF\xFE" with
    // chunk "A\0B\0" gives a 2-byte mark, an empty heldRest and the whole chunk as rest. Nothing
    // held with chunk "\xEF\xBB\xBFab" gives rest "ab".
    const std::string_view heldRest = length < held ? std::string_view(start + length, held - length)
                                                    : std::string_view();
    const std::string_view rest = chunk.substr(length > held ? length - held : 0);
    // Offsets count from the stream's first byte with the mark included, so a cut reported later
    // is a position in the original bytes.
    offset_ = length;
    if (!decoding()) {
        if (heldRest.empty())
            return plain(rest);
        // The two pieces must be joined, so they are copied into buffer_, and a NUL in the held
        // part keeps the chunk from being added.
        buffer_.assign(plain(heldRest));
        if (!ended_)
            buffer_ += plain(rest);
        return buffer_;
    }
    decode(heldRest);
    if (!ended_)
        decode(rest);
    return buffer_;
}

// Passes bytes through unchanged. The first NUL ends the stream, is recorded at its stream offset,
// and is left out together with everything after it; offset_ advances only when no NUL is found.
std::string_view SourceDecoder::plain(std::string_view bytes) noexcept
{
    const std::size_t nul = bytes.find('\0');
    if (nul != std::string_view::npos) {
        end(offset_ + nul);
        return bytes.substr(0, nul);
    }
    offset_ += bytes.size();
    return bytes;
}

void SourceDecoder::decode(std::string_view bytes)
{
    const std::size_t width = encoding_ == Encoding::Utf16LE || encoding_ == Encoding::Utf16BE ? 2 : 4;
    // No unit writes more than 4 bytes, a lone high surrogate's U+FFFD included.
    const std::size_t before = buffer_.size();
    // Reserves 4 bytes for every whole unit, held bytes included, plus one more 4-byte slot. A
    // high surrogate left from an earlier call wrote nothing then, and the unit after it here may
    // write its U+FFFD and itself, 3 + 4 bytes. Example: UTF-16 with 1 held byte and 5 new ones
    // gives 3 units and 16 bytes.
    buffer_.resize(before + 4 * ((heldLength_ + bytes.size()) / width + 1));
    char* out = buffer_.data() + before;

    const char* p = bytes.data();
    const char* const end = p + bytes.size();
    bool going = true;
    // A unit split across calls is completed first, and its offset points back at its first held
    // byte: 1 held UTF-16 byte plus 1 taken gives offset_ + 1 - 2.
    if (heldLength_ != 0) {
        while (heldLength_ < width && p != end)
            held_[heldLength_++] = *p++;
        if (heldLength_ == width) {
            heldLength_ = 0;
            going = unit(load(encoding_, held_), offset_ + static_cast<std::size_t>(p - bytes.data()) - width, out);
        }
    }
    for (; going && static_cast<std::size_t>(end - p) >= width; p += width)
        going = unit(load(encoding_, p), offset_ + static_cast<std::size_t>(p - bytes.data()), out);
    // Fewer than width bytes remain, and they wait in held_ for the next call. After a zero unit,
    // going is false, so the bytes after it are dropped and offset_ stays where it was.
    if (going) {
        while (p != end)
            held_[heldLength_++] = *p++;
        offset_ += bytes.size();
    }
    buffer_.resize(static_cast<std::size_t>(out - buffer_.data()));
}

// Writes one code unit as UTF-8 at out and returns false only for a zero unit, which ends the
// stream at byte offset at. A pending high surrogate pairs with a low one: D83D then DE00 gives
// 0x10000 + (0x3D << 10) + 0x200 = 0x1F600. Otherwise the pending surrogate becomes U+FFFD and u
// is handled on its own.
bool SourceDecoder::unit(std::uint32_t u, std::uint64_t at, char*& out) noexcept
{
    if (high_ != 0) {
        const std::uint32_t high = high_;
        high_ = 0;
        if (u >= 0xDC00 && u <= 0xDFFF) {
            out = putUtf8(out, 0x10000 + ((high - 0xD800) << 10) + (u - 0xDC00));
            return true;
        }
        out = putUtf8(out, kReplacement);
    }
    if (u == 0) {
        end(at);
        return false;
    }
    // Only UTF-16 pairs surrogates. In UTF-32 any surrogate value becomes U+FFFD, as does a low
    // surrogate with no high one before it.
    if (u >= 0xD800 && u <= 0xDFFF) {
        if (u <= 0xDBFF && (encoding_ == Encoding::Utf16LE || encoding_ == Encoding::Utf16BE)) {
            high_ = u;
            return true;
        }
        u = kReplacement;
    } else if (u > 0x10FFFF) {
        u = kReplacement;
    }
    out = putUtf8(out, u);
    return true;
}

// True only for UTF-16 and UTF-32, whose bytes are transcoded; Bytes and UTF-8 with a mark pass
// through as they are.
bool SourceDecoder::decoding() const noexcept
{
    return encoding_ != Encoding::Unknown && encoding_ != Encoding::Bytes && encoding_ != Encoding::Utf8Bom;
}

// After this, every later feed and finish returns an empty view.
void SourceDecoder::end(std::uint64_t at) noexcept
{
    ended_ = true;
    cutAt_ = at;
}

// Tests the first 4 bytes for NULs alternating with text bytes: NULs in odd places mean LE and in
// even places BE, so "<\0h\0" is UTF-16LE. The two patterns already differ at the first byte, so
// at most one holds. Fewer than 4 bytes that still fit give Unknown while more can come, and Bytes
// once last is set.
Encoding unmarkedUtf16(std::string_view start, bool last) noexcept
{
    constexpr std::size_t kTold = 4;
    bool le = true;
    bool be = true;
    for (std::size_t i = 0; i < std::min(start.size(), kTold); ++i) {
        const auto c = static_cast<unsigned char>(start[i]);
        const bool nul = c == 0;
        le = le && (i % 2 == 1 ? nul : textUnit(c));
        be = be && (i % 2 == 0 ? nul : textUnit(c));
    }
    if (!le && !be)
        return Encoding::Bytes;
    if (start.size() < kTold)
        return last ? Encoding::Bytes : Encoding::Unknown;
    return le ? Encoding::Utf16LE : Encoding::Utf16BE;
}

std::string decodeSource(std::string_view bytes, SourceDecoder::Encoding* found,
                         std::optional<std::uint64_t>* cutAt)
{
    // feed's result is copied into text before finish runs, because finish clears and rewrites
    // buffer_, which that view may point into.
    SourceDecoder dec;
    std::string text(dec.feed(bytes));
    text += dec.finish();
    if (found)
        *found = dec.encoding();
    if (cutAt)
        *cutAt = dec.cutAt();
    return text;
}

std::string_view encodingName(SourceDecoder::Encoding encoding) noexcept
{
    switch (encoding) {
    case Encoding::Unknown: return "unknown";
    case Encoding::Bytes: return "bytes";
    case Encoding::Utf8Bom: return "UTF-8";
    case Encoding::Utf16LE: return "UTF-16LE";
    case Encoding::Utf16BE: return "UTF-16BE";
    case Encoding::Utf32LE: return "UTF-32LE";
    case Encoding::Utf32BE: return "UTF-32BE";
    }
    // Returned for values outside the listed enumerators.
    return "unknown";
}

} // namespace quenlow
