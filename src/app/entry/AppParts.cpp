/*
 * Assembles the app from its engine, tray, windows, delegate and model, and carries user commands
 * between them. The constructor builds and wires the parts; start() then shows the tray icon and
 * lets the delegate launch the model. From there, model changes refresh the tray and phase notices
 * reach the recording bar, while menu and bar actions come back as calls on the model, the
 * delegate or the quit gate. Many callbacks hold plain pointers into these parts, so the order of
 * construction and teardown matters.
 */
#include "app/entry/AppParts.h"

#include "app/bar/RecordingBar.h"
#include "app/entry/Interface.h"
#include "app/home/HomeTexts.h"
#include "app/tray/ModelMenu.h"
#include "app/tray/TrayMenu.h"
#include "app/tray/TrayProbe.h"
#include "app/update/UpdateSource.h"
#include "app/update/Updater.h"
#include "engine/calls/BrowserTabs.h"
#include "engine/calls/CallWatcher.h"
#include "engine/calls/Targeting.h"
#include "engine/capture/Capture.h"
#include "engine/capture/ScreenAccess.h"
#include "engine/model/ServiceClients.h"
#include "engine/saving/MediaProbe.h"
#include "engine/signin/Keychain.h"
#include "engine/signin/SignIn.h"
#include "engine/system/DesktopUrlOpener.h"
#include "engine/system/Permissions.h"
#include "engine/system/SystemClock.h"
#include "engine/text/Log.h"
#include "platform/linux/PulseActivity.h"
#include "platform/linux/XcbScreenContent.h"

#include <QCoreApplication>
#include <QLocale>
#include <QPointer>

#include <cmath>

namespace kalto {

// One clock, one screen access and one URL opener are made here and shared by the parts that need
// them. The tray probe and the media probe come from the caller, because the tray probe needs an
// icon that already exists.
ModelDeps realModelDeps(const QStringList &arguments, std::shared_ptr<IMenuBarProbe> menuBar,
                        std::shared_ptr<IMediaProbe> media) {
    ModelDeps deps;
    auto clock = std::make_shared<SystemClock>();
    deps.clock = clock;
    deps.settings = &Settings::app();
    auto urls = std::make_shared<DesktopUrlOpener>();
    deps.urls = urls;

    // The account store holds its keyring, clock and browser by address: they go with it.
    auto keychain = std::make_shared<Keychain>();
    deps.makeSignIn = [keychain, clock, urls](const QUrl &base) -> std::shared_ptr<ISignIn> {
        auto *signIn = new SignIn(
            base, SignIn::Parts{.keychain = keychain.get(), .clock = clock.get(), .browser = urls.get()});
        // The deleter holds its own references to the three helpers, so a sign-in object may
        // outlive the factory that made it. The object is deleted first, and the references drop
        // only when the deleter itself is destroyed.
        return std::shared_ptr<ISignIn>(signIn, [keychain, clock, urls](ISignIn *made) { delete made; });
    };
    deps.api = std::make_shared<ServiceClients>(clock);

    // Reads `deps.settings`, so the settings must be assigned above. The call watcher, the
    // targeting and the model all get this same object.
    auto screen = std::make_shared<ScreenAccess>(std::make_shared<XcbScreenContent>(windowAppIdResolver()),
                                                 *deps.settings);
    deps.screenAccess = screen;
    auto sound = std::make_shared<PulseActivity>();
    sound->start();
    CallWatcher::Parts watching;
    watching.audio = sound;
    watching.screen = screen;
    watching.clock = clock;
    deps.watcher = std::make_shared<CallWatcher>(std::move(watching));
    deps.browserTabs = std::make_shared<BrowserTabs>();
    deps.captures = std::make_shared<CaptureFactory>();
    deps.targeting = std::make_shared<Targeting>(screen);
    deps.permissions = std::make_shared<Permissions>();
    deps.menuBar = std::move(menuBar);
    deps.media = std::move(media);
    deps.arguments = arguments;
    return deps;
}

// Windows open through the delegate, so its rule for home applies: while the model is not ready,
// the welcome window shows instead. Quitting goes through the gate, which can let a recording
// finish first. The argument matters only to retry, open and switchTo.
void performMenuCommand(const MenuCommand &command, Model &model, AppDelegate &delegate, QuitGate &quit) {
    using Op = MenuCommand::Op;
    switch (command.op) {
    case Op::none:
        break;
    case Op::showHome:
        delegate.showHome();
        break;
    case Op::showWelcome:
        delegate.showWelcome();
        break;
    case Op::showSettings:
        delegate.showSettings();
        break;
    case Op::recordNow:
        model.recordNow();
        break;
    case Op::stopAndSave:
        model.stopAndSave(QStringLiteral("Stop and save"));
        break;
    case Op::discard:
        model.discard();
        break;
    case Op::retry:
        model.retry(command.argument);
        break;
    case Op::open:
        model.open(command.argument);
        break;
    case Op::switchTo:
        model.switchTo(command.argument);
        break;
    case Op::join:
        // The next meeting is read when the command runs, not when the menu was built. If there is
        // none by then, the command does nothing.
        if (const std::optional<NextMeeting> next = model.next())
            model.join(*next);
        break;
    case Op::openInKalto:
        if (const std::optional<NextMeeting> next = model.next())
            model.openInKalto(*next);
        break;
    case Op::openMeetings:
        model.openMeetings();
        break;
    case Op::quit:
        quit.request(QStringLiteral("menu"));
        break;
    }
}

// Covers every action named here, although a bar built on a model runs the last three itself and
// passes on only the others. The result of performOnModel is dropped.
void performBarAction(BarAction action, const QString &argument, Model &model) {
    switch (action) {
    case BarAction::recordNow:
        model.recordNow();
        break;
    case BarAction::notNow:
        model.notNow();
        break;
    case BarAction::retry:
        model.retry(argument);
        break;
    case BarAction::stopAndSave:
    case BarAction::open:
    case BarAction::connect:
        performOnModel(model, action, argument);
        break;
    }
}

// The quit gate starts with a terminate hook alone; the delegate's constructor replaces the hooks
// with ones that know the model. The tray comes before its probe, the probe before the model, and
// the model before the windows that expose it to their views.
AppParts::AppParts(Options options, QObject *parent)
    : QObject(parent), m_options(std::move(options)),
      m_quit(
          {.capturing = {}, .finishForQuit = {}, .keep = {}, .terminate = [] { QCoreApplication::quit(); }}) {
    prepareEngine(m_engine);
    m_tray = std::make_unique<TrayMenu>();
    auto probe = std::make_shared<TrayProbe>(m_tray->icon());
    ModelDeps deps = m_options.makeDeps
                         ? m_options.makeDeps(probe)
                         : realModelDeps(m_options.arguments, probe, std::make_shared<MediaProbe>());
    if (!deps.menuBar)
        deps.menuBar = probe;
    // Copied before `deps` is moved into the model on the next line; the tray formats its times
    // with it.
    m_zone = deps.zone;
    m_model = std::make_unique<Model>(std::move(deps));

    m_windows = std::make_unique<ShellWindows>(
        m_engine,
        QVariantMap{{QStringLiteral("model"), QVariant::fromValue(static_cast<QObject *>(m_model.get()))}});
    m_windows->setIconHidden([model = m_model.get()] { return model->iconHidden(); });

    m_delegate = std::make_unique<AppDelegate>(
        *m_model, m_quit,
        AppDelegate::Shell{.showWindow =
                               [this](ShellWindowKind kind) {
                                   // The observers exist only once start() has run the delegate,
                                   // so a window shown during the launch itself is not reported to
                                   // them, hence the null check.
                                   const bool shown = m_windows->show(kind);
                                   // A tray app is seldom active on Linux: a shown window counts.
                                   if (shown && m_observers)
                                       m_observers->appShown();
                                   return shown;
                               },
                           .dockRule = [this] { m_windows->applyDockRule(nullptr); },
                           .showBar = [this](const Phase &phase) { showBar(phase); },
                           .later = {},
                           .recordNow = [this] { m_model->recordNow(); },
                           .afterLaunch =
                               [this] {
                                   // An update also waits while a capture ends or a recording is being saved.
                                   Model *model = m_model.get();
                                   // Made inside the delegate's start, just after the model's
                                   // launch. The wait test captures the model as a plain pointer,
                                   // so the updater must be destroyed before the model.
                                   m_updater = std::make_unique<Updater>(
                                       *m_model, std::make_unique<PackagedUpdateSource>(),
                                       [model] { return model->ending() || model->saveRunning(); });
                                   WidgetSync::Options widget =
                                       m_options.widget.value_or(WidgetSync::Options{});
                                   // Set whether the options were given or defaulted, so a
                                   // recordNow passed in the options is replaced.
                                   widget.recordNow = [](Model &model) { model.recordNow(); };
                                   m_widget = std::make_unique<WidgetSync>(*m_model, std::move(widget));
                               }});
    connect(m_windows.get(), &ShellWindows::homeWanted, m_delegate.get(), &AppDelegate::showHome);

    m_tray->onCommand = [this](const MenuCommand &command) {
        performMenuCommand(command, *m_model, *m_delegate, m_quit);
    };
    // The menu's shortcuts work in every window of the app.
    m_windows->setShortcuts([this](const QKeySequence &keys) { return m_tray->runShortcut(keys); });
    // Between minutes a quiet refresh leaves the items alone, so opening the menu forces them to
    // be made again with current times.
    m_tray->onAboutToShow = [this] {
        refreshTray(true);
        if (m_observers)
            m_observers->appShown();
    };
}

AppParts::~AppParts() {
    // The Model's callbacks point into the shell: unbind them before the shell goes.
    m_model->onShowWelcome = nullptr;
    m_model->onShowSettings = nullptr;
    m_model->onShowHome = nullptr;
    m_model->onIconHidden = nullptr;
    m_model->onPhase = nullptr;
    // The updater's wait test, the delegate and the windows' hidden-icon test refer to the model
    // by plain pointer or reference, so the model goes after them.
    m_observers.reset();
    m_widget.reset();
    m_updater.reset();
    m_delegate.reset();
    m_bar.reset();
    m_windows.reset();
    m_model.reset();
}

void AppParts::start() {
    if (m_started)
        return;
    m_started = true;
    // The tray icon is there from the start: the model's room probe reads it.
    refreshTray(true);
    connect(m_model.get(), &Model::changed, this, [this] { refreshTray(false); });
    m_tray->icon().show();

    m_delegate->start(m_options.arguments);

    // The callbacks hold the delegate through a QPointer and do nothing once it is gone.
    m_observers = std::make_unique<ShellObservers>();
    QPointer<AppDelegate> delegate(m_delegate.get());
    m_observers->onScreensChanged = [delegate] {
        if (delegate)
            delegate->screensChanged();
    };
    m_observers->onBecameActive = [delegate] {
        if (delegate)
            delegate->becameActive();
    };
}

// Leaves out `now` on purpose, since it differs at every tick. A new MenuState field that alters
// the menu must be compared here too, or its change may stay unseen until the next minute.
bool sameButTheClock(const MenuState &a, const MenuState &b) {
    return a.phase == b.phase && a.since == b.since && a.fraction == b.fraction && a.barLabel == b.barLabel &&
           a.ready == b.ready && a.next == b.next && a.accounts == b.accounts && a.activeId == b.activeId &&
           a.me == b.me && a.unsaved == b.unsaved && a.recent == b.recent;
}

void AppParts::refreshTray(bool always) {
    MenuState state = menuState(*m_model);
    const std::optional<QString> label = menuLabel(state);
    // Whole minutes since the clock's zero: 119 seconds gives 1 and 120 gives 2, so the items are
    // rebuilt at that step, while 60 to 119 all count as the same minute.
    const qint64 minute = static_cast<qint64>(std::floor(state.now.seconds() / 60.0));
    // The clock moves every second. While nothing records and the menu is closed, that alone changes
    // the menu's texts only by the minute: the items are made again then, or on any other change,
    // or when the menu opens; the tooltip (the label) always follows.
    const bool quiet = !always && state.phase == MenuState::Phase::idle && !m_tray->menu().isVisible() &&
                       m_trayShown && minute == m_trayMinute && m_model->language() == m_trayLanguage &&
                       sameButTheClock(state, *m_trayShown);
    if (quiet) {
        const QString tooltip = label.value_or(QStringLiteral("Kalto Recorder"));
        // Set only when the text differs, so an idle tick does not touch the icon needlessly.
        if (m_tray->icon().toolTip() != tooltip)
            m_tray->icon().setToolTip(tooltip);
        return;
    }
    // Dates and times as the windows write them: the app's locale, in its short form.
    m_tray->show(menuEntries(state, home::appLocale(Place{m_zone, Place::currentRegion()}), m_zone), label,
                 state.phase == MenuState::Phase::recording);
    ++m_trayRefreshes;
    // The minute, language and state describe the menu just shown and must be stored together,
    // since the next quiet test compares against all three. The state is moved last, after its
    // final use.
    m_trayMinute = minute;
    m_trayLanguage = m_model->language();
    m_trayShown = std::move(state);
}

void AppParts::handle(const LaunchRequest &request) {
    Log::write(
        QStringLiteral("instance: request from another launch: ") +
        (request.plainLaunch() ? QStringLiteral("open") : launchArguments(request).join(QLatin1Char(' '))));
    m_delegate->handle(request);
}

void AppParts::showBar(const Phase &phase) {
    // The first phase notice makes the bar; it makes its window when a phase shows it.
    if (!m_bar)
        m_bar = std::make_unique<RecordingBar>(
            m_engine, *m_model,
            [model = QPointer<Model>(m_model.get())](BarAction action, const QString &argument) {
                if (model)
                    performBarAction(action, argument, *model);
            });
    // Runs for idle notices as well, which is how the bar gets hidden.
    m_bar->show(phase);
}

} // namespace kalto
