#include "widget/views/WidgetWindow.h"

#include "widget/views/WidgetHost.h"

#include <QEvent>
#include <QFont>
#include <QFontDatabase>
#include <QGuiApplication>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickWindow>
#include <QtQml/qqmlextensionplugin.h>

Q_IMPORT_QML_PLUGIN(Kalto_WidgetPlugin)

namespace kalto::widget {

namespace {

// Refuses every request to close the window: a window manager's close key or command, a task
// list's, a pager's. The desktop widget stays until its program is ended.
class StaysOpen : public QObject {
  public:
    using QObject::QObject;

  protected:
    bool eventFilter(QObject *watched, QEvent *event) override {
        if (event->type() == QEvent::Close) {
            event->ignore();
            return true;
        }
        return QObject::eventFilter(watched, event);
    }
};

} // namespace

bool installWidgetFont() {
    static const bool loaded = [] {
        bool all = true;
        for (const char *face : {"Lato-Regular", "Lato-Medium", "Lato-Semibold", "Lato-Bold"}) {
            const int id = QFontDatabase::addApplicationFont(
                QStringLiteral(":/widget/fonts/%1.ttf").arg(QLatin1String(face)));
            if (id < 0)
                all = false;
        }
        return all;
    }();
    if (loaded) {
        QFont font(QStringLiteral("Lato"));
        font.setPixelSize(13);
        font.setStyleStrategy(QFont::PreferAntialias);
        QGuiApplication::setFont(font);
    }
    return loaded;
}

void prepareWidgetEngine(QQmlEngine &engine) {
    engine.addImportPath(QStringLiteral("qrc:/qt/qml"));
}

std::unique_ptr<QQuickWindow> createWidgetWindow(QQmlEngine &engine, WidgetHost &host, QString *error) {
    const QString file =
        host.gallery() ? QStringLiteral("GalleryWindow.qml") : QStringLiteral("WidgetWindow.qml");
    QQmlComponent component(&engine, QUrl(QStringLiteral("qrc:/qt/qml/Kalto/Widget/views/qml/") + file));
    std::unique_ptr<QObject> object(
        component.createWithInitialProperties({{QStringLiteral("host"), QVariant::fromValue(&host)}}));
    auto *window = qobject_cast<QQuickWindow *>(object.get());
    if (!window) {
        if (error)
            *error = component.errorString();
        return nullptr;
    }
    object.release();
    if (!host.gallery()) {
        // Part of the desktop, not a window to type into: it never takes the keyboard focus (a
        // click still reaches it), so a window manager's close key (Alt+F4) never reaches it
        // either; and it refuses a close asked for all the same.
        window->setFlags(Qt::Window | Qt::FramelessWindowHint | Qt::WindowStaysOnBottomHint | Qt::Tool |
                         Qt::WindowDoesNotAcceptFocus);
        window->installEventFilter(new StaysOpen(window));
    }
    return std::unique_ptr<QQuickWindow>(window);
}

} // namespace kalto::widget
