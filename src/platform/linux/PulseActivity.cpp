/*
 * Turns a pulse server's lists of clients, sources, players and recorders into one table of
 * processes. Once the context is ready, it subscribes to changes and calls refresh, which empties
 * the raw maps and sends four list requests. Their callbacks fill the maps and report to listDone,
 * which waits for the last list and then rebuilds the table, reads again or sets a timer for
 * another read. Losing the connection drops the table and arms the reconnect timer. All this state
 * sits in one Impl and is touched from the glib loop's thread, so there are no locks.
 */
#include "platform/linux/PulseActivity.h"
#include "platform/linux/PulseHandles.h"
#include "platform/linux/PulseTimer.h"

#include "platform/AudioStreams.h"

#include <QAbstractEventDispatcher>
#include <QCoreApplication>
#include <QFile>
#include <QObject>
#include <QTimer>
#include <charconv>
#include <glib.h>
#include <map>
#include <pulse/context.h>
#include <pulse/glib-mainloop.h>
#include <pulse/introspect.h>
#include <pulse/subscribe.h>
#include <pulse/xmalloc.h>

namespace kalto {

namespace {

// A missing list, key or text value gives an empty string, which reduce takes as "not said" and
// fills from elsewhere.
QString prop(const pa_proplist *list, const char *key) {
    const char *value = list ? pa_proplist_gets(list, key) : nullptr;
    return value ? QString::fromUtf8(value) : QString();
}

// The whole text has to be one positive number: "1234" gives 1234, while "", "12a", "-5" and a
// number too big for an int all give 0, meaning no pid.
int pidOf(const QString &text) {
    const QByteArray bytes = text.toLatin1();
    int pid = 0;
    auto [end, ec] = std::from_chars(bytes.data(), bytes.data() + bytes.size(), pid);
    return ec == std::errc{} && end == bytes.data() + bytes.size() && pid > 0 ? pid : 0;
}

// The trimmed line matters because the id is compared as text with the one a client reports. Empty
// means unknown, and reduce then skips the comparison.
QString localMachineId() {
    for (const char *path : {"/etc/machine-id", "/var/lib/dbus/machine-id"}) {
        QFile f(QString::fromLatin1(path));
        if (f.open(QIODevice::ReadOnly))
            if (const QByteArray id = f.readLine().trimmed(); !id.isEmpty())
                return QString::fromLatin1(id);
    }
    return {};
}

// What the server says about a client or a stream, for finding its process and id.
struct Props {
    QString appId, portalAppId, binary, pid, securePid, machineId;

    static Props of(const pa_proplist *list) {
        return Props{prop(list, PA_PROP_APPLICATION_ID),
                     prop(list, "pipewire.access.portal.app_id"),
                     prop(list, PA_PROP_APPLICATION_PROCESS_BINARY),
                     prop(list, PA_PROP_APPLICATION_PROCESS_ID),
                     prop(list, "pipewire.sec.pid"),
                     prop(list, PA_PROP_APPLICATION_PROCESS_MACHINE_ID)};
    }
};

// A stream as the server lists it. It stays unresolved until all lists are in, because its
// client's properties come in a separate answer.
struct RawStream {
    bool recording = false;
    uint32_t client = PA_INVALID_INDEX;
    bool corked = false;
    // Set for recorders only.
    std::optional<uint32_t> source;
    Props props;
};

} // namespace

struct PulseActivity::Impl {
    AppIdResolver resolver;
    QString server;
    QString machineId = localMachineId();
    std::function<void()> onChanged;

    // Null until start, which is also how the destructor knows that there is nothing to free.
    pa_glib_mainloop *loop = nullptr;
    PulseContext context;
    pa_time_event *retry = nullptr;
    pa_time_event *again = nullptr; // a refresh after a failed read
    // Parent of the pump timer, so the timer is deleted along with Impl.
    QObject guard;
    QTimer *pump = nullptr;

    std::optional<std::vector<AudioProcess>> table; // none: no data
    // The refresh under way: every list is read, then the table is rebuilt at once.
    int pending = 0;
    bool dirty = false;
    bool failed = false;
    std::map<uint32_t, Props> clients;
    // By source index: true when the source is a monitor of an output.
    std::map<uint32_t, bool> sources;
    std::map<uint32_t, RawStream> recorders, players;

    pa_mainloop_api *api() { return pa_glib_mainloop_get_api(loop); }

    void connect() {
        context.reset(pa_context_new(api(), "Kalto Recorder activity"));
        if (!context) {
            scheduleRetry();
            return;
        }
        // Set before connecting, so that no state change goes unheard.
        pa_context_set_state_callback(context.get(), &Impl::onState, this);
        const QByteArray address = server.toUtf8();
        // A null address lets libpulse choose its default server. A connection refused at once
        // takes the same path as one that fails later.
        if (pa_context_connect(context.get(), server.isEmpty() ? nullptr : address.constData(),
                               PA_CONTEXT_NOAUTOSPAWN, nullptr) < 0)
            lost();
    }

    // Calling this again before a table exists is harmless: the listener hears of a loss once, and
    // a retry timer that is already set is kept.
    void lost() {
        context.reset();
        // Answers still owed by the old context will not be counted, so a leftover count would
        // make the next refresh wait forever.
        pending = 0;
        dirty = false;
        const bool had = table.has_value();
        table.reset();
        if (had && onChanged)
            onChanged();
        scheduleRetry();
    }

    void scheduleRetry() {
        if (retry)
            return;
        retry = pulseTimerAfter(api(), unsigned(reconnectMs), &Impl::onRetry, this);
    }

    void scheduleRefresh() {
        if (again)
            return;
        again = pulseTimerAfter(api(), unsigned(refreshRetryMs), &Impl::onAgain, this);
    }

    // The connection may have gone during the delay. In that case nothing is read here, since the
    // next ready context starts its own refresh.
    static void onAgain(pa_mainloop_api *a, pa_time_event *e, const timeval *, void *userdata) {
        auto *self = static_cast<Impl *>(userdata);
        a->time_free(e);
        self->again = nullptr;
        if (self->context && pa_context_get_state(self->context.get()) == PA_CONTEXT_READY)
            self->refresh();
    }

    static void onRetry(pa_mainloop_api *a, pa_time_event *e, const timeval *, void *userdata) {
        auto *self = static_cast<Impl *>(userdata);
        a->time_free(e);
        // Cleared before connecting, because connect may fail at once and has to be able to arm
        // the timer again.
        self->retry = nullptr;
        self->connect();
    }

    static void onState(pa_context *c, void *userdata) {
        auto *self = static_cast<Impl *>(userdata);
        if (c != self->context.get())
            return;
        switch (pa_context_get_state(c)) {
        case PA_CONTEXT_READY:
            // Subscribing comes before the first read, so a change made while the lists are being
            // read still raises an event and leads to another read.
            pa_context_set_subscribe_callback(c, &Impl::onEvent, self);
            dropOperation(pa_context_subscribe(
                c,
                pa_subscription_mask_t(PA_SUBSCRIPTION_MASK_SINK_INPUT | PA_SUBSCRIPTION_MASK_SOURCE_OUTPUT |
                                       PA_SUBSCRIPTION_MASK_SOURCE | PA_SUBSCRIPTION_MASK_CLIENT),
                nullptr, nullptr));
            self->refresh();
            break;
        case PA_CONTEXT_FAILED:
        case PA_CONTEXT_TERMINATED:
            self->lost();
            break;
        default:
            break;
        }
    }

    // The kind and index of the event are ignored, as everything is read again. Ten events during
    // one read just set dirty, so they cost one further read, not ten.
    static void onEvent(pa_context *c, pa_subscription_event_type_t, uint32_t, void *userdata) {
        auto *self = static_cast<Impl *>(userdata);
        if (c == self->context.get())
            self->refresh();
    }

    // Reads every list again; an event during a refresh asks for one more when it ends.
    void refresh() {
        if (pending > 0) {
            dirty = true;
            return;
        }
        dirty = false;
        failed = false;
        // Only the raw maps are emptied; the table stays readable with its last content until
        // rebuild replaces it.
        clients.clear();
        sources.clear();
        recorders.clear();
        players.clear();
        pa_context *c = context.get();
        pa_operation *ops[] = {
            pa_context_get_client_info_list(c, &Impl::onClient, this),
            pa_context_get_source_info_list(c, &Impl::onSource, this),
            pa_context_get_sink_input_info_list(c, &Impl::onPlayer, this),
            pa_context_get_source_output_info_list(c, &Impl::onRecorder, this),
        };
        // Every request that was made is let go of, also when another one failed.
        bool all = true;
        // Answers come from the main loop, after this function has returned, so none can be
        // counted off before its request is counted here.
        for (pa_operation *op : ops) {
            if (dropOperation(op))
                ++pending;
            else
                all = false;
        }
        if (!all)
            lost(); // the connection is gone: the answers that were asked for never come
    }

    // One list is complete (or failed: the table then keeps its last state until the next event).
    void listDone(pa_context *c, int eol) {
        // Leaves out answers from a context that was let go, and those arriving after lost has
        // zeroed the count.
        if (c != context.get() || pending == 0)
            return;
        if (eol < 0)
            failed = true;
        if (--pending > 0)
            return;
        // A change during the read comes first: the new refresh also clears failed, so no separate
        // retry is needed.
        if (dirty)
            refresh();
        else if (failed)
            scheduleRefresh(); // the table keeps its last state until a read succeeds
        else
            rebuild();
    }

    // libpulse calls this once per entry with eol 0, then a last time with eol above 0 at the end
    // or below 0 on failure, when there is no entry to read. The other list callbacks follow the
    // same pattern.
    static void onClient(pa_context *c, const pa_client_info *i, int eol, void *userdata) {
        auto *self = static_cast<Impl *>(userdata);
        if (eol != 0)
            return self->listDone(c, eol);
        if (c == self->context.get())
            self->clients[i->index] = Props::of(i->proplist);
    }
    static void onSource(pa_context *c, const pa_source_info *i, int eol, void *userdata) {
        auto *self = static_cast<Impl *>(userdata);
        if (eol != 0)
            return self->listDone(c, eol);
        if (c == self->context.get())
            self->sources[i->index] = i->monitor_of_sink != PA_INVALID_INDEX;
    }
    static void onPlayer(pa_context *c, const pa_sink_input_info *i, int eol, void *userdata) {
        auto *self = static_cast<Impl *>(userdata);
        if (eol != 0)
            return self->listDone(c, eol);
        if (c == self->context.get())
            self->players[i->index] =
                RawStream{false, i->client, i->corked != 0, std::nullopt, Props::of(i->proplist)};
    }
    static void onRecorder(pa_context *c, const pa_source_output_info *i, int eol, void *userdata) {
        auto *self = static_cast<Impl *>(userdata);
        if (eol != 0)
            return self->listDone(c, eol);
        if (c == self->context.get())
            self->recorders[i->index] =
                RawStream{true, i->client, i->corked != 0, i->source, Props::of(i->proplist)};
    }

    // Joins a stream with its client and finds its process and app id. It looks the client up in
    // clients, so it must not run before all lists are complete.
    AudioStreams::Stream reduce(const RawStream &raw) {
        AudioStreams::Stream s;
        s.recording = raw.recording;
        s.corked = raw.corked;
        s.source = raw.source;
        // A stream without a client belongs to no process, so it is returned without a pid or app
        // id.
        s.internal = raw.client == PA_INVALID_INDEX;
        if (s.internal)
            return s;
        const auto found = clients.find(raw.client);
        // A client absent from the list counts as one that said nothing; the stream's own
        // properties still apply.
        const Props client = found == clients.end() ? Props{} : found->second;
        auto pick = [](const QString &own, const QString &other) { return own.isEmpty() ? other : own; };
        // The server's own view of the peer's process (from the socket) beats what the client says.
        int pid = pidOf(client.securePid);
        if (pid == 0) {
            const QString machine = pick(raw.props.machineId, client.machineId);
            // A pid means something only on the machine that gave it. If the client reports
            // machine "a" and this one is "b", the pid stays 0; if either id is unknown, the
            // client is taken as local.
            if (machine.isEmpty() || machineId.isEmpty() || machine == machineId)
                pid = pidOf(pick(raw.props.pid, client.pid));
        }
        s.pid = pid;
        AppIdResolver::Hints hints;
        // Left unset rather than 0 when no process is known.
        if (pid > 0)
            hints.pid = pid;
        hints.applicationId = pick(raw.props.appId, client.appId);
        hints.portalAppId = pick(raw.props.portalAppId, client.portalAppId);
        hints.processBinary = pick(raw.props.binary, client.binary);
        s.appId = resolver.resolve(hints);
        return s;
    }

    void rebuild() {
        AudioStreams streams;
        streams.sourceIsMonitor = sources;
        for (const auto &[index, raw] : recorders)
            streams.recorders[index] = reduce(raw);
        for (const auto &[index, raw] : players)
            streams.players[index] = reduce(raw);
        std::vector<AudioProcess> fresh = streams.processes();
        // The first table after a time without data counts as a change even if it is empty, since
        // "nobody uses sound" differs from "no data".
        const bool changed = !table || *table != fresh;
        // Stored before the callback runs, so a listener that calls processes() gets the new
        // table.
        table = std::move(fresh);
        if (changed && onChanged)
            onChanged();
    }
};

PulseActivity::PulseActivity(AppIdResolver resolver, QString server) : d(std::make_unique<Impl>()) {
    d->resolver = std::move(resolver);
    d->server = std::move(server);
}

PulseActivity::~PulseActivity() {
    if (!d->loop)
        return;
    // Timers and context were made through the loop's api, so they have to go before the loop is
    // freed.
    if (d->retry)
        d->api()->time_free(d->retry);
    if (d->again)
        d->api()->time_free(d->again);
    d->context.reset();
    pa_glib_mainloop_free(d->loop);
}

void PulseActivity::start() {
    if (d->loop)
        return;
    d->loop = pa_glib_mainloop_new(nullptr);
    // Qt's glib event dispatcher runs the default glib context; any other dispatcher needs a pump.
    const QAbstractEventDispatcher *dispatcher = QAbstractEventDispatcher::instance();
    if (!dispatcher || !dispatcher->inherits("QEventDispatcherGlib")) {
        d->pump = new QTimer(&d->guard);
        QObject::connect(d->pump, &QTimer::timeout, &d->guard, [] {
            // FALSE keeps the iteration from blocking: it handles whatever is due and returns
            // false once nothing is left, giving control back to Qt.
            while (g_main_context_iteration(nullptr, FALSE)) {
            }
        });
        // Without glib's dispatcher, a server event can wait about 20 ms for the next tick.
        d->pump->start(20);
    }
    d->connect();
}

std::optional<std::vector<AudioProcess>> PulseActivity::processes() const {
    return d->table;
}

void PulseActivity::setOnChanged(std::function<void()> onChanged) {
    // The current table is not reported; the first call comes with the next change.
    d->onChanged = std::move(onChanged);
}

} // namespace kalto
