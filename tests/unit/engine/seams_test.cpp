// The engine's seams: every interface the Model is given compiles on its own, and the small values
// that travel through them compare and read as their users expect.
#include "engine/calls/ICallWatcher.h"
#include "engine/calls/ITargeting.h"
#include "engine/capture/ICapture.h"
#include "engine/capture/IScreenAccess.h"
#include "engine/model/IRecorderAPI.h"
#include "engine/saving/IMediaProbe.h"
#include "engine/signin/ISignIn.h"
#include "engine/system/IClock.h"
#include "engine/system/IMenuBarProbe.h"
#include "engine/system/IPermissions.h"
#include "engine/system/IUrlOpener.h"

#include <gtest/gtest.h>

#include <type_traits>

namespace kalto {
namespace {

// A class counts as abstract while at least one pure virtual function is left in it. If an
// interface here gains a body for its last one, or turns into a concrete class, the build stops at
// this assertion and no test has to run to notice it.
static_assert(std::is_abstract_v<IClock> && std::is_abstract_v<IUrlOpener> &&
              std::is_abstract_v<IPermissions> && std::is_abstract_v<IMenuBarProbe> &&
              std::is_abstract_v<ISignIn> && std::is_abstract_v<ICapture> &&
              std::is_abstract_v<ICaptureFactory> && std::is_abstract_v<IScreenAccess> &&
              std::is_abstract_v<ICallWatcher> && std::is_abstract_v<IBrowserTabs> &&
              std::is_abstract_v<ITargeting> && std::is_abstract_v<IMediaProbe> &&
              std::is_abstract_v<IRecorderAPI> && std::is_abstract_v<IRecorderAPIFactory>);

TEST(Seams, CaptureTargetKnowsItsKindAndComparesByContent) {
    ScreenWindow w;
    w.id = 7;
    w.title = QStringLiteral("Weekly sync");
    ScreenDisplay d;
    d.id = 1;
    const auto tw = CaptureTarget::window(w);
    const auto td = CaptureTarget::display(d);
    EXPECT_TRUE(tw.isWindow());
    EXPECT_FALSE(tw.isDisplay());
    // ASSERT stops the test on null, because the next line dereferences the pointer. Asking a
    // target for the kind it does not hold gives null, as displayOf() does below.
    ASSERT_NE(tw.windowOf(), nullptr);
    EXPECT_EQ(tw.windowOf()->id, 7u);
    EXPECT_EQ(tw.displayOf(), nullptr);
    EXPECT_TRUE(td.isDisplay());
    EXPECT_NE(tw, td);
    // The second target is built separately from the same window, so equality has to come from the
    // contents and not from the address of a shared object.
    EXPECT_EQ(tw, CaptureTarget::window(w));
    // The copy differs in its id alone, which must be enough to make two displays different
    // targets.
    ScreenDisplay d2 = d;
    d2.id = 2;
    EXPECT_NE(td, CaptureTarget::display(d2));
}

TEST(Seams, CaptureErrorCarriesItsDetailAndWhetherTheScreenWasRefused) {
    const CaptureError plain(QStringLiteral("sound server gone"));
    EXPECT_STREQ(plain.what(), "sound server gone");
    // The constructor without a reason leaves the optional empty, so a caller can tell a sound
    // failure from a refused screen without reading the text.
    EXPECT_FALSE(plain.refusal().has_value());
    const CaptureError refused(QStringLiteral("no X server"), ScreenRefusal::noConnection);
    EXPECT_EQ(refused.refusal(), ScreenRefusal::noConnection);
    EXPECT_EQ(refused.detail(), QStringLiteral("no X server"));
}

TEST(Seams, ConnectionsCompareFieldByField) {
    ISignIn::Connection a{QStringLiteral("A"), QStringLiteral("client"), Tokens{}, std::nullopt};
    ISignIn::Connection b = a;
    EXPECT_EQ(a, b);
    // An empty profile is still a profile: the optional now holds a default Me, while the one in a
    // holds nothing, and that alone makes the two connections differ.
    b.me = Me{};
    EXPECT_NE(a, b);
}

} // namespace
} // namespace kalto
