#pragma once

#include <pulse/context.h>
#include <pulse/stream.h>

namespace kalto {

// Owns a libpulse context. Letting go of it (reset or destruction) first clears its callbacks, so
// nothing calls back into an owner that is going away, then disconnects and releases it. Used on
// the thread of the context's main loop (or with the threaded loop's lock held).
class PulseContext {
  public:
    PulseContext() = default;
    explicit PulseContext(pa_context *context) : m_context(context) {}
    ~PulseContext() { reset(); }
    PulseContext(PulseContext &&other) noexcept : m_context(other.release()) {}
    PulseContext &operator=(PulseContext &&other) noexcept;
    PulseContext(const PulseContext &) = delete;
    PulseContext &operator=(const PulseContext &) = delete;

    pa_context *get() const { return m_context; }
    explicit operator bool() const { return m_context != nullptr; }
    // Disconnects and releases the context held (if any), then holds `context`.
    void reset(pa_context *context = nullptr);
    pa_context *release();

  private:
    pa_context *m_context = nullptr;
};

// Owns a libpulse stream the same way: callbacks cleared, disconnected, released.
class PulseStream {
  public:
    PulseStream() = default;
    explicit PulseStream(pa_stream *stream) : m_stream(stream) {}
    ~PulseStream() { reset(); }
    PulseStream(PulseStream &&other) noexcept : m_stream(other.release()) {}
    PulseStream &operator=(PulseStream &&other) noexcept;
    PulseStream(const PulseStream &) = delete;
    PulseStream &operator=(const PulseStream &) = delete;

    pa_stream *get() const { return m_stream; }
    explicit operator bool() const { return m_stream != nullptr; }
    void reset(pa_stream *stream = nullptr);
    pa_stream *release();

  private:
    pa_stream *m_stream = nullptr;
};

// Lets go of an operation that nobody waits for; false when there was none (the request failed).
bool dropOperation(pa_operation *operation);

} // namespace kalto
