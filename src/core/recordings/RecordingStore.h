#pragma once

#include "core/recordings/Recording.h"

#include <QString>
#include <QStringView>
#include <QUrl>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <vector>

namespace kalto {

// Keeps the recordings on disk: for a recording with identifier I, "I.json" holds its record and
// "I.mp4" its video until the video has been saved to the service. No caches, no timers: every call
// reads or writes the disk at once, and no call reports a file-system failure.
//
// One lock, not re-entrant, is held for the whole of all(), get(), put(), update(), markSaved() and
// remove(), because the main thread and saving tasks use the store at once; videoURL() and
// videoBytes() take none.
//
// A record that is saved stays saved: no write turns it back into another status, so a copy read
// before a save finished cannot undo that save. Callers change a record with update(), which reads,
// changes and writes it under the lock; put() is for new records.
//
// An identifier is used in a path only when it is one plain file-name component (not empty, not
// "." or "..", no "/" and no NUL); the operations do nothing with any other identifier, and a record
// file whose "id" is not its own file name without ".json" is not a readable record.
//
// The folder keeps a reserve of room for the records themselves: a file (reserveName, neither a
// record nor a video) holding reserveBytes. A write that finds no room on the disk gives the reserve
// up and is tried again, so that a record, and above all its saved mark, gets through a disk that a
// recording or anything else filled to the last byte. The reserve is made again by a later write
// once the disk has room for it twice over.
class RecordingStore {
  public:
    // Keeps the folder and creates it with any missing parents (a failure is ignored), then makes the
    // reserve when there is room for it. The folder is its owner's alone (0700), as are the files
    // written into it (0600).
    explicit RecordingStore(const QString &folder);
    RecordingStore(const RecordingStore &) = delete;
    RecordingStore &operator=(const RecordingStore &) = delete;

    // "Kalto Recorder/Recordings" in the user's data folder.
    static QString defaultFolder();
    // Whether the identifier may name files in the folder.
    static bool usableId(QStringView id);

    const QString &folder() const { return folder_; }

    // The video's address; touches nothing on disk. Empty for an unusable identifier.
    QUrl videoURL(const QString &id) const;
    // Every readable record, newest `at` first. The identifiers of the record files that cannot be
    // read are added to `unreadable` when it is given (their files stay as they are).
    std::vector<Recording> all(std::vector<QString> *unreadable = nullptr);
    std::optional<Recording> get(const QString &id);
    // What a write did. The store logs nothing: a caller that is refused says so in its own log.
    enum class Outcome {
        written, // the record is on disk
        missing, // update(): no readable record has the identifier
        refused, // the stored record is saved and the write would give it another status, or
                 // update()'s change altered the identifier
        failed,  // unusable identifier, a value that cannot be written, or a file-system error
    };

    // Writes the record atomically, the stored copy's updatedAt stamped with the current time.
    Outcome put(const Recording &recording);
    // Reads the identifier's record, lets `change` alter it and writes it back (updatedAt stamped), all
    // under the lock, so no other write can come between the read and the write. `change` runs under
    // the store's lock: it must not call the store.
    Outcome update(const QString &id, const std::function<void(Recording &)> &change);
    // As one locked operation: stores the record as saved; only once that write succeeded, removes its
    // video and prunes the saved records beyond the 20 newest. The record marked is the one the store
    // holds at that moment, so what another writer changed since the caller read its copy (a new
    // title) stays; the caller gives only the registration its save confirmed (`begun`, when it has
    // one). The caller's whole copy is written only when the store holds no readable record of it.
    // Gives what the write of the saved record did: the video stays unless it was written.
    Outcome markSaved(const Recording &recording);
    // Removes the record file, then the video file; each failure is ignored.
    void remove(const QString &id);
    // Removes the record file only (a video still being written stays until remove()).
    void removeRecord(const QString &id);
    // The video file's size, 0 when it cannot be read.
    std::int64_t videoBytes(const QString &id) const;

    static constexpr int keptSaved = 20;
    static constexpr qint64 reserveBytes = 2 * 1024 * 1024;
    static const QString reserveName;
    // Whether the reserve is in the folder now.
    bool holdsReserve() const;
    // Why a write was refused, as a log line says it: "the disk is full" while the folder's disk has
    // less room than the reserve, else "the disk refused it".
    QString whyRefused() const;

  private:
    bool usable(const QString &id) const;
    QString recordPath(const QString &id) const;
    QString videoPath(const QString &id) const;
    std::optional<Recording> read(const QString &path, const QString &id) const;
    // The steps of the operations; the caller holds the lock.
    std::vector<Recording> listLocked(std::vector<QString> *unreadable = nullptr) const;
    Outcome writeLocked(const Recording &recording);
    // Makes the reserve when it is gone and the disk has room for it twice over; false without it.
    bool keepReserveLocked();
    // Gives the reserve up when the disk has no room for `bytes`: false when that does not help.
    bool yieldReserveLocked(qint64 bytes);
    QString reservePath() const;
    void removeLocked(const QString &id);

    const QString folder_;
    std::mutex lock_;
    bool reserveHeld_ = false; // the reserve was made and not given up since
};

} // namespace kalto
