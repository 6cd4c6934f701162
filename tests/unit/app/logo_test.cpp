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

TEST(KaltoLogo, TrayIconHoldsEveryTraySize) {
    testkit::guiApp();
    const QIcon icon = KaltoLogo::menuBar(QColor(Qt::white));
    ASSERT_FALSE(icon.isNull());
    if (icon.name().isEmpty()) { // no icon theme with the symbolic icon here: the drawn one
        QList<int> sides;
        for (const QSize &size : icon.availableSizes())
            sides.append(size.width());
        for (int side : KaltoLogo::traySizes)
            EXPECT_TRUE(sides.contains(side)) << side;
        const QImage at22 = icon.pixmap(22, 22).toImage();
        EXPECT_EQ(at22.size(), QSize(22, 22));
        // Drawn in the colour asked for (the panel's text colour).
        EXPECT_EQ(QColor(at22.pixel(5, 5)).rgb(), QColor(Qt::white).rgb());
        EXPECT_EQ(qAlpha(at22.pixel(21, 21 - 20)), 0); // between the star and the right edge
    }
    EXPECT_EQ(KaltoLogo::symbolicIconName(), "app.kalto.Recorder-symbolic");
}

} // namespace
