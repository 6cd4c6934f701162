#pragma once

#include "core/base/Date.h"

#include <QByteArray>
#include <QJsonObject>
#include <QString>
#include <QUrl>
#include <optional>
#include <vector>

namespace kalto {

// What the app tells the desktop widget to show, shared as "widget.json" in the app-group folder.
struct WidgetSnapshot {
    struct Meeting {
        QString title;
        Date start;
        Date end;
        std::optional<QUrl> joinURL;
        std::optional<QString> service; // the call's service name, ready to show
        std::optional<QUrl> openURL;    // the meeting's page on the service
        std::optional<QString> guests;  // the guests as one line of text

        bool operator==(const Meeting &) const = default;
    };

    struct Recent {
        QString title;
        std::optional<int> nextSteps;
        bool notesReady = false;
        std::optional<QUrl> openURL;

        bool operator==(const Recent &) const = default;
    };

    QString language; // "en" or "fr"
    bool ready = false;
    std::optional<Date> recordingSince;
    std::optional<QString> recordingTitle;
    std::optional<Meeting> next;
    std::vector<Meeting> upcoming;
    std::vector<Recent> recent;
    std::vector<int> week; // calls per day, Monday first
    Date updatedAt;

    // The application-group identifier: the team identifier, ".", the bundle identifier.
    static QString group();
    static inline const QString fileName = QStringLiteral("widget.json");
    // The widget's requests to the app: start recording now, stop and save. On the session bus they
    // are the signals recordMember and stopMember of the interface dbusInterface().
    static QString recordNotification();
    static QString stopNotification();
    static QString dbusInterface();
    static inline const QString recordMember = QStringLiteral("record");
    static inline const QString stopMember = QStringLiteral("stop");
    // The app's request to the widget after it wrote a changed snapshot: read the file again.
    static inline const QString reloadMember = QStringLiteral("reload");
    // The object path these signals are sent from: the bundle id with "/" for "."
    // ("/app/kalto/Recorder"). Listeners match the interface and member from any path.
    static QString dbusPath();
    // The address the widget opens when clicked: the app's home window.
    static QString homeURL();
    // The shared folder of `group` in the user's data folder; none when the system gives no data folder.
    static std::optional<QString> groupFolder();

    // Reads the folder's "widget.json"; none without a folder or when the file cannot be read whole.
    static std::optional<WidgetSnapshot> read(const std::optional<QString> &folder);
    // Writes "widget.json" atomically unless the stored snapshot equals this one but for updatedAt.
    // True only when the file was written.
    bool write(const std::optional<QString> &folder) const;

    // The file form; none when a number is not finite or a date is out of range.
    std::optional<QByteArray> encoded() const;
    // Reads the file form (see json::readFile for what a readable file is).
    static std::optional<WidgetSnapshot> of(const QByteArray &bytes);
    static std::optional<WidgetSnapshot> of(const QJsonObject &object);

    bool operator==(const WidgetSnapshot &) const = default;
};

} // namespace kalto
