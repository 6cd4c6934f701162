#pragma once

#include "core/service/SaveError.h"
#include "engine/saving/Saver.h"
#include "fakes/engine/Journal.h"
#include "fakes/engine/Pending.h"

#include <QUrl>

#include <deque>
#include <memory>
#include <optional>
#include <vector>

namespace kalto::fakes {

// The video uploads the savers make, by script: each is written to the journal as
// "upload: <file name> to <address>"; while `hold` is set it waits until the test lets it through,
// and the test may report progress meanwhile. Results are taken in order; none left: success.
class FakeUploads : public std::enable_shared_from_this<FakeUploads> {
  public:
    explicit FakeUploads(Journal &journal) : journal_(journal) {}

    bool hold = false;
    std::deque<std::optional<SaveError>> results;

    // The upload function to hand to the Model or a Saver.
    Saver::Put put();

    // Uploads waiting now.
    int waiting() const;
    // Reports `fraction` of the file sent, for the oldest waiting upload.
    void report(double fraction);
    // Lets the oldest waiting upload through; false when none waits.
    bool release();
    void releaseAll();

  private:
    struct Waiting {
        Upload::Progress progress;
        Pending<void> gate;
    };
    static QCoro::Task<void> run(std::shared_ptr<FakeUploads> self, QUrl file, QUrl to,
                                 Upload::Progress progress);

    Journal &journal_;
    std::vector<std::shared_ptr<Waiting>> waiting_;
};

} // namespace kalto::fakes
