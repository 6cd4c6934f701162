/*
 * Turns the widget's snapshot into JSON and back and keeps it as one file in a shared folder.
 * Reading goes from read() to of(), which passes nested objects to meetingOf and recentOf; a bad
 * value in one of them refuses the whole snapshot, so the caller never gets a partly filled one.
 * Writing goes through encoded(), after write() has read the stored file back to see whether
 * anything but the time changed. The folder, signal and address names are put together from the
 * build settings.
 */
#include "core/meetings/WidgetSnapshot.h"

#include "core/base/Files.h"

#include "BuildSettings.h"
#include "core/base/Json.h"
#include "core/base/JsonFile.h"

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QStandardPaths>
#include <cmath>
#include <limits>

namespace kalto {

namespace {

// The encoded form has to parse back to an equal URL: write() compares the URL read from the file
// with the one in memory, and a difference would make it rewrite an unchanged snapshot.
QString urlText(const QUrl &url) {
    return url.toString(QUrl::FullyEncoded);
}

// An optional address member: absent or null reads as none; anything but a text holding a valid URL fails.
std::optional<QUrl> optionalUrl(json::Reader &r, QStringView key) {
    const auto text = r.optionalString(key);
    if (!text)
        return std::nullopt;
    QUrl url(*text);
    if (!url.isValid() || url.isEmpty()) {
        // Returning none alone would look like an absent member; the mark on the reader is what
        // makes the caller's ok() check refuse the object. An empty text "" ends here too.
        r.fail();
        return std::nullopt;
    }
    return url;
}

// A JSON number that is a whole number within int.
std::optional<int> integerOf(const QJsonValue &value) {
    if (!value.isDouble())
        return std::nullopt;
    const double d = value.toDouble();
    // The range is tested before the cast because converting a double outside int is undefined.
    // 3.0 gives 3, while 3.5 and 2147483648 give none.
    if (!std::isfinite(d) || std::trunc(d) != d || d < std::numeric_limits<int>::min() ||
        d > std::numeric_limits<int>::max())
        return std::nullopt;
    return static_cast<int>(d);
}

// Absent gives none and leaves the reader good; a number such as 2.5 also gives none but fails the
// reader, so the caller can tell the two apart.
std::optional<int> optionalInteger(json::Reader &r, QStringView key) {
    const auto n = r.optionalNumber(key);
    if (!n)
        return std::nullopt;
    const auto i = integerOf(QJsonValue(*n));
    if (!i)
        r.fail();
    return i;
}

std::optional<WidgetSnapshot::Meeting> meetingOf(const QJsonValue &value) {
    if (!value.isObject())
        return std::nullopt;
    json::Reader r(value.toObject());
    WidgetSnapshot::Meeting m;
    m.title = r.string(u"title");
    m.start = r.date(u"start");
    m.end = r.date(u"end");
    m.joinURL = optionalUrl(r, u"joinURL");
    m.service = r.optionalString(u"service");
    m.openURL = optionalUrl(r, u"openURL");
    m.guests = r.optionalString(u"guests");
    // The members above are read without a check after each one; this single test covers them all,
    // so a meeting with a failed member is dropped here.
    if (!r.ok())
        return std::nullopt;
    return m;
}

std::optional<WidgetSnapshot::Recent> recentOf(const QJsonValue &value) {
    if (!value.isObject())
        return std::nullopt;
    json::Reader r(value.toObject());
    WidgetSnapshot::Recent row;
    row.title = r.string(u"title");
    row.nextSteps = optionalInteger(r, u"nextSteps");
    row.notesReady = r.boolean(u"notesReady");
    row.openURL = optionalUrl(r, u"openURL");
    if (!r.ok())
        return std::nullopt;
    return row;
}

QJsonObject meetingJson(const WidgetSnapshot::Meeting &m) {
    QJsonObject o{{QStringLiteral("title"), m.title},
                  {QStringLiteral("start"), m.start.ms},
                  {QStringLiteral("end"), m.end.ms}};
    // An absent address leaves its key out, which optionalUrl reads back as none. An empty text in
    // its place would be refused.
    if (m.joinURL)
        o.insert(QStringLiteral("joinURL"), urlText(*m.joinURL));
    json::putOptional(o, QStringLiteral("service"), m.service);
    if (m.openURL)
        o.insert(QStringLiteral("openURL"), urlText(*m.openURL));
    json::putOptional(o, QStringLiteral("guests"), m.guests);
    return o;
}

QJsonObject recentJson(const WidgetSnapshot::Recent &row) {
    QJsonObject o{{QStringLiteral("title"), row.title}, {QStringLiteral("notesReady"), row.notesReady}};
    json::putOptional(o, QStringLiteral("nextSteps"), row.nextSteps);
    if (row.openURL)
        o.insert(QStringLiteral("openURL"), urlText(*row.openURL));
    return o;
}

// Covers updatedAt, recordingSince and both dates of each meeting; the rows of `recent` hold no
// dates. encoded() relies on this test alone for dates, so a date added to the snapshot needs its
// check here.
bool datesRepresentable(const WidgetSnapshot &s) {
    auto meetingOk = [](const WidgetSnapshot::Meeting &m) {
        return m.start.representable() && m.end.representable();
    };
    if (!s.updatedAt.representable() || (s.recordingSince && !s.recordingSince->representable()))
        return false;
    if (s.next && !meetingOk(*s.next))
        return false;
    for (const auto &m : s.upcoming)
        if (!meetingOk(m))
            return false;
    return true;
}

QString filePath(const QString &folder) {
    return folder + u'/' + WidgetSnapshot::fileName;
}

} // namespace

QString WidgetSnapshot::group() {
    return QString::fromUtf8(build::teamId) + u'.' + QString::fromUtf8(build::bundleId);
}

QString WidgetSnapshot::recordNotification() {
    return QString::fromUtf8(build::bundleId) + QStringLiteral(".record");
}

QString WidgetSnapshot::stopNotification() {
    return QString::fromUtf8(build::bundleId) + QStringLiteral(".stop");
}

QString WidgetSnapshot::dbusInterface() {
    return QString::fromUtf8(build::bundleId);
}

QString WidgetSnapshot::dbusPath() {
    // "app.kalto.Recorder" becomes "/app/kalto/Recorder". D-Bus allows only letters, digits and
    // underscores between the slashes, so a bundle id with a hyphen would not give a valid path.
    return u'/' + QString::fromUtf8(build::bundleId).replace(u'.', u'/');
}

QString WidgetSnapshot::homeURL() {
    return QString::fromUtf8(build::urlScheme) + QStringLiteral("://home");
}

std::optional<QString> WidgetSnapshot::groupFolder() {
    const QString data = QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation);
    // Qt gives an empty text when it finds no location; going on would name a folder directly
    // under the root.
    if (data.isEmpty())
        return std::nullopt;
    return data + u'/' + group();
}

std::optional<QByteArray> WidgetSnapshot::encoded() const {
    if (!datesRepresentable(*this))
        return std::nullopt;
    // This list and the two after it are written even when empty, because of() needs the three
    // keys to be present.
    QJsonArray upcomingJson;
    for (const auto &m : upcoming)
        upcomingJson.append(meetingJson(m));
    QJsonArray recentList;
    for (const auto &row : recent)
        recentList.append(recentJson(row));
    QJsonArray weekJson;
    for (int n : week)
        weekJson.append(n);
    QJsonObject o{
        {QStringLiteral("language"), language},     {QStringLiteral("ready"), ready},
        {QStringLiteral("upcoming"), upcomingJson}, {QStringLiteral("recent"), recentList},
        {QStringLiteral("week"), weekJson},         {QStringLiteral("updatedAt"), updatedAt.ms},
    };
    if (recordingSince)
        o.insert(QStringLiteral("recordingSince"), recordingSince->ms);
    json::putOptional(o, QStringLiteral("recordingTitle"), recordingTitle);
    if (next)
        o.insert(QStringLiteral("next"), meetingJson(*next));
    return json::encode(o);
}

std::optional<WidgetSnapshot> WidgetSnapshot::of(const QByteArray &bytes) {
    const auto object = json::readFile(bytes);
    if (!object)
        return std::nullopt;
    return of(*object);
}

std::optional<WidgetSnapshot> WidgetSnapshot::of(const QJsonObject &object) {
    json::Reader r(object);
    WidgetSnapshot s;
    s.language = r.string(u"language");
    s.ready = r.boolean(u"ready");
    s.recordingSince = r.optionalDate(u"recordingSince");
    s.recordingTitle = r.optionalString(u"recordingTitle");
    const auto next = r.optionalObject(u"next");
    const QJsonArray upcoming = r.array(u"upcoming");
    const QJsonArray recent = r.array(u"recent");
    const QJsonArray week = r.array(u"week");
    s.updatedAt = r.date(u"updatedAt");
    // Nested values are opened only once the top level has been read without failure.
    if (!r.ok())
        return std::nullopt;
    if (next) {
        s.next = meetingOf(*next);
        // A `next` that is present but unreadable refuses the snapshot; it must not pass for a day
        // without a next meeting.
        if (!s.next)
            return std::nullopt;
    }
    for (const QJsonValue &v : upcoming) {
        auto m = meetingOf(v);
        if (!m)
            return std::nullopt;
        s.upcoming.push_back(std::move(*m));
    }
    for (const QJsonValue &v : recent) {
        auto row = recentOf(v);
        if (!row)
            return std::nullopt;
        s.recent.push_back(std::move(*row));
    }
    // The position stands for the day, so entries keep their order: [2, 0, 5] means two calls on
    // Monday, none on Tuesday and five on Wednesday. An entry such as 1.5 or "2" refuses the
    // snapshot.
    for (const QJsonValue &v : week) {
        auto n = integerOf(v);
        if (!n)
            return std::nullopt;
        s.week.push_back(*n);
    }
    return s;
}

std::optional<WidgetSnapshot> WidgetSnapshot::read(const std::optional<QString> &folder) {
    // An empty path is no folder (it would name the root's file).
    if (!folder || folder->isEmpty())
        return std::nullopt;
    const auto object = json::readFileAt(filePath(*folder));
    if (!object)
        return std::nullopt;
    return of(*object);
}

bool WidgetSnapshot::write(const std::optional<QString> &folder) const {
    // False has several meanings here: no folder, nothing changed, a snapshot that cannot be
    // encoded, or a failed write. A caller cannot tell them apart.
    if (!folder || folder->isEmpty())
        return false;
    if (auto stored = read(folder)) {
        // Giving the stored copy the new time takes updatedAt out of the comparison. With the same
        // content at 10:00 and 10:05 nothing is written and the file keeps 10:00. A missing or
        // unreadable file skips this block and is written anew.
        stored->updatedAt = updatedAt;
        if (*stored == *this)
            return false;
    }
    // Encoding comes before the folder is made, so a snapshot that cannot be encoded leaves
    // nothing behind on disk.
    const auto bytes = encoded();
    if (!bytes)
        return false;
    QDir().mkpath(*folder);
    return files::writeAtomically(filePath(*folder), *bytes);
}

} // namespace kalto
