#include "engine/system/Settings.h"
#include "engine/text/Language.h"
#include "engine/text/NextMeetingLabel.h"

#include <gtest/gtest.h>

using namespace kalto;

TEST(Language, LooksUpBothTablesAndShowsMissingKeys) {
    MemorySettings settings;
    Settings::setApp(&settings);
    settings.setLanguage("fr");
    EXPECT_EQ(Language::current(), "fr");
    EXPECT_EQ(Language::format("meetingIn %@", {QString("5 min")}), "dans 5 min");
    EXPECT_EQ(Language::text("meetingStarted", "en"), "started");
    EXPECT_EQ(Language::format("noSuchKey %@", {QString("x")}), "noSuchKey x");
    EXPECT_EQ(Language::pattern("%@ · %@", {QString("a"), QString("b")}), "a · b");
    Settings::setApp(nullptr);
}
