#pragma once

#include "quenlow/Error.h"
#include "quenlow/FileIO.h"

#include <cstddef>
#include <deque>
#include <functional>
#include <optional>

namespace quenlow::cli {

/**
 * The scripts of an --out-dir run, put in place together (SafeBatch). Each
 * script is handed over once converted, with what is to be said of it once
 * it is in place; whatever else is said meanwhile waits behind it, so that
 * standard error reads as if each script had been put in place at once.
 *
 *     ScriptBatch batch(report);
 *     batch.hold(std::move(file), [] { ... notes ... });
 *     batch.say([&] { report(e); });   // after what waits
 *     bool ok = batch.finish();
 */
class ScriptBatch {
public:
    /** `report` says why a script could not be put in place. */
    explicit ScriptBatch(std::function<void(const Error&)> report) : report_(std::move(report)) {}
    ScriptBatch(const ScriptBatch&) = delete;
    ScriptBatch& operator=(const ScriptBatch&) = delete;

    /** Holds `script` to be put in place with the others; `then` runs once it is (not if it fails). */
    void hold(SafeFile&& script, std::function<void()> then);
    /** Runs `say` now when nothing waits, else once what waits before it is in place. */
    void say(std::function<void()> say);
    /** Puts what waits in place; false if any script held could not be. */
    bool finish();

private:
    void commit();

    struct Waiting {
        bool script; // else only something to say
        std::function<void()> then;
    };
    std::function<void(const Error&)> report_;
    SafeBatch files_;
    std::deque<Waiting> waiting_;
    bool failed_ = false;
};

} // namespace quenlow::cli
