// kalto-widget-screenshots OUTPUT_FOLDER: renders the widget's families in every state, in the
// light and the dark appearance, the accented week row, French texts and the gallery, as PNG files.
// Run it offscreen (scripts/screenshots does).
#include "support/WidgetSamples.h"
#include "widget/views/WidgetHost.h"
#include "widget/views/WidgetWindow.h"

#include <QDir>
#include <QGuiApplication>
#include <QImage>
#include <QQmlEngine>
#include <QQuickWindow>

#include <cstdio>

using namespace kalto;
using namespace kalto::widget;

namespace {

// One picture to make. The name becomes the PNG's file name, so it has to be unique within a run:
// a second shot of the same name would overwrite the first one's file.
struct Shot {
    QString name;
    // Empty means the provider has no snapshot to give, which is how the "setup" pictures are
    // made.
    std::optional<WidgetSnapshot> snapshot;
    HostOptions options;
};

// Gives each shot a host and window of its own, while the engine is shared by all of them. A
// failure is reported on stderr and returned as false, leaving the caller free to go on with the
// next shot.
bool render(QQmlEngine &engine, const Shot &shot, const QString &folder) {
    // The snapshot and the time are fixed samples, so a picture depends neither on the machine's
    // clock nor on a snapshot file. Links and intents do nothing here.
    WidgetHost::Services services{Provider([s = shot.snapshot] { return s; }),
                                  [] { return testkit::sampleNow(); }, testkit::samplePlace(),
                                  [](const QUrl &) { return true; }, [](Intent) {}};
    WidgetHost host(shot.options, std::move(services));
    host.start();
    QString error;
    auto window = createWidgetWindow(engine, host, &error);
    if (!window) {
        std::fprintf(stderr, "%s: %s\n", qPrintable(shot.name), qPrintable(error));
        return false;
    }
    window->show();
    // Handles the events that showing the window has queued before the picture is taken.
    QCoreApplication::processEvents();
    const QImage image = window->grabWindow();
    const QString path = folder + u'/' + shot.name + QStringLiteral(".png");
    // QImage picks the format from the ".png" ending.
    if (image.isNull() || !image.save(path)) {
        std::fprintf(stderr, "%s: could not render or save\n", qPrintable(path));
        return false;
    }
    std::printf("%s\n", qPrintable(path));
    return true;
}

} // namespace

// Exits with 2 for wrong arguments, 1 when the folder or at least one picture could not be made,
// and 0 otherwise.
int main(int argc, char *argv[]) {
    QGuiApplication app(argc, argv);
    // Counted after QGuiApplication has taken out the switches it knows, so "-platform offscreen
    // OUT" still leaves two: the program and the folder.
    if (QGuiApplication::arguments().size() != 2) {
        std::fprintf(stderr, "usage: kalto-widget-screenshots OUTPUT_FOLDER\n");
        return 2;
    }
    const QString folder = QGuiApplication::arguments().at(1);
    // A folder that already exists counts as success.
    if (!QDir().mkpath(folder)) {
        std::fprintf(stderr, "cannot create %s\n", qPrintable(folder));
        return 1;
    }
    installWidgetFont();
    QQmlEngine engine;
    prepareWidgetEngine(engine);

    const std::vector<std::pair<QString, std::optional<WidgetSnapshot>>> states{
        {QStringLiteral("setup"), std::nullopt},
        {QStringLiteral("recording"), testkit::recordingSnapshot()},
        {QStringLiteral("next"), testkit::nextSnapshot()},
        {QStringLiteral("nothing"), testkit::nothingSnapshot()},
    };
    std::vector<Shot> shots;
    // 3 families x 4 states x 2 appearances make 24 shots, with names ending like
    // "-recording-dark".
    for (Family family : {Family::small, Family::medium, Family::large})
        for (const auto &[state, snapshot] : states)
            for (Appearance appearance : {Appearance::light, Appearance::dark})
                shots.push_back(Shot{
                    familyName(family) + u'-' + state +
                        (appearance == Appearance::dark ? QStringLiteral("-dark") : QStringLiteral("-light")),
                    snapshot, HostOptions{family, appearance, Rendering::fullColor, false}});
    // The week row in the accented rendering.
    for (Appearance appearance : {Appearance::light, Appearance::dark})
        shots.push_back(Shot{appearance == Appearance::dark ? QStringLiteral("large-accented-dark")
                                                            : QStringLiteral("large-accented-light"),
                             testkit::nextSnapshot(),
                             HostOptions{Family::large, appearance, Rendering::accented, false}});
    // French: a meeting on Saturday gives a weekday name that has to shrink; a meeting without a link.
    auto french = testkit::nextSnapshot("fr");
    // 14 March 2026 is a Saturday. The end is worked out from the new start (11:00 to 11:30), as
    // it would otherwise keep the sample's own day.
    french.next->start = testkit::parisTime(2026, 3, 14, 11, 0);
    french.next->end = french.next->start.addingSeconds(1800);
    for (Family family : {Family::small, Family::medium, Family::large})
        shots.push_back(Shot{familyName(family) + QStringLiteral("-next-fr-saturday"), french,
                             HostOptions{family, Appearance::light, Rendering::fullColor, false}});
    shots.push_back(Shot{QStringLiteral("small-recording-fr"), testkit::recordingSnapshot("fr"),
                         HostOptions{Family::small, Appearance::light, Rendering::fullColor, false}});
    shots.push_back(Shot{QStringLiteral("large-nothing-fr-dark"), testkit::nothingSnapshot("fr"),
                         HostOptions{Family::large, Appearance::dark, Rendering::fullColor, false}});
    // A new sample rather than a copy of the Saturday one, so it keeps the sample's own date.
    auto noLink = testkit::nextSnapshot("fr");
    noLink.next->joinURL.reset();
    noLink.next->service.reset();
    shots.push_back(Shot{QStringLiteral("medium-next-fr-open-in-kalto"), noLink,
                         HostOptions{Family::medium, Appearance::light, Rendering::fullColor, false}});
    // The one shot with the last option set; it needs no snapshot.
    shots.push_back(Shot{QStringLiteral("gallery-small"), std::nullopt,
                         HostOptions{Family::small, Appearance::light, Rendering::fullColor, true}});

    bool ok = true;
    // The call stands before "&& ok" so that every shot is still tried after one has failed; the
    // other way round, the first failure would skip the rest.
    for (const Shot &shot : shots)
        ok = render(engine, shot, folder) && ok;
    return ok ? 0 : 1;
}
