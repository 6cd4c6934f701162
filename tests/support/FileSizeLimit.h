#pragma once

#include <csignal>
#include <sys/resource.h>

namespace kalto::test {

// Limits the size of files this process writes, as a full disk would, for one scope. Whoever writes
// must ignore SIGXFSZ, or the first write beyond the limit ends the process.
struct FileSizeLimit {
    rlimit saved{};
    explicit FileSizeLimit(rlim_t bytes) {
        getrlimit(RLIMIT_FSIZE, &saved);
        rlimit small = saved;
        small.rlim_cur = bytes;
        setrlimit(RLIMIT_FSIZE, &small);
    }
    ~FileSizeLimit() { setrlimit(RLIMIT_FSIZE, &saved); }
    FileSizeLimit(const FileSizeLimit &) = delete;
    FileSizeLimit &operator=(const FileSizeLimit &) = delete;
};

// While it lives, no file of this process may grow beyond a few bytes, so the recording store's
// writes are refused as on a full disk, and what is written stays readable (a read-only folder would
// not stop a test run as root). SIGXFSZ is ignored meanwhile, as the app does.
class WritesRefused {
  public:
    WritesRefused() = default;
    WritesRefused(const WritesRefused &) = delete;
    WritesRefused &operator=(const WritesRefused &) = delete;

  private:
    // Made before the limit and undone after it.
    struct Ignored {
        void (*previous)(int) = std::signal(SIGXFSZ, SIG_IGN);
        ~Ignored() { std::signal(SIGXFSZ, previous); }
    } ignored_;
    FileSizeLimit limit_{16};
};

} // namespace kalto::test
