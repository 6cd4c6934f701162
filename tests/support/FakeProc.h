/*
 * Builds a temporary directory tree that stands in for /proc, reached through root(). put() writes
 * one pid's folder from a Process, remove() deletes it, and the tree goes when the object is
 * destroyed.
 */
#pragma once

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QString>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace kalto::test {

// A fake /proc: one folder per pid with stat, cgroup, cmdline, exe and root/.flatpak-info.
class FakeProc {
  public:
    struct Process {
        int pid = 0;
        int parent = 1;
        unsigned long long start = 1000;
        QString exe;
        QString argv0;
        QByteArray cgroup = "0::/user.slice/user-1000.slice/session-2.scope\n";
        QByteArray flatpakInfo;
    };

    QString root() const { return m_dir.path(); }

    void put(const Process &p) {
        const QString dir = m_dir.path() + u'/' + QString::number(p.pid);
        // Clears a pid put earlier: QFile::link fails on an existing exe, and an old .flatpak-info
        // would outlast a Process without one.
        QDir(dir).removeRecursively();
        QDir().mkpath(dir + QStringLiteral("/root"));
        // The name holds spaces and parentheses, so fields must be split after the last ')'; start
        // is field 22, counting pid as 1.
        write(dir + QStringLiteral("/stat"), QByteArray::number(p.pid) + " (a (weird) name) S " +
                                                 QByteArray::number(p.parent) +
                                                 " 1 1 0 -1 4194560 1 0 0 0 0 0 0 0 20 0 1 0 " +
                                                 QByteArray::number(p.start) + " 1000 100\n");
        write(dir + QStringLiteral("/cgroup"), p.cgroup);
        // The explicit 8 keeps the leading zero byte, which would otherwise end the string.
        write(dir + QStringLiteral("/cmdline"), p.argv0.toUtf8() + QByteArray("\0--flag\0", 8));
        if (!p.exe.isEmpty())
            QFile::link(p.exe, dir + QStringLiteral("/exe"));
        if (!p.flatpakInfo.isEmpty())
            write(dir + QStringLiteral("/root/.flatpak-info"), p.flatpakInfo);
    }
    void remove(int pid) { QDir(m_dir.path() + u'/' + QString::number(pid)).removeRecursively(); }

  private:
    static void write(const QString &path, const QByteArray &bytes) {
        QFile f(path);
        // On failure this returns from write() only; put() carries on.
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(bytes);
    }
    QTemporaryDir m_dir;
};

} // namespace kalto::test
