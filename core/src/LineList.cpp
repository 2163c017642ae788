/*
 * Splits text into lines on CR, LF or CR LF, ignoring everything from the first NUL, and joins
 * them back with CR LF after every line. So "a\nb" and "a\r\nb\r\n" both become ["a","b"] and give
 * back "a\r\nb\r\n".
 */
#include "quenlow/LineList.h"

#include <stdexcept>

namespace quenlow {

void LineList::setText(std::string_view text)
{
    lines_.clear();
    if (auto nul = text.find('\0'); nul != std::string_view::npos)
        text = text.substr(0, nul);

    std::size_t start = 0;
    const std::size_t n = text.size();
    for (std::size_t i = 0; i < n; ++i) {
        const char c = text[i];
        if (c != '\r' && c != '\n')
            continue;
        lines_.emplace_back(text.substr(start, i - start));
        // Skipping the LF makes CR LF one break, so "a\r\n" gives one line, not a trailing empty
        // one.
        if (c == '\r' && i + 1 < n && text[i + 1] == '\n')
            ++i;
        start = i + 1;
    }
    if (start < n)
        lines_.emplace_back(text.substr(start));
}

std::string LineList::text() const
{
    std::size_t size = 0;
    for (const auto& line : lines_)
        size += line.size() + 2;
    std::string out;
    out.reserve(size);
    for (const auto& line : lines_) {
        out += line;
        out += "\r\n";
    }
    return out;
}

void LineList::erase(std::size_t index)
{
    if (index >= lines_.size())
        throw std::out_of_range("LineList::erase");
    lines_.erase(lines_.begin() + static_cast<std::ptrdiff_t>(index));
}

} // namespace quenlow
