/*
 * Pins the rounding rules of the functions that turn seconds, dates and clock times into short
 * display text. The tests for spans run tables of inputs placed right beside the points where the
 * text changes, because the functions differ mainly in how they round: to nearest, up, or down.
 * Clock times are checked against several locales, partly by asking Qt for its own locale data at
 * run time.
 */
#include "core/base/TimeText.h"

#include <QLocale>
#include <QTime>

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

using namespace kalto;

namespace {
struct Case {
    double seconds;
    const char *text;
};
constexpr double inf = std::numeric_limits<double>::infinity();
} // namespace

// The minutes are rounded before the form is chosen: 3569.9 s is 59.498 min and stays "59 min",
// while 3570 s is 59.5, becomes 60 and turns into "1 h 00". Negative and NaN input land on the
// one-minute floor.
TEST(TimeText, DurationHasAOneMinuteFloorAndRoundsHalvesAway) {
    const Case cases[] = {{0, "1 min"},     {29, "1 min"},    {-100, "1 min"},    {89.9, "1 min"},
                          {90, "2 min"},    {720, "12 min"},  {3540, "59 min"},   {3569.9, "59 min"},
                          {3570, "1 h 00"}, {3900, "1 h 05"}, {36000, "10 h 00"}, {std::nan(""), "1 min"}};
    for (const Case &c : cases)
        EXPECT_EQ(durationText(c.seconds), QString::fromUtf8(c.text)) << c.seconds;
}

// Rounds to nearest too, but down to zero: 29 s gives 0 and 30 s, half a minute, gives 1. Negative
// input stops at "0 min".
TEST(TimeText, HoursHaveNoFloor) {
    const Case cases[] = {{0, "0 min"},     {29, "0 min"},    {30, "1 min"},
                          {7260, "2 h 01"}, {3540, "59 min"}, {-600, "0 min"}};
    for (const Case &c : cases)
        EXPECT_EQ(hoursText(c.seconds), QString::fromUtf8(c.text)) << c.seconds;
    EXPECT_FALSE(hoursText(inf).isEmpty()); // defined, whatever it says
}

TEST(TimeText, UntilRoundsUpAndStopsAtTheStart) {
    // A fixed moment is passed as now, so the results don't depend on the machine's clock.
    const Date now = Date::fromSeconds(1'700'000'000.0);
    // 59.2 s rounds up to 60 and so leaves the seconds form for "1 min"; 3541 s is just over 59
    // min and becomes "1 h 00". Hours are not split into days, as 25 h shows.
    const Case cases[] = {{1, "1 s"},       {0.5, "1 s"},     {0.001, "1 s"},   {45, "45 s"},
                          {59, "59 s"},     {59.2, "1 min"},  {60, "1 min"},    {61, "2 min"},
                          {3540, "59 min"}, {3541, "1 h 00"}, {5400, "1 h 30"}, {90000, "25 h 00"}};
    for (const Case &c : cases)
        EXPECT_EQ(untilText(now.addingSeconds(c.seconds), now), QString::fromUtf8(c.text)) << c.seconds;
    // At or after the start there is no text at all, so callers must handle an empty result; even
    // -0.4 s doesn't give "0 s".
    for (double past : {0.0, -0.4, -1.0, -3600.0})
        EXPECT_FALSE(untilText(now.addingSeconds(past), now)) << past;
    EXPECT_TRUE(untilText(Date{8.64e15}, Date{-8.64e15})); // huge spans stay defined
}

TEST(TimeText, ClockTruncatesAndShowsHoursOnlyWhenReached) {
    // 3661.5 s drops its fraction and splits into 1 h, 1 min and 1 s. Minutes are padded to two
    // digits, hours are not.
    const Case cases[] = {{-5, "00:00"},       {0.9, "00:00"},      {59.9, "00:59"},
                          {65, "01:05"},       {3599, "59:59"},     {3600, "1:00:00"},
                          {3661.5, "1:01:01"}, {36000, "10:00:00"}, {std::nan(""), "00:00"}};
    for (const Case &c : cases)
        EXPECT_EQ(clockText(c.seconds), QString::fromUtf8(c.text)) << c.seconds;
}

// One short form for a clock time everywhere: the locale's own day period, never seconds.
TEST(TimeText, ShortTimeKeepsTheLocalesDayPeriodAndDropsSeconds) {
    struct Case {
        const char *locale;
        QTime time;
        const char *text;
    };
    const QString amCanada = QLocale("en_CA").amText(); // "a.m." in this Qt's data
    const Case cases[] = {
        {"en_US", QTime(10, 12, 40), "10:12\u202fAM"},
        {"fr_FR", QTime(22, 5, 9), "22:05"},
        {"fr_CA", QTime(9, 5), "09 h 05"},
        {"C", QTime(23, 20, 26), "23:20"},
        {"en_GB", QTime(23, 20, 26), "23:20"},
    };
    for (const Case &c : cases) {
        // The table text is the expectation except for en_US, where Qt's own short format replaces
        // it.
        QString expected = QString::fromUtf8(c.text);
        // Whatever blank this Qt puts before the day period.
        const QString qtUs = QLocale(c.locale).toString(c.time, QLocale::ShortFormat);
        if (QString::fromUtf8(c.locale) == "en_US")
            expected = qtUs;
        EXPECT_EQ(shortTimeText(c.time, QLocale(c.locale)), expected) << c.locale;
    }
    const QString canada = shortTimeText(QTime(10, 12), QLocale("en_CA"));
    EXPECT_TRUE(canada.endsWith(amCanada)) << canada.toStdString();
    EXPECT_TRUE(canada.startsWith("10:12")) << canada.toStdString();
    // Guards the check below: it shows that the locale data really has lower-case letters to
    // preserve.
    EXPECT_NE(amCanada, amCanada.toUpper()) << "the Canadian day period is written in lower case";
    EXPECT_FALSE(canada.contains("A.M.")) << canada.toStdString();
}
