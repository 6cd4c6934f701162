// The stand-in service as its own process, for tests of the app: prints its port on the first
// line of standard output (and into --port-file when given) and serves until it is terminated, or,
// with --exit-after-idle SECONDS, until no request has come for that long (so that a fixture whose
// cleanup never ran leaves nothing behind).
#include "StandInService.h"

#include <QCoreApplication>
#include <QFile>
#include <QSaveFile>
#include <QStringList>
#include <QTimer>

#include <cstdio>

int main(int argc, char **argv) {
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments();
    QString portFile;
    const qsizetype at = args.indexOf(QStringLiteral("--port-file"));
    if (at >= 0 && at + 1 < args.size())
        portFile = args.at(at + 1);

    int idleSeconds = 0;
    const qsizetype idleAt = args.indexOf(QStringLiteral("--exit-after-idle"));
    if (idleAt >= 0 && idleAt + 1 < args.size())
        idleSeconds = args.at(idleAt + 1).toInt();

    kalto::standin::Service service;
    if (!service.listen()) {
        std::fprintf(stderr, "stand-in service: cannot listen on 127.0.0.1\n");
        return 1;
    }
    const QByteArray port = QByteArray::number(service.port());
    std::printf("%s\n", port.constData());
    std::fflush(stdout);
    if (!portFile.isEmpty()) {
        QSaveFile file(portFile);
        if (!file.open(QIODevice::WriteOnly) || file.write(port + '\n') < 0 || !file.commit()) {
            std::fprintf(stderr, "stand-in service: cannot write %s\n", qPrintable(portFile));
            return 1;
        }
    }
    QTimer idle;
    if (idleSeconds > 0) {
        idle.setInterval(1000);
        qsizetype seen = -1;
        int quiet = 0;
        QObject::connect(&idle, &QTimer::timeout, &app, [&] {
            const qsizetype count = service.received().size();
            quiet = count == seen ? quiet + 1 : 0;
            seen = count;
            if (quiet >= idleSeconds)
                app.quit();
        });
        idle.start();
    }
    return app.exec();
}
