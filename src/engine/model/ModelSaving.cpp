// Saving in the Model.
#include "engine/model/Model.h"

namespace kalto {

QCoro::Task<void> Model::saveLeftovers() {
    onMainThread();
    // Recordings left from an earlier run stay on disk, status failed or recording, until saving
    // to the service is in.
    co_return;
}

} // namespace kalto
