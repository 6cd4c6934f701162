#include "engine/text/Log.h"

#include "BuildSettings.h"

#include <QDateTime>
#include <QDir>
#include <QFile>

#include <cerrno>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace kalto::Log {

namespace {

struct Entry {
    QByteArray line;
    QString folder;
};

// One writer thread with a FIFO: lines reach the file whole and in the order they were queued.
// The thread is started on first use and lives for the rest of the process (it is never joined,
// so a write from a static destructor cannot find it gone).
class Writer {
  public:
    static Writer &shared() {
        static Writer *writer = new Writer;
        return *writer;
    }

    void post(Entry entry) {
        {
            std::lock_guard lock(m_lock);
            m_queue.push_back(std::move(entry));
            ++m_posted;
        }
        m_wake.notify_all();
    }

    bool drain(std::chrono::milliseconds timeout) {
        std::unique_lock lock(m_lock);
        const quint64 target = m_posted;
        return m_done.wait_for(lock, timeout, [&] { return m_written >= target; });
    }

    QString folder() {
        std::lock_guard lock(m_lock);
        return m_folder;
    }

    void setFolder(const QString &folder) {
        std::lock_guard lock(m_lock);
        m_folder = folder;
    }

    void setObserver(Observer observer) {
        std::lock_guard lock(m_observerLock);
        m_observer = std::move(observer);
    }

    void observe(const QString &message) {
        std::lock_guard lock(m_observerLock);
        if (m_observer)
            m_observer(message);
    }

  private:
    Writer() : m_folder(defaultFolder()) {
        std::thread([this] { run(); }).detach();
    }

    void run() {
        for (;;) {
            Entry entry;
            {
                std::unique_lock lock(m_lock);
                m_wake.wait(lock, [&] { return !m_queue.empty(); });
                entry = std::move(m_queue.front());
                m_queue.pop_front();
            }
            append(entry);
            {
                std::lock_guard lock(m_lock);
                ++m_written;
            }
            m_done.notify_all();
        }
    }

    static void append(const Entry &entry) {
        if (entry.folder.isEmpty())
            return;
        // The folder is made when missing (a new user often has no state folder yet); when it
        // cannot be made, the line is lost.
        const QByteArray folder = QFile::encodeName(entry.folder);
        struct stat info{};
        if (::stat(folder.constData(), &info) != 0 && !QDir().mkpath(entry.folder))
            return;
        const QByteArray path = folder + '/' + fileName;
        // Rotate when the file is larger than the threshold; the line goes into the fresh file.
        if (::stat(path.constData(), &info) == 0 && info.st_size > rotationBytes) {
            const QByteArray old = folder + '/' + oldFileName;
            ::unlink(old.constData());
            ::rename(path.constData(), old.constData());
        }
        // Readable by its owner only: the log holds meeting and window titles.
        const int fd = ::open(path.constData(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0600);
        if (fd < 0)
            return;
        const char *data = entry.line.constData();
        qsizetype left = entry.line.size();
        while (left > 0) {
            const ssize_t n = ::write(fd, data, static_cast<size_t>(left));
            if (n < 0 && errno == EINTR)
                continue;
            if (n <= 0)
                break;
            data += n;
            left -= n;
        }
        ::close(fd);
    }

    std::mutex m_lock;
    std::condition_variable m_wake;
    std::condition_variable m_done;
    std::deque<Entry> m_queue;
    quint64 m_posted = 0;
    quint64 m_written = 0;
    QString m_folder;

    std::mutex m_observerLock;
    Observer m_observer;
};

} // namespace

QString line(const QString &message, qint64 msSince1970, const QString &version) {
    const QDateTime at = QDateTime::fromMSecsSinceEpoch(msSince1970, Qt::UTC);
    return at.toString(QStringLiteral("yyyy-MM-ddTHH:mm:ss.zzzZ")) + QStringLiteral(" [") +
           (version.isEmpty() ? QStringLiteral("dev") : version) + QStringLiteral("] ") + message +
           QLatin1Char('\n');
}

void write(const QString &message) {
    Writer &writer = Writer::shared();
    writer.observe(message);
    const QString text =
        line(message, QDateTime::currentMSecsSinceEpoch(), QString::fromUtf8(build::version));
    writer.post({text.toUtf8(), writer.folder()});
}

QString defaultFolder() {
    QString state = qEnvironmentVariable("XDG_STATE_HOME");
    // The XDG rules ignore a relative path.
    if (state.isEmpty() || !QDir::isAbsolutePath(state))
        state = QDir::homePath() + QStringLiteral("/.local/state");
    return state + QStringLiteral("/Kalto Recorder");
}

void setFolder(const QString &folder) { Writer::shared().setFolder(folder); }

QString folder() { return Writer::shared().folder(); }

bool drain(std::chrono::milliseconds timeout) { return Writer::shared().drain(timeout); }

void setObserver(Observer observer) { Writer::shared().setObserver(std::move(observer)); }

} // namespace kalto::Log
