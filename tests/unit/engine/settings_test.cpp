#include "engine/system/Settings.h"

#include "support/FileSizeLimit.h"
#include "support/TestFiles.h"

#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <csignal>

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
    EXPECT_EQ(settings.language(), std::nullopt);
    EXPECT_EQ(settings.apiBase(), std::nullopt);
    EXPECT_TRUE(settings.skippedMeetings().isEmpty());
    EXPECT_FALSE(QFile::exists(path)); // reading wrote nothing
}

TEST(Settings, ValuesSurviveAReopenUnderTheirKeys) {
    QTemporaryDir dir;
    const QString path = dir.path() + QStringLiteral("/settings.ini");
    const QStringList skipped = {QStringLiteral("1773065107\nWeekly sync"), QStringLiteral("1773070000\nA, b; c=d")};
    {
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
    EXPECT_TRUE(again.stored(QStringLiteral("autoRecord")).isValid());
    EXPECT_TRUE(again.stored(Settings::screenCheckedKey()).isValid());
    // One skipped meeting reads back as a list of one.
    again.setSkippedMeetings({skipped[0]});
    EXPECT_EQ(IniSettings(path).skippedMeetings(), QStringList{skipped[0]});
}

TEST(Settings, ScreenCheckKeyNamesTheVersion) {
    EXPECT_EQ(Settings::screenCheckedKey(QStringLiteral("1.4.2")), QStringLiteral("screenChecked-1.4.2"));
    EXPECT_EQ(Settings::screenCheckedKey(QString()), QStringLiteral("screenChecked-dev"));
}

TEST(Settings, HandWrittenFileValues) {
    QTemporaryDir dir;
    const QString path = dir.path() + QStringLiteral("/settings.ini");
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
    EXPECT_EQ(settings.writes(QStringLiteral("autoRecord")), 2);
    EXPECT_EQ(settings.writes(QStringLiteral("recordScreen")), 0);
    Settings::setApp(&settings);
    EXPECT_EQ(&Settings::app(), &settings);
    Settings::setApp(nullptr);
}

TEST(Settings, AWriteTheDiskRefusesIsReportedAndALaterOneThatFitsIsNot) {
    std::signal(SIGXFSZ, SIG_IGN);
    QTemporaryDir dir;
    const QString path = dir.path() + QStringLiteral("/settings.ini");
    IniSettings settings(path);
    ASSERT_TRUE(settings.store(QString::fromLatin1(Settings::languageKey), QStringLiteral("fr")));
    const QByteArray before = kalto::testkit::readAll(path);
    {
        kalto::test::FileSizeLimit limit(before.size() + 8);
        EXPECT_FALSE(settings.store(QString::fromLatin1(Settings::apiBaseKey),
                                    QStringLiteral("https://a.long.address.example.com/recorder")));
    }
    EXPECT_EQ(kalto::testkit::readAll(path), before);
    // The same store, with room again: the change kept in memory goes out with the next write.
    EXPECT_TRUE(settings.store(QString::fromLatin1(Settings::languageKey), QStringLiteral("en")));
    IniSettings again(path);
    EXPECT_EQ(again.language(), QStringLiteral("en"));
    EXPECT_EQ(again.apiBase(), QStringLiteral("https://a.long.address.example.com/recorder"));
    std::signal(SIGXFSZ, SIG_DFL);
}

} // namespace
