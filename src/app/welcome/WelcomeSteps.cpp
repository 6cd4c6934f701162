/*
 * Works out the guide shown while the app is being set up: which steps are done, which can be
 * acted on, and their texts, buttons and actions. `welcomeState` copies the model's values into a
 * plain struct, `welcomeSteps` derives the three steps from that copy alone, and
 * `welcomeStepsList` turns them into maps for the window. Nothing is kept between calls, so a new
 * state needs a new list.
 */
#include "app/welcome/WelcomeSteps.h"

#include "engine/model/Model.h"
#include "engine/text/Language.h"

#include <QVariantMap>

namespace kalto {

QString welcomeActionName(WelcomeAction action) {
    switch (action) {
    case WelcomeAction::connect:
        return QStringLiteral("connect");
    case WelcomeAction::allowMicrophone:
        return QStringLiteral("allowMicrophone");
    case WelcomeAction::allowScreen:
        return QStringLiteral("allowScreen");
    case WelcomeAction::relaunch:
        return QStringLiteral("relaunch");
    }
    // Reached when the value is none of the named actions; the switch has no default, so a
    // compiler can warn about an action added without a name.
    return QStringLiteral("connect");
}

WelcomeState welcomeState(const Model &model) {
    WelcomeState state;
    state.signedIn = model.signedIn();
    state.connecting = model.connecting();
    state.me = model.me();
    state.micAllowed = model.micAllowed();
    state.screenAllowed = model.screenAllowed();
    state.screenChecked = model.screenChecked();
    state.checkingScreen = model.checkingScreen();
    state.screenAsked = model.screenAsked();
    state.ready = model.ready();
    state.iconHidden = model.iconHidden();
    return state;
}

namespace {

// Derives the button's look from `next` and `done`, so both must be set before a step comes here.
// On a fresh state step 1 gets a primary, enabled button at opacity 1, while step 3 gets a
// secondary, disabled one at 0.55.
WelcomeStep finish(WelcomeStep step) {
    step.buttonKind = step.next ? QStringLiteral("primary") : QStringLiteral("secondary");
    step.buttonEnabled = step.next;
    step.opacity = step.next || step.done ? 1.0 : 0.55;
    return step;
}

} // namespace

std::array<WelcomeStep, 3> welcomeSteps(const WelcomeState &s) {
    WelcomeStep account;
    account.number = 1;
    account.done = s.signedIn;
    // Signing in depends on no earlier step, so this one can be acted on from the start.
    account.next = true;
    account.title = s.signedIn ? Language::text("stepConnected") : Language::text("stepConnect");
    // Follows the profile, not `signedIn`: the title can already say connected while the detail
    // still shows the general text. The person is named by `you`, else by `email`, else by an
    // empty text.
    if (!s.me)
        account.detail = Language::text("stepConnectBody");
    else
        account.detail = Language::format("savesTo %@ %@",
                                          {s.me->you.value_or(s.me->email.value_or(QString())), s.me->app});
    account.buttonKey = s.connecting ? Language::key("connecting") : Language::key("connectShort");
    account.action = WelcomeAction::connect;

    WelcomeStep microphone;
    microphone.number = 2;
    microphone.done = s.micAllowed;
    microphone.next = s.signedIn;
    microphone.title = s.micAllowed ? Language::text("stepMicDone") : Language::text("stepMic");
    if (!s.micAllowed)
        microphone.detail = Language::text("stepMicBody");
    microphone.buttonKey = Language::key("allow");
    microphone.action = WelcomeAction::allowMicrophone;

    WelcomeStep screen;
    screen.number = 3;
    // The permission alone does not finish this step, the check must have passed too. Allowed but
    // unchecked keeps the step open, with the check text as its detail.
    screen.done = s.screenAllowed && s.screenChecked;
    screen.next = s.signedIn && s.micAllowed;
    screen.title = screen.done ? Language::text("stepScreenDone") : Language::text("stepScreen");
    if (screen.done)
        screen.detail.clear();
    else if (s.screenAllowed)
        screen.detail = Language::text("stepScreenCheckBody");
    else if (s.screenAsked)
        screen.detail = Language::text("stepScreenReopenBody");
    else
        screen.detail = Language::text("stepScreenBody");
    // Asked for and still not allowed: the button then relaunches the app instead of asking again.
    // A running check changes the label to "checking" but leaves the action as chosen here.
    const bool reopen = s.screenAsked && !s.screenAllowed;
    if (s.checkingScreen)
        screen.buttonKey = Language::key("checking");
    else if (reopen)
        screen.buttonKey = Language::key("reopen");
    else
        screen.buttonKey = Language::key("allow");
    screen.action = reopen ? WelcomeAction::relaunch : WelcomeAction::allowScreen;

    return {finish(account), finish(microphone), finish(screen)};
}

QString welcomeTitle(bool ready) {
    return ready ? Language::text("allSetTitle") : Language::text("welcomeTitle");
}

QString welcomeBody(bool ready) {
    return ready ? Language::text("allSet") : Language::text("welcomeBody");
}

bool showHiddenNotice(const WelcomeState &state) {
    return state.ready && state.iconHidden;
}

// The map keys are the names QML reads, so renaming one here breaks the window without a compile
// error. The action travels as its `welcomeActionName` text, the form `WelcomeViewModel::act`
// takes back.
QVariantList welcomeStepsList(const WelcomeState &state) {
    QVariantList list;
    for (const WelcomeStep &step : welcomeSteps(state))
        list.append(QVariantMap{{QStringLiteral("number"), step.number},
                                {QStringLiteral("done"), step.done},
                                {QStringLiteral("next"), step.next},
                                {QStringLiteral("title"), step.title},
                                {QStringLiteral("detail"), step.detail},
                                {QStringLiteral("buttonKey"), step.buttonKey},
                                {QStringLiteral("buttonKind"), step.buttonKind},
                                {QStringLiteral("buttonEnabled"), step.buttonEnabled},
                                {QStringLiteral("opacity"), step.opacity},
                                {QStringLiteral("action"), welcomeActionName(step.action)}});
    return list;
}

} // namespace kalto
