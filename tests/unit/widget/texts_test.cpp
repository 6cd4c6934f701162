// The widget's localiser, its string tables and its time texts.
#include "support/QtPrint.h"
#include "support/WidgetSamples.h"
#include "widget/model/W.h"
#include "widget/model/WidgetTexts.h"

#include <gtest/gtest.h>

#include <QDirIterator>
#include <QFile>
#include <QRegularExpression>

#include <map>
#include <set>

using namespace kalto;
using namespace kalto::widget;
using testkit::parisTime;
using testkit::sampleNow;
using testkit::samplePlace;

namespace {

// Sets an environment variable for one scope.
class ScopedEnv {
  public:
    // A null value removes the variable, which differs from setting it to empty text. The old
    // state is saved in the initialisers, before the body changes anything.
    ScopedEnv(const char *name, const char *value)
        : m_name(name), m_old(qgetenv(name)), m_had(qEnvironmentVariableIsSet(name)) {
        if (value)
            qputenv(name, value);
        else
            qunsetenv(name);
    }
    // Objects are destroyed in reverse order of creation, so two of them on the same variable nest
    // properly: the inner one puts back the value the outer one had set.
    ~ScopedEnv() {
        if (m_had)
            qputenv(m_name, m_old);
        else
            qunsetenv(m_name);
    }

  private:
    // The pointer is kept without a copy, so the name must outlive the object; the string literals
    // used here do.
    const char *m_name;
    QByteArray m_old;
    // Needed beside the old value, because a variable that is unset and one that is set to nothing
    // both give empty bytes.
    bool m_had;
};

} // namespace

// The language asked for wins if it is exactly the name of a table, then the preferred one under
// the same condition, then English. There is no trimming or case folding at this stage: fr_CA with
// en gives en, fr-CA as the preference gives en, and FR alone gives en.
TEST(WidgetLocaliser, TableForLanguage) {
    struct Case {
        std::optional<QString> language, preferred;
        const char *table;
    };
    const std::vector<Case> cases{
        {u"en"_qs, u"fr"_qs, "en"},    {u"fr"_qs, u"en"_qs, "fr"},     {u"de"_qs, u"fr"_qs, "fr"},
        {u"de"_qs, u"en"_qs, "en"},    {std::nullopt, u"fr"_qs, "fr"}, {std::nullopt, std::nullopt, "en"},
        {u"de"_qs, u"fr-CA"_qs, "en"}, {u"FR"_qs, std::nullopt, "en"}, {u""_qs, u"fr"_qs, "fr"},
        {u"fr_CA"_qs, u"fr"_qs, "fr"}, {u"fr_CA"_qs, u"en"_qs, "en"},
    };
    for (const auto &c : cases)
        EXPECT_EQ(tableFor(c.language, c.preferred), QString::fromLatin1(c.table))
            << c.language.value_or(u"-"_qs).toStdString() << " / "
            << c.preferred.value_or(u"-"_qs).toStdString();
}

// Here tags are reduced, unlike in tableFor: the part before the first hyphen or underscore is
// compared without regard to case, and the first entry with a table wins. In the first list de-DE
// is skipped and fr-CA comes before en-US.
TEST(WidgetLocaliser, PreferredLocalisationByPrimarySubtag) {
    EXPECT_EQ(preferredLocalisation({u"de-DE"_qs, u"fr-CA"_qs, u"en-US"_qs}), u"fr"_qs);
    EXPECT_EQ(preferredLocalisation({u"en_GB"_qs, u"fr"_qs}), u"en"_qs);
    EXPECT_EQ(preferredLocalisation({u"FR-be"_qs}), u"fr"_qs);
    EXPECT_EQ(preferredLocalisation({u"de"_qs, u"es-419"_qs}), std::nullopt);
    EXPECT_EQ(preferredLocalisation({u"C"_qs}), std::nullopt);
    // The part has to match as a whole. A test on the first two letters would wrongly take both of
    // these for French.
    EXPECT_EQ(preferredLocalisation({u"french"_qs, u"frr"_qs}), std::nullopt);
    // An empty answer leaves the choice of the default to tableFor, which then uses English.
    EXPECT_EQ(preferredLocalisation(QStringList{}), std::nullopt);
}

TEST(WidgetLocaliser, LooksUpTheChosenTable) {
    EXPECT_EQ(W(u"homeNow", u"en"_qs), u"Now"_qs);
    EXPECT_EQ(W(u"homeNow", u"fr"_qs), u"Maintenant"_qs);
    // A missing key comes back as it is, so a gap in the tables shows as odd text and not as an
    // empty label.
    EXPECT_EQ(W(u"noSuchKey", u"fr"_qs), u"noSuchKey"_qs);
    // The placeholder is part of the key, and the value is filled into the text found under it.
    EXPECT_EQ(W(u"widgetSteps %d", {4}, u"en"_qs), u"4 next steps"_qs);
    EXPECT_EQ(W(u"joinOn %@", {u"Zoom"_qs}, u"fr"_qs), u"Rejoindre sur Zoom"_qs);
    // A key without a text is shown as itself, filled.
    EXPECT_EQ(W(u"unknown %d", {3}, u"en"_qs), u"unknown 3"_qs);
}

TEST(WidgetLocaliser, OtherLanguagesFollowTheSystemsUiLanguages) {
    // The three variables are fixed for the whole test so that the settings of the machine cannot
    // leak in. LANG names no language with a table, so each block below decides by what it adds.
    ScopedEnv all("LC_ALL", nullptr), messages("LC_MESSAGES", nullptr), lang("LANG", "C.UTF-8");
    {
        // LANGUAGE counts even though LANG is C.UTF-8. A request for German has no table and goes
        // to the system's French, while a request for English is still met directly.
        ScopedEnv language("LANGUAGE", "fr_CA:en");
        EXPECT_EQ(preferredLocalisation(), u"fr"_qs);
        EXPECT_EQ(W(u"homeNow", u"de"_qs), u"Maintenant"_qs);
        EXPECT_EQ(W(u"homeNow"), u"Maintenant"_qs);
        EXPECT_EQ(W(u"homeNow", u"en"_qs), u"Now"_qs);
    }
    {
        ScopedEnv language("LANGUAGE", "de:en_GB");
        EXPECT_EQ(W(u"homeNow", u"de"_qs), u"Now"_qs);
        EXPECT_EQ(W(u"homeNow"), u"Now"_qs);
        EXPECT_EQ(W(u"homeNow", u"fr"_qs), u"Maintenant"_qs);
    }
    {
        // LANG is overridden a second time here, and goes back to C.UTF-8 at the end of the block.
        ScopedEnv language("LANGUAGE", nullptr), regional("LANG", "fr_BE.UTF-8");
        // The list holds the raw values with the encoding still attached; preferredLocalisation
        // does the cutting.
        EXPECT_EQ(systemUiLanguages(), QStringList{u"fr_BE.UTF-8"_qs});
        EXPECT_EQ(W(u"homeNow"), u"Maintenant"_qs);
    }
    {
        ScopedEnv language("LANGUAGE", "de:fr"), messages2("LC_MESSAGES", "en_US.UTF-8");
        // The order is the entries of LANGUAGE, then LC_MESSAGES, then LANG. French therefore wins
        // over the en_US of LC_MESSAGES, after de finds no table.
        EXPECT_EQ(systemUiLanguages(), (QStringList{u"de"_qs, u"fr"_qs, u"en_US.UTF-8"_qs, u"C.UTF-8"_qs}));
        EXPECT_EQ(W(u"homeNow", u"es"_qs), u"Maintenant"_qs);
    }
}

TEST(WidgetLocaliser, FillText) {
    EXPECT_EQ(fillText(u"%d calls"_qs, {6}), u"6 calls"_qs);
    EXPECT_EQ(fillText(u"%lld"_qs, {qlonglong(12)}), u"12"_qs);
    // Numbered placeholders count from 1 and pick their value by position, so a translation can
    // change the order of the words.
    EXPECT_EQ(fillText(u"%2$@ then %1$@"_qs, {u"a"_qs, u"b"_qs}), u"b then a"_qs);
    EXPECT_EQ(fillText(u"100%% of %@"_qs, {u"it"_qs}), u"100% of it"_qs);
    // With too few values the leftover placeholder stays in the text, and nothing is read past the
    // end of the list.
    EXPECT_EQ(fillText(u"%@ and %@"_qs, {u"one"_qs}), u"one and %@"_qs);
    // Values are text, never formats.
    EXPECT_EQ(fillText(u"on %@"_qs, {u"50%% %@ %d"_qs}), u"on 50%% %@ %d"_qs);
    // The kind of placeholder does not check the value: text given for %d is inserted as it
    // stands.
    EXPECT_EQ(fillText(u"%d"_qs, {u"x"_qs}), u"x"_qs);
}

// Every key the widget looks up is in both tables, both tables hold the same keys, every key is
// used, and each text takes the values its key names.
TEST(WidgetLocaliser, KeyCheck) {
    std::set<QString> used;
    // Finds calls of W whose first argument is a u"" literal and captures the characters between
    // the quotes. Escapes are kept as written in the source. A key put together at run time is not
    // seen and has to be added by hand, as the day names are below.
    static const QRegularExpression lookup(QStringLiteral(R"re(\bW\s*\(\s*u"((?:[^"\\\n]|\\.)*)")re"));
    // The source folder is compiled in through a macro, so the test needs the source tree on the
    // machine where it runs.
    QDirIterator it(QStringLiteral(KALTO_SOURCE_DIR "/src/widget"), {u"*.cpp"_qs, u"*.h"_qs, u"*.qml"_qs},
                    QDir::Files, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        QFile file(it.next());
        ASSERT_TRUE(file.open(QIODevice::ReadOnly));
        auto matches = lookup.globalMatch(QString::fromUtf8(file.readAll()));
        while (matches.hasNext())
            used.insert(matches.next().captured(1));
    }
    // The day names are held in a list and looked up by index.
    for (int i = 0; i < 7; ++i)
        used.insert(u"homeDay"_qs + QString::number(i));
    // Without this guard a scan that matched nothing would let the check for missing keys pass on
    // hardly any keys.
    ASSERT_TRUE(used.count(u"widgetSteps %d"_qs)) << "the scanner found no lookups";

    const QStringList en = tableKeys(u"en"_qs);
    const QStringList fr = tableKeys(u"fr"_qs);
    // Comparing lists also compares order, so both tables must give their keys in the same
    // sequence.
    EXPECT_EQ(en, fr);
    for (const QString &key : used) {
        EXPECT_TRUE(en.contains(key)) << "en lacks " << key.toStdString();
        EXPECT_TRUE(fr.contains(key)) << "fr lacks " << key.toStdString();
    }
    // Going through the English keys is enough, because the comparison above already holds the
    // French ones to be the same.
    for (const QString &key : en)
        EXPECT_TRUE(used.count(key)) << "unused key " << key.toStdString();

    static const QRegularExpression placeholder(QStringLiteral(R"(%(?:[0-9]+\$)?(@|lld|ld|d))"));
    auto kinds = [](const QString &text) {
        // A multiset keeps repeats but no order: a text that drops one of two %@ fails, and one
        // that swaps them by number passes.
        std::multiset<QString> out;
        auto m = placeholder.globalMatch(text);
        while (m.hasNext()) {
            const QString kind = m.next().captured(1);
            // The integer forms count as one kind, so %lld in a text agrees with %d in its key.
            out.insert(kind == u"@" ? kind : u"d"_qs);
        }
        return out;
    };
    // W is called without values here, so the placeholders are still in the text and can be
    // compared with those of the key.
    for (const QString &code : {u"en"_qs, u"fr"_qs})
        for (const QString &key : tableKeys(code))
            EXPECT_EQ(kinds(W(key, code)), kinds(key)) << code.toStdString() << " " << key.toStdString();
}

TEST(WidgetTexts, WhenText) {
    const Date now = sampleNow(); // Wednesday 10:07:42 in Paris
    const Date evening = parisTime(2026, 3, 11, 20, 0);
    struct Case {
        Date now;
        // Seconds from now to the moment; a negative number lies in the past.
        double ahead;
        const char *language;
        const char *text;
    };
    // Up to and including 8 hours the text is a countdown: 28740 s gives "7 h 59" and 28800 s
    // gives "8 h 00". Beyond that it names the day. From 20:00, 28801 s leads to 04:00:01 on the
    // next date, so "Tomorrow"; from 10:07:42, 28800.5 s stays on the same date, so the weekday.
    // Zero and less give "Now".
    const std::vector<Case> cases{
        {now, 30, "en", "30 s"},
        {now, 20 * 60, "en", "20 min"},
        {now, 7 * 3600 + 59 * 60, "en", "7 h 59"},
        {now, 28800, "en", "8 h 00"},
        {now, 28800.5, "en", "Wednesday"}, // beyond 8 hours, still today
        {evening, 28801, "en", "Tomorrow"},
        {evening, 28801, "fr", "Demain"},
        {now, 3 * 86400, "en", "Saturday"},
        {now, 3 * 86400, "fr", "samedi"},
        {now, -1, "en", "Now"},
        {now, 0.5, "fr", "1 s"}, // the countdown rounds up
        {now, 0, "fr", "Maintenant"},
    };
    for (const auto &c : cases)
        EXPECT_EQ(
            whenText(c.now.addingSeconds(c.ahead), c.now, QString::fromLatin1(c.language), samplePlace()),
            QString::fromUtf8(c.text))
            << c.ahead << " s ahead in " << c.language;
}

TEST(WidgetTexts, TimeTextUsesTheLanguageAndTheUsersRegion) {
    const Date morning = parisTime(2026, 3, 11, 10, 7);
    const Date afternoon = parisTime(2026, 3, 11, 14, 30);
    struct Case {
        Date date;
        const char *language;
        // Without a region the Canadian form of the language is used; with one, language and
        // region together choose the format.
        std::optional<QString> region;
        const char *text;
    };
    // The region alone can change the clock: 14:30 in English is "2:30 PM" for US and "14:30" for
    // GB.
    const std::vector<Case> cases{
        {morning, "fr", std::nullopt, "10 h 07"},                                               // fr_CA
        {morning, "fr", u"FR"_qs, "10:07"},       {afternoon, "en", std::nullopt, "2:30 p.m."}, // en_CA
        {afternoon, "en", u"US"_qs, "2:30 PM"},   {afternoon, "en", u"GB"_qs, "14:30"},
    };
    for (const auto &c : cases)
        EXPECT_EQ(timeText(c.date, QString::fromLatin1(c.language), samplePlace(c.region)),
                  QString::fromUtf8(c.text))
            << c.language << "_" << c.region.value_or(u"-"_qs).toStdString();
    // The same moment in another zone shows that zone's clock.
    EXPECT_EQ(timeText(morning, u"fr"_qs, widget::Place{QTimeZone("Asia/Tokyo"), u"FR"_qs}), u"18:07"_qs);
}

TEST(WidgetTexts, DayText) {
    const Date now = sampleNow();
    EXPECT_EQ(dayText(now.addingSeconds(86400), now, u"en"_qs, samplePlace()), u"Tomorrow"_qs);
    // The weekday is shortened here, while whenText spells it out in full.
    EXPECT_EQ(dayText(now.addingSeconds(2 * 86400), now, u"en"_qs, samplePlace()), u"Fri"_qs);
    EXPECT_EQ(dayText(now.addingSeconds(2 * 86400), now, u"fr"_qs, samplePlace()), u"ven."_qs);
    // Tomorrow is a calendar day: 23:30 is tomorrow from 00:30 of the day before, not from 23:00 two days
    // before.
    EXPECT_TRUE(isTomorrow(parisTime(2026, 3, 12, 23, 30), parisTime(2026, 3, 11, 0, 30), testkit::paris()));
    // These two moments are only 24 and a half hours apart but two dates apart, so counting hours
    // would give the wrong answer.
    EXPECT_FALSE(isTomorrow(parisTime(2026, 3, 12, 23, 30), parisTime(2026, 3, 10, 23, 0), testkit::paris()));
    // Across the spring change of the clocks (29 March 2026 in Paris).
    EXPECT_TRUE(isTomorrow(parisTime(2026, 3, 29, 0, 30), parisTime(2026, 3, 28, 23, 59), testkit::paris()));
    // Twenty minutes suffice when midnight lies between, here at the end of the day that has only
    // 23 hours.
    EXPECT_TRUE(isTomorrow(parisTime(2026, 3, 30, 0, 10), parisTime(2026, 3, 29, 23, 50), testkit::paris()));
}

TEST(WidgetTexts, RegionOfTheUsersLocale) {
    struct Case {
        // Null leaves the variable unset. The order of the fields is the order of precedence:
        // LC_ALL before LC_TIME before LANG.
        const char *lcAll, *lcTime, *lang;
        std::optional<QString> region;
    };
    // The region is what follows the underscore, up to a dot or an at sign: sr_RS@latin gives RS.
    // It may be digits, as in es_419, and a locale without an underscore has none.
    const std::vector<Case> cases{
        {nullptr, nullptr, "fr_FR.UTF-8", u"FR"_qs},
        {nullptr, nullptr, "C.UTF-8", std::nullopt},
        {nullptr, nullptr, "fr", std::nullopt},
        {nullptr, nullptr, nullptr, std::nullopt},
        {"en_GB.UTF-8", "de_DE.UTF-8", "fr_FR.UTF-8", u"GB"_qs},
        {nullptr, "de_AT.UTF-8", "fr_FR.UTF-8", u"AT"_qs},
        {nullptr, nullptr, "sr_RS@latin", u"RS"_qs},
        {nullptr, nullptr, "es_419.UTF-8", u"419"_qs},
        {nullptr, nullptr, "POSIX", std::nullopt},
    };
    for (const auto &c : cases) {
        // All three are set or removed in every round, so neither the machine nor the previous
        // case can supply a region; they are restored before the next round starts.
        ScopedEnv all("LC_ALL", c.lcAll), time("LC_TIME", c.lcTime), lang("LANG", c.lang);
        EXPECT_EQ(widget::Place::currentRegion(), c.region) << (c.lang ? c.lang : "-");
    }
}
