#pragma once

// An X server that greets and then hangs up, for the clients' handling of a server that breaks down
// between two requests: it answers the connection setup (one 640 x 480 screen) and closes the
// connection at once. It listens on Linux's abstract socket of a display number of its own, which xcb
// tries first for ":N", so no file is made and no real server is disturbed.
#include <QByteArray>

#include <atomic>
#include <cstdint>
#include <cstring>
#include <poll.h>
#include <string>
#include <sys/socket.h>
#include <sys/un.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace kalto::testkit {

class FakeXServer {
  public:
    FakeXServer() {
        for (int number = 4600; number < 4700 && listener < 0; ++number) {
            const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
            if (fd < 0)
                return;
            sockaddr_un address{};
            address.sun_family = AF_UNIX;
            const std::string name = "/tmp/.X11-unix/X" + std::to_string(number);
            std::memcpy(address.sun_path + 1, name.data(), name.size()); // abstract: a leading zero byte
            const auto length = socklen_t(offsetof(sockaddr_un, sun_path) + 1 + name.size());
            if (::bind(fd, reinterpret_cast<sockaddr *>(&address), length) == 0 && ::listen(fd, 8) == 0) {
                listener = fd;
                displayName = ":" + QByteArray::number(number);
            } else {
                ::close(fd);
            }
        }
        if (listener >= 0)
            thread = std::thread([this] { serve(); });
    }
    ~FakeXServer() {
        stopping = true;
        if (thread.joinable())
            thread.join();
        if (listener >= 0)
            ::close(listener);
    }
    FakeXServer(const FakeXServer &) = delete;
    FakeXServer &operator=(const FakeXServer &) = delete;

    // ":N"; empty when no display number was free.
    const QByteArray &display() const { return displayName; }
    int greeted() const { return greetings; }

  private:
    static void put(std::vector<std::uint8_t> &out, std::uint64_t value, int bytes) {
        for (int i = 0; i < bytes; ++i)
            out.push_back(std::uint8_t(value >> (8 * i))); // little-endian, as the client asks
    }

    static std::vector<std::uint8_t> setup() {
        std::vector<std::uint8_t> body;
        put(body, 0, 4);        // release
        put(body, 0x200000, 4); // resource id base
        put(body, 0x1fffff, 4); // resource id mask
        put(body, 0, 4);        // motion buffer
        put(body, 4, 2);        // vendor length
        put(body, 65535, 2);    // maximum request length
        put(body, 1, 1);        // screens
        put(body, 1, 1);        // pixmap formats
        put(body, 0, 1);        // image byte order: LSB first
        put(body, 0, 1);        // bitmap bit order
        put(body, 32, 1);       // scanline unit
        put(body, 32, 1);       // scanline pad
        put(body, 8, 1);        // min keycode
        put(body, 255, 1);      // max keycode
        put(body, 0, 4);        // pad
        for (char ch : {'f', 'a', 'k', 'e'})
            body.push_back(std::uint8_t(ch));
        put(body, 24, 1); // pixmap format: depth, bits per pixel, scanline pad, 5 pad bytes
        put(body, 32, 1);
        put(body, 32, 1);
        put(body, 0, 5);
        put(body, 0x100, 4);    // root
        put(body, 0x20, 4);     // colormap
        put(body, 0xffffff, 4); // white
        put(body, 0, 4);        // black
        put(body, 0, 4);        // input masks
        put(body, 640, 2);      // width, height in pixels and millimetres
        put(body, 480, 2);
        put(body, 169, 2);
        put(body, 127, 2);
        put(body, 1, 2); // installed maps
        put(body, 1, 2);
        put(body, 0x21, 4); // root visual
        put(body, 0, 1);    // backing stores, save unders
        put(body, 0, 1);
        put(body, 24, 1); // root depth
        put(body, 0, 1);  // allowed depths: none listed
        std::vector<std::uint8_t> reply;
        put(reply, 1, 1); // success
        put(reply, 0, 1);
        put(reply, 11, 2);
        put(reply, 0, 2);
        put(reply, body.size() / 4, 2);
        reply.insert(reply.end(), body.begin(), body.end());
        return reply;
    }

    void serve() {
        while (!stopping) {
            pollfd p{listener, POLLIN, 0};
            if (::poll(&p, 1, 50) <= 0)
                continue;
            const int fd = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
            if (fd < 0)
                continue;
            // The client's greeting: 12 bytes, then its authorisation (none here, or read and ignored).
            std::uint8_t request[512];
            pollfd in{fd, POLLIN, 0};
            if (::poll(&in, 1, 5000) > 0 && ::read(fd, request, sizeof request) > 0) {
                const std::vector<std::uint8_t> reply = setup();
                if (::write(fd, reply.data(), reply.size()) == ssize_t(reply.size()))
                    ++greetings;
            }
            ::close(fd);
        }
    }

    int listener = -1;
    QByteArray displayName;
    std::atomic<bool> stopping{false};
    std::atomic<int> greetings{0};
    std::thread thread;
};

} // namespace kalto::testkit
