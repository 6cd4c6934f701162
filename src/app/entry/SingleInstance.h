#pragma once

#include "app/entry/CommandLine.h"

#include <QDBusAbstractAdaptor>
#include <QDBusConnection>
#include <QLocalServer>
#include <QLockFile>
#include <QObject>
#include <QVariantList>
#include <QVariantMap>

#include <memory>

namespace kalto {

// Exactly one app per user session. The first launch owns the session-bus name of the bundle id
// and answers the standard application interface on the object path made from it; a later launch
// hands its request (a plain launcher click, "kalto-recorder:" addresses, a launcher action) to
// the first and ends. Without a session bus, a lock file in the runtime folder decides who is
// first and a local socket beside it carries the requests.
class SingleInstance : public QObject {
    Q_OBJECT

  public:
    enum class Role {
        first,     // this process is the app; requests from later launches arrive as `requested`
        forwarded, // another process is the app and took this launch's request; end now
        failed     // another process is the app but could not be reached
    };

    enum class Transport {
        automatic, // the session bus when there is one, else the lock file
        lockFile   // the lock file and local socket even with a bus
    };
    // `busName` defaults to the bundle id; `runtimeFolder` to the user's runtime folder.
    explicit SingleInstance(QString busName = {}, QString runtimeFolder = {},
                            Transport transport = Transport::automatic, QObject *parent = nullptr);
    ~SingleInstance() override;

    // Blocks until the role is known. A second call gives the first answer again.
    Role claim(const LaunchRequest &request);
    Role role() const { return m_role; }
    // How long a later launch waits for the first to take its request (the first may still be
    // starting up). An owner that takes longer counts as not answering.
    void setForwardTimeout(int ms) { m_forwardTimeoutMs = ms; }
    bool onSessionBus() const { return m_onBus; }

    QString objectPath() const; // "/app/kalto/Recorder" for "app.kalto.Recorder"
    QString lockPath() const;
    QString socketPath() const;

  Q_SIGNALS:
    // A later launch's request, on the main thread.
    void requested(const kalto::LaunchRequest &request);

  private:
    friend class ApplicationAdaptor;
    Role claimOnBus(QDBusConnection bus, const LaunchRequest &request);
    Role claimWithLock(const LaunchRequest &request);
    bool forwardOverBus(QDBusConnection bus, const LaunchRequest &request);
    enum class Forward { taken, notListening, unanswered };
    Forward forwardOverSocket(const LaunchRequest &request);
    void serveSocket();

    QString m_busName;
    QString m_runtimeFolder;
    Transport m_transport;
    int m_forwardTimeoutMs = 25000;
    Role m_role = Role::failed;
    bool m_claimed = false;
    bool m_onBus = false;
    std::unique_ptr<QLockFile> m_lock;
    std::unique_ptr<QLocalServer> m_server;
};

// org.freedesktop.Application on the app's object: Activate is a launcher click, Open carries
// addresses, ActivateAction a launcher action.
class ApplicationAdaptor : public QDBusAbstractAdaptor {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.Application")

  public:
    ApplicationAdaptor(SingleInstance *owner, QObject *object);

  public Q_SLOTS:
    void Activate(const QVariantMap &platformData);
    void Open(const QStringList &uris, const QVariantMap &platformData);
    void ActivateAction(const QString &actionName, const QVariantList &parameter,
                        const QVariantMap &platformData);

  private:
    SingleInstance *m_owner;
};

} // namespace kalto
