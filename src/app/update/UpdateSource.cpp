#include "app/update/UpdateSource.h"

namespace kalto {

void PackagedUpdateSource::start(ReadyHandler ready) {
    // Nothing to watch: updates arrive through the package manager, outside the app.
    (void)ready;
}

} // namespace kalto
