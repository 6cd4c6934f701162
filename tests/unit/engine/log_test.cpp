#include "engine/text/Log.h"

#include "support/TestFiles.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <thread>
#include <vector>

using namespace kalto;
using kalto::testkit::readAll;
using kalto::testkit::writeFile;

namespace {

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
        // The message is written unchanged: no escaping, line feeds and all.
        {1773065107999, "dev", "a\nb %@ \"q\"", "2026-03-09T14:05:07.999Z [dev] a\nb %@ \"q\"\n"},
    };
    for (const Case &c : cases)
        EXPECT_EQ(Log::line(c.message, c.ms, c.version), c.expected) << c.message.toStdString();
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

TEST_F(LogTest, MissingFolderIsMadeAndFileIsOwnerOnly) {
    ASSERT_FALSE(QFileInfo::exists(folder));
    Log::write(QStringLiteral("hello"));
    ASSERT_EQ(lines().size(), 1);
    struct stat info{};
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
