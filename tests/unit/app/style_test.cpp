/*
 * Checks the look of the app at two levels. The first tests call plain functions for colours,
 * button and chip looks, symbols and fonts, and compare exact values. StyleModuleTest then builds
 * small QML snippets on its own engine and checks that the components show those same values and
 * react to the pointer. TextsTest adds settings of its own, so that bindings can be watched while
 * the language changes. A number used on both levels, such as a radius or padding, has to be
 * changed in both places.
 */
#include "app/style/Fonts.h"
#include "app/style/LanguageTables.h"
#include "app/style/Looks.h"
#include "app/style/Palette.h"
#include "app/style/Symbol.h"
#include "engine/system/Settings.h"
#include "unit/app/AppTestSupport.h"

#include <QFontDatabase>
#include <QFontInfo>
#include <QFontMetricsF>
#include <QQmlProperty>
#include <QQuickWindow>
#include <QSignalSpy>
#include <QTest>

#include <gtest/gtest.h>

using namespace kalto;
using kalto::testkit::guiApp;
using kalto::testkit::makeQml;

namespace {

// A six-digit text gives an opaque colour in RGB form, which is what the palette is compared with.
QColor hex(const char *text) {
    return QColor(QString::fromLatin1(text));
}

// Pins each listed colour to its written value, so any change of shade has to be made here as
// well.
TEST(Palette, ExactColours) {
    struct Case {
        const char *name;
        QColor colour;
        const char *hex;
    };
    const std::vector<Case> cases = {
        {"eggshell", Palette::eggshell(), "#FDFCFC"},     {"tray", Palette::tray(), "#F5F3F1"},
        {"plate", Palette::plate(), "#EBE8E4"},           {"ink", Palette::ink(), "#000000"},
        {"inkSoft", Palette::inkSoft(), "#44403B"},       {"muted", Palette::muted(), "#6B655E"},
        {"success", Palette::success(), "#1A7A47"},       {"danger", Palette::danger(), "#C42B2B"},
        {"dangerSoft", Palette::dangerSoft(), "#FBE5E3"}, {"successSoft", Palette::successSoft(), "#E3F2E8"},
        {"field", Palette::field(), "#D6D2CC"},           {"faint", Palette::faint(), "#A59F97"},
        {"warning", Palette::warning(), "#8A5A00"},       {"warningSoft", Palette::warningSoft(), "#FBF0D6"},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(c.colour, hex(c.hex)) << c.name;
        // Opacity and colour form are checked by themselves, so a failure tells which of the two
        // went wrong; QColor's equality looks at both as well as at the shade.
        EXPECT_EQ(c.colour.alpha(), 255) << c.name;
        EXPECT_EQ(c.colour.spec(), QColor::Rgb) << c.name;
    }
}

// The text colour depends on kind and enabled state, not on the press; the press changes the fill.
// A disabled primary button ignores the press, while a disabled secondary one still goes from tray
// to plate.
TEST(ButtonLook, ColoursByKindStateAndPress) {
    // Qt::transparent is black with alpha 0, so the clear fill has to match in its colour parts as
    // well as in its alpha.
    const QColor white(Qt::white), clear(Qt::transparent);
    struct Case {
        ButtonKind kind;
        bool enabled, pressed;
        QColor text, fill;
    };
    const std::vector<Case> cases = {
        {ButtonKind::primary, true, false, white, Palette::ink()},
        {ButtonKind::primary, true, true, white, Palette::inkSoft()},
        {ButtonKind::primary, false, false, Palette::inkSoft(), Palette::plate()},
        {ButtonKind::primary, false, true, Palette::inkSoft(), Palette::plate()}, // no pressed state
        {ButtonKind::secondary, true, false, Palette::ink(), Palette::tray()},
        {ButtonKind::secondary, true, true, Palette::ink(), Palette::plate()},
        {ButtonKind::secondary, false, false, Palette::muted(), Palette::tray()},
        {ButtonKind::secondary, false, true, Palette::muted(), Palette::plate()},
        {ButtonKind::plain, true, false, Palette::ink(), clear},
        {ButtonKind::plain, true, true, Palette::ink(), Palette::tray()},
        {ButtonKind::plain, false, false, Palette::muted(), clear},
    };
    // The cases have no names, so the index is printed to find the failing row in the table.
    for (size_t i = 0; i < cases.size(); ++i) {
        const Case &c = cases[i];
        // Height and pill shape stay the same in every case, because this test is about colours;
        // sizes are checked in the next one.
        const ButtonLook look = buttonLook(c.kind, c.enabled, c.pressed, 32, true);
        EXPECT_EQ(look.text, c.text) << i;
        EXPECT_EQ(look.fill, c.fill) << i;
    }
}

TEST(ButtonLook, SizesAndWeights) {
    // A pill's radius is half its height: 32 gives 16.
    EXPECT_EQ(buttonRadius(32, true), 16);
    // Without the pill shape the radius has two steps: 12 from a height of 40 up, 10 below it. The
    // value 39.5 shows that the height is not rounded up before the comparison.
    EXPECT_EQ(buttonRadius(40, false), 12);
    EXPECT_EQ(buttonRadius(39.5, false), 10);
    EXPECT_EQ(buttonRadius(52, false), 12);
    EXPECT_EQ(buttonRadius(24, false), 10);
    const ButtonLook plain = buttonLook(ButtonKind::plain, true, false, 32, false);
    EXPECT_EQ(plain.hPadding, 10);
    EXPECT_EQ(plain.weight, mediumWeight);
    // The least width equals the height, so a button with a very short label is never narrower
    // than it is tall: 32 here, 40 below.
    EXPECT_EQ(plain.minWidth, 32);
    for (ButtonKind kind : {ButtonKind::primary, ButtonKind::secondary}) {
        const ButtonLook look = buttonLook(kind, true, false, 40, false);
        EXPECT_EQ(look.hPadding, 14);
        EXPECT_EQ(look.weight, semiboldWeight);
        EXPECT_EQ(look.minWidth, 40);
        EXPECT_EQ(look.radius, 12);
    }
    // Names are matched with their case; an unknown name gives nullopt instead of a default kind.
    EXPECT_EQ(buttonKindOf("primary"), ButtonKind::primary);
    EXPECT_EQ(buttonKindOf("Primary"), std::nullopt);
}

// The first two lines differ just in the second argument and expect the same look, so that
// argument counts for nothing once a step is done. The last field, the check mark, follows the
// first argument.
TEST(StepMarkLook, DoneWinsOverNext) {
    EXPECT_EQ(stepMarkLook(true, true), (StepMarkLook{Palette::success(), QColor(Qt::white), true}));
    EXPECT_EQ(stepMarkLook(true, false), (StepMarkLook{Palette::success(), QColor(Qt::white), true}));
    EXPECT_EQ(stepMarkLook(false, true), (StepMarkLook{Palette::ink(), QColor(Qt::white), false}));
    EXPECT_EQ(stepMarkLook(false, false), (StepMarkLook{Palette::plate(), Palette::inkSoft(), false}));
}

TEST(ChipLook, Tones) {
    EXPECT_EQ(chipLook(ChipTone::ok), (ChipLook{Palette::success(), Palette::successSoft()}));
    EXPECT_EQ(chipLook(ChipTone::wait), (ChipLook{Palette::inkSoft(), Palette::plate()}));
    EXPECT_EQ(chipLook(ChipTone::warn), (ChipLook{Palette::warning(), Palette::warningSoft()}));
    EXPECT_EQ(chipToneOf("warn"), ChipTone::warn);
    // An unknown tone gives nullopt, so the caller has to decide what to show.
    EXPECT_EQ(chipToneOf("bad"), std::nullopt);
}

// Walks the whole list of names, so a new symbol is covered as soon as symbolNames() returns it.
TEST(Symbols, EveryNameDrawsAndWeightThickens) {
    for (const QString &name : symbolNames()) {
        const auto shape = symbolShape(name, 14, regularWeight);
        // Fatal on purpose: the lines below read through the optional.
        ASSERT_TRUE(shape) << name.toStdString();
        EXPECT_FALSE(shape->path.isEmpty());
        // Inside its box.
        const QRectF box(-1, -1, 16, 16);
        // The box runs from -1 to 15 in both directions, which leaves a size-14 symbol one unit of
        // room on each side.
        EXPECT_TRUE(box.contains(shape->path.boundingRect())) << name.toStdString();
        // A shape with stroke 0 has no line width to compare, so the weight check is left out for
        // it.
        if (shape->stroke > 0) {
            EXPECT_GT(symbolShape(name, 14, boldWeight)->stroke, shape->stroke);
        }
    }
    // An unknown name and a size that can't be drawn both give no shape. NaN needs its own case
    // because every ordered comparison with it is false, so a plain "size <= 0" test would let it
    // through.
    EXPECT_FALSE(symbolShape("sparkles", 14, 400));
    EXPECT_FALSE(symbolShape("checkmark", 0, 400));
    EXPECT_FALSE(symbolShape("checkmark", std::nan(""), 400));
}

class FontTest : public ::testing::Test {
  protected:
    // Qt's font database needs a QGuiApplication, so it is made before any font call.
    void SetUp() override { guiApp(); }
};

TEST_F(FontTest, BundledFaceHasRealWeightsAndEvenDigits) {
    // Fatal, because without the bundled face Qt would pick another font and the checks below
    // would measure that one.
    ASSERT_TRUE(Fonts::install());
    EXPECT_EQ(QGuiApplication::font().family(), "Lato");
    const QStringList styles = QFontDatabase::styles("Lato");
    for (const char *style : {"Regular", "Medium", "Semibold", "Bold"})
        EXPECT_TRUE(styles.contains(QString::fromLatin1(style)))
            << style << " in " << styles.join(',').toStdString();
    struct Case {
        QFont::Weight weight;
        const char *style;
    };
    // Qt matches a missing weight to the nearest face it has. QFontInfo reports the face really
    // used, so the style name shows whether each weight has a face of its own.
    for (const Case &c : {Case{QFont::Normal, "Regular"}, Case{QFont::Medium, "Medium"},
                          Case{QFont::DemiBold, "Semibold"}, Case{QFont::Bold, "Bold"}}) {
        QFont font("Lato");
        // A size in pixels keeps the measurements independent of the screen's resolution.
        font.setPixelSize(14);
        font.setWeight(c.weight);
        const QFontInfo info(font);
        EXPECT_EQ(info.family(), "Lato");
        EXPECT_EQ(info.styleName(), c.style);
        // Tabular digits: a running clock keeps its width.
        const QFontMetricsF metrics(font);
        // The width of "0" is the reference for the other nine digits, measured again for every
        // weight.
        const double zero = metrics.horizontalAdvance(QLatin1Char('0'));
        for (char digit = '1'; digit <= '9'; ++digit)
            EXPECT_DOUBLE_EQ(metrics.horizontalAdvance(QLatin1Char(digit)), zero) << c.style << digit;
        // Compares whole strings too, where spacing between neighbouring characters could still
        // make a difference.
        EXPECT_DOUBLE_EQ(metrics.horizontalAdvance("11:11"), metrics.horizontalAdvance("08:08"));
    }
    // French texts and the separators of the menus are in the face.
    const QFontMetricsF metrics(QGuiApplication::font());
    // Each of these characters fits into one UTF-16 unit, so its unit value is also the code point
    // that inFontUcs4 expects.
    for (QChar c : QStringLiteral("éèàçôÉ·–"))
        EXPECT_TRUE(metrics.inFontUcs4(c.unicode())) << int(c.unicode());
}

// Gives each test an engine of its own and, on request, a window to put an item in.
class StyleModuleTest : public ::testing::Test {
  protected:
    // The application comes first because the engine and the items need it; prepareEngine has to
    // run before a test loads a snippet that imports Kalto.Style.
    void SetUp() override {
        guiApp();
        engine = std::make_unique<QQmlEngine>();
        prepareEngine(*engine);
    }
    // Shows `item` in a window so that it can be clicked.
    QQuickWindow &show(QObject *object) {
        auto *item = qobject_cast<QQuickItem *>(object);
        EXPECT_TRUE(item);
        window = std::make_unique<QQuickWindow>();
        window->resize(400, 200);
        // This sets the visual parent alone. The test still owns the object, so its item is
        // destroyed at the end of the test body, before the window.
        item->setParentItem(window->contentItem());
        window->show();
        // Mouse events need a window that is really on screen, so this waits for it, up to
        // patienceMs.
        EXPECT_TRUE(QTest::qWaitForWindowExposed(window.get(), testkit::patienceMs));
        return *window;
    }
    // Declared before the window and so destroyed after it.
    std::unique_ptr<QQmlEngine> engine;
    std::unique_ptr<QQuickWindow> window;
};

// Reads the item that draws the fill; the pointer belongs to the button and is valid just as long
// as the button is. A missing property gives null.
QQuickItem *background(QObject *button) {
    return button->property("background").value<QQuickItem *>();
}
// The same for the label item, from which the tests read text colour, font and natural width.
QQuickItem *content(QObject *button) {
    return button->property("contentItem").value<QQuickItem *>();
}

// Reads colours and the font family through QML properties, so it checks that the singletons hand
// over the same values as the C++ functions do.
TEST_F(StyleModuleTest, PaletteSingletonMatchesTheCode) {
    auto object =
        makeQml(*engine, "import Kalto.Style\nimport QtQuick\nQtObject {\n"
                         "property color a: Palette.eggshell\nproperty color b: Palette.warningSoft\n"
                         "property color c: Palette.ink\nproperty string family: Style.fontFamily }");
    ASSERT_TRUE(object);
    EXPECT_EQ(object->property("a").value<QColor>(), Palette::eggshell());
    EXPECT_EQ(object->property("b").value<QColor>(), Palette::warningSoft());
    EXPECT_EQ(object->property("c").value<QColor>(), Palette::ink());
    EXPECT_EQ(object->property("family").toString(), "Lato");
}

TEST_F(StyleModuleTest, PrimaryPillButton) {
    auto button = makeQml(*engine, "import Kalto.Style\nKaltoButton { kind: \"primary\"; buttonHeight: 32;"
                                   " pill: true; text: \"Record\" }");
    ASSERT_TRUE(button);
    // Half of the height 32, the same pill rule as in buttonRadius.
    EXPECT_EQ(background(button.get())->property("radius").toDouble(), 16);
    EXPECT_EQ(background(button.get())->property("color").value<QColor>(), Palette::ink());
    EXPECT_EQ(content(button.get())->property("color").value<QColor>(), QColor(Qt::white));
    EXPECT_EQ(button->property("height").toDouble(), 32);
    const double label = content(button.get())->implicitWidth();
    // The 28 is twice the padding of 14. The label's width is measured rather than written down,
    // as it depends on the font.
    EXPECT_DOUBLE_EQ(button->property("implicitWidth").toDouble(), label + 28);
    const QFont font = content(button.get())->property("font").value<QFont>();
    EXPECT_EQ(font.pixelSize(), 13);
    EXPECT_EQ(font.weight(), QFont::DemiBold);
    EXPECT_EQ(font.family(), "Lato");

    // Disabled: plate fill, inkSoft text, and no pressed state.
    button->setProperty("enabled", false);
    // The same button is read again after the change, so the colours must be bound to the enabled
    // state and not set once at creation.
    EXPECT_EQ(background(button.get())->property("color").value<QColor>(), Palette::plate());
    EXPECT_EQ(content(button.get())->property("color").value<QColor>(), Palette::inkSoft());
}

TEST_F(StyleModuleTest, LongLabelWidensNeverNarrowerThanTall) {
    auto shortOne = makeQml(*engine, "import Kalto.Style\nKaltoButton { kind: \"plain\"; buttonHeight: 40;"
                                     " pill: false; text: \"\" }");
    auto longOne = makeQml(*engine, "import Kalto.Style\nKaltoButton { kind: \"secondary\"; buttonHeight: 32;"
                                    " pill: false; text: \"A label far longer than any button would be\" }");
    ASSERT_TRUE(shortOne && longOne);
    // With no label the padding alone would be narrower (10 on each side gives 20), so the least
    // width applies: the height of 40.
    EXPECT_EQ(shortOne->property("implicitWidth").toDouble(), 40);
    // The two heights fall on either side of the limit at 40: radius 12 for the first button, 10
    // for the second.
    EXPECT_EQ(background(shortOne.get())->property("radius").toDouble(), 12);
    EXPECT_EQ(background(longOne.get())->property("radius").toDouble(), 10);
    auto *label = content(longOne.get());
    // A lower limit instead of an exact width, enough to show that the button grows with its
    // label.
    EXPECT_GT(longOne->property("implicitWidth").toDouble(), 250);
    EXPECT_EQ(label->property("elide").toInt(), 3); // Text.ElideNone: never cut
    // The label has to stay on one line, so its whole length goes into the width.
    EXPECT_EQ(label->property("lineCount").toInt(), 1);
}

TEST_F(StyleModuleTest, PlainButtonTakesClicksOverItsPadding) {
    auto button = makeQml(*engine, "import Kalto.Style\nKaltoButton { kind: \"plain\"; buttonHeight: 32;"
                                   " pill: true; text: \"Not now\" }");
    ASSERT_TRUE(button);
    // Just the alpha is compared, since the colour parts of an invisible fill don't matter here.
    EXPECT_EQ(background(button.get())->property("color").value<QColor>().alpha(), 0);
    QQuickWindow &w = show(button.get());
    // The signal is named by text because the button is known here as a plain QObject. The spy has
    // to be in place before the first click.
    QSignalSpy clicked(button.get(), SIGNAL(clicked()));
    // One point inside the left edge: padding, no label and no visible fill.
    QTest::mouseClick(&w, Qt::LeftButton, {}, QPoint(1, 16));
    EXPECT_EQ(clicked.count(), 1);
    // Pressed: the tray fill shows.
    QTest::mousePress(&w, Qt::LeftButton, {}, QPoint(1, 16));
    // Read between press and release, while the button is held; after the release the fill is no
    // longer the pressed one.
    EXPECT_EQ(background(button.get())->property("color").value<QColor>(), Palette::tray());
    // Completes the press above into a click, which brings the count to 2.
    QTest::mouseRelease(&w, Qt::LeftButton, {}, QPoint(1, 16));
    EXPECT_EQ(clicked.count(), 2);
}

TEST_F(StyleModuleTest, StepMarks) {
    struct Case {
        bool done, next;
        QColor fill;
        bool check;
    };
    for (const Case &c :
         {Case{true, true, Palette::success(), true}, Case{false, true, Palette::ink(), false},
          Case{false, false, Palette::plate(), false}}) {
        // The snippet is put together from the case. The number is given every time, although a
        // done step shows the check mark in its place.
        auto mark = makeQml(*engine, QByteArray("import Kalto.Style\nStepMark { number: 3; done: ") +
                                         (c.done ? "true" : "false") +
                                         "; next: " + (c.next ? "true" : "false") + " }");
        ASSERT_TRUE(mark);
        EXPECT_EQ(mark->property("width").toDouble(), 26);
        // Half of the width 26, which makes the mark a circle.
        EXPECT_EQ(mark->property("radius").toDouble(), 13);
        EXPECT_EQ(mark->property("color").value<QColor>(), c.fill);
        const auto children = qobject_cast<QQuickItem *>(mark.get())->childItems();
        // Fatal, since the children are read by position: the check mark first, then the number.
        // An item added to StepMark changes these positions.
        ASSERT_EQ(children.size(), 2);
        EXPECT_EQ(children[0]->isVisible(), c.check); // the check mark
        EXPECT_EQ(children[1]->isVisible(), !c.check);
        // The number keeps its text even while it is hidden, so this holds for the done step too.
        EXPECT_EQ(children[1]->property("text").toString(), "3");
    }
}

TEST_F(StyleModuleTest, SharedSmallViewsLoad) {
    auto chip = makeQml(*engine, "import Kalto.Style\nChip { text: \"Notes ready\"; tone: \"ok\" }");
    ASSERT_TRUE(chip);
    // The tone is given as a word in QML and has to end in the same background as
    // chipLook(ChipTone::ok).
    EXPECT_EQ(chip->property("color").value<QColor>(), Palette::successSoft());
    EXPECT_EQ(chip->property("height").toDouble(), 20);

    // A link without an action shows no button; with both it does, and calls the action.
    auto caption = makeQml(*engine, "import Kalto.Style\nimport QtQuick\nSectionTitle { title: \"Recent\";"
                                    " link: \"See all\"; property int calls: 0 }");
    ASSERT_TRUE(caption);
    // This title has a link text but no action, so hasLink must be false.
    EXPECT_FALSE(caption->property("hasLink").toBool());
    auto linked =
        makeQml(*engine, "import Kalto.Style\nimport QtQuick\nSectionTitle { id: t; title: \"Recent\";"
                         " link: \"See all\"; property int calls: 0; action: function() { t.calls++ } }");
    ASSERT_TRUE(linked);
    EXPECT_TRUE(linked->property("hasLink").toBool());

    auto tray = makeQml(*engine,
                        "import Kalto.Style\nimport QtQuick\nHomeTray { HoverRow { Text { text: \"a\" } } }");
    // Also shows that HomeTray takes a HoverRow as its content and that the row takes a Text; a
    // failure in either would leave no object.
    ASSERT_TRUE(tray);
    EXPECT_EQ(tray->property("radius").toDouble(), 20);
    EXPECT_EQ(tray->property("color").value<QColor>(), Palette::tray());

    auto wordmark =
        makeQml(*engine, "import Kalto.Style\nKaltoWordmark { source: \"qrc:/missing.svg\"; height: 24 }");
    ASSERT_TRUE(wordmark);
    // The address names a picture that is not there, so the view must notice the failed load and
    // fall back to text, which then supplies the width checked next.
    EXPECT_FALSE(wordmark->property("hasImage").toBool());
    EXPECT_GT(wordmark->property("implicitWidth").toDouble(), 20); // the bold "kalto" text
}

TEST_F(StyleModuleTest, HoverRowFrameFollowsThePointerAndCallsItsAction) {
    auto row = makeQml(*engine, "import Kalto.Style\nimport QtQuick\nHoverRow { id: r; width: 300;"
                                " property int calls: 0; action: function() { r.calls++ }"
                                " Text { text: \"Weekly sync\" } }");
    ASSERT_TRUE(row);
    QQuickWindow &w = show(row.get());
    // A grouped name such as "border.color" can't be read through QObject::property, so
    // QQmlProperty does it. As a lambda it reads the present colour at every call.
    auto border = [&] { return QQmlProperty::read(row.get(), "border.color").value<QColor>(); };
    // The pointer is first put outside the row, so the test does not depend on where it was
    // before.
    QTest::mouseMove(&w, QPoint(350, 150)); // below the row
    EXPECT_FALSE(row->property("hover").toBool());
    // Without the pointer the frame is invisible by its alpha, not by a different width.
    EXPECT_EQ(border().alpha(), 0);
    // Inside the row, which is 300 wide, but near its right end, away from the short text at the
    // left.
    QTest::mouseMove(&w, QPoint(280, 10));
    EXPECT_TRUE(row->property("hover").toBool());
    EXPECT_EQ(border(), Palette::field());
    QTest::mouseClick(&w, Qt::LeftButton, {}, QPoint(280, 10)); // far from the text
    // One click over empty space gives one call, so the whole row takes the click and not just the
    // text in it.
    EXPECT_EQ(row->property("calls").toInt(), 1);
}

TEST_F(StyleModuleTest, LanguageSwitchOffersBothAndReportsTheChoice) {
    auto control = makeQml(*engine, "import Kalto.Style\nLanguageSwitch { language: \"en\" }");
    ASSERT_TRUE(control);
    QQuickWindow &w = show(control.get());
    QSignalSpy chose(control.get(), SIGNAL(chose(QString)));
    // Capsules of 30 points, 2 apart, inside a padding of 2: "fr" is the second.
    QTest::mouseClick(&w, Qt::LeftButton, {}, QPoint(2 + 30 + 2 + 15, 12));
    // Fatal, because the next line reads the first recorded signal.
    ASSERT_EQ(chose.count(), 1);
    EXPECT_EQ(chose.at(0).at(0).toString(), "fr");
    // Two capsules, the gap between them and the padding at both ends come to 66.
    EXPECT_EQ(control->property("implicitWidth").toDouble(), 2 + 30 + 2 + 30 + 2);
}

} // namespace

namespace {

// Adds settings kept in memory to the QML fixture, so a test can change the language without
// touching stored settings.
class TextsTest : public StyleModuleTest {
  protected:
    void SetUp() override {
        // The base step makes the application and the engine, so it runs before the settings are
        // registered.
        StyleModuleTest::SetUp();
        Settings::setApp(&settings);
    }
    void TearDown() override {
        LanguageTables::languageChanged();
        // The settings are a member of the fixture, so the global pointer is cleared before they
        // are destroyed with it.
        Settings::setApp(nullptr);
    }
    MemorySettings settings;
};

// Tries the text helpers of L on one object: f fills a value into a translated text, t translates,
// k hands back the key itself and p fills a pattern that is not looked up.
TEST_F(TextsTest, BindingsFollowTheInAppLanguage) {
    settings.setLanguage("en");
    // The language is written straight into the settings, so the tables are told about it before
    // the object is made and its bindings first run.
    LanguageTables::languageChanged();
    auto object = makeQml(*engine, "import Kalto.Style\nimport QtQuick\nQtObject {\n"
                                   "property string when: L.f(\"meetingIn %@\", [\"5 min\"])\n"
                                   "property string plain: L.t(\"meetingStarted\")\n"
                                   "property string missing: L.t(\"noSuchKey\")\n"
                                   "property string held: L.k(\"meetingStarted\")\n"
                                   "property string step: L.p(\"%lld\", [12])\n"
                                   "property var codes: LanguageTables.codes }");
    ASSERT_TRUE(object);
    EXPECT_EQ(object->property("when").toString(), "in 5 min");
    EXPECT_EQ(object->property("plain").toString(), "started");
    // A key without a translation comes back as it is, so a gap in the tables shows up as a
    // readable word instead of an empty label.
    EXPECT_EQ(object->property("missing").toString(), "noSuchKey");
    EXPECT_EQ(object->property("held").toString(), "meetingStarted");
    // Formatting turns the number 12 into the text "12"; the pattern follows the C-style form for
    // a long integer.
    EXPECT_EQ(object->property("step").toString(), "12");
    EXPECT_EQ(object->property("codes").toStringList(), (QStringList{"en", "fr"}));

    settings.setLanguage("fr");
    // Makes the existing bindings run again. The object is not built anew, so the French texts
    // below prove that open views follow a switch.
    LanguageTables::languageChanged();
    EXPECT_EQ(object->property("when").toString(), "dans 5 min");
    EXPECT_EQ(object->property("plain").toString(), "commencée");
}

TEST_F(TextsTest, LanguageSwitchShowsTheCodesOfTheTables) {
    auto control = makeQml(*engine, "import Kalto.Style\nLanguageSwitch { language: \"fr\" }");
    ASSERT_TRUE(control);
    // The same list in the same order as LanguageTables.codes above; choosing French does not move
    // "fr" to the front.
    EXPECT_EQ(control->property("codes").toStringList(), (QStringList{"en", "fr"}));
}

} // namespace
