#pragma once

#ifndef Q_MOC_RUN
#include "app/tray/MenuEntries.h"
#endif

namespace kalto {

class Model;
struct Phase;

// The tray menu's reading of the model at this moment.
MenuState menuState(const Model &model);
MenuState::Phase menuPhase(const Phase &phase);

} // namespace kalto

class QObject;
class QLocale;
class QTimeZone;

namespace kalto {

class TrayMenu;

// Keeps the tray icon and its menu on the model: shown now and again on every notice of the model
// (the menu is updated in place while open). Ends with `context`.
void followModel(Model &model, TrayMenu &tray, QObject &context, const QLocale &locale,
                 const QTimeZone &zone);

} // namespace kalto
