// The X clients against a server that greets and then hangs up, as an overloaded or dying server
// does between two requests: xcb then gives no answers at all (no extension data, no setup), and
// each client says the screen cannot be read instead of looking into what is not there.
#include "platform/SystemAccess.h"
#include "platform/linux/XcbFrameSource.h"
#include "platform/linux/XcbScreenContent.h"
#include "support/FakeXServer.h"

#include <gtest/gtest.h>

#include <unistd.h>

using namespace kalto;

TEST(BrokenXServer, TheScreenProbeSaysTheConnectionBroke) {
    testkit::FakeXServer server;
    ASSERT_FALSE(server.display().isEmpty());
    const ScreenProbe probe = probeScreen(server.display());
    EXPECT_EQ(server.greeted(), 1);
    EXPECT_EQ(probe.refusal, ScreenRefusal::noConnection);
    EXPECT_EQ(probe.detail, QStringLiteral("the X connection broke"));
}

TEST(BrokenXServer, TheListingGivesNoContent) {
    testkit::FakeXServer server;
    ASSERT_FALSE(server.display().isEmpty());
    const ScreenContentReply reply = XcbScreenContent::enumerate(server.display(), true, {}, ::getpid());
    EXPECT_EQ(server.greeted(), 1);
    EXPECT_FALSE(reply.content);
    EXPECT_EQ(reply.refusal, ScreenRefusal::noConnection);
}

TEST(BrokenXServer, TheFrameSourceDoesNotStart) {
    testkit::FakeXServer server;
    ASSERT_FALSE(server.display().isEmpty());
    XcbFrameSource source(server.display());
    FrameSettings settings;
    const auto error = source.start({FrameTarget::Kind::display, 0, {}}, settings);
    EXPECT_EQ(server.greeted(), 1);
    ASSERT_TRUE(error);
    EXPECT_EQ(error->refusal, ScreenRefusal::noConnection);
    source.stop();
}
