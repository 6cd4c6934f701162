/*
 * Exercises the settings stores on files in temporary folders: what is read from a missing, a
 * hand-written or an unusable file, what a write leaves on disk, and what a later store object
 * then sees. The ordinary cases run in the test process itself. Those whose file could block the
 * reader or fill the memory go through unusableRun(), which loads, reads and stores in a child
 * process and returns the outcome as one line of text. The optional callback of that helper runs
 * between the load and the first read, which is how a file that changes during a run is played
 * through.
 */
#include "engine/system/Settings.h"

#include "support/FileSizeLimit.h"
#include "support/InChild.h"
#include "support/LogLines.h"
#include "support/TestFiles.h"

#include <QFileInfo>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <csignal>
#include <functional>

#include <sys/stat.h>

using namespace kalto;

namespace {

TEST(Settings, MissingValuesReadAsDefaultsAndAreNeverWritten) {
    QTemporaryDir dir;
    const QString path = dir.path() + QStringLiteral("/settings.ini");
    IniSettings settings(path);
    EXPECT_TRUE(settings.autoRecord());
    EXPECT_TRUE(settings.recordScreen());
    EXPECT_FALSE(settings.loginItemSet());
    EXPECT_FALSE(settings.screenChecked());
    // The flags fall back to a fixed value, but the language and the service address have none:
    // they come back as nullopt, so the caller can see that nothing was set.
    EXPECT_EQ(settings.language(), std::nullopt);
    EXPECT_EQ(settings.apiBase(), std::nullopt);
    EXPECT_TRUE(settings.skippedMeetings().isEmpty());
    EXPECT_FALSE(QFile::exists(path)); // reading wrote nothing
}

TEST(Settings, ValuesSurviveAReopenUnderTheirKeys) {
    QTemporaryDir dir;
    const QString path = dir.path() + QStringLiteral("/settings.ini");
    // The entries hold a line break, a comma, a semicolon and an equals sign, characters that
    // separate or end values in an INI file. The list comes back unchanged only if they are
    // escaped on the way out and restored on the way in.
    const QStringList skipped = {QStringLiteral("1773065107\nWeekly sync"), QStringLiteral("1773070000\nA, b; c=d")};
    {
        // The block destroys this store before the next one is opened on the same path, so the
        // values have to outlast the object that set them.
        IniSettings settings(path);
        settings.setAutoRecord(false);
        settings.setRecordScreen(false);
        settings.setLanguage(QStringLiteral("fr"));
        settings.setSkippedMeetings(skipped);
        settings.setLoginItemSet(true);
        settings.setScreenChecked(true);
    }
    IniSettings again(path);
    EXPECT_FALSE(again.autoRecord());
    EXPECT_FALSE(again.recordScreen());
    EXPECT_EQ(again.language(), QStringLiteral("fr"));
    EXPECT_EQ(again.skippedMeetings(), skipped);
    EXPECT_TRUE(again.loginItemSet());
    EXPECT_TRUE(again.screenChecked());
    // The getters above would still pass if a key were renamed, since the setter and the getter
    // would change together. Looking up the literal name pins the key that existing files use.
    EXPECT_TRUE(again.stored(QStringLiteral("autoRecord")).isValid());
    EXPECT_TRUE(again.stored(Settings::screenCheckedKey()).isValid());
    // One skipped meeting reads back as a list of one.
    again.setSkippedMeetings({skipped[0]});
    EXPECT_EQ(IniSettings(path).skippedMeetings(), QStringList{skipped[0]});
}

TEST(Settings, ScreenCheckKeyNamesTheVersion) {
    EXPECT_EQ(Settings::screenCheckedKey(QStringLiteral("1.4.2")), QStringLiteral("screenChecked-1.4.2"));
    // A build without a version still needs a usable key, so the empty string is replaced by "dev"
    // instead of leaving a key that ends in a dash.
    EXPECT_EQ(Settings::screenCheckedKey(QString()), QStringLiteral("screenChecked-dev"));
}

TEST(Settings, HandWrittenFileValues) {
    QTemporaryDir dir;
    const QString path = dir.path() + QStringLiteral("/settings.ini");
    // One flag is valid, one holds a word that is not a boolean, and the address has no setter
    // call behind it. The bad flag must not affect how its neighbours are read.
    kalto::testkit::writeFile(path, "[General]\nautoRecord=false\nrecordScreen=maybe\napiBase=http://localhost:9\n");
    IniSettings settings(path);
    EXPECT_FALSE(settings.autoRecord());
    EXPECT_TRUE(settings.recordScreen()); // unreadable flag: the default
    EXPECT_EQ(settings.apiBase(), QStringLiteral("http://localhost:9"));
}

TEST(Settings, MemoryStoreCountsWrites) {
    MemorySettings settings;
    settings.setAutoRecord(true);
    settings.setAutoRecord(true);
    // The counter goes up per call and not per change: the same value set twice counts as 2, which
    // lets a test notice a needless write.
    EXPECT_EQ(settings.writes(QStringLiteral("autoRecord")), 2);
    EXPECT_EQ(settings.writes(QStringLiteral("recordScreen")), 0);
    // The application-wide store is kept as a pointer to this local object. It is therefore
    // cleared again at the end of the test, before the object goes out of scope.
    Settings::setApp(&settings);
    EXPECT_EQ(&Settings::app(), &settings);
    Settings::setApp(nullptr);
}

TEST(Settings, AWriteTheDiskRefusesIsReportedAndALaterOneThatFitsIsNot) {
    // By default this signal ends the process when a write passes the file size limit. Ignored,
    // the write returns an error instead, which is the case the store has to report.
    std::signal(SIGXFSZ, SIG_IGN);
    QTemporaryDir dir;
    const QString path = dir.path() + QStringLiteral("/settings.ini");
    IniSettings settings(path);
    ASSERT_TRUE(settings.store(QString::fromLatin1(Settings::languageKey), QStringLiteral("fr")));
    const QByteArray before = kalto::testkit::readAll(path);
    {
        // The limit leaves 8 bytes beyond the present file, while the address alone has 43
        // characters, so the file with the new value cannot fit.
        kalto::test::FileSizeLimit limit(before.size() + 8);
        EXPECT_FALSE(settings.store(QString::fromLatin1(Settings::apiBaseKey),
                                    QStringLiteral("https://a.long.address.example.com/recorder")));
    }
    // The refused write must leave the old file byte for byte, neither cut short nor half
    // replaced.
    EXPECT_EQ(kalto::testkit::readAll(path), before);
    // The same store, with room again: the change kept in memory goes out with the next write.
    EXPECT_TRUE(settings.store(QString::fromLatin1(Settings::languageKey), QStringLiteral("en")));
    IniSettings again(path);
    EXPECT_EQ(again.language(), QStringLiteral("en"));
    EXPECT_EQ(again.apiBase(), QStringLiteral("https://a.long.address.example.com/recorder"));
    // The signal setting belongs to the whole process, so the default is put back for the tests
    // that run after this one.
    std::signal(SIGXFSZ, SIG_DFL);
}

// What a settings file that must not be read gives, looked at in a child process so that a read
// that waits for ever (a FIFO) or takes memory without end (/dev/zero) fails the test instead of
// hanging it: the values read, whether a change was written, and the log's lines.
QString unusableRun(const QString &path, const std::function<void(IniSettings &)> &meanwhile = {}) {
    // The log is read inside the child and sent back as part of its output, because what the child
    // changes in its own memory does not reach the parent.
    testkit::LogLines log;
    const testkit::ChildRun run = testkit::inChild(
        [&] {
            // Root can open files whatever their permission bits say, so the child first becomes
            // an ordinary user. If that does not work, the returned message matches no expected
            // line and the comparison shows it.
            if (!testkit::leaveRoot())
                return QByteArray("could not leave root");
            IniSettings settings(path);
            // The file has been loaded by the constructor at this point, so whatever the callback
            // does to it happens in the middle of a run.
            if (meanwhile)
                meanwhile(settings);
            const bool autoRecord = settings.autoRecord();
            // The language is read back after this write and not before it. "written 0, language
            // fr" thus says that the disk refused the change while the store still holds it in
            // memory.
            const bool written = settings.store(QString::fromLatin1(Settings::languageKey), QStringLiteral("fr"));
            // The booleans print as 1 or 0. With an empty log the text ends in "| ", and the
            // expected strings below carry that trailing space too.
            return QStringLiteral("autoRecord %1, apiBase %2, written %3, language %4 | %5")
                .arg(autoRecord)
                .arg(settings.apiBase().value_or(QStringLiteral("none")))
                .arg(written)
                .arg(settings.language().value_or(QStringLiteral("none")))
                .arg(log.lines().join(u'|'))
                .toUtf8();
        },
        256ll << 20, testkit::patienceMs);
    // Running out of time is told apart from ending badly, and both texts differ from any expected
    // result, so the failing comparison names the cause.
    if (!run.ended)
        return QStringLiteral("did not end (the load waits on the file or reads it without end)");
    if (!run.ok)
        return QStringLiteral("failed (out of memory?)");
    return QString::fromUtf8(run.output);
}

// A folder for the files of unusableRun(), open to the ordinary user a child run as root becomes.
struct OpenFolder {
    // Qt gives each class of user one hexadecimal digit (owner, current user, group, others), so
    // 0x7777 is read, write and enter for all four and is not an octal Unix mode. The member dir
    // is already constructed when this body runs, although it is declared below.
    OpenFolder() { QFile::setPermissions(dir.path(), QFileDevice::Permissions(0x7777)); }
    QString file(const char *name) const { return dir.filePath(QString::fromLatin1(name)); }
    QTemporaryDir dir;
};

TEST(Settings, AFileThatIsNotASmallRegularFileGivesTheDefaultsAndIsLeftAsItIs) {
    const OpenFolder folder;
    const QTemporaryDir &dir = folder.dir;
    const QString path = folder.file("settings.ini");
    const QString line = QStringLiteral("settings: the settings file cannot be read (%1); the defaults are used "
                                        "and the file is left as it is");
    // autoRecord 1 is the default. The oversized file says false, so a store that read even its
    // beginning would print 0 here.
    const QString defaults = QStringLiteral("autoRecord 1, apiBase none, written 0, language fr | ");
    struct Case {
        const char *name;
        std::function<void()> make;
        QString why;
    };
    // The useful lines come first and the padding alone is as long as the limit, so the whole is
    // over it by the length of those lines. Their values differ from the defaults, which makes a
    // partial read visible.
    const QByteArray big = "[General]\nautoRecord=false\napiBase=http://localhost:9\npadding=" +
                           QByteArray(IniSettings::maxFileBytes, 'x');
    // Each maker returns nothing because the ASSERT macros need a void function. A failed one
    // leaves only its lambda, and the loop goes on to the comparison.
    const std::vector<Case> cases = {
        {"a FIFO", [&] { ASSERT_EQ(::mkfifo(QFile::encodeName(path).constData(), 0666), 0); },
         QStringLiteral("it is not a regular file")},
        {"a link to /dev/zero", [&] { ASSERT_TRUE(QFile::link(QStringLiteral("/dev/zero"), path)); },
         QStringLiteral("it is not a regular file")},
        {"a folder", [&] { ASSERT_TRUE(QDir().mkpath(path)); }, QStringLiteral("it is not a regular file")},
        {"a file larger than the limit", [&] { testkit::writeFile(path, big); },
         QStringLiteral("it is larger than %1 bytes").arg(IniSettings::maxFileBytes)},
    };
    for (const Case &c : cases) {
        // The two calls clear whatever the previous case left: the first takes a file, a FIFO or a
        // link (the link itself and not its target), the second takes a folder. The one that does
        // not apply simply has no effect.
        QFile::remove(path);
        QDir(path).removeRecursively();
        c.make();
        const QFileInfo before(path);
        EXPECT_EQ(unusableRun(path).toStdString(), (defaults + line.arg(c.why)).toStdString()) << c.name;
        // Nothing was written over it, or beside it.
        const QFileInfo after(path);
        EXPECT_EQ(after.isSymLink(), before.isSymLink()) << c.name;
        EXPECT_EQ(after.isFile(), before.isFile()) << c.name;
        EXPECT_EQ(after.size(), before.size()) << c.name;
        EXPECT_EQ(after.lastModified(), before.lastModified()) << c.name;
        // QDir::System is needed to list FIFOs and links to devices. Without it the folder would
        // look empty in those cases, and an extra file of such a kind would go unnoticed.
        EXPECT_EQ(QDir(dir.path()).entryList(QDir::AllEntries | QDir::System | QDir::NoDotAndDotDot),
                  QStringList{QStringLiteral("settings.ini")})
            << c.name;
    }
    // A file just within the limit is read.
    QFile::remove(path);
    // Cut to exactly the limit, the file is accepted, so the limit itself is still allowed. The
    // cut falls in the padding and leaves the lines before it whole.
    testkit::writeFile(path, big.left(IniSettings::maxFileBytes));
    // Read and write for every class of user, as the child may run under another account than the
    // one that made the file.
    QFile::setPermissions(path, QFileDevice::Permissions(0x6666));
    EXPECT_EQ(unusableRun(path).toStdString(), "autoRecord 0, apiBase http://localhost:9, written 1, language fr | ");
}

TEST(Settings, AFileReplacedWhileTheAppRunsIsNotWrittenOverAndTheValuesStay) {
    const OpenFolder folder;
    const QString path = folder.file("settings.ini");
    kalto::testkit::writeFile(path, "[General]\nautoRecord=false\napiBase=http://localhost:9\n");
    QFile::setPermissions(path, QFileDevice::Permissions(0x6666));
    const QString got = unusableRun(path, [&](IniSettings &settings) {
        // This write goes out while the path is still a regular file. The FIFO then takes its
        // place, so the later store meets a file unlike the one that was loaded.
        settings.setRecordScreen(false);
        QFile::remove(path);
        ::mkfifo(QFile::encodeName(path).constData(), 0600);
    });
    // autoRecord 0 and the address come from the file that is gone: once loaded, the values are
    // kept and do not fall back to the defaults.
    EXPECT_EQ(got.toStdString(), QStringLiteral("autoRecord 0, apiBase http://localhost:9, written 0, language fr | settings: "
                                  "the settings file cannot be read any more (it is not a regular file); it "
                                  "is left as it is and the changes of this run are kept in memory")
                                     .toStdString());
    struct stat info {};
    // stat() looks at the entry without opening it, so the parent cannot be blocked by the FIFO
    // the child left behind.
    ASSERT_EQ(::stat(QFile::encodeName(path).constData(), &info), 0);
    EXPECT_TRUE(S_ISFIFO(info.st_mode));
}

} // namespace
