#include "app/tray/KaltoLogo.h"
#include "unit/app/AppTestSupport.h"

#include <QFile>
#include <QPainter>
#include <QSvgRenderer>

#include <gtest/gtest.h>

using namespace kalto;

namespace {

constexpr double designSide = 103;

TEST(KaltoLogo, ShapesAtTheTraySize) {
    const QPainterPath logo = KaltoLogo::path(16);
    // The bounds: the squares reach the left and bottom edges; the star's right tip nearly the right.
    const QRectF bounds = logo.boundingRect();
    EXPECT_NEAR(bounds.left(), 0, 1e-9);
    EXPECT_NEAR(bounds.top(), 16 * 0.2 / designSide, 1e-6); // the star's top tip
    EXPECT_NEAR(bounds.bottom(), 16.0, 1e-6);
    EXPECT_NEAR(bounds.right(), 16 * 102.8 / designSide, 1e-6);

    struct Probe {
        QPointF at;
        bool inside;
        const char *what;
    };
    const double k = 16 / designSide;
    const std::vector<Probe> probes = {
        {QPointF(24, 25.6) * k, true, "top-left square"},
        {QPointF(24, 79) * k, true, "bottom-left square"},
        {QPointF(77.4, 79) * k, true, "bottom-right square"},
        {QPointF(77.4, 25.6) * k, true, "star centre"},
        {QPointF(77.4, 3) * k, true, "near the top tip"},
        {QPointF(100, 25.6) * k, true, "near the right tip"},
        {QPointF(0.5, 2.1) * k, false, "rounded corner of the top-left square"},
        {QPointF(50.7, 79) * k, false, "gap between the bottom squares"},
        {QPointF(24, 52.3) * k, false, "gap between the left squares"},
        {QPointF(77.4 + 12, 25.6 - 12) * k, false, "between two arms of the star (it is slim)"},
        {QPointF(77.4 + 5.5, 25.6 + 5.5) * k, true, "on the curve's inner side (its middle is 5.84 out)"},
        {QPointF(77.4 + 6.5, 25.6 + 6.5) * k, false, "just beyond the middle of an edge"},
    };
    for (const Probe &p : probes)
        EXPECT_EQ(logo.contains(p.at), p.inside) << p.what;
}

TEST(KaltoLogo, StarControlPointsSitAtFourteenPercentOfTheReach) {
    const QPainterPath logo = KaltoLogo::path(designSide);
    // The star is the last subpath: moveTo + 4 cubics (3 elements each).
    const int count = logo.elementCount();
    ASSERT_GE(count, 13);
    const int start = count - 13;
    const QPainterPath::Element top = logo.elementAt(start);
    EXPECT_EQ(top.type, QPainterPath::MoveToElement);
    EXPECT_NEAR(top.x, 77.4, 1e-9);
    EXPECT_NEAR(top.y, 0.2, 1e-9);
    const QPointF expected[] = {{80.956, 22.044}, {80.956, 22.044}, {102.8, 25.6},    {80.956, 29.156},
                                {80.956, 29.156}, {77.4, 51},       {73.844, 29.156}, {73.844, 29.156},
                                {52, 25.6},       {73.844, 22.044}, {73.844, 22.044}, {77.4, 0.2}};
    for (int i = 0; i < 12; ++i) {
        const QPainterPath::Element e = logo.elementAt(start + 1 + i);
        EXPECT_NEAR(e.x, expected[i].x(), 1e-9) << i;
        EXPECT_NEAR(e.y, expected[i].y(), 1e-9) << i;
    }
}

// The installed symbolic icon is the same drawing as the code's.
TEST(KaltoLogo, SymbolicIconMatchesTheCode) {
    testkit::guiApp();
    QSvgRenderer svg(QStringLiteral(KALTO_SOURCE_DIR "/resources/icons/kalto-recorder-symbolic.svg"));
    ASSERT_TRUE(svg.isValid());
    const int side = 103;
    QImage fromSvg(side, side, QImage::Format_ARGB32_Premultiplied);
    fromSvg.fill(Qt::transparent);
    {
        QPainter painter(&fromSvg);
        svg.render(&painter, QRectF(0, 0, side, side));
    }
    const QImage fromCode = KaltoLogo::image(side, Qt::black);
    int differing = 0, covered = 0;
    for (int y = 0; y < side; ++y)
        for (int x = 0; x < side; ++x) {
            const int a = qAlpha(fromSvg.pixel(x, y)), b = qAlpha(fromCode.pixel(x, y));
            covered += b > 127;
            differing += std::abs(a - b) > 96;
        }
    EXPECT_GT(covered, side * side / 3);
    EXPECT_LT(differing, side * 2); // edge pixels only
}

// How much of a tray icon stands out from the panel it sits on: the share of its square whose
// colour, laid over the panel, is far from the panel's in lightness.
double standingOut(const QImage &icon, const QColor &panel) {
    QImage over(icon.size(), QImage::Format_ARGB32_Premultiplied);
    over.fill(panel);
    {
        QPainter painter(&over);
        painter.drawImage(0, 0, icon);
    }
    int far = 0;
    for (int y = 0; y < over.height(); ++y)
        for (int x = 0; x < over.width(); ++x)
            far += std::abs(QColor(over.pixel(x, y)).lightness() - panel.lightness()) >= 90;
    return double(far) / (over.width() * over.height());
}

// The tray icon's colours cannot follow the panel (an XEmbed tray shows the pixels as given): the
// drawn form must read on a light and on a dark panel alike, idle and recording.
TEST(KaltoLogo, DrawnTrayIconReadsOnLightAndDarkPanels) {
    testkit::guiApp();
    const QColor panels[] = {QColor("#2b2b2b"), QColor("#000000"), QColor("#3c3b37"),
                             QColor("#f2f2f2"), QColor("#ffffff"), QColor("#d6d6d6")};
    for (int side : {16, 22, 24, 32})
        for (bool recording : {false, true})
            for (const QColor &panel : panels) {
                const QImage icon = KaltoLogo::trayImage(side, recording);
                EXPECT_GT(standingOut(icon, panel), 0.2)
                    << side << " px, " << (recording ? "recording" : "idle") << ", panel "
                    << panel.name().toStdString();
            }
    // The logo in the light palette's text colour alone does not: black on a dark panel.
    EXPECT_LT(standingOut(KaltoLogo::image(22, Qt::black), QColor("#2b2b2b")), 0.05);
}

// While a recording runs the icon says so: a red dot takes the star's place; the squares stay.
TEST(KaltoLogo, RecordingFormPutsARedDotInTheStarsPlace) {
    testkit::guiApp();
    const int side = 64;
    const QImage idle = KaltoLogo::trayImage(side, false), recording = KaltoLogo::trayImage(side, true);
    const double logoSide = side * 0.68, offset = (side - logoSide) / 2;
    auto at = [&](double x, double y) {
        return QPoint(qRound(offset + x * logoSide / designSide), qRound(offset + y * logoSide / designSide));
    };
    auto isRed = [](QRgb c) { return qRed(c) > 150 && qGreen(c) < 90 && qBlue(c) < 90; };
    // The star's centre and a point of the dot beyond the slim star.
    for (const QPoint p : {at(77.4, 25.6), at(77.4 + 12, 25.6 - 12)}) {
        EXPECT_TRUE(isRed(recording.pixel(p))) << p.x() << "," << p.y();
        EXPECT_FALSE(isRed(idle.pixel(p))) << p.x() << "," << p.y();
    }
    EXPECT_EQ(QColor(idle.pixel(at(77.4, 25.6))).name(), "#2563eb");           // the app icon's blue star
    EXPECT_EQ(QColor(idle.pixel(at(77.4 + 12, 25.6 - 12))).name(), "#fdfcfc"); // the tile between its arms
    for (const QPoint p : {at(24, 25.6), at(24, 79), at(77.4, 79)}) {
        EXPECT_EQ(QColor(recording.pixel(p)).name(), "#000000");
        EXPECT_EQ(idle.pixel(p), recording.pixel(p));
    }
}

// The installed recording symbolic icon is the code's recording form: the squares and the dot.
TEST(KaltoLogo, RecordingSymbolicIconMatchesTheCode) {
    testkit::guiApp();
    QSvgRenderer svg(
        QStringLiteral(KALTO_SOURCE_DIR "/resources/icons/kalto-recorder-recording-symbolic.svg"));
    ASSERT_TRUE(svg.isValid());
    const int side = 103;
    QImage fromSvg(side, side, QImage::Format_ARGB32_Premultiplied),
        fromCode(fromSvg.size(), fromSvg.format());
    fromSvg.fill(Qt::transparent);
    fromCode.fill(Qt::transparent);
    {
        QPainter painter(&fromSvg);
        svg.render(&painter, QRectF(0, 0, side, side));
    }
    {
        QPainter painter(&fromCode);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.fillPath(KaltoLogo::squaresPath(side), Qt::black);
        painter.fillPath(KaltoLogo::recordingDotPath(side), Qt::red);
    }
    int differing = 0;
    for (int y = 0; y < side; ++y)
        for (int x = 0; x < side; ++x)
            differing += std::abs(qAlpha(fromSvg.pixel(x, y)) - qAlpha(fromCode.pixel(x, y))) > 96;
    EXPECT_LT(differing, side * 2);
    // The dot is red, the squares take the panel's colour.
    EXPECT_GT(qRed(fromSvg.pixel(77, 25)), 150);
    EXPECT_LT(qRed(fromSvg.pixel(24, 79)), 100);
}

TEST(KaltoLogo, TrayIconHoldsEveryTraySize) {
    testkit::guiApp();
    for (bool recording : {false, true}) {
        const QIcon icon = KaltoLogo::menuBar(recording, false);
        ASSERT_FALSE(icon.isNull());
        EXPECT_TRUE(icon.name().isEmpty()) << "an XEmbed tray gets the drawn form";
        QList<int> sides;
        for (const QSize &size : icon.availableSizes())
            sides.append(size.width());
        for (int side : KaltoLogo::traySizes)
            EXPECT_TRUE(sides.contains(side)) << side;
        EXPECT_EQ(icon.pixmap(22, 22).toImage().convertToFormat(QImage::Format_ARGB32_Premultiplied),
                  KaltoLogo::trayImage(22, recording));
    }
    EXPECT_NE(KaltoLogo::menuBar(true, false).cacheKey(), KaltoLogo::menuBar(false, false).cacheKey());
    EXPECT_EQ(KaltoLogo::symbolicIconName(), "app.kalto.Recorder-symbolic");
    EXPECT_EQ(KaltoLogo::symbolicIconName(true), "app.kalto.Recorder-recording-symbolic");
}

// KALTO_SCREENSHOT_DIR names a folder (scripts/screenshots): the tray icon on a light and a dark
// panel, idle and recording, at 22, 24 and 32 px: the drawn form, and the symbolic form as a panel
// that colours it in its text colour would show it.
TEST(KaltoLogo, RendersOnPanelsForReview) {
    testkit::guiApp();
    const QString folder = qEnvironmentVariable("KALTO_SCREENSHOT_DIR");
    struct Panel {
        const char *name;
        QColor fill, text;
    };
    const Panel panels[] = {{"light", QColor("#f2f2f2"), QColor("#2e3436")},
                            {"dark", QColor("#2b2b2b"), QColor("#eeeeec")}};
    const int sides[] = {22, 24, 32};
    for (const Panel &panel : panels) {
        const int height = 48, cell = 56;
        QImage strip(cell * 6 + 16, height * 2, QImage::Format_ARGB32_Premultiplied);
        strip.fill(panel.fill);
        QPainter painter(&strip);
        painter.setRenderHint(QPainter::Antialiasing);
        int x = 16;
        for (bool symbolic : {false, true})
            for (bool recording : {false, true})
                for (int side : sides) {
                    QImage icon;
                    if (!symbolic) {
                        icon = KaltoLogo::trayImage(side, recording);
                    } else {
                        QFile file(QStringLiteral(KALTO_SOURCE_DIR "/resources/icons/") +
                                   (recording ? "kalto-recorder-recording-symbolic.svg"
                                              : "kalto-recorder-symbolic.svg"));
                        ASSERT_TRUE(file.open(QIODevice::ReadOnly));
                        QByteArray text = file.readAll();
                        text.replace("#2e3436", panel.text.name().toLatin1()); // the panel's colouring
                        QSvgRenderer svg(text);
                        icon = QImage(side, side, QImage::Format_ARGB32_Premultiplied);
                        icon.fill(Qt::transparent);
                        QPainter p(&icon);
                        svg.render(&p, QRectF(0, 0, side, side));
                    }
                    painter.drawImage(x, (height - side) / 2 + (symbolic ? height : 0), icon);
                    x += cell;
                    if (x > cell * 6)
                        x = 16;
                }
        painter.end();
        EXPECT_GT(standingOut(strip.copy(16, 0, 32, 48), panel.fill), 0.1);
        if (!folder.isEmpty()) {
            EXPECT_TRUE(strip.save(folder + "/tray-icon-" + panel.name + ".png")) << folder.toStdString();
        }
    }
}

} // namespace
