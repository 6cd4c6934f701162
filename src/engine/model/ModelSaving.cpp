// Saving in the Model.
#include "engine/model/Model.h"

namespace kalto {

QCoro::Task<void> Model::save(Recording recording) {
    onMainThread();
    // Until saving to the service is in, a stopped recording stays stored as failed (unsaved) for
    // the next attempt; the list shows it and the phase returns to idle unless a new call records.
    Q_UNUSED(recording);
    setRecordings(store_->all());
    if (!capture_)
        setPhase(Phase::idle());
    co_return;
}

QCoro::Task<void> Model::saveLeftovers() {
    onMainThread();
    // Recordings left from an earlier run stay on disk, status failed or recording, until saving
    // to the service is in.
    co_return;
}

} // namespace kalto
