#pragma once

#include <stdexcept>
#include <string>

namespace quenlow {

/**
 * The program's one error type. `what()` is the message a user sees
 * ("Cannot open file /home/ann/page.html"); `reason()` is the system's
 * explanation ("No such file or directory"), empty when there is none.
 *
 *     try { readFile(path); }
 *     catch (const quenlow::Error& e) { show(e.what(), e.reason()); }
 */
class Error : public std::runtime_error {
public:
    explicit Error(const std::string& message, std::string reason = {})
        : std::runtime_error(message), reason_(std::move(reason)) {}

    const std::string& reason() const noexcept { return reason_; }

private:
    std::string reason_;
};

} // namespace quenlow
