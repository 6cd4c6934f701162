#pragma once

#include "platform/AudioActivity.h"

namespace kalto {

// AudioActivity whose table the test sets; starts as "no data".
class FakeAudioActivity final : public AudioActivity {
  public:
    std::optional<std::vector<AudioProcess>> table;
    mutable int reads = 0;

    std::optional<std::vector<AudioProcess>> processes() const override {
        ++reads;
        return table;
    }
};

} // namespace kalto
