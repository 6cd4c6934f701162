// Every file the app replaces whole (recording records, the widget snapshot, the settings, the login
// item) on a disk that runs out of room while it writes: the old file stays as it was, and the writer
// says the write failed.
#include "core/base/Files.h"
#include "core/meetings/WidgetSnapshot.h"
#include "core/recordings/RecordingStore.h"
#include "engine/system/Autostart.h"
#include "engine/system/Settings.h"

#include "support/FileSizeLimit.h"
#include "support/TestFiles.h"

#include <QDir>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <csignal>
#include <functional>

using namespace kalto;

namespace {

// Smaller than every file below: what a full disk lets through.
constexpr rlim_t roomBytes = 64;

Recording record(double durationSec) {
    Recording r = Recording::make(QStringLiteral("0F8FAD5B-D9CB-469F-A165-70867728950E"),
                                  QStringLiteral("Weekly sync"), CallApp::meet, Date{1734400000123.5},
                                  QUrl(QStringLiteral("https://meet.google.com/abc-defg-hij")));
    r.durationSec = durationSec;
    r.status = Recording::Status::failed;
    return r;
}

WidgetSnapshot snapshot(int calls) {
    WidgetSnapshot s;
    s.language = QStringLiteral("en");
    s.ready = true;
    s.recent = {WidgetSnapshot::Recent{QStringLiteral("Quarterly review with the whole team"), 3, true,
                                       QUrl(QStringLiteral("https://crm.example.com/m/1"))}};
    s.week = {calls, 0, 0, 0, 0, 0, 0};
    s.updatedAt = Date{1710000000999.75};
    return s;
}

const QString recordId = record(0).id;

// One writer: where its file is, and a write of generation 0 (the good file) or 1 (the one the full
// disk cuts short); a write gives whether it said it succeeded.
struct Writer {
    const char *name;
    QString file;
    std::function<bool(const QString &dir, int generation)> write;
};

std::vector<Writer> writers() {
    const QString records = QStringLiteral("Recordings");
    return {
        {"files::writeAtomically", QStringLiteral("plain.bin"),
         [](const QString &dir, int generation) {
             return files::writeAtomically(dir + QStringLiteral("/plain.bin"),
                                           QByteArray(generation ? 4096 : 100, generation ? 'n' : 'o'));
         }},
        {"RecordingStore::put", records + u'/' + recordId + QStringLiteral(".json"),
         [records](const QString &dir, int generation) {
             RecordingStore store(dir + u'/' + records);
             return store.put(record(generation ? 61.5 : 12.0)) == RecordingStore::Outcome::written;
         }},
        {"RecordingStore::update", records + u'/' + recordId + QStringLiteral(".json"),
         [records](const QString &dir, int generation) {
             RecordingStore store(dir + u'/' + records);
             if (!generation)
                 return store.put(record(12.0)) == RecordingStore::Outcome::written;
             return store.update(recordId, [](Recording &r) {
                 r.durationSec = 61.5;
                 r.turns = {Turn{0.0, 1.5, Side::host}, Turn{1.5, 4.2, Side::guests}};
             }) == RecordingStore::Outcome::written;
         }},
        {"RecordingStore::markSaved", records + u'/' + recordId + QStringLiteral(".json"),
         [records](const QString &dir, int generation) {
             RecordingStore store(dir + u'/' + records);
             if (!generation) {
                 testkit::writeFile(store.videoURL(recordId).toLocalFile(), QByteArray(10, 'v'));
                 return store.put(record(12.0)) == RecordingStore::Outcome::written;
             }
             store.markSaved(record(12.0));
             // Marked saved only when the record says so: the video is kept otherwise.
             return store.videoBytes(recordId) == 0;
         }},
        {"WidgetSnapshot::write", QStringLiteral("group/widget.json"),
         [](const QString &dir, int generation) {
             return snapshot(generation ? 5 : 1).write(dir + QStringLiteral("/group"));
         }},
        {"IniSettings::store", QStringLiteral("config/settings.ini"),
         [](const QString &dir, int generation) {
             IniSettings settings(dir + QStringLiteral("/config/settings.ini"));
             if (!generation)
                 return settings.store(QString::fromLatin1(Settings::languageKey), QStringLiteral("fr"));
             QStringList skipped;
             for (int i = 0; i < 20; ++i)
                 skipped << QStringLiteral("17730651%1\nWeekly sync").arg(i);
             return settings.store(QString::fromLatin1(Settings::skippedMeetingsKey), skipped);
         }},
        {"IniSettings::forget", QStringLiteral("config/settings.ini"),
         [](const QString &dir, int generation) {
             IniSettings settings(dir + QStringLiteral("/config/settings.ini"));
             if (!generation) {
                 QStringList skipped;
                 for (int i = 0; i < 20; ++i)
                     skipped << QStringLiteral("17730651%1\nWeekly sync").arg(i);
                 return settings.store(QString::fromLatin1(Settings::skippedMeetingsKey), skipped) &&
                        settings.store(QString::fromLatin1(Settings::languageKey), QStringLiteral("fr"));
             }
             // Still longer than the room left, though shorter than the file it replaces.
             return settings.forget(QString::fromLatin1(Settings::languageKey));
         }},
        {"Autostart::setEnabled", QStringLiteral("autostart/app.desktop"),
         [](const QString &dir, int generation) {
             return Autostart(dir + QStringLiteral("/autostart"),
                              generation ? QStringLiteral("/opt/kalto/a/much/longer/path/to/kalto-recorder")
                                         : QStringLiteral("/opt/k/kalto"),
                              QStringLiteral("app"))
                 .setEnabled(true);
         }},
    };
}

TEST(AtomicWrites, AFullDiskKeepsTheOldFileWholeAndFailsTheWrite) {
    // As the app does: a file-size limit then fails the write instead of ending the process.
    std::signal(SIGXFSZ, SIG_IGN);
    for (const Writer &w : writers()) {
        SCOPED_TRACE(w.name);
        QTemporaryDir dir;
        ASSERT_TRUE(dir.isValid());
        ASSERT_TRUE(w.write(dir.path(), 0));
        const QString file = dir.filePath(w.file);
        const QByteArray good = testkit::readAll(file);
        ASSERT_FALSE(good.isEmpty());
        const QStringList before = QDir(QFileInfo(file).path()).entryList(QDir::Files | QDir::Hidden);

        bool wrote = true;
        {
            test::FileSizeLimit limit(roomBytes);
            wrote = w.write(dir.path(), 1);
        }
        EXPECT_FALSE(wrote) << "the writer said the cut-short write succeeded";
        const QByteArray kept = testkit::readAll(file);
        EXPECT_TRUE(kept == good) << "the old file was not kept whole: " << kept.size() << " bytes of "
                                  << good.size();
        // No half-written temporary file is left beside it.
        const QStringList after = QDir(QFileInfo(file).path()).entryList(QDir::Files | QDir::Hidden);
        EXPECT_TRUE(after == before) << qPrintable(after.join(u' '));

        // With room again, the same write goes through.
        EXPECT_TRUE(w.write(dir.path(), 1));
        EXPECT_FALSE(testkit::readAll(file) == good);
    }
    std::signal(SIGXFSZ, SIG_DFL);
}

} // namespace
