#pragma once

// The part of a page a conversion reads: a range of its text, and the
// "Body only" scope found in one pass.

#include <cstddef>
#include <functional>
#include <string_view>

namespace quenlow {

/** A range of a text, in bytes from 0. */
struct TextRange {
    std::size_t start = 0;
    std::size_t length = 0;

    friend bool operator==(const TextRange&, const TextRange&) = default;
};

/**
 * The "Body only" scope: from the first "<body" (any case, with whatever
 * attributes follow) through the first "</body>" after it, both included.
 * Without "<body" the scope is the whole text; without a "</body>" after it,
 * the scope runs to the end.
 *
 *     bodyScope("<html><BODY x>hi</body></html>")   // {6, 17}
 */
TextRange bodyScope(std::string_view text);

/** Where a piece of a page lies with respect to its "Body only" scope. */
enum class BodyPart { Before, Body, After };

/**
 * bodyScope() as a stream, for sources of any size: feed the text in chunks,
 * and each piece of it reaches the sink, in order, marked as before the
 * scope, in it, or after it. Only a tag cut by a chunk's end (at most six
 * bytes) is held back until the next chunk shows where it belongs.
 *
 * Until a "<body" turns up every piece is Before; if none ever does, the
 * whole text is the scope (found() stays false), so a caller that must
 * convert it keeps the Before pieces.
 *
 *     BodyFinder f;
 *     f.feed("<p><bo", sink);   // Before "<p>"
 *     f.feed("dy>x</body>!", sink); // Body "<body>x</body>", After "!"
 *     f.finish(sink);
 */
class BodyFinder {
public:
    using Sink = std::function<void(BodyPart, std::string_view)>;

    void feed(std::string_view chunk, const Sink& sink);
    void finish(const Sink& sink);

    /** A "<body" has been seen. */
    bool found() const noexcept { return part_ != BodyPart::Before; }

private:
    BodyPart part_ = BodyPart::Before;
    char held_[8] = {};         // the start of a tag the last chunk cut
    std::size_t heldLength_ = 0;
};

} // namespace quenlow
