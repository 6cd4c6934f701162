// The home window on a Model driven by fakes: the view-model follows the Model and calls its
// operations; the view loads offscreen without a warning, is 776 wide, grows with its content,
// rebuilds on a language change and lets faces fall back; and the states render for review.
#include "AppTestSupport.h"
#include "app/home/FacePicture.h"
#include "app/home/HomeViewModel.h"
#include "app/widget/MeetingFacts.h"
#include "app/windows/ShellWindows.h"
#include "fakes/engine/ModelHarness.h"
#include "support/QtPrint.h"

#include <QCursor>
#include <QDir>
#include <QImage>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickWindow>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include <QDir>
#include <QFile>

#include <gtest/gtest.h>

using namespace kalto;

namespace {

const QString A = QStringLiteral("A");

QStringList g_warnings;
QtMessageHandler g_previous = nullptr;
void collectWarnings(QtMsgType type, const QMessageLogContext &context, const QString &message) {
    // The offscreen platform cannot pass on a window's size limits: its own note, not the view's.
    if (type != QtDebugMsg && type != QtInfoMsg && !message.contains(QLatin1String("propagateSizeHints")))
        g_warnings.append(message);
    if (g_previous)
        g_previous(type, context, message);
}

// The clock at Wednesday 11 March 2026, 10:07:42 in Toronto.
Date wednesday(const QTimeZone &zone) {
    return Date{double(QDateTime(QDate(2026, 3, 11), QTime(10, 7, 42), zone).toMSecsSinceEpoch())};
}

// A signed-in model on fakes with the clock on a Wednesday; `arrange` fills the service first.
Model &launchHome(ModelHarness &h, const std::function<void()> &arrange = {}) {
    testkit::guiApp();
    h.clock->set(wednesday(h.zone));
    h.settings.setScreenChecked(true);
    h.settings.setLoginItemSet(true);
    h.settings.setLanguage(QStringLiteral("en"));
    h.signIn->add(A, ModelHarness::profile(A));
    h.service->profiles[A] = ModelHarness::profile(A);
    if (arrange)
        arrange();
    Model &m = h.launch();
    ModelHarness::settle();
    h.tick();
    ModelHarness::settle();
    h.journal.clear();
    return m;
}

NextMeeting reviewIn(const ModelHarness &h, double seconds) {
    NextMeeting m = h.meeting(QStringLiteral("Design review"), seconds, 1800);
    m.link = QUrl(QStringLiteral("https://meet.google.com/abc-defg-hij"));
    m.guests = {QStringLiteral("ann@acme.com"), QStringLiteral("Bo Lind"), QStringLiteral("Cy Park")};
    return m;
}

std::vector<UpcomingMeeting> fourComing(const ModelHarness &h, const NextMeeting &next) {
    std::vector<UpcomingMeeting> rows{UpcomingMeeting{next, 3}};
    const char *titles[] = {"Weekly sync", "Hiring panel", "1:1 with Dee", "Board prep"};
    const char *links[] = {"https://zoom.us/j/1", nullptr, "https://kalto.app/meet/dee",
                           "https://acme.webex.com/x"};
    const int guests[] = {6, 1, 0, 2};
    for (int i = 0; i < 4; ++i) {
        NextMeeting m =
            h.meeting(QString::fromLatin1(titles[i]), 3600.0 * (i + 1) + 1800 + 86400.0 * (i / 2), 1800);
        if (links[i])
            m.link = QUrl(QString::fromLatin1(links[i]));
        if (i == 0)
            m.people = {Person{QStringLiteral("eve@acme.com"), QStringLiteral("Eve Ray"), std::nullopt},
                        Person{QStringLiteral("fox@acme.com"), std::nullopt, std::nullopt}};
        rows.push_back(UpcomingMeeting{m, guests[i]});
    }
    return rows;
}

QQuickItem *child(QQuickItem *root, const QString &name) {
    if (!root)
        return nullptr;
    for (QQuickItem *item : root->childItems()) {
        if (item->objectName() == name)
            return item;
        if (QQuickItem *found = child(item, name))
            return found;
    }
    return nullptr;
}
QString textOf(QObject *item) {
    return item ? item->property("text").toString() : QString();
}
bool shown(QQuickItem *item) {
    return item && item->isVisible();
}
// The name the item gives assistive technology: its Accessible.name in QML.
QString accessibleName(QQuickItem *item) {
    if (!item)
        return QStringLiteral("(no item)");
    for (QObject *attached : item->children())
        if (qstrcmp(attached->metaObject()->className(), "QQuickAccessibleAttached") == 0)
            return attached->property("name").toString();
    return QStringLiteral("(no name)");
}

} // namespace

TEST(HomeViewModelTest, HeaderAndTheNextCallFollowTheModel) {
    ModelHarness h;
    Model &m = launchHome(h, [&] { h.service->nextMeetings[A] = reviewIn(h, 300); });
    HomeViewModel vm;
    vm.setPlace(home::Place{h.zone, QStringLiteral("CA")});
    vm.setModelObject(&m);
    QSignalSpy changes(&vm, &HomeViewModel::nextChanged);

    EXPECT_EQ(vm.pill().value("text").toString(), QStringLiteral("Ready to record"));
    EXPECT_TRUE(vm.showRecordNow());
    EXPECT_EQ(vm.nowKindText(), QStringLiteral("next"));
    EXPECT_EQ(vm.nowTitle(), QStringLiteral("Next call"));
    QVariantMap next = vm.next();
    EXPECT_EQ(next.value("when").toString(), QStringLiteral("5 min"));
    EXPECT_EQ(next.value("title").toString(), QStringLiteral("Design review"));
    EXPECT_EQ(next.value("joinText").toString(), QStringLiteral("Join on Google Meet"));
    EXPECT_EQ(next.value("openKind").toString(), QStringLiteral("plain"));
    EXPECT_EQ(next.value("guestLine").toString(), QStringLiteral("ann@acme.com, Bo Lind and 1 more"));
    EXPECT_EQ(vm.nextFaces().size(), 3);
    EXPECT_EQ(next.value("skipText").toString(),
              QStringLiteral("Recording starts by itself when the call begins."));

    // The clock counts down with the Model's ticks; the faces, which stay the same, are not
    // announced again (the views keep them, with the pictures they loaded).
    QSignalSpy faces(&vm, &HomeViewModel::nextFacesChanged);
    QSignalSpy rows(&vm, &HomeViewModel::comingRowsChanged);
    h.tick(60);
    EXPECT_EQ(vm.next().value("when").toString(), QStringLiteral("4 min"));
    EXPECT_GT(changes.count(), 0);
    EXPECT_EQ(faces.count(), 0);
    EXPECT_EQ(rows.count(), 0);

    // The buttons call the Model.
    vm.join();
    EXPECT_EQ(h.journal.with("open: "), QStringList{"https://meet.google.com/abc-defg-hij"});
    vm.toggleSkip();
    EXPECT_TRUE(vm.next().value("skipped").toBool());
    EXPECT_EQ(vm.next().value("skipButton").toString(), QStringLiteral("Record it"));
    vm.toggleSkip();
    EXPECT_FALSE(vm.next().value("skipped").toBool());
    m.setAutoRecord(false);
    EXPECT_EQ(vm.pill().value("text").toString(), QStringLiteral("Asks before recording"));
    EXPECT_EQ(vm.next().value("skipText").toString(),
              QStringLiteral("You’ll be asked before recording starts."));

    int settingsShown = 0;
    vm.openSettings(); // nothing bound yet: nothing happens
    m.onShowSettings = [&] { ++settingsShown; };
    vm.openSettings();
    EXPECT_EQ(settingsShown, 1);

    // Once the meeting has ended the card says no call is coming.
    h.tick(1800 + 300 - 60 - 2);                         // the launch took one tick
    EXPECT_EQ(vm.nowKindText(), QStringLiteral("next")); // one second before its end
    h.tick();
    EXPECT_EQ(vm.nowKindText(), QStringLiteral("none"));
}

TEST(HomeViewModelTest, RecordingShowsTheLiveCallAndHidesRecordNow) {
    ModelHarness h;
    Model &m = launchHome(h, [&] { h.service->nextMeetings[A] = reviewIn(h, 300); });
    HomeViewModel vm;
    vm.setPlace(home::Place{h.zone, QStringLiteral("GB")});
    vm.setModelObject(&m);

    h.startRecording(Model::noCall(), m.now());
    ModelHarness::settle();
    EXPECT_FALSE(vm.showRecordNow());
    EXPECT_EQ(vm.nowKindText(), QStringLiteral("live"));
    EXPECT_EQ(vm.nowTitle(), QStringLiteral("Recording now"));
    EXPECT_EQ(vm.pill().value("text").toString(), QStringLiteral("Recording"));
    h.tick(65);
    const QVariantMap live = vm.live();
    EXPECT_EQ(live.value("clock").toString(), QStringLiteral("01:05"));
    EXPECT_EQ(live.value("startedAt").toString(), QStringLiteral("Started at 10:07"));
    EXPECT_EQ(live.value("title").toString(), QStringLiteral("Zoom call"));

    vm.stopAndSave();
    ModelHarness::settle();
    EXPECT_TRUE(h.journal.with("log: ").contains("stop: Stop and save"));
    h.captures->releaseAll();
    ModelHarness::settle();
    EXPECT_NE(vm.nowKindText(), QStringLiteral("live"));
    EXPECT_TRUE(vm.showRecordNow());
}

TEST(HomeViewModelTest, RecordingsComingMeetingsAndTheWeek) {
    ModelHarness h;
    const Date now = wednesday(h.zone);
    const double day = 86400;
    const auto atDay = [&](int offset, double hour) {
        const QDate date = QDateTime::fromMSecsSinceEpoch(qint64(now.ms), h.zone).date().addDays(offset);
        return double(QDateTime(date, QTime(int(hour), 0), h.zone).toSecsSinceEpoch());
    };
    Model &m = launchHome(h, [&] {
        NextMeeting next = reviewIn(h, 300);
        h.service->nextMeetings[A] = next;
        h.service->upcomingMeetings[A] = fourComing(h, next);
        // Monday 3, Tuesday 1, Wednesday 2; an older one and an unsaved one.
        int n = 0;
        for (const auto &[offset, count] : std::vector<std::pair<int, int>>{{-2, 3}, {-1, 1}, {0, 2}})
            for (int i = 0; i < count; ++i, ++n)
                h.storeRecording(QStringLiteral("S%1").arg(n), Recording::Status::saved, atDay(offset, 8 + i),
                                 QStringLiteral("m%1").arg(n), A, QStringLiteral("Call %1").arg(n));
        h.storeRecording("OLD", Recording::Status::saved, now.seconds() - 9 * day, std::nullopt, A,
                         QStringLiteral("Old call"));
        h.storeRecording("U1", Recording::Status::failed, now.seconds() - 600, std::nullopt, A,
                         QStringLiteral("Unsaved call"));
        // The start-up pass tries it again and the service is unreachable: it stays unsaved.
        const QString video = QDir(h.recordingsFolder()).filePath(QStringLiteral("U1.mp4"));
        QFile file(video);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly) && file.write("movie") == 5);
        file.close();
        h.media->durations[video] = 60;
        h.service->errors[QStringLiteral("begin A")] = SaveError::offline;
        RecentInfo info;
        info.notes["m5"] = MeetingNotes::ready(3);
        info.notes["m4"] = MeetingNotes::writing();
        info.notes["m3"] = MeetingNotes::none();
        h.service->recentInfos[A] = info;
    });
    HomeViewModel vm;
    vm.setPlace(home::Place{h.zone, QStringLiteral("GB")});
    vm.setModelObject(&m);

    const QVariantList unsaved = vm.unsavedRows();
    ASSERT_EQ(unsaved.size(), 1);
    EXPECT_EQ(unsaved[0].toMap().value("title").toString(), QStringLiteral("Unsaved call"));
    EXPECT_EQ(unsaved[0].toMap().value("detail").toString(), QStringLiteral("Today at 09:57 · 1 min"));
    EXPECT_EQ(unsaved[0].toMap().value("chip").toMap().value("tone").toString(), QStringLiteral("warn"));

    QMap<QString, QVariantMap> recent;
    for (const QVariant &row : vm.recentRows())
        recent.insert(row.toMap().value("id").toString(), row.toMap());
    ASSERT_TRUE(recent.contains("S5"));
    EXPECT_EQ(recent["S5"].value("chip").toMap().value("text").toString(), QStringLiteral("3 next steps"));
    EXPECT_EQ(recent["S4"].value("chip").toMap().value("text").toString(), QStringLiteral("Writing notes…"));
    EXPECT_TRUE(recent["S3"].value("chip").toMap().isEmpty()); // notes none: no chip
    EXPECT_TRUE(recent["S2"].value("chip").toMap().isEmpty()); // no entry: no chip
    EXPECT_EQ(recent["S3"].value("detail").toString(), QStringLiteral("Yesterday · 1 min"));
    if (recent.contains("OLD")) {
        EXPECT_FALSE(recent["OLD"].value("opens").toBool());
        EXPECT_EQ(recent["OLD"].value("detail").toString(), QStringLiteral("Mon, Mar 2 · 1 min"));
    }
    EXPECT_EQ(vm.recentLink(), QStringLiteral("See all"));

    // A saved recording without a registration ignores clicks; with one it opens the meeting.
    h.journal.clear();
    vm.openRecent("OLD");
    EXPECT_TRUE(h.journal.with("open: ").isEmpty());
    vm.openRecent("S5");
    ASSERT_EQ(h.journal.with("open: ").size(), 1);
    EXPECT_TRUE(h.journal.with("open: ").front().contains("m5"));
    vm.retry("U1"); // saving again belongs to the Model; the row stays until it is saved
    EXPECT_EQ(vm.unsavedRows().size(), 1);

    // Coming up: the next meeting left out, four rows.
    const QVariantList coming = vm.comingRows();
    ASSERT_EQ(coming.size(), 4);
    const QVariantMap first = coming[0].toMap();
    EXPECT_EQ(first.value("title").toString(), QStringLiteral("Weekly sync"));
    EXPECT_EQ(first.value("detail").toString(), QStringLiteral("Zoom · 6 people"));
    EXPECT_EQ(first.value("day").toString(), QStringLiteral("Today"));
    EXPECT_EQ(first.value("time").toString(), QStringLiteral("11:37"));
    EXPECT_EQ(first.value("faces").toList().size(), 2);
    EXPECT_EQ(coming[1].toMap().value("detail").toString(), QStringLiteral("1 person"));
    EXPECT_EQ(coming[2].toMap().value("detail").toString(), QStringLiteral("Kalto"));
    EXPECT_EQ(coming[2].toMap().value("day").toString(), QStringLiteral("Tomorrow"));
    EXPECT_EQ(vm.comingLink(), QStringLiteral("Open schedule"));
    h.journal.clear();
    vm.openComing(first.value("id").toString());
    ASSERT_EQ(h.journal.with("open: ").size(), 1);
    EXPECT_TRUE(h.journal.with("open: ").front().contains("/app/scheduling/day/2026-03-11"));
    vm.openSchedule();
    EXPECT_EQ(h.journal.with("open: ").size(), 2);

    // The week: Wednesday is today, counts 3, 1, 2.
    const QVariantMap week = vm.week();
    const QVariantList days = week.value("days").toList();
    ASSERT_EQ(days.size(), 7);
    QList<int> counts;
    for (const QVariant &d : days)
        counts.append(d.toMap().value("count").toInt());
    EXPECT_EQ(counts, (QList<int>{3, 1, 2, 0, 0, 0, 0}));
    EXPECT_TRUE(days[2].toMap().value("isToday").toBool());
    EXPECT_TRUE(days[3].toMap().value("isLater").toBool());
    EXPECT_FALSE(days[1].toMap().value("isLater").toBool());
    EXPECT_EQ(days[1].toMap().value("accessibleName").toString(), QStringLiteral("T 1"));
    EXPECT_EQ(days[3].toMap().value("accessibleName").toString(), QStringLiteral("T"));
    EXPECT_EQ(week.value("summary").toString(), QStringLiteral("6 calls recorded this week, 6 min in all."));
}

TEST(HomeViewModelTest, LanguageChangeIsAnnouncedOnce) {
    ModelHarness h;
    Model &m = launchHome(h);
    HomeViewModel vm;
    vm.setModelObject(&m);
    QSignalSpy rebuilds(&vm, &HomeViewModel::languageChanged);
    m.setLanguage("fr");
    EXPECT_EQ(rebuilds.count(), 1);
    EXPECT_EQ(vm.nowTitle(), QStringLiteral("Prochain appel"));
    m.setLanguage("fr");
    EXPECT_EQ(rebuilds.count(), 1);
    m.setLanguage("en");
    EXPECT_EQ(rebuilds.count(), 2);
}

namespace {

// The home window made by the shell, on its own engine, with warnings collected.
struct HomeWindow {
    // `collects`: the warnings are collected from now until it goes (not for a second window).
    explicit HomeWindow(Model &m, bool collects = true) : collects(collects) {
        if (collects) {
            g_warnings.clear();
            g_previous = qInstallMessageHandler(collectWarnings);
        }
        prepareEngine(engine);
        windows = std::make_unique<ShellWindows>(
            engine, QVariantMap{{"model", QVariant::fromValue(static_cast<QObject *>(&m))}});
        window = windows->make(ShellWindowKind::home);
        if (window) {
            view = window->contentItem()->childItems().last();
            if (auto *vm = view->property("home").value<HomeViewModel *>())
                vm->setPlace(
                    home::Place{QTimeZone(QByteArrayLiteral("America/Toronto")), QStringLiteral("CA")});
        }
    }
    ~HomeWindow() {
        // The views go first and one more frame is drawn: the software renderer frees an image's
        // texture only at a frame after the image is gone, never when its window is deleted.
        if (QQuickItem *tree = find("tree")) {
            tree->setProperty("active", false);
            ModelHarness::settle(); // the views are deleted later
            window->update();
            QTest::qWait(50);
        }
        windows.reset();
        if (collects) {
            qInstallMessageHandler(g_previous);
            g_previous = nullptr;
        }
    }
    QQuickItem *find(const char *name) const { return child(view, QString::fromLatin1(name)); }
    QQmlEngine engine;
    std::unique_ptr<ShellWindows> windows;
    QQuickWindow *window = nullptr;
    QQuickItem *view = nullptr;
    bool collects = true;
};

} // namespace

TEST(HomeWindowTest, LoadsWithoutWarningsFollowsTheModelAndRebuildsOnALanguageChange) {
    ModelHarness h;
    QTemporaryDir avatars;
    h.settings.store(QString::fromLatin1(avatarBaseKey),
                     QUrl::fromLocalFile(avatars.path() + "/").toString());
    Model &m = launchHome(h, [&] {
        NextMeeting next = reviewIn(h, 300);
        h.service->nextMeetings[A] = next;
        h.service->upcomingMeetings[A] = fourComing(h, next);
    });
    HomeWindow home(m);
    ASSERT_TRUE(home.window);
    home.window->show();
    ModelHarness::settle();
    EXPECT_EQ(home.window->width(), 776);
    EXPECT_EQ(home.window->minimumWidth(), 776);
    EXPECT_EQ(home.window->maximumWidth(), 776);
    const int height = home.window->height();
    EXPECT_GT(height, 300);
    EXPECT_EQ(home.window->maximumHeight(), height);

    EXPECT_EQ(textOf(home.find("pill")), QStringLiteral("Ready to record"));
    EXPECT_TRUE(shown(home.find("recordNow")));
    EXPECT_EQ(textOf(home.find("when")), QStringLiteral("5 min"));
    EXPECT_EQ(textOf(home.find("join")), QStringLiteral("Join on Google Meet"));
    EXPECT_EQ(home.find("openInKalto")->property("kind").toString(), QStringLiteral("plain"));
    EXPECT_TRUE(shown(home.find("comingUp")));
    EXPECT_FALSE(shown(home.find("banner")));
    EXPECT_TRUE(shown(home.find("noRecordings")));
    EXPECT_EQ(textOf(home.find("footer")),
              QStringLiteral("Version ") + QCoreApplication::applicationVersion());

    // A redraw keeps the faces and the rows made before it.
    QQuickItem *face = home.find("face");
    QQuickItem *row = home.find("comingUp") ? child(home.find("comingUp"), "face") : nullptr;
    ASSERT_TRUE(face && row);
    h.tick(60);
    ModelHarness::settle();
    EXPECT_EQ(home.find("face"), face);
    EXPECT_EQ(child(home.find("comingUp"), "face"), row);
    EXPECT_EQ(textOf(home.find("when")), QStringLiteral("4 min"));

    // The join button calls the Model.
    h.journal.clear();
    QMetaObject::invokeMethod(home.find("join"), "clicked");
    EXPECT_EQ(h.journal.with("open: "), QStringList{"https://meet.google.com/abc-defg-hij"});
    // Return is the join button's key.
    h.journal.clear();
    home.window->requestActivate();
    ASSERT_TRUE(QTest::qWaitForWindowActive(home.window, testkit::patienceMs));
    QTest::keyClick(home.window, Qt::Key_Return);
    EXPECT_EQ(h.journal.with("open: "), QStringList{"https://meet.google.com/abc-defg-hij"});

    // The banner pushes the columns down; the window's height follows.
    h.menuBar->input.trayAvailable = false;
    h.tick(2);
    ModelHarness::settle();
    ASSERT_TRUE(m.iconHidden());
    EXPECT_TRUE(shown(home.find("banner")));
    // The layouts settle when the window is next drawn.
    EXPECT_TRUE(QTest::qWaitFor([&] { return home.window->height() > height; }, testkit::patienceMs))
        << home.window->height();
    EXPECT_EQ(home.window->width(), 776);

    // Recording: the live call, no record-now button.
    h.startRecording(Model::noCall(), m.now());
    h.tick(3);
    ModelHarness::settle();
    EXPECT_FALSE(shown(home.find("recordNow")));
    EXPECT_EQ(textOf(home.find("liveClock")), QStringLiteral("00:03"));
    EXPECT_EQ(textOf(home.find("pill")), QStringLiteral("Recording"));

    // French: the whole tree is made again with the new texts.
    QQuickItem *before = home.find("tree")->property("item").value<QQuickItem *>();
    m.setLanguage("fr");
    ModelHarness::settle();
    QQuickItem *after = home.find("tree")->property("item").value<QQuickItem *>();
    EXPECT_NE(before, after);
    EXPECT_EQ(textOf(home.find("pill")), QStringLiteral("Enregistrement"));
    EXPECT_EQ(textOf(home.find("stopAndSave")), QStringLiteral("Arrêter et sauvegarder"));
    EXPECT_EQ(textOf(home.find("bannerTitle")), QStringLiteral("L’icône de Kalto n’est pas visible"));
    EXPECT_EQ(home.window->width(), 776);

    EXPECT_TRUE(g_warnings.isEmpty()) << g_warnings.join("\n").toStdString();
}

// Each dot of the week tells a screen reader what it shows: the count, the dash of a past day or of
// today without calls, nothing but the letter for a later day.
TEST(HomeWindowTest, TheWeekDotsSayWhatTheyShow) {
    ModelHarness h;
    Model &m = launchHome(h, [&] {
        const QDateTime monday(QDate(2026, 3, 9), QTime(9, 0), h.zone);
        h.storeRecording(QStringLiteral("S1"), Recording::Status::saved, double(monday.toSecsSinceEpoch()),
                         QStringLiteral("m1"), A, QStringLiteral("Call"));
    });
    HomeWindow home(m);
    ASSERT_TRUE(home.window);
    home.window->show();
    ModelHarness::settle();
    QStringList names;
    for (int i = 0; i < 7; ++i)
        names.append(accessibleName(home.find(QStringLiteral("day%1").arg(i).toLatin1().constData())));
    // Wednesday today: Monday holds one call, Tuesday and today none, the rest are later.
    EXPECT_EQ(names.join(u'|'), QString::fromUtf8("M 1|T \u2013|W \u2013|T|F|S|S"));
}

TEST(HomeWindowTest, FacesFallBackFromPhotoToAvatarToInitials) {
    testkit::guiApp();
    QTemporaryDir folder;
    const QString base = QUrl::fromLocalFile(folder.path() + "/").toString();
    // The avatar service has a picture for ann only.
    const QUrl annAvatar = *gravatarURL(QStringLiteral("ann@acme.com"), base);
    QImage picture(8, 8, QImage::Format_ARGB32);
    picture.fill(Qt::red);
    ASSERT_TRUE(picture.save(folder.filePath(annAvatar.fileName()), "PNG"));
    const QString missingPhoto = QUrl::fromLocalFile(folder.filePath("missing.png")).toString();

    struct Case {
        const char *name;
        QStringList pictures;
        bool loads;
        int tried;
    };
    const std::vector<Case> cases{
        {"a photo that fails, then the avatar", {missingPhoto, annAvatar.toString()}, true, 1},
        {"both fail: initials", {missingPhoto, gravatarURL("bo@acme.com", base)->toString()}, false, 2},
        {"no pictures: initials at once", {}, false, 0},
    };
    QQmlEngine engine;
    prepareEngine(engine);
    registerHomeTypes();
    g_warnings.clear();
    g_previous = qInstallMessageHandler(collectWarnings);
    for (const Case &c : cases) {
        QQmlComponent component(&engine, QUrl("qrc:/qt/qml/Kalto/Windows/home/Face.qml"));
        std::unique_ptr<QObject> face(component.createWithInitialProperties(
            {{"pictures", c.pictures}, {"initials", "AL"}, {"tint", QColor(Qt::blue)}}));
        ASSERT_TRUE(face) << component.errorString().toStdString();
        // The loads happen in the background: the face shows its initials meanwhile.
        EXPECT_FALSE(face->property("pictureShown").toBool()) << c.name;
        EXPECT_TRUE(QTest::qWaitFor(
            [&] {
                return face->property("pictureShown").toBool() || face->property("tried").toInt() >= c.tried;
            },
            testkit::patienceMs));
        QTest::qWait(50);
        EXPECT_EQ(face->property("pictureShown").toBool(), c.loads) << c.name;
        EXPECT_EQ(face->property("tried").toInt(), c.tried) << c.name;
    }
    qInstallMessageHandler(g_previous);
    g_previous = nullptr;
    EXPECT_TRUE(g_warnings.isEmpty()) << g_warnings.join("\n").toStdString();
}

TEST(HomeWindowTest, EveryViewCompiles) {
    testkit::guiApp();
    QQmlEngine engine;
    prepareEngine(engine);
    registerHomeTypes();
    QStringList files{QStringLiteral(":/qt/qml/Kalto/Windows/HomeView.qml")};
    for (const QString &name : QDir(QStringLiteral(":/qt/qml/Kalto/Windows/home")).entryList({"*.qml"}))
        files.append(QStringLiteral(":/qt/qml/Kalto/Windows/home/") + name);
    EXPECT_GE(files.size(), 18);
    for (const QString &file : files) {
        QQmlComponent component(&engine, QUrl(QStringLiteral("qrc") + file));
        EXPECT_TRUE(component.isReady())
            << file.toStdString() << ": " << component.errorString().toStdString();
    }
}

namespace {
double leftOf(const QQuickItem *item) {
    return item->mapToScene(QPointF(0, 0)).x();
}
double rightOf(const QQuickItem *item) {
    return leftOf(item) + item->width();
}
} // namespace

// A flexible space in a row has the row's spacing on both sides of it: the gap before what follows
// it is spacing + its least length + spacing, as in the settings rows.
TEST(HomeWindowTest, FlexibleSpacesKeepTheRowsSpacingOnBothSides) {
    ModelHarness h;
    QTemporaryDir avatars;
    h.settings.store(QString::fromLatin1(avatarBaseKey),
                     QUrl::fromLocalFile(avatars.path() + "/").toString());
    const Date now = wednesday(h.zone);
    Model &m = launchHome(h, [&] {
        NextMeeting next = reviewIn(h, 300);
        h.service->nextMeetings[A] = next;
        h.service->upcomingMeetings[A] = fourComing(h, next);
        h.storeRecording(QStringLiteral("S5"), Recording::Status::saved, now.seconds() - 3600,
                         QStringLiteral("m5"), A, QStringLiteral("Call with notes"));
        h.storeRecording(QStringLiteral("S6"), Recording::Status::saved, now.seconds() - 7200,
                         QStringLiteral("m6"), A, QStringLiteral("Call without notes"));
        h.storeRecording("U1", Recording::Status::failed, now.seconds() - 600, std::nullopt, A,
                         QStringLiteral("Unsaved call"));
        const QString video = QDir(h.recordingsFolder()).filePath(QStringLiteral("U1.mp4"));
        QFile file(video);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly) && file.write("movie") == 5);
        file.close();
        h.media->durations[video] = 60;
        h.service->errors[QStringLiteral("begin A")] = SaveError::offline;
        RecentInfo info;
        info.notes["m5"] = MeetingNotes::ready(3);
        h.service->recentInfos[A] = info;
    });
    HomeWindow home(m);
    ASSERT_TRUE(home.window);
    home.window->show();
    ModelHarness::settle();
    QTest::qWait(100);

    // The recent list: title, a space of at least 4, the chip: 12 + 4 + 12.
    for (const char *row : {"recent:S5", "unsaved:U1"}) {
        QQuickItem *line = home.find(row);
        ASSERT_TRUE(line) << row;
        QQuickItem *text = child(line, "title")->parentItem();
        QQuickItem *chip = child(line, row[0] == 'r' ? "notes" : "save");
        ASSERT_TRUE(text && chip) << row;
        EXPECT_DOUBLE_EQ(leftOf(chip) - rightOf(text), 28) << row;
    }
    // Without a chip the space still ends the row: 12 + 4 before the row's padding of 12.
    QQuickItem *plain = home.find("recent:S6");
    ASSERT_TRUE(plain);
    EXPECT_FALSE(child(plain, "notes")->isVisible());
    EXPECT_DOUBLE_EQ(rightOf(plain) - rightOf(child(plain, "title")->parentItem()), 16 + 12);

    // The next call's skip row: text, a space of at least 8, the button: 8 + 8 + 8.
    EXPECT_DOUBLE_EQ(leftOf(home.find("skipButton")) - rightOf(home.find("skipText")), 24);

    // A coming meeting: texts, a space of at least 4, the faces when there are people, the chevron:
    // 14 + 4 + 14 before whichever comes first.
    int cards = 0, withFaces = 0;
    std::function<void(QQuickItem *)> visit = [&](QQuickItem *item) {
        for (QQuickItem *c : item->childItems()) {
            if (c->objectName().startsWith(QStringLiteral("coming:"))) {
                ++cards;
                QQuickItem *texts = child(c, "title")->parentItem();
                QQuickItem *faces = child(c, "faces");
                QQuickItem *next = faces && faces->isVisible() ? faces : child(c, "chevron");
                withFaces += next == faces;
                EXPECT_DOUBLE_EQ(leftOf(next) - rightOf(texts), 32) << c->objectName().toStdString();
            }
            visit(c);
        }
    };
    visit(home.view);
    EXPECT_EQ(cards, 4);
    EXPECT_EQ(withFaces, 1);
}

// Renders the home window's states in English and French; the pictures are written when
// KALTO_SCREENSHOT_DIR names a folder (scripts/screenshots).
TEST(HomeWindowTest, RendersEachStateInBothLanguages) {
    const QString folder = qEnvironmentVariable("KALTO_SCREENSHOT_DIR");
    const QString version = QCoreApplication::applicationVersion();
    QCoreApplication::setApplicationVersion(QStringLiteral("1.4.2")); // the footer's version
    struct State {
        const char *name;
        std::function<void(ModelHarness &)> arrange; // before launch
        std::function<void(ModelHarness &)> then;    // after launch
    };
    const std::vector<State> states{
        {"empty", {}, {}},
        {"next", [](ModelHarness &h) { h.service->nextMeetings[A] = reviewIn(h, 300); }, {}},
        {"recording", [](ModelHarness &h) { h.service->nextMeetings[A] = reviewIn(h, 300); },
         [](ModelHarness &h) {
             h.startRecording(Model::noCall(), h.clock->now().addingSeconds(-723));
             h.tick();
         }},
        {"banner",
         {},
         [](ModelHarness &h) {
             h.menuBar->input.trayAvailable = false;
             h.tick(2);
         }},
        {"coming",
         [](ModelHarness &h) {
             NextMeeting next = reviewIn(h, 300);
             h.service->nextMeetings[A] = next;
             h.service->upcomingMeetings[A] = fourComing(h, next);
         },
         {}},
        {"week",
         [](ModelHarness &h) {
             const Date now = h.clock->now();
             const QDate today = QDateTime::fromMSecsSinceEpoch(qint64(now.ms), h.zone).date();
             int n = 0;
             for (const auto &[offset, count] : std::vector<std::pair<int, int>>{{-2, 3}, {-1, 1}, {0, 2}})
                 for (int i = 0; i < count; ++i, ++n) {
                     const double at = double(
                         QDateTime(today.addDays(offset), QTime(8 + i, 30), h.zone).toSecsSinceEpoch());
                     h.storeRecording(QStringLiteral("S%1").arg(n), Recording::Status::saved, at,
                                      QStringLiteral("m%1").arg(n), A,
                                      QStringLiteral("Customer call %1").arg(n + 1));
                 }
             h.storeRecording("U1", Recording::Status::failed, now.seconds() - 900, std::nullopt, A,
                              QStringLiteral("Pricing follow-up"));
             RecentInfo info;
             info.notes["m5"] = MeetingNotes::ready(3);
             info.notes["m4"] = MeetingNotes::writing();
             info.notes["m3"] = MeetingNotes::ready(0);
             h.service->recentInfos[A] = info;
         },
         {}},
    };
    for (const char *language : {"en", "fr"}) {
        for (const State &state : states) {
            ModelHarness h;
            QTemporaryDir avatars; // no avatar service in a test: every face shows its initials
            h.settings.store(QString::fromLatin1(avatarBaseKey),
                             QUrl::fromLocalFile(avatars.path() + "/").toString());
            Model &m = launchHome(h, [&] {
                if (state.arrange)
                    state.arrange(h);
            });
            if (state.then)
                state.then(h);
            m.setLanguage(QString::fromLatin1(language));
            HomeWindow home(m);
            ASSERT_TRUE(home.window) << state.name;
            home.window->show();
            ModelHarness::settle();
            QTest::qWait(100);
            const QImage image = home.window->grabWindow();
            ASSERT_FALSE(image.isNull()) << state.name;
            EXPECT_EQ(image.width(), 776) << state.name;
            if (!folder.isEmpty()) {
                EXPECT_TRUE(
                    image.save(QStringLiteral("%1/home-%2-%3.png").arg(folder, state.name, language)));
            }
            EXPECT_TRUE(g_warnings.isEmpty()) << state.name << ": " << g_warnings.join("\n").toStdString();
        }
    }
    QCoreApplication::setApplicationVersion(version);
}


namespace {

QRectF sceneRect(const QQuickItem *item) {
    return item->mapRectToScene(QRectF(0, 0, item->width(), item->height()));
}

QString nameOf(const QQuickItem *item) {
    QStringList names;
    for (int i = 0; item && i < 3; item = item->parentItem(), ++i)
        names.prepend(item->objectName().isEmpty()
                          ? QString::fromLatin1(item->metaObject()->className()).section(u'_', 0, 0)
                          : item->objectName());
    return names.join(u'/');
}

// Whether the item places its children one beside or under another (a layout, or a positioner
// whose spacing is not negative): those children never overlap and stay inside it.
bool placesItsChildren(const QQuickItem *item) {
    if (item->inherits("QQuickLayout"))
        return true;
    return item->inherits("QQuickBasePositioner") && item->property("spacing").toReal() >= 0;
}

bool drawn(const QQuickItem *item) {
    return item->isVisible() && item->width() > 0 && item->height() > 0;
}

// What is wrong with the window's layout as drawn: parts placed over one another, parts outside
// what holds them or outside the window, a text shorter than its one line or its lines, and a
// window that does not end 20 under its lowest part.
QStringList layoutFaults(QQuickWindow *window, QQuickItem *view) {
    QStringList faults;
    const QRectF bounds(0, 0, window->width(), window->height());
    const auto within = [](const QRectF &inner, const QRectF &outer) {
        return inner.left() >= outer.left() - 0.5 && inner.top() >= outer.top() - 0.5 &&
               inner.right() <= outer.right() + 0.5 && inner.bottom() <= outer.bottom() + 0.5;
    };
    // The lowest edge of the parts the page holds (the view and the page fill the window).
    QQuickItem *page = child(view, QStringLiteral("tree"))->property("item").value<QQuickItem *>();
    double lowest = 0;
    std::function<void(QQuickItem *)> visit = [&](QQuickItem *item) {
        if (!drawn(item))
            return;
        const QRectF rect = sceneRect(item);
        if (item != view && item != page && item->parentItem() != view)
            lowest = std::max(lowest, rect.bottom());
        if (!within(rect, bounds))
            faults.append(nameOf(item) + QStringLiteral(" is outside the window"));
        if (qstrcmp(item->metaObject()->className(), "QQuickText") == 0) {
            const bool wraps = item->property("wrapMode").toInt() != 0;
            const bool elides = item->property("elide").toInt() != 0;
            if (!wraps && !elides && item->width() < item->implicitWidth() - 0.5)
                faults.append(nameOf(item) + QStringLiteral(" is cut: %1 of %2 wide")
                                                 .arg(item->width())
                                                 .arg(item->implicitWidth()));
            if (item->height() < item->implicitHeight() - 0.5)
                faults.append(nameOf(item) + QStringLiteral(" is cut: %1 of %2 high")
                                                 .arg(item->height())
                                                 .arg(item->implicitHeight()));
        }
        if (placesItsChildren(item)) {
            QList<QQuickItem *> parts;
            for (QQuickItem *part : item->childItems())
                if (drawn(part))
                    parts.append(part);
            for (qsizetype i = 0; i < parts.size(); ++i) {
                if (!within(sceneRect(parts[i]), rect))
                    faults.append(nameOf(parts[i]) + QStringLiteral(" is outside ") + nameOf(item));
                for (qsizetype j = i + 1; j < parts.size(); ++j) {
                    const QRectF common = sceneRect(parts[i]).intersected(sceneRect(parts[j]));
                    if (common.width() > 0.5 && common.height() > 0.5)
                        faults.append(nameOf(parts[i]) + QStringLiteral(" overlaps ") + nameOf(parts[j]));
                }
            }
        }
        for (QQuickItem *child : item->childItems())
            visit(child);
    };
    visit(view);
    if (window->height() != qCeil(lowest) + 20)
        faults.append(QStringLiteral("the window is %1 high for content ending at %2")
                          .arg(window->height())
                          .arg(lowest));
    return faults;
}

// The window drawn once it has settled: a frame places the parts, which may size the window again
// (on an X server, once the window manager has answered) for the next one.
QImage settledPicture(QQuickWindow *window, QQuickItem *view) {
    QImage picture;
    const bool settled = QTest::qWaitFor(
        [&] {
            picture = window->grabWindow();
            const QSize content(qCeil(view->implicitWidth()), qCeil(view->implicitHeight()));
            return window->size() == content && picture.size() == content;
        },
        testkit::patienceMs);
    return settled ? picture : QImage();
}

} // namespace

// Shown before its meetings arrive (a first launch given an app address shows it as soon as the
// accounts are read), the window lays itself out again at each change of its content and takes
// its size from it: drawn, no two parts overlap and the window fits them, and it looks exactly as
// a window made after the change. The two pictures before and after the meetings arrive are
// written when KALTO_SCREENSHOT_DIR names a folder (scripts/screenshots).
TEST(HomeWindowTest, LaysItselfOutAgainWheneverItsContentChanges) {
    const QString folder = qEnvironmentVariable("KALTO_SCREENSHOT_DIR");
    const QString version = QCoreApplication::applicationVersion();
    QCoreApplication::setApplicationVersion(QStringLiteral("1.4.2"));
    struct Step {
        const char *name;
        std::function<void(ModelHarness &)> change; // of the service's answers, then home refreshes
    };
    const std::vector<Step> steps{
        {"shown before the meetings arrive", {}},
        {"the meetings arrive",
         [](ModelHarness &h) {
             const NextMeeting next = reviewIn(h, 300);
             h.service->nextMeetings[A] = next;
             h.service->upcomingMeetings[A] = fourComing(h, next);
         }},
        {"the next meeting changes: a long title, no link, no guests",
         [](ModelHarness &h) {
             const NextMeeting next =
                 h.meeting(QStringLiteral("Quarterly planning with the design, sales and support teams, "
                                          "then the roadmap for the autumn"),
                           1200, 3600);
             h.service->nextMeetings[A] = next;
             std::vector<UpcomingMeeting> rows = *h.service->upcomingMeetings[A];
             rows.front() = UpcomingMeeting{next, 0};
             h.service->upcomingMeetings[A] = rows;
         }},
        {"coming meetings removed",
         [](ModelHarness &h) {
             std::vector<UpcomingMeeting> rows = *h.service->upcomingMeetings[A];
             rows.resize(2);
             h.service->upcomingMeetings[A] = rows;
         }},
        {"no coming meetings", [](ModelHarness &h) { h.service->upcomingMeetings[A] = std::nullopt; }},
        {"coming meetings added",
         [](ModelHarness &h) { h.service->upcomingMeetings[A] = fourComing(h, *h.service->nextMeetings[A]); }},
        {"the next meeting goes", [](ModelHarness &h) { h.service->nextMeetings[A] = std::nullopt; }},
        {"a next meeting appears", [](ModelHarness &h) { h.service->nextMeetings[A] = reviewIn(h, 600); }},
        {"the tray icon cannot be seen: the banner",
         [](ModelHarness &h) { h.menuBar->input.trayAvailable = false; }},
    };
    // On an X server the pointer stays off the windows, which would show a card's hover border.
    QCursor::setPos(0, 0);
    for (const char *language : {"en", "fr"}) {
        const QString other = QString::fromLatin1(language) == QLatin1String("en") ? QStringLiteral("fr")
                                                                                  : QStringLiteral("en");
        ModelHarness h;
        QTemporaryDir avatars; // no avatar service in a test: every face shows its initials
        h.settings.store(QString::fromLatin1(avatarBaseKey), QUrl::fromLocalFile(avatars.path() + "/").toString());
        Model &m = launchHome(h, [&] { h.settings.setLanguage(QString::fromLatin1(language)); });
        HomeWindow home(m);
        ASSERT_TRUE(home.window);
        home.window->show();
        ModelHarness::settle();

        // Each change, then a language switch, and the switch back.
        std::vector<std::pair<QString, std::function<void()>>> changes;
        for (const Step &step : steps)
            changes.emplace_back(QString::fromLatin1(step.name), [&h, &m, &step] {
                if (!step.change)
                    return;
                step.change(h);
                m.refreshHome();
            });
        changes.emplace_back(QStringLiteral("the language switched to ") + other, [&m, other] { m.setLanguage(other); });
        changes.emplace_back(QStringLiteral("the language switched back"),
                             [&m, language] { m.setLanguage(QString::fromLatin1(language)); });
        // The model holds what the service now says (the banner: once the probe has answered).
        const auto arrived = [&h, &m] {
            return m.next() == h.service->nextMeetings[A] && m.upcoming() == h.service->upcomingMeetings[A] &&
                   m.iconHidden() == !h.menuBar->input.trayAvailable;
        };

        for (const auto &[name, change] : changes) {
            const std::string what = std::string(language) + ", " + name.toStdString();
            change();
            ModelHarness::settle();
            ASSERT_TRUE(QTest::qWaitFor(
                [&] {
                    if (!arrived())
                        h.tick();
                    return arrived();
                },
                testkit::patienceMs))
                << what;
            ModelHarness::settle();
            const QImage drawnImage = settledPicture(home.window, home.view);
            ASSERT_FALSE(drawnImage.isNull()) << what;
            const QStringList faults = layoutFaults(home.window, home.view);
            EXPECT_TRUE(faults.isEmpty()) << what << ":\n" << faults.join('\n').toStdString();
            EXPECT_EQ(home.window->width(), 776) << what;
            EXPECT_EQ(home.window->height(), qCeil(home.view->implicitHeight())) << what;
            EXPECT_TRUE(g_warnings.isEmpty()) << what << ": " << g_warnings.join("\n").toStdString();

            // A window made now, with the content already there, looks the same.
            QImage made;
            {
                HomeWindow fresh(m, false);
                ASSERT_TRUE(fresh.window) << what;
                fresh.window->show();
                ModelHarness::settle();
                made = settledPicture(fresh.window, fresh.view);
            }
            EXPECT_EQ(drawnImage.height(), made.height()) << what;
            EXPECT_TRUE(drawnImage.size() == made.size() &&
                        drawnImage.convertToFormat(QImage::Format_ARGB32) == made.convertToFormat(QImage::Format_ARGB32))
                << what << ": the window drawn differs from one made now";

            const bool before = name == QLatin1String(steps[0].name);
            if (!folder.isEmpty() && (before || name == QLatin1String(steps[1].name))) {
                const QString file = QStringLiteral("%1/home-%2-meetings-%3.png")
                                         .arg(folder, before ? QStringLiteral("before") : QStringLiteral("after"),
                                              QString::fromLatin1(language));
                EXPECT_TRUE(drawnImage.save(file)) << file.toStdString();
            }
        }
    }
    QCoreApplication::setApplicationVersion(version);
}
