#include "app/entry/AppDelegate.h"

#include "app/entry/DockRule.h"
#include "engine/model/Model.h"
#include "engine/text/Log.h"

#include <QPointer>
#include <QTimer>

#include <utility>

namespace kalto {

AppDelegate::AppDelegate(Model &model, QuitGate &quit, Shell shell, QObject *parent)
    : QObject(parent), m_model(model), m_quit(quit), m_shell(std::move(shell)) {
    if (!m_shell.later)
        m_shell.later = [this](int ms, std::function<void()> run) {
            QTimer::singleShot(ms, this, std::move(run));
        };
    // Quitting lets a running capture, or a stop or discard still ending one, finish first; every
    // way out then writes the saved marks the disk refused so far.
    QPointer<Model> model_(&m_model);
    m_quit.setHooks({.capturing = [model_] { return model_ && (model_->capturing() || model_->ending()); },
                     .finishForQuit = [model_]() -> QCoro::Task<> {
                         if (model_)
                             co_await model_->finishForQuit();
                     },
                     .keep =
                         [model_] {
                             if (model_)
                                 model_->writeSavedMarks();
                         },
                     .terminate = [] { QCoreApplication::quit(); }});
}

void AppDelegate::start(const QStringList &arguments) {
    if (m_started)
        return;
    m_started = true;
    Log::write(QStringLiteral("launched"));

    QPointer<AppDelegate> self(this);
    m_model.onShowWelcome = [self] {
        if (self)
            self->showWelcome();
    };
    m_model.onShowSettings = [self] {
        if (self)
            self->showSettings();
    };
    m_model.onShowHome = [self] {
        if (self)
            self->showHome();
    };
    m_model.onIconHidden = [self](bool) {
        if (self && self->m_shell.dockRule)
            self->m_shell.dockRule();
    };
    m_model.onPhase = [self](const Phase &phase) {
        if (self && self->m_shell.showBar)
            self->m_shell.showBar(phase);
    };
    // The model's own quit (the relaunch after a permission) takes the menu's Quit path, so a
    // recording is finished before the process ends and the new one starts.
    m_model.onQuit = [self] {
        if (self)
            self->m_quit.request(QStringLiteral("relaunch"));
    };

    // The first launch does what it was started for (an app address, a launcher action) as a later
    // launch does, once the start-up has read the accounts: until then the home window's rule
    // (welcome while nobody is signed in) cannot be decided. A later launch's request that comes
    // meanwhile waits behind it.
    const LaunchRequest request = firstLaunchRequest(arguments.mid(1));
    if (!request.plainLaunch())
        m_waiting.insert(m_waiting.begin(), request);
    connect(&m_model, &Model::accountsKnown, this, &AppDelegate::accountsKnown, Qt::SingleShotConnection);

    m_model.launch();
    if (m_shell.afterLaunch)
        m_shell.afterLaunch();

    const ShellSwitches switches = shellSwitches(arguments);
    if (switches.previewBar)
        m_shell.later(delayedSwitchMs, [self, name = *switches.previewBar] {
            if (self)
                self->m_model.preview(name);
        });
    if (switches.settings)
        showSettings();
    if (switches.welcome)
        showWelcome();
    if (switches.home)
        m_shell.later(delayedSwitchMs, [self] {
            if (self)
                self->showHome();
        });
}

void AppDelegate::showWelcome() {
    if (m_shell.showWindow)
        m_shell.showWindow(ShellWindowKind::welcome);
}

void AppDelegate::showSettings() {
    if (m_shell.showWindow)
        m_shell.showWindow(ShellWindowKind::settings);
}

void AppDelegate::showHome() {
    if (!m_model.ready()) {
        showWelcome();
        return;
    }
    m_model.refreshHome();
    if (m_shell.showWindow)
        m_shell.showWindow(ShellWindowKind::home);
}

void AppDelegate::handle(const LaunchRequest &request) {
    if (!m_accountsKnown) {
        m_waiting.push_back(request);
        return;
    }
    route(request);
}

void AppDelegate::accountsKnown() {
    m_accountsKnown = true;
    for (const LaunchRequest &request : std::exchange(m_waiting, {}))
        route(request);
}

void AppDelegate::route(const LaunchRequest &request) {
    if (request.plainLaunch()) {
        showHome();
        return;
    }
    if (firstAppUrl(request.urls) >= 0)
        showHome();
    if (request.action)
        dockAction(*request.action);
}

void AppDelegate::dockAction(DockAction action) {
    switch (dockChoice(action, m_model.capturing())) {
    case DockChoice::showHome:
        showHome();
        break;
    case DockChoice::stopAndSave:
        m_model.stopAndSave(QStringLiteral("Stop and save"));
        break;
    case DockChoice::recordNow:
        if (m_shell.recordNow)
            m_shell.recordNow();
        else
            Log::write(QStringLiteral("record now: not available"));
        break;
    case DockChoice::showSettings:
        showSettings();
        break;
    }
}

void AppDelegate::screensChanged() {
    m_model.screensChanged();
}

void AppDelegate::becameActive() {
    m_model.refreshPermissions();
}

} // namespace kalto
