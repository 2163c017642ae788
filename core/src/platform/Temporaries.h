#pragma once

// What the signal handlers (System*.cpp) need of the file engine: the
// temporaries of saves under way, to be removed before the program stops.

namespace quenlow::fsys::detail {

/** Removes every temporary with a name that a save still holds; safe in a signal or console handler (no allocation, no lock). */
void removeListedTemporaries() noexcept;

} // namespace quenlow::fsys::detail
