#include "engine/saving/Saver.h"

#include "engine/text/Log.h"

#include <QFile>

#include <functional>

#include <cerrno>
#include <cstring>
#include <exception>
#include <sys/stat.h>

namespace kalto {

Saver::Outcome Saver::Outcome::saved(QString meetingId, std::optional<QString> customer) {
    Outcome o;
    o.kind = Kind::saved;
    o.meetingId = std::move(meetingId);
    o.customer = std::move(customer);
    return o;
}

Saver::Outcome Saver::Outcome::failed(SaveError error) {
    Outcome o;
    o.kind = Kind::failed;
    o.error = error;
    return o;
}

Saver::Outcome Saver::Outcome::missing() {
    return Outcome();
}

Saver::Saver(std::shared_ptr<IRecorderAPI> api, RecordingStore &store)
    : Saver(std::move(api), store, Options()) {}

Saver::Saver(std::shared_ptr<IRecorderAPI> api, std::shared_ptr<RecordingStore> store, Options options)
    : Saver(std::move(api), *store, std::move(options)) {
    keep_ = std::move(store);
}

Saver::Saver(std::shared_ptr<IRecorderAPI> api, RecordingStore &store, Options options)
    : api_(std::move(api)), store_(&store), options_(std::move(options)) {
    if (!options_.now)
        options_.now = Date::now;
    if (!options_.put) {
        options_.put = [upload = options_.upload](QUrl file, QUrl to, Upload::Progress progress) {
            return Upload::put(std::move(file), std::move(to), std::move(progress), upload);
        };
    }
}

namespace {

// The size of a recording's video. Only a file that does not exist, or one of 0 bytes, is no
// video; any other failure to read its size is `unreadable` (with the system's error number), and
// the recording is then kept as it is.
struct VideoSize {
    qint64 bytes = 0;
    int unreadable = 0;
};

VideoSize videoSize(const RecordingStore &store, const QString &id) {
    const QUrl url = store.videoURL(id);
    if (url.isEmpty())
        return {};
    const QByteArray path = QFile::encodeName(url.toLocalFile());
    struct stat info {};
    if (::stat(path.constData(), &info) != 0)
        return errno == ENOENT ? VideoSize{} : VideoSize{0, errno};
    if (!S_ISREG(info.st_mode))
        return VideoSize{0, S_ISDIR(info.st_mode) ? EISDIR : EINVAL};
    return VideoSize{static_cast<qint64>(info.st_size), 0};
}

// Changes the stored record under the store's lock and gives it back as it now stands: no value
// when the store does not hold it (a record removed meanwhile is never written again) or keeps it as
// it is (a saved record is never turned back). A write the file system refuses gives the record as
// it would stand, and `written` (when given) says whether it is on disk.
std::optional<Recording> change(RecordingStore &store, const QString &id,
                                const std::function<void(Recording &)> &alter, bool *written = nullptr) {
    std::optional<Recording> after;
    const auto outcome = store.update(id, [&](Recording &r) {
        alter(r);
        after = r;
    });
    if (written)
        *written = outcome == RecordingStore::Outcome::written;
    switch (outcome) {
    case RecordingStore::Outcome::written:
    case RecordingStore::Outcome::failed:
        return after;
    case RecordingStore::Outcome::refused:
        Log::write(QStringLiteral("save: the store keeps the saved recording as it is"));
        return std::nullopt;
    case RecordingStore::Outcome::missing:
        return std::nullopt;
    }
    return std::nullopt;
}

// The log line of a record the disk refused.
void cannotWrite(const RecordingStore &store, const QString &id, const QString &what = QString()) {
    Log::write(QStringLiteral("save: the record of ") + id + QStringLiteral(" cannot be written: ") +
               store.whyRefused() + what);
}

std::optional<QString> joinText(const std::optional<QUrl> &joinUrl) {
    if (!joinUrl)
        return std::nullopt;
    return joinUrl->toString(QUrl::FullyEncoded);
}

} // namespace

QCoro::Task<Saver::Outcome> Saver::save(Recording recording, Progress progress) const {
    return run(*this, std::move(recording), std::move(progress));
}

QCoro::Task<Saver::Outcome> Saver::run(Saver self, Recording recording, Progress progress) {
    RecordingStore &store = *self.store_;
    const std::shared_ptr<IRecorderAPI> api = self.api_;
    const QString id = recording.id;
    if (!api)
        co_return Outcome::failed(SaveError::failed);

    // The stored copy may hold a registration or a title from an earlier attempt.
    const std::optional<Recording> stored = store.get(id);
    Recording record = stored ? *stored : recording;

    if (record.status == Recording::Status::saved && record.begun)
        co_return Outcome::saved(record.begun->meetingId, record.customer);
    // The caller's knowledge of the registration wins: the record may still hold one given up, or
    // lack one made, when the store could not take the write.
    const std::optional<std::optional<Begun>> known =
        self.options_.registration ? self.options_.registration() : std::nullopt;
    if (known)
        record.begun = *known;

    const VideoSize size = videoSize(store, id);
    if (size.unreadable != 0) {
        // The error's symbolic name: its text would follow the user's language.
        const char *name = strerrorname_np(size.unreadable);
        Log::write(QStringLiteral("save: the video cannot be read (%1)")
                       .arg(name ? QString::fromLatin1(name) : QString::number(size.unreadable)));
        if (!change(store, id, [](Recording &r) { r.status = Recording::Status::failed; })) {
            record.status = Recording::Status::failed;
            store.put(record);
        }
        co_return Outcome::failed(SaveError::failed);
    }
    if (size.bytes == 0) {
        if (record.begun)
            co_await api->cancel(record.begun->meetingId);
        Log::write(QStringLiteral("save: ") + id + QStringLiteral(" deleted, its video is missing or empty"));
        store.remove(id);
        co_return Outcome::missing();
    }

    // Written ahead: nothing is registered before the record says "saving" (and holds the
    // registration this run knows of). A registration that no record notes would be made again by
    // the next launch, which finds the recording unsaved.
    bool onDisk = false;
    if (stored) {
        const auto saving = change(
            store, id,
            [&known](Recording &r) {
                r.status = Recording::Status::saving;
                if (known)
                    r.begun = *known;
            },
            &onDisk);
        if (!saving) {
            // Removed since it was read, or saved by then.
            const auto now = store.get(id);
            if (!now)
                co_return Outcome::missing();
            if (now->status == Recording::Status::saved && now->begun)
                co_return Outcome::saved(now->begun->meetingId, now->customer);
            co_return Outcome::failed(SaveError::failed);
        }
        record = *saving;
    } else {
        record.status = Recording::Status::saving;
        onDisk = store.put(record) == RecordingStore::Outcome::written;
    }
    if (!onDisk) {
        // Tried again by a retry or the next launch, once the disk takes the record.
        cannotWrite(store, id);
        co_return Outcome::failed(SaveError::failed);
    }

    // The registration the record holds at each moment, and the one already cancelled.
    std::optional<Begun> held = record.begun;
    std::optional<QString> cancelled;
    Begun begun;
    std::optional<QString> customer;
    std::exception_ptr failure;

    if (const auto reuse = record.resumable(self.options_.now())) {
        begun = *reuse;
        customer = record.customer;
        change(store, id, [&](Recording &r) { r.begun = begun; });
    } else {
        if (record.begun) {
            co_await api->cancel(record.begun->meetingId);
            cancelled = record.begun->meetingId;
        }
        std::optional<BeginReply> reply;
        try {
            // No turn goes past the length the file holds (a recording cut back by a full disk).
            BeginRequest request{
                record.title, record.at,          joinText(record.joinUrl),
                size.bytes,   record.durationSec, Turn::within(record.turns, record.durationSec)};
            BeginReply answer = co_await api->begin(std::move(request));
            reply = std::move(answer);
        } catch (...) {
            failure = std::current_exception();
        }
        if (reply) {
            begun =
                Begun{reply->meetingId, reply->uploadUrl.toString(QUrl::FullyEncoded), self.options_.now()};
            held = begun;
            customer = reply->customer;
            const std::optional<QString> title = reply->title;
            bool noted = false;
            const std::optional<Recording> after = change(
                store, id,
                [&](Recording &r) {
                    r.begun = begun;
                    if (title)
                        r.title = *title;
                    r.customer = customer;
                },
                &noted);
            // Noted on disk before anything is uploaded: a registration the record cannot hold is
            // given up (the failure below cancels it), never used.
            if (after && !noted) {
                cannotWrite(store, id, QStringLiteral("; its registration is cancelled"));
                failure = std::make_exception_ptr(SaveFailure(SaveError::failed));
            }
        }
    }

    if (!failure) {
        try {
            const auto address = uploadAddress(begun.uploadUrl);
            if (!address) {
                Log::write(QStringLiteral("save: the upload address cannot be used"));
                throw SaveFailure(SaveError::failed);
            }
            auto sent = [progress](double fraction) {
                if (progress)
                    progress(fraction * 0.95);
            };
            co_await self.options_.put(store.videoURL(id), *address, std::move(sent));
            co_await api->ready(begun.meetingId, CancelToken());
        } catch (...) {
            failure = std::current_exception();
        }
    }

    if (!failure) {
        if (self.options_.confirmed)
            self.options_.confirmed(begun);
        if (progress)
            progress(1.0);
        if (auto latest = store.get(id)) {
            latest->begun = begun;
            // The service holds the recording whatever the disk says: the save is saved, and the
            // video stays until the mark is written (the caller was told the registration above).
            if (store.markSaved(*latest) == RecordingStore::Outcome::failed)
                Log::write(QStringLiteral("save: the saved mark of ") + id +
                           QStringLiteral(" cannot be written: ") + store.whyRefused());
        }
        co_return Outcome::saved(begun.meetingId, customer);
    }

    const SaveError error = saveErrorOf(failure);
    // Saved meanwhile (by another save of the same recording): its registration is confirmed and
    // is never given up.
    if (const auto now = store.get(id); now && now->status == Recording::Status::saved && now->begun)
        co_return Outcome::saved(now->begun->meetingId, now->customer);
    // Only a refused upload and unexpected failures give the registration up; every error the
    // service names, and a lost connection, keep it for the next attempt within its time.
    const bool giveUp = (error == SaveError::notUploaded || error == SaveError::failed) && held;
    if (giveUp && held->meetingId != cancelled)
        co_await api->cancel(held->meetingId);
    change(store, id, [&](Recording &r) {
        if (giveUp && r.begun == held)
            r.begun.reset();
        r.status = Recording::Status::failed;
    });
    co_return Outcome::failed(error);
}

} // namespace kalto
