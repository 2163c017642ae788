#pragma once

#include <stdexcept>
#include <string>
#include <system_error>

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
    Error(const std::string& message, std::error_code code)
        : std::runtime_error(message), reason_(code.message()), code_(code) {}

    const std::string& reason() const noexcept { return reason_; }
    /** The system's or the program's code for the reason, when there is one. */
    std::error_code code() const noexcept { return code_; }

private:
    std::string reason_;
    std::error_code code_;
};

} // namespace quenlow
