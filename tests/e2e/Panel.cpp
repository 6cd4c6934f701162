/*
 * Plays the panel's side of the tray over the session bus, in two halves that meet in the file
 * <dir>/items. The watcher takes registrations and rewrites that file; the free functions take its
 * last line as the item to talk to and call that program directly over D-Bus. They need no watcher
 * object of their own, just the same folder and session bus. A menu is fetched whole and
 * flattened, parents before children, and a click is sent back by the entry's id.
 */
#include "Panel.h"

#include <QDBusArgument>
#include <QDBusConnectionInterface>
#include <QDBusInterface>
#include <QDBusMessage>
#include <QDBusMetaType>
#include <QDBusObjectPath>
#include <QDBusVariant>
#include <QDateTime>
#include <QFile>
#include <QSaveFile>

namespace kalto::e2e {

namespace {

const QString watcherName = QStringLiteral("org.kde.StatusNotifierWatcher");
const QString itemInterface = QStringLiteral("org.kde.StatusNotifierItem");
const QString menuInterface = QStringLiteral("com.canonical.dbusmenu");

// The newest registered item as bus name and object path.
std::optional<std::pair<QString, QString>> newestItem(const QString &dir) {
    QFile file(dir + QStringLiteral("/items"));
    if (!file.open(QIODevice::ReadOnly))
        return std::nullopt;
    const QList<QByteArray> lines = file.readAll().trimmed().split('\n');
    // Splitting empty bytes still gives one (empty) element, so last() is valid even when nothing
    // has registered.
    const QString line = QString::fromUtf8(lines.last().trimmed());
    if (line.isEmpty())
        return std::nullopt;
    // An entry ":1.42/Some/Path" splits into ":1.42" and "/Some/Path"; one without a slash is a
    // bus name alone and gets the usual item path.
    const qsizetype slash = line.indexOf(QLatin1Char('/'));
    if (slash < 0)
        return std::pair{line, QStringLiteral("/StatusNotifierItem")};
    return std::pair{line.left(slash), line.mid(slash)};
}

// Reads one property with a blocking call of at most 5 seconds. No item, an error reply and a
// timeout all give an invalid QVariant. Get wraps its answer in a D-Bus variant, which is taken
// off here.
QVariant itemProperty(const QString &dir, const QString &name) {
    const auto item = newestItem(dir);
    if (!item)
        return {};
    QDBusMessage get = QDBusMessage::createMethodCall(
        item->first, item->second, QStringLiteral("org.freedesktop.DBus.Properties"), QStringLiteral("Get"));
    get.setArguments({itemInterface, name});
    const QDBusMessage reply = QDBusConnection::sessionBus().call(get, QDBus::Block, 5000);
    if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty())
        return {};
    return reply.arguments().first().value<QDBusVariant>().variant();
}

// Where the item's menu is: its bus name and the object path of the menu.
std::optional<std::pair<QString, QString>> menuOf(const QString &dir) {
    const auto item = newestItem(dir);
    const QVariant menu = itemProperty(dir, QStringLiteral("Menu"));
    if (!item || !menu.isValid())
        return std::nullopt;
    // The property carries an object path alone, so the bus name has to come from the item.
    const QString path = menu.value<QDBusObjectPath>().path();
    if (path.isEmpty())
        return std::nullopt;
    return std::pair{item->first, path};
}

QString withoutMnemonics(QString label) {
    // "_" marks a mnemonic; "__" is a plain underscore.
    QString out;
    for (qsizetype i = 0; i < label.size(); ++i) {
        if (label.at(i) == QLatin1Char('_')) {
            // The second underscore of a pair is kept and skipped over, so "_Save__as" becomes
            // "Save_as". A single one is dropped, also at the end of the label.
            if (i + 1 < label.size() && label.at(i + 1) == QLatin1Char('_'))
                out.append(label.at(++i));
            continue;
        }
        out.append(label.at(i));
    }
    return out;
}

// One layout node: (ia{sv}av), its children as variants holding nodes.
void readNode(const QDBusArgument &argument, int depth, std::vector<PanelEntry> &out) {
    int id = 0;
    QVariantMap properties;
    argument.beginStructure();
    argument >> id >> properties;
    // The root at depth 0 is just the container and is not listed; its children, read at depth 1,
    // become entries of depth 0.
    if (depth > 0) {
        PanelEntry entry;
        entry.id = id;
        entry.label = withoutMnemonics(properties.value(QStringLiteral("label")).toString());
        // Programs may leave out properties that have their default value, so a missing "enabled"
        // or "visible" counts as true.
        entry.enabled = properties.value(QStringLiteral("enabled"), true).toBool();
        entry.separator = properties.value(QStringLiteral("type")).toString() == QLatin1String("separator");
        entry.depth = depth - 1;
        const bool visible = properties.value(QStringLiteral("visible"), true).toBool();
        if (visible)
            out.push_back(entry);
    }
    argument.beginArray();
    while (!argument.atEnd()) {
        QDBusVariant child;
        argument >> child;
        // Each child is a variant with its own marshalled structure inside, so the recursion reads
        // that one and leaves this array's position alone.
        readNode(child.variant().value<QDBusArgument>(), depth + 1, out);
    }
    argument.endArray();
    argument.endStructure();
}

} // namespace

PanelWatcher::PanelWatcher(QString dir, QObject *parent) : QObject(parent), dir_(std::move(dir)) {}

bool PanelWatcher::start() {
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected())
        return false;
    // The order matters: the list is emptied before anyone can register, and the object is
    // exported before the name is claimed, so a program that sees the name can call it at once.
    write();
    return bus.registerObject(QStringLiteral("/StatusNotifierWatcher"), this,
                              QDBusConnection::ExportAllSlots | QDBusConnection::ExportAllSignals |
                                  QDBusConnection::ExportAllProperties) &&
           bus.registerService(watcherName);
}

void PanelWatcher::RegisterStatusNotifierItem(const QString &service) {
    // An item gives its bus name, or only its object path (then the caller's name is meant).
    QString entry = service;
    if (service.startsWith(QLatin1Char('/')) && calledFromDBus())
        entry = message().service() + service;
    // An item that registers again moves to the end instead of appearing twice, because readers
    // take the last line as the newest.
    items_.removeAll(entry);
    items_.append(entry);
    // Written before the signal, so whoever reacts to it finds the item in the file.
    write();
    Q_EMIT StatusNotifierItemRegistered(entry);
}

void PanelWatcher::RegisterStatusNotifierHost(const QString &) {
    Q_EMIT StatusNotifierHostRegistered();
}

void PanelWatcher::write() const {
    // QSaveFile replaces the old file only on commit, so a reader in another process never sees a
    // half-written list.
    QSaveFile file(dir_ + QStringLiteral("/items"));
    if (file.open(QIODevice::WriteOnly)) {
        file.write(items_.join(QLatin1Char('\n')).toUtf8() + '\n');
        file.commit();
    }
}

std::optional<std::vector<PanelEntry>> readMenu(const QString &dir) {
    const auto menu = menuOf(dir);
    if (!menu)
        return std::nullopt;
    QDBusConnection bus = QDBusConnection::sessionBus();
    QDBusMessage about = QDBusMessage::createMethodCall(menu->first, menu->second, menuInterface,
                                                        QStringLiteral("AboutToShow"));
    about.setArguments({0});
    // Gives the program the chance to fill or refresh its menu first. The reply is not looked at,
    // and the layout is asked for either way.
    bus.call(about, QDBus::Block, 5000);
    QDBusMessage layout =
        QDBusMessage::createMethodCall(menu->first, menu->second, menuInterface, QStringLiteral("GetLayout"));
    // From the root (id 0), all levels (-1), all properties (empty list). The answer is a revision
    // number and then the layout, hence index 1 below.
    layout.setArguments({0, -1, QStringList()});
    const QDBusMessage reply = bus.call(layout, QDBus::Block, 5000);
    if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().size() < 2)
        return std::nullopt;
    std::vector<PanelEntry> entries;
    readNode(reply.arguments().at(1).value<QDBusArgument>(), 0, entries);
    return entries;
}

bool clickMenu(const QString &dir, const QString &prefix) {
    const auto menu = menuOf(dir);
    const auto entries = readMenu(dir);
    if (!menu || !entries)
        return false;
    for (const PanelEntry &entry : *entries) {
        // Entries come parents first, so a submenu's entry can match before a later one of the
        // main menu. An empty prefix takes the first enabled entry that is no separator.
        if (entry.separator || !entry.enabled || !entry.label.startsWith(prefix))
            continue;
        QDBusMessage event =
            QDBusMessage::createMethodCall(menu->first, menu->second, menuInterface, QStringLiteral("Event"));
        event.setArguments({entry.id, QStringLiteral("clicked"), QVariant::fromValue(QDBusVariant(0)),
                            uint(QDateTime::currentSecsSinceEpoch())});
        const QDBusMessage reply = QDBusConnection::sessionBus().call(event, QDBus::Block, 5000);
        // True means that the program answered the event, not that the entry's action is done.
        return reply.type() == QDBusMessage::ReplyMessage;
    }
    return false;
}

QString trayTooltip(const QString &dir) {
    // ToolTip: (s icon name, a(iiay) pixmaps, s title, s text)
    const QVariant tooltip = itemProperty(dir, QStringLiteral("ToolTip"));
    if (!tooltip.canConvert<QDBusArgument>())
        return {};
    const QDBusArgument argument = tooltip.value<QDBusArgument>();
    QString icon, title, text;
    argument.beginStructure();
    argument >> icon;
    argument.beginArray();
    // D-Bus arguments can only be read in order, so the pixmaps are read and dropped to reach the
    // title.
    while (!argument.atEnd()) {
        argument.beginStructure();
        int width = 0, height = 0;
        QByteArray bytes;
        argument >> width >> height >> bytes;
        argument.endStructure();
    }
    argument.endArray();
    argument >> title >> text;
    argument.endStructure();
    return title;
}

} // namespace kalto::e2e
