#pragma once

#include "core/service/Me.h"

#include <QString>
#include <QVariantList>

#include <array>
#include <optional>

namespace kalto {

// What the welcome window reads of the model.
struct WelcomeState {
    bool signedIn = false;
    bool connecting = false;
    std::optional<Me> me;
    bool micAllowed = false;
    bool screenAllowed = false;
    bool screenChecked = false;
    bool checkingScreen = false;
    bool screenAsked = false;
    bool ready = false;
    bool iconHidden = false;
};

class Model;
// The state as the model holds it now.
WelcomeState welcomeState(const Model &model);

// What a step's button does.
enum class WelcomeAction { connect, allowMicrophone, allowScreen, relaunch };
QString welcomeActionName(WelcomeAction action);

// One step of the guide, texts in the current language.
struct WelcomeStep {
    int number = 0;
    bool done = false;
    bool next = false; // the step's own condition (the mark shows "next" only while not done)
    QString title;
    QString detail;     // empty: no detail line
    QString buttonKey;  // the button's label key (shown only while not done)
    QString buttonKind; // "primary" when next, else "secondary"
    bool buttonEnabled = false;
    double opacity = 1.0; // 1 when next or done, else 0.55
    WelcomeAction action = WelcomeAction::connect;
    bool operator==(const WelcomeStep &) const = default;
};

// The three steps: signing in, the microphone, the screen.
std::array<WelcomeStep, 3> welcomeSteps(const WelcomeState &state);
// The head's title and line.
QString welcomeTitle(bool ready);
QString welcomeBody(bool ready);
// Whether the notice about the hidden tray icon shows.
bool showHiddenNotice(const WelcomeState &state);
QVariantList welcomeStepsList(const WelcomeState &state);

} // namespace kalto
