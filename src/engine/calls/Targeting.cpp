/*
 * Chooses what a recording films for a call and re-aims it while the call goes on. `target` and
 * `follow` each read the screen content anew and share `callWindow` to find the call's window.
 * `target` falls back to the main display and throws when there is nothing to film, while `follow`
 * leaves the capture as it is whenever it finds nothing better. While the user presents, `follow`
 * aims at a display instead of a window. `m_following` lets only one `follow` work at a time.
 */
#include "engine/calls/Targeting.h"

#include "core/base/Checked.h"
#include "core/calls/CallTitles.h"
#include "core/service/SaveError.h"
#include "engine/calls/BrowserTitles.h"
#include "engine/text/Log.h"

#include <vector>

namespace kalto {

namespace {

std::optional<AudioOwner> ownerOf(const ScreenWindow &w) {
    if (!w.appId || w.appId->isEmpty())
        return std::nullopt;
    return audioOwner(*w.appId);
}

// Whole pixels toward zero; describe() is only given finite frames, anything else reads 0.
QString whole(double value) {
    return QString::number(checkedInt<qint64>(value).value_or(0));
}

// Keeps the strictly larger of two windows; the earlier one on equal areas.
void keepLarger(std::optional<ScreenWindow> &best, const ScreenWindow &w) {
    // Area decides, not width or height alone: 1280×720 (921600) beats 900×1000 (900000).
    const double area = w.frame.width * w.frame.height;
    if (!best || area > best->frame.width * best->frame.height)
        best = w;
}

// This process, when the content knows it, with its windows.
std::optional<OwnApp> ownOf(const ScreenContent &content) {
    if (content.ownPid <= 0)
        return std::nullopt;
    return OwnApp{content.ownPid, content.ownWindows};
}

class Flag {
  public:
    explicit Flag(bool &flag) : m_flag(flag) { m_flag = true; }
    ~Flag() { m_flag = false; }
    Flag(const Flag &) = delete;
    Flag &operator=(const Flag &) = delete;

  private:
    // A plain reference: the object that owns the flag has to outlive the coroutine holding this
    // guard.
    bool &m_flag;
};

} // namespace

Targeting::Targeting(std::shared_ptr<IScreenAccess> screen) : m_screen(std::move(screen)) {}

std::optional<ScreenWindow> Targeting::callWindow(const ScreenContent &content, const Call &call) {
    // The pointers lead into `content.windows`, which stays unchanged until the choice is copied
    // out.
    std::vector<const ScreenWindow *> candidates;
    for (const ScreenWindow &w : content.windows) {
        if (!w.appId || w.appId->isEmpty() || !w.onScreen || !w.normalLayer)
            continue;
        // Comparisons with NaN are false: a frame that is not a number is never large enough.
        if (!(w.frame.width >= minWidth && w.frame.height >= minHeight))
            continue;
        // A window whose program has no known owner gives an empty value here, which never equals
        // the call's owner.
        if (ownerOf(w) != call.owner)
            continue;
        candidates.push_back(&w);
    }
    std::optional<ScreenWindow> best;
    // A window showing a call page wins over a larger one without: an 800×600 meeting window is
    // taken before a 1920×1080 window of documents. When no title names a call page, the largest
    // candidate is taken below.
    if (call.owner.isBrowser()) {
        for (const ScreenWindow *w : candidates)
            if (windowCallPage(*w->appId, w->title))
                keepLarger(best, *w);
        if (best)
            return best;
    }
    for (const ScreenWindow *w : candidates)
        keepLarger(best, *w);
    return best;
}

QString Targeting::oneLine(const QString &title) {
    QString out = title;
    // Each character is replaced in place, so the length stays. The line and paragraph separators
    // are not in the control category and have to be named on their own.
    for (QChar &c : out)
        if (c.category() == QChar::Other_Control || c == QChar::LineSeparator ||
            c == QChar::ParagraphSeparator)
            c = u' ';
    return out;
}

std::optional<ScreenDisplay> Targeting::activeDisplay(const ScreenContent &content) {
    // X gives the pointer in root coordinates, with the origin at the top-left like the frames.
    if (content.pointer)
        for (const ScreenDisplay &d : content.displays)
            if (d.frame.contains(content.pointer->x, content.pointer->y))
                return d;
    // Reached without a pointer position and also when the pointer lies in no display's frame;
    // without displays there may be no result at all.
    return content.mainDisplay();
}

QString Targeting::description(const CaptureTarget &target) {
    const QString times(QChar(0x00D7));
    if (const ScreenDisplay *display = target.displayOf()) {
        const ScreenDisplay &d = *display;
        return QStringLiteral("screen ") + QString::number(d.id) + u' ' + whole(d.frame.width) + times +
               whole(d.frame.height);
    }
    // A target that is not a display must hold a window, as the pointer is used unchecked.
    const ScreenWindow &w = *target.windowOf();
    const QString app = w.appId && !w.appId->isEmpty() ? *w.appId : QStringLiteral("?");
    return QStringLiteral("window ") + app + QStringLiteral(" \u201C") + oneLine(w.title) +
           QStringLiteral("\u201D ") + whole(w.frame.width) + times + whole(w.frame.height);
}

QCoro::Task<TargetChoice> Targeting::target(Call call) {
    const std::shared_ptr<IScreenAccess> screen = m_screen;
    const std::optional<ScreenContent> content = co_await screen->content(true);
    if (!content)
        throw SaveFailure(SaveError::failed);
    TargetChoice choice;
    // Set before the choice, so that a window and a display target both carry it.
    choice.own = ownOf(*content);
    if (std::optional<ScreenWindow> w = callWindow(*content, call)) {
        choice.target = CaptureTarget::window(*w);
        co_return choice;
    }
    // The pointer plays no part in this first choice; only `follow` looks for the display under
    // it, once the user presents.
    const std::optional<ScreenDisplay> d = content->mainDisplay();
    if (!d)
        throw SaveFailure(SaveError::failed);
    choice.target = CaptureTarget::display(*d);
    co_return choice;
}

QCoro::Task<void> Targeting::follow(Call call, std::shared_ptr<ICapture> capture) {
    if (call == manualCall() || m_following || !capture)
        co_return;
    // Raised only after the check above: a guard made by a call that leaves at once would clear
    // the flag of the check still running.
    Flag running(m_following);
    const std::shared_ptr<IScreenAccess> screen = m_screen;
    const std::optional<ScreenContent> content = co_await screen->content(true);
    if (!content)
        co_return;
    const std::optional<OwnApp> own = ownOf(*content);
    std::vector<OnScreenWindow> windows;
    windows.reserve(std::size_t(content->windows.size()));
    // Every listed window goes in, even without a known owner or too small to film, unlike in
    // `callWindow`.
    for (const ScreenWindow &w : content->windows)
        windows.push_back({ownerOf(w), w.title});
    // Read after the wait, so that the comparisons below use the aim as it is now.
    const std::optional<CaptureAimed> aimed = capture->aimed();
    if (isPresenting(windows, call)) {
        const std::optional<ScreenDisplay> d = activeDisplay(*content);
        if (!d)
            co_return;
        // Kind and id both have to match. When the pointer moves from display 1 to display 2
        // during a presentation, the capture moves along.
        if (aimed && *aimed == CaptureAimed{CaptureAimed::Kind::display, d->id})
            co_return;
        const CaptureTarget target = CaptureTarget::display(*d);
        Log::write(QStringLiteral("presenting: recording ") + description(target));
        co_await capture->aim(target, own);
        co_return;
    }
    // A filmed window is kept as long as the content lists it, even if a larger one has appeared
    // since, so the picture does not jump between windows. An aim at a display, as after
    // presenting, goes on to the search below.
    if (aimed && aimed->kind == CaptureAimed::Kind::window)
        for (const ScreenWindow &w : content->windows)
            if (w.id == aimed->id)
                co_return;
    const std::optional<ScreenWindow> w = callWindow(*content, call);
    // Without a fitting window the present aim stays, and a later call searches again.
    if (!w)
        co_return;
    const CaptureTarget target = CaptureTarget::window(*w);
    Log::write(QStringLiteral("following: ") + description(target));
    co_await capture->aim(target, own);
}

} // namespace kalto
