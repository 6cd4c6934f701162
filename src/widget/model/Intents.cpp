#include "widget/model/Intents.h"

#include "core/meetings/WidgetSnapshot.h"
#include "widget/model/W.h"

#include <QDBusConnection>
#include <QDBusMessage>

namespace kalto::widget {

QString RecordNowIntent::title() {
    return W(u"Record now");
}

void RecordNowIntent::perform() const {
    sendRequest(WidgetSnapshot::recordMember);
}

QString StopRecordingIntent::title() {
    return W(u"Stop and save");
}

void StopRecordingIntent::perform() const {
    sendRequest(WidgetSnapshot::stopMember);
}

bool sendRequest(const QString &member) {
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected())
        return false;
    return bus.send(
        QDBusMessage::createSignal(WidgetSnapshot::dbusPath(), WidgetSnapshot::dbusInterface(), member));
}

} // namespace kalto::widget
