#pragma once

#include <QByteArray>
#include <QFileDevice>
#include <QString>

#include <optional>

namespace kalto::files {

// Only the user may read and write: every file the app keeps holds what the user recorded or said.
constexpr QFileDevice::Permissions ownerOnly = QFileDevice::ReadOwner | QFileDevice::WriteOwner;

// Replaces the file at `path` with `bytes` atomically: a reader sees the old file or the whole new
// one, never half of it. The new file has `permissions` from its creation on. False when anything
// failed, a disk that ran out of room included; the old file is then left as it was.
bool writeAtomically(const QString &path, const QByteArray &bytes,
                     QFileDevice::Permissions permissions = ownerOnly);

// A file the app reads whole that should only ever be small (a record, a settings file), opened for
// reading only when it is a regular file (a link to one counts) of at most `maxBytes`. It is looked
// at before it is opened, since opening a FIFO waits for a writer that may never come and a device
// (a link to /dev/zero) never ends, and looked at again once opened (nonblocking), since something
// else may have been put in its place meanwhile. The descriptor is closed with the object.
class SmallFile {
  public:
    enum class Fault {
        none,      // open
        missing,   // nothing at the path (or a link to nothing)
        notAFile,  // a FIFO, a device, a folder, a socket
        tooLarge,  // more than maxBytes
        unreadable // could not be looked at or opened (permissions, a folder on the way missing, ...)
    };

    SmallFile(const QString &path, qint64 maxBytes);
    ~SmallFile();
    SmallFile(const SmallFile &) = delete;
    SmallFile &operator=(const SmallFile &) = delete;

    bool isOpen() const { return m_fd >= 0; }
    int fd() const { return m_fd; }
    Fault fault() const { return m_fault; }
    qint64 size() const { return m_size; } // when opened, as it was then
    // The fault in a few words for a log line: "it is not a regular file", "it is larger than N
    // bytes", ...
    static QString faultText(Fault fault, qint64 maxBytes);

  private:
    int m_fd = -1;
    Fault m_fault = Fault::unreadable;
    qint64 m_size = 0;
};

// The bytes the file system holding `path` (a file or a folder) still gives the user; none when it
// cannot say.
std::optional<qint64> freeBytes(const QString &path);

} // namespace kalto::files
