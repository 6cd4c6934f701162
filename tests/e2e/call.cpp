// A simulated call application for end-to-end runs. It says it is the call application named by
// --app-id (its sound streams carry that "application.id"), listens to the microphone, plays the
// other side's voice and keeps a window open (a child process drawing it, with the call app's
// WM_CLASS), until it is terminated. Beside the call it speaks into the microphone itself: the
// session's microphone is a pipe (--mic-fifo, else $KALTO_PULSE_MIC_FIFO) and this program is the
// person at the desk. The two sides take turns in a cycle of --cycle seconds: the other side
// speaks a 1000 Hz tone for the first part of the cycle, the person a 440 Hz tone for the second,
// with quiet between, so a recording shows which side is heard when. Like a real call app, it goes
// on through a restart of the sound server: its streams and the microphone pipe are opened again
// once the server is back, and the voices keep to the clock.
//
//   kalto-e2e-call --window PROGRAM [--app-id ID] [--class INSTANCE,CLASS] [--title TITLE]
//                  [--mic-fifo PATH] [--cycle SECONDS] [--no-microphone-voice]
//
// Prints "ready" once its streams are open and its window is shown.
#include <pulse/error.h>
#include <pulse/simple.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

constexpr int rate = 48000;
constexpr int chunk = rate / 50; // 20 ms
constexpr double amplitude = 0.3;
constexpr double guestsTone = 1000.0;
constexpr double hostTone = 440.0;

std::atomic<bool> quit{false};
const auto started = std::chrono::steady_clock::now();

// The sample of the call's clock at this moment: the voices keep to it across a gap.
long long sampleNow() {
    return std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - started)
               .count() *
           rate / 1000000;
}

// Waits a little, unless the program is ending; false when it is.
bool waitFor(std::chrono::milliseconds ms) {
    for (auto left = ms; left.count() > 0 && !quit; left -= std::chrono::milliseconds(20))
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    return !quit;
}

// The voice of one side at a sample: a tone while the side speaks, else silence. The guests speak
// in [0, 0.4) of the cycle, the host in [0.5, 0.9).
struct Voice {
    double tone;
    double from; // fractions of the cycle
    double to;
    double cycleSec;
    float at(long long n) const {
        const double t = double(n) / rate;
        const double phase = std::fmod(t, cycleSec) / cycleSec;
        if (phase < from || phase >= to)
            return 0.0f;
        return float(amplitude * std::sin(2 * M_PI * tone * t));
    }
};

pa_simple *open(pa_stream_direction_t direction, const char *device, const char *name, bool quiet = false) {
    const pa_sample_spec format{PA_SAMPLE_FLOAT32LE, rate, 1};
    int error = 0;
    pa_simple *s = pa_simple_new(nullptr, "call", direction, device, name, &format, nullptr, nullptr, &error);
    if (!s && !quiet)
        std::fprintf(stderr, "kalto-e2e-call: cannot open %s: %s\n", device, pa_strerror(error));
    return s;
}

// Opens a stream again after the sound server went away, trying every half second until it comes
// back; null only when the program is ending.
pa_simple *reopen(pa_stream_direction_t direction, const char *device, const char *name) {
    while (waitFor(std::chrono::milliseconds(500)))
        if (pa_simple *s = open(direction, device, name, true))
            return s;
    return nullptr;
}

void listen(pa_simple *mic) {
    std::vector<float> buffer(chunk);
    int error = 0;
    while (mic && !quit) {
        if (pa_simple_read(mic, buffer.data(), buffer.size() * sizeof(float), &error) != 0) {
            pa_simple_free(mic);
            mic = reopen(PA_STREAM_RECORD, "mic", "Zoom microphone");
        }
    }
}

void play(pa_simple *speakers, Voice voice) {
    std::vector<float> buffer(chunk);
    long long n = sampleNow();
    int error = 0;
    while (speakers && !quit) {
        for (float &s : buffer)
            s = voice.at(n++);
        if (pa_simple_write(speakers, buffer.data(), buffer.size() * sizeof(float), &error) != 0) {
            pa_simple_free(speakers);
            speakers = reopen(PA_STREAM_PLAYBACK, "speakers", "Zoom call");
            n = sampleNow();
        }
    }
}

// The microphone pipe for writing, once the sound server reads it (never blocking on a pipe that
// nobody reads); -1 only when the program is ending.
int openPipe(const std::string &path) {
    for (;;) {
        const int fd = ::open(path.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
        if (fd >= 0) {
            ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
            return fd;
        }
        if (!waitFor(std::chrono::milliseconds(100)))
            return -1;
    }
}

// Writes the person's voice into the microphone pipe at the pace of the clock; a pipe whose reader
// went (the sound server) is opened again when a new one reads it.
void speak(int fifo, const std::string &path, Voice voice) {
    std::vector<float> buffer(chunk);
    long long n = sampleNow();
    auto next = std::chrono::steady_clock::now();
    while (fifo >= 0 && !quit) {
        for (float &s : buffer)
            s = voice.at(n++);
        const char *bytes = reinterpret_cast<const char *>(buffer.data());
        size_t left = buffer.size() * sizeof(float);
        while (left > 0 && !quit) {
            const ssize_t written = ::write(fifo, bytes, left);
            if (written < 0 && errno != EINTR) {
                ::close(fifo);
                fifo = openPipe(path);
                n = sampleNow();
                next = std::chrono::steady_clock::now();
                break;
            }
            if (written > 0) {
                bytes += written;
                left -= size_t(written);
            }
        }
        next += std::chrono::milliseconds(20);
        std::this_thread::sleep_until(next);
    }
}

pid_t showWindow(const std::string &program, const std::string &title, const std::string &klass) {
    const pid_t parent = getpid();
    const pid_t child = fork();
    if (child == 0) {
        // The window goes with this program, however it ends.
        prctl(PR_SET_PDEATHSIG, SIGTERM);
        if (getppid() != parent)
            _exit(1);
        execl(program.c_str(), program.c_str(), "--title", title.c_str(), "--class", klass.c_str(), "--size",
              "800x600", "--pos", "100,100", "--colour", "2d8cff", static_cast<char *>(nullptr));
        _exit(127);
    }
    return child;
}

// Reads the window program's "ready <id>" line.
bool windowReady(int out) {
    std::string line;
    char c = 0;
    while (::read(out, &c, 1) == 1) {
        if (c == '\n')
            return line.rfind("ready ", 0) == 0;
        line += c;
    }
    return false;
}

} // namespace

int main(int argc, char **argv) {
    std::string window, appId = "us.zoom.xos", klass = "zoom,zoom", title = "Zoom Meeting";
    const char *fifoEnv = std::getenv("KALTO_PULSE_MIC_FIFO");
    std::string fifoPath = fifoEnv ? fifoEnv : "";
    double cycle = 6.0;
    bool voice = true;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        auto next = [&]() -> std::string { return i + 1 < argc ? argv[++i] : ""; };
        if (a == "--window")
            window = next();
        else if (a == "--app-id")
            appId = next();
        else if (a == "--class")
            klass = next();
        else if (a == "--title")
            title = next();
        else if (a == "--mic-fifo")
            fifoPath = next();
        else if (a == "--cycle")
            cycle = std::strtod(next().c_str(), nullptr);
        else if (a == "--no-microphone-voice")
            voice = false;
        else {
            std::fprintf(stderr, "kalto-e2e-call: unknown argument %s\n", a.c_str());
            return 2;
        }
    }
    if (window.empty() || !(cycle >= 1.0)) {
        std::fprintf(stderr, "kalto-e2e-call: --window PROGRAM is needed and --cycle must be at least 1\n");
        return 2;
    }
    // How the sound server learns which application this is; a value must hold no blank.
    const std::string prop = "application.id=" + appId;
    setenv("PULSE_PROP", prop.c_str(), 1);

    struct sigaction action {};
    action.sa_handler = [](int) { quit = true; };
    sigaction(SIGTERM, &action, nullptr);
    sigaction(SIGINT, &action, nullptr);
    std::signal(SIGPIPE, SIG_IGN);

    int fifo = -1;
    if (voice) {
        fifo = ::open(fifoPath.c_str(), O_WRONLY | O_CLOEXEC);
        if (fifo < 0) {
            std::fprintf(stderr, "kalto-e2e-call: cannot open the microphone pipe %s: %s\n", fifoPath.c_str(),
                         std::strerror(errno));
            return 1;
        }
    }
    pa_simple *mic = open(PA_STREAM_RECORD, "mic", "Zoom microphone");
    pa_simple *speakers = open(PA_STREAM_PLAYBACK, "speakers", "Zoom call");
    if (!mic || !speakers)
        return 1;

    int pipeFds[2];
    if (pipe(pipeFds) != 0)
        return 1;
    // The window program prints its readiness on the pipe.
    const int savedOut = dup(STDOUT_FILENO);
    dup2(pipeFds[1], STDOUT_FILENO);
    const pid_t windowPid = showWindow(window, title, klass);
    dup2(savedOut, STDOUT_FILENO);
    close(savedOut);
    close(pipeFds[1]);
    if (windowPid < 0 || !windowReady(pipeFds[0])) {
        std::fprintf(stderr, "kalto-e2e-call: the window did not show\n");
        return 1;
    }

    std::thread listener(listen, mic);
    std::thread player(play, speakers, Voice{guestsTone, 0.0, 0.4, cycle});
    std::thread speaker;
    if (fifo >= 0)
        speaker = std::thread(speak, fifo, fifoPath, Voice{hostTone, 0.5, 0.9, cycle});
    std::printf("ready\n");
    std::fflush(stdout);

    while (!quit)
        pause();

    kill(windowPid, SIGTERM);
    waitpid(windowPid, nullptr, 0);
    // A blocked read or write ends once its stream is gone with the process; do not wait on it.
    listener.detach();
    player.detach();
    if (speaker.joinable())
        speaker.detach();
    std::_Exit(0);
}
