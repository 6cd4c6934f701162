#pragma once

#include "engine/calls/ITargeting.h"
#include "engine/capture/ICapture.h"
#include "engine/capture/IScreenAccess.h"
#include "engine/system/IClock.h"

#include <QCoro/QCoroTask>
#include <QString>

#include <memory>

namespace kalto {

// The proof that recording works: a half-second sound-only capture aimed as a manual recording
// would be, into a file of a per-user folder that is deleted afterwards. A refusal of the screen
// (no content, no display, a capture refused by the screen) closes the screen gate; a failure on the
// sound or file side fails the check without closing it. Main thread only.
class ScreenCheck {
  public:
    struct Parts {
        std::shared_ptr<ITargeting> targeting;
        std::shared_ptr<ICaptureFactory> captures;
        std::shared_ptr<IScreenAccess> screen;
        std::shared_ptr<IClock> clock;
        QString folder; // default: defaultFolder()
    };

    explicit ScreenCheck(Parts parts);

    // True when the check passed.
    QCoro::Task<bool> run();

    // This user's runtime folder ($XDG_RUNTIME_DIR when it is a folder of this user that only this
    // user can enter), else a private folder made for this process under the temporary folder.
    static QString defaultFolder();

    static constexpr const char *fileName = "kalto-recorder-check.mp4";
    static constexpr double seconds = 0.5;

  private:
    Parts m_parts;
};

} // namespace kalto
