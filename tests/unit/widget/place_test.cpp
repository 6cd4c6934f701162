// Where the widget's window goes: the centre of the primary screen the first time, where the user
// left its family afterwards, pulled wholly onto a screen when the screens changed; and the file
// that keeps the places.
#include "widget/model/WidgetPlace.h"

#include "support/InChild.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <cstdio>
#include <functional>
#include <vector>

#include <sys/stat.h>
#include <unistd.h>

using namespace kalto::widget;

namespace {

// Each case places one 364 by 170 widget and compares the top-left corner that placeWidget
// returns. A saved corner is kept when the whole window fits on a screen, and otherwise moved by
// the least amount that brings it wholly on. Both axes are corrected separately, so (3000, -150)
// with only the laptop left becomes (1920 - 364, 32) = (1556, 32).
TEST(WidgetPlace, PlacesOnTheScreens) {
    const QSize medium(364, 170);
    // A laptop screen under a panel of 32, and a monitor to its right that sits higher.
    const QRect laptop(0, 32, 1920, 1048);
    // Its negative top and its left edge at 1920 make sure that no code takes 0 as the smallest
    // coordinate: (3000, -150) is a good place here and has to come back unchanged.
    const QRect monitor(1920, -200, 2560, 1440);
    struct Case {
        const char *name;
        // Empty means the user has not placed this family yet, which selects centring instead of
        // pulling onto a screen.
        std::optional<QPoint> saved;
        // The order matters: the first screen counts as the primary one, used for centring and for
        // a saved place that touches no screen.
        std::vector<QRect> screens;
        QPoint expected;
    };
    // Centring on the laptop gives (1920 - 364) / 2 = 778 and 32 + (1048 - 170) / 2 = 471. Across
    // the seam the larger share decides: from x = 1800 the widget has 120 pixels on the laptop and
    // 244 on the monitor, so it moves to 1920; from 1700 the shares are 220 and 144, so it moves
    // back to 1556. On the 300 by 100 screen the right and bottom limits would be negative, and
    // the top-left limit wins.
    const std::vector<Case> cases{
        {"never placed: the primary screen's centre", std::nullopt, {laptop, monitor}, {778, 471}},
        {"never placed, the monitor primary", std::nullopt, {monitor, laptop}, {1920 + 1098, -200 + 635}},
        {"left on the laptop", QPoint(100, 900), {laptop, monitor}, {100, 900}},
        {"left on the monitor", QPoint(3000, -150), {laptop, monitor}, {3000, -150}},
        {"at the very corner", QPoint(1920 - 364, 1080 - 170), {laptop}, {1556, 910}},
        {"over the panel", QPoint(500, 10), {laptop, monitor}, {500, 32}},
        {"half past the bottom edge", QPoint(300, 1000), {laptop}, {300, 910}},
        {"mostly on the monitor, across the seam", QPoint(1800, 100), {laptop, monitor}, {1920, 100}},
        {"mostly on the laptop, across the seam", QPoint(1700, 100), {laptop, monitor}, {1556, 100}},
        {"the monitor unplugged", QPoint(3000, -150), {laptop}, {1556, 32}},
        {"the screen made smaller", QPoint(1500, 900), {QRect(0, 0, 1280, 720)}, {916, 550}},
        {"far off every screen: onto the primary", QPoint(-5000, 9000), {laptop, monitor}, {0, 910}},
        {"a screen smaller than the widget: its top-left corner stays on it",
         QPoint(50, 50),
         {QRect(0, 0, 300, 100)},
         {0, 0}},
        {"no screen at all", QPoint(12, 34), {}, {12, 34}},
        {"no screen, never placed", std::nullopt, {}, {0, 0}},
    };
    for (const Case &c : cases)
        EXPECT_EQ(placeWidget(c.saved, medium, c.screens), c.expected) << c.name;
}

TEST(WidgetPlaces, KeepsAPlacePerFamilyAcrossInstances) {
    QTemporaryDir dir;
    // The folders in between do not exist yet, so the first write has to create them.
    const QString file = dir.filePath(QStringLiteral("state/Kalto Recorder/widget.ini"));
    {
        // This instance is gone at the end of the block, so what the second one reads can come
        // only from the file.
        WidgetPlaces places(file);
        EXPECT_FALSE(places.read(Family::small));
        places.write(Family::small, QPoint(10, 20));
        places.write(Family::large, QPoint(-300, 5));
        // A second write for the same family replaces the first and must leave the place of the
        // large family alone.
        places.write(Family::small, QPoint(11, 21));
    }
    WidgetPlaces again(file);
    EXPECT_EQ(again.read(Family::small), QPoint(11, 21));
    // A family that was not written stays without a place even though the file now exists.
    EXPECT_FALSE(again.read(Family::medium));
    EXPECT_EQ(again.read(Family::large), QPoint(-300, 5));
}

TEST(WidgetPlaces, AnUnreadablePlaceIsNone) {
    QTemporaryDir dir;
    const QString file = dir.filePath(QStringLiteral("widget.ini"));
    QFile raw(file);
    ASSERT_TRUE(raw.open(QIODevice::WriteOnly));
    // One kind of damage per family: x is not a number, y is absent, and the section has no usable
    // key. Half a place counts as none, so x=4 alone gives no point.
    raw.write("[small]\nx=left\ny=3\n[medium]\nx=4\n[large]\nnot an ini line\n");
    raw.close();
    WidgetPlaces places(file);
    EXPECT_FALSE(places.read(Family::small));
    EXPECT_FALSE(places.read(Family::medium));
    EXPECT_FALSE(places.read(Family::large));
    // Without a file nothing is read or written.
    WidgetPlaces nowhere{QString()};
    nowhere.write(Family::small, QPoint(1, 2));
    EXPECT_FALSE(nowhere.read(Family::small));
}

TEST(WidgetPlaces, AFileThatIsNotASmallRegularFileIsNeitherReadNorWritten) {
    QTemporaryDir dir;
    // Open to the ordinary user a child run as root becomes.
    QFile::setPermissions(dir.path(), QFileDevice::Permissions(0x7777));
    const QString file = dir.filePath(QStringLiteral("widget.ini"));
    // The first 18 bytes are a valid place, so a reader that took just the head of the file would
    // answer (10, 20). The padding puts the size 18 bytes over the limit, and only refusing the
    // whole file gives "none".
    QByteArray big = "[small]\nx=10\ny=20\n";
    big.append(QByteArray(WidgetPlaces::maxFileBytes, '#'));
    struct Case {
        const char *name;
        std::function<bool()> make;
    };
    const std::vector<Case> cases = {
        {"a FIFO", [&] { return ::mkfifo(QFile::encodeName(file).constData(), 0666) == 0; }},
        {"a link to /dev/zero", [&] { return QFile::link(QStringLiteral("/dev/zero"), file); }},
        {"a file larger than the limit",
         [&] {
             QFile raw(file);
             return raw.open(QIODevice::WriteOnly) && raw.write(big) == big.size();
         }},
    };
    for (const Case &c : cases) {
        // The entry of the previous case has to go first, because mkfifo and link both fail on a
        // name that is taken. For a link this removes the link and not its target.
        QFile::remove(file);
        ASSERT_TRUE(c.make()) << c.name;
        const QFileInfo before(file);
        // In a child process: a read that waits on the FIFO or reads /dev/zero fails the test
        // instead of hanging it.
        const kalto::testkit::ChildRun run = kalto::testkit::inChild(
            [&] {
                // The message becomes the child's output, so a failure here shows up in the
                // comparison with "none" below.
                if (!kalto::testkit::leaveRoot())
                    return QByteArray("could not leave root");
                WidgetPlaces places(file);
                // The write comes before the read so that a write which replaced the odd file with
                // a good one would show as "read".
                places.write(Family::small, QPoint(1, 2));
                return QByteArray(places.read(Family::small) ? "read" : "none");
            },
            256ll << 20, kalto::testkit::patienceMs);
        EXPECT_TRUE(run.ended) << c.name << ": the places file was waited on or read without end";
        EXPECT_EQ(run.output, QByteArray("none")) << c.name;
        const QFileInfo after(file);
        EXPECT_EQ(after.isSymLink(), before.isSymLink()) << c.name;
        EXPECT_EQ(after.size(), before.size()) << c.name;
        EXPECT_EQ(after.lastModified(), before.lastModified()) << c.name;
        // QDir::System is needed for the FIFO to be listed at all. The exact list also shows that
        // no temporary file was left beside it.
        EXPECT_EQ(QDir(dir.path()).entryList(QDir::AllEntries | QDir::System | QDir::NoDotAndDotDot),
                  QStringList{QStringLiteral("widget.ini")})
            << c.name;
    }
}

TEST(WidgetPlaces, ABadFileIsNamedOnStandardErrorOncePerRun) {
    QTemporaryDir dir;
    const QString file = dir.filePath(QStringLiteral("widget.ini"));
    ASSERT_TRUE(QDir().mkdir(file)); // a folder where the file goes
    // In a child process, a run of its own, with its standard error caught: read at start, written
    // at the end of each of several drags, by more than one holder of the file.
    const kalto::testkit::ChildRun run = kalto::testkit::inChild([&] {
        // Standard error becomes the pipe's write end and the spare descriptor is closed, leaving
        // one writer; otherwise the read loop below would wait forever for the end of the data.
        int caught[2];
        if (::pipe(caught) != 0 || ::dup2(caught[1], STDERR_FILENO) < 0)
            return QByteArray("could not catch standard error");
        ::close(caught[1]);
        WidgetPlaces places(file);
        places.read(Family::small);
        for (int i = 0; i < 3; ++i)
            places.write(Family::small, QPoint(i, i));
        // New holders of the same file must stay silent too, so the memory of having reported it
        // cannot live in a single instance.
        WidgetPlaces(file).read(Family::large);
        WidgetPlaces(file).write(Family::large, QPoint(5, 5));
        // Buffered text has to reach the pipe before its last write end closes. Nothing reads
        // until then, so the output must fit in the pipe's buffer, which one line does.
        std::fflush(stderr);
        ::close(STDERR_FILENO);
        QByteArray text;
        char buffer[4096];
        for (ssize_t n; (n = ::read(caught[0], buffer, sizeof buffer)) > 0;)
            text.append(buffer, n);
        return text;
    });
    ASSERT_TRUE(run.ok);
    // Six failing calls on three instances, reads and writes mixed, add up to one line.
    EXPECT_EQ(run.output.count('\n'), 1) << run.output.toStdString();
    EXPECT_TRUE(
        run.output.startsWith("kalto-widget: the places file " + QFile::encodeName(file) + " cannot be read"))
        << run.output.toStdString();
    // The failed writes must not have replaced the folder with a file.
    EXPECT_TRUE(QFileInfo(file).isDir());
}

TEST(WidgetPlaces, TheFileIsInTheUsersStateFolder) {
    const QByteArray before = qgetenv("XDG_STATE_HOME");
    qputenv("XDG_STATE_HOME", "/somewhere/state");
    EXPECT_EQ(WidgetPlaces::defaultFile(), QStringLiteral("/somewhere/state/Kalto Recorder/widget.ini"));
    qputenv("XDG_STATE_HOME", "relative/state"); // ignored, as the XDG rules say
    // Only the end is compared, since the home folder in front of it depends on who runs the test.
    EXPECT_TRUE(
        WidgetPlaces::defaultFile().endsWith(QStringLiteral("/.local/state/Kalto Recorder/widget.ini")));
    qputenv("XDG_STATE_HOME", before);
}

} // namespace
