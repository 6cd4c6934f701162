#pragma once

#include <QString>

namespace kalto::widget {

// The widget's two buttons. Each sends its request to the app as a signal on the session bus
// (interface WidgetSnapshot::dbusInterface(), member "record" or "stop", no arguments) and returns:
// it never learns whether the app heard it, and starts nothing when the app is not running
// (a signal activates no service).
struct RecordNowIntent {
    static QString title(); // "Record now", from the widget's tables
    void perform() const;
};

struct StopRecordingIntent {
    static QString title(); // "Stop and save", from the widget's tables
    void perform() const;
};

// Sends the request `member` ("record" or "stop"); false when there is no session bus.
bool sendRequest(const QString &member);

} // namespace kalto::widget
