#pragma once

#include "app/entry/Interface.h"
#include "support/Patience.h"

#include <QApplication>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickItem>

#include <gtest/gtest.h>

#include <memory>

// Fontconfig keeps its caches until the process ends and Qt never releases them: not a leak of ours.
extern "C" __attribute__((weak, used)) const char *__lsan_default_suppressions() {
    return "leak:libfontconfig.so\n";
}

namespace kalto::testkit {

// One application object for a test program: headless (offscreen platform, software Qt Quick),
// with the app's style and font prepared as at start-up.
inline QApplication &guiApp() {
    static QApplication *app = [] {
        if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
            qputenv("QT_QPA_PLATFORM", "offscreen");
        qputenv("QT_QUICK_BACKEND", "software");
        static int argc = 1;
        static char name[] = "app-test";
        static char *argv[] = {name, nullptr};
        auto *made = new QApplication(argc, argv);
        prepareInterface();
        return made;
    }();
    return *app;
}

// The application object is made before any test and ended after the last: a harness that needs
// only an event loop would otherwise make a plain core application first, and the program would
// then hold two. Ending it before the program's statics releases Qt's per-thread caches (fonts).
class GuiAppEnvironment final : public ::testing::Environment {
  public:
    void SetUp() override { guiApp(); }
    void TearDown() override { delete QCoreApplication::instance(); }
};
inline ::testing::Environment *const guiAppEnvironment =
    ::testing::AddGlobalTestEnvironment(new GuiAppEnvironment);

// The item named `name` below `root`, searched through the items drawn (a Repeater's rows too).
inline QQuickItem *findItem(QQuickItem *root, const QString &name) {
    if (!root)
        return nullptr;
    for (QQuickItem *item : root->childItems()) {
        if (item->objectName() == name)
            return item;
        if (QQuickItem *found = findItem(item, name))
            return found;
    }
    return nullptr;
}

// Makes an item from QML text; fails the test (and gives null) when it does not load.
inline std::unique_ptr<QObject> makeQml(QQmlEngine &engine, const QByteArray &qml) {
    QQmlComponent component(&engine);
    component.setData(qml, QUrl(QStringLiteral("qrc:/test.qml")));
    std::unique_ptr<QObject> object(component.create());
    EXPECT_TRUE(object) << component.errorString().toStdString();
    return object;
}

} // namespace kalto::testkit
