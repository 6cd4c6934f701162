#pragma once

#include "core/base/Date.h"
#include "core/recordings/Recording.h"
#include "core/recordings/RecordingStore.h"
#include "core/service/RecorderAPI.h"
#include "core/service/SaveError.h"
#include "engine/model/IRecorderAPI.h"
#include "engine/saving/Upload.h"

#include <QCoroTask>
#include <QString>

#include <functional>
#include <memory>
#include <optional>

namespace kalto {

// Saves one finished recording to the service: registers it as a service meeting (begin), uploads
// its video to the address the service handed out, confirms the upload (ready), then marks it saved
// in the store. Never throws: every outcome, every failure included, comes back as an Outcome, and
// the stored record always shows how far the save got, so that a later attempt can go on from there.
//
// A value: copies may be used at once. The store must outlive every save started on it.
class Saver {
  public:
    struct Outcome {
        enum class Kind {
            saved,   // on the service as `meetingId`; `customer` as the service named it
            failed,  // stopped with `error`; the record stays with status failed
            missing, // the recording had no video; its record was deleted
        };
        Kind kind = Kind::missing;
        QString meetingId;
        std::optional<QString> customer;
        SaveError error = SaveError::failed;

        static Outcome saved(QString meetingId, std::optional<QString> customer);
        static Outcome failed(SaveError error);
        static Outcome missing();

        bool operator==(const Outcome &) const = default;
    };

    using Progress = std::function<void(double)>;
    using Clock = std::function<Date()>;

    // A registration is used again while it is younger than this.
    static constexpr double reuseSeconds = 3000.0;

    // The upload of a video file to an address (Upload::put unless a test gives another).
    using Put = std::function<QCoro::Task<void>(QUrl file, QUrl to, Upload::Progress progress)>;

    // What the caller knows of a recording's registration that its record may lack (a write the store
    // refused): the registration, or none when it was given up; no answer when it knows nothing.
    using Registration = std::function<std::optional<std::optional<Begun>>()>;

    struct Options {
        Clock now = Date::now;
        Upload::Options upload;
        Put put;
        // Asked once the stored copy is read; what it knows wins over the record's registration.
        Registration registration;
        // Told the registration the service confirmed, before the saved mark is written.
        std::function<void(const Begun &)> confirmed;
    };

    Saver(std::shared_ptr<IRecorderAPI> api, RecordingStore &store);
    Saver(std::shared_ptr<IRecorderAPI> api, RecordingStore &store, Options options);
    // Keeps the store alive until every save started on it has ended (its owner may go first).
    Saver(std::shared_ptr<IRecorderAPI> api, std::shared_ptr<RecordingStore> store, Options options);

    const std::shared_ptr<IRecorderAPI> &api() const { return api_; }
    RecordingStore &store() const { return *store_; }

    // Saves the recording (the stored copy when the store has one). `progress` gets fractions from
    // 0 to 1 on the thread that awaits the save: up to 0.95 during the upload, 1.0 once the service
    // confirmed it.
    QCoro::Task<Outcome> save(Recording recording, Progress progress) const;

  private:
    static QCoro::Task<Outcome> run(Saver self, Recording recording, Progress progress);

    std::shared_ptr<IRecorderAPI> api_;
    RecordingStore *store_;
    std::shared_ptr<RecordingStore> keep_;
    Options options_;
};

} // namespace kalto
