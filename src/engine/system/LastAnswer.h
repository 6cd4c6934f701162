#pragma once

#include <QString>

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>

namespace kalto {

// A yes-or-no question to a server that may hang (an X server that is paused, a sound server that
// does not answer), asked on a thread of its own and waited for at most a limit. When no answer
// comes in time the last one stands, and the late answer, once it comes, becomes the last one. One
// question is out at a time: while one hangs, later askers wait for it (within their limit) rather
// than start another thread.
class LastAnswer {
  public:
    // `what` names the server for the log ("the X server").
    LastAnswer(std::function<bool()> question, QString what, bool initial = false);

    // The answer, or the last one when none came within `limit`. Blocks at most `limit`.
    bool get(std::chrono::milliseconds limit);

  private:
    struct State {
        std::mutex lock;
        std::condition_variable answered;
        bool asking = false;
        bool last = false;
        std::uint64_t answers = 0; // how many questions were answered
    };
    std::shared_ptr<State> m_state;
    std::function<bool()> m_question;
    QString m_what;
    bool m_lateNoted = false; // the log says once per stretch of late answers
};

} // namespace kalto
