#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace quenlow {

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

} // namespace quenlow
