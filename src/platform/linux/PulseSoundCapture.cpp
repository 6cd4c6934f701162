#include "platform/linux/PulseSoundCapture.h"
#include "platform/linux/PulseHandles.h"
#include "platform/linux/PulseTimer.h"

#include "BuildSettings.h"
#include "platform/SerialQueue.h"
#include "platform/SoundBlocks.h"

#include <QFuture>
#include <QPromise>
#include <atomic>
#include <optional>
#include <pulse/context.h>
#include <pulse/error.h>
#include <pulse/introspect.h>
#include <pulse/stream.h>
#include <pulse/subscribe.h>
#include <pulse/thread-mainloop.h>
#include <pulse/timeval.h>
#include <qcoro/qcorofuture.h>

namespace kalto {

namespace {

std::optional<AudioFormat> formatOf(const pa_sample_spec &sampleSpec) {
    AudioFormat f;
    switch (sampleSpec.format) {
    case PA_SAMPLE_FLOAT32LE:
        f.sample = AudioFormat::Sample::float32;
        break;
    case PA_SAMPLE_S16LE:
        f.sample = AudioFormat::Sample::int16;
        break;
    case PA_SAMPLE_S32LE:
        f.sample = AudioFormat::Sample::int32;
        break;
    default:
        return std::nullopt;
    }
    f.rate = int(sampleSpec.rate);
    f.channels = int(sampleSpec.channels);
    return f;
}

QString text(const char *s) {
    return s ? QString::fromUtf8(s) : QString();
}

} // namespace

struct PulseSoundCapture::Impl {
    struct Stream {
        Impl *impl = nullptr;
        Side side = Side::guests;
        PulseStream stream;
        QString sink; // guests: the output whose monitor is recorded
        std::unique_ptr<SoundBlocks> blocks;
        std::vector<SoundBlock> out; // the blocks cut during one read, posted together
        std::chrono::steady_clock::time_point timingAsked{};
        bool ready = false;
        // Handing over the last sound at stop: asked for small fragments, the server confirmed,
        // and a read came after the confirmation.
        enum class Tail { none, asked, confirmed, done } tail = Tail::none;
    };

    QString server;
    pa_threaded_mainloop *loop = nullptr;
    PulseContext context;
    pa_time_event *timeout = nullptr;
    pa_time_event *reopen = nullptr;
    SerialQueue *queue = nullptr;
    std::shared_ptr<Handlers> handlers;
    Stream guests{this, Side::guests, {}, {}, nullptr, {}, {}, false, Stream::Tail::none};
    Stream host{this, Side::host, {}, {}, nullptr, {}, {}, false, Stream::Tail::none};
    std::optional<QPromise<QString>> promise; // settled once: empty text on success, else the error
    bool starting = false;
    bool running = false;
    bool stopping = false;
    // The server went away while running: it is connected to again until a side records again.
    bool away = false;
    pa_time_event *retry = nullptr;
    std::chrono::steady_clock::time_point attemptSince{};
    bool draining = false; // stop is fetching the last sound: reads go on, nothing is reopened
    bool drainTimedOut = false;
    pa_time_event *grace = nullptr; // a source that captures nothing now sends nothing: not waited for
    bool hostLost = false;
    int lookups = 0;
    std::atomic<bool> hostSide{false};

    pa_mainloop_api *api() { return pa_threaded_mainloop_get_api(loop); }

    QString error(const char *what) {
        return QString::fromUtf8(what) + QStringLiteral(": ") +
               QString::fromUtf8(pa_strerror(context ? pa_context_errno(context.get()) : PA_ERR_UNKNOWN));
    }

    void settle(const QString &error) {
        if (!starting)
            return;
        starting = false;
        running = error.isEmpty();
        if (timeout) {
            api()->time_free(timeout);
            timeout = nullptr;
        }
        promise->addResult(error);
        promise->finish();
    }

    // --- the context -------------------------------------------------------------------------

    bool begin() {
        if (!connect())
            return false;
        timeout = pulseTimerAfter(api(), unsigned(startTimeoutMs), &Impl::onTimeout, this);
        return true;
    }

    // Makes a new context (letting go of the one held) and starts connecting it.
    bool connect() {
        pa_proplist *props = pa_proplist_new();
        pa_proplist_sets(props, PA_PROP_APPLICATION_NAME, "Kalto Recorder");
        pa_proplist_sets(props, PA_PROP_APPLICATION_ID, build::bundleId);
        context.reset(pa_context_new_with_proplist(api(), "Kalto Recorder", props));
        pa_proplist_free(props);
        if (!context)
            return false;
        pa_context_set_state_callback(context.get(), &Impl::onContextState, this);
        pa_context_set_subscribe_callback(context.get(), &Impl::onEvent, this);
        const QByteArray address = server.toUtf8();
        return pa_context_connect(context.get(), server.isEmpty() ? nullptr : address.constData(),
                                  PA_CONTEXT_NOAUTOSPAWN, nullptr) >= 0;
    }

    static void onTimeout(pa_mainloop_api *a, pa_time_event *e, const timeval *, void *userdata) {
        auto *self = static_cast<Impl *>(userdata);
        a->time_free(e);
        self->timeout = nullptr;
        self->settle(QStringLiteral("the sound server did not answer in time"));
    }

    static void onContextState(pa_context *c, void *userdata) {
        auto *self = static_cast<Impl *>(userdata);
        if (self->stopping)
            return;
        switch (pa_context_get_state(c)) {
        case PA_CONTEXT_READY:
            dropOperation(pa_context_subscribe(c, PA_SUBSCRIPTION_MASK_SERVER, nullptr, nullptr));
            self->askServer();
            break;
        case PA_CONTEXT_FAILED:
        case PA_CONTEXT_TERMINATED:
            if (self->starting)
                self->settle(self->error("cannot reach the sound server"));
            else if (self->running && !self->away)
                self->goAway();
            // An attempt to reach it again that failed: the next try makes a new one.
            break;
        default:
            break;
        }
    }

    static void onEvent(pa_context *, pa_subscription_event_type_t type, uint32_t, void *userdata) {
        auto *self = static_cast<Impl *>(userdata);
        if (self->running && !self->stopping && !self->draining &&
            (type & PA_SUBSCRIPTION_EVENT_FACILITY_MASK) == PA_SUBSCRIPTION_EVENT_SERVER)
            self->askServer();
    }

    // --- a server that went away ----------------------------------------------------------------

    // Both sides' streams went with the server's connection; the context is connected again on the
    // retry timer (never here, inside its own callback).
    void goAway() {
        away = true;
        close(guests);
        close(host);
        hostLost = true; // the default input is looked up again on the server that comes back
        hostSide = false;
        if (reopen) {
            api()->time_free(reopen);
            reopen = nullptr;
        }
        attemptSince = {};
        postGone();
        scheduleRetry();
    }

    void postGone() {
        queue->post([h = handlers] {
            if (h->onServerGone)
                h->onServerGone();
        });
    }

    void scheduleRetry() {
        if (!retry)
            retry = pulseTimerAfter(api(), unsigned(reconnectMs), &Impl::onRetry, this);
    }

    static void onRetry(pa_mainloop_api *a, pa_time_event *e, const timeval *, void *userdata) {
        auto *self = static_cast<Impl *>(userdata);
        a->time_free(e);
        self->retry = nullptr;
        if (self->stopping || !self->running || !self->away)
            return;
        const pa_context_state_t state =
            self->context ? pa_context_get_state(self->context.get()) : PA_CONTEXT_FAILED;
        const bool connecting = PA_CONTEXT_IS_GOOD(state) && state != PA_CONTEXT_READY;
        const auto now = std::chrono::steady_clock::now();
        if (state == PA_CONTEXT_READY) {
            // Connected, but no side records yet (no device to record from, or a stream that
            // could not start): the defaults are looked up again, and what is missing opened.
            self->askServer();
        } else if (!connecting || now - self->attemptSince >= std::chrono::milliseconds(attemptLimitMs)) {
            self->close(self->guests);
            self->close(self->host);
            self->attemptSince = now;
            if (!self->connect())
                self->context.reset();
        }
        self->postGone();
        self->scheduleRetry();
    }

    // A side records again: the server is back.
    void cameBack() {
        if (!away)
            return;
        away = false;
        if (retry) {
            api()->time_free(retry);
            retry = nullptr;
        }
        queue->post([h = handlers] {
            if (h->onServerBack)
                h->onServerBack();
        });
    }

    void askServer() {
        if (!dropOperation(pa_context_get_server_info(context.get(), &Impl::onServerInfo, this)))
            settle(error("cannot read the sound server's defaults"));
    }

    // The defaults: at the start both sides are looked up; later, the guests side follows the
    // default output and a side whose stream ended is opened again on the current default.
    static void onServerInfo(pa_context *c, const pa_server_info *info, void *userdata) {
        auto *self = static_cast<Impl *>(userdata);
        if (self->stopping || (!self->starting && !self->running))
            return;
        if (!info) {
            self->settle(self->error("cannot read the sound server's defaults"));
            return;
        }
        const QString sink = text(info->default_sink_name);
        const QString source = text(info->default_source_name);
        const bool lookSink =
            !sink.isEmpty() && (self->starting || !self->guests.stream || self->guests.sink != sink);
        const bool lookSource =
            !source.isEmpty() && (self->starting || (!self->host.stream && self->hostLost));
        if (lookSink &&
            dropOperation(pa_context_get_sink_info_by_name(c, info->default_sink_name, &Impl::onSink, self)))
            ++self->lookups;
        if (lookSource && dropOperation(pa_context_get_source_info_by_name(c, info->default_source_name,
                                                                           &Impl::onSource, self)))
            ++self->lookups;
        self->checkStarted();
    }

    static void onSink(pa_context *, const pa_sink_info *info, int eol, void *userdata) {
        auto *self = static_cast<Impl *>(userdata);
        if (self->stopping)
            return;
        if (eol == 0 && info) {
            if (self->starting || self->running)
                self->open(self->guests, text(info->monitor_source_name), text(info->name));
            return;
        }
        --self->lookups;
        self->checkStarted();
    }

    static void onSource(pa_context *, const pa_source_info *info, int eol, void *userdata) {
        auto *self = static_cast<Impl *>(userdata);
        if (self->stopping)
            return;
        if (eol == 0 && info) {
            // A default input that is itself a monitor would give the call's sound twice: no host side.
            if (info->monitor_of_sink == PA_INVALID_INDEX && (self->starting || self->running)) {
                self->hostLost = false;
                self->open(self->host, text(info->name), {});
                if (self->running)
                    self->hostSide = bool(self->host.stream);
            }
            return;
        }
        --self->lookups;
        self->checkStarted();
    }

    void checkStarted() {
        if (!starting || lookups > 0)
            return;
        if ((guests.stream && !guests.ready) || (host.stream && !host.ready))
            return;
        if (!guests.stream && !host.stream) {
            settle(QStringLiteral("no sound device to record from"));
            return;
        }
        hostSide = bool(host.stream);
        settle({});
    }

    // --- the streams -------------------------------------------------------------------------

    void close(Stream &side) {
        if (!side.stream)
            return;
        if (side.tail != Stream::Tail::none)
            side.tail = Stream::Tail::done;
        side.stream.reset();
        side.ready = false;
        side.blocks.reset();
    }

    void open(Stream &side, const QString &source, const QString &sink) {
        close(side);
        side.sink = sink;
        const pa_sample_spec sampleSpec{PA_SAMPLE_FLOAT32LE, 48000, 1};
        pa_stream *s =
            pa_stream_new(context.get(), side.side == Side::host ? "host" : "guests", &sampleSpec, nullptr);
        if (!s) {
            settle(error("cannot make a record stream"));
            return;
        }
        pa_stream_set_state_callback(s, &Impl::onStreamState, &side);
        pa_stream_set_read_callback(s, &Impl::onRead, &side);
        pa_stream_set_overflow_callback(s, &Impl::onOverflow, &side);
        pa_stream_set_moved_callback(s, &Impl::onOverflow, &side);
        // A suspended source delivers nothing for a while: the stamps start again from the next read.
        pa_stream_set_suspended_callback(s, &Impl::onOverflow, &side);
        pa_buffer_attr attr;
        attr.maxlength = uint32_t(-1);
        attr.tlength = uint32_t(-1);
        attr.prebuf = uint32_t(-1);
        attr.minreq = uint32_t(-1);
        attr.fragsize = uint32_t(pa_usec_to_bytes(fragmentMs * PA_USEC_PER_MSEC, &sampleSpec));
        const auto flags = pa_stream_flags_t(PA_STREAM_ADJUST_LATENCY | PA_STREAM_DONT_MOVE);
        side.stream.reset(s);
        const QByteArray device = source.toUtf8();
        if (pa_stream_connect_record(s, device.constData(), &attr, flags) < 0) {
            close(side);
            if (starting)
                settle(error("cannot start a record stream"));
            else
                scheduleReopen();
        }
    }

    static void onStreamState(pa_stream *s, void *userdata) {
        auto &side = *static_cast<Stream *>(userdata);
        Impl *self = side.impl;
        if (self->stopping || s != side.stream.get())
            return;
        switch (pa_stream_get_state(s)) {
        case PA_STREAM_READY: {
            const std::optional<AudioFormat> format = formatOf(*pa_stream_get_sample_spec(s));
            if (!format) {
                self->close(side);
                self->settle(QStringLiteral("the sound server delivers an unknown sample format"));
                return;
            }
            Stream *target = &side;
            side.blocks = std::make_unique<SoundBlocks>(
                *format, [target](SoundBlock block) { target->out.push_back(std::move(block)); });
            side.ready = true;
            self->checkStarted();
            self->cameBack();
            break;
        }
        case PA_STREAM_FAILED:
        case PA_STREAM_TERMINATED:
            // The server ended the stream (its device went away, or the server itself is going).
            self->close(side);
            if (self->starting) {
                self->settle(self->error("a record stream failed"));
            } else {
                if (side.side == Side::host) {
                    self->hostLost = true;
                    self->hostSide = false;
                }
                self->scheduleReopen();
            }
            break;
        default:
            break;
        }
    }

    void scheduleReopen() {
        if (reopen || stopping || draining || away)
            return;
        reopen = pulseTimerAfter(api(), unsigned(reopenDelayMs), &Impl::onReopen, this);
    }

    static void onReopen(pa_mainloop_api *a, pa_time_event *e, const timeval *, void *userdata) {
        auto *self = static_cast<Impl *>(userdata);
        a->time_free(e);
        self->reopen = nullptr;
        if (!self->stopping && !self->draining && self->running &&
            pa_context_get_state(self->context.get()) == PA_CONTEXT_READY)
            self->askServer();
    }

    static void onOverflow(pa_stream *s, void *userdata) {
        auto &side = *static_cast<Stream *>(userdata);
        if (s == side.stream.get() && side.blocks)
            side.blocks->reanchor();
    }

    static void onRead(pa_stream *s, size_t, void *userdata) {
        auto &side = *static_cast<Stream *>(userdata);
        Impl *self = side.impl;
        if (self->stopping || s != side.stream.get() || !side.blocks)
            return;
        const auto now = std::chrono::steady_clock::now();
        // What the source itself holds back is asked for once a second (automatic updates cost more).
        if (now - side.timingAsked > std::chrono::seconds(1)) {
            side.timingAsked = now;
            dropOperation(pa_stream_update_timing_info(s, nullptr, nullptr));
        }
        const pa_timing_info *timing = pa_stream_get_timing_info(s);
        const pa_usec_t sourceHeld =
            timing && timing->source_usec < PA_USEC_PER_SEC ? timing->source_usec : 0;
        const pa_sample_spec *sampleSpec = pa_stream_get_sample_spec(s);
        for (;;) {
            // What is still buffered for us, this read included, plus what the source holds back:
            // the first frame of this read was captured that long ago. (The server's interpolated
            // latency is not used: it keeps growing while a source delivers nothing, so a source
            // that starts late would be stamped far too early.)
            const size_t readable = pa_stream_readable_size(s);
            if (readable == size_t(-1) || readable == 0)
                break;
            const void *data = nullptr;
            size_t bytes = 0;
            if (pa_stream_peek(s, &data, &bytes) < 0 || bytes == 0)
                break;
            if (!data)
                side.blocks->skip(bytes);
            else
                side.blocks->add(
                    static_cast<const std::byte *>(data), bytes, now,
                    std::chrono::microseconds(pa_bytes_to_usec(readable, sampleSpec) + sourceHeld));
            pa_stream_drop(s);
        }
        if (self->draining && side.tail == Stream::Tail::confirmed) {
            side.tail = Stream::Tail::done;
            pa_threaded_mainloop_signal(self->loop, 0);
        }
        if (side.out.empty())
            return;
        self->queue->offer([h = self->handlers, which = side.side, blocks = std::move(side.out)]() mutable {
            if (h->onBlock)
                for (SoundBlock &block : blocks)
                    h->onBlock(which, std::move(block));
        });
        side.out.clear();
    }

    // --- the last sound ------------------------------------------------------------------------

    // A source hands over what it captured a fragment at a time, so when the capture stops it may
    // still hold up to a fragment of the last sound (a microphone does; a monitor renders ahead).
    // Asking for small fragments makes the server take what the source holds at once: the first
    // read after the server confirms the change brings it (a source that captures nothing, such as
    // an idle output's monitor, sends none: it is given tailGraceMs). Waits with the loop's lock held
    // (released while waiting), at most tailWaitMs.
    void fetchTail() {
        if (!running || away || !context || pa_context_get_state(context.get()) != PA_CONTEXT_READY)
            return;
        draining = true;
        drainTimedOut = false;
        for (Stream *side : {&guests, &host}) {
            side->tail = Stream::Tail::none;
            pa_stream *s = side->stream.get();
            if (!s || !side->ready || pa_stream_get_state(s) != PA_STREAM_READY ||
                pa_stream_is_suspended(s) == 1)
                continue;
            const pa_buffer_attr *now = pa_stream_get_buffer_attr(s);
            if (!now)
                continue;
            pa_buffer_attr attr = *now;
            attr.fragsize =
                uint32_t(pa_usec_to_bytes(tailFragmentMs * PA_USEC_PER_MSEC, pa_stream_get_sample_spec(s)));
            if (dropOperation(pa_stream_set_buffer_attr(s, &attr, &Impl::onTailAsked, side)))
                side->tail = Stream::Tail::asked;
        }
        pa_time_event *limit = nullptr;
        if (!tailFetched())
            limit = pulseTimerAfter(api(), unsigned(tailWaitMs), &Impl::onTailLimit, this);
        while (!tailFetched() && !drainTimedOut)
            pa_threaded_mainloop_wait(loop);
        if (limit && !drainTimedOut)
            api()->time_free(limit);
        if (grace) {
            api()->time_free(grace);
            grace = nullptr;
        }
        draining = false;
    }

    bool tailFetched() const {
        for (const Stream *side : {&guests, &host})
            if (side->tail == Stream::Tail::asked || side->tail == Stream::Tail::confirmed)
                return false;
        return true;
    }

    static void onTailAsked(pa_stream *s, int success, void *userdata) {
        auto &side = *static_cast<Stream *>(userdata);
        if (s != side.stream.get() || side.tail != Stream::Tail::asked)
            return;
        side.tail = success ? Stream::Tail::confirmed : Stream::Tail::done;
        Impl *self = side.impl;
        if (!self->grace && self->guests.tail != Stream::Tail::asked &&
            self->host.tail != Stream::Tail::asked)
            self->grace = pulseTimerAfter(self->api(), unsigned(tailGraceMs), &Impl::onTailGrace, self);
        pa_threaded_mainloop_signal(self->loop, 0);
    }

    static void onTailGrace(pa_mainloop_api *a, pa_time_event *e, const timeval *, void *userdata) {
        auto *self = static_cast<Impl *>(userdata);
        a->time_free(e);
        self->grace = nullptr;
        for (Stream *side : {&self->guests, &self->host})
            if (side->tail == Stream::Tail::confirmed)
                side->tail = Stream::Tail::done;
        pa_threaded_mainloop_signal(self->loop, 0);
    }

    static void onTailLimit(pa_mainloop_api *a, pa_time_event *e, const timeval *, void *userdata) {
        auto *self = static_cast<Impl *>(userdata);
        a->time_free(e);
        self->drainTimedOut = true;
        pa_threaded_mainloop_signal(self->loop, 0);
    }
};

PulseSoundCapture::PulseSoundCapture(QString server) : d(std::make_shared<Impl>()) {
    d->server = std::move(server);
}

PulseSoundCapture::~PulseSoundCapture() {
    stop();
}

QCoro::Task<void> PulseSoundCapture::start(SerialQueue &queue, Handlers handlers) {
    if (d->loop || d->promise)
        throw SoundCaptureError("the sound capture was started already");
    d->queue = &queue;
    d->handlers = std::make_shared<Handlers>(std::move(handlers));
    d->promise.emplace();
    d->promise->start();
    QFuture<QString> future = d->promise->future();
    d->starting = true;
    d->loop = pa_threaded_mainloop_new();
    if (!d->loop)
        throw SoundCaptureError("cannot make the sound thread");
    pa_threaded_mainloop_set_name(d->loop, "kalto-sound");
    if (!d->begin() || pa_threaded_mainloop_start(d->loop) < 0) {
        const QString error = d->error("cannot reach the sound server");
        stop();
        throw SoundCaptureError(error.toStdString());
    }
    co_await future;
    const QString error =
        future.resultCount() > 0 ? future.result() : QStringLiteral("the sound capture was stopped");
    if (!error.isEmpty()) {
        stop();
        throw SoundCaptureError(error.toStdString());
    }
}

bool PulseSoundCapture::hasHostSide() const {
    return d->hostSide;
}

void PulseSoundCapture::stop() {
    if (!d->loop)
        return;
    pa_threaded_mainloop_lock(d->loop);
    d->fetchTail();
    d->stopping = true;
    d->settle(QStringLiteral("the sound capture was stopped"));
    d->close(d->guests);
    d->close(d->host);
    for (pa_time_event **timer : {&d->reopen, &d->retry})
        if (*timer) {
            d->api()->time_free(*timer);
            *timer = nullptr;
        }
    d->context.reset();
    d->running = false;
    pa_threaded_mainloop_unlock(d->loop);
    pa_threaded_mainloop_stop(d->loop);
    pa_threaded_mainloop_free(d->loop);
    d->loop = nullptr;
}

} // namespace kalto
