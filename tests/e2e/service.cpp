// The stand-in service for end-to-end runs: the project's stand-in, serving until terminated, that
// also keeps every uploaded body as a file, <dir>/uploads/<meeting id>.mp4, so a run can look at
// what the service holds. Writes its port to <dir>/port.
//
//   kalto-e2e-service --dir DIR
#include "StandInService.h"

#include <QCoreApplication>
#include <QDir>
#include <QSaveFile>
#include <QSet>
#include <QTimer>

#include <csignal>
#include <cstdio>
#include <sys/prctl.h>

int main(int argc, char **argv) {
    // Started by the session for its length: it ends with the session, however that ends.
    prctl(PR_SET_PDEATHSIG, SIGTERM);
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments();
    const qsizetype at = args.indexOf(QStringLiteral("--dir"));
    if (at < 0 || at + 1 >= args.size()) {
        std::fprintf(stderr, "usage: kalto-e2e-service --dir DIR\n");
        return 2;
    }
    const QString dir = args.at(at + 1);
    const QString uploads = dir + QStringLiteral("/uploads");
    if (!QDir().mkpath(uploads)) {
        std::fprintf(stderr, "kalto-e2e-service: cannot make %s\n", qPrintable(uploads));
        return 1;
    }
    kalto::standin::Service service;
    if (!service.listen()) {
        std::fprintf(stderr, "kalto-e2e-service: cannot listen on 127.0.0.1\n");
        return 1;
    }
    const QByteArray port = QByteArray::number(service.port());
    QSaveFile portFile(dir + QStringLiteral("/port"));
    if (!portFile.open(QIODevice::WriteOnly) || portFile.write(port + '\n') < 0 || !portFile.commit()) {
        std::fprintf(stderr, "kalto-e2e-service: cannot write its port\n");
        return 1;
    }
    std::printf("%s\n", port.constData());
    std::fflush(stdout);

    // Uploads are kept as they are recorded; a body longer than the service keeps is marked so.
    qsizetype seen = 0;
    QTimer keep;
    QObject::connect(&keep, &QTimer::timeout, &app, [&] {
        const QList<kalto::standin::Request> received = service.received();
        for (; seen < received.size(); ++seen) {
            const kalto::standin::Request &r = received.at(seen);
            if (!r.path.startsWith(QStringLiteral("/upload/")))
                continue;
            const QString id = r.path.section(QLatin1Char('/'), 2, 2);
            if (id.isEmpty() || id.contains(QLatin1Char('.')))
                continue;
            const bool whole = r.body.size() == r.bodySize;
            QSaveFile file(uploads + QLatin1Char('/') + id +
                           (whole ? QStringLiteral(".mp4") : QStringLiteral(".cut.mp4")));
            if (file.open(QIODevice::WriteOnly) && file.write(r.body) == r.body.size())
                file.commit();
        }
    });
    keep.start(100);
    return app.exec();
}
