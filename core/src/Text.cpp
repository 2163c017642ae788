/*
 * Decodes, checks and reshapes text bytes. A streaming SourceDecoder settles the encoding from a
 * byte order mark or an unmarked UTF-16 pattern and turns UTF-16 and UTF-32 into UTF-8. Utf8Probe
 * validates UTF-8, further functions convert between UTF-8 and Latin-1, and BreakNormalizer
 * rewrites line breaks. The decoder and the normalizer keep state across chunks, so their feed
 * calls take consecutive pieces of one stream and finish closes it. Utf8Probe and countBreaks hand
 * whole 64-byte blocks, or the full text, to the active scan kernel.
 */
#include "quenlow/Text.h"

#include "simd/ScanKernel.h"

#include <algorithm>
#include <bit>

namespace quenlow {

namespace {

using namespace std::string_view_literals;
using Encoding = SourceDecoder::Encoding;

constexpr std::uint32_t kReplacement = 0xFFFD;
constexpr std::string_view kReplacementUtf8 = "\xEF\xBF\xBD";

// Pairs a mark with its encoding. The sv literals in kMarks keep their embedded NUL bytes, so each
// view has the mark's full length.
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

// UTF-32BE and any other value take the default big-endian 4-byte read, so e must be one of the
// wide encodings.
std::uint32_t load(Encoding e, const char* p) noexcept
{
    switch (e) {
    case Encoding::Utf16LE: return byteAt(p, 0) | byteAt(p, 1) << 8;
    case Encoding::Utf16BE: return byteAt(p, 0) << 8 | byteAt(p, 1);
    case Encoding::Utf32LE: return byteAt(p, 0) | byteAt(p, 1) << 8 | byteAt(p, 2) << 16 | byteAt(p, 3) << 24;
    default: return byteAt(p, 0) << 24 | byteAt(p, 1) << 16 | byteAt(p, 2) << 8 | byteAt(p, 3);
    }
}

} // namespace

// The returned view points into buffer_ or into chunk itself, and the next call may clear buffer_,
// so callers copy the text before calling again.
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
    const std::size_t held = heldLength_;
    std::copy_n(held_, held, start);
    const std::size_t take = std::min(sizeof start - held, chunk.size());
    std::copy_n(chunk.data(), take, start + held);
    // The encoding stays undecided only while start is a proper prefix of a mark, so the whole
    // chunk fits in start and is kept in held_.
    const std::optional<ByteOrderMark> mark = byteOrderMark(std::string_view(start, held + take), last);
    if (!mark) {
        std::copy_n(start, held + take, held_);
        heldLength_ = held + take;
        return {};
    }

    encoding_ = mark->encoding;
    if (encoding_ == Encoding::Bytes) {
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
    // Example: held "\xFF\xFE" with chunk "A\0B\0" makes a 2-byte UTF-16LE mark and leaves the
    // whole chunk to decode. With no mark the length is 0, and every held byte is decoded.
    const std::size_t length = mark->length;
    const std::string_view heldRest = length < held ? std::string_view(start + length, held - length)
                                                    : std::string_view();
    const std::string_view rest = chunk.substr(length > held ? length - held : 0);
    offset_ = length;
    if (!decoding()) {
        if (heldRest.empty())
            return plain(rest);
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

std::string_view SourceDecoder::plain(std::string_view bytes) noexcept
{
    // The first NUL ends the stream at its stream offset, and it is left out together with the
    // rest.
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
    // Reserves 4 bytes per whole unit plus one slot for a U+FFFD owed by a high surrogate from an
    // earlier call.
    buffer_.resize(before + 4 * ((heldLength_ + bytes.size()) / width + 1));
    char* out = buffer_.data() + before;

    const char* p = bytes.data();
    const char* const end = p + bytes.size();
    bool going = true;
    if (heldLength_ != 0) {
        while (heldLength_ < width && p != end)
            held_[heldLength_++] = *p++;
        if (heldLength_ == width) {
            heldLength_ = 0;
            // The completed unit's offset points back at its first held byte: 1 held UTF-16 byte
            // plus 1 taken gives offset_ + 1 - 2.
            going = unit(load(encoding_, held_), offset_ + static_cast<std::size_t>(p - bytes.data()) - width, out);
        }
    }
    for (; going && static_cast<std::size_t>(end - p) >= width; p += width)
        going = unit(load(encoding_, p), offset_ + static_cast<std::size_t>(p - bytes.data()), out);
    if (going) {
        while (p != end)
            held_[heldLength_++] = *p++;
        offset_ += bytes.size();
    }
    buffer_.resize(static_cast<std::size_t>(out - buffer_.data()));
}

// A zero unit ends the stream and returns false. A pending high surrogate pairs with a low one:
// D83D then DE00 gives 0x1F600. Otherwise the pending surrogate becomes U+FFFD before u is
// handled.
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

bool SourceDecoder::decoding() const noexcept
{
    return encoding_ != Encoding::Unknown && encoding_ != Encoding::Bytes && encoding_ != Encoding::Utf8Bom;
}

void SourceDecoder::end(std::uint64_t at) noexcept
{
    ended_ = true;
    cutAt_ = at;
}

// NULs in odd places mean LE and in even places BE; the patterns differ at the first byte, so at
// most one holds.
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
    SourceDecoder dec;
    // Copied before finish, which clears buffer_, the buffer this view may point into.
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
    return "unknown";
}

// Returns the mark start begins with and its length, or nullopt while start is only a prefix of a
// mark and more can come. Bytes with length 0 means none applies. "\xFF\xFE" alone waits for
// UTF-32LE, while "\xFF\xFEA\0" is UTF-16LE.
std::optional<ByteOrderMark> byteOrderMark(std::string_view start, bool last) noexcept
{
    for (const Mark& m : kMarks) {
        const std::size_t k = std::min(start.size(), m.bytes.size());
        if (start.substr(0, k) != m.bytes.substr(0, k))
            continue;
        if (k == m.bytes.size())
            return ByteOrderMark{m.encoding, m.bytes.size()};
        if (!last)
            return std::nullopt;
    }
    return ByteOrderMark{Encoding::Bytes, 0};
}

void Utf8Probe::feed(std::string_view chunk) noexcept
{
    const char* p = chunk.data();
    const char* const end = p + chunk.size();
    // Scripts are mostly ASCII and the rest mostly plain sequences: the
    // kernel vouches for such blocks; bytes() reads the others.
    const detail::Utf8Fn blocks = detail::functionsOf(detail::activeKernel()).utf8;
    // Each pass lets the kernel take as many whole 64-byte blocks as it vouches for. It then
    // checks one block byte by byte, which moves past where the kernel stopped, and tries the
    // kernel again. The tail under 64 bytes is always checked byte by byte.
    while (valid_ && static_cast<std::size_t>(end - p) >= 64) {
        const std::size_t whole = static_cast<std::size_t>(end - p) / 64;
        std::size_t vouched = 0;
        if (unsigned carry = 0; dueAsCarry(carry)) {
            vouched = blocks(p, whole, carry, nonAscii_);
            p += 64 * vouched;
            // The kernel returns the open continuation bytes as a bit mask, and its popcount
            // becomes the new pending count.
            pending_ = static_cast<int>(std::popcount(carry));
        }
        if (vouched < whole) {
            bytes(p, p + 64);
            p += 64;
        }
    }
    if (valid_)
        bytes(p, end);
}

// Encodes the pending count as a mask, (1 << pending_) - 1, so none gives 0 and two give 0b11.
// Three pending bytes, or two after an E0 or ED lead whose range is narrowed, cannot be passed
// this way, so the byte-by-byte path continues.
bool Utf8Probe::dueAsCarry(unsigned& carry) const noexcept
{
    // Only the first continuation byte of E0, ED, F0 and F4 has a narrower range.
    if (pending_ > 2 || (pending_ == 2 && (low_ != 0x80 || high_ != 0xBF)))
        return false;
    carry = (1u << pending_) - 1;
    return true;
}

// Keeps its state in pending_, low_ and high_, so a sequence may straddle chunks and blocks. After
// each continuation byte the range widens back to 80..BF. Once valid_ is false it stays false and
// feed does no more work.
void Utf8Probe::bytes(const char* p, const char* end) noexcept
{
    for (; p != end; ++p) {
        const auto c = static_cast<unsigned char>(*p);
        if (pending_ > 0) {
            if (c < low_ || c > high_) {
                valid_ = false;
                return;
            }
            --pending_;
            low_ = 0x80;
            high_ = 0xBF;
            continue;
        }
        if (c < 0x80)
            continue;
        nonAscii_ = true;
        // Second-byte ranges rule out overlong forms, surrogates and code points above U+10FFFF.
        if (c >= 0xC2 && c <= 0xDF) {
            pending_ = 1;
        } else if (c >= 0xE0 && c <= 0xEF) {
            pending_ = 2;
            low_ = c == 0xE0 ? 0xA0 : 0x80;
            high_ = c == 0xED ? 0x9F : 0xBF;
        } else if (c >= 0xF0 && c <= 0xF4) {
            pending_ = 3;
            low_ = c == 0xF0 ? 0x90 : 0x80;
            high_ = c == 0xF4 ? 0x8F : 0xBF;
        } else {
            valid_ = false;
            return;
        }
    }
}

// Invalid input gives an empty charset, and so does pure ASCII. Only valid text with at least one
// non-ASCII byte names UTF-8.
std::string_view Utf8Probe::charset() const noexcept
{
    return valid() && nonAscii_ ? std::string_view("UTF-8") : std::string_view();
}

bool isUtf8(std::string_view bytes) noexcept
{
    Utf8Probe probe;
    probe.feed(bytes);
    return probe.valid();
}

// For valid UTF-8, every byte below C4 means each multibyte sequence starts with C2 or C3, which
// encode exactly U+0080..U+00FF, followed by one continuation byte in 80..BF.
bool fitsLatin1(std::string_view utf8) noexcept
{
    return std::all_of(utf8.begin(), utf8.end(), [](char c) { return static_cast<unsigned char>(c) < 0xC4; });
}

// Expects input that passed fitsLatin1. Each lead of C2 or above takes the next byte, so C3 A9
// gives (0x03 << 6) | 0x29 = 0xE9. Other bytes, and a lead at the very end, are copied as they
// are.
std::string latin1Of(std::string_view utf8)
{
    std::string out;
    out.reserve(utf8.size());
    for (std::size_t i = 0; i < utf8.size(); ++i) {
        const auto c = static_cast<unsigned char>(utf8[i]);
        if (c >= 0xC2 && i + 1 < utf8.size())
            out += static_cast<char>(((c & 0x1F) << 6) | (static_cast<unsigned char>(utf8[++i]) & 0x3F));
        else
            out += static_cast<char>(c);
    }
    return out;
}

// Bytes below 0x80 are copied, and each other byte becomes two, so E9 gives C3 A9. The extra
// eighth in the reserve is only an estimate; the string grows past it when needed.
std::string utf8OfLatin1(std::string_view latin1)
{
    std::string out;
    out.reserve(latin1.size() + latin1.size() / 8);
    for (const char ch : latin1) {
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

// Writes chunk to out with each CR, LF and CR LF as CR LF. A CR at the end of a chunk has already
// written CR LF and sets prevCR_, so an LF that opens the next chunk is skipped: "a\r" then "\nb"
// gives "a\r\nb". An empty chunk leaves prevCR_ unchanged.
void BreakNormalizer::feed(std::string_view chunk, std::string& out)
{
    std::size_t pos = 0;
    if (prevCR_ && !chunk.empty()) {
        prevCR_ = false;
        if (chunk[0] == '\n')
            pos = 1; // the CR already wrote CR LF
    }
    while (pos < chunk.size()) {
        std::size_t brk = pos;
        while (brk < chunk.size() && chunk[brk] != '\r' && chunk[brk] != '\n')
            ++brk;
        out.append(chunk.substr(pos, brk - pos));
        if (brk == chunk.size())
            return;
        out += "\r\n";
        if (chunk[brk] == '\r') {
            if (brk + 1 == chunk.size()) {
                prevCR_ = true;
                return;
            }
            if (chunk[brk + 1] == '\n')
                ++brk;
        }
        pos = brk + 1;
    }
}

// Writes nothing, because a trailing CR has already written its CR LF. Clearing the flag lets the
// same normalizer start a new stream.
void BreakNormalizer::finish(std::string&)
{
    prevCR_ = false;
}

std::string normalizeBreaks(std::string_view text)
{
    std::string out;
    // Reserves room for about one added byte per 32 plus a little more; longer output simply grows
    // the string.
    out.reserve(text.size() + text.size() / 32 + 16);
    BreakNormalizer n;
    n.feed(text, out);
    n.finish(out);
    return out;
}

std::size_t countBreaks(std::string_view text) noexcept
{
    bool prevCR = false;
    // Starts with prevCR false, so the text is counted as a stream of its own. The flag is passed
    // by reference and dropped afterwards.
    return detail::functionsOf(detail::activeKernel()).breaks(text.data(), text.size(), prevCR);
}

} // namespace quenlow
