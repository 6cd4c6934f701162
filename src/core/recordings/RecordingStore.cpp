#include "core/recordings/RecordingStore.h"

#include "core/base/Files.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStandardPaths>
#include <algorithm>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace kalto {

namespace {

const QString recordSuffix = QStringLiteral(".json");
const QString videoSuffix = QStringLiteral(".mp4");

// Whether a regular file of at least `bytes` stands at `path` (a link is not followed).
bool holdsBytes(const QString &path, qint64 bytes) {
    struct stat info {};
    return ::lstat(QFile::encodeName(path).constData(), &info) == 0 && S_ISREG(info.st_mode) &&
           qint64(info.st_size) >= bytes;
}

} // namespace

const QString RecordingStore::reserveName = QStringLiteral(".reserve");

RecordingStore::RecordingStore(const QString &folder) : folder_(folder) {
    if (folder_.isEmpty())
        return;
    // The recordings and their records (titles, the account's address) are the user's alone: the
    // folder is made 0700, and one that an earlier version made with the usual mode is narrowed.
    const QFileDevice::Permissions ownerOnly =
        QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner;
    const QFileInfo info(folder_);
    QDir().mkpath(info.path());
    QDir().mkdir(folder_, ownerOnly);
    const QByteArray path = QFile::encodeName(folder_);
    struct stat st {};
    if (::lstat(path.constData(), &st) == 0 && S_ISDIR(st.st_mode) && (st.st_mode & 077) != 0)
        ::chmod(path.constData(), st.st_mode & 0700);
    keepReserveLocked(); // nobody else has the store yet
}

QString RecordingStore::defaultFolder() {
    return QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation) +
           QStringLiteral("/Kalto Recorder/Recordings");
}

bool RecordingStore::usableId(QStringView id) {
    return !id.isEmpty() && id != u"." && id != u".." && !id.contains(u'/') && !id.contains(QChar(u'\0'));
}

// An empty folder would mean the working directory (listing) or the root (paths): it names no files.
bool RecordingStore::usable(const QString &id) const {
    return !folder_.isEmpty() && usableId(id);
}

QString RecordingStore::recordPath(const QString &id) const {
    return folder_ + u'/' + id + recordSuffix;
}

QString RecordingStore::videoPath(const QString &id) const {
    return folder_ + u'/' + id + videoSuffix;
}

QUrl RecordingStore::videoURL(const QString &id) const {
    if (!usable(id))
        return {};
    return QUrl::fromLocalFile(videoPath(id));
}

std::optional<Recording> RecordingStore::read(const QString &path, const QString &id) const {
    auto recording = Recording::ofFile(path);
    // The identifier names the files that later operations remove: it must be the file's own.
    if (!recording || recording->id != id)
        return std::nullopt;
    return recording;
}

std::vector<Recording> RecordingStore::listLocked(std::vector<QString> *unreadable) const {
    std::vector<Recording> records;
    if (folder_.isEmpty())
        return records;
    // Listed without name filters: those ignore letter case, and only exactly ".json" is a record.
    // QDir::System lists FIFOs, devices and broken links too: the reader never opens them (nor reads a
    // file larger than any record), so they are unreadable records and the lock is never held long.
    const QStringList names = QDir(folder_).entryList(
        QDir::Files | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot, QDir::NoSort);
    for (const QString &name : names) {
        if (!name.endsWith(recordSuffix, Qt::CaseSensitive))
            continue;
        const QString id = name.chopped(recordSuffix.size());
        if (!usableId(id))
            continue;
        if (auto r = read(folder_ + u'/' + name, id))
            records.push_back(std::move(*r));
        else if (unreadable)
            unreadable->push_back(id);
    }
    std::sort(records.begin(), records.end(),
              [](const Recording &a, const Recording &b) { return a.at > b.at; });
    return records;
}

std::vector<Recording> RecordingStore::all(std::vector<QString> *unreadable) {
    std::lock_guard guard(lock_);
    return listLocked(unreadable);
}

std::optional<Recording> RecordingStore::get(const QString &id) {
    if (!usable(id))
        return std::nullopt;
    std::lock_guard guard(lock_);
    return read(recordPath(id), id);
}

RecordingStore::Outcome RecordingStore::writeLocked(const Recording &recording) {
    if (!usable(recording.id))
        return Outcome::failed;
    // A saved record never goes back: its video is gone and the service has the meeting, so a record
    // saying "failed" or "saving" would make a later save cancel that meeting.
    if (recording.status != Recording::Status::saved) {
        const auto stored = read(recordPath(recording.id), recording.id);
        if (stored && stored->status == Recording::Status::saved)
            return Outcome::refused;
    }
    Recording stored = recording;
    stored.updatedAt = Date::now();
    const auto bytes = stored.encoded();
    if (!bytes)
        return Outcome::failed;
    const QString path = recordPath(recording.id);
    if (files::writeAtomically(path, *bytes)) {
        keepReserveLocked();
        return Outcome::written;
    }
    // A disk without room for the record: the reserve makes that room, once.
    if (!yieldReserveLocked(bytes->size()) || !files::writeAtomically(path, *bytes))
        return Outcome::failed;
    return Outcome::written;
}

QString RecordingStore::reservePath() const {
    return folder_ + u'/' + reserveName;
}

bool RecordingStore::holdsReserve() const {
    return !folder_.isEmpty() && holdsBytes(reservePath(), reserveBytes);
}

QString RecordingStore::whyRefused() const {
    const std::optional<qint64> free = folder_.isEmpty() ? std::nullopt : files::freeBytes(folder_);
    if (free && *free < reserveBytes)
        return QStringLiteral("the disk is full");
    return QStringLiteral("the disk refused it");
}

bool RecordingStore::keepReserveLocked() {
    if (reserveHeld_)
        return true;
    if (folder_.isEmpty())
        return false;
    const QString path = reservePath();
    if (holdsBytes(path, reserveBytes))
        return reserveHeld_ = true;
    // Only with room to spare: the reserve must not take the last of it from a recording.
    const std::optional<qint64> free = files::freeBytes(folder_);
    if (!free || *free < 2 * reserveBytes)
        return false;
    // Made beside and put in place whole: a reserve cut short by a full disk is never taken for one.
    const QByteArray making = QFile::encodeName(path + QStringLiteral(".new"));
    const int fd = ::open(making.constData(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0)
        return false;
    const bool allocated = ::posix_fallocate(fd, 0, reserveBytes) == 0;
    ::close(fd);
    if (!allocated || ::rename(making.constData(), QFile::encodeName(path).constData()) != 0) {
        ::unlink(making.constData());
        return false;
    }
    return reserveHeld_ = true;
}

bool RecordingStore::yieldReserveLocked(qint64 bytes) {
    // The old record and the new one stand side by side until the new one replaces it; anything
    // short of that much room, with a little to spare, is a full disk.
    const std::optional<qint64> free = files::freeBytes(folder_);
    if (free && *free >= 2 * bytes + 64 * 1024)
        return false;
    reserveHeld_ = false;
    return ::unlink(QFile::encodeName(reservePath()).constData()) == 0;
}

RecordingStore::Outcome RecordingStore::put(const Recording &recording) {
    if (!usable(recording.id))
        return Outcome::failed;
    std::lock_guard guard(lock_);
    return writeLocked(recording);
}

RecordingStore::Outcome RecordingStore::update(const QString &id,
                                               const std::function<void(Recording &)> &change) {
    if (!usable(id))
        return Outcome::failed;
    std::lock_guard guard(lock_);
    auto recording = read(recordPath(id), id);
    if (!recording)
        return Outcome::missing;
    change(*recording);
    if (recording->id != id)
        return Outcome::refused;
    return writeLocked(*recording);
}

RecordingStore::Outcome RecordingStore::markSaved(const Recording &recording) {
    if (!usable(recording.id))
        return Outcome::failed;
    // One locked run: no other write can come between the read, the saved record, the video's removal
    // and the pruning.
    std::lock_guard guard(lock_);
    // The record as it stands now: the caller's copy may be older than a change made meanwhile.
    const auto stored = read(recordPath(recording.id), recording.id);
    Recording saved = stored ? *stored : recording;
    if (recording.begun)
        saved.begun = recording.begun;
    saved.status = Recording::Status::saved;
    // Only a record that really says "saved" may lose its video: otherwise a later save would
    // find no video and drop a meeting the service already accepted.
    const Outcome written = writeLocked(saved);
    if (written != Outcome::written)
        return written;
    QFile::remove(videoPath(recording.id));
    int seen = 0;
    for (const Recording &r : listLocked()) {
        if (r.status != Recording::Status::saved)
            continue;
        if (++seen > keptSaved)
            removeLocked(r.id);
    }
    return Outcome::written;
}

void RecordingStore::removeLocked(const QString &id) {
    QFile::remove(recordPath(id));
    QFile::remove(videoPath(id));
}

void RecordingStore::remove(const QString &id) {
    if (!usable(id))
        return;
    std::lock_guard guard(lock_);
    removeLocked(id);
}

void RecordingStore::removeRecord(const QString &id) {
    if (!usable(id))
        return;
    std::lock_guard guard(lock_);
    QFile::remove(recordPath(id));
}

std::int64_t RecordingStore::videoBytes(const QString &id) const {
    if (!usable(id))
        return 0;
    const QFileInfo info(videoPath(id));
    if (!info.exists() || !info.isFile())
        return 0;
    return info.size();
}

} // namespace kalto
