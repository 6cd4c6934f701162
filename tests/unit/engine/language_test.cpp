/*
 * Checks which language the app picks and what its lookups then return. The fixture clears the
 * four locale variables and installs a settings store held in memory, so a test starts in English
 * and changes language by storing a code or setting a variable. Language::current() decides the
 * code from these, and text, format and pattern use it to turn a key and its values into the shown
 * string. The environment and the installed store are shared by the whole process, so teardown has
 * to undo both.
 */
#include "engine/system/Settings.h"
#include "engine/text/Language.h"

#include "support/QtPrint.h"

#include <gtest/gtest.h>

#include <array>
#include <optional>

using namespace kalto;

namespace {

// Sets the four locale variables for one test and restores them afterwards; uses a memory
// settings store as the app's.
class LanguageTest : public ::testing::Test {
  protected:
    // The order matters: environment() lists its values in the same order, and saved uses the same
    // indexes.
    static constexpr std::array<const char *, 4> names{"LANGUAGE", "LC_ALL", "LC_MESSAGES", "LANG"};

    void SetUp() override {
        for (size_t i = 0; i < names.size(); ++i) {
            // A variable that is set but empty is saved as an empty value, and one that is not set
            // leaves its slot without a value. TearDown needs the difference to put back exactly
            // what was there.
            if (qEnvironmentVariableIsSet(names[i]))
                saved[i] = qgetenv(names[i]);
            // Without this the locale of the machine running the tests would decide the results.
            qunsetenv(names[i]);
        }
        Settings::setApp(&settings);
    }
    void TearDown() override {
        // The store is a member of the fixture and is about to be destroyed, so the app must let
        // go of the pointer first.
        Settings::setApp(nullptr);
        for (size_t i = 0; i < names.size(); ++i) {
            if (saved[i])
                qputenv(names[i], *saved[i]);
            else
                qunsetenv(names[i]);
        }
    }
    // Sets all four variables at once. A null argument removes its variable, so nothing is left
    // over from an earlier call.
    void environment(const char *language, const char *all, const char *messages, const char *lang) {
        const std::array<const char *, 4> values{language, all, messages, lang};
        for (size_t i = 0; i < names.size(); ++i) {
            if (values[i])
                qputenv(names[i], values[i]);
            else
                qunsetenv(names[i]);
        }
    }

    MemorySettings settings;
    std::array<std::optional<QByteArray>, 4> saved;
};

} // namespace

TEST_F(LanguageTest, CodesInOrder) {
    EXPECT_EQ(Language::codes(), QStringList({"en", "fr"}));
    EXPECT_TRUE(Language::supported("fr"));
    // Codes are compared with case, unlike locale names: the table below expects "FR_fr" in LANG
    // to give fr, but a stored "FR" to be ignored.
    EXPECT_FALSE(Language::supported("FR"));
    EXPECT_FALSE(Language::supported("de"));
    EXPECT_FALSE(Language::supported(""));
}

TEST_F(LanguageTest, CurrentFollowsStoredCodeThenSystemThenEnglish) {
    struct Case {
        const char *name;
        // No value means that nothing is stored. It is a QVariant so that a row can store
        // something other than text, such as 3, which must be passed over.
        std::optional<QVariant> stored;
        const char *language, *all, *messages, *lang;
        const char *expected;
    };
    // In "de_DE:fr_CA:en" the first entry is unsupported, the second comes down to fr and wins,
    // and en is not reached. In the row with C and POSIX, both name no language, so LANG decides.
    const Case cases[] = {
        {"nothing at all", std::nullopt, nullptr, nullptr, nullptr, nullptr, "en"},
        {"stored fr wins over the system", QVariant("fr"), "en_US", nullptr, nullptr, "en_US.UTF-8", "fr"},
        {"stored en wins over the system", QVariant("en"), "fr_FR", nullptr, nullptr, "fr_FR.UTF-8", "en"},
        {"stored unsupported, system fr", QVariant("de"), nullptr, nullptr, nullptr, "fr_FR.UTF-8", "fr"},
        {"stored unsupported, system de", QVariant("de"), nullptr, nullptr, nullptr, "de_DE.UTF-8", "en"},
        {"stored upper case is not a code", QVariant("FR"), nullptr, nullptr, nullptr, "de_DE.UTF-8", "en"},
        {"stored non-text", QVariant(3), nullptr, nullptr, nullptr, "fr_CA.UTF-8", "fr"},
        {"LANG de", std::nullopt, nullptr, nullptr, nullptr, "de_DE.UTF-8", "en"},
        {"LANGUAGE fr_CA", std::nullopt, "fr_CA", nullptr, nullptr, nullptr, "fr"},
        {"LANGUAGE list, first supported wins", std::nullopt, "de_DE:fr_CA:en", nullptr, nullptr,
         "en_US.UTF-8", "fr"},
        {"LANGUAGE list with empty entries", std::nullopt, "::en_GB:fr", nullptr, nullptr, nullptr, "en"},
        {"LANGUAGE unsupported, LC_ALL fr", std::nullopt, "de", "fr_BE.UTF-8", nullptr, "en_US.UTF-8", "fr"},
        {"LC_ALL before LC_MESSAGES", std::nullopt, nullptr, "en_GB.UTF-8", "fr_FR.UTF-8", nullptr, "en"},
        {"LC_MESSAGES before LANG", std::nullopt, nullptr, nullptr, "fr_FR.UTF-8", "en_US.UTF-8", "fr"},
        {"C and POSIX name no language", std::nullopt, nullptr, "C", "POSIX", "fr_FR", "fr"},
        {"modifier and codeset", std::nullopt, nullptr, nullptr, nullptr, "fr_FR.ISO-8859-15@euro", "fr"},
        {"bare fr", std::nullopt, nullptr, nullptr, nullptr, "fr", "fr"},
        {"upper-case language", std::nullopt, nullptr, nullptr, nullptr, "FR_fr", "fr"},
        {"a prefix is not a language", std::nullopt, nullptr, nullptr, nullptr, "fra_FR", "en"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // The rows share one store, so a code left by the row before would win over this row's
        // variables.
        settings.forget(Settings::languageKey);
        if (c.stored)
            settings.store(Settings::languageKey, *c.stored);
        environment(c.language, c.all, c.messages, c.lang);
        EXPECT_EQ(Language::current(), c.expected);
    }
}

TEST_F(LanguageTest, CurrentIsReadAtEveryUse) {
    EXPECT_EQ(Language::current(), "en");
    settings.setLanguage("fr");
    EXPECT_EQ(Language::current(), "fr");
    // Called without a code, text follows the current language, so the new setting shows at once
    // with nothing to reload.
    EXPECT_EQ(Language::text("quit"), "Quitter");
    settings.setLanguage("en");
    EXPECT_EQ(Language::text("quit"), "Quit");
}

TEST_F(LanguageTest, BundleOfUnsupportedCodeIsEnglish) {
    EXPECT_EQ(Language::bundle("de").text("quit"), "Quit");
    EXPECT_EQ(Language::bundle("").text("quit"), "Quit");
    EXPECT_EQ(Language::bundle("fr").text("quit"), "Quitter");
    // Compares addresses: an unsupported code gives the English table itself, not a copy with
    // equal texts.
    EXPECT_EQ(&Language::bundle("de"), &Language::bundle("en"));
    EXPECT_GT(Language::bundle("en").count(), 100);
}

TEST_F(LanguageTest, LookupFillsValuesAndShowsMissingKeys) {
    settings.setLanguage("fr");
    EXPECT_EQ(Language::format("meetingIn %@", {QString("5 min")}), "dans 5 min");
    // A code given as the last argument wins over the stored language, which is still fr here.
    EXPECT_EQ(Language::format("meetingIn %@", {QString("5 min")}, "en"), "in 5 min");
    EXPECT_EQ(Language::text("meetingStarted", "en"), "started");
    // French puts the values in the other order.
    EXPECT_EQ(Language::format("savesTo %@ %@", {QString("Ana"), QString("Acme")}),
              "Sauvegarde dans Acme en tant que Ana");
    EXPECT_EQ(Language::format("savingPercent %d", {45}, "en"), "Saving… 45%");
    EXPECT_EQ(Language::format("savingPercent %d", {45}), QString::fromUtf8("Sauvegarde… 45\u202f%"));
    // A missing key shows itself, filled when it has placeholders.
    EXPECT_EQ(Language::text("noSuchKey"), "noSuchKey");
    EXPECT_EQ(Language::format("recordingAgain %@", {QString("12:03")}), "recordingAgain 12:03");
    EXPECT_EQ(Language::text(""), "");
}

TEST_F(LanguageTest, PatternKeysComeFromTheMainTableOrAreThePattern) {
    settings.setLanguage("fr");
    // The stored language is French, yet the pattern's own separators come back unchanged.
    EXPECT_EQ(Language::pattern("%@ · %@ (%@)", {QString("Standup"), QString("Mon 9:00"), QString("12 min")}),
              "Standup · Mon 9:00 (12 min)");
    EXPECT_EQ(Language::pattern("%@ – %@", {QString("9:00"), QString("9:30")}), "9:00 – 9:30");
    EXPECT_EQ(Language::pattern("%lld", {qint64(3)}), "3");
    EXPECT_EQ(Language::pattern("%@ / %@", {QString("a"), QString("b")}), "a / b"); // no entry
    EXPECT_EQ(Language::mainTable().text("kalto"), "kalto");
    // The pattern keys are not in the language tables.
    EXPECT_FALSE(Language::bundle("en").find("%@ · %@"));
}
