// Signs one account in against a service the way the app does, through the session's keyring, with
// a browser stand-in that follows the authorisation address to the sign-in listener; then marks the
// screen check as done and stores the service address in the app's settings. Used to prepare a
// signed-in app for benchmarks and end-to-end runs in a private session:
//     kalto-signin http://127.0.0.1:PORT
// Exits 0 once the account is in the keyring.
#include "engine/signin/Keychain.h"
#include "engine/signin/SignIn.h"
#include "engine/system/Settings.h"
#include "engine/system/SystemClock.h"
#include "support/SignInBrowser.h"

#include <QCoreApplication>
#include <QTimer>
#include <QUrl>

#include <cstdio>

using namespace kalto;

namespace {
QCoro::Task<void> signIn(QUrl base, int *code) {
    Keychain keychain;
    SystemClock clock;
    testkit::SignInBrowser browser;
    SignIn accounts(base, SignIn::Parts{.keychain = &keychain,
                                        .clock = &clock,
                                        .browser = &browser,
                                        .limitWait = waitSeconds,
                                        .activate = [] {}});
    try {
        const QString id = co_await accounts.connect();
        co_await accounts.loaded();
        std::printf("kalto-signin: account %s\n", qPrintable(id));
        *code = 0;
    } catch (const std::exception &error) {
        std::fprintf(stderr, "kalto-signin: %s\n", error.what());
        *code = 1;
    }
    QCoreApplication::exit(*code);
}
} // namespace

int main(int argc, char **argv) {
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments();
    const QUrl base(args.value(1), QUrl::StrictMode);
    if (args.size() != 2 || !base.isValid() || base.host().isEmpty()) {
        std::fprintf(stderr, "usage: kalto-signin SERVICE-ADDRESS\n");
        return 2;
    }
    IniSettings settings;
    settings.store(QString::fromLatin1(Settings::apiBaseKey), base.toString());
    settings.setScreenChecked(true);
    settings.setLoginItemSet(true);
    int code = 1;
    QTimer::singleShot(0, &app, [base, &code] { signIn(base, &code); });
    QTimer::singleShot(60000, &app, [] {
        std::fprintf(stderr, "kalto-signin: no answer in 60 s\n");
        QCoreApplication::exit(1);
    });
    const int result = app.exec();
    return result == 0 ? code : result;
}
