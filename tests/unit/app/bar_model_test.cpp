/*
 * Drives the recording bar and the welcome steps from a real Model whose surroundings are fakes.
 * Phases reach the bar through the model's onPhase callback, while clock ticks and a language
 * change must alter a bar that is already showing. Actions travel the other way: what the bar does
 * not give to the model arrives in the handler passed to its constructor.
 */
#include "app/bar/RecordingBar.h"
#include "app/welcome/WelcomeSteps.h"
#include "engine/system/Settings.h"
#include "engine/text/Language.h"
#include "fakes/engine/ModelHarness.h"
#include "unit/app/AppTestSupport.h"

#include <QQuickItem>

#include <gtest/gtest.h>

#include <functional>

using namespace kalto;

namespace {

// The bar on a Model built on fakes, wired as the shell wires it.
TEST(BarOnModel, FollowsPhaseNoticesTheClockAndCallsTheModel) {
    testkit::guiApp();
    ModelHarness h;
    h.settings.setLanguage("en");
    Model &model = h.build();
    QQmlEngine engine;
    prepareEngine(engine);
    QStringList others;
    RecordingBar bar(engine, model, [&](BarAction action, const QString &argument) {
        others.append(barActionName(action) + " " + argument);
    });
    model.onPhase = [&bar](const Phase &phase) { bar.show(phase); };

    model.preview("recording");
    ASSERT_TRUE(bar.window());
    EXPECT_TRUE(bar.window()->isVisible());
    EXPECT_EQ(bar.content().value("text").toString(), "12:03");
    h.tick(2);
    EXPECT_EQ(bar.content().value("text").toString(), "12:05");

    model.preview("failed");
    EXPECT_EQ(bar.content().value("text").toString(), Language::text("error.offline", "en"));
    // No phase is sent after this line, so the text can only turn French through the language
    // change itself.
    model.setLanguage("fr");
    EXPECT_EQ(bar.content().value("text").toString(), Language::text("error.offline", "fr"));
    // The buttons' labels too, with no other window open to refresh the views' tables.
    QStringList labels;
    // A std::function, because the lambda has to call itself to walk down the tree of drawn items.
    std::function<void(QQuickItem *)> collect = [&](QQuickItem *item) {
        if (item->inherits("QQuickAbstractButton"))
            labels.append(item->property("text").toString());
        for (QQuickItem *child : item->childItems())
            collect(child);
    };
    collect(bar.window()->contentItem());
    EXPECT_TRUE(labels.contains(Language::text("tryAgain", "fr"))) << labels.join(", ").toStdString();
    // The English label must be gone as well, or a button left over from the old table would pass
    // unseen.
    EXPECT_FALSE(labels.contains(Language::text("tryAgain", "en"))) << labels.join(", ").toStdString();
    bar.press(0); // "tryAgain" goes to the shell's own handler with the recording's id
    EXPECT_EQ(others, QStringList{"retry preview"});
    bar.close();
    // "notNow " ends in a space because this handler joins the action and its empty argument with
    // one.
    EXPECT_EQ(others, (QStringList{"retry preview", "notNow "}));

    EXPECT_FALSE(model.connecting());
    EXPECT_TRUE(performOnModel(model, BarAction::connect, {}));
    EXPECT_TRUE(model.connecting());
    // A false result tells the caller that the action was not performed on the model.
    EXPECT_FALSE(performOnModel(model, BarAction::recordNow, {}));
}

// The welcome steps read from a Model built on fakes.
TEST(WelcomeOnModel, StepsFollowTheModel) {
    ModelHarness h;
    h.settings.setLanguage("en");
    Model &model = h.build();
    auto steps = welcomeSteps(welcomeState(model));
    EXPECT_FALSE(steps[0].done);
    // One step at a time is the next one: while the first is not done, the second must not be
    // offered.
    EXPECT_TRUE(steps[0].next);
    EXPECT_EQ(steps[0].buttonKey, "connectShort");
    EXPECT_FALSE(steps[1].next);
    model.connect();
    steps = welcomeSteps(welcomeState(model));
    EXPECT_EQ(steps[0].buttonKey, "connecting");
}

} // namespace
