/*
 * Finds out whether the screen and the microphone can be captured, without recording anything. The
 * screen probe connects to the X server and asks it for two extensions. The microphone probe runs
 * its own libpulse loop on the calling thread; there MicProbe's callbacks lead from the connection
 * to the server info to the default source, and the loop turns until one of them sets `step` to
 * done or the time is up.
 */
#include "platform/SystemAccess.h"

#include "platform/linux/XcbCommon.h"

#include <pulse/context.h>
#include <pulse/introspect.h>
#include <pulse/mainloop.h>

#include <xcb/shm.h>
#include <xcb/xfixes.h>

#include <QElapsedTimer>

namespace kalto {

ScreenProbe probeScreen(const QByteArray &display) {
    ScreenProbe probe;
    int screenNumber = 0;
    QString why;
    const xcb::Connection c = xcb::connect(display, &screenNumber, &why);
    if (!c) {
        probe.refusal = ScreenRefusal::noConnection;
        probe.detail = why;
        return probe;
    }
    const bool shm = xcb::hasExtension(c.get(), &xcb_shm_id);
    const bool xfixes = xcb::hasExtension(c.get(), &xcb_xfixes_id);
    if (xcb_connection_has_error(c.get())) {
        // Checked first: a broken connection tells of no extension at all.
        probe.refusal = ScreenRefusal::noConnection;
        probe.detail = QStringLiteral("the X connection broke");
    } else if (!shm || !xfixes) {
        probe.refusal = ScreenRefusal::missingExtension;
        probe.detail =
            !shm ? QStringLiteral("the X server lacks MIT-SHM") : QStringLiteral("the X server lacks XFIXES");
    }
    return probe;
}

namespace {

// Lives on askMicrophone's stack and is passed to libpulse as userdata, so it has to outlast the
// context's callbacks. `available` stays false unless a source proves otherwise, so a failing step
// only has to set done.
struct MicProbe {
    pa_context *context = nullptr;
    enum class Step { connecting, askingServer, askingSource, done } step = Step::connecting;
    bool available = false;

    static void onState(pa_context *c, void *self) {
        auto *p = static_cast<MicProbe *>(self);
        switch (pa_context_get_state(c)) {
        case PA_CONTEXT_READY:
            if (p->step == Step::connecting) {
                p->step = Step::askingServer;
                if (pa_operation *op = pa_context_get_server_info(c, &MicProbe::onServer, p))
                    pa_operation_unref(op);
                else
                    p->step = Step::done;
            }
            break;
        case PA_CONTEXT_FAILED:
        case PA_CONTEXT_TERMINATED:
            p->step = Step::done;
            break;
        default:
            break;
        }
    }
    static void onServer(pa_context *c, const pa_server_info *info, void *self) {
        auto *p = static_cast<MicProbe *>(self);
        // A null info means the request failed; a missing or empty name means there is no default
        // source to ask about.
        if (!info || !info->default_source_name || !*info->default_source_name) {
            p->step = Step::done;
            return;
        }
        p->step = Step::askingSource;
        if (pa_operation *op =
                pa_context_get_source_info_by_name(c, info->default_source_name, &MicProbe::onSource, p))
            pa_operation_unref(op);
        else
            p->step = Step::done;
    }
    static void onSource(pa_context *, const pa_source_info *info, int eol, void *self) {
        auto *p = static_cast<MicProbe *>(self);
        if (eol < 0) { // no such source
            p->step = Step::done;
            return;
        }
        // The default source can be the monitor of an output, which carries played sound and not a
        // microphone, so only a source that monitors no sink counts.
        if (info)
            p->available = info->monitor_of_sink == PA_INVALID_INDEX;
        if (eol > 0)
            p->step = Step::done;
    }
};

} // namespace

bool probeMicrophone(const QString &server, std::chrono::milliseconds timeout) {
    return askMicrophone(server, timeout).value_or(false);
}

// False is a definite no, such as a refused connection or no default source; nullopt means `step`
// never reached done.
std::optional<bool> askMicrophone(const QString &server, std::chrono::milliseconds timeout) {
    pa_mainloop *loop = pa_mainloop_new();
    if (!loop)
        return false;
    MicProbe probe;
    probe.context = pa_context_new(pa_mainloop_get_api(loop), "Kalto Recorder permissions");
    const QByteArray address = server.toUtf8();
    if (probe.context) {
        pa_context_set_state_callback(probe.context, &MicProbe::onState, &probe);
        if (pa_context_connect(probe.context, server.isEmpty() ? nullptr : address.constData(),
                               PA_CONTEXT_NOAUTOSPAWN, nullptr) < 0)
            probe.step = MicProbe::Step::done;
        QElapsedTimer clock;
        clock.start();
        while (probe.step != MicProbe::Step::done) {
            // With a timeout of 250 ms and 180 ms gone, 70 is left and the round waits at most
            // 70000 microseconds; longer rests are cut to 100 ms. A timeout of zero ends before
            // the first round.
            const qint64 left = timeout.count() - clock.elapsed();
            if (left <= 0)
                break;
            // One round of the loop, waiting at most what is left.
            if (pa_mainloop_prepare(loop, int(std::min<qint64>(left, 100) * 1000)) < 0 ||
                pa_mainloop_poll(loop) < 0 || pa_mainloop_dispatch(loop) < 0)
                break;
        }
        // Disconnecting reports PA_CONTEXT_TERMINATED, and onState would then set done and turn a
        // timeout into a false answer, so the callback goes first.
        pa_context_set_state_callback(probe.context, nullptr, nullptr);
        pa_context_disconnect(probe.context);
        pa_context_unref(probe.context);
    }
    pa_mainloop_free(loop);
    if (probe.step != MicProbe::Step::done)
        return std::nullopt; // no answer in time
    return probe.available;
}

} // namespace kalto
