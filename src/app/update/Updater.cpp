#include "app/update/Updater.h"

#include "engine/model/Model.h"
#include "engine/text/Log.h"

namespace kalto {

Updater::Updater(Model &model, std::unique_ptr<UpdateSource> source, SaveRunning saveRunning, QObject *parent)
    : QObject(parent), m_model(model), m_source(std::move(source)), m_saveRunning(std::move(saveRunning)) {
    if (m_source) {
        QPointer<Updater> self(this);
        m_source->start([self](const QString &version, UpdateSource::InstallAction install) {
            if (self)
                self->willInstallOnQuit(version, std::move(install));
        });
    }
    // Every new phase runs the rule; so does any other change, since the end of a capture or a save
    // may free the model without a new phase.
    connect(&m_model, &Model::phaseChanged, this, [this] { installIfFree(m_model.phase()); });
    connect(&m_model, &Model::changed, this, [this] { installIfFree(m_model.phase()); });
}

Updater::~Updater() = default;

bool Updater::willInstallOnQuit(const QString &displayVersion, UpdateSource::InstallAction install) {
    Log::write(QStringLiteral("update ") + displayVersion + QStringLiteral(" ready"));
    m_install = std::move(install);
    installIfFree(m_model.phase());
    return true;
}

void Updater::installIfFree(const Phase &phase) {
    if (!m_install)
        return;
    if (phase.is<Phase::Asking>() || phase.is<Phase::Recording>() || phase.is<Phase::Saving>())
        return;
    // The phase alone can read saved, failed or idle while a recording runs: an install then would
    // quit the app mid-call.
    if (m_model.capturing() || (m_saveRunning && m_saveRunning()))
        return;
    UpdateSource::InstallAction run = std::move(m_install);
    m_install = nullptr;
    Log::write(QStringLiteral("installing update"));
    run();
}

} // namespace kalto
