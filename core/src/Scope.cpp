#include "quenlow/Scope.h"

#include "simd/ByteScan.h"

#include <cstring>
#include <string_view>

namespace quenlow {

namespace {

constexpr char lowerAscii(char c) noexcept
{
    return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
}

/** How many bytes of `tag` (lower case) the text at `s` matches, up to the first that differs. */
std::size_t tagPrefix(std::string_view s, std::string_view tag) noexcept
{
    std::size_t k = 0;
    while (k < tag.size() && k < s.size() && lowerAscii(s[k]) == tag[k])
        ++k;
    return k;
}

/**
 * The first position from `from` on where `tag` (lower case, at least four
 * bytes) starts, or where the text ends partway into it; the text's length
 * if neither. Sixteen positions at a time test the tag's first four bytes
 * together, so the many other tags of a page cost almost nothing.
 */
std::size_t findTag(std::string_view s, std::size_t from, std::string_view tag) noexcept
{
    std::size_t i = from;
    // A byte with bit 5 set equals each of the tag's bytes ("<", "/" and
    // lower-case letters) in one case or the other; the exact test follows.
    while (i + detail::kBlock + 3 <= s.size()) {
        unsigned m = detail::foldedMatch(s.data() + i, tag[0]) & detail::foldedMatch(s.data() + i + 1, tag[1])
                     & detail::foldedMatch(s.data() + i + 2, tag[2]) & detail::foldedMatch(s.data() + i + 3, tag[3]);
        for (; m != 0; m &= m - 1) {
            const std::size_t at = i + detail::lowestBit(m);
            if (tagPrefix(s.substr(at), tag) == tag.size())
                return at;
        }
        i += detail::kBlock;
    }
    for (; i < s.size(); ++i) {
        const std::size_t k = tagPrefix(s.substr(i), tag);
        if (k == tag.size() || i + k == s.size())
            return i;
    }
    return s.size();
}

} // namespace

void BodyFinder::feed(std::string_view chunk, const Sink& sink)
{
    std::size_t pos = 0;  // the next byte to look at
    std::size_t from = 0; // the first byte not yet given to the sink
    const auto give = [&](BodyPart part, std::size_t to) {
        if (to > from)
            sink(part, chunk.substr(from, to - from));
        from = to;
    };
    while (pos < chunk.size()) {
        if (part_ == BodyPart::After) {
            give(BodyPart::After, chunk.size());
            return;
        }
        // Neither tag has a "<" after its first byte, so a failed match
        // never hides the start of another.
        const std::string_view tag = part_ == BodyPart::Before ? "<body" : "</body>";
        const BodyPart next = part_ == BodyPart::Before ? BodyPart::Body : BodyPart::After;
        if (heldLength_ > 0) {
            const std::size_t k = tagPrefix(chunk, tag.substr(heldLength_));
            if (heldLength_ + k < tag.size() && k == chunk.size()) {
                std::memcpy(held_ + heldLength_, chunk.data(), k);
                heldLength_ += k;
                return;
            }
            const bool whole = heldLength_ + k == tag.size();
            const std::string_view held(held_, heldLength_);
            heldLength_ = 0;
            sink(whole ? BodyPart::Body : part_, held);
            if (whole) {
                pos = k;
                if (part_ == BodyPart::Body)
                    give(BodyPart::Body, pos);
                part_ = next;
            }
            continue;
        }
        const std::size_t at = findTag(chunk, pos, tag);
        if (at == chunk.size()) {
            give(part_, chunk.size());
            return;
        }
        const std::size_t k = tagPrefix(chunk.substr(at), tag);
        if (k == tag.size()) {
            if (part_ == BodyPart::Before)
                give(BodyPart::Before, at);
            else
                give(BodyPart::Body, at + k);
            part_ = next;
            pos = at + k;
        } else if (at + k == chunk.size()) {
            give(part_, at);
            std::memcpy(held_, chunk.data() + at, k);
            heldLength_ = k;
            return;
        } else {
            pos = at + 1;
        }
    }
    give(part_, chunk.size());
}

void BodyFinder::finish(const Sink& sink)
{
    if (heldLength_ > 0)
        sink(part_, {held_, heldLength_});
    heldLength_ = 0;
}

TextRange bodyScope(std::string_view text)
{
    BodyFinder finder;
    TextRange scope {0, 0};
    const BodyFinder::Sink sink = [&](BodyPart part, std::string_view piece) {
        if (part == BodyPart::Before)
            scope.start += piece.size();
        else if (part == BodyPart::Body)
            scope.length += piece.size();
    };
    finder.feed(text, sink);
    finder.finish(sink);
    if (!finder.found())
        return {0, text.size()};
    return scope;
}

} // namespace quenlow
