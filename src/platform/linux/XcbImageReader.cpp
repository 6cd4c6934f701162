/*
 * Copies a rectangle of a drawable into this process's memory, four bytes to a pixel. A read first
 * asks for a shared segment of sufficient size, which is reused or replaced as needed, and turns
 * to a plain image request when there is none. The pointer handed out leads into the reader's own
 * storage, so it must not be kept past the next read or a release. A connection has to be attached
 * before the first read.
 */
#include "platform/linux/XcbImageReader.h"

#include <sys/ipc.h>
#include <sys/shm.h>

namespace kalto {

using xcb::Reply;

void XcbImageReader::attach(xcb_connection_t *connection, bool shm) {
    // The old segment is known to the old connection, so it goes before `c` changes.
    release();
    c = connection;
    hasShm = shm;
}

void XcbImageReader::release() {
    if (segment != XCB_NONE && c && !xcb_connection_has_error(c))
        xcb_shm_detach(c, segment);
    segment = XCB_NONE;
    if (shmAddress)
        shmdt(shmAddress);
    shmAddress = nullptr;
    shmSize = 0;
}

bool XcbImageReader::ensureShm(std::size_t size) {
    if (!hasShm)
        return false;
    // A smaller read uses the start of the segment: at 1920 pixels wide, strips of 136 rows need
    // 1044480 bytes, and the last one of 1080 rows, 128 high, needs 983040.
    if (shmAddress && shmSize >= size)
        return true;
    release();
    shmId = shmget(IPC_PRIVATE, size, IPC_CREAT | 0600);
    if (shmId < 0)
        return false;
    void *address = shmat(shmId, nullptr, 0);
    if (address == reinterpret_cast<void *>(-1)) {
        // System V segments outlive the process unless removed.
        shmctl(shmId, IPC_RMID, nullptr);
        return false;
    }
    segment = xcb_generate_id(c);
    // Waiting for the answer here means the server has attached, or refused, before the id is
    // marked for removal.
    Reply<xcb_generic_error_t> error(
        xcb_request_check(c, xcb_shm_attach_checked(c, segment, uint32_t(shmId), 0)));
    shmctl(shmId, IPC_RMID, nullptr); // freed once both sides detach
    if (error) {
        shmdt(address);
        segment = XCB_NONE;
        hasShm = false; // a server without access to our memory: read pixels through the socket
        return false;
    }
    shmAddress = static_cast<std::uint8_t *>(address);
    shmSize = size;
    return true;
}

XcbImageReader::Pixels XcbImageReader::read(xcb_drawable_t drawable, xcb::IntRect r) {
    Pixels out;
    const std::size_t size = std::size_t(r.width) * std::size_t(r.height) * 4;
    out.stride = r.width * 4;
    if (ensureShm(size)) {
        xcb_generic_error_t *e = nullptr;
        Reply<xcb_shm_get_image_reply_t> reply(xcb_shm_get_image_reply(
            c,
            xcb_shm_get_image(c, drawable, int16_t(r.x), int16_t(r.y), uint16_t(r.width), uint16_t(r.height),
                              ~0u, XCB_IMAGE_FORMAT_Z_PIXMAP, segment, 0),
            &e));
        Reply<xcb_generic_error_t> error(e);
        out.accessError = error && error->error_code == XCB_ACCESS;
        // A drawable with fewer than 32 bits per pixel gives a shorter picture, which counts as a
        // failed read.
        if (reply && reply->size >= size)
            out.data = shmAddress;
        return out;
    }
    xcb_generic_error_t *e = nullptr;
    Reply<xcb_get_image_reply_t> reply(
        xcb_get_image_reply(c,
                            xcb_get_image(c, XCB_IMAGE_FORMAT_Z_PIXMAP, drawable, int16_t(r.x), int16_t(r.y),
                                          uint16_t(r.width), uint16_t(r.height), ~0u),
                            &e));
    Reply<xcb_generic_error_t> error(e);
    out.accessError = error && error->error_code == XCB_ACCESS;
    if (!reply || std::size_t(xcb_get_image_data_length(reply.get())) < size)
        return out;
    // Copied because the reply is freed on return.
    copyBuffer.assign(xcb_get_image_data(reply.get()), xcb_get_image_data(reply.get()) + size);
    out.data = copyBuffer.data();
    return out;
}

} // namespace kalto
