/*
 * Turns a delay into an absolute time, now plus `ms`, because the loop's time_new takes a point in
 * time.
 */
#include "platform/linux/PulseTimer.h"

#include <pulse/timeval.h>

namespace kalto {

pa_time_event *pulseTimerAfter(pa_mainloop_api *api, unsigned ms, pa_time_event_cb_t callback,
                               void *userdata) {
    timeval tv;
    pa_timeval_add(pa_gettimeofday(&tv), pa_usec_t(ms) * PA_USEC_PER_MSEC);
    return api->time_new(api, &tv, callback, userdata);
}

} // namespace kalto
