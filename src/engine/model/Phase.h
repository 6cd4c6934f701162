#pragma once

#include <QMetaType>
#include <QString>
#include <QVariantMap>

// moc reads only the declarations below; the library headers are left to the compiler.
#ifndef Q_MOC_RUN
#include "core/base/Date.h"
#include "core/calls/CallRules.h"
#include "core/service/SaveError.h"
#include <variant>
#endif

namespace kalto {

// The app's phase: what the recording bar, the menus, the home window, the updater and the widget
// follow. Two phases are equal when they have the same case and equal payloads.
struct Phase {
    // A call was detected and the user is offered to record it.
    struct Asking {
        Call call;
        bool operator==(const Asking &) const = default;
    };
    // A capture runs; `since` is the recording's start.
    struct Recording {
        Date since;
        bool operator==(const Recording &) const = default;
    };
    // The finished recording is being registered, uploaded and confirmed.
    struct Saving {
        double fraction = 0.0; // 0 to 1
        bool operator==(const Saving &) const = default;
    };
    // The last save succeeded.
    struct Saved {
        QString meetingId;
        double seconds = 0.0;
        bool operator==(const Saved &) const = default;
    };
    // The last save failed; `id` is the local recording's, for a retry.
    struct Failed {
        QString id;
        SaveError reason = SaveError::failed;
        bool operator==(const Failed &) const = default;
    };
    // Nothing to show.
    struct Idle {
        bool operator==(const Idle &) const = default;
    };

    std::variant<Idle, Asking, Recording, Saving, Saved, Failed> value;

    static Phase idle() { return Phase{Idle{}}; }
    static Phase asking(const Call &call) { return Phase{Asking{call}}; }
    static Phase recording(Date since) { return Phase{Recording{since}}; }
    static Phase saving(double fraction) { return Phase{Saving{fraction}}; }
    static Phase saved(const QString &meetingId, double seconds) { return Phase{Saved{meetingId, seconds}}; }
    static Phase failed(const QString &id, SaveError reason) { return Phase{Failed{id, reason}}; }

    template <typename Case> bool is() const { return std::holds_alternative<Case>(value); }
    template <typename Case> const Case *as() const { return std::get_if<Case>(&value); }

    // The case's name: "idle", "asking", "recording", "saving", "saved" or "failed".
    QString kind() const;
    // The phase with its payload, for the log and test messages.
    QString text() const;

    bool operator==(const Phase &) const = default;
};

// The phase as the interface reads it: the case's name and its payload's fields (absent ones stay
// at their defaults).
class PhaseView {
    Q_GADGET
    Q_PROPERTY(QString kind MEMBER kind CONSTANT)
    Q_PROPERTY(QVariantMap call MEMBER call CONSTANT)
    Q_PROPERTY(double since MEMBER since CONSTANT)
    Q_PROPERTY(double fraction MEMBER fraction CONSTANT)
    Q_PROPERTY(QString meetingId MEMBER meetingId CONSTANT)
    Q_PROPERTY(double seconds MEMBER seconds CONSTANT)
    Q_PROPERTY(QString id MEMBER id CONSTANT)
    Q_PROPERTY(QString reason MEMBER reason CONSTANT)

  public:
    PhaseView() = default;
    explicit PhaseView(const Phase &phase);

    QString kind = QStringLiteral("idle");
    QVariantMap call;      // asking: "app", "joinUrl" (absent without one), "sure", "browser"
    double since = 0.0;    // recording: milliseconds since 1970
    double fraction = 0.0; // saving
    QString meetingId;     // saved
    double seconds = 0.0;  // saved
    QString id;            // failed
    QString reason;        // failed: the error's name

    bool operator==(const PhaseView &) const = default;
};

} // namespace kalto

Q_DECLARE_METATYPE(kalto::PhaseView)
