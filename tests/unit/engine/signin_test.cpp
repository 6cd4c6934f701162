// Accounts and sign-in against the stand-in service, with the keyring in memory, a browser stand-in
// and a clock that moves only when the test advances it.
#include "engine/signin/SignIn.h"

#include "core/service/Cancel.h"
#include "core/service/SaveError.h"
#include "engine/system/IClock.h"
#include "engine/text/Language.h"
#include "engine/text/Log.h"
#include "fakes/engine/FakeKeychain.h"
#include "support/LogLines.h"
#include "support/LoopbackClient.h"
#include "support/SignInBrowser.h"
#include "support/TestClock.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>
#include <QTcpServer>
#include <QTcpSocket>
#include <QUrlQuery>
#include <Settle.h>
#include <StandInService.h>

#include <gtest/gtest.h>

namespace kalto {
namespace {

using standin::Reply;
using standin::settle;
using testkit::LogLines;
using testkit::pump;
using testkit::SignInBrowser;
using testkit::TestClock;
using testkit::waitUntil;

// Unix time 1767225600 (2026-01-01 00:00:00 UTC) is 788918400 seconds after 2001-01-01.
const Date newYear = Date::fromSeconds(1767225600.0);

Tokens tokens(const QString &access, const QString &refresh, Date expiresAt) {
    return Tokens{access, refresh, expiresAt};
}

Me profile(const QString &app, std::optional<QString> email) {
    Me me;
    me.app = app;
    me.email = std::move(email);
    return me;
}

// The client id and both tokens are derived from the id, so a test that stores "A" can expect
// "access-A" without looking anything up. The access token runs out 3600 seconds after newYear,
// where the test clock starts, and is therefore valid until a test moves the clock.
ISignIn::Connection account(const QString &id, std::optional<Me> me = std::nullopt) {
    return {
        id, QStringLiteral("client-") + id,
        tokens(QStringLiteral("access-") + id, QStringLiteral("refresh-") + id, newYear.addingSeconds(3600)),
        std::move(me)};
}

// Bytes that are not JSON, or not an object, give an empty object, so the checks on its keys fail
// in the ordinary way.
QJsonObject objectOf(const QByteArray &bytes) {
    return QJsonDocument::fromJson(bytes).object();
}

// The error arrives as an exception pointer, whose type can only be found by throwing it again. A
// success and an exception of another type both fall through to the failure below.
template <typename T> SaveError failureOf(const standin::Settled<T> &settled) {
    try {
        if (settled.error)
            std::rethrow_exception(settled.error);
    } catch (const SaveFailure &failure) {
        return failure.error();
    } catch (...) {
    }
    // The value returned next could be the very one the caller expects, so the failure is recorded
    // here and the test cannot pass by coincidence.
    ADD_FAILURE() << "no SaveFailure";
    return SaveError::failed;
}

// Unlike failureOf(), this records nothing: a success or another kind of error just gives false,
// and the caller decides what that means.
template <typename T> bool cancelled(const standin::Settled<T> &settled) {
    try {
        if (settled.error)
            std::rethrow_exception(settled.error);
    } catch (const Cancelled &) {
        return true;
    } catch (...) {
    }
    return false;
}

class SignInTest : public ::testing::Test {
  protected:
    void SetUp() override {
        standin::testApp();
        // A failed ASSERT in SetUp() keeps the test body from running, which matters because the
        // service address is used to build each SignIn.
        ASSERT_TRUE(service.listen());
    }
    void TearDown() override {
        // Whatever a test left running (a browser visit, a limit wait) ends before the next one.
        clock.advance(SignIn::signInLimitSeconds + 1);
        // A browser visit can still be under way when the test body ends. Waiting for it here, and
        // then running the loop a little longer, lets the woken tasks finish before the sign-in is
        // destroyed.
        waitUntil([&] { return browser.running == 0; }, testkit::patienceMs);
        pump(20);
        signIn.reset();
    }

    // Makes the store, which starts reading the keyring.
    SignIn &start() {
        SignIn::Parts parts;
        parts.keychain = &keychain;
        parts.clock = &clock;
        parts.browser = &browser;
        // Time limits wait on the test clock, so a limit of several minutes passes as soon as a
        // test advances the clock, and does not pass at all until then.
        parts.limitWait = [this](double seconds, CancelToken cancel) { return clock.sleep(seconds, cancel); };
        parts.activate = [this] { ++activations; };
        signIn = std::make_unique<SignIn>(QUrl(service.base()), parts);
        return *signIn;
    }
    // Makes the store and waits until it has read the keyring.
    SignIn &make() {
        start();
        // This waits for the first read to be over. Tests in which that read fails or is held back
        // use start() or build the object themselves, and then wait on the keyring's counters.
        settle(signIn->loaded());
        return *signIn;
    }

    // The secret is put in place directly and not through a keyring write, so the write counter
    // still stands at 0 and counts only what the sign-in does.
    void store(const SignIn::Saved &saved) { keychain.secret = saved.encode().value(); }
    SignIn::Saved stored() const {
        // No secret reads as an empty record. One that is there but cannot be decoded makes
        // value() throw, so a badly written record does not pass for an empty one.
        if (!keychain.secret)
            return {};
        return SignIn::Saved::decode(*keychain.secret).value();
    }

    std::vector<ISignIn::Connection> connections() { return settle(signIn->connections()).value.value(); }
    // Two optionals are nested here: the outer one says that the operation succeeded, the inner
    // one whether there is an active account. value() on the outer one throws if the operation
    // failed.
    std::optional<QString> activeId() { return settle(signIn->activeId()).value.value(); }

    // The token requests the service received with this grant.
    QList<standin::Request> tokenRequests(const QString &grant) const {
        QList<standin::Request> found;
        // Only the first form field is compared, so a request is found if its grant comes first.
        // For an empty form value(0) gives an empty pair, which matches no grant.
        for (const standin::Request &r : service.received(QStringLiteral("/oauth/token")))
            if (r.form().value(0).second == grant)
                found.append(r);
        return found;
    }

    standin::Service service;
    FakeKeychain keychain;
    TestClock clock{newYear};
    SignInBrowser browser;
    int activations = 0;
    std::unique_ptr<SignIn> signIn;
};

// ---- the stored record

TEST(SignInRecord, StoredFormHasExactMembersAndDatesSince2001) {
    // One connection has no profile and the other has one, so both shapes of the stored entry are
    // seen in a single record.
    SignIn::Saved saved;
    saved.active = QStringLiteral("B");
    Me me = profile(QStringLiteral("Team"), QStringLiteral("sam@example.com"));
    saved.connections = {ISignIn::Connection{QStringLiteral("A"), QStringLiteral("client-a"),
                                             tokens(QStringLiteral("ta"), QStringLiteral("ra"),
                                                    Date::fromSeconds(1767225600.25)),
                                             std::nullopt},
                         ISignIn::Connection{QStringLiteral("B"), QStringLiteral("client-b"),
                                             tokens(QStringLiteral("tb"), QStringLiteral("rb"), newYear),
                                             me}};
    const QJsonObject record = objectOf(saved.encode().value());
    // QJsonObject returns its keys sorted, so this checks exactly which members exist and says
    // nothing about their order in the bytes. A missing profile must leave "me" out of the first
    // entry below, not store it as null.
    EXPECT_EQ(record.keys(), (QStringList{QStringLiteral("active"), QStringLiteral("connections")}));
    EXPECT_EQ(record.value(u"active").toString(), QStringLiteral("B"));
    const QJsonArray list = record.value(u"connections").toArray();
    ASSERT_EQ(list.size(), 2);
    const QJsonObject a = list[0].toObject();
    EXPECT_EQ(a.keys(),
              (QStringList{QStringLiteral("clientId"), QStringLiteral("id"), QStringLiteral("tokens")}));
    EXPECT_EQ(a.value(u"id").toString(), QStringLiteral("A"));
    EXPECT_EQ(a.value(u"clientId").toString(), QStringLiteral("client-a"));
    const QJsonObject t = a.value(u"tokens").toObject();
    EXPECT_EQ(t.keys(), (QStringList{QStringLiteral("accessToken"), QStringLiteral("expiresAt"),
                                     QStringLiteral("refreshToken")}));
    EXPECT_EQ(t.value(u"accessToken").toString(), QStringLiteral("ta"));
    EXPECT_EQ(t.value(u"refreshToken").toString(), QStringLiteral("ra"));
    // Stored dates count from 2001-01-01, which is 978307200 in Unix time: 1767225600.25 -
    // 978307200 = 788918400.25. A quarter of a second has an exact binary form, so a loss of the
    // fraction would show.
    EXPECT_DOUBLE_EQ(t.value(u"expiresAt").toDouble(), 788918400.25);
    const QJsonObject b = list[1].toObject();
    EXPECT_TRUE(b.contains(u"me"));
    EXPECT_EQ(b.value(u"me").toObject(), me.json());

    SignIn::Saved none;
    none.connections = {saved.connections[0]};
    // Without an active account the member is left out altogether, so the record then has
    // "connections" as its one key.
    EXPECT_EQ(objectOf(none.encode().value()).keys(), QStringList{QStringLiteral("connections")});
    EXPECT_EQ(SignIn::Saved::decode(saved.encode().value()), saved);
}

TEST(SignInRecord, ReadingTheCurrentAndTheOlderForm) {
    // The members are deliberately out of their sorted order, and the half second has to survive:
    // 788918400.5 after 2001 is 1767225600.5 in Unix time.
    const QByteArray tokensJson = R"({"refreshToken":"r","expiresAt":788918400.5,"accessToken":"a"})";
    const Tokens t = tokens(QStringLiteral("a"), QStringLiteral("r"), Date::fromSeconds(1767225600.5));
    struct Case {
        const char *name;
        QByteArray data;
        // nullopt means that the whole record is refused. That differs from an empty Saved, which
        // is a readable record without accounts.
        std::optional<SignIn::Saved> saved;
    };
    const ISignIn::Connection one{QStringLiteral("X"), QStringLiteral("c"), t, std::nullopt};
    const ISignIn::Connection first{QStringLiteral("first"), QStringLiteral("c"), t, std::nullopt};
    // The first four cases are readable, the rest are not. An absent and a null "active" mean the
    // same, but one of a wrong type is refused. A single faulty connection or profile refuses the
    // entire record instead of dropping that entry. The older form has no id, so its account is
    // named "first" and becomes the active one.
    const QList<Case> cases = {
        {"current, members in any order, extra members ignored",
         R"({"extra":1,"connections":[{"tokens":)" + tokensJson +
             R"(,"clientId":"c","id":"X","more":true}],"active":"X"})",
         SignIn::Saved{QStringLiteral("X"), {one}}},
        {"no active", R"({"connections":[{"id":"X","clientId":"c","tokens":)" + tokensJson + "}]}",
         SignIn::Saved{std::nullopt, {one}}},
        {"active null", R"({"active":null,"connections":[]})", SignIn::Saved{}},
        {"older single account", R"({"clientId":"c","tokens":)" + tokensJson + "}",
         SignIn::Saved{QStringLiteral("first"), {first}}},
        {"active of the wrong type", R"({"active":3,"connections":[]})", std::nullopt},
        {"connection without tokens", R"({"connections":[{"id":"X","clientId":"c"}]})", std::nullopt},
        {"tokens without expiresAt",
         R"({"connections":[{"id":"X","clientId":"c","tokens":{"accessToken":"a","refreshToken":"r"}}]})",
         std::nullopt},
        {"expiresAt in milliseconds as text",
         R"({"clientId":"c","tokens":{"accessToken":"a","refreshToken":"r","expiresAt":"1"}})", std::nullopt},
        {"unreadable profile",
         R"({"connections":[{"id":"X","clientId":"c","tokens":)" + tokensJson + R"(,"me":{}}]})",
         std::nullopt},
        {"not an object", "[]", std::nullopt},
        {"not JSON", "kalto", std::nullopt},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(SignIn::Saved::decode(c.data), c.saved);
    }
}

// ---- accounts

TEST_F(SignInTest, OlderRecordLoadsAsFirstAndIsStoredInTheCurrentFormAtTheNextChange) {
    // The older form: one account at the top level, without an id, a list or an active mark.
    keychain.secret =
        R"({"clientId":"c","tokens":{"accessToken":"a","refreshToken":"r","expiresAt":788918400}})";
    make();
    ASSERT_EQ(connections().size(), 1u);
    EXPECT_EQ(connections()[0].id, QStringLiteral("first"));
    EXPECT_FALSE(connections()[0].me);
    EXPECT_EQ(activeId(), QStringLiteral("first"));
    EXPECT_EQ(keychain.writes(), 0); // not written back on load
    // The account is already the active one, yet choosing it still writes, and that write replaces
    // the older form by the current one.
    settle(signIn->select(QStringLiteral("first")));
    const QJsonObject record = objectOf(*keychain.secret);
    EXPECT_EQ(record.value(u"active").toString(), QStringLiteral("first"));
    EXPECT_EQ(record.value(u"connections").toArray().size(), 1);
    // The old top-level member must be gone. Had the new members merely been added to the old
    // record, both forms would now be mixed.
    EXPECT_FALSE(record.contains(u"clientId"));
}

TEST_F(SignInTest, UnreadableRecordGivesNoAccountsAndStaysUntilTheNextWrite) {
    keychain.secret = "{not json";
    make();
    EXPECT_TRUE(connections().empty());
    EXPECT_EQ(activeId(), std::nullopt);
    // Neither counter may move: a record that could not be understood is left in the keyring, not
    // overwritten or deleted just because it was loaded.
    EXPECT_EQ(keychain.writes() + keychain.removes(), 0);
    settle(signIn->remove(QStringLiteral("nobody"))); // persists: no account left deletes the secret
    EXPECT_EQ(keychain.removes(), 1);
    EXPECT_FALSE(keychain.secret);
}

TEST_F(SignInTest, ActiveAccountFallsBackToTheFirstWithoutRewriting) {
    // The active mark names an account that is not in the list, so the first one, A, has to stand
    // in for it.
    store({QStringLiteral("gone"), {account(QStringLiteral("A")), account(QStringLiteral("B"))}});
    make();
    EXPECT_EQ(activeId(), QStringLiteral("A"));
    EXPECT_EQ(keychain.writes(), 0);
    // The fallback is worked out in memory when it is asked for, and the stored mark keeps its old
    // value until some change is written.
    EXPECT_EQ(stored().active, QStringLiteral("gone"));
}

TEST_F(SignInTest, SelectAndRemoveMoveTheActiveMark) {
    store({QStringLiteral("A"),
           {account(QStringLiteral("A")), account(QStringLiteral("B")), account(QStringLiteral("C"))}});
    make();
    // Choosing an unknown id changes nothing and writes nothing, whereas removing an unknown id,
    // as in an earlier test, does write.
    settle(signIn->select(QStringLiteral("nobody")));
    EXPECT_EQ(keychain.writes(), 0);
    settle(signIn->select(QStringLiteral("C")));
    EXPECT_EQ(stored().active, QStringLiteral("C"));
    settle(signIn->remove(QStringLiteral("C"))); // the active one: the mark moves to the first left
    EXPECT_EQ(stored().active, QStringLiteral("A"));
    EXPECT_EQ(stored().connections.size(), 2u);
    // B is not the active account here, so its removal leaves the mark on A.
    settle(signIn->remove(QStringLiteral("B")));
    EXPECT_EQ(stored().active, QStringLiteral("A"));
    settle(signIn->remove(QStringLiteral("A")));
    EXPECT_FALSE(keychain.secret); // the last one gone: the secret is deleted
    EXPECT_EQ(activeId(), std::nullopt);
}

TEST_F(SignInTest, RememberKeepsOneSignInPerAccount) {
    const Me samTeam = profile(QStringLiteral("Team"), QStringLiteral("sam@example.com"));
    const Me kimTeam = profile(QStringLiteral("Team"), QStringLiteral("kim@example.com"));
    const Me samOther = profile(QStringLiteral("Other"), QStringLiteral("sam@example.com"));
    const Me noMailTeam = profile(QStringLiteral("Team"), std::nullopt);
    // Each case stores the accounts of before with the given active mark, then remembers me for
    // "N", the last in the list. The ids that are left, in their order, and the mark are compared
    // with the two after fields.
    struct Case {
        const char *name;
        std::vector<ISignIn::Connection> before;
        QString active;
        Me me; // remembered for the last account, "N"
        QStringList after;
        QString activeAfter;
    };
    const QList<Case> cases = {
        {"same app and email: the older one goes, the mark moves",
         {account("O", samTeam), account("N")},
         "O",
         samTeam,
         {"N"},
         "N"},
        {"the mark stays where it was",
         {account("O", samTeam), account("X"), account("N")},
         "X",
         samTeam,
         {"X", "N"},
         "X"},
        {"other email stays", {account("O", kimTeam), account("N")}, "O", samTeam, {"O", "N"}, "O"},
        {"other app stays", {account("O", samOther), account("N")}, "O", samTeam, {"O", "N"}, "O"},
        {"no profile is never a duplicate", {account("O"), account("N")}, "O", samTeam, {"O", "N"}, "O"},
        {"no email equals no email", {account("O", noMailTeam), account("N")}, "O", noMailTeam, {"N"}, "N"},
        {"no email differs from an email",
         {account("O", samTeam), account("N")},
         "O",
         noMailTeam,
         {"O", "N"},
         "O"},
        {"several duplicates",
         {account("O", samTeam), account("P", samTeam), account("N")},
         "P",
         samTeam,
         {"N"},
         "N"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        keychain = FakeKeychain();
        store({c.active, c.before});
        make();
        settle(signIn->remember(c.me, QStringLiteral("N")));
        QStringList ids;
        for (const auto &conn : stored().connections)
            ids.append(conn.id);
        EXPECT_EQ(ids, c.after);
        EXPECT_EQ(stored().active, c.activeAfter);
        // N is the last account in each case and stays so after the duplicates are dropped, so
        // back() is where its new profile must be.
        EXPECT_EQ(stored().connections.back().me, c.me);
    }
    keychain = FakeKeychain();
    store({std::nullopt, {account("A")}});
    make();
    // An id that is no longer there, for example because the account was removed meanwhile, is
    // passed over without a write.
    settle(signIn->remember(samTeam, QStringLiteral("unknown")));
    EXPECT_EQ(keychain.writes(), 0);
}

TEST_F(SignInTest, OperationsWaitUntilTheKeyringWasRead) {
    store({std::nullopt, {account(QStringLiteral("A"))}});
    // The reads are held before the sign-in exists, because its constructor already starts the
    // first one.
    keychain.holdReads();
    SignIn::Parts parts;
    parts.keychain = &keychain;
    parts.clock = &clock;
    parts.browser = &browser;
    signIn = std::make_unique<SignIn>(QUrl(service.base()), parts);
    auto list = signIn->connections();
    auto active = signIn->activeId();
    auto token = signIn->accessToken(QStringLiteral("A"));
    // Runs the event loop for a while, so that "not ready" below means the operations are held
    // back and not merely that they had no chance to run.
    pump(30);
    EXPECT_FALSE(list.isReady());
    EXPECT_FALSE(active.isReady());
    EXPECT_FALSE(token.isReady());
    keychain.release();
    EXPECT_EQ(settle(std::move(list)).value->size(), 1u);
    // The record has no active mark, so the first account is given once the read is over.
    EXPECT_EQ(*settle(std::move(active)).value, QStringLiteral("A"));
    EXPECT_EQ(*settle(std::move(token)).value, QStringLiteral("access-A"));
}

// A keyring that does not answer its first read (an unlock prompt nobody answers) holds no
// operation for longer than the limit: each waits that long, then fails. Once the read comes back,
// the stored accounts are there.
TEST_F(SignInTest, AKeyringThatDoesNotAnswerFailsEachWaitAfterTheLimit) {
    LogLines log;
    store({std::nullopt, {account(QStringLiteral("A"))}});
    // The read is counted as begun but gets no answer, neither success nor failure. That is a
    // different case from a read that fails, which is asked again.
    keychain.holdReads();
    SignIn::Parts parts;
    parts.keychain = &keychain;
    parts.clock = &clock;
    parts.browser = &browser;
    parts.limitWait = [this](double seconds, CancelToken cancel) { return clock.sleep(seconds, cancel); };
    signIn = std::make_unique<SignIn>(QUrl(service.base()), parts);
    auto token = signIn->accessToken(QStringLiteral("A"));
    auto list = signIn->connections();
    // Each waiting operation has a limit wait of its own, hence two sleepers. They must be asleep
    // before the clock moves, otherwise their limits would start from the later time.
    ASSERT_TRUE(waitUntil([&] { return clock.sleepers() == 2; }));
    // One second short of the limit both must still wait. The single second that follows brings
    // the time to exactly the limit, which is already enough to fail.
    clock.advance(SignIn::keyringWaitSeconds - 1);
    pump(30);
    EXPECT_FALSE(token.isReady());
    clock.advance(1);
    ASSERT_TRUE(waitUntil([&] { return token.isReady() && list.isReady(); }));
    EXPECT_EQ(failureOf(settle(std::move(token))), SaveError::failed);
    EXPECT_EQ(failureOf(settle(std::move(list))), SaveError::failed);
    // An operation that begins after the first two have failed gets the full limit again and is
    // not refused at once.
    auto later = signIn->connect();
    clock.advance(SignIn::keyringWaitSeconds);
    EXPECT_EQ(failureOf(settle(std::move(later))), SaveError::failed);
    // The sign-in waits for the stored accounts before it does anything visible, so no browser was
    // opened for an attempt that could not end well.
    EXPECT_TRUE(browser.opened.isEmpty());
    // Three operations ran into the limit, but the log has one line about it.
    EXPECT_EQ(log.lines(), QStringList{QStringLiteral("keychain: the keyring did not answer within 60 s; the "
                                                      "accounts cannot be used until it does")});

    // The keyring answers at last.
    auto active = signIn->activeId();
    keychain.release();
    EXPECT_EQ(*settle(std::move(active)).value, QStringLiteral("A"));
    EXPECT_EQ(*settle(signIn->accessToken(QStringLiteral("A"))).value, QStringLiteral("access-A"));
    // The limit waits of the operations that did succeed are ended as well, so nothing is left
    // asleep on the clock.
    EXPECT_EQ(clock.sleepers(), 0);
    EXPECT_EQ(keychain.writes() + keychain.removes(), 0);
}

// ---- the keyring's failures

// A read that fails (a locked keyring, a bus call that timed out) is not "no accounts": the
// operations keep waiting, the keyring is asked again after a pause, and nothing is written over or
// deleted. Once it answers, the stored accounts are there and the waiting operations go on with them.
TEST_F(SignInTest, AFailedReadIsAskedAgainUntilTheKeyringAnswers) {
    LogLines log;
    store({QStringLiteral("B"), {account(QStringLiteral("A")), account(QStringLiteral("B"))}});
    // Set before start(), which begins the first read. make() cannot be used here, as it would
    // wait for a load that does not finish while the keyring fails.
    keychain.failing = IKeychain::Outcome::failed;
    start();
    auto list = signIn->connections();
    auto active = signIn->activeId();
    // A removal is queued as well, because it is the dangerous one: carried out on an empty list,
    // it would delete the secret with both stored accounts in it.
    auto removing = signIn->remove(QStringLiteral("A"));
    ASSERT_TRUE(waitUntil([&] { return keychain.reads() == 1; }));
    // Asked again while it fails, within the operations' limit.
    for (int again = 2; again <= 5; ++again) {
        // The longest pause is added each time, so the next read is due whatever pause is in use.
        // The read is then awaited before the clock moves again, as the following pause begins
        // only after it.
        clock.advance(SignIn::keyringReadAgainMaxSeconds);
        ASSERT_TRUE(waitUntil([&] { return keychain.reads() == again; })) << again;
    }
    pump(30);
    EXPECT_FALSE(list.isReady());
    EXPECT_FALSE(active.isReady());
    EXPECT_FALSE(removing.isReady());
    EXPECT_EQ(keychain.writes() + keychain.removes(), 0);

    keychain.failing = IKeychain::Outcome::done;
    clock.advance(SignIn::keyringReadAgainMaxSeconds);
    const auto listed = settle(std::move(list)).value;
    ASSERT_TRUE(listed);
    // The list was asked for before the removal and still shows both accounts, so the waiting
    // operations go on in the order in which they came.
    ASSERT_EQ(listed->size(), 2u);
    EXPECT_EQ(settle(std::move(active)).value, std::optional<QString>(QStringLiteral("B")));
    EXPECT_FALSE(settle(std::move(removing)).error);
    // The removal came after the read: the other stored account stays.
    ASSERT_EQ(stored().connections.size(), 1u);
    EXPECT_EQ(stored().connections[0].id, QStringLiteral("B"));
    // One read at the start, four more in the loop and the one that succeeds make six.
    EXPECT_EQ(keychain.reads(), 6);
    // Five failed reads leave one line, and the recovery leaves one more, so a keyring that is
    // locked for long does not fill the log.
    EXPECT_EQ(log.lines(),
              (QStringList{QStringLiteral("keychain: the stored accounts could not be read; the keyring is "
                                          "asked again until it answers"),
                           QStringLiteral("keychain: the stored accounts are read")}));
}

// A sign-in started while the keyring fails waits for it like any operation: the new account joins
// the stored ones, which are written back with it.
TEST_F(SignInTest, ASignInWhileTheKeyringFailsJoinsTheStoredAccounts) {
    store({QStringLiteral("B"), {account(QStringLiteral("B"))}});
    keychain.failing = IKeychain::Outcome::failed;
    start();
    // Started while no accounts are known. Carried out at once, it would later write a record that
    // holds the new account alone and so lose B.
    auto signingIn = signIn->connect();
    ASSERT_TRUE(waitUntil([&] { return keychain.reads() == 1; }));
    // The loop runs on after the failed read to show that the sign-in is really held back and has
    // not opened a browser.
    pump(30);
    EXPECT_TRUE(browser.opened.isEmpty());
    keychain.failing = IKeychain::Outcome::done;
    clock.advance(SignIn::keyringReadAgainMaxSeconds);
    const auto id = settle(std::move(signingIn)).value;
    ASSERT_TRUE(id);
    QStringList ids;
    for (const auto &c : stored().connections)
        ids.append(c.id);
    // The new account is added behind the stored one, and the check below shows that it also
    // becomes the active one.
    EXPECT_EQ(ids, (QStringList{QStringLiteral("B"), *id}));
    EXPECT_EQ(stored().active, *id);
}

TEST_F(SignInTest, WithoutAKeyringServiceAccountsLiveInMemory) {
    LogLines log;
    // A session without a keyring service counts as an answer, unlike a failure: the load finishes
    // with no accounts, which is why make() returns here.
    keychain.failing = IKeychain::Outcome::noService;
    make();
    const auto id = settle(signIn->connect()).value;
    ASSERT_TRUE(id);
    EXPECT_EQ(activeId(), *id);
    const auto token = settle(signIn->accessToken(*id)).value.value();
    EXPECT_EQ(token, service.issuedAccessTokens().last());
    settle(signIn->remove(*id));
    // One read was enough to learn that there is no service. After that the keyring is left alone,
    // with no further reads and no attempts to write or delete for the sign-in and the removal.
    EXPECT_EQ(keychain.reads(), 1);
    EXPECT_EQ(keychain.writes() + keychain.removes(), 0);
    EXPECT_EQ(log.lines(),
              QStringList{QStringLiteral(
                  "keychain: no keyring service in this session; accounts are kept in memory for this run")});
}

TEST_F(SignInTest, FailedWriteKeepsTheAccountsInMemoryAndSaysSoOnce) {
    LogLines log;
    store({std::nullopt, {account(QStringLiteral("A")), account(QStringLiteral("B"))}});
    make();
    keychain.failing = IKeychain::Outcome::failed;
    // Both choices fail to be written, and no time passes between them on the test clock. The
    // second failure adds nothing to the log, as the first line already covers it.
    settle(signIn->select(QStringLiteral("B")));
    settle(signIn->select(QStringLiteral("A")));
    EXPECT_EQ(activeId(), QStringLiteral("A"));
    EXPECT_EQ(log.lines(), QStringList{QStringLiteral(
                               "keychain: the accounts could not be saved; they are kept in memory")});
    keychain.failing = IKeychain::Outcome::done;
    settle(signIn->select(QStringLiteral("B")));
    // The next write that works carries the present state of all accounts, so nothing has to be
    // caught up from the two that failed.
    EXPECT_EQ(stored().active, QStringLiteral("B"));
}

// A write that fails keeps the change in memory and is made again after a pause, also when
// nothing else changes meanwhile, until the keyring takes it.
TEST_F(SignInTest, AFailedWriteIsMadeAgainUntilTheKeyringTakesIt) {
    LogLines log;
    store({QStringLiteral("A"), {account(QStringLiteral("A")), account(QStringLiteral("B"))}});
    make();
    keychain.failing = IKeychain::Outcome::failed;
    // The operation itself succeeds although its write failed. The caller gets no error, the new
    // mark holds in memory, and the keyring keeps the old one, as the next two checks show.
    EXPECT_FALSE(settle(signIn->select(QStringLiteral("B"))).error);
    EXPECT_EQ(activeId(), QStringLiteral("B"));
    EXPECT_EQ(stored().active, QStringLiteral("A"));
    clock.advance(SignIn::keyringWriteAgainMaxSeconds);
    // The counter includes attempts that fail: the first came with the choice, this second one
    // after the pause, and the third below is the one the keyring takes.
    ASSERT_TRUE(waitUntil([&] { return keychain.writes() == 2; }));
    keychain.failing = IKeychain::Outcome::done;
    clock.advance(SignIn::keyringWriteAgainMaxSeconds);
    ASSERT_TRUE(waitUntil([&] { return keychain.writes() == 3; }));
    EXPECT_EQ(stored().active, QStringLiteral("B"));
    // One more pause goes by after the success. A fourth write here would mean that the repetition
    // does not stop once the accounts are saved.
    clock.advance(SignIn::keyringWriteAgainMaxSeconds);
    pump(30);
    EXPECT_EQ(keychain.writes(), 3); // written: nothing more to do
    EXPECT_EQ(
        log.lines(),
        (QStringList{QStringLiteral("keychain: the accounts could not be saved; they are kept in memory"),
                     QStringLiteral("keychain: the accounts are saved")}));
}

// A write or delete the keyring does not answer (an unlock prompt nobody answers) holds an operation
// no longer than a read may: the change stays in memory, and what is in memory when the keyring
// answers is written.
TEST_F(SignInTest, AWriteTheKeyringDoesNotAnswerHoldsNoOperationPastTheLimit) {
    LogLines log;
    store({QStringLiteral("A"), {account(QStringLiteral("A")), account(QStringLiteral("B"))}});
    make();
    keychain.holdWrites();
    auto selecting = signIn->select(QStringLiteral("B"));
    // The write has begun but is not answered. The clock may move only after that, as the limit is
    // counted from there.
    ASSERT_TRUE(waitUntil([&] { return keychain.writes() == 1; }));
    clock.advance(SignIn::keyringWaitSeconds - 1);
    pump(30);
    EXPECT_FALSE(selecting.isReady());
    clock.advance(1);
    ASSERT_TRUE(waitUntil([&] { return selecting.isReady(); }));
    // Unlike a read that runs into the limit, this ends without an error: the accounts are known
    // and changed in memory, and only their copy in the keyring is behind.
    EXPECT_FALSE(settle(std::move(selecting)).error);
    EXPECT_EQ(activeId(), QStringLiteral("B"));
    auto removing = signIn->remove(QStringLiteral("A")); // the last change before the keyring answers
    clock.advance(SignIn::keyringWaitSeconds);
    ASSERT_TRUE(waitUntil([&] { return removing.isReady(); }));
    EXPECT_FALSE(settle(std::move(removing)).error);
    EXPECT_EQ(stored().connections.size(), 2u); // nothing written yet

    keychain.releaseWrites();
    ASSERT_TRUE(waitUntil([&] { return stored().connections.size() == 1u; }));
    EXPECT_EQ(stored().connections[0].id, QStringLiteral("B"));
    EXPECT_EQ(stored().active, QStringLiteral("B"));
    // The held write was the first, and one more carries the state after both changes. The removal
    // made no write of its own while the first was outstanding, so an older state cannot arrive
    // after a newer one.
    EXPECT_EQ(keychain.writes(), 2);
    EXPECT_EQ(
        log.lines(),
        (QStringList{QStringLiteral("keychain: the accounts could not be saved; they are kept in memory"),
                     QStringLiteral("keychain: the accounts are saved")}));
}

// ---- access tokens

TEST_F(SignInTest, ValidTokenIsGivenWithoutARequest) {
    store({std::nullopt, {account(QStringLiteral("A"))}});
    make();
    // One millisecond before the expiry at 3600 seconds the token is still handed out as it is,
    // with no margin kept at this point.
    clock.current = newYear.addingSeconds(3599.999);
    EXPECT_EQ(*settle(signIn->accessToken(QStringLiteral("A"))).value, QStringLiteral("access-A"));
    const auto nobody = settle(signIn->accessToken(QStringLiteral("nobody")));
    // An unknown account is not an error: the operation succeeds and the inner optional is empty.
    // The outer one is asserted first because the next line dereferences it.
    ASSERT_TRUE(nobody.value);
    EXPECT_FALSE(*nobody.value);
    EXPECT_TRUE(service.received().isEmpty());
}

// At exactly expiresAt the token counts as expired; ten callers share one refresh.
TEST_F(SignInTest, ExpiredTokenIsRefreshedOnceForEveryCaller) {
    make();
    const QString id = settle(signIn->connect()).value.value();
    const QString first = service.issuedAccessTokens().last();
    const Tokens before = connections()[0].tokens;
    EXPECT_EQ(before.expiresAt, newYear.addingSeconds(3540));
    // The clock is set to the very moment of expiry, so this fails if the comparison counts that
    // moment as still valid.
    clock.current = before.expiresAt;
    service.clearReceived();

    // All ten calls are made before the first is settled, so the others arrive while the refresh
    // is still running and have to join it instead of sending their own.
    std::vector<QCoro::Task<std::optional<QString>>> callers;
    for (int i = 0; i < 10; ++i)
        callers.push_back(signIn->accessToken(id));
    std::vector<QString> got;
    for (auto &caller : callers)
        got.push_back(settle(std::move(caller)).value.value().value());
    ASSERT_EQ(tokenRequests(QStringLiteral("refresh_token")).size(), 1);
    const QString fresh = service.issuedAccessTokens().last();
    EXPECT_NE(fresh, first);
    for (const QString &token : got)
        EXPECT_EQ(token, fresh);
    // The refresh form, in its order.
    const auto form = tokenRequests(QStringLiteral("refresh_token"))[0].form();
    ASSERT_EQ(form.size(), 3);
    EXPECT_EQ(form[0], (std::pair{QStringLiteral("grant_type"), QStringLiteral("refresh_token")}));
    // The refresh must use the refresh token and the client id that were stored at the sign-in,
    // since the service gave out that token to that client.
    EXPECT_EQ(form[1], (std::pair{QStringLiteral("refresh_token"), before.refreshToken}));
    EXPECT_EQ(form[2], (std::pair{QStringLiteral("client_id"), connections()[0].clientId}));
    EXPECT_EQ(tokenRequests(QStringLiteral("refresh_token"))[0].header("Content-Type"),
              QByteArray("application/x-www-form-urlencoded"));
    // The new tokens are stored, and a later caller is answered from them.
    EXPECT_EQ(stored().connections[0].tokens.accessToken, fresh);
    // The new lifetime is counted from the time of the refresh. The clock stands at the old
    // expiry, 3540 seconds after newYear, so the new one lies at 7080.
    EXPECT_EQ(stored().connections[0].tokens.expiresAt, before.expiresAt.addingSeconds(3540));
    // The service also gave a new refresh token. If the old one stayed in the record, the next
    // refresh would be made with a token that has been replaced.
    EXPECT_NE(stored().connections[0].tokens.refreshToken, before.refreshToken);
    EXPECT_EQ(*settle(signIn->accessToken(id)).value, fresh);
    EXPECT_EQ(tokenRequests(QStringLiteral("refresh_token")).size(), 1);
}

// A refusal of the refresh token (400 or 401) signs the account out: every waiter gets nothing.
TEST_F(SignInTest, RefusedRefreshRemovesTheAccount) {
    for (const int status : {400, 401}) {
        SCOPED_TRACE(status);
        keychain = FakeKeychain();
        store({QStringLiteral("A"), {account(QStringLiteral("A")), account(QStringLiteral("B"))}});
        make();
        // Exactly the expiry of both stored accounts, so asking for the token of A leads to a
        // refresh.
        clock.current = newYear.addingSeconds(3600);
        // A single reply is scripted for the four callers, because they share one request.
        service.script(
            QStringLiteral("/oauth/token"),
            {Reply::json(status, QJsonObject{{QStringLiteral("error"), QStringLiteral("invalid_grant")}})});
        std::vector<QCoro::Task<std::optional<QString>>> callers;
        for (int i = 0; i < 4; ++i)
            callers.push_back(signIn->accessToken(QStringLiteral("A")));
        for (auto &caller : callers) {
            const auto got = settle(std::move(caller));
            // The outer optional is filled, so being signed out arrives as a result and not as an
            // exception. The inner one is empty, just as for an account that was never there.
            ASSERT_TRUE(got.value);
            EXPECT_EQ(*got.value, std::nullopt);
        }
        EXPECT_EQ(stored().connections.size(), 1u);
        EXPECT_EQ(stored().connections[0].id, QStringLiteral("B"));
        // A was the active account, so its removal moves the mark to B in the same way as a
        // removal by hand.
        EXPECT_EQ(stored().active, QStringLiteral("B"));
        const auto again = settle(signIn->accessToken(QStringLiteral("A")));
        ASSERT_TRUE(again.value);
        EXPECT_FALSE(*again.value);
        // The script and the time are put back for the second status. Otherwise the accounts of
        // the next round would already be expired when they are loaded.
        service.reset();
        clock.current = newYear;
    }
}

// Other failures of a refresh keep the account: every waiter gets "failed".
TEST_F(SignInTest, FailedRefreshKeepsTheAccount) {
    // None of these says that the refresh token is no longer good: a 403 is not read as a refusal
    // the way 400 and 401 are, and a 200 without a lifetime cannot be used since no expiry can be
    // worked out from it.
    const QList<Reply> replies = {
        Reply::json(403, QJsonObject{{QStringLiteral("error"), QStringLiteral("forbidden")}}),
        Reply::json(500, QJsonObject()),
        Reply::json(200, QJsonObject{{QStringLiteral("access_token"), QStringLiteral("x")}}), // no lifetime
    };
    for (const Reply &reply : replies) {
        SCOPED_TRACE(reply.status);
        keychain = FakeKeychain();
        store({std::nullopt, {account(QStringLiteral("A"))}});
        make();
        clock.current = newYear.addingSeconds(4000);
        service.script(QStringLiteral("/oauth/token"), {reply});
        auto one = signIn->accessToken(QStringLiteral("A"));
        auto two = signIn->accessToken(QStringLiteral("A"));
        EXPECT_EQ(failureOf(settle(std::move(one))), SaveError::failed);
        EXPECT_EQ(failureOf(settle(std::move(two))), SaveError::failed);
        EXPECT_EQ(stored().connections.size(), 1u);
        // The old tokens stay in the record, and nothing is written, so a later call can try the
        // refresh again with the same token.
        EXPECT_EQ(stored().connections[0].tokens.accessToken, QStringLiteral("access-A"));
        EXPECT_EQ(keychain.writes(), 0);
        service.reset();
    }
}

// ---- signing in

TEST_F(SignInTest, WholeSignInThroughTheBrowser) {
    LogLines log;
    // An account is already stored, so the test also shows that the new one is added behind it and
    // takes over the active mark.
    store({std::nullopt, {account(QStringLiteral("A"))}});
    make();
    const auto got = settle(signIn->connect());
    // failureOf() would record a failure of its own on a success, but the text after the assertion
    // is evaluated only when the assertion has failed.
    ASSERT_TRUE(got.value) << int(failureOf(got));
    const QString id = *got.value;
    // The id is a UUID in capital letters without braces: 8, three times 4, and 12 hexadecimal
    // digits.
    EXPECT_TRUE(QRegularExpression(QStringLiteral("^[0-9A-F]{8}(-[0-9A-F]{4}){3}-[0-9A-F]{12}$"))
                    .match(id)
                    .hasMatch());
    EXPECT_EQ(activeId(), id);
    EXPECT_EQ(stored().active, id);
    ASSERT_EQ(stored().connections.size(), 2u);
    const ISignIn::Connection made = stored().connections[1];
    EXPECT_EQ(made.id, id);
    // The sign-in itself asks for no profile. It stays empty until remember() sets it for this id.
    EXPECT_FALSE(made.me);
    EXPECT_EQ(made.tokens.accessToken, service.issuedAccessTokens().last());
    EXPECT_EQ(made.tokens.expiresAt, newYear.addingSeconds(3540));
    EXPECT_EQ(activations, 1);

    // Discovery, registration, the browser, the token request, in this order.
    const auto requests = service.received();
    QStringList paths;
    for (const auto &r : requests)
        paths.append(QString::fromLatin1(r.method) + QLatin1Char(' ') + r.path);
    EXPECT_EQ(paths,
              (QStringList{QStringLiteral("GET /.well-known/oauth-authorization-server"),
                           QStringLiteral("POST /oauth/register"), QStringLiteral("GET /oauth/authorize"),
                           QStringLiteral("POST /oauth/token")}));
    const standin::Request registration = requests[1];
    EXPECT_EQ(registration.header("Content-Type"), QByteArray("application/json"));
    const QJsonObject body = registration.json();
    EXPECT_EQ(body.keys(), (QStringList{QStringLiteral("client_name"), QStringLiteral("redirect_uris")}));
    EXPECT_EQ(body.value(u"client_name").toString(), Language::text("clientName"));
    // The redirect address contains the port of the local listener, so the listener has to be open
    // before the client is registered. The same string must then come back in the authorisation
    // address and in the token request.
    const QString redirectUri = body.value(u"redirect_uris").toArray().at(0).toString();
    EXPECT_TRUE(QRegularExpression(QStringLiteral("^http://127\\.0\\.0\\.1:[1-9][0-9]*/callback$"))
                    .match(redirectUri)
                    .hasMatch());
    EXPECT_EQ(body.value(u"redirect_uris").toArray().size(), 1);
    // The authorisation address: PKCE S256 and the state, in this order.
    ASSERT_EQ(browser.opened.size(), 1);
    const QUrlQuery query(browser.opened[0]);
    const auto items = query.queryItems(QUrl::FullyDecoded);
    ASSERT_EQ(items.size(), 6);
    EXPECT_EQ(items[0], (std::pair{QStringLiteral("response_type"), QStringLiteral("code")}));
    EXPECT_EQ(items[1], (std::pair{QStringLiteral("client_id"), made.clientId}));
    EXPECT_EQ(items[2], (std::pair{QStringLiteral("redirect_uri"), redirectUri}));
    EXPECT_EQ(items[3].first, QStringLiteral("code_challenge"));
    // The SHA-256 of the verifier has 32 bytes, which take 43 characters in base64url without
    // padding: 256 bits / 6 is 42.7, rounded up.
    EXPECT_EQ(items[3].second.size(), 43);
    EXPECT_EQ(items[4], (std::pair{QStringLiteral("code_challenge_method"), QStringLiteral("S256")}));
    EXPECT_EQ(items[5].first, QStringLiteral("state"));
    // 22 characters are what 16 bytes take in base64url without padding: 128 bits / 6 is 21.3,
    // rounded up.
    EXPECT_EQ(items[5].second.size(), 22);

    // The token request's form, in its order; the verifier matches the challenge.
    const auto form = requests[3].form();
    ASSERT_EQ(form.size(), 5);
    EXPECT_EQ(form[0], (std::pair{QStringLiteral("grant_type"), QStringLiteral("authorization_code")}));
    EXPECT_EQ(form[1].first, QStringLiteral("code"));
    EXPECT_EQ(form[2].first, QStringLiteral("code_verifier"));
    EXPECT_EQ(form[2].second.size(), 43);
    // Hashing the verifier from the token request has to give the challenge sent through the
    // browser. This ties the two requests to the same sign-in.
    EXPECT_EQ(OAuth::challenge(form[2].second), items[3].second);
    EXPECT_EQ(form[3], (std::pair{QStringLiteral("redirect_uri"), redirectUri}));
    EXPECT_EQ(form[4], (std::pair{QStringLiteral("client_id"), made.clientId}));

    // The browser got the "ok" page (it may still be reading it when the sign-in ends); the
    // listener is closed.
    ASSERT_TRUE(waitUntil([&] { return browser.running == 0; }, testkit::patienceMs));
    ASSERT_EQ(browser.pages.size(), 1);
    EXPECT_TRUE(browser.pages[0].contains("class=\"ok\""));
    const quint16 port = QUrl(redirectUri).port();
    // A connection to the port of the finished sign-in has to fail, which shows that the listener
    // did not stay open after its one redirect.
    QTcpSocket late;
    late.connectToHost(QHostAddress::LocalHost, port);
    EXPECT_FALSE(late.waitForConnected(1000));

    // Every sign-in registers a client of its own.
    const auto another = settle(signIn->connect());
    ASSERT_TRUE(another.value);
    // The list now holds A and the two new accounts, so index 2 is the latest.
    EXPECT_NE(stored().connections[2].clientId, made.clientId);

    // Nothing secret reached the log.
    for (const QString &line : log.lines())
        for (const QString &secret :
             {form[1].second, form[2].second, items[5].second, made.tokens.accessToken,
              made.tokens.refreshToken, QStringLiteral("code=")})
            EXPECT_FALSE(line.contains(secret)) << line.toStdString();
}

// A "/callback" with a foreign state is answered "wrong" and the sign-in keeps waiting for its own.
TEST_F(SignInTest, ForeignStateDoesNotEndTheSignIn) {
    make();
    // The function gives the addresses the browser loads, in this order. The first is the real
    // redirect with its state exchanged and its other parameters kept, so the state alone decides
    // that it does not count.
    browser.visits = [](const QUrl &redirect) {
        QUrl foreign = redirect;
        QUrlQuery query(redirect);
        query.removeAllQueryItems(QStringLiteral("state"));
        query.addQueryItem(QStringLiteral("state"), QStringLiteral("someone-else"));
        foreign.setQuery(query);
        return QList<QUrl>{foreign, redirect};
    };
    const auto got = settle(signIn->connect());
    ASSERT_TRUE(got.value);
    ASSERT_TRUE(waitUntil([&] { return browser.running == 0; }, testkit::patienceMs));
    // Two pages were answered, so the listener stayed open after the wrong request and was still
    // there for the right one.
    ASSERT_EQ(browser.pages.size(), 2);
    EXPECT_TRUE(browser.pages[0].contains("class=\"wrong\""));
    EXPECT_TRUE(browser.pages[1].contains("class=\"ok\""));
    EXPECT_EQ(connections().size(), 1u);
}

TEST_F(SignInTest, RefusalInTheBrowserFailsAtOnce) {
    make();
    service.setDenySignIn(true);
    const auto got = settle(signIn->connect());
    // The outcome is signIn and not failed: the service was reached and worked, but the sign-in
    // itself was turned down.
    EXPECT_EQ(failureOf(got), SaveError::signIn);
    EXPECT_TRUE(connections().empty());
    // A redirect that carries an error has no code to exchange, so the sign-in ends before the
    // token request. It also leaves the keyring alone and does not call activate.
    EXPECT_TRUE(tokenRequests(QStringLiteral("authorization_code")).isEmpty());
    EXPECT_EQ(keychain.writes(), 0);
    EXPECT_EQ(activations, 0);
    EXPECT_TRUE(browser.redirects.value(0).query().contains(QStringLiteral("error=access_denied")));
    // The browser still got its whole page, although the listener closed at once.
    ASSERT_TRUE(waitUntil([&] { return browser.running == 0; }, testkit::patienceMs));
    ASSERT_EQ(browser.pages.size(), 1);
    EXPECT_EQ(browser.pages[0], Callback::page(true, std::nullopt).toUtf8());
}

// No redirect within 600 s on the sleep-counting clock: signIn, the listener closed, nothing stored.
TEST_F(SignInTest, SignInGivesUpAfterItsTimeLimit) {
    make();
    browser.mode = SignInBrowser::Mode::ignore;
    auto signingIn = signIn->connect();
    // The address is known once the browser was asked to open it. The port is taken from it now,
    // to check afterwards that nothing listens there any more.
    ASSERT_TRUE(waitUntil([&] { return browser.opened.size() == 1; }));
    const quint16 port =
        QUrl(QUrlQuery(browser.opened[0]).queryItemValue(QStringLiteral("redirect_uri"), QUrl::FullyDecoded))
            .port();
    // One sleeper is the time limit of the sign-in. The limit on waiting for the keyring is no
    // longer among them, since the accounts were loaded before.
    EXPECT_EQ(clock.sleepers(), 1);
    // Half a second before the limit the sign-in must still wait, and the 0.5 added below brings
    // the total to exactly 600 seconds.
    clock.advance(599.5);
    pump(30);
    EXPECT_FALSE(signingIn.isReady());
    clock.advance(0.5);
    const auto got = settle(std::move(signingIn));
    EXPECT_EQ(failureOf(got), SaveError::signIn);
    EXPECT_TRUE(connections().empty());
    EXPECT_EQ(keychain.writes(), 0);
    QTcpSocket late;
    late.connectToHost(QHostAddress::LocalHost, port);
    EXPECT_FALSE(late.waitForConnected(1000));
}

// A second sign-in ends the first one's wait with a cancellation; only the second adds an account.
TEST_F(SignInTest, NewerSignInCancelsTheWaitingOne) {
    make();
    browser.mode = SignInBrowser::Mode::ignore;
    auto first = signIn->connect();
    ASSERT_TRUE(waitUntil([&] { return browser.opened.size() == 1; }));
    // The mode changes only after the first sign-in has opened its address, so that one is left
    // unanswered while the second is followed to its end.
    browser.mode = SignInBrowser::Mode::follow;
    auto second = signIn->connect();
    // The first has to end by itself once the second begins. No time passes on the clock, so its
    // own limit cannot be what ends it.
    const auto firstGot = settle(std::move(first));
    EXPECT_TRUE(cancelled(firstGot));
    const auto secondGot = settle(std::move(second));
    ASSERT_TRUE(secondGot.value);
    ASSERT_EQ(connections().size(), 1u);
    EXPECT_EQ(connections()[0].id, *secondGot.value);
    EXPECT_EQ(clock.sleepers(), 0); // both time limits are over
}

// A sign-in overtaken while it registers its client opens no browser: it ends with a cancellation.
TEST_F(SignInTest, SignInOvertakenBeforeTheBrowserOpensNothing) {
    make();
    // The delay keeps the first sign-in at its registration, after discovery and before the
    // browser, while the second one overtakes it.
    service.script(QStringLiteral("/oauth/register"), {Reply::delayed(300)});
    auto first = signIn->connect();
    // The second must not begin before the first has sent its registration, otherwise the first
    // would be overtaken at an earlier step than the one meant here.
    ASSERT_TRUE(waitUntil([&] { return !service.received(QStringLiteral("/oauth/register")).isEmpty(); }));
    auto second = signIn->connect();
    const auto secondGot = settle(std::move(second));
    ASSERT_TRUE(secondGot.value);
    EXPECT_TRUE(cancelled(settle(std::move(first))));
    // The single address belongs to the second sign-in. The first receives its registration reply
    // late and has to notice then that it was overtaken.
    EXPECT_EQ(browser.opened.size(), 1);
    EXPECT_EQ(connections().size(), 1u);
}

TEST_F(SignInTest, UnusableServiceAnswersFailTheSignIn) {
    const QString base = service.base();
    struct Case {
        const char *name;
        QString path;
        Reply reply;
        SaveError error;
    };
    // Builds a discovery answer in which the authorisation address stays usable and the other two
    // are free, so a case can spoil one endpoint at a time.
    auto discoveryWith = [&](const QString &token, const QString &registration) {
        return Reply::json(200, QJsonObject{{QStringLiteral("authorization_endpoint"),
                                             base + QStringLiteral("/oauth/authorize")},
                                            {QStringLiteral("token_endpoint"), token},
                                            {QStringLiteral("registration_endpoint"), registration}});
    };
    Reply html;
    html.status = 404;
    html.body = "<html>not here</html>";
    html.headers = {{"Content-Type", "text/html"}};
    // The kind of error depends on the step. Trouble with discovery or registration, which come
    // before the browser, gives failed, while a token reply that cannot be used gives signIn. Both
    // clear-text cases name a host other than this machine, which is what makes plain http
    // unacceptable there.
    const QList<Case> cases = {
        {"discovery not found", QStringLiteral("/.well-known/oauth-authorization-server"), html,
         SaveError::failed},
        {"token endpoint in clear text elsewhere", QStringLiteral("/.well-known/oauth-authorization-server"),
         discoveryWith(QStringLiteral("http://auth.example/token"), base + QStringLiteral("/oauth/register")),
         SaveError::failed},
        {"registration in clear text elsewhere", QStringLiteral("/.well-known/oauth-authorization-server"),
         discoveryWith(base + QStringLiteral("/oauth/token"), QStringLiteral("http://10.0.0.1/register")),
         SaveError::failed},
        {"registration without a client id", QStringLiteral("/oauth/register"),
         Reply::json(201, QJsonObject{{QStringLiteral("client_id"), QString()}}), SaveError::failed},
        {"token reply without tokens", QStringLiteral("/oauth/token"), Reply::json(200, QJsonObject()),
         SaveError::signIn},
        {"token reply refused", QStringLiteral("/oauth/token"),
         Reply::json(400, QJsonObject{{QStringLiteral("error"), QStringLiteral("invalid_grant")}}),
         SaveError::signIn},
    };
    make();
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // The rounds share one sign-in, so the script and the recorded requests of the previous
        // case are cleared first. The sign-in must also work again after each failure.
        service.reset();
        service.script(c.path, {c.reply});
        browser.opened.clear();
        const auto got = settle(signIn->connect());
        EXPECT_EQ(failureOf(got), c.error);
        EXPECT_TRUE(connections().empty());
        // A failure leaves no listener open.
        for (const standin::Request &r : service.received(QStringLiteral("/oauth/register"))) {
            // The port is taken from the registration request itself. When discovery fails nothing
            // was registered, and this loop has no rounds.
            const QUrl redirect(r.json().value(u"redirect_uris").toArray().at(0).toString());
            ASSERT_GT(redirect.port(), 0);
            QTcpSocket late;
            late.connectToHost(QHostAddress::LocalHost, static_cast<quint16>(redirect.port()));
            EXPECT_FALSE(late.waitForConnected(1000));
        }
    }
    EXPECT_EQ(keychain.writes(), 0);
    EXPECT_EQ(activations, 0);
}

// Loopback endpoints over http are accepted under either name of this machine.
TEST_F(SignInTest, LoopbackEndpointsMayUsePlainHttp) {
    // Only the token endpoint uses the name localhost, with the port of the same service, so the
    // request still arrives there if the name is accepted.
    const QString local = QStringLiteral("http://localhost:") + QString::number(service.port());
    service.setJson(
        QStringLiteral("/.well-known/oauth-authorization-server"),
        QJsonObject{
            {QStringLiteral("authorization_endpoint"), service.base() + QStringLiteral("/oauth/authorize")},
            {QStringLiteral("token_endpoint"), local + QStringLiteral("/oauth/token")},
            {QStringLiteral("registration_endpoint"), service.base() + QStringLiteral("/oauth/register")}});
    make();
    const auto got = settle(signIn->connect());
    EXPECT_TRUE(got.value) << int(failureOf(got));
}

TEST_F(SignInTest, ServiceOutOfReachFailsWithoutAListenerLeftOpen) {
    // Port 0 lets the system pick a free port. Closing the server at once leaves a number on which
    // nothing listens, so the connection is refused quickly instead of running into a timeout.
    QTcpServer closed;
    ASSERT_TRUE(closed.listen(QHostAddress::LocalHost, 0));
    const quint16 port = closed.serverPort();
    closed.close();
    SignIn::Parts parts;
    parts.keychain = &keychain;
    parts.clock = &clock;
    parts.browser = &browser;
    signIn =
        std::make_unique<SignIn>(QUrl(QStringLiteral("http://127.0.0.1:") + QString::number(port)), parts);
    // There is no wait for the load here: connect() itself waits for the keyring. It then fails at
    // discovery, its first request, and so before any address could be opened in the browser.
    const auto got = settle(signIn->connect());
    EXPECT_EQ(failureOf(got), SaveError::failed);
    EXPECT_TRUE(browser.opened.isEmpty());
}

} // namespace
} // namespace kalto
