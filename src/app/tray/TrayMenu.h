#pragma once

// moc cannot parse the C++20 library headers behind the menu entries; it needs none of them.
#ifndef Q_MOC_RUN
#include "app/tray/MenuEntries.h"
#endif

#include <QKeyEvent>
#include <QKeySequence>
#include <QMenu>
#include <QObject>
#include <QSystemTrayIcon>

#include <functional>
#include <memory>
#include <vector>

namespace kalto {

// The tray icon and its menu. `show` puts the entries into the menu: when only texts and check
// marks changed (the recording clock, every second) the items are updated in place, so an open
// menu or submenu stays open; otherwise the menu is built again. A click on an item hands its
// command to `onCommand`. The icon's tooltip is the label; while a recording runs the icon itself
// says so (the logo's recording form), since a tray shows no text beside its icon.
class TrayMenu : public QObject {
    Q_OBJECT

  public:
    explicit TrayMenu(QObject *parent = nullptr);
    ~TrayMenu() override;

    std::function<void(const MenuCommand &)> onCommand;
    // Called before the menu opens (the app reads its permissions again then).
    std::function<void()> onAboutToShow;

    void show(const std::vector<MenuEntry> &entries, const std::optional<QString> &label, bool recording);
    bool showsRecording() const { return m_recording; }
    // The keys of an item shown in the menu now (its shortcut): runs that item, as choosing it
    // does. False when no item shown has these keys. The app's windows hand their keys here, and
    // the menu does while it is open, so each shortcut the menu shows works wherever the app has
    // the keyboard.
    bool runShortcut(const QKeySequence &keys);
    QSystemTrayIcon &icon() { return *m_icon; }
    QMenu &menu() { return *m_menu; }
    int rebuilds() const { return m_rebuilds; }

  protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

  private:
    void build(QMenu &menu, const std::vector<MenuEntry> &entries);
    void refresh(QMenu &menu, const std::vector<MenuEntry> &entries);
    std::unique_ptr<QMenu> m_menu;
    std::unique_ptr<QSystemTrayIcon> m_icon;
    std::vector<MenuEntry> m_shown;
    int m_rebuilds = 0;
    bool m_recording = false;
};

// Whether two menus have the same items in the same places (kinds, commands, shortcuts and
// submenus), so that one can be turned into the other by changing texts and check marks.
bool sameShape(const std::vector<MenuEntry> &a, const std::vector<MenuEntry> &b);

// The keys of a key press as a shortcut would name them (the keypad's flag left out).
QKeySequence keysOf(const QKeyEvent &event);

} // namespace kalto
