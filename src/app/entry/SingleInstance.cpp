/*
 * Decides which launch becomes the running app and carries the other launches' requests to it.
 * claim() settles the role once: where a session bus is used, owning the bus name makes a process
 * first, otherwise holding the lock file does. A launch that loses turns into a client of the
 * winner, sends its request as D-Bus calls or as one JSON line over the local socket, and waits
 * for an answer. In the winner, both ways end in the `requested` signal.
 */
#include "app/entry/SingleInstance.h"

#include "BuildSettings.h"
#include "engine/text/Log.h"

#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusReply>
#include <QDir>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLocalSocket>
#include <QStandardPaths>
#include <QThread>

namespace kalto {

namespace {
constexpr const char *applicationInterface = "org.freedesktop.Application";
constexpr int attempts = 20; // the first launch may hold the name or lock but not listen yet
// With 20 attempts this makes about two seconds of sleeping, on top of the time spent waiting for
// answers.
constexpr int attemptPauseMs = 100;

// The newline marks the end of the request. Compact JSON has no raw line breaks, even inside
// strings, so serveSocket() can wait for one whole line.
QByteArray encode(const LaunchRequest &request) {
    QJsonObject object;
    object.insert(QStringLiteral("arguments"), QJsonArray::fromStringList(launchArguments(request)));
    return QJsonDocument(object).toJson(QJsonDocument::Compact) + '\n';
}

// One element that is not a string rejects the whole line, so a request is never acted on in part.
// The newline that readLine() leaves at the end is plain whitespace to the JSON parser.
std::optional<LaunchRequest> decode(const QByteArray &line) {
    QJsonParseError error{};
    const QJsonDocument document = QJsonDocument::fromJson(line, &error);
    if (error.error != QJsonParseError::NoError || !document.isObject())
        return std::nullopt;
    const QJsonValue arguments = document.object().value(QStringLiteral("arguments"));
    if (!arguments.isArray())
        return std::nullopt;
    QStringList list;
    for (const QJsonValue &value : arguments.toArray()) {
        if (!value.isString())
            return std::nullopt;
        list.append(value.toString());
    }
    return launchRequest(list);
}
} // namespace

// Only settles the names; the bus, the lock and the socket are left alone until claim().
SingleInstance::SingleInstance(QString busName, QString runtimeFolder, Transport transport, QObject *parent)
    : QObject(parent),
      m_busName(busName.isEmpty() ? QString::fromLatin1(build::bundleId) : std::move(busName)),
      m_runtimeFolder(runtimeFolder.isEmpty()
                          ? QStandardPaths::writableLocation(QStandardPaths::RuntimeLocation)
                          : std::move(runtimeFolder)),
      m_transport(transport) {}

// The name goes before the object, the reverse of claimOnBus(), so nobody finds an owned name with
// no interface behind it. On the lock path the member order does the work: m_server is destroyed
// before m_lock, so the old socket is closed before another launch can take the lock and open its
// own.
SingleInstance::~SingleInstance() {
    if (m_role == Role::first && m_onBus) {
        QDBusConnection bus = QDBusConnection::sessionBus();
        bus.unregisterService(m_busName);
        bus.unregisterObject(objectPath());
    }
}

// A later launch works out the same path from the same name, so the two need no other agreement.
// replace() changes its string in place, hence the copy.
QString SingleInstance::objectPath() const {
    return QLatin1Char('/') + QString(m_busName).replace(QLatin1Char('.'), QLatin1Char('/'));
}

QString SingleInstance::lockPath() const {
    return m_runtimeFolder + QLatin1Char('/') + m_busName + QStringLiteral(".lock");
}

QString SingleInstance::socketPath() const {
    return m_runtimeFolder + QLatin1Char('/') + m_busName + QStringLiteral(".socket");
}

SingleInstance::Role SingleInstance::claim(const LaunchRequest &request) {
    if (m_claimed)
        return m_role;
    // Set before the outcome is known, so a failed claim is final too. A failure on the bus does
    // not fall back to the lock file: two launches judged by different means could both become
    // first.
    m_claimed = true;
    QDBusConnection bus = QDBusConnection::sessionBus();
    m_onBus = m_transport == Transport::automatic && bus.isConnected();
    m_role = m_onBus ? claimOnBus(bus, request) : claimWithLock(request);
    return m_role;
}

SingleInstance::Role SingleInstance::claimOnBus(QDBusConnection bus, const LaunchRequest &request) {
    // The object first, so that whoever sees the name owned finds the interface behind it.
    auto *adaptorHost = new QObject(this);
    // ExportAdaptors exposes the adaptors attached to the registered object, so this one sits on a
    // host of its own. The host is a child of this object and keeps the adaptor alive through
    // every attempt.
    new ApplicationAdaptor(this, adaptorHost);
    if (!bus.registerObject(objectPath(), adaptorHost, QDBusConnection::ExportAdaptors))
        return Role::failed;
    // The name is requested without queueing, or the bus could give it to this process after it
    // had handed its request over. Refusing replacement keeps a later launch from taking the name
    // away from the running app.
    for (int attempt = 0; attempt < attempts; ++attempt) {
        const QDBusReply<QDBusConnectionInterface::RegisterServiceReply> reply =
            bus.interface()->registerService(m_busName, QDBusConnectionInterface::DontQueueService,
                                             QDBusConnectionInterface::DontAllowReplacement);
        if (reply.isValid() && reply.value() == QDBusConnectionInterface::ServiceRegistered)
            return Role::first;
        // Someone else owns the name: hand the request over. When the owner went away in between,
        // the name is free again and the next attempt takes it.
        bus.unregisterObject(objectPath());
        if (forwardOverBus(bus, request))
            return Role::forwarded;
        // An owner that is there but does not answer will not answer the next attempt either.
        if (bus.interface()->isServiceRegistered(m_busName))
            return Role::failed;
        QThread::msleep(attemptPauseMs);
        // The name has no owner at this point. The object must be back before the next
        // registerService(), to keep the order of object first, name second.
        if (!bus.registerObject(objectPath(), adaptorHost, QDBusConnection::ExportAdaptors))
            return Role::failed;
    }
    // The last round registered the object once more, so it has to be withdrawn here.
    bus.unregisterObject(objectPath());
    return Role::failed;
}

// Addresses come before an action, and an empty request is a plain activation. With one address
// and an action, Open is sent first; after its reply the method calls itself with only the action,
// which sends ActivateAction and ends there. True means that each call made was answered.
bool SingleInstance::forwardOverBus(QDBusConnection bus, const LaunchRequest &request) {
    QDBusMessage call;
    const QString path = objectPath(), interface = QString::fromLatin1(applicationInterface);
    if (!request.urls.isEmpty()) {
        call = QDBusMessage::createMethodCall(m_busName, path, interface, QStringLiteral("Open"));
        call << request.urls << QVariantMap();
    } else if (request.action) {
        call = QDBusMessage::createMethodCall(m_busName, path, interface, QStringLiteral("ActivateAction"));
        call << dockActionName(*request.action) << QVariantList() << QVariantMap();
    } else {
        call = QDBusMessage::createMethodCall(m_busName, path, interface, QStringLiteral("Activate"));
        call << QVariantMap();
    }
    // Blocks without needing the event loop, which is not relied on this early. An error and a
    // timeout both come back as a message that is not a ReplyMessage.
    const QDBusMessage reply = bus.call(call, QDBus::Block, m_forwardTimeoutMs);
    if (reply.type() != QDBusMessage::ReplyMessage)
        return false;
    // Addresses and an action given together: the action follows in its own call.
    if (!request.urls.isEmpty() && request.action) {
        LaunchRequest rest;
        rest.action = request.action;
        return forwardOverBus(bus, rest);
    }
    return true;
}

SingleInstance::Role SingleInstance::claimWithLock(const LaunchRequest &request) {
    QDir().mkpath(m_runtimeFolder);
    for (int attempt = 0; attempt < attempts; ++attempt) {
        auto lock = std::make_unique<QLockFile>(lockPath());
        lock->setStaleLockTime(0); // only a lock whose process is gone is stale
        if (lock->tryLock(0)) {
            // Kept in a member because QLockFile releases the lock when it is destroyed; left in
            // the local variable, it would be free again on return.
            m_lock = std::move(lock);
            serveSocket();
            // serveSocket() reports failure by leaving m_server null.
            return m_server ? Role::first : Role::failed;
        }
        // Only `notListening` is tried again, since nothing was sent. After `unanswered` the first
        // launch may already have acted on the request, and sending it again could do it twice.
        switch (forwardOverSocket(request)) {
        case Forward::taken:
            return Role::forwarded;
        case Forward::unanswered:
            return Role::failed;
        case Forward::notListening: // the first launch holds the lock but is not listening yet
            break;
        }
        QThread::msleep(attemptPauseMs);
    }
    return Role::failed;
}

// Call it only while holding the lock: removeServer() deletes the socket file whoever made it, and
// would cut off a running app.
void SingleInstance::serveSocket() {
    QLocalServer::removeServer(socketPath()); // a socket left by a process that held the lock before
    auto server = std::make_unique<QLocalServer>();
    server->setSocketOptions(QLocalServer::UserAccessOption);
    if (!server->listen(socketPath()))
        return;
    connect(server.get(), &QLocalServer::newConnection, this, [this] {
        while (QLocalSocket *socket = m_server->nextPendingConnection()) {
            connect(socket, &QLocalSocket::disconnected, socket, &QObject::deleteLater);
            connect(socket, &QLocalSocket::readyRead, this, [this, socket] {
                // Checked before looking for a line, so a peer that never sends a newline cannot
                // make the buffer grow without end.
                if (socket->bytesAvailable() > 65536) { // a request is a few hundred bytes
                    socket->abort();
                    return;
                }
                // A request may arrive in pieces; the next readyRead tries again.
                if (!socket->canReadLine())
                    return;
                const auto request = decode(socket->readLine());
                // The answer goes out before `requested` is emitted, so the later launch need not
                // wait for the work itself. "ok" means that the line was understood, not that the
                // work is done.
                socket->write(request ? "ok\n" : "bad\n");
                socket->flush();
                socket->disconnectFromServer();
                if (request)
                    Q_EMIT requested(*request);
            });
        }
    });
    m_server = std::move(server);
}

SingleInstance::Forward SingleInstance::forwardOverSocket(const LaunchRequest &request) {
    QLocalSocket socket;
    socket.connectToServer(socketPath());
    if (!socket.waitForConnected(1000))
        return Forward::notListening;
    socket.write(encode(request));
    if (!socket.waitForBytesWritten(1000))
        return Forward::unanswered;
    // The timeout starts anew with each piece of data. A "bad" answer also counts as unanswered
    // below, because the same line would be refused again.
    while (!socket.canReadLine())
        if (!socket.waitForReadyRead(m_forwardTimeoutMs))
            return Forward::unanswered;
    return socket.readLine() == "ok\n" ? Forward::taken : Forward::unanswered;
}

ApplicationAdaptor::ApplicationAdaptor(SingleInstance *owner, QObject *object)
    : QDBusAbstractAdaptor(object), m_owner(owner) {}

void ApplicationAdaptor::Activate(const QVariantMap &) {
    Q_EMIT m_owner->requested(LaunchRequest{});
}

void ApplicationAdaptor::Open(const QStringList &uris, const QVariantMap &) {
    LaunchRequest request;
    request.urls = uris;
    Q_EMIT m_owner->requested(request);
}

// An unknown name is logged, cut to 64 characters, and dropped. The caller still gets a normal
// D-Bus reply, so forwardOverBus() on the other side counts the request as taken.
void ApplicationAdaptor::ActivateAction(const QString &actionName, const QVariantList &,
                                        const QVariantMap &) {
    LaunchRequest request;
    request.action = dockActionOf(actionName);
    if (!request.action) {
        Log::write(QStringLiteral("instance: unknown action ") + actionName.left(64));
        return;
    }
    Q_EMIT m_owner->requested(request);
}

} // namespace kalto
