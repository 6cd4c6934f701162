#include "core/base/Files.h"

#include <QFile>
#include <QSaveFile>

#include <sys/statvfs.h>
#include <unistd.h>

namespace kalto::files {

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
    return file.commit();
}

std::optional<qint64> freeBytes(const QString &path) {
    struct statvfs fs {};
    if (::statvfs(QFile::encodeName(path).constData(), &fs) != 0)
        return std::nullopt;
    return qint64(fs.f_bavail) * qint64(fs.f_frsize);
}

} // namespace kalto::files
