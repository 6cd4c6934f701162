/*
 * Builds a snapshot of an X server's windows, monitors and pointer on a detached thread while a
 * coroutine waits for it up to a deadline. The thread and the coroutine share only a promise and a
 * cutter, so either may outlive the other. The listing sends requests in batches and reads the
 * replies afterwards: atoms first, since the property requests need them, then the window stack,
 * then each window's details. Process ids that windows do not state are filled in from the
 * X-Resource extension, and only then are own windows marked, the list filtered and application
 * ids resolved.
 */
#include "platform/linux/XcbScreenContent.h"

#include "core/base/Checked.h"
#include "platform/Deadline.h"
#include "platform/linux/XcbCommon.h"

#include <QCoroFuture>
#include <QFile>
#include <QFileInfo>
#include <QFuture>
#include <QHash>
#include <QPromise>

#include <xcb/randr.h>
#include <xcb/res.h>
#include <xcb/xcb.h>

#include <array>
#include <mutex>
#include <thread>
#include <unistd.h>
#include <vector>

namespace kalto {

WindowAppIdResolver windowAppIdResolver(std::shared_ptr<AppIdResolver> resolver) {
    // Copies of the returned function must lock the same mutex, because each listing thread gets a
    // copy of its own and they all reach the one resolver. A mutex held directly in the lambda
    // would also make it impossible to copy.
    auto lock = std::make_shared<std::mutex>();
    return [resolver = std::move(resolver), lock](const WindowIdentity &identity) -> std::optional<QString> {
        AppIdResolver::Hints hints;
        if (identity.pid)
            hints.pid = checkedInt<int>(static_cast<double>(*identity.pid));
        for (const QString &part : {identity.wmClass, identity.wmInstance})
            if (!part.isEmpty())
                hints.windowClass.append(part);
        const std::lock_guard guard(*lock);
        return resolver->resolve(hints);
    };
}

XcbScreenContent::XcbScreenContent(WindowAppIdResolver resolver, QByteArray display,
                                   std::chrono::milliseconds deadline)
    : resolver(std::move(resolver)), display(std::move(display)), deadline(deadline) {}

// The thread takes copies of the display name and the resolver, and after the wait only locals are
// used, so neither side reads this object's members once the coroutine has suspended.
QCoro::Task<ScreenContentReply> XcbScreenContent::content(bool onScreenOnly) {
    auto promise = std::make_shared<QPromise<ScreenContentReply>>();
    auto cutter = std::make_shared<xcb::Cutter>();
    QFuture<ScreenContentReply> future = promise->future();
    promise->start();
    // A thread of its own rather than a pool's: a listing stuck on a server that never answers (its
    // connection not made yet, so nothing to cut) must not hold up the process's exit.
    std::thread([promise, cutter, display = display, resolver = resolver, onScreenOnly,
                 pid = qint64(::getpid())] {
        // After a missed deadline this still runs to its end. The captured promise and cutter keep
        // both alive, and the late result is simply never read.
        promise->addResult(enumerate(display, onScreenOnly, resolver, pid, cutter.get()));
        promise->finish();
    }).detach();
    const std::chrono::milliseconds bound = deadline;
    const bool finished = co_await finishedWithin(future, bound);
    if (!finished) {
        // Cutting the connection is what lets a thread blocked on a reply come back. The caller
        // gets a detail text but no refusal, which tells a slow server from an unreachable one.
        cutter->cut();
        ScreenContentReply late;
        late.detail = QStringLiteral("the X server did not answer within %1 ms").arg(bound.count());
        co_return late;
    }
    ScreenContentReply reply = future.result();
    co_return reply;
}

namespace {

using xcb::Reply;

constexpr std::array typeNames{"DESKTOP",      "DOCK",   "TOOLBAR",       "MENU",       "UTILITY",
                               "SPLASH",       "DIALOG", "DROPDOWN_MENU", "POPUP_MENU", "TOOLTIP",
                               "NOTIFICATION", "COMBO",  "DND",           "NORMAL"};
// Stored without the _NET_WM_STATE_ prefix, which internAtoms adds for the request. The
// lower-cased short form, such as "hidden" or "above", is what enumerate compares with later, so a
// changed spelling here silently breaks those tests.
constexpr std::array stateNames{"MODAL",      "STICKY",       "MAXIMIZED_VERT", "MAXIMIZED_HORZ",
                                "SHADED",     "SKIP_TASKBAR", "SKIP_PAGER",     "HIDDEN",
                                "FULLSCREEN", "ABOVE",        "BELOW",          "DEMANDS_ATTENTION",
                                "FOCUSED"};
constexpr std::array plainNames{
    "_NET_CLIENT_LIST_STACKING", "_NET_CLIENT_LIST", "_NET_WM_NAME", "UTF8_STRING", "_NET_WM_PID",
    "_NET_WM_WINDOW_TYPE",       "_NET_WM_STATE"};
// Indexes into plainNames and Atoms::plain, so the enumerators must stay in the order of
// plainNames.
enum PlainAtom { clientListStacking, clientList, netWmName, utf8String, netWmPid, windowType, windowState };

struct Atoms {
    std::array<xcb_atom_t, plainNames.size()> plain{};
    QHash<xcb_atom_t, QString> names; // type and state atoms to their lower-case short names
};

// Sends every request before reading any reply, so 34 names cost about one round trip instead of
// 34. Replies are matched to names by position: indexes 0 to 6 are the plain names, 7 to 20 the
// types and 21 to 33 the states, so index 13 is DIALOG and is stored as "dialog".
Atoms internAtoms(xcb_connection_t *c) {
    std::vector<xcb_intern_atom_cookie_t> cookies;
    std::vector<QString> shortNames;
    auto ask = [&](const QByteArray &name, const QString &shortName) {
        // The 0 means "not only if it exists": the server creates a missing atom, so XCB_ATOM_NONE
        // below stands for a failed reply, not for an unknown name.
        cookies.push_back(xcb_intern_atom(c, 0, uint16_t(name.size()), name.constData()));
        shortNames.push_back(shortName);
    };
    for (const char *n : plainNames)
        ask(n, {});
    for (const char *n : typeNames)
        ask(QByteArray("_NET_WM_WINDOW_TYPE_") + n, QString::fromLatin1(n).toLower());
    for (const char *n : stateNames)
        ask(QByteArray("_NET_WM_STATE_") + n, QString::fromLatin1(n).toLower());
    Atoms atoms;
    for (std::size_t i = 0; i < cookies.size(); ++i) {
        Reply<xcb_intern_atom_reply_t> r(xcb_intern_atom_reply(c, cookies[i], nullptr));
        const xcb_atom_t atom = r ? r->atom : xcb_atom_t(XCB_ATOM_NONE);
        if (i < plainNames.size())
            atoms.plain[i] = atom;
        else if (atom != XCB_ATOM_NONE)
            atoms.names.insert(atom, shortNames[i]);
    }
    return atoms;
}

// The length counts 32-bit units, so the default of 256 reads at most 1024 bytes and a longer
// value arrives cut off.
xcb_get_property_cookie_t askProperty(xcb_connection_t *c, xcb_window_t w, xcb_atom_t property,
                                      xcb_atom_t type, uint32_t longs = 256) {
    return xcb_get_property(c, 0, w, property, type, 0, longs);
}

// The property's bytes, when the reply came and holds 8-bit data.
QByteArray bytesOf(xcb_get_property_reply_t *r) {
    if (!r || r->format != 8)
        return {};
    return QByteArray(static_cast<const char *>(xcb_get_property_value(r)), xcb_get_property_value_length(r));
}

// The property's values when the reply came and holds 32-bit data, else empty. The value length is
// in bytes, hence the division: 12 bytes make 3 values.
std::vector<uint32_t> longsOf(xcb_get_property_reply_t *r) {
    if (!r || r->format != 32)
        return {};
    const auto *v = static_cast<const uint32_t *>(xcb_get_property_value(r));
    return std::vector<uint32_t>(v, v + xcb_get_property_value_length(r) / 4);
}

// One window's requests that are sent but not yet read. Each cookie is good for one reply.
struct Pending {
    xcb_window_t id;
    xcb_get_geometry_cookie_t geometry;
    xcb_translate_coordinates_cookie_t position;
    xcb_get_window_attributes_cookie_t attributes;
    xcb_get_property_cookie_t netName, name, wmClass, pid, types, states, transientFor;
};

} // namespace

// Blocks the calling thread on the server's replies. No connection, or one that breaks on the way,
// ends in a refusal without content; a single window or extension that fails only leaves its own
// part out.
ScreenContentReply XcbScreenContent::enumerate(const QByteArray &display, bool onScreenOnly,
                                               const WindowAppIdResolver &resolver, qint64 ownPid,
                                               xcb::Cutter *cutter) {
    ScreenContentReply reply;
    int screenNumber = 0;
    QString why;
    xcb::Connection connection = xcb::connect(display, &screenNumber, &why);
    if (!connection) {
        reply.refusal = ScreenRefusal::noConnection;
        reply.detail = why;
        return reply;
    }
    xcb_connection_t *c = connection.get();
    // Declared after the connection, so it is destroyed before it on every return below. The
    // cutter therefore never keeps a pointer to a closed connection.
    struct Held {
        xcb::Cutter *cutter;
        ~Held() {
            if (cutter)
                cutter->letGo(); // before the connection closes
        }
    } held{cutter && cutter->hold(c) ? cutter : nullptr};
    const xcb_screen_t *screen = xcb::screenOf(c, screenNumber);
    if (!screen) {
        reply.refusal = ScreenRefusal::noConnection;
        reply.detail = QStringLiteral("the X connection broke");
        return reply;
    }
    const xcb_window_t root = screen->root;

    // Everything below is asked first and read afterwards, so the requests travel together.
    const bool hasRandr = xcb::hasExtension(c, &xcb_randr_id);
    const bool hasRes = xcb::hasExtension(c, &xcb_res_id);
    xcb_randr_query_version_cookie_t randrVersion{};
    if (hasRandr)
        randrVersion = xcb_randr_query_version(c, 1, 5);
    xcb_res_query_version_cookie_t resVersion{};
    if (hasRes)
        resVersion = xcb_res_query_version(c, 1, 2);
    const xcb_query_pointer_cookie_t pointerCookie = xcb_query_pointer(c, root);
    // This waits for its replies, unlike the requests above, because the property requests below
    // need the atoms' values.
    const Atoms atoms = internAtoms(c);

    // Windows bottom to top: the window manager's stacking list, else the root's children.
    std::vector<xcb_window_t> stack;
    // True when the window manager's list was used. It decides further down whether windows that
    // no manager handles have to be sorted out here.
    bool managed = false;
    {
        Reply<xcb_get_property_reply_t> r(xcb_get_property_reply(
            c, askProperty(c, root, atoms.plain[clientListStacking], XCB_ATOM_WINDOW, 65536), nullptr));
        const auto list = longsOf(r.get());
        if (!list.empty() && atoms.plain[clientListStacking] != XCB_ATOM_NONE) {
            stack.assign(list.begin(), list.end());
            managed = true;
        } else {
            Reply<xcb_query_tree_reply_t> tree(xcb_query_tree_reply(c, xcb_query_tree(c, root), nullptr));
            if (tree) {
                const xcb_window_t *children = xcb_query_tree_children(tree.get());
                stack.assign(children, children + xcb_query_tree_children_length(tree.get()));
            }
        }
    }

    std::vector<Pending> pending;
    pending.reserve(stack.size());
    // Reversing the stack puts the topmost window first: a stack of A, B, C from the bottom is
    // asked, and later listed, as C, B, A.
    for (auto it = stack.rbegin(); it != stack.rend(); ++it) { // front to back
        const xcb_window_t w = *it;
        // The position comes from translating the window's own (0, 0) to the root. The geometry's
        // x and y are relative to the parent, which is often a window manager's frame, so only its
        // size is used.
        pending.push_back({w, xcb_get_geometry(c, w), xcb_translate_coordinates(c, w, root, 0, 0),
                           xcb_get_window_attributes(c, w),
                           askProperty(c, w, atoms.plain[netWmName], atoms.plain[utf8String]),
                           askProperty(c, w, XCB_ATOM_WM_NAME, XCB_GET_PROPERTY_TYPE_ANY),
                           askProperty(c, w, XCB_ATOM_WM_CLASS, XCB_ATOM_STRING),
                           askProperty(c, w, atoms.plain[netWmPid], XCB_ATOM_CARDINAL, 1),
                           askProperty(c, w, atoms.plain[windowType], XCB_ATOM_ATOM, 32),
                           askProperty(c, w, atoms.plain[windowState], XCB_ATOM_ATOM, 32),
                           askProperty(c, w, XCB_ATOM_WM_TRANSIENT_FOR, XCB_ATOM_WINDOW, 1)});
    }

    bool resReady = false;
    if (hasRes) {
        Reply<xcb_res_query_version_reply_t> v(xcb_res_query_version_reply(c, resVersion, nullptr));
        // Asking for client ids needs X-Resource 1.2: versions 1.2 and 2.0 pass, 1.1 does not.
        resReady = v && (v->server_major > 1 || (v->server_major == 1 && v->server_minor >= 2));
    }
    xcb_randr_get_monitors_cookie_t monitorsCookie{};
    bool monitorsAsked = false;
    if (hasRandr) {
        Reply<xcb_randr_query_version_reply_t> v(xcb_randr_query_version_reply(c, randrVersion, nullptr));
        if (v && (v->major_version > 1 || (v->major_version == 1 && v->minor_version >= 5))) {
            // GetMonitors came with RandR 1.5, hence the check above. The 1 asks for active
            // monitors only.
            monitorsCookie = xcb_randr_get_monitors(c, root, 1);
            monitorsAsked = true;
        }
    }

    ScreenContent content;
    content.ownPid = ownPid;
    // A process id still being asked for, with the place of its window in content.windows. An
    // index stays right while that list grows, where a pointer might not; entries must not be
    // removed before these replies are read.
    struct NeedsPid {
        qsizetype index;
        xcb_res_query_client_ids_cookie_t cookie;
    };
    std::vector<NeedsPid> needsPid;
    for (const Pending &p : pending) {
        // A window that vanished meanwhile gives errors instead of replies: it is skipped.
        Reply<xcb_get_geometry_reply_t> geometry(xcb_get_geometry_reply(c, p.geometry, nullptr));
        Reply<xcb_translate_coordinates_reply_t> position(
            xcb_translate_coordinates_reply(c, p.position, nullptr));
        Reply<xcb_get_window_attributes_reply_t> attributes(
            xcb_get_window_attributes_reply(c, p.attributes, nullptr));
        Reply<xcb_get_property_reply_t> netName(xcb_get_property_reply(c, p.netName, nullptr));
        Reply<xcb_get_property_reply_t> name(xcb_get_property_reply(c, p.name, nullptr));
        Reply<xcb_get_property_reply_t> wmClass(xcb_get_property_reply(c, p.wmClass, nullptr));
        Reply<xcb_get_property_reply_t> pid(xcb_get_property_reply(c, p.pid, nullptr));
        Reply<xcb_get_property_reply_t> types(xcb_get_property_reply(c, p.types, nullptr));
        Reply<xcb_get_property_reply_t> states(xcb_get_property_reply(c, p.states, nullptr));
        Reply<xcb_get_property_reply_t> transientFor(xcb_get_property_reply(c, p.transientFor, nullptr));
        // Tested only after all ten replies are taken, since xcb would keep uncollected ones in
        // memory until the connection closes. Missing properties are no reason to skip a window.
        if (!geometry || !position || !attributes)
            continue;
        // The root's children include menus, pop-ups and invisible input-only windows, which a
        // window manager's list would not normally carry.
        if (!managed && (attributes->override_redirect || attributes->_class == XCB_WINDOW_CLASS_INPUT_ONLY))
            continue;

        ScreenWindow window;
        window.id = p.id;
        window.frame = {double(position->dst_x), double(position->dst_y), double(geometry->width),
                        double(geometry->height)};
        // The UTF-8 name wins; the older WM_NAME, read as Latin-1, serves only when that one is
        // missing or empty.
        const QByteArray utf8Name = bytesOf(netName.get());
        window.title =
            !utf8Name.isEmpty() ? QString::fromUtf8(utf8Name) : QString::fromLatin1(bytesOf(name.get()));
        // WM_CLASS holds two strings, each ended by a null byte: "xterm\0XTerm\0" splits into
        // "xterm" (instance), "XTerm" (class) and an empty rest. With a part missing, value()
        // gives an empty one.
        const QList<QByteArray> classParts = bytesOf(wmClass.get()).split('\0');
        if (!classParts.isEmpty())
            window.identity.wmInstance = QString::fromLatin1(classParts.value(0));
        window.identity.wmClass = QString::fromLatin1(classParts.value(1));
        // A stated id of 0 counts as none, so such a window goes on to the X-Resource lookup.
        if (const auto pids = longsOf(pid.get()); !pids.empty() && pids[0] > 0)
            window.identity.pid = qint64(pids[0]);
        // Types outside typeNames are dropped, so a window with only unknown types is treated
        // below as having none.
        for (uint32_t a : longsOf(types.get()))
            if (auto it = atoms.names.find(a); it != atoms.names.end())
                window.types.append(*it);
        for (uint32_t a : longsOf(states.get()))
            if (auto it = atoms.names.find(a); it != atoms.names.end())
                window.states.append(*it);
        if (window.types.contains(QStringLiteral("desktop")))
            continue; // desktop windows are never shareable
        const bool transient = !longsOf(transientFor.get()).empty();
        const bool ordinaryType = window.types.isEmpty()
                                      ? true // no type: normal, or a dialog when transient
                                      : window.types.contains(QStringLiteral("normal")) ||
                                            window.types.contains(QStringLiteral("dialog"));
        // A dialog without "above" or "below" is in the normal layer; a dialog kept above, or a
        // utility window, is not.
        window.normalLayer = ordinaryType && !window.states.contains(QStringLiteral("above")) &&
                             !window.states.contains(QStringLiteral("below"));
        if (window.types.isEmpty())
            window.types.append(transient ? QStringLiteral("dialog") : QStringLiteral("normal"));
        // Viewable means that the window and all its ancestors are mapped. The "hidden" state is
        // checked as well because a window manager may keep a minimised window mapped. A window
        // covered by others still counts.
        window.onScreen = attributes->map_state == XCB_MAP_STATE_VIEWABLE &&
                          !window.states.contains(QStringLiteral("hidden"));
        // The window's id is enough to name the client that made it. This must stay before the
        // append, while the list's size is still the index this window will get.
        if (!window.identity.pid && resReady) {
            xcb_res_client_id_spec_t clientSpec{p.id, XCB_RES_CLIENT_ID_MASK_LOCAL_CLIENT_PID};
            needsPid.push_back({content.windows.size(), xcb_res_query_client_ids(c, 1, &clientSpec)});
        }
        content.windows.append(window);
    }
    for (const NeedsPid &n : needsPid) {
        Reply<xcb_res_query_client_ids_reply_t> r(xcb_res_query_client_ids_reply(c, n.cookie, nullptr));
        if (!r)
            continue;
        for (auto it = xcb_res_query_client_ids_ids_iterator(r.get()); it.rem;
             xcb_res_client_id_value_next(&it)) {
            const auto &[asked, valueLength] = *it.data; // which client id this value answers
            // The first value that answers the process id question and carries at least one 32-bit
            // number is taken.
            if ((asked.mask & XCB_RES_CLIENT_ID_MASK_LOCAL_CLIENT_PID) &&
                xcb_res_client_id_value_value_length(it.data) >= 1) {
                content.windows[n.index].identity.pid = qint64(*xcb_res_client_id_value_value(it.data));
                break;
            }
        }
    }

    if (monitorsAsked) {
        Reply<xcb_randr_get_monitors_reply_t> r(xcb_randr_get_monitors_reply(c, monitorsCookie, nullptr));
        if (r)
            for (auto it = xcb_randr_get_monitors_monitors_iterator(r.get()); it.rem;
                 xcb_randr_monitor_info_next(&it))
                content.displays.append({it.data->name,
                                         {double(it.data->x), double(it.data->y), double(it.data->width),
                                          double(it.data->height)},
                                         bool(it.data->primary)});
    }
    if (content.displays.isEmpty()) // no RandR monitors: the whole screen is one display
        content.displays.append(
            {0, {0, 0, double(screen->width_in_pixels), double(screen->height_in_pixels)}, true});

    // Asked before the windows were, so the position is slightly older than their frames. When the
    // pointer is on another X screen its coordinates belong to that screen's root, and the
    // position stays unset.
    Reply<xcb_query_pointer_reply_t> pointer(xcb_query_pointer_reply(c, pointerCookie, nullptr));
    if (pointer && pointer->same_screen)
        content.pointer = PointerPosition{double(pointer->root_x), double(pointer->root_y)};

    // On a broken or cut connection the replies come back null, just as for vanished windows.
    // Without this check a shortened or empty list would pass for a complete one.
    if (xcb_connection_has_error(c)) {
        reply.refusal = ScreenRefusal::noConnection;
        reply.detail = QStringLiteral("the X connection broke");
        return reply;
    }

    // Application ids last: the resolver may read the process table.
    QList<ScreenWindow> listed;
    // Own windows are recorded before the filter, so hidden ones are included even when only
    // on-screen windows are listed. The filter comes before the resolver, which spares lookups for
    // windows that are dropped. Order is kept, front to back.
    for (ScreenWindow &w : content.windows) {
        if (w.identity.pid && *w.identity.pid == ownPid)
            content.ownWindows.append(w.id);
        if (onScreenOnly && !w.onScreen)
            continue;
        if (resolver)
            w.appId = resolver(w.identity);
        listed.append(std::move(w));
    }
    content.windows = std::move(listed);
    reply.content = std::move(content);
    return reply;
}

} // namespace kalto
