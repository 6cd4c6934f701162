/*
 * Connects the model to the tray. menuState copies what the menu needs into a value, and
 * followModel builds the entries and label from that one value, so both describe the same moment.
 */
#include "app/tray/ModelMenu.h"

#include "app/tray/TrayMenu.h"
#include "engine/model/Model.h"

#include <QLocale>
#include <QTimeZone>

namespace kalto {

MenuState::Phase menuPhase(const Phase &phase) {
    if (phase.is<Phase::Asking>())
        return MenuState::Phase::asking;
    if (phase.is<Phase::Recording>())
        return MenuState::Phase::recording;
    if (phase.is<Phase::Saving>())
        return MenuState::Phase::saving;
    if (phase.is<Phase::Saved>())
        return MenuState::Phase::saved;
    if (phase.is<Phase::Failed>())
        return MenuState::Phase::failed;
    // Any other phase counts as idle, including one added later without a case here.
    return MenuState::Phase::idle;
}

MenuState menuState(const Model &model) {
    MenuState state;
    const Phase &phase = model.phase();
    state.phase = menuPhase(phase);
    // The pointer is null in other phases, which leaves the start time at its default.
    if (const auto *recording = phase.as<Phase::Recording>())
        state.since = recording->since;
    if (const auto *saving = phase.as<Phase::Saving>())
        state.fraction = saving->fraction;
    state.now = model.now();
    state.barLabel = model.barLabel();
    state.ready = model.ready();
    state.next = model.next();
    state.accounts = model.accounts();
    state.activeId = model.activeId();
    state.me = model.me();
    state.unsaved = model.unsaved();
    state.recent = model.recent();
    return state;
}

void followModel(Model &model, TrayMenu &tray, QObject &context, const QLocale &locale,
                 const QTimeZone &zone) {
    // The model and tray are captured by reference and must outlive the connection; locale and
    // zone are copied, as the caller's objects may be gone by the next notice.
    auto refresh = [&model, &tray, locale, zone] {
        const MenuState state = menuState(model);
        tray.show(menuEntries(state, locale, zone), menuLabel(state),
                  state.phase == MenuState::Phase::recording);
    };
    // The signal reports only later changes, so the first menu is filled here.
    refresh();
    QObject::connect(&model, &Model::changed, &context, refresh);
}

} // namespace kalto
