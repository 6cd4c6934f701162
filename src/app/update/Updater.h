#pragma once

#include "app/update/UpdateSource.h"

#include <QObject>
#include <QPointer>

#include <functional>
#include <memory>

namespace kalto {

class Model;
struct Phase;

// Lets an announced update install only while the model is free: in saved, failed or idle, with no
// capture running and no save in progress. Main thread only.
class Updater : public QObject {
    Q_OBJECT

  public:
    // Whether a save is running now; none means the phase alone tells.
    using SaveRunning = std::function<bool()>;

    // Starts `source` with this object as its handler and follows the model's phase.
    Updater(Model &model, std::unique_ptr<UpdateSource> source, SaveRunning saveRunning = {},
            QObject *parent = nullptr);
    ~Updater() override;

    // An update is ready: logs it, keeps its action (replacing a waiting one) and installs it if free.
    // Answers true: the app takes over the installation.
    bool willInstallOnQuit(const QString &displayVersion, UpdateSource::InstallAction install);
    // The install rule for `phase`.
    void installIfFree(const Phase &phase);
    bool waiting() const { return static_cast<bool>(m_install); }

  private:
    Model &m_model;
    std::unique_ptr<UpdateSource> m_source;
    UpdateSource::InstallAction m_install;
    SaveRunning m_saveRunning;
};

} // namespace kalto
