#pragma once

#include "platform/linux/XcbCommon.h"

#include <xcb/shm.h>

#include <cstddef>
#include <cstdint>
#include <vector>

namespace kalto {

// Reads rectangles of pixels (BGRX) from an X drawable: through a MIT-SHM segment that grows to the
// largest read, else, when the server cannot reach our memory, through the socket. Used by the one
// thread that owns the connection.
class XcbImageReader {
  public:
    XcbImageReader() = default;
    ~XcbImageReader() { release(); }
    XcbImageReader(const XcbImageReader &) = delete;
    XcbImageReader &operator=(const XcbImageReader &) = delete;

    // Starts reading through `c` (with MIT-SHM when `shm`).
    void attach(xcb_connection_t *c, bool shm);

    struct Pixels {
        std::uint8_t *data = nullptr; // nullptr when the read failed
        int stride = 0;               // bytes per row
        bool accessError = false;     // the server refused the read (BadAccess)
    };
    // Reads `r` of `drawable`. The pixels stay valid, and may be written to, until the next read.
    Pixels read(xcb_drawable_t drawable, xcb::IntRect r);

    // Detaches the segment from the server (when the connection still works) and from this process.
    void release();

  private:
    bool ensureShm(std::size_t size);

    xcb_connection_t *c = nullptr;
    bool hasShm = false;
    int shmId = -1;
    std::uint8_t *shmAddress = nullptr;
    std::size_t shmSize = 0;
    xcb_shm_seg_t segment = XCB_NONE;
    std::vector<std::uint8_t> copyBuffer; // pixels read without MIT-SHM
};

} // namespace kalto
