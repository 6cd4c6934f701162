// The stand-in service as its own process, for tests of the app: prints its port on the first
// line of standard output (and into --port-file when given) and serves until it is terminated.
#include "StandInService.h"

#include <QCoreApplication>
#include <QFile>
#include <QSaveFile>
#include <QStringList>

#include <cstdio>

int main(int argc, char **argv) {
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments();
    QString portFile;
    const qsizetype at = args.indexOf(QStringLiteral("--port-file"));
    if (at >= 0 && at + 1 < args.size())
        portFile = args.at(at + 1);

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
    return app.exec();
}
