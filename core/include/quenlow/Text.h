#pragma once

// Every encoding job, in one place: whether bytes are UTF-8, Latin-1 to
// UTF-8 and back, byte-order marks and UTF-16/32 sources, and line breaks
// (made CR LF, counted). The window, the converter, the demo page and the
// decoder all call these, so a text reads the same wherever it is read.
// The UTF-8 check and the break count run on the active kernel's loops.
//
//     if (!isUtf8(bytes))
//         bytes = utf8OfLatin1(bytes);              // a Latin-1 file, shown as UTF-8
//     const std::string shown = normalizeBreaks(bytes);
//     const std::size_t lines = countBreaks(shown) + 1;

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace quenlow {

/**
 * Tells whether a text is well-formed UTF-8 (no overlong forms, surrogates,
 * code points above U+10FFFF or cut-off sequences) and whether it is all
 * ASCII; and so whether a script needs `charset="UTF-8"` on its tag: valid
 * and not all ASCII. Without it a browser reads the script in the page's
 * default 8-bit encoding, which is right for Latin-1 text. Streaming: feed
 * the text in chunks of any size; a sequence may be cut between two.
 *
 *     Utf8Probe probe;
 *     probe.feed(script);
 *     scriptBlock(src, probe.charset());   // charset() is "UTF-8" or ""
 */
class Utf8Probe {
public:
    void feed(std::string_view chunk) noexcept;
    /** "UTF-8" when valid() and not ascii(), else "". */
    std::string_view charset() const noexcept;
    /** Everything fed so far is well-formed UTF-8. */
    bool valid() const noexcept { return valid_ && pending_ == 0; }
    /** Nothing fed so far (until the first fault) is above 127. */
    bool ascii() const noexcept { return !nonAscii_; }

private:
    bool dueAsCarry(unsigned& carry) const noexcept;
    void bytes(const char* p, const char* end) noexcept;

    bool valid_ = true;
    bool nonAscii_ = false;
    int pending_ = 0;              // continuation bytes still due
    unsigned char low_ = 0x80;     // range of the next continuation byte
    unsigned char high_ = 0xBF;
};

/** Whether `bytes` are well-formed UTF-8: see Utf8Probe. isUtf8("caf\xC3\xA9") is true, isUtf8("caf\xE9") false. */
bool isUtf8(std::string_view bytes) noexcept;

/**
 * Whether valid UTF-8 holds only characters Latin-1 has (U+0000–U+00FF):
 * no lead byte from C4 up, as those start characters beyond U+00FF.
 *
 *     fitsLatin1("caf\xC3\xA9")   // true; "\xE2\x82\xAC" (the euro sign) is not
 */
bool fitsLatin1(std::string_view utf8) noexcept;

/** Valid UTF-8 that fitsLatin1(), as Latin-1: latin1Of("caf\xC3\xA9") is "caf\xE9". */
std::string latin1Of(std::string_view utf8);

/** Latin-1 as UTF-8, every byte from 128 up becoming two: utf8OfLatin1("caf\xE9") is "caf\xC3\xA9". */
std::string utf8OfLatin1(std::string_view latin1);

/** Writes code point `c` (at most U+10FFFF) at `out` as UTF-8, one to four bytes, and returns their end. */
inline char* putUtf8(char* out, std::uint32_t c) noexcept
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

/** The UTF-8 byte-order mark. */
inline constexpr std::string_view kUtf8Bom = "\xEF\xBB\xBF";

/**
 * Turns a source file's bytes into the text the script generator reads.
 *
 * A leading byte-order mark decides how. After a UTF-8 mark (EF BB BF) the
 * bytes go on unchanged; after a UTF-16 (FF FE, FE FF) or UTF-32 mark
 * (FF FE 00 00, 00 00 FE FF) they are decoded to UTF-8, with U+FFFD for a
 * lone surrogate, a code point above U+10FFFF or a unit cut off at the end.
 * The mark itself is left out, and only one: a second one is text. Without a
 * mark, bytes that start as UTF-16 text does, every other one NUL (see
 * unmarkedUtf16()), are decoded as UTF-16 too; any others go on unchanged.
 *
 * The text ends at the first NUL, byte 0 or decoded U+0000: nothing from it
 * on is passed on, and cutAt() tells where in the input it starts.
 *
 * Streaming: feed chunks of any size, then call finish(). Plain bytes come
 * back as a view into the chunk given, so the common case costs no copy; only
 * decoded text and the few bytes held back while the mark is uncertain go
 * through the decoder's own buffer.
 *
 *     SourceDecoder dec;
 *     gen.feed(dec.feed("\xFF\xFE" "H\0i\0"sv), out);   // "Hi", decoded from UTF-16LE
 *     gen.feed(dec.finish(), out);
 */
class SourceDecoder {
public:
    enum class Encoding { Unknown, Bytes, Utf8Bom, Utf16LE, Utf16BE, Utf32LE, Utf32BE };

    /**
     * The text from the next chunk: a view of `chunk` itself or of the
     * decoder's own buffer, valid until the next call. Empty while the mark
     * check is holding bytes back, and once the text has ended.
     */
    std::string_view feed(std::string_view chunk);

    /**
     * At the end of the input: whatever was held back (a short file that only
     * looked like the start of a mark; a cut-off UTF-16/32 unit, as U+FFFD).
     * Valid until the next call.
     */
    std::string_view finish();

    /** A NUL has ended the text. */
    bool ended() const noexcept { return ended_; }

    /** Input byte offset of the NUL that ended the text, the mark counted. */
    std::optional<std::uint64_t> cutAt() const noexcept
    {
        return ended_ ? std::optional<std::uint64_t>(cutAt_) : std::nullopt;
    }

    /** Unknown until the first bytes (or finish()) decide it. */
    Encoding encoding() const noexcept { return encoding_; }

    /** UTF-16 told by its bytes alone, there being no mark. */
    bool unmarked() const noexcept { return unmarked_; }

private:
    std::string_view sniff(std::string_view chunk, bool last);
    std::string_view plain(std::string_view bytes) noexcept;
    void decode(std::string_view bytes);
    bool unit(std::uint32_t u, std::uint64_t at, char*& out) noexcept;
    bool decoding() const noexcept;
    void end(std::uint64_t at) noexcept;

    Encoding encoding_ = Encoding::Unknown;
    bool ended_ = false;
    bool unmarked_ = false;
    std::uint64_t offset_ = 0;   // input bytes before the ones being read
    std::uint64_t cutAt_ = 0;
    char held_[4] = {};          // the start, while the mark is uncertain; later a unit cut by a chunk end
    std::size_t heldLength_ = 0;
    std::uint32_t high_ = 0;     // a high surrogate waiting for its low half
    std::string buffer_;
};

/**
 * The text of a whole source held in memory: see SourceDecoder. `found` and
 * `cutAt`, when given, receive what encoding() and cutAt() would tell.
 *
 *     SourceDecoder::Encoding enc;
 *     const std::string text = decodeSource(readFile(path), &enc);
 */
std::string decodeSource(std::string_view bytes, SourceDecoder::Encoding* found = nullptr,
                         std::optional<std::uint64_t>* cutAt = nullptr);

/** A byte-order mark: what it says and how many bytes it takes. */
struct ByteOrderMark {
    SourceDecoder::Encoding encoding; ///< Bytes for none
    std::size_t length;               ///< 0 for none
};

/**
 * The mark `start` begins with; {Bytes, 0} for none. Unless `last` says no
 * more bytes follow, nullopt while more could still change that.
 *
 *     byteOrderMark("\xFF\xFE" "a\0"sv)->encoding   // Utf16LE, length 2
 *     byteOrderMark("\xFF\xFE"sv, false)            // nullopt: UTF-32LE starts so too
 */
std::optional<ByteOrderMark> byteOrderMark(std::string_view start, bool last = true) noexcept;

/**
 * Whether bytes without a byte-order mark start as UTF-16 text: the first
 * two units each a text character below U+0100 (not NUL nor a control other
 * than TAB, LF, FF or CR) with its other byte NUL. Utf16LE or Utf16BE then;
 * Bytes when they do not, or are fewer than four; Unknown when more bytes
 * could still tell.
 *
 *     unmarkedUtf16("<\0h\0"sv)   // Utf16LE
 */
SourceDecoder::Encoding unmarkedUtf16(std::string_view start, bool last = true) noexcept;

/** A short name for an encoding, for messages: "UTF-16LE", "UTF-8", "bytes" and so on. */
std::string_view encodingName(SourceDecoder::Encoding encoding) noexcept;

/**
 * Rewrites every line break (CR LF, lone CR, lone LF) as CR LF, the way a
 * text pane presents a loaded file. Streaming: feed chunks, then finish();
 * a CR LF may be cut between two.
 *
 *     BreakNormalizer n;
 *     n.feed("a\r", out);
 *     n.feed("\nb\n", out);   // out is "a\r\nb\r\n"
 *     n.finish(out);
 */
class BreakNormalizer {
public:
    void feed(std::string_view chunk, std::string& out);
    void finish(std::string& out);

private:
    bool prevCR_ = false;
};

/** CR LF form of a whole text: see BreakNormalizer. normalizeBreaks("a\nb\rc") is "a\r\nb\r\nc". */
std::string normalizeBreaks(std::string_view text);

/** The number of line breaks in `text`: CR LF, lone CR and lone LF count one each. countBreaks("a\r\nb\n\r") is 3. */
std::size_t countBreaks(std::string_view text) noexcept;

} // namespace quenlow
