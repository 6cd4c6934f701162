/*
 * Plays the upload step for savers. The function from put() leads to run(), which journals the
 * upload and waits if `hold` is set. It then takes the next scripted result and either throws it
 * or reports full progress.
 */
#include "fakes/engine/FakeUpload.h"

#include <QFileInfo>

namespace kalto::fakes {

Saver::Put FakeUploads::put() {
    std::weak_ptr<FakeUploads> weak = shared_from_this();
    // Captured weakly, so a stored upload function does not keep the fake alive. The lambda is no
    // coroutine: once the fake is gone, it throws at the call itself, not at the co_await.
    return [weak](QUrl file, QUrl to, Upload::Progress progress) -> QCoro::Task<void> {
        std::shared_ptr<FakeUploads> self = weak.lock();
        if (!self)
            throw SaveFailure(SaveError::notUploaded);
        return run(std::move(self), std::move(file), std::move(to), std::move(progress));
    };
}

QCoro::Task<void> FakeUploads::run(std::shared_ptr<FakeUploads> self, QUrl file, QUrl to,
                                   Upload::Progress progress) {
    self->journal_.add(QStringLiteral("upload: ") + QFileInfo(file.toLocalFile()).fileName() +
                       QStringLiteral(" to ") + to.toString());
    if (self->hold) {
        auto waiting = std::make_shared<Waiting>();
        waiting->progress = progress;
        self->waiting_.push_back(waiting);
        co_await waiting->gate.wait();
    }
    // Taken after the wait, so results follow the order of release.
    std::optional<SaveError> result;
    if (!self->results.empty()) {
        result = self->results.front();
        self->results.pop_front();
    }
    if (result)
        throw SaveFailure(*result);
    if (progress)
        progress(1.0);
}

int FakeUploads::waiting() const {
    return int(waiting_.size());
}

void FakeUploads::report(double fraction) {
    if (!waiting_.empty() && waiting_.front()->progress)
        waiting_.front()->progress(fraction);
}

bool FakeUploads::release() {
    if (waiting_.empty())
        return false;
    const std::shared_ptr<Waiting> first = waiting_.front();
    waiting_.erase(waiting_.begin());
    first->gate.resolve();
    return true;
}

void FakeUploads::releaseAll() {
    // Cleared before the loop, so uploads started meanwhile do not join the queue.
    hold = false;
    while (release()) {
    }
}

} // namespace kalto::fakes
