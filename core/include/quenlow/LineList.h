#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace quenlow {

/**
 * An ordered list of 8-bit lines, indexed from 0.
 *
 * Setting the text splits it at CR LF, a lone CR and a lone LF; a final line
 * break adds no empty line, and a NUL byte ends the text. Reading the text
 * gives every line followed by CR LF, the last one too.
 *
 *     LineList l;
 *     l.setText("a\nb\r\n");   // {"a", "b"}
 *     l.text();                // "a\r\nb\r\n"
 */
class LineList {
public:
    LineList() = default;

    void setText(std::string_view text);
    std::string text() const;

    std::size_t count() const noexcept { return lines_.size(); }
    const std::string& get(std::size_t index) const { return lines_.at(index); }
    void replace(std::size_t index, std::string line) { lines_.at(index) = std::move(line); }
    void erase(std::size_t index);
    void append(std::string line) { lines_.push_back(std::move(line)); }
    void clear() noexcept { lines_.clear(); }

    const std::vector<std::string>& lines() const noexcept { return lines_; }

private:
    std::vector<std::string> lines_;
};

} // namespace quenlow
