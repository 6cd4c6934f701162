#include "engine/signin/Keychain.h"

#include "BuildSettings.h"
#include "engine/signin/Shared.h"

#include <QCoroDBusPendingCall>
#include <QDBusArgument>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusMetaType>
#include <QDBusObjectPath>
#include <QDBusPendingCall>
#include <QMap>
#include <QStringList>

#include <qt6keychain/keychain.h>

#include <memory>
#include <optional>

namespace kalto {

namespace {

const QString busService = QStringLiteral("org.freedesktop.DBus");
const QString busPath = QStringLiteral("/org/freedesktop/DBus");
const QString secretService = QStringLiteral("org.freedesktop.secrets");

using Attributes = QMap<QString, QString>;

void registerTypes() {
    static const bool registered = [] {
        qDBusRegisterMetaType<Attributes>();
        qDBusRegisterMetaType<QList<QDBusObjectPath>>();
        return true;
    }();
    (void)registered;
}

// A call to the session bus's own interface; no value when it gets no answer.
QCoro::Task<std::optional<QDBusMessage>> askBus(QString method, QVariantList arguments) {
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected())
        co_return std::nullopt;
    QDBusMessage call =
        QDBusMessage::createMethodCall(busService, busPath, QStringLiteral("org.freedesktop.DBus"), method);
    call.setArguments(arguments);
    const QDBusPendingCall pending = bus.asyncCall(call);
    const QDBusMessage reply = co_await pending;
    if (reply.type() != QDBusMessage::ReplyMessage)
        co_return std::nullopt;
    co_return reply;
}

// Whether this session has a keyring service that qtkeychain can use: the Secret Service or KWallet,
// running or startable on demand. Without a session bus there is none; no value when the bus does
// not answer (which says nothing about the keyring).
QCoro::Task<std::optional<bool>> hasKeyringService() {
    if (!QDBusConnection::sessionBus().isConnected())
        co_return false;
    static const QStringList services = {secretService, QStringLiteral("org.kde.kwalletd6"),
                                         QStringLiteral("org.kde.kwalletd5"),
                                         QStringLiteral("org.kde.kwalletd")};
    static const QStringList methods = {QStringLiteral("ListNames"), QStringLiteral("ListActivatableNames")};
    for (const QString &method : methods) {
        const auto reply = co_await askBus(method, QVariantList());
        if (!reply)
            co_return std::nullopt;
        const QStringList names = reply->arguments().value(0).toStringList();
        for (const QString &name : services)
            if (names.contains(name))
                co_return true;
    }
    co_return false;
}

QCoro::Task<bool> secretServiceRunning() {
    QVariantList arguments;
    arguments.append(secretService);
    const auto reply = co_await askBus(QStringLiteral("NameHasOwner"), arguments);
    co_return reply && reply->arguments().value(0).toBool();
}

// How many items of the Secret Service carry these attributes, locked or not; no value when the
// service does not answer.
QCoro::Task<std::optional<int>> matchingItems(QString service, QString key) {
    registerTypes();
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected())
        co_return std::nullopt;
    QDBusMessage call = QDBusMessage::createMethodCall(
        secretService, QStringLiteral("/org/freedesktop/secrets"),
        QStringLiteral("org.freedesktop.Secret.Service"), QStringLiteral("SearchItems"));
    // The attributes qtkeychain gives its secrets: the key as "user", the service as "server".
    Attributes attributes;
    attributes.insert(QStringLiteral("user"), key);
    attributes.insert(QStringLiteral("server"), service);
    QVariantList arguments;
    arguments.append(QVariant::fromValue(attributes));
    call.setArguments(arguments);
    const QDBusPendingCall pending = bus.asyncCall(call);
    const QDBusMessage reply = co_await pending;
    if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().size() != 2)
        co_return std::nullopt;
    int count = 0;
    for (const QVariant &list : reply.arguments())
        count += static_cast<int>(qdbus_cast<QList<QDBusObjectPath>>(list).size());
    co_return count;
}

// Runs one qtkeychain job to its end.
QCoro::Task<void> run(QKeychain::Job *job) {
    Shared<void> finished;
    QObject::connect(job, &QKeychain::Job::finished, job, [finished]() mutable { finished.resolve(); });
    job->start();
    co_await finished.wait();
}

template <typename J>
std::unique_ptr<J, void (*)(QKeychain::Job *)> makeJob(const QString &service, const QString &key) {
    auto *job = new J(service);
    job->setAutoDelete(false);
    job->setInsecureFallback(false); // never a plain file
    job->setKey(key);
    return {job, [](QKeychain::Job *j) { j->deleteLater(); }};
}

IKeychain::Outcome outcomeOf(QKeychain::Error error) {
    switch (error) {
    case QKeychain::NoError:
        return IKeychain::Outcome::done;
    case QKeychain::EntryNotFound:
        return IKeychain::Outcome::notFound;
    case QKeychain::NoBackendAvailable:
    case QKeychain::NotImplemented:
        return IKeychain::Outcome::noService;
    default:
        return IKeychain::Outcome::failed;
    }
}

} // namespace

Keychain::Keychain(QString service, QString key) : service_(std::move(service)), key_(std::move(key)) {}

QString Keychain::defaultService() {
    return QString::fromLatin1(build::bundleId);
}

QCoro::Task<IKeychain::Read> Keychain::read() {
    const QString service = service_;
    const QString key = key_;
    const std::optional<bool> present = co_await hasKeyringService();
    if (!present)
        co_return Read{Outcome::failed, {}};
    if (!*present)
        co_return Read{Outcome::noService, {}};
    auto job = makeJob<QKeychain::ReadPasswordJob>(service, key);
    co_await run(job.get());
    Read result{outcomeOf(job->error()), {}};
    if (result.outcome == Outcome::done)
        result.data = job->binaryData();
    if (result.outcome != Outcome::notFound)
        co_return result;
    // A locked collection hides its secrets from the lookup, which then says "not found": believe it
    // only when no item matches at all.
    const bool running = co_await secretServiceRunning();
    if (running) {
        const std::optional<int> items = co_await matchingItems(service, key);
        if (!items || *items > 0)
            result.outcome = Outcome::failed;
    }
    co_return result;
}

QCoro::Task<IKeychain::Outcome> Keychain::write(QByteArray data) {
    auto job = makeJob<QKeychain::WritePasswordJob>(service_, key_);
    job->setTextData(QString::fromUtf8(data));
    co_await run(job.get());
    co_return outcomeOf(job->error());
}

QCoro::Task<IKeychain::Outcome> Keychain::remove() {
    const QString service = service_;
    const QString key = key_;
    auto job = makeJob<QKeychain::DeletePasswordJob>(service, key);
    co_await run(job.get());
    Outcome outcome = outcomeOf(job->error());
    if (outcome == Outcome::notFound)
        outcome = Outcome::done;
    // A locked collection ignores the deletion without an error: look whether the item is gone.
    if (outcome == Outcome::done) {
        const bool running = co_await secretServiceRunning();
        if (running) {
            const std::optional<int> items = co_await matchingItems(service, key);
            if (!items || *items > 0)
                outcome = Outcome::failed;
        }
    }
    co_return outcome;
}

} // namespace kalto
