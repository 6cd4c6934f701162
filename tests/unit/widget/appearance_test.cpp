// The desktop's colour-scheme setting as the settings portal sends it: which values make the widget
// dark, however deep the value is wrapped.
#include "widget/views/DesktopAppearance.h"

#include <gtest/gtest.h>

#include <QDBusVariant>
#include <QVariant>

using namespace kalto::widget;

namespace {

// Each pass puts the value so far into one more D-Bus variant: wrapped(1u, 2) is a variant holding
// a variant holding 1. With times at 0 the value comes back as it was.
QVariant wrapped(const QVariant &value, int times = 1) {
    QVariant v = value;
    for (int i = 0; i < times; ++i)
        v = QVariant::fromValue(QDBusVariant(v));
    return v;
}

// Dark needs an unsigned 32-bit 1, bare or inside at most two variants. Other numbers, types and
// depths give light, so an answer that is not understood never turns the widget dark.
TEST(DesktopAppearance, ColorSchemeValues) {
    struct Case {
        const char *name;
        QVariant value;
        Appearance expected;
    };
    // The type matters as much as the value: 1u is dark, while a signed, 64-bit or byte 1 is
    // light. Three variants around a 1 are one too many.
    const Case cases[] = {
        {"1: dark", QVariant(1u), Appearance::dark},
        {"2: light", QVariant(2u), Appearance::light},
        {"0: no preference", QVariant(0u), Appearance::light},
        {"a number not known", QVariant(3u), Appearance::light},
        {"the largest number", QVariant(0xffffffffu), Appearance::light},
        {"dark in a variant (the change signal)", wrapped(1u), Appearance::dark},
        {"dark in two variants (Read)", wrapped(1u, 2), Appearance::dark},
        {"light in two variants", wrapped(2u, 2), Appearance::light},
        {"no preference in two variants", wrapped(0u, 2), Appearance::light},
        {"dark in three variants", wrapped(1u, 3), Appearance::light},
        {"a signed 1", QVariant(1), Appearance::light},
        {"a signed 1 in two variants", wrapped(1, 2), Appearance::light},
        {"a 64-bit 1", QVariant(quint64(1)), Appearance::light},
        {"a byte 1", QVariant::fromValue(uchar(1)), Appearance::light},
        {"the text \"1\"", QVariant(QStringLiteral("1")), Appearance::light},
        {"the text \"dark\"", wrapped(QStringLiteral("dark"), 2), Appearance::light},
        {"true", QVariant(true), Appearance::light},
        {"nothing", QVariant(), Appearance::light},
        {"an empty variant", wrapped(QVariant()), Appearance::light},
    };
    // The name is printed on failure, since the wrapped values are hard to tell apart.
    for (const Case &c : cases)
        EXPECT_EQ(appearanceOfColorScheme(c.value), c.expected) << c.name;
}

} // namespace
