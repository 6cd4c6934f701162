// Sign-in with the real keyring: gnome-keyring's Secret Service on a private session bus (run by
// keyring-harness.sh "keyring"), or a session without any keyring service ("none"). The service is
// the stand-in. The browser step goes through the desktop opener (QDesktopServices), whose web
// handler here is a browser stand-in that follows the authorisation address to the listener.
#include "engine/signin/Keychain.h"
#include "engine/signin/SignIn.h"
#include "engine/system/DesktopUrlOpener.h"

#include "core/service/SaveError.h"
#include "support/LogLines.h"
#include "support/LoopbackClient.h"
#include "support/SignInBrowser.h"
#include "support/TestClock.h"

#include <QDBusArgument>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusObjectPath>
#include <QDBusReply>
#include <QDBusVariant>
#include <QDesktopServices>
#include <QGuiApplication>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QWindow>
#include <Settle.h>
#include <StandInService.h>

#include <gtest/gtest.h>

namespace kalto {
namespace {

using standin::settle;
using testkit::LogLines;
using testkit::SignInBrowser;
using testkit::TestClock;

IKeychain::Read readSecret() {
    Keychain keychain;
    return settle(keychain.read()).value.value();
}

QStringList idsIn(const QByteArray &secret) {
    QStringList ids;
    for (const QJsonValue &c : QJsonDocument::fromJson(secret).object().value(u"connections").toArray())
        ids.append(c.toObject().value(u"id").toString());
    return ids;
}

// The desktop's web handler for this process: the browser stand-in.
class WebHandler : public QObject {
    Q_OBJECT
  public:
    explicit WebHandler(SignInBrowser &browser) : browser_(browser) {}
    Q_INVOKABLE void open(const QUrl &url) { browser_.open(url); }

  private:
    SignInBrowser &browser_;
};

class SignInWithKeyring : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_TRUE(qobject_cast<QGuiApplication *>(QCoreApplication::instance()));
        ASSERT_TRUE(service.listen());
        QDesktopServices::setUrlHandler(QStringLiteral("http"), &handler, "open");
    }
    void TearDown() override {
        QDesktopServices::unsetUrlHandler(QStringLiteral("http"));
        testkit::waitUntil([&] { return browser.running == 0; });
    }

    // A store that has started reading the keyring.
    std::unique_ptr<SignIn> start() {
        SignIn::Parts parts;
        parts.keychain = &keychain;
        parts.clock = &clock;
        parts.browser = &desktop;
        parts.limitWait = [this](double seconds, CancelToken cancel) { return clock.sleep(seconds, cancel); };
        return std::make_unique<SignIn>(QUrl(service.base()), parts);
    }
    // A store that has read the keyring.
    std::unique_ptr<SignIn> make() {
        auto signIn = start();
        settle(signIn->loaded());
        return signIn;
    }

    standin::Service service;
    Keychain keychain;
    TestClock clock;
    SignInBrowser browser;
    WebHandler handler{browser};
    DesktopUrlOpener desktop;
};

// ---- with gnome-keyring

class SignInKeyring : public SignInWithKeyring {
  protected:
    // One call to the Secret Service (plain messages: an interface object would introspect it).
    static QDBusMessage ask(const QString &interface, const QString &method, const QVariantList &arguments) {
        QDBusMessage call =
            QDBusMessage::createMethodCall(QStringLiteral("org.freedesktop.secrets"),
                                           QStringLiteral("/org/freedesktop/secrets"), interface, method);
        call.setArguments(arguments);
        return QDBusConnection::sessionBus().call(call);
    }
    static QDBusObjectPath defaultCollection() {
        const QDBusMessage reply = ask(QStringLiteral("org.freedesktop.Secret.Service"),
                                       QStringLiteral("ReadAlias"), {QStringLiteral("default")});
        return qvariant_cast<QDBusObjectPath>(reply.arguments().value(0));
    }

    // The Secret Service's default collection, locked as at a login without the keyring's password.
    static void lock() {
        const QDBusObjectPath collection = defaultCollection();
        ASSERT_FALSE(collection.path().isEmpty());
        const QDBusMessage locked =
            ask(QStringLiteral("org.freedesktop.Secret.Service"), QStringLiteral("Lock"),
                {QVariant::fromValue(QList<QDBusObjectPath>{collection})});
        ASSERT_EQ(locked.type(), QDBusMessage::ReplyMessage) << locked.errorMessage().toStdString();
    }

    // The user unlocks it: the daemon's own interface for that, with the keyring's password sent
    // in a plain session (no prompt, and the same daemon, whose clients stay connected).
    static void unlock() {
        const QDBusObjectPath collection = defaultCollection();
        ASSERT_FALSE(collection.path().isEmpty());
        const QDBusMessage session =
            ask(QStringLiteral("org.freedesktop.Secret.Service"), QStringLiteral("OpenSession"),
                {QStringLiteral("plain"), QVariant::fromValue(QDBusVariant(QString()))});
        ASSERT_EQ(session.type(), QDBusMessage::ReplyMessage) << session.errorMessage().toStdString();
        const QDBusObjectPath sessionPath = qvariant_cast<QDBusObjectPath>(session.arguments().value(1));
        QDBusArgument master;
        master.beginStructure();
        master << sessionPath << QByteArray() << qgetenv("KALTO_KEYRING_PASSWORD")
               << QStringLiteral("text/plain");
        master.endStructure();
        const QDBusMessage unlocked =
            ask(QStringLiteral("org.gnome.keyring.InternalUnsupportedGuiltRiddenInterface"),
                QStringLiteral("UnlockWithMasterPassword"),
                {QVariant::fromValue(collection), QVariant::fromValue(master)});
        ASSERT_EQ(unlocked.type(), QDBusMessage::ReplyMessage) << unlocked.errorMessage().toStdString();
    }
};

TEST_F(SignInKeyring, KeychainWritesReadsAndDeletesTheSecret) {
    ASSERT_FALSE(qgetenv("KALTO_KEYRING_PASSWORD").isEmpty()) << "run through keyring-harness.sh";
    EXPECT_EQ(readSecret().outcome, IKeychain::Outcome::notFound);
    const QByteArray secret = R"({"connections":[],"note":"é"})";
    EXPECT_EQ(settle(keychain.write(secret)).value, IKeychain::Outcome::done);
    const IKeychain::Read read = readSecret();
    EXPECT_EQ(read.outcome, IKeychain::Outcome::done);
    EXPECT_EQ(read.data, secret);

    // The secret sits in the keyring under the bundle identifier and the key "kalto", as its text.
    QProcess lookup;
    lookup.start(QStringLiteral("secret-tool"),
                 {QStringLiteral("lookup"), QStringLiteral("server"), Keychain::defaultService(),
                  QStringLiteral("user"), QStringLiteral("kalto")});
    ASSERT_TRUE(lookup.waitForFinished(10000));
    EXPECT_EQ(lookup.readAllStandardOutput(), secret);

    EXPECT_EQ(settle(keychain.remove()).value, IKeychain::Outcome::done);
    EXPECT_EQ(readSecret().outcome, IKeychain::Outcome::notFound);
    EXPECT_EQ(settle(keychain.remove()).value, IKeychain::Outcome::done); // nothing to delete is no failure
}

TEST_F(SignInKeyring, WholeSignInAndRefreshAreKeptAcrossRestarts) {
    LogLines log;
    // The app's window is behind the browser (another window has the focus).
    QWindow home;
    home.resize(200, 100);
    home.show();
    QWindow browserWindow;
    browserWindow.resize(200, 100);
    browserWindow.show();
    browserWindow.requestActivate();
    ASSERT_TRUE(testkit::waitUntil([&] { return QGuiApplication::focusWindow() == &browserWindow; }));
    browserWindow.hide();

    const auto first = make();
    const auto id = settle(first->connect()).value;
    ASSERT_TRUE(id);
    EXPECT_EQ(browser.opened.size(), 1); // through the desktop's handler
    EXPECT_TRUE(
        testkit::waitUntil([&] { return QGuiApplication::focusWindow() == &home; })); // back to the app
    const auto made = settle(first->connections()).value.value();
    ASSERT_EQ(made.size(), 1u);

    // The next run reads the account back from the keyring.
    const auto second = make();
    EXPECT_EQ(settle(second->connections()).value.value(), made);
    EXPECT_EQ(settle(second->activeId()).value.value(), *id);

    // Its token expires: one refresh, whose tokens the keyring keeps.
    clock.advance(3600);
    const auto token = settle(second->accessToken(*id)).value.value();
    ASSERT_TRUE(token);
    EXPECT_EQ(*token, service.issuedAccessTokens().last());
    EXPECT_NE(*token, made[0].tokens.accessToken);
    const auto third = make();
    const auto refreshed = settle(third->connections()).value.value();
    ASSERT_EQ(refreshed.size(), 1u);
    EXPECT_EQ(refreshed[0].tokens.accessToken, *token);
    EXPECT_EQ(refreshed[0].tokens.expiresAt, clock.now().addingSeconds(3540));

    // Signing the last account out deletes the secret.
    settle(third->remove(*id));
    EXPECT_EQ(readSecret().outcome, IKeychain::Outcome::notFound);
    EXPECT_TRUE(log.lines().isEmpty());
}

// A locked keyring at start-up is not "no accounts": the store asks it again until it opens and
// answers nothing meanwhile, and nothing stored is overwritten or deleted. Once it opens, the stored
// account is there and a new sign-in joins it.
TEST_F(SignInKeyring, LockedKeyringIsNeitherReadAsEmptyNorOverwritten) {
    LogLines log;
    const auto before = make();
    const QString stored = settle(before->connect()).value.value();
    const QByteArray secret = readSecret().data;
    ASSERT_EQ(idsIn(secret), QStringList{stored});

    lock();
    EXPECT_EQ(readSecret().outcome, IKeychain::Outcome::failed);
    EXPECT_EQ(settle(keychain.remove()).value, IKeychain::Outcome::failed); // the locked item stays

    const auto locked = start();
    auto list = locked->connections();
    // Read, failed, and waiting to ask again (beside the operation's own limit).
    ASSERT_TRUE(testkit::waitUntil([&] { return clock.sleepers() == 2; }));
    clock.advance(SignIn::keyringReadAgainMaxSeconds);
    ASSERT_TRUE(testkit::waitUntil([&] { return clock.sleepers() == 2; }));
    testkit::pump(50);
    EXPECT_FALSE(list.isReady());
    EXPECT_EQ(log.lines(), QStringList{QStringLiteral("keychain: the stored accounts could not be read; the "
                                                      "keyring is asked again until it answers")});

    unlock();
    EXPECT_EQ(readSecret().data, secret); // untouched while locked
    clock.advance(SignIn::keyringReadAgainMaxSeconds);
    const auto read = settle(std::move(list)).value;
    ASSERT_TRUE(read);
    ASSERT_EQ(read->size(), 1u);
    EXPECT_EQ((*read)[0].id, stored);

    const QString added = settle(locked->connect()).value.value();
    const IKeychain::Read after = readSecret();
    EXPECT_EQ(idsIn(after.data), (QStringList{stored, added}));
    EXPECT_EQ(QJsonDocument::fromJson(after.data).object().value(u"active").toString(), added);
    EXPECT_EQ(log.lines().last(), QStringLiteral("keychain: the stored accounts are read"));
    for (const QString &line : log.lines())
        EXPECT_FALSE(line.contains(QStringLiteral("stand-in-"))) << line.toStdString(); // no token, no code
}

// ---- without any keyring service

class SignInNoKeyring : public SignInWithKeyring {};

TEST_F(SignInNoKeyring, AccountsLiveInMemoryForTheRun) {
    LogLines log;
    EXPECT_EQ(readSecret().outcome, IKeychain::Outcome::noService);
    const auto signIn = make();
    const auto id = settle(signIn->connect()).value;
    ASSERT_TRUE(id);
    EXPECT_EQ(settle(signIn->activeId()).value.value(), *id);
    clock.advance(3600);
    const auto token = settle(signIn->accessToken(*id)).value.value();
    EXPECT_EQ(token, service.issuedAccessTokens().last());
    settle(signIn->remove(*id));
    EXPECT_TRUE(settle(signIn->connections()).value.value().empty());
    EXPECT_EQ(log.lines(),
              QStringList{QStringLiteral(
                  "keychain: no keyring service in this session; accounts are kept in memory for this run")});
}

} // namespace
} // namespace kalto

int main(int argc, char **argv) {
    // A GUI application on no screen: the desktop opener and the app's windows need one.
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}

#include "signin_keyring_itest.moc"
