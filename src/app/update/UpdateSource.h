#pragma once

#include <QString>

#include <functional>

namespace kalto {

// Where updates come from. A source reports an update that is ready to be installed when the app
// quits, with its display version and the action that installs it at once; the Updater decides
// when that action runs.
class UpdateSource {
  public:
    using InstallAction = std::function<void()>;
    using ReadyHandler = std::function<void(const QString &displayVersion, InstallAction install)>;

    virtual ~UpdateSource() = default;
    // Starts the source; `ready` is called on the main thread for each update made ready.
    virtual void start(ReadyHandler ready) = 0;
};

// The source of the Linux build: the distribution's package manager installs new versions, so the
// app itself never finds, fetches or announces one.
class PackagedUpdateSource final : public UpdateSource {
  public:
    void start(ReadyHandler ready) override;
};

} // namespace kalto
