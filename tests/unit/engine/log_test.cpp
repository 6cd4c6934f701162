#include "engine/text/Log.h"
#include "engine/text/LogRepeats.h"
#include "engine/text/QtMessages.h"

#include "support/InChild.h"
#include "support/TestFiles.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLoggingCategory>
#include <QProcess>
#include <QProcessEnvironment>
#include <QRegularExpression>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <map>

#include <fcntl.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>
#include <vector>

using namespace kalto;
using kalto::testkit::readAll;
using kalto::testkit::writeFile;

namespace {

// This program started again with KALTO_LOG_ON_THE_WAY_OUT naming a folder does only this, before any
// test: it logs a line, then ends through exit(), and logs one more line after everything the
// libraries built on the way (Qt's calendars and locales among them) is torn down again, as a
// capture queue does when the app ends because its X server went away.
[[maybe_unused]] const bool onTheWayOut = [] {
    const QByteArray folder = qgetenv("KALTO_LOG_ON_THE_WAY_OUT");
    if (folder.isEmpty())
        return false;
    // Registered before the first line, so it runs after what that line built is gone.
    std::atexit([] {
        Log::write(QStringLiteral("the last line"));
        Log::drain(std::chrono::seconds(10));
    });
    Log::setFolder(QString::fromLocal8Bit(folder));
    Log::write(QStringLiteral("the first line"));
    Log::drain(std::chrono::seconds(10));
    std::exit(0);
}();

class LogTest : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_TRUE(dir.isValid());
        folder = dir.path() + QStringLiteral("/state/Kalto Recorder");
        Log::setFolder(folder);
    }
    void TearDown() override {
        ASSERT_TRUE(Log::drain(std::chrono::seconds(5)));
        Log::setFolder(QString());
    }
    QString logPath() const { return folder + QStringLiteral("/Kalto Recorder.log"); }
    QString oldPath() const { return folder + QStringLiteral("/Kalto Recorder.old.log"); }
    QStringList lines() {
        EXPECT_TRUE(Log::drain(std::chrono::seconds(5)));
        QString all = QString::fromUtf8(readAll(logPath()));
        EXPECT_TRUE(all.isEmpty() || all.endsWith(QLatin1Char('\n')));
        all.chop(1);
        return all.isEmpty() ? QStringList() : all.split(QLatin1Char('\n'));
    }

    QTemporaryDir dir;
    QString folder;
};

TEST(LogLine, Format) {
    struct Case {
        qint64 ms;
        QString version;
        QString message;
        QString expected;
    };
    const std::vector<Case> cases = {
        {1773065107250, "1.4.2", "call: asking", "2026-03-09T14:05:07.250Z [1.4.2] call: asking\n"},
        {0, "", "x", "1970-01-01T00:00:00.000Z [dev] x\n"},
        {1773065107001, "2", "", "2026-03-09T14:05:07.001Z [2] \n"},
        // A line break in the message never starts a line of its own.
        {1773065107999, "dev", "a\nb %@ \"q\"", "2026-03-09T14:05:07.999Z [dev] a\\nb %@ \"q\"\n"},
    };
    for (const Case &c : cases)
        EXPECT_EQ(Log::line(c.message, c.ms, c.version), c.expected) << c.message.toStdString();
}

TEST(LogClean, EscapesControlCharactersAndCutsLongMessages) {
    struct Case {
        QString message;
        QString expected;
    };
    const QString forged = QStringLiteral("2026-03-09T14:05:07.250Z [1.4.2] saved: meeting FORGED");
    const QString wide =
        QString(Log::messageChars - 1, u'a') + QString::fromUtf8("\xF0\x9F\x8E\xA4"); // a pair at the cut
    const std::vector<Case> cases = {
        {QStringLiteral("instance: kalto-recorder://home\n") + forged,
         QStringLiteral("instance: kalto-recorder://home\\n") + forged},
        {QStringLiteral("a\r\nb\tc"), QStringLiteral("a\\r\\nb\\tc")},
        {QStringLiteral("nul ") + QChar(0) + QStringLiteral(" esc \x1b[2J del \x7f"),
         QStringLiteral("nul \\x00 esc \\x1B[2J del \\x7F")},
        {QString::fromUtf8("next line \xC2\x85 separators \xE2\x80\xA8\xE2\x80\xA9"),
         QStringLiteral("next line \\x85 separators \\u2028\\u2029")},
        // Printable text stays as it is, backslashes and letters beyond ASCII included.
        {QString::fromUtf8("Réunion « équipe » \\n 🎤"), QString::fromUtf8("Réunion « équipe » \\n 🎤")},
        {QString(Log::messageChars, u'x'), QString(Log::messageChars, u'x')},
        {QString(Log::messageChars + 5, u'x'),
         QString(Log::messageChars, u'x') + QStringLiteral(" [cut: 5 more characters]")},
        {wide, QString(Log::messageChars - 1, u'a') + QStringLiteral(" [cut: 2 more characters]")},
        {QString(Log::messageChars - 1, u'a') + QStringLiteral("\nb"),
         QString(Log::messageChars - 1, u'a') + QStringLiteral("\\n [cut: 1 more characters]")},
    };
    for (const Case &c : cases)
        EXPECT_EQ(Log::clean(c.message).toStdString(), c.expected.toStdString())
            << c.message.left(80).toStdString();
}

TEST_F(LogTest, LinesCarryStampAndVersionInOrder) {
    Log::write(QStringLiteral("first"));
    Log::write(QStringLiteral("second"));
    const QStringList got = lines();
    ASSERT_EQ(got.size(), 2);
    const QRegularExpression shape(
        QStringLiteral(R"(^\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{3}Z \[[^\]]+\] (first|second)$)"));
    EXPECT_TRUE(shape.match(got[0]).hasMatch()) << got[0].toStdString();
    EXPECT_TRUE(got[0].endsWith(QStringLiteral("] first")));
    EXPECT_TRUE(got[1].endsWith(QStringLiteral("] second")));
}

TEST_F(LogTest, ALineWrittenWhileTheProcessEndsKeepsItsDate) {
    QProcess child;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("KALTO_LOG_ON_THE_WAY_OUT"), folder);
    child.setProcessEnvironment(env);
    child.start(QFile::symLinkTarget(QStringLiteral("/proc/self/exe")), {});
    ASSERT_TRUE(child.waitForFinished(60000));
    ASSERT_EQ(child.exitStatus(), QProcess::NormalExit);
    ASSERT_EQ(child.exitCode(), 0);
    const QStringList got = lines();
    ASSERT_EQ(got.size(), 2) << got.join(u'|').toStdString();
    const QRegularExpression shape(QStringLiteral(R"(^\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{3}Z \[[^\]]+\] )"));
    EXPECT_TRUE(shape.match(got[0]).hasMatch()) << got[0].toStdString();
    EXPECT_TRUE(got[0].endsWith(QStringLiteral("] the first line")));
    EXPECT_TRUE(shape.match(got[1]).hasMatch()) << got[1].toStdString();
    EXPECT_TRUE(got[1].endsWith(QStringLiteral("] the last line")));
}

TEST_F(LogTest, MissingFolderIsMadeAndFileIsOwnerOnly) {
    ASSERT_FALSE(QFileInfo::exists(folder));
    Log::write(QStringLiteral("hello"));
    ASSERT_EQ(lines().size(), 1);
    struct stat info {};
    ASSERT_EQ(::stat(QFile::encodeName(logPath()).constData(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0600u);
}

TEST_F(LogTest, UncreatableFolderLosesLinesQuietly) {
    // A plain file stands where the parent folder should be: the folder cannot be made.
    writeFile(dir.path() + QStringLiteral("/state"), "not a folder");
    Log::write(QStringLiteral("lost"));
    EXPECT_TRUE(Log::drain(std::chrono::seconds(5)));
    EXPECT_FALSE(QFileInfo::exists(logPath()));
    // The writer carries on once the folder can be made.
    Log::setFolder(dir.path() + QStringLiteral("/elsewhere"));
    Log::write(QStringLiteral("kept"));
    EXPECT_TRUE(Log::drain(std::chrono::seconds(5)));
    EXPECT_TRUE(readAll(dir.path() + QStringLiteral("/elsewhere/Kalto Recorder.log")).endsWith("] kept\n"));
}

TEST_F(LogTest, RotatesOnlyWhenLargerThanTheLimit) {
    ASSERT_TRUE(QDir().mkpath(folder));
    // Exactly at the limit: appended to.
    writeFile(logPath(), QByteArray(Log::rotationBytes, 'a'));
    writeFile(oldPath(), "older");
    Log::write(QStringLiteral("at limit"));
    ASSERT_TRUE(Log::drain(std::chrono::seconds(5)));
    const QByteArray grown = readAll(logPath());
    EXPECT_GT(grown.size(), Log::rotationBytes);
    EXPECT_TRUE(grown.endsWith("] at limit\n"));
    EXPECT_EQ(readAll(oldPath()), "older");

    // Now one line larger: the next line starts a fresh file and the big one replaces the old file.
    Log::write(QStringLiteral("fresh"));
    const QStringList got = lines();
    ASSERT_EQ(got.size(), 1);
    EXPECT_TRUE(got[0].endsWith(QStringLiteral("] fresh")));
    EXPECT_EQ(readAll(oldPath()), grown);
}

TEST_F(LogTest, RotationThatCannotRemoveTheOldFileStillWrites) {
    ASSERT_TRUE(QDir().mkpath(oldPath() + QStringLiteral("/blocker")));
    writeFile(logPath(), QByteArray(Log::rotationBytes + 1, 'a'));
    Log::write(QStringLiteral("still here"));
    ASSERT_TRUE(Log::drain(std::chrono::seconds(5)));
    EXPECT_TRUE(readAll(logPath()).endsWith("] still here\n"));
}

TEST_F(LogTest, ThreadsNeverInterleaveAndEachKeepsItsOrder) {
    constexpr int threads = 6;
    constexpr int perThread = 300;
    std::vector<std::thread> writers;
    for (int t = 0; t < threads; ++t)
        writers.emplace_back([t] {
            for (int i = 0; i < perThread; ++i)
                Log::write(QStringLiteral("t%1 n%2 %3").arg(t).arg(i).arg(QString(40, QLatin1Char('x'))));
        });
    for (auto &w : writers)
        w.join();
    const QStringList got = lines();
    ASSERT_EQ(got.size(), threads * perThread);
    std::vector<int> next(threads, 0);
    const QRegularExpression shape(QStringLiteral(R"(\] t(\d+) n(\d+) x{40}$)"));
    for (const QString &line : got) {
        const auto m = shape.match(line);
        ASSERT_TRUE(m.hasMatch()) << line.toStdString();
        const int t = m.captured(1).toInt();
        EXPECT_EQ(m.captured(2).toInt(), next[t]++);
    }
}

// A child forked while another thread logs (the writer, or a thread that writes a line) can log in
// turn: it never finds a lock taken by a thread it does not have.
TEST_F(LogTest, AChildForkedWhileOtherThreadsLogCanLog) {
    std::atomic<bool> stop{false};
    std::thread flood([&] {
        for (int i = 0; !stop; ++i)
            Log::write(QStringLiteral("flood %1").arg(i % 50));
    });
    int forks = 0;
    bool ended = true;
    for (; forks < 40 && ended; ++forks) {
        const testkit::ChildRun run = testkit::inChild([] {
            Log::write(QStringLiteral("from the child"));
            return QByteArray("logged");
        });
        ended = run.ended;
        EXPECT_EQ(run.output, QByteArray(run.ended ? "logged" : "")) << "fork " << forks;
    }
    stop = true;
    flood.join();
    EXPECT_TRUE(ended) << "the child of fork " << forks << " waited for a lock for good";
}

TEST_F(LogTest, ObserverSeesEachMessage) {
    QStringList seen;
    Log::setObserver([&](const QString &m) { seen << m; });
    Log::write(QStringLiteral("one"));
    Log::write(QString());
    Log::setObserver(nullptr);
    Log::write(QStringLiteral("unseen"));
    EXPECT_EQ(seen, (QStringList{QStringLiteral("one"), QString()}));
    const QStringList got = lines();
    ASSERT_EQ(got.size(), 3);
    EXPECT_TRUE(got[1].endsWith(QStringLiteral("] "))); // an empty message still makes its line
}

Q_LOGGING_CATEGORY(qtNetworkLike, "qt.network.like")
Q_LOGGING_CATEGORY(qmlLike, "js")

// Qt's own messages (a window's, a network reply's, the QML engine's), from any thread, become
// lines of the log, each saying whose it is, and nothing reaches standard error.
TEST_F(LogTest, QtsOwnMessagesGoToTheLogAndNotToStandardError) {
    const QString errors = dir.path() + QStringLiteral("/stderr");
    std::fflush(stderr);
    const int saved = ::dup(2);
    const int file = ::open(QFile::encodeName(errors).constData(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    ASSERT_GE(file, 0);
    ::dup2(file, 2);
    ::close(file);

    Log::routeQtMessages();
    qWarning("requestActivate() called for a window that takes no focus");
    qCWarning(qtNetworkLike, "a reply given an error twice");
    qCCritical(qmlLike, "qrc:/view.qml:12: TypeError: a property of null\nsecond line");
    std::thread([] { qWarning("from the upload's thread"); }).join();
    qInstallMessageHandler(nullptr);

    std::fflush(stderr);
    ::dup2(saved, 2);
    ::close(saved);
    EXPECT_EQ(readAll(errors), QByteArray());
    const QStringList got = lines();
    ASSERT_EQ(got.size(), 4);
    EXPECT_TRUE(
        got[0].endsWith(QStringLiteral("] qt: requestActivate() called for a window that takes no focus")))
        << got[0].toStdString();
    EXPECT_TRUE(got[1].endsWith(QStringLiteral("] qt.network.like: a reply given an error twice")))
        << got[1].toStdString();
    EXPECT_TRUE(got[2].endsWith(
        QStringLiteral("] qt js: qrc:/view.qml:12: TypeError: a property of null\\nsecond line")))
        << got[2].toStdString();
    EXPECT_TRUE(got[3].endsWith(QStringLiteral("] qt: from the upload's thread"))) << got[3].toStdString();
}

// A message that carries untrusted text (an address given by another program) keeps to its one
// line, however long it is, and the observer sees what the file gets.
TEST_F(LogTest, AMessageNeverForgesALineAndIsCut) {
    QStringList seen;
    Log::setObserver([&](const QString &m) { seen << m; });
    Log::write(QStringLiteral("instance: request from another launch: kalto-recorder://x\n"
                              "2026-03-09T14:05:07.250Z [dev] saved: meeting FORGED"));
    Log::write(QStringLiteral("instance: request from another launch: kalto-recorder://") +
               QString(8 * 1024 * 1024, u'a'));
    Log::setObserver(nullptr);
    const QStringList got = lines();
    ASSERT_EQ(got.size(), 2);
    EXPECT_TRUE(got[0].endsWith(
        QStringLiteral("kalto-recorder://x\\n2026-03-09T14:05:07.250Z [dev] saved: meeting FORGED")))
        << got[0].toStdString();
    EXPECT_LT(got[1].size(), Log::messageChars + 100);
    EXPECT_TRUE(got[1].endsWith(QStringLiteral(" more characters]")));
    ASSERT_EQ(seen.size(), 2);
    EXPECT_TRUE(got[0].endsWith(seen[0]));
    EXPECT_TRUE(got[1].endsWith(seen[1]));
}

// While the file does not take lines (a disk that hangs: here a pipe nobody reads yet), only
// queueBytes of lines wait; the rest are dropped, and one line says how many once it moves again.
TEST_F(LogTest, AHangingFileDropsLinesBeyondTheQueueAndSaysHowMany) {
    ASSERT_TRUE(QDir().mkpath(folder));
    const QByteArray path = QFile::encodeName(logPath());
    ASSERT_EQ(::mkfifo(path.constData(), 0600), 0);
    struct Cleanup {
        QByteArray path;
        ~Cleanup() { ::unlink(path.constData()); }
    } cleanup{path};

    // Each line is about 1 KB: twice what the queue holds.
    const QString filler(1000, u'x');
    const int total = static_cast<int>(2 * Log::queueBytes / 1000);
    for (int i = 0; i < total; ++i)
        Log::write(QStringLiteral("n%1 ").arg(i) + filler);

    // The pipe is read from now on: the writer moves again.
    std::string read;
    std::thread reader([&] {
        const int fd = ::open(path.constData(), O_RDWR | O_CLOEXEC);
        if (fd < 0)
            return;
        char buffer[65536];
        while (read.find("] after\n") == std::string::npos) {
            const ssize_t n = ::read(fd, buffer, sizeof buffer);
            if (n <= 0)
                break;
            read.append(buffer, static_cast<size_t>(n));
        }
        ::close(fd);
    });
    ASSERT_TRUE(Log::drain(std::chrono::seconds(30)));
    Log::write(QStringLiteral("after"));
    ASSERT_TRUE(Log::drain(std::chrono::seconds(30)));
    reader.join();

    const QStringList got = QString::fromStdString(read).split(u'\n', Qt::SkipEmptyParts);
    ASSERT_GE(got.size(), 3);
    // The lines kept are the first ones, in order, then the note, then what came after.
    const QRegularExpression kept(QStringLiteral(R"(\] n(\d+) x{1000}$)"));
    qsizetype at = 0;
    for (; at < got.size(); ++at) {
        const auto m = kept.match(got[at]);
        if (!m.hasMatch())
            break;
        EXPECT_EQ(m.captured(1).toInt(), at);
    }
    EXPECT_GT(at, 0);
    EXPECT_LE(at * 1040, Log::queueBytes + 1040);
    ASSERT_EQ(got.size(), at + 2) << got.value(at).toStdString();
    const QRegularExpression note(
        QStringLiteral(R"(\] log: (\d+) lines dropped; the log file did not keep up$)"));
    const auto m = note.match(got[at]);
    ASSERT_TRUE(m.hasMatch()) << got[at].toStdString();
    EXPECT_EQ(at + m.captured(1).toInt(), total);
    EXPECT_TRUE(got[at + 1].endsWith(QStringLiteral("] after")));
}

// ---- repeated messages

using Repeats = Log::Repeats;
using std::chrono::seconds;

// Each message is written at most writtenAtMost times in its first window; the rest are counted and
// one line says how many when the window ends. While it keeps coming, only such lines follow, one per
// window, each window twice as long as the one before, up to longestWindow; a window without it ends
// its count.
TEST(LogRepeats, AFloodIsWrittenAFewTimesThenCountedOncePerGrowingWindow) {
    Repeats r;
    const auto t0 = Repeats::Clock::time_point() + std::chrono::hours(1);
    const QString m = QStringLiteral("widget: app.kalto.Recorder.record");
    int written = 0;
    for (int i = 0; i < 1000; ++i)
        written += r.admit(m, t0 + std::chrono::milliseconds(i)) ? 1 : 0;
    EXPECT_EQ(written, Repeats::writtenAtMost);
    EXPECT_TRUE(r.due(t0 + Repeats::firstWindow - seconds(1)).isEmpty());
    EXPECT_EQ(r.nextDue(), t0 + Repeats::firstWindow);
    EXPECT_EQ(r.due(t0 + Repeats::firstWindow),
              QStringList{QStringLiteral("log: \"widget: app.kalto.Recorder.record\" came 990 more times")});

    // It keeps coming: never written again, one count per window, the windows growing to the longest.
    auto at = t0 + Repeats::firstWindow;
    auto length = Repeats::firstWindow;
    std::vector<seconds> lengths;
    for (int window = 0; window < 8; ++window) {
        length = std::min(length * 2, Repeats::longestWindow);
        lengths.push_back(length);
        EXPECT_FALSE(r.admit(m, at + seconds(1)));
        EXPECT_FALSE(r.admit(m, at + seconds(2)));
        EXPECT_TRUE(r.due(at + length - seconds(1)).isEmpty());
        EXPECT_EQ(r.due(at + length), QStringList{Repeats::countLine(m, 2)});
        at += length;
    }
    EXPECT_EQ(lengths.back(), Repeats::longestWindow);
    EXPECT_EQ(lengths.front(), 2 * Repeats::firstWindow);
    // A window without it: nothing to say, and the next one is written as new.
    EXPECT_TRUE(r.due(at + Repeats::longestWindow).isEmpty());
    EXPECT_FALSE(r.nextDue());
    EXPECT_TRUE(r.admit(m, at + Repeats::longestWindow + seconds(1)));
}

TEST(LogRepeats, MessagesAreCountedEachOnItsOwn) {
    struct Case {
        const char *name;
        std::vector<QString> sequence; // repeated in a loop, one a millisecond
        int rounds;
        std::map<QString, int> written;
        QStringList counts; // at the end of the first window
    };
    const QString record = QStringLiteral("widget: record");
    const QString stop = QStringLiteral("widget: stop");
    const QString other = QStringLiteral("call: asking");
    const std::vector<Case> cases = {
        {"two taking turns",
         {record, stop},
         500,
         {{record, 10}, {stop, 10}},
         {Repeats::countLine(record, 490), Repeats::countLine(stop, 490)}},
        {"a few repeats are all written", {record, other}, 3, {{record, 3}, {other, 3}}, {}},
        {"exactly the allowance", {record}, Repeats::writtenAtMost, {{record, Repeats::writtenAtMost}}, {}},
        {"one more",
         {record},
         Repeats::writtenAtMost + 1,
         {{record, Repeats::writtenAtMost}},
         {Repeats::countLine(record, 1)}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        Repeats r;
        const auto t0 = Repeats::Clock::time_point() + std::chrono::hours(1);
        std::map<QString, int> written;
        int n = 0;
        for (int round = 0; round < c.rounds; ++round)
            for (const QString &m : c.sequence)
                written[m] += r.admit(m, t0 + std::chrono::milliseconds(n++)) ? 1 : 0;
        EXPECT_EQ(written, c.written);
        QStringList counts = r.due(t0 + Repeats::firstWindow + seconds(1));
        counts.sort();
        QStringList expected = c.counts;
        expected.sort();
        EXPECT_EQ(counts, expected);
    }
}

// A message that comes back after its window ended is written again, however often that happens.
TEST(LogRepeats, AMessageSlowerThanTheWindowIsAlwaysWritten) {
    Repeats r;
    auto at = Repeats::Clock::time_point() + std::chrono::hours(1);
    const QString m = QStringLiteral("call: asking");
    for (int i = 0; i < 50; ++i) {
        EXPECT_TRUE(r.due(at).isEmpty());
        EXPECT_TRUE(r.admit(m, at)) << i;
        at += Repeats::firstWindow + seconds(1);
    }
}

TEST(LogRepeats, FlushSaysWhatWasCountedAndForgets) {
    Repeats r;
    const auto t0 = Repeats::Clock::time_point() + std::chrono::hours(1);
    const QString a = QStringLiteral("a");
    const QString b = QStringLiteral("b");
    for (int i = 0; i < Repeats::writtenAtMost + 5; ++i)
        r.admit(a, t0);
    r.admit(b, t0 + seconds(1));
    EXPECT_EQ(r.flush(), QStringList{Repeats::countLine(a, 5)});
    EXPECT_FALSE(r.nextDue());
    EXPECT_TRUE(r.admit(a, t0 + seconds(2)));
    EXPECT_TRUE(r.flush().isEmpty());
}

// Beyond `tracked` messages at a time, new ones are written as they come, never lost.
TEST(LogRepeats, MessagesBeyondThoseTrackedAreWritten) {
    Repeats r;
    const auto t0 = Repeats::Clock::time_point() + std::chrono::hours(1);
    for (qsizetype i = 0; i < Repeats::tracked; ++i)
        EXPECT_TRUE(r.admit(QString::number(i), t0));
    const QString late = QStringLiteral("late");
    for (int i = 0; i < 3 * Repeats::writtenAtMost; ++i)
        EXPECT_TRUE(r.admit(late, t0));
    EXPECT_TRUE(r.due(t0 + Repeats::firstWindow).isEmpty()); // no tracked message came again
    for (int i = 0; i < Repeats::writtenAtMost; ++i)
        EXPECT_TRUE(r.admit(late, t0 + Repeats::firstWindow));
    EXPECT_FALSE(r.admit(late, t0 + Repeats::firstWindow));
}

// A flood of requests from the session bus (two messages taking turns, 80,000 in all), twice: the
// log keeps the line written before it, in the current file, with a few lines of each message and
// how many more times each came.
TEST_F(LogTest, AFloodCannotPushTheHistoryOut) {
    Log::write(QStringLiteral("saved: meeting HISTORY"));
    const QString record = QStringLiteral("widget: app.kalto.Recorder.record");
    const QString stop = QStringLiteral("widget: app.kalto.Recorder.stop");
    for (int flood = 0; flood < 2; ++flood) {
        for (int i = 0; i < 40000; ++i) {
            Log::write(record);
            Log::write(stop);
        }
        ASSERT_TRUE(Log::drain(std::chrono::seconds(30)));
    }
    const qint64 size = QFileInfo(logPath()).size();
    EXPECT_LT(size, 16 * 1024) << "the log after two floods of 80,000 lines";
    EXPECT_FALSE(QFileInfo::exists(oldPath())) << "the floods rotated the log";
    const QStringList got = lines();
    ASSERT_FALSE(got.isEmpty());
    EXPECT_TRUE(got.front().endsWith(QStringLiteral("] saved: meeting HISTORY")));
    // Every request is accounted for: written, or counted in a line of its own.
    for (const QString &m : {record, stop}) {
        const QRegularExpression count(
            QStringLiteral("\\] log: \"%1\" came (\\d+) more times$").arg(QRegularExpression::escape(m)));
        qint64 seen = 0;
        for (const QString &line : got) {
            if (line.endsWith(QStringLiteral("] ") + m))
                ++seen;
            else if (const auto c = count.match(line); c.hasMatch())
                seen += c.captured(1).toLongLong();
        }
        EXPECT_EQ(seen, 80000) << m.toStdString();
    }
}

TEST(LogFolder, FollowsXdgStateHome) {
    const QByteArray saved = qgetenv("XDG_STATE_HOME");
    qputenv("XDG_STATE_HOME", "/tmp/some-state");
    EXPECT_EQ(Log::defaultFolder(), QStringLiteral("/tmp/some-state/Kalto Recorder"));
    qputenv("XDG_STATE_HOME", "relative/ignored");
    EXPECT_EQ(Log::defaultFolder(), QDir::homePath() + QStringLiteral("/.local/state/Kalto Recorder"));
    qunsetenv("XDG_STATE_HOME");
    EXPECT_EQ(Log::defaultFolder(), QDir::homePath() + QStringLiteral("/.local/state/Kalto Recorder"));
    if (!saved.isNull())
        qputenv("XDG_STATE_HOME", saved);
}

} // namespace
