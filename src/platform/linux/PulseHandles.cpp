/*
 * Lets go of libpulse objects in a fixed order: callbacks off, disconnect, then drop the
 * reference.
 */
#include "platform/linux/PulseHandles.h"

#include <pulse/operation.h>
#include <pulse/subscribe.h>

#include <utility>

namespace kalto {

// The context held before is let go, and `other` ends up empty.
PulseContext &PulseContext::operator=(PulseContext &&other) noexcept {
    if (this != &other)
        reset(other.release());
    return *this;
}

void PulseContext::reset(pa_context *context) {
    // The member changes first, so the old context is no longer reachable through get() while it
    // is torn down. `context` must not be the one already held, which would be released here.
    if (pa_context *old = std::exchange(m_context, context)) {
        // Disconnecting changes the state, which would otherwise call the owner back.
        pa_context_set_state_callback(old, nullptr, nullptr);
        pa_context_set_subscribe_callback(old, nullptr, nullptr);
        pa_context_disconnect(old);
        pa_context_unref(old);
    }
}

// The caller takes over the reference, with callbacks still set.
pa_context *PulseContext::release() {
    return std::exchange(m_context, nullptr);
}

PulseStream &PulseStream::operator=(PulseStream &&other) noexcept {
    if (this != &other)
        reset(other.release());
    return *this;
}

void PulseStream::reset(pa_stream *stream) {
    if (pa_stream *old = std::exchange(m_stream, stream)) {
        pa_stream_set_state_callback(old, nullptr, nullptr);
        pa_stream_set_read_callback(old, nullptr, nullptr);
        pa_stream_set_overflow_callback(old, nullptr, nullptr);
        pa_stream_set_moved_callback(old, nullptr, nullptr);
        pa_stream_set_suspended_callback(old, nullptr, nullptr);
        pa_stream_disconnect(old);
        pa_stream_unref(old);
    }
}

pa_stream *PulseStream::release() {
    return std::exchange(m_stream, nullptr);
}

bool dropOperation(pa_operation *operation) {
    if (!operation)
        return false;
    // Drops only this reference; the request goes on and its callback still comes.
    pa_operation_unref(operation);
    return true;
}

} // namespace kalto
