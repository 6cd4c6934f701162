/*
 * Puts a question that may block to a detached thread and gives the caller an answer within a time
 * limit. Caller and thread meet in the shared State under its lock: the thread stores the result,
 * raises the count and wakes those waiting.
 */
#include "engine/system/LastAnswer.h"

#include "engine/text/Log.h"

#include <thread>

namespace kalto {

LastAnswer::LastAnswer(std::function<bool()> question, QString what, bool initial)
    : m_state(std::make_shared<State>()), m_question(std::move(question)), m_what(std::move(what)) {
    m_state->last = initial;
}

bool LastAnswer::get(std::chrono::milliseconds limit) {
    const std::shared_ptr<State> state = m_state;
    std::unique_lock guard(state->lock);
    const std::uint64_t before = state->answers;
    if (!state->asking) {
        state->asking = true;
        // A thread of its own rather than a pool's: one that hangs must not hold up the process's exit.
        std::thread([state, question = m_question] {
            bool answer = false;
            bool gotAnswer = true;
            try {
                answer = question();
            } catch (...) {
                // A throw still raises the count below, so waiters wake at once instead of sitting
                // out the limit.
                gotAnswer = false; // no answer: the last one stands
            }
            {
                std::lock_guard done(state->lock);
                if (gotAnswer)
                    state->last = answer;
                state->asking = false;
                ++state->answers;
            }
            state->answered.notify_all();
        }).detach();
    }
    const bool inTime = state->answered.wait_for(guard, limit, [&] { return state->answers != before; });
    const bool answer = state->last;
    guard.unlock();
    if (inTime) {
        m_lateNoted = false;
    } else if (!m_lateNoted) {
        m_lateNoted = true;
        Log::write(QStringLiteral("permissions: %1 did not answer within %2 ms; the last answer stands")
                       .arg(m_what)
                       .arg(limit.count()));
    }
    return answer;
}

} // namespace kalto
