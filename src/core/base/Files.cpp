/*
 * Opens small regular files for reading, replaces whole files through a temporary one, and asks
 * the file system for its free space. The SmallFile constructor checks the path, opens it, then
 * checks the descriptor, with faultOf() judging both times. The descriptor is stored only after
 * the second check passes, so isOpen() and a fault of none go together.
 */
#include "core/base/Files.h"

#include <QFile>
#include <QSaveFile>

#include <cerrno>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

namespace kalto::files {

namespace {

SmallFile::Fault faultOf(const struct stat &info, qint64 maxBytes) {
    if (!S_ISREG(info.st_mode))
        return SmallFile::Fault::notAFile;
    // The limit itself is allowed: with maxBytes 100, a size of 100 passes and 101 is tooLarge.
    if (info.st_size < 0 || info.st_size > maxBytes)
        return SmallFile::Fault::tooLarge;
    return SmallFile::Fault::none;
}

} // namespace

SmallFile::SmallFile(const QString &path, qint64 maxBytes) {
    // An empty path keeps the member defaults: no descriptor and the fault unreadable.
    if (path.isEmpty())
        return;
    const QByteArray name = QFile::encodeName(path);
    struct stat info {};
    if (::stat(name.constData(), &info) != 0) {
        m_fault = errno == ENOENT ? Fault::missing : Fault::unreadable;
        return;
    }
    if ((m_fault = faultOf(info, maxBytes)) != Fault::none)
        return;
    const int fd = ::open(name.constData(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
    if (fd < 0) {
        m_fault = errno == ENOENT ? Fault::missing : Fault::unreadable;
        return;
    }
    // Overwrites info, so the size kept below belongs to the file actually opened, not to what
    // stat() saw at the path.
    if (::fstat(fd, &info) != 0)
        m_fault = Fault::unreadable;
    else
        m_fault = faultOf(info, maxBytes);
    if (m_fault != Fault::none) {
        ::close(fd);
        return;
    }
    // From here on the destructor closes the descriptor.
    m_fd = fd;
    m_size = static_cast<qint64>(info.st_size);
}

SmallFile::~SmallFile() {
    if (m_fd >= 0)
        ::close(m_fd);
}

QString SmallFile::faultText(Fault fault, qint64 maxBytes) {
    switch (fault) {
    case Fault::none:
        return QStringLiteral("it can be read");
    case Fault::missing:
        return QStringLiteral("it is missing");
    case Fault::notAFile:
        return QStringLiteral("it is not a regular file");
    case Fault::tooLarge:
        return QStringLiteral("it is larger than %1 bytes").arg(maxBytes);
    case Fault::unreadable:
        break;
    }
    return QStringLiteral("it cannot be opened");
}

bool writeAtomically(const QString &path, const QByteArray &bytes, QFileDevice::Permissions permissions) {
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly))
        return false;
    // QSaveFile only buffers what is written, and a write that fails inside commit() still replaces
    // the old file with the short one and reports success. So every byte is pushed to the disk and
    // checked here first; on any failure the temporary file goes and the old one stays.
    const bool written = file.setPermissions(permissions) && file.write(bytes) == bytes.size() &&
                         file.flush() && file.error() == QFileDevice::NoError && ::fsync(file.handle()) == 0;
    if (!written) {
        file.cancelWriting();
        return false;
    }
    // Only now does the temporary file take the place of the old one.
    return file.commit();
}

std::optional<qint64> freeBytes(const QString &path) {
    struct statvfs fs {};
    if (::statvfs(QFile::encodeName(path).constData(), &fs) != 0)
        return std::nullopt;
    // f_bavail counts blocks of f_frsize bytes: 1000 blocks of 4096 give 4096000.
    return qint64(fs.f_bavail) * qint64(fs.f_frsize);
}

} // namespace kalto::files
