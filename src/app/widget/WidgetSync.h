#pragma once

#include <QDBusConnection>
#include <QObject>
#include <QString>
#include <QTimeZone>

#ifndef Q_MOC_RUN
#include "core/meetings/WidgetSnapshot.h"
#include "core/service/Cancel.h"
#include "engine/model/Model.h"
#include "engine/system/IClock.h"
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <vector>
#endif

class QDBusMessage;

namespace kalto {

// The app's side of the desktop widget: writes the Model's state as the widget's snapshot file, tells
// the widget to read it again after a change, and obeys the widget's "record" and "stop" requests.
// Lives on the main thread for the life of the app.
class WidgetSync : public QObject {
    Q_OBJECT

  public:
    // What the bridge uses besides the Model; the app takes the defaults.
    struct Options {
        // Times the 3-second pause between writes; the real clock when none.
        std::shared_ptr<IClock> clock;
        // The shared folder of the snapshot; none writes nothing.
        std::optional<QString> folder = WidgetSnapshot::groupFolder();
        // Where the requests arrive and the reload request goes; not connected = neither.
        QDBusConnection bus = QDBusConnection::sessionBus();
        // The user's calendar, for the week's counts and the meetings' pages.
        QTimeZone zone = QTimeZone::systemTimeZone();
        // Starts a recording on request (the Model's record-now operation).
        std::function<void(Model &)> recordNow;
    };

    // The least time between two writes after change notices, in seconds.
    static constexpr double interval = 3.0;
    // The least time between two "record" requests acted on, in seconds: a flood of requests starts
    // at most one recording a second. "stop" always acts.
    static constexpr double recordPause = 1.0;
    // The reason given to the Model when the widget asks to stop.
    static inline const QString stopReason = QStringLiteral("the widget's Stop and save");

    // Registers both requests, follows the Model's changes and writes the first snapshot at once.
    explicit WidgetSync(Model &model, QObject *parent = nullptr);
    WidgetSync(Model &model, Options options, QObject *parent = nullptr);
    ~WidgetSync() override;

    // Writes the Model's snapshot; when the file changed, sends "reload" to the widget.
    void write();

    // The widget's view of the Model at `now`. Reads the Model only.
    static WidgetSnapshot snapshot(const Model &model, Date now, const QTimeZone &zone);
    // "a" for one name, "a + 2" for three, none for none.
    static std::optional<QString> guestsText(const std::vector<QString> &names);

    // Runs the request of this full name ("<interface>.<member>"): logs it, then its action if any.
    void receive(const QString &name);

    const std::optional<QString> &folder() const { return options_.folder; }
    // Whether both requests are registered on the bus.
    bool listening() const { return listening_; }

  Q_SIGNALS:
    // The file was written (changed) and the widget was asked to reload.
    void wrote();

  private Q_SLOTS:
    void heard(const QDBusMessage &message);

  private:
    void listen(const QString &member, std::function<void(Model &)> action);
    void changed();
    QCoro::Task<void> writeLater();
    static WidgetSnapshot::Meeting convert(const NextMeeting &meeting, const std::optional<QUrl> &meetingsUrl,
                                           const QTimeZone &zone);

    Model &model_;
    Options options_;
    std::map<QString, std::function<void(Model &)>> handlers_;
    bool listening_ = true;
    bool pending_ = false;         // a write waits for the end of the pause
    std::optional<Date> recorded_; // when a "record" request was last acted on
    CancelToken cancel_;
    std::shared_ptr<int> life_ = std::make_shared<int>(0);
};

} // namespace kalto
