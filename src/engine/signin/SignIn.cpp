/*
 * Keeps the account list in memory in step with one keyring secret, and runs the browser sign-in
 * and the token refresh against the service. load() fills saved_, and the account operations wait
 * for that in loaded() before they touch the list, since the first read replaces saved_ as a
 * whole. A change is made in saved_ first and then handed to persist(), which starts or wakes
 * writeLoop(); both waits are capped by within(). connect() and refresh() share discovery() and
 * tokenRequest(), and callers of accessToken() for one account share one refresh. At a co_await
 * other operations may change the list, so iterators into it are looked up after a wait and not
 * kept across one.
 */
#include "engine/signin/SignIn.h"

#include "core/base/Json.h"
#include "core/base/Url.h"
#include "core/service/RecorderAPI.h"
#include "core/service/SaveError.h"
#include "engine/system/IClock.h"
#include "engine/system/IUrlOpener.h"
#include "engine/text/Language.h"
#include "engine/text/Log.h"

#include <QCoroNetworkReply>
#include <QHostAddress>
#include <QJsonArray>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QUuid>

#include <algorithm>

namespace kalto {

namespace {

// Qt applies this to a stretch without any transferred bytes, and to one request at a time. A
// sign-in makes three requests (discovery, registration, token), so each has its own limit, apart
// from the wait for the browser.
constexpr int requestTimeoutMs = 60000;

// Codes and refresh tokens go only to https addresses, or to http on this machine (local stand-ins).
bool safeEndpoint(const QUrl &address) {
    if (address.scheme() == u"https")
        return true;
    // Refuses other schemes as well as an address without one, such as a relative address in a
    // discovery document.
    if (address.scheme() != u"http")
        return false;
    const QString host = address.host();
    if (host == u"localhost")
        return true;
    const QHostAddress ip(host);
    return !ip.isNull() && ip.isLoopback();
}

// Both fields must match, so one e-mail address used with two apps stays two accounts.
bool sameAccount(const Me &a, const Me &b) {
    return a.app == b.app && a.email == b.email;
}

// Upper-case hexadecimal digits and hyphens, so a new id cannot equal "first", the id that
// decode() gives to a carried-over account.
QString freshId() {
    return QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper();
}

// One request with the sign-in's time-out; only a transport failure throws.
QCoro::Task<http::Answer> exchange(QNetworkRequest request, QByteArray method,
                                   std::optional<QByteArray> body) {
    // The request is a by-value parameter: the time-out is set on this coroutine's own copy, which
    // lives in its frame until the answer is there.
    request.setTransferTimeout(requestTimeoutMs);
    http::Answer answer = co_await http::exchange(request, method, body);
    co_return answer;
}

// The token request of a sign-in, in this order.
std::vector<std::pair<QString, QString>> codeForm(const QString &code, const QString &verifier,
                                                  const QString &redirectUri, const QString &clientId) {
    // OAuth has the service compare redirect_uri with the one in the authorisation request and
    // check the verifier against the challenge sent there, so both must come from the same
    // connect() call.
    return {{QStringLiteral("grant_type"), QStringLiteral("authorization_code")},
            {QStringLiteral("code"), code},
            {QStringLiteral("code_verifier"), verifier},
            {QStringLiteral("redirect_uri"), redirectUri},
            {QStringLiteral("client_id"), clientId}};
}

// The token request of a refresh, in this order.
std::vector<std::pair<QString, QString>> refreshForm(const ISignIn::Connection &connection) {
    // The client id is stored with the account because connect() registers a new client for each
    // sign-in, and a refresh token belongs to the client it was issued to.
    return {{QStringLiteral("grant_type"), QStringLiteral("refresh_token")},
            {QStringLiteral("refresh_token"), connection.tokens.refreshToken},
            {QStringLiteral("client_id"), connection.clientId}};
}

// The client registration: the client's name in the app's language and the one redirect address.
std::optional<QByteArray> registrationBody(const QString &redirectUri) {
    // The redirect address contains the port of this sign-in's listener, which is why an earlier
    // registration is not reused.
    const QJsonObject document{{QStringLiteral("client_name"), Language::text("clientName")},
                               {QStringLiteral("redirect_uris"), QJsonArray{redirectUri}}};
    return json::encode(document);
}

// An account object of the stored record. The older single-account form has neither "id" nor
// "me": its id is given.
std::optional<ISignIn::Connection> readAccount(const QJsonObject &object, std::optional<QString> id) {
    json::Reader r(object);
    ISignIn::Connection connection;
    connection.id = id ? *id : r.string(u"id");
    connection.clientId = r.string(u"clientId");
    const QJsonObject tokens = r.object(u"tokens");
    // With a given id, "me" is not looked at, so the account comes out without a profile even if
    // the object has such a member.
    const auto me = id ? std::nullopt : r.optionalObject(u"me");
    // One check covers the reads above; nothing read so far is used before it.
    if (!r.ok())
        return std::nullopt;
    const auto readTokens = Tokens::fromJson(tokens);
    if (!readTokens)
        return std::nullopt;
    connection.tokens = *readTokens;
    // A missing profile is accepted, but one that is present and unreadable refuses the account,
    // and with it the list that decode() is building.
    if (me) {
        const auto readMe = Me::fromJson(*me);
        if (!readMe)
            return std::nullopt;
        connection.me = *readMe;
    }
    return connection;
}

} // namespace

// ---- the stored record

std::optional<QByteArray> SignIn::Saved::encode() const {
    QJsonArray list;
    for (const Connection &c : connections) {
        QJsonObject object{{QStringLiteral("id"), c.id},
                           {QStringLiteral("clientId"), c.clientId},
                           {QStringLiteral("tokens"), c.tokens.json()}};
        if (c.me)
            object.insert(QStringLiteral("me"), c.me->json());
        list.append(object);
    }
    QJsonObject record{{QStringLiteral("connections"), list}};
    json::putOptional(record, QStringLiteral("active"), active);
    return json::encode(record);
}

// Tries the current form as a whole and falls back to the older one only when that fails. There is
// no partial result: with three accounts of which one is unreadable, the current form gives no
// value, and the two good ones are not returned alone.
std::optional<SignIn::Saved> SignIn::Saved::decode(const QByteArray &data) {
    const auto object = json::parseObject(data);
    if (!object)
        return std::nullopt;

    // The current form.
    auto current = [&]() -> std::optional<Saved> {
        json::Reader r(*object);
        Saved saved;
        saved.active = r.optionalString(u"active");
        const QJsonArray list = r.array(u"connections");
        if (!r.ok())
            return std::nullopt;
        for (const QJsonValue &value : list) {
            // An entry that is not an object counts as unreadable, like an object that
            // readAccount() refuses.
            auto connection = value.isObject() ? readAccount(value.toObject(), std::nullopt) : std::nullopt;
            if (!connection)
                return std::nullopt;
            saved.connections.push_back(std::move(*connection));
        }
        return saved;
    }();
    if (current)
        return current;

    // The older single-account form: the account "first", active, without a profile.
    const QString first = QStringLiteral("first");
    auto legacy = readAccount(*object, first);
    if (!legacy)
        return std::nullopt;
    return Saved{first, {std::move(*legacy)}};
}

// ---- life

SignIn::SignIn(QUrl apiBase, Parts parts) : apiBase_(std::move(apiBase)), parts_(std::move(parts)) {
    // The task is not awaited: a QCoro task runs at once up to its first wait and goes on after
    // its handle is dropped. The first keyring read is therefore started inside the constructor,
    // with the members already initialised.
    load();
}

SignIn::~SignIn() {
    // Must come before the cancels: a loop whose pause they end checks this pointer and returns
    // without touching the members.
    life_.reset();
    ending_.cancel();
    writeAgainNow_.cancel();
    // Ends the wait of a sign-in whose browser page is still open.
    if (pending_)
        pending_->close();
}

QCoro::Task<void> SignIn::load() {
    // This and the next three locals are copies in the coroutine's frame, because after any
    // co_await the object and its members may be gone.
    const std::weak_ptr<bool> alive = life_;
    IKeychain *const keychain = parts_.keychain;
    const Sleeper pause = parts_.limitWait;
    const CancelToken ending = ending_;
    double wait = keyringAgainFirstSeconds;
    for (;;) {
        const IKeychain::Read read = co_await keychain->read();
        if (alive.expired())
            co_return;
        if (take(read))
            break;
        try {
            co_await pause(wait, ending);
        } catch (...) {
            // The destructor cancels this pause, so a pause that throws ends the reading without a
            // look at any member.
            co_return;
        }
        if (alive.expired())
            co_return;
        // The pauses run 2, 4, 8, 10, 10 seconds: doubling 8 gives 16, which the maximum cuts to
        // 10.
        wait = std::min(wait * 2, keyringReadAgainMaxSeconds);
    }
    // Set before the waiters are settled, so an operation that begins from now on passes loaded()
    // at once. The list is emptied by the exchange, and the waiters resume later, from the event
    // loop.
    loaded_ = true;
    for (Shared<void> &waiter : std::exchange(loadWaiters_, {}))
        waiter.resolve();
}

bool SignIn::take(const IKeychain::Read &read) {
    switch (read.outcome) {
    case IKeychain::Outcome::done:
    case IKeychain::Outcome::notFound:
        // A secret that reads in neither form counts as no accounts; it stays as it is until the
        // next write.
        saved_ =
            read.outcome == IKeychain::Outcome::done ? Saved::decode(read.data).value_or(Saved{}) : Saved{};
        if (readFailedLogged_)
            Log::write(QStringLiteral("keychain: the stored accounts are read"));
        return true;
    case IKeychain::Outcome::noService:
        Log::write(QStringLiteral(
            "keychain: no keyring service in this session; accounts are kept in memory for this run"));
        // Makes persist() return at once. The true below ends load()'s loop, so operations go on
        // with an empty list instead of timing out.
        memoryOnly_ = true;
        return true;
    case IKeychain::Outcome::failed:
        if (!readFailedLogged_)
            Log::write(QStringLiteral("keychain: the stored accounts could not be read; the keyring is asked "
                                      "again until it answers"));
        // Keeps repeated failures down to one log line, and lets the later success be logged as
        // well.
        readFailedLogged_ = true;
        return false;
    }
    return false;
}

// Races the result against the limit through a second one, `first`, whose first settle wins. An
// answer after 5 s gives true; with none by 60 s the result is false, and an answer at 70 s still
// settles `done` but no longer changes what this returned.
QCoro::Task<bool> SignIn::within(Shared<void> done) {
    if (done.settled())
        co_return true;
    // The first to come decides; what was waited for goes on either way.
    Shared<bool> first;
    const CancelToken limit;
    // Neither lambda captures anything: captures would live in the lambda object, which is gone at
    // the end of the statement, while parameters are copied into the coroutine's frame and last as
    // long as it does.
    [](Shared<void> awaited, Shared<bool> result) -> QCoro::Task<void> {
        try {
            co_await awaited.wait();
        } catch (...) {
        }
        // A result that failed counts as an answer too; what is measured here is time, not
        // success.
        result.resolve(true);
    }(done, first);
    [](Sleeper wait, CancelToken cancel, Shared<bool> result) -> QCoro::Task<void> {
        try {
            co_await wait(keyringWaitSeconds, cancel);
        } catch (...) {
            // A cancelled limit ends here and settles nothing.
            co_return;
        }
        result.resolve(false);
    }(parts_.limitWait, limit, first);
    const bool answered = co_await first.wait();
    // Wakes the timer that lost, so that its frame does not stay around for the rest of the 60
    // seconds.
    limit.cancel();
    co_return answered;
}

QCoro::Task<void> SignIn::loaded() {
    if (loaded_)
        co_return;
    Shared<void> done;
    std::erase_if(loadWaiters_, [](const Shared<void> &w) { return w.settled(); });
    // Queued before the wait so that load() finds it. After a time-out the entry stays in the list
    // and is settled later, when this operation has already failed.
    loadWaiters_.push_back(done);
    const bool answered = co_await within(done);
    if (answered)
        co_return;
    if (!keyringLateLogged_)
        Log::write(QStringLiteral("keychain: the keyring did not answer within %1 s; the accounts cannot be "
                                  "used until it does")
                       .arg(keyringWaitSeconds));
    keyringLateLogged_ = true;
    throw SaveFailure(SaveError::failed);
}

QCoro::Task<void> SignIn::persist() {
    // The caller has already changed saved_, and that is all there is to do without a keyring.
    if (memoryOnly_)
        co_return;
    dirty_ = true;
    // The next attempt starts after this change, so it writes it.
    const Shared<void> written = nextWrite_;
    // `written` had to be taken before this point: writeLoop() runs at once up to its first wait
    // and by then has replaced nextWrite_ with the result of a later attempt. If the loop is
    // waiting for the keyring rather than pausing, the cancel has nothing to end, and dirty_ sends
    // the loop round again.
    if (writing_)
        writeAgainNow_.cancel(); // a loop pausing after a failure tries again now
    else
        writeLoop();
    // True means answered, not stored: writeLoop() settles the result after a failed write as
    // well. No failure to save is thrown from here, so callers carry on with the change in memory.
    const bool answered = co_await within(written);
    if (!answered && !unsavedLogged_) {
        Log::write(QStringLiteral("keychain: the accounts could not be saved; they are kept in memory"));
        unsavedLogged_ = true;
    }
}

QCoro::Task<void> SignIn::writeLoop() {
    const std::weak_ptr<bool> alive = life_;
    IKeychain *const keychain = parts_.keychain;
    const Sleeper pause = parts_.limitWait;
    // Set before the first wait, so a persist() that comes in during a write does not start a
    // second loop.
    writing_ = true;
    double wait = keyringAgainFirstSeconds;
    while (dirty_) {
        // Cleared before the accounts are encoded. A change made while the keyring is busy sets it
        // again and gets another round; clearing it after the write would lose that change.
        dirty_ = false;
        // Operations that call persist() from here on wait for the next attempt, since this one
        // may not contain their change.
        Shared<void> answered = std::exchange(nextWrite_, Shared<void>());
        IKeychain::Outcome outcome = IKeychain::Outcome::done;
        // With no accounts left the secret is deleted rather than written as an empty list.
        if (saved_.connections.empty()) {
            outcome = co_await keychain->remove();
        } else if (const std::optional<QByteArray> data = saved_.encode()) {
            outcome = co_await keychain->write(*data);
        }
        // Settled whatever the outcome and before the life check: it is a local, so the operations
        // waiting for it go on even if the object is gone.
        answered.resolve();
        if (alive.expired())
            co_return;
        if (outcome == IKeychain::Outcome::done) {
            if (unsavedLogged_)
                Log::write(QStringLiteral("keychain: the accounts are saved"));
            unsavedLogged_ = false;
            wait = keyringAgainFirstSeconds;
            // Back to the condition: the loop ends here unless a change came in during the write.
            continue;
        }
        if (!unsavedLogged_)
            Log::write(QStringLiteral("keychain: the accounts could not be saved; they are kept in memory"));
        unsavedLogged_ = true;
        // What is in memory is written again when the keyring answers.
        dirty_ = true;
        // A new token for each pause, because persist() may have cancelled the last one and a
        // cancelled token cannot hold another pause.
        const CancelToken again;
        writeAgainNow_ = again;
        try {
            // Full or cut short, the pause is followed by another attempt, unlike in load(), where
            // an ended pause ends the loop. The destructor's cancel is told apart by the life
            // check below.
            co_await pause(wait, again);
        } catch (...) {
        }
        if (alive.expired())
            co_return;
        // The pauses run 2, 4, 8, 16, 32, 60 seconds. A new change cuts the current pause short
        // but does not start the row again; a successful write does.
        wait = std::min(wait * 2, keyringWriteAgainMaxSeconds);
    }
    // No wait lies between the last look at dirty_ and this line, so persist() cannot slip in and
    // rely on a loop that is about to end.
    writing_ = false;
}

// ---- accounts

std::optional<QString> SignIn::currentActive() const {
    // The mark is honoured only while its account exists. With "B" marked and A and C in the list,
    // the answer is A; the mark itself is left as it is.
    if (saved_.active)
        for (const Connection &c : saved_.connections)
            if (c.id == *saved_.active)
                return c.id;
    if (!saved_.connections.empty())
        return saved_.connections.front().id;
    return std::nullopt;
}

QCoro::Task<std::vector<SignIn::Connection>> SignIn::connections() {
    co_await loaded();
    std::vector<Connection> copy = saved_.connections;
    co_return copy;
}

QCoro::Task<std::optional<QString>> SignIn::activeId() {
    co_await loaded();
    std::optional<QString> id = currentActive();
    co_return id;
}

QCoro::Task<void> SignIn::select(QString id) {
    co_await loaded();
    const bool known = std::any_of(saved_.connections.begin(), saved_.connections.end(),
                                   [&](const Connection &c) { return c.id == id; });
    // An unknown id changes nothing and is not reported; the account may have been removed while
    // this waited.
    if (!known)
        co_return;
    saved_.active = id;
    co_await persist();
}

// Changes memory alone; the caller has to persist(). If the active account goes, the first
// remaining one takes the mark: removing active A from A, B, C marks B. An absent mark equals no
// id and stays absent.
void SignIn::removeConnection(const QString &id) {
    std::erase_if(saved_.connections, [&](const Connection &c) { return c.id == id; });
    if (saved_.active == id) {
        if (saved_.connections.empty())
            saved_.active.reset();
        else
            saved_.active = saved_.connections.front().id;
    }
}

QCoro::Task<void> SignIn::remove(QString id) {
    co_await loaded();
    removeConnection(id);
    co_await persist();
}

// Drops the other accounts with the same profile as this one. Accounts without a profile are
// neither compared nor dropped, so this has an effect only once remember() has stored one.
void SignIn::dropDuplicatesOf(const QString &id) {
    const auto self = std::find_if(saved_.connections.begin(), saved_.connections.end(),
                                   [&](const Connection &c) { return c.id == id; });
    if (self == saved_.connections.end() || !self->me)
        return;
    // A copy, because erase_if moves the elements about while it runs and `self` would then point
    // at another account or at none.
    const Me me = *self->me;
    bool tookActive = false;
    std::erase_if(saved_.connections, [&](const Connection &c) {
        const bool duplicate = c.id != id && c.me && sameAccount(*c.me, me);
        if (duplicate && saved_.active == c.id)
            tookActive = true;
        return duplicate;
    });
    // The mark follows the person: if active A is dropped as a duplicate of B, B becomes active.
    if (tookActive)
        saved_.active = id;
}

QCoro::Task<void> SignIn::remember(Me me, QString id) {
    co_await loaded();
    const auto it = std::find_if(saved_.connections.begin(), saved_.connections.end(),
                                 [&](const Connection &c) { return c.id == id; });
    // The account may have been removed before its profile arrived; the profile is then discarded.
    if (it == saved_.connections.end())
        co_return;
    it->me = std::move(me);
    dropDuplicatesOf(id);
    co_await persist();
}

// ---- signing in

QCoro::Task<QString> SignIn::connect() {
    // Comes first because the account is appended to saved_ further down, and a keyring read
    // finishing after that would overwrite it.
    co_await loaded();
    // Done before a listener is opened, so a failure here leaves an earlier sign-in that is still
    // waiting undisturbed.
    const Discovery found = co_await discovery();

    // This sign-in's secrets: the listener needs the state to tell our redirect from others.
    const QString verifier = OAuth::randomToken(32);
    const QString state = OAuth::randomToken(16);
    if (verifier.isEmpty() || state.isEmpty())
        throw SaveFailure(SaveError::failed);
    // The browser gets only this challenge; the verifier stays here until the token request proves
    // that both come from the same client.
    const QString challenge = OAuth::challenge(verifier);

    // Opened before the registration because its port is part of the redirect address.
    const std::shared_ptr<Callback> listener = Callback::open(state);
    // An earlier sign-in still waiting ends with Cancelled.
    if (pending_)
        pending_->close();
    // Kept where a newer sign-in or the destructor can reach it to end the wait below.
    pending_ = listener;

    QString id;
    std::exception_ptr error;
    try {
        // With port 50123 the address ends in ":50123/callback". The same string goes into the
        // registration, the authorisation address and the token request.
        const QString redirectUri = QStringLiteral("http://127.0.0.1:") + QString::number(listener->port()) +
                                    QStringLiteral("/callback");
        const QString clientId = co_await registration(found, redirectUri);
        if (listener->closed())
            throw Cancelled(); // a newer sign-in took over meanwhile: no browser for this one
        parts_.browser->open(OAuth::authorizeURL(found, clientId, redirectUri, challenge, state));

        // The redirect, raced against the time limit: the limit closes the listener, which ends the wait.
        const CancelToken limit;
        // On the heap because the timer's coroutine may outlive this one. It tells the two reasons
        // for a closed listener apart: the time limit, or a newer sign-in.
        const auto timedOut = std::make_shared<bool>(false);
        // Takes everything as parameters, as in within(). The weak pointer keeps the timer from
        // holding the listener open after the sign-in has ended.
        [](Sleeper wait, CancelToken cancel, std::weak_ptr<Callback> weak,
           std::shared_ptr<bool> flag) -> QCoro::Task<void> {
            bool elapsed = false;
            try {
                co_await wait(signInLimitSeconds, cancel);
                // Covers a wait that returns normally when cancelled instead of throwing.
                elapsed = !cancel.cancelled();
            } catch (...) {
            }
            if (!elapsed)
                co_return;
            *flag = true;
            if (const auto listening = weak.lock())
                listening->close();
        }(parts_.limitWait, limit, listener, timedOut);

        QUrl redirect;
        std::exception_ptr waitError;
        try {
            redirect = co_await listener->wait();
        } catch (...) {
            // Held back so that the timer is cancelled on success and on failure alike.
            waitError = std::current_exception();
        }
        limit.cancel();
        if (waitError) {
            if (*timedOut)
                throw SaveFailure(SaveError::signIn);
            std::rethrow_exception(waitError);
        }

        // The state goes in as well, to match the redirect to this sign-in.
        const std::optional<QString> code = OAuth::code(redirect, state);
        if (!code)
            throw SaveFailure(SaveError::signIn);
        const auto [body, status] =
            co_await tokenRequest(found, codeForm(*code, verifier, redirectUri, clientId));
        (void)status; // a sign-in reply is judged by its tokens alone
        const std::optional<Tokens> tokens = OAuth::tokens(body, parts_.clock->now());
        if (!tokens)
            throw SaveFailure(SaveError::signIn);

        id = freshId();
        // Without a profile yet, so a second sign-in to a known account gives two entries until
        // remember() compares them.
        saved_.connections.push_back(Connection{id, clientId, *tokens, std::nullopt});
        saved_.active = id;
        // A keyring that fails does not fail the sign-in, but a slow one can hold back the return
        // and the switch to the app for up to 60 seconds.
        co_await persist();
        if (parts_.activate)
            parts_.activate();
    } catch (...) {
        error = std::current_exception();
    }
    // Reached on success and on failure. The listener may already have been closed by the time
    // limit or by a newer sign-in.
    listener->close();
    if (error)
        std::rethrow_exception(error);
    co_return id;
}

// ---- tokens

QCoro::Task<std::optional<QString>> SignIn::accessToken(QString id) {
    co_await loaded();
    const auto it = std::find_if(saved_.connections.begin(), saved_.connections.end(),
                                 [&](const Connection &c) { return c.id == id; });
    // No token, rather than an error, tells the caller that there is no such account.
    if (it == saved_.connections.end())
        co_return std::nullopt;
    // A token whose expiry equals the current time already counts as expired.
    if (it->tokens.expiresAt > parts_.clock->now()) {
        std::optional<QString> token = it->tokens.accessToken;
        co_return token;
    }
    Shared<std::optional<QString>> result;
    if (const auto running = refreshing_.find(id); running != refreshing_.end()) {
        result = running->second;
    } else {
        // Entered before the refresh starts, because that runs at once and removes the entry when
        // it ends; the other order could leave a settled result behind for later callers.
        refreshing_.emplace(id, result);
        startRefresh(*it, result);
    }
    // A failed refresh throws here for all the callers that share it. The next call starts a new
    // one.
    std::optional<QString> token = co_await result.wait();
    co_return token;
}

void SignIn::startRefresh(Connection connection, Shared<std::optional<QString>> result) {
    // One task per account, whatever the number of callers; every caller waits for its result.
    [](SignIn *self, Connection c, Shared<std::optional<QString>> shared) -> QCoro::Task<void> {
        std::optional<QString> token;
        std::exception_ptr error;
        try {
            token = co_await self->refresh(c);
        } catch (...) {
            // Nobody awaits this task, so an exception has to travel through the shared result;
            // otherwise the callers would wait for ever.
            error = std::current_exception();
        }
        // Gone before anyone resumes, so a later caller finds the new tokens.
        if (const auto it = self->refreshing_.find(c.id);
            it != self->refreshing_.end() && it->second == shared)
            self->refreshing_.erase(it);
        if (error)
            shared.fail(error);
        else
            shared.resolve(token);
    }(this, std::move(connection), std::move(result));
}

QCoro::Task<std::optional<QString>> SignIn::refresh(Connection connection) {
    const Discovery found = co_await discovery();
    const auto [body, status] = co_await tokenRequest(found, refreshForm(connection));
    // Only a status that counts as a refusal costs the account. A reply without usable tokens
    // throws further down and leaves the account as it is, so a later call can try again.
    if (OAuth::refusedRefresh(status)) {
        // The service refused the refresh token itself: this account must sign in again.
        removeConnection(connection.id);
        co_await persist();
        co_return std::nullopt;
    }
    // The present refresh token is passed along because OAuth lets a refresh reply leave out a new
    // one.
    const std::optional<Tokens> tokens =
        OAuth::tokens(body, parts_.clock->now(), connection.tokens.refreshToken);
    if (!tokens)
        throw SaveFailure(SaveError::failed);
    // The account may have been removed while the request was out.
    const auto it = std::find_if(saved_.connections.begin(), saved_.connections.end(),
                                 [&](const Connection &c) { return c.id == connection.id; });
    // If the account is gone, the new tokens are not stored, yet the callers already waiting still
    // get their access token.
    if (it != saved_.connections.end()) {
        it->tokens = *tokens;
        // Awaited before the token is handed out, so a new refresh token is on its way to the
        // keyring first; a slow keyring delays the callers by up to 60 seconds.
        co_await persist();
    }
    std::optional<QString> token = tokens->accessToken;
    co_return token;
}

// ---- the service's sign-in endpoints

QCoro::Task<Discovery> SignIn::discovery() {
    // Fetched anew for each sign-in and each refresh; nothing is cached.
    QUrl address = apiBase_;
    // Path and mode belong together: the path is taken percent-encoded and set in a mode that
    // keeps the encoding. The default mode would encode it again, turning "%20" into "%2520".
    address.setPath(
        url::joinPath(apiBase_.path(QUrl::FullyEncoded), u"/.well-known/oauth-authorization-server"),
        QUrl::TolerantMode);
    const auto [body, status] = co_await exchange(QNetworkRequest(address), "GET", std::nullopt);
    (void)status; // the document alone decides
    const std::optional<Discovery> found = OAuth::discovery(body);
    // Codes and refresh tokens never travel in clear text to another machine.
    if (!found || !safeEndpoint(found->token) || !safeEndpoint(found->registration))
        throw SaveFailure(SaveError::failed);
    Discovery copy = *found;
    co_return copy;
}

QCoro::Task<QString> SignIn::registration(Discovery found, QString redirectUri) {
    // The body has no value when the document cannot be encoded, and the sign-in then fails before
    // a request is sent.
    const std::optional<QByteArray> body = registrationBody(redirectUri);
    if (!body)
        throw SaveFailure(SaveError::failed);
    QNetworkRequest request(found.registration);
    request.setHeader(QNetworkRequest::ContentTypeHeader, QByteArrayLiteral("application/json"));
    const auto [reply, status] = co_await exchange(request, "POST", *body);
    (void)status; // the reply alone decides
    const std::optional<QString> clientId = OAuth::clientId(reply);
    if (!clientId)
        throw SaveFailure(SaveError::failed);
    QString copy = *clientId;
    co_return copy;
}

QCoro::Task<http::Answer> SignIn::tokenRequest(Discovery found,
                                               std::vector<std::pair<QString, QString>> form) {
    QNetworkRequest request(found.token);
    request.setHeader(QNetworkRequest::ContentTypeHeader,
                      QByteArrayLiteral("application/x-www-form-urlencoded"));
    // The status is passed on unjudged: connect() ignores it, while refresh() needs it to
    // recognise a refusal.
    http::Answer answer = co_await exchange(request, "POST", OAuth::form(form));
    co_return answer;
}

} // namespace kalto
