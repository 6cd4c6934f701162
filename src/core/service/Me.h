#pragma once

#include <QByteArray>
#include <QJsonObject>
#include <QString>
#include <QUrl>
#include <optional>

namespace kalto {

// The profile of a signed-in account, as the service reports it.
struct Me {
    QString app;                           // where this account's recordings are saved on the service
    std::optional<QString> you;            // the person's display name
    std::optional<QString> email;          // the account's e-mail address
    std::optional<QUrl> image;             // the person's picture; always an "https" address
    std::optional<QUrl> meetingsUrl;       // the account's meetings page; always an "https" address
    QString locale = QStringLiteral("en"); // "fr" or "en", nothing else

    // Reads the reply of "/recorder/me"; no value when "app" is not a string.
    static std::optional<Me> of(const QByteArray &body);

    // The page of one recorded meeting: the meetings address with the id as one more path
    // component; no value without a meetings address.
    std::optional<QUrl> meetingURL(const QString &meetingId) const;

    // The stored form: keys "app", "you", "email", "image", "meetingsUrl", "locale"; absent
    // optional fields are left out. Reading it back needs "app" and "locale".
    QJsonObject json() const;
    static std::optional<Me> fromJson(const QJsonObject &object);

    bool operator==(const Me &) const = default;
};

} // namespace kalto
