#pragma once

#include <QCoreApplication>

namespace kalto::standin {

// The process's QCoreApplication for tests that run the event loop (made on first use, kept until
// the process ends).
inline QCoreApplication &testApp() {
    if (auto *app = QCoreApplication::instance())
        return *app;
    static int argc = 1;
    static char name[] = "kalto-test";
    static char *argv[] = {name, nullptr};
    static QCoreApplication app(argc, argv);
    return app;
}

} // namespace kalto::standin
