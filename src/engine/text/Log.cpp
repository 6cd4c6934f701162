#include "engine/text/Log.h"

#include "BuildSettings.h"
#include "engine/text/LogRepeats.h"

#include <QDateTime>
#include <QDir>
#include <QFile>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <deque>
#include <mutex>
#include <thread>

#include <fcntl.h>
#include <pthread.h>
#include <sys/stat.h>
#include <unistd.h>

namespace kalto::Log {

namespace {

// The time as "2026-03-09T14:05:07.250Z", in UTC, by arithmetic alone. Lines are also written while
// the process ends (a capture queue that logs after the app was told to exit, as when its X server
// went away), once the libraries' own statics are torn down: QDateTime's formatting then gives an
// empty text, since Qt's calendars are gone.
QString stampOf(qint64 msSince1970) {
    using namespace std::chrono;
    const sys_time<milliseconds> at{milliseconds(msSince1970)};
    const sys_days day = floor<days>(at);
    const year_month_day date(day);
    const hh_mm_ss<milliseconds> time(at - day);
    char text[48];
    std::snprintf(text, sizeof text, "%04d-%02u-%02uT%02d:%02d:%02d.%03dZ", static_cast<int>(date.year()),
                  static_cast<unsigned>(date.month()), static_cast<unsigned>(date.day()),
                  static_cast<int>(time.hours().count()), static_cast<int>(time.minutes().count()),
                  static_cast<int>(time.seconds().count()), static_cast<int>(time.subseconds().count()));
    return QString::fromLatin1(text);
}

// The line of a message that is already clean.
QString lineOf(const QString &message, qint64 msSince1970, const QString &version) {
    return stampOf(msSince1970) + QStringLiteral(" [") +
           (version.isEmpty() ? QStringLiteral("dev") : version) + QStringLiteral("] ") + message +
           QLatin1Char('\n');
}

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

    // Queues the line of a message, or counts it when it repeats (see Repeats), or drops it while
    // queueBytes of lines already wait for the file.
    void post(const QString &message, QByteArray line) {
        if (queued(message, std::move(line)))
            m_wake.notify_all();
    }

    bool drain(std::chrono::milliseconds timeout) {
        std::unique_lock lock(m_lock);
        // What was counted so far is written too.
        queueCounts(m_repeats.flush());
        m_wake.notify_all();
        const quint64 target = m_posted;
        return m_done.wait_for(lock, timeout, [&] { return m_written >= target; });
    }

    QString folder() {
        std::lock_guard lock(m_lock);
        return m_folder;
    }

    void setFolder(const QString &folder) {
        {
            std::lock_guard lock(m_lock);
            // The counts so far belong with the lines they count.
            queueCounts(m_repeats.flush());
            m_folder = folder;
        }
        m_wake.notify_all();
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
        // A child forked while the writer held a lock would wait for it for good (the writer does
        // not exist there to let it go): a fork waits until the locks are free and takes them
        // across, then both sides let them go.
        ::pthread_atfork(&Writer::beforeFork, &Writer::afterFork, &Writer::afterFork);
        std::thread([this] { run(); }).detach();
    }

    static void beforeFork() {
        Writer &writer = shared();
        writer.m_observerLock.lock();
        writer.m_lock.lock();
    }

    static void afterFork() {
        Writer &writer = shared();
        writer.m_lock.unlock();
        writer.m_observerLock.unlock();
    }

    void run() {
        for (;;) {
            Entry entry;
            {
                std::unique_lock lock(m_lock);
                // Also wakes when a window of counted repeats ends, to say how many came.
                for (;;) {
                    queueCounts(m_repeats.due(Repeats::Clock::now()));
                    if (!m_queue.empty())
                        break;
                    if (const auto next = m_repeats.nextDue())
                        m_wake.wait_until(lock, *next);
                    else
                        m_wake.wait(lock);
                }
                entry = std::move(m_queue.front());
                m_queue.pop_front();
            }
            append(entry);
            {
                std::lock_guard lock(m_lock);
                m_queuedBytes -= entry.line.size();
                ++m_written;
                // The file caught up and no line came since some were dropped: say so now.
                if (m_queue.empty() && m_dropped > 0)
                    queueDroppedNote();
            }
            m_done.notify_all();
        }
    }

    // Whether anything was queued for the writer.
    bool queued(const QString &message, QByteArray line) {
        std::lock_guard lock(m_lock);
        const auto now = Repeats::Clock::now();
        const QStringList counts = m_repeats.due(now);
        queueCounts(counts);
        if (!m_repeats.admit(message, now))
            return !counts.isEmpty();
        if (m_queuedBytes + line.size() > queueBytes) {
            ++m_dropped;
            return !counts.isEmpty();
        }
        // The note of what was dropped goes where the lines were missed.
        if (m_dropped > 0)
            queueDroppedNote();
        queue({std::move(line), m_folder});
        return true;
    }

    // Under m_lock.
    void queue(Entry entry) {
        m_queuedBytes += entry.line.size();
        m_queue.push_back(std::move(entry));
        ++m_posted;
    }

    // Under m_lock: one line that says how many lines were dropped (it is never dropped itself).
    void queueDroppedNote() {
        const QString note =
            QStringLiteral("log: %1 lines dropped; the log file did not keep up").arg(m_dropped);
        m_dropped = 0;
        queueNote(note);
    }

    // Under m_lock: the lines that say how often a message came again (never dropped either).
    void queueCounts(const QStringList &notes) {
        for (const QString &note : notes)
            queueNote(note);
    }

    // Under m_lock.
    void queueNote(const QString &note) {
        queue({lineOf(note, QDateTime::currentMSecsSinceEpoch(), QString::fromUtf8(build::version)).toUtf8(),
               m_folder});
    }

    static void append(const Entry &entry) {
        if (entry.folder.isEmpty())
            return;
        // The folder is made when missing (a new user often has no state folder yet); when it
        // cannot be made, the line is lost.
        const QByteArray folder = QFile::encodeName(entry.folder);
        struct stat info {};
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
    qint64 m_queuedBytes = 0; // of the lines queued and the one being written
    quint64 m_dropped = 0;    // lines dropped since the last note of it
    quint64 m_posted = 0;
    quint64 m_written = 0;
    QString m_folder;
    Repeats m_repeats;

    std::mutex m_observerLock;
    Observer m_observer;
};

} // namespace

QString line(const QString &message, qint64 msSince1970, const QString &version) {
    return lineOf(clean(message), msSince1970, version);
}

QString clean(const QString &message) {
    QString out;
    out.reserve(std::min(message.size(), messageChars) + 16);
    qsizetype at = 0;
    for (; at < message.size() && out.size() < messageChars; ++at) {
        const char16_t c = message.at(at).unicode();
        switch (c) {
        case u'\n':
            out += QStringLiteral("\\n");
            continue;
        case u'\r':
            out += QStringLiteral("\\r");
            continue;
        case u'\t':
            out += QStringLiteral("\\t");
            continue;
        default:
            break;
        }
        // C0 and C1 controls and DEL; the line and paragraph separators end a line for some readers.
        if (c < 0x20 || (c >= 0x7F && c < 0xA0))
            out += QStringLiteral("\\x") + QString::number(c, 16).toUpper().rightJustified(2, u'0');
        else if (c == 0x2028 || c == 0x2029)
            out += QStringLiteral("\\u") + QString::number(c, 16).toUpper();
        else
            out += QChar(c);
    }
    if (at < message.size()) {
        // Never half of a surrogate pair.
        if (message.at(at - 1).isHighSurrogate() && message.at(at).isLowSurrogate()) {
            out.chop(1);
            --at;
        }
        out += QStringLiteral(" [cut: %1 more characters]").arg(message.size() - at);
    }
    return out;
}

void write(const QString &message) {
    Writer &writer = Writer::shared();
    const QString cleaned = clean(message);
    writer.observe(cleaned);
    const QString text =
        lineOf(cleaned, QDateTime::currentMSecsSinceEpoch(), QString::fromUtf8(build::version));
    writer.post(cleaned, text.toUtf8());
}

QString defaultFolder() {
    QString state = qEnvironmentVariable("XDG_STATE_HOME");
    // The XDG rules ignore a relative path.
    if (state.isEmpty() || !QDir::isAbsolutePath(state))
        state = QDir::homePath() + QStringLiteral("/.local/state");
    return state + QStringLiteral("/Kalto Recorder");
}

void setFolder(const QString &folder) {
    Writer::shared().setFolder(folder);
}

QString folder() {
    return Writer::shared().folder();
}

bool drain(std::chrono::milliseconds timeout) {
    return Writer::shared().drain(timeout);
}

void setObserver(Observer observer) {
    Writer::shared().setObserver(std::move(observer));
}

} // namespace kalto::Log
