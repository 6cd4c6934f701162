/*
 * Shows the menu entries in a system tray icon and reports choices through onCommand. Each call to
 * show compares the new entries with those in m_shown: if only titles or marks differ, the
 * existing actions are updated in place, otherwise the menu is built anew. m_shown is also what
 * shortcuts and account choices are checked against, so it must match what the menu displays. Keys
 * pressed in an open menu arrive through an event filter set on the menu and its submenus.
 */
#include "app/tray/TrayMenu.h"

#include "app/tray/KaltoLogo.h"

#include <QActionGroup>
#include <QCursor>

namespace kalto {

// Titles and check marks are left out on purpose, as refresh can change them. Commands must match
// because each action keeps the one it was built with. A clock going from 0:59 to 1:00 therefore
// keeps the menu, while a new recent recording rebuilds it.
bool sameShape(const std::vector<MenuEntry> &a, const std::vector<MenuEntry> &b) {
    if (a.size() != b.size())
        return false;
    for (size_t i = 0; i < a.size(); ++i) {
        if (a[i].kind != b[i].kind || a[i].command != b[i].command || a[i].shortcut != b[i].shortcut)
            return false;
        if (!sameShape(a[i].children, b[i].children))
            return false;
    }
    return true;
}

namespace {
bool markedIn(const std::vector<MenuEntry> &entries, const MenuCommand &command) {
    for (const MenuEntry &entry : entries)
        if ((entry.kind == MenuEntry::Kind::check && entry.command == command && entry.checked) ||
            markedIn(entry.children, command))
            return true;
    return false;
}
} // namespace

TrayMenu::TrayMenu(QObject *parent)
    : QObject(parent), m_menu(std::make_unique<QMenu>()), m_icon(std::make_unique<QSystemTrayIcon>()) {
    m_icon->setIcon(KaltoLogo::menuBar());
    m_icon->setToolTip(QStringLiteral("Kalto Recorder"));
    // QSystemTrayIcon does not take ownership of the menu, so it stays with m_menu.
    m_icon->setContextMenu(m_menu.get());
    m_menu->installEventFilter(this);
    connect(m_menu.get(), &QMenu::aboutToShow, this, [this] {
        if (onAboutToShow)
            onAboutToShow();
    });
    // A left click opens the same menu, as a click on a menu-bar item does.
    connect(m_icon.get(), &QSystemTrayIcon::activated, this,
            [this](QSystemTrayIcon::ActivationReason reason) {
                if (reason == QSystemTrayIcon::Trigger)
                    m_menu->popup(QCursor::pos());
            });
}

// A modifier pressed alone gives an empty sequence. The keypad flag is dropped, since the same key
// on the keypad would otherwise not equal the entry's sequence.
QKeySequence keysOf(const QKeyEvent &event) {
    const int key = event.key();
    if (key == 0 || key == Qt::Key_unknown || key == Qt::Key_Control || key == Qt::Key_Shift ||
        key == Qt::Key_Alt || key == Qt::Key_Meta)
        return {};
    return QKeySequence(QKeyCombination(event.modifiers() & ~Qt::KeypadModifier, Qt::Key(key)));
}

bool TrayMenu::runShortcut(const QKeySequence &keys) {
    if (keys.isEmpty())
        return false;
    // Searches only the top level; an entry inside a submenu would not be found by its shortcut.
    for (const MenuEntry &entry : m_shown) {
        if (entry.kind != MenuEntry::Kind::action || entry.shortcut.isEmpty() ||
            QKeySequence(entry.shortcut, QKeySequence::PortableText) != keys)
            continue;
        // The key press is consumed by the filter, so the menu would stay open unless closed here.
        if (m_menu->isVisible())
            m_menu->close();
        if (onCommand && entry.command.op != MenuCommand::Op::none)
            onCommand(entry.command);
        return true;
    }
    return false;
}

bool TrayMenu::eventFilter(QObject *watched, QEvent *event) {
    // The open menu has the keyboard: its items' keys run them from anywhere in it (submenus too).
    if (event->type() == QEvent::KeyPress && runShortcut(keysOf(*static_cast<QKeyEvent *>(event))))
        return true;
    return QObject::eventFilter(watched, event);
}

TrayMenu::~TrayMenu() {
    // Makes the icon let go of the menu before either of them is destroyed.
    m_icon->setContextMenu(nullptr);
}

void TrayMenu::show(const std::vector<MenuEntry> &entries, const std::optional<QString> &label,
                    bool recording) {
    if (recording != m_recording) {
        m_recording = recording;
        m_icon->setIcon(KaltoLogo::menuBar(recording));
    }
    // An absent label falls back to the app's name, so the tooltip is not left blank.
    const QString tooltip = label ? *label : QStringLiteral("Kalto Recorder");
    if (m_icon->toolTip() != tooltip)
        m_icon->setToolTip(tooltip);
    // m_shown is empty before the first call, which leads to a build.
    if (!m_shown.empty() && sameShape(entries, m_shown)) {
        refresh(*m_menu, entries);
    } else {
        m_menu->clear();
        build(*m_menu, entries);
        ++m_rebuilds;
    }
    m_shown = entries;
}

// Adds exactly one action for each entry, in order. refresh pairs actions and entries by position
// and relies on this.
void TrayMenu::build(QMenu &menu, const std::vector<MenuEntry> &entries) {
    QActionGroup *checks = nullptr;
    for (const MenuEntry &entry : entries) {
        switch (entry.kind) {
        case MenuEntry::Kind::separator:
            menu.addSeparator();
            break;
        case MenuEntry::Kind::submenu: {
            QMenu *sub = menu.addMenu(entry.title);
            // An open submenu receives the keys itself, so the filter on the main menu would not
            // see them.
            sub->installEventFilter(this);
            build(*sub, entry.children);
            break;
        }
        case MenuEntry::Kind::text: {
            QAction *line = menu.addAction(entry.title);
            line->setEnabled(false);
            break;
        }
        case MenuEntry::Kind::action:
        case MenuEntry::Kind::check: {
            QAction *item = menu.addAction(entry.title);
            // Shown beside the item; the keys themselves are run by runShortcut (a Qt shortcut of
            // the menu would not reach the app's Qt Quick windows).
            if (!entry.shortcut.isEmpty()) {
                item->setShortcut(QKeySequence(entry.shortcut, QKeySequence::PortableText));
                item->setShortcutContext(Qt::WidgetShortcut);
            }
            if (entry.kind == MenuEntry::Kind::check) {
                // One group: choosing the marked item leaves the mark where it is.
                if (!checks) {
                    checks = new QActionGroup(&menu);
                    checks->setExclusionPolicy(QActionGroup::ExclusionPolicy::Exclusive);
                }
                item->setCheckable(true);
                item->setChecked(entry.checked);
                checks->addAction(item);
            }
            // Copied because the entries belong to the caller and the action outlives this call.
            const MenuCommand command = entry.command;
            const bool check = entry.kind == MenuEntry::Kind::check;
            connect(item, &QAction::triggered, this, [this, command, check] {
                // Choosing the account already marked changes nothing.
                if (check && markedIn(m_shown, command))
                    return;
                if (onCommand && command.op != MenuCommand::Op::none)
                    onCommand(command);
            });
            break;
        }
        }
    }
}

// Call it only when sameShape holds; the bounds in the loop merely stop at the shorter list.
void TrayMenu::refresh(QMenu &menu, const std::vector<MenuEntry> &entries) {
    const QList<QAction *> actions = menu.actions();
    for (size_t i = 0; i < entries.size() && i < static_cast<size_t>(actions.size()); ++i) {
        QAction *action = actions[static_cast<qsizetype>(i)];
        const MenuEntry &entry = entries[i];
        if (entry.kind == MenuEntry::Kind::separator)
            continue;
        if (action->text() != entry.title)
            action->setText(entry.title);
        // setChecked emits toggled but not triggered, so moving the mark here does not send a
        // command.
        if (entry.kind == MenuEntry::Kind::check && action->isChecked() != entry.checked)
            action->setChecked(entry.checked);
        if (entry.kind == MenuEntry::Kind::submenu && action->menu())
            refresh(*action->menu(), entry.children);
    }
}

} // namespace kalto
