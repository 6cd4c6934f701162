#include "engine/text/Formatter.h"

#include "support/QtPrint.h"

#include <gtest/gtest.h>

#include <limits>

using namespace kalto;

TEST(Formatter, FillsPlaceholders) {
    struct Case {
        const char *format;
        QList<QVariant> values;
        QString expected;
    };
    // A numbered placeholder does not use up a turn: in "%2$d then %@" the first one takes value 2
    // by its number, and %@ still takes value 1, giving "2 then first".
    const Case cases[] = {
        {"no placeholder", {}, "no placeholder"},
        {"in %@", {QString("5 min")}, "in 5 min"},
        {"%@ and %@", {QString("a"), QString("b")}, "a and b"},
        {"%d people", {7}, "7 people"},
        {"%lld", {qint64(1234567890123)}, "1234567890123"},
        {"%ld %i %u", {1, 2, 3u}, "1 2 3"},
        {"%02d:%02d", {5, 7}, "05:07"},
        {"[%3d]", {7}, "[  7]"},
        {"%d", {-4}, "-4"},
        {"%d", {std::numeric_limits<qint64>::min()}, "-9223372036854775808"},
        {"%llu", {std::numeric_limits<quint64>::max()}, "18446744073709551615"},
        {"%d", {45.9}, "45"},
        {"%d", {QString("x")}, "x"},
        {"%@", {12}, "12"},
        {"%@", {0.5}, "0.5"},
        {"%@", {true}, "1"},
        {"100%%", {}, "100%"},
        {"%d%%", {45}, "45%"},
        {"%%@", {QString("x")}, "%@"},
        // Positions let a translation reorder the values.
        {"%2$@ as %1$@", {QString("Ana"), QString("Acme")}, "Acme as Ana"},
        {"%1$@ %1$@", {QString("echo")}, "echo echo"},
        {"%2$d then %@", {QString("first"), 2}, "2 then first"},
        // Values are never read as formats.
        {"%@", {QString("50%@ off %d %%")}, "50%@ off %d %%"},
        {"%@ · %@", {QString("Budget %@ review"), QString("%1$@")}, "Budget %@ review · %1$@"},
        // A missing value leaves the placeholder as written.
        {"%@ and %@", {QString("a")}, "a and %@"},
        {"%@ · %@ (%@)", {}, "%@ · %@ (%@)"},
        {"%3$@!", {QString("a")}, "%3$@!"},
        {"%02d", {}, "%02d"},
        {"%lld", {}, "%lld"},
        // What is not a placeholder stays as it is.
        {"50% off", {QString("x")}, "50% off"},
        {"ends with %", {}, "ends with %"},
        {"ends with %l", {}, "ends with %l"},
        {"%s %f %x", {1, 2, 3}, "%s %f %x"},
        {"%0$@", {QString("a")}, "%0$@"},
        {"%5@", {QString("a")}, "%5@"},
        {"é%@ü", {QString("👩‍👩‍👧")}, "é👩‍👩‍👧ü"},
    };
    for (const Case &c : cases) {
        // The rows share one assertion, so a failure is told apart by its format. Several rows use
        // "%d" or "%@", and there the printed result has to tell which one failed.
        SCOPED_TRACE(c.format);
        EXPECT_EQ(Formatter::fill(QString::fromUtf8(c.format), c.values), c.expected);
    }
}
