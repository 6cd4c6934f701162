// The browser of an end-to-end session, registered as the desktop's handler of web addresses. An
// address on this machine (the stand-in service's sign-in) is visited as a person signing in
// would: the service redirects at once to the app's listener, and that page is fetched. Other
// addresses are only noted. Every address and what came of it is appended to
// $KALTO_E2E_DIR/browser.log.
#include "support/SignInBrowser.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QFile>
#include <QTimer>

#include <cstdio>

namespace {

void note(const QString &line) {
    const QString dir = qEnvironmentVariable("KALTO_E2E_DIR");
    if (dir.isEmpty())
        return;
    QFile file(dir + QStringLiteral("/browser.log"));
    if (file.open(QIODevice::Append))
        file.write(
            (QDateTime::currentDateTimeUtc().toString(Qt::ISODateWithMs) + QLatin1Char(' ') + line).toUtf8() +
            '\n');
}

} // namespace

int main(int argc, char **argv) {
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments().mid(1);
    kalto::testkit::SignInBrowser browser;
    for (const QString &raw : args) {
        const QUrl url(raw, QUrl::StrictMode);
        const bool local =
            url.isValid() && url.scheme() == QLatin1String("http") &&
            (url.host() == QLatin1String("127.0.0.1") || url.host() == QLatin1String("localhost"));
        note(QStringLiteral("open ") + raw + (local ? QString() : QStringLiteral(" (not visited)")));
        if (local)
            browser.open(url);
    }
    QTimer done;
    QObject::connect(&done, &QTimer::timeout, &app, [&] {
        if (browser.running == 0)
            app.quit();
    });
    done.start(20);
    QTimer::singleShot(30000, &app, [&] {
        note(QStringLiteral("gave up waiting for a page"));
        app.exit(1);
    });
    const int code = app.exec();
    for (const QUrl &redirect : std::as_const(browser.redirects))
        note(QStringLiteral("redirected to ") + redirect.toString(QUrl::RemoveQuery) +
             (redirect.hasQuery() ? QStringLiteral("?…") : QString()));
    for (const QByteArray &page : std::as_const(browser.pages))
        note(QStringLiteral("page: ") + QString::fromUtf8(page.left(200)).simplified());
    return code;
}
