#pragma once

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QString>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/statvfs.h>
#include <unistd.h>

namespace kalto::test {

// A small file system of its own (tmpfs) over `folder`, for the calling thread and the programs it
// starts from then on: a mount namespace of its own, so nothing outside sees it. It takes root;
// `problem` says why there is none. Unmounted when it goes.
struct SmallDisk {
    QString folder;
    QString problem; // empty when mounted

    SmallDisk(const QString &where, qint64 bytes) : folder(where) {
        if (::geteuid() != 0) {
            problem = QStringLiteral("mounting a file system takes root");
            return;
        }
        if (::unshare(CLONE_NEWNS) != 0) {
            problem = QStringLiteral("no mount namespace of its own: ") + errorText();
            return;
        }
        // Mounts made here stay here.
        if (::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) {
            problem = QStringLiteral("cannot keep mounts private: ") + errorText();
            return;
        }
        if (!QDir().mkpath(folder)) {
            problem = QStringLiteral("cannot make ") + folder;
            return;
        }
        const QByteArray options = QByteArrayLiteral("mode=0755,size=") + QByteArray::number(bytes);
        if (::mount("tmpfs", QFile::encodeName(folder).constData(), "tmpfs", MS_NOSUID | MS_NODEV,
                    options.constData()) != 0) {
            problem = QStringLiteral("cannot mount a small file system: ") + errorText();
            return;
        }
        mounted = true;
    }
    ~SmallDisk() {
        if (mounted)
            ::umount2(QFile::encodeName(folder).constData(), MNT_DETACH);
    }
    SmallDisk(const SmallDisk &) = delete;
    SmallDisk &operator=(const SmallDisk &) = delete;

  private:
    static QString errorText() { return QString::fromLocal8Bit(std::strerror(errno)); }
    bool mounted = false;
};

// Writes into `path` until the disk is full, to its last byte; the bytes written.
inline qint64 fillDisk(const QString &path) {
    const int fd =
        ::open(QFile::encodeName(path).constData(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0)
        return 0;
    // Large blocks first, then ever smaller ones: a disk whose last block is partly free is filled too.
    const QByteArray block(64 * 1024, 'f');
    qint64 written = 0;
    for (std::size_t size = std::size_t(block.size()); size > 0; size /= 2) {
        for (;;) {
            const ssize_t n = ::write(fd, block.constData(), size);
            if (n <= 0)
                break;
            written += n;
        }
    }
    ::close(fd);
    return written;
}

// The bytes the file system of `path` still gives its users; -1 when it cannot say.
inline qint64 freeBytes(const QString &path) {
    struct statvfs fs {};
    if (::statvfs(QFile::encodeName(path).constData(), &fs) != 0)
        return -1;
    return qint64(fs.f_bavail) * qint64(fs.f_frsize);
}

} // namespace kalto::test
