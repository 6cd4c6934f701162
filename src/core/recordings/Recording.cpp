/*
 * Defines the JSON form of a recording's record and reads it back strictly. The ways in, from
 * bytes, a file or an object, all end in read(); they differ in whether the turns arrive as
 * finished values or still as a JSON array. On the way out, encoded() checks the dates and then
 * encodes what json() builds. A broken member refuses the record, except for the account, which is
 * dropped.
 */
#include "core/recordings/Recording.h"

#include "core/base/Json.h"
#include "core/base/JsonFile.h"

#include <QUuid>

namespace kalto {

namespace {

// Both json() and the readers use these keys, so a changed text also changes what existing files
// mean: a needed member would refuse them, an optional one would silently read as none. kApp and
// kAt also serve inside the nested account and begun objects.
const QString kId = QStringLiteral("id");
const QString kTitle = QStringLiteral("title");
const QString kApp = QStringLiteral("app");
const QString kAt = QStringLiteral("at");
const QString kJoinUrl = QStringLiteral("joinUrl");
const QString kDuration = QStringLiteral("durationSec");
const QString kTurns = QStringLiteral("turns");
const QString kStatus = QStringLiteral("status");
const QString kBegun = QStringLiteral("begun");
const QString kCustomer = QStringLiteral("customer");
const QString kConnectionId = QStringLiteral("connectionId");
const QString kUpdatedAt = QStringLiteral("updatedAt");
const QString kMeetingId = QStringLiteral("meetingId");
const QString kUploadUrl = QStringLiteral("uploadUrl");
const QString kAccount = QStringLiteral("account");
const QString kEmail = QStringLiteral("email");

constexpr double resumableSec = 3000.0;

std::optional<Begun> begunOf(const QJsonObject &object) {
    json::Reader r(object);
    // Braces evaluate their parts from left to right, and the check after them covers all three.
    // The upload address stays plain text and is not tested as a URL, unlike joinUrl.
    Begun b{r.string(kMeetingId), r.string(kUploadUrl), r.date(kAt)};
    if (!r.ok())
        return std::nullopt;
    return b;
}

// A member that cannot be read is left out: it only helps to find the account again.
std::optional<AccountRef> accountOf(const QJsonValue &value) {
    if (!value.isObject())
        return std::nullopt;
    const QJsonObject o = value.toObject();
    // Read without json::Reader, whose failure would refuse the whole record. Both parts are
    // needed: an app without an email gives no account.
    const QJsonValue app = o.value(kApp);
    const QJsonValue email = o.value(kEmail);
    if (!app.isString() || !email.isString())
        return std::nullopt;
    return AccountRef{app.toString(), email.toString()};
}

} // namespace

// These words are stored in the record files. The switch has no default so that a compiler can
// warn about a status without a case; the last line is reached only by a value outside the enum.
QString statusText(Recording::Status status) {
    switch (status) {
    case Recording::Status::recording:
        return QStringLiteral("recording");
    case Recording::Status::saving:
        return QStringLiteral("saving");
    case Recording::Status::failed:
        return QStringLiteral("failed");
    case Recording::Status::saved:
        return QStringLiteral("saved");
    }
    return QStringLiteral("failed");
}

// Compares with statusText's own words, so the two directions cannot disagree. A new status must
// join this list, or its records could be written but not read. Letter case counts: "Saved" gives
// none.
std::optional<Recording::Status> statusOf(QStringView text) {
    for (auto s : {Recording::Status::recording, Recording::Status::saving, Recording::Status::failed,
                   Recording::Status::saved})
        if (text == statusText(s))
            return s;
    return std::nullopt;
}

Recording Recording::make(const QString &id, const QString &title, CallApp app, Date at,
                          const std::optional<QUrl> &joinUrl) {
    Recording r;
    r.id = id;
    r.title = title;
    r.app = app;
    r.at = at;
    r.joinUrl = joinUrl;
    r.updatedAt = at;
    return r;
}

QString Recording::newId() {
    return QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper();
}

std::optional<Begun> Recording::resumable(Date now) const {
    // The limit itself is too old: registered at 10:00:00, the meeting is still reused at 10:49:59
    // (2999 seconds) but not at 10:50:00. A registration dated after `now` gives a negative age
    // and passes.
    if (begun && now.secondsSince(begun->at) < resumableSec)
        return begun;
    return std::nullopt;
}

// Checks nothing itself; encoded() is the way to a form that can be stored. Absent optional
// members such as joinUrl and begun get no key.
QJsonObject Recording::json() const {
    QJsonObject o{
        {kId, id},
        {kTitle, title},
        {kApp, callAppText(app)},
        {kAt, at.ms},
        {kDuration, durationSec},
        {kTurns, Turn::json(turns)},
        {kStatus, statusText(status)},
        {kUpdatedAt, updatedAt.ms},
    };
    if (joinUrl)
        o.insert(kJoinUrl, joinUrl->toString(QUrl::FullyEncoded));
    if (begun)
        o.insert(
            kBegun,
            QJsonObject{{kMeetingId, begun->meetingId}, {kUploadUrl, begun->uploadUrl}, {kAt, begun->at.ms}});
    json::putOptional(o, kCustomer, customer);
    json::putOptional(o, kConnectionId, connectionId);
    if (account)
        o.insert(kAccount, QJsonObject{{kApp, account->app}, {kEmail, account->email}});
    return o;
}

std::optional<QByteArray> Recording::encoded() const {
    // The reader refuses dates outside the representable range; never write what cannot be read back.
    if (!at.representable() || !updatedAt.representable() || (begun && !begun->at.representable()))
        return std::nullopt;
    return json::encode(json());
}

std::optional<Recording> Recording::of(const QByteArray &bytes) {
    // A long call has thousands of turns: they are read straight into values, the rest as an object.
    std::optional<std::vector<Turn>> turns;
    const auto object = json::readFile(bytes, kTurns, turns);
    if (!object)
        return std::nullopt;
    // If `turns` holds no value here, read() looks for the member in the object instead. An empty
    // list is a value and means a call without turns.
    return read(*object, std::move(turns));
}

std::optional<Recording> Recording::ofFile(const QString &path) {
    std::optional<std::vector<Turn>> turns;
    const auto object = json::readFileAt(path, kTurns, turns);
    if (!object)
        return std::nullopt;
    return read(*object, std::move(turns));
}

std::optional<Recording> Recording::of(const QJsonObject &object) {
    // No value tells read() to take the turns from the object.
    return read(object, std::nullopt);
}

std::optional<Recording> Recording::read(const QJsonObject &object,
                                         std::optional<std::vector<Turn>> turnList) {
    json::Reader r(object);
    Recording rec;
    rec.id = r.string(kId);
    rec.title = r.string(kTitle);
    const auto app = callAppOf(r.string(kApp));
    rec.at = r.date(kAt);
    const auto joinUrl = r.optionalString(kJoinUrl);
    rec.durationSec = r.number(kDuration);
    // The turns come either already read or as the object's member.
    const QJsonArray turns = turnList ? QJsonArray() : r.array(kTurns);
    const auto status = statusOf(r.string(kStatus));
    const auto begun = r.optionalObject(kBegun);
    rec.customer = r.optionalString(kCustomer);
    rec.connectionId = r.optionalString(kConnectionId);
    // Taken from the object directly, so a broken account leaves the reader's state alone.
    rec.account = accountOf(object.value(kAccount));
    rec.updatedAt = r.date(kUpdatedAt);
    // An app or status word that is not known refuses the record just as a missing member does.
    // Only after this test may the two optionals be opened.
    if (!r.ok() || !app || !status)
        return std::nullopt;
    rec.app = *app;
    rec.status = *status;
    if (joinUrl) {
        QUrl url(*joinUrl);
        // A joinUrl that is present must be usable: "" refuses the record, while a missing key
        // means none.
        if (!url.isValid() || url.isEmpty())
            return std::nullopt;
        rec.joinUrl = url;
    }
    if (!turnList)
        turnList = Turn::list(turns);
    // Covers both sources of the turns, so the move below always has a list to take.
    if (!turnList)
        return std::nullopt;
    rec.turns = std::move(*turnList);
    if (begun) {
        rec.begun = begunOf(*begun);
        // Unlike the account, a broken registration refuses the record: leaving it out would make
        // the recording look as if it had never been registered.
        if (!rec.begun)
            return std::nullopt;
    }
    return rec;
}

} // namespace kalto
