#pragma once

#include <pulse/mainloop-api.h>

namespace kalto {

// A one-shot libpulse timer that fires `ms` milliseconds from now on the loop of `api`.
pa_time_event *pulseTimerAfter(pa_mainloop_api *api, unsigned ms, pa_time_event_cb_t callback,
                               void *userdata);

} // namespace kalto
