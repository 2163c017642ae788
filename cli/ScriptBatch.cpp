/*
 * Converted scripts are held in a SafeBatch, each with a callback, and any other message queues
 * behind them so that standard error keeps its order. commit() puts the batch in place and then
 * runs the queue in order, reporting any script that failed instead of running its callback.
 */
#include "ScriptBatch.h"

#include <utility>

namespace quenlow::cli {

void ScriptBatch::hold(SafeFile&& script, std::function<void()> then)
{
    if (!files_.add(std::move(script))) {
        // Written into, not replaced: it is in place already.
        say(std::move(then));
        return;
    }
    waiting_.push_back({true, std::move(then)});
    // A full batch is put in place at once, so the callbacks queued so far run here, not at
    // finish().
    if (files_.full())
        commit();
}

void ScriptBatch::say(std::function<void()> say)
{
    if (waiting_.empty())
        say();
    else
        waiting_.push_back({false, std::move(say)});
}

bool ScriptBatch::finish()
{
    commit();
    return !failed_;
}

void ScriptBatch::commit()
{
    const std::vector<std::optional<Error>> outcomes = files_.commit();
    std::size_t next = 0;
    for (Waiting& w : waiting_) {
        if (!w.script) {
            w.then();
        } else if (const std::optional<Error>& failure = outcomes[next++]) {
            report_(*failure);
            failed_ = true;
        } else {
            w.then();
        }
    }
    waiting_.clear();
}

} // namespace quenlow::cli
