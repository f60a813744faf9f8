// The camera middleware as the service uses it: the client library
// (libvrel_client) and the utility library (libvrel_util). Our own
// declaration. Records that carry pointers have pointer-sized fields on this
// host; the operations table is an array indexed by the operation's byte
// offset / 4 (the offsets are those of the 32-bit phone).
//
// Threads: the middleware calls the frame callbacks (PreviewReady,
// ThumbnailReady) on a frame thread and the event callbacks (SnapshotReady,
// AutoLockDone) on an event thread, per open camera, never from inside an
// operation and never with a lock of its own held. Stop preview and close
// return once no frame callback of that camera runs any more (unless called
// from one). Every operation result below 0 is a failure.
#pragma once

#include <cstddef>
#include <cstdint>

extern "C" {

// One buffer of a shared-memory block.
struct vrel_buf_desc {
    uintptr_t addr;        // the buffer's bytes (matched against frames)
    uintptr_t size;
    uintptr_t mem_handle;  // the buffer's own memory handle
    uintptr_t own_addr;    // the buffer's own address
};

enum { VREL_HEAP_BUFS = 36 };

// A shared-memory block as the utility library fills and empties it.
struct vrel_heap {
    uint32_t kind;
    uint32_t count;
    uint32_t buf_size;
    vrel_buf_desc buf[VREL_HEAP_BUFS];
    uintptr_t mem_handle;  // the whole block (0: none)
    uintptr_t base;        // its address in the caller's space
};

// One frame as the frame callbacks get it and the return-frame operation
// takes it back, by value.
struct vrel_frame {
    uint32_t kind;      // 0 preview, 2 thumbnail
    uint32_t seq;
    uint16_t width, height;
    uint32_t format;
    uint32_t camera;
    uintptr_t addr;        // the frame's bytes
    uintptr_t mem_handle;  // the frame's own memory handle
    uint32_t size;
    uint32_t reserved[5];
};

struct vrel_req {
    uint32_t kind;
    uint32_t reserved;
    uint16_t count;
    uint16_t pad;
    uint32_t size;  // bytes per buffer
};

enum { VREL_PARAM_BYTES = 2048 };
struct vrel_param {
    uint32_t id;
    uint8_t value[VREL_PARAM_BYTES];
};

struct vrel_status {
    uint8_t bytes[16];  // byte 12: 1 when the module's EEPROM is good
};

struct vrel_camera_info {
    uint32_t words[16];  // 0 the number of cameras, 11 the facing (0 back, 1 front)
};

struct vrel_callbacks {
    void (*ResourceLost)();
    void (*PreviewReady)(vrel_frame frame);
    void (*VideoReady)(vrel_frame frame);
    void (*ThumbnailReady)(vrel_frame frame);
    void (*SnapshotReady)();
    void (*CaptureDone)();
    void (*AutoLockDone)(int32_t result, int32_t locked);
    void (*ContinuousZoomProgress)();
    void (*FaceDetected)();
    void (*SceneDetected)();
    void (*reserved[2])();
};

// Operations by byte offset.
enum vrel_op : uint32_t {
    VREL_OP_STATUS = 0x00,
    VREL_OP_OPEN = 0x18,
    VREL_OP_CLOSE = 0x1C,
    VREL_OP_BUF_REQ = 0x20,
    VREL_OP_START_PREVIEW = 0x24,
    VREL_OP_STOP_PREVIEW = 0x28,
    VREL_OP_RETURN_FRAME = 0x2C,
    VREL_OP_SET_THUMB_BUFS = 0x3C,
    VREL_OP_TAKE_PICTURE = 0x44,
    VREL_OP_START_AUTOLOCK = 0x4C,
    VREL_OP_CANCEL_AUTOLOCK = 0x50,
    VREL_OP_SET_PARAM = 0x88,
    VREL_OP_GET_PARAM = 0x8C,
    VREL_OP_END = 0x90,
};

using vrel_op_fn = void (*)();
using vrel_status_fn = int (*)(void* h, vrel_status* st);
using vrel_open_fn = int (*)(void* h, uint32_t index, uint32_t zero, const vrel_callbacks* cb, uint32_t zero2);
using vrel_void_fn = int (*)(void* h);
using vrel_buf_req_fn = int (*)(void* h, uint32_t kind, vrel_req* req);
using vrel_bufs_fn = int (*)(void* h, const uint16_t* count, vrel_buf_desc* const* bufs);
using vrel_return_fn = int (*)(void* h, vrel_frame frame);
using vrel_autolock_fn = int (*)(void* h, uint8_t a, uint8_t b, uint8_t c);
using vrel_param_fn = int (*)(void* h, vrel_param* p);

// The client object: word 2 the operations table, word 3 the handle.
struct vrel_client {
    uintptr_t magic;
    uintptr_t version;
    const vrel_op_fn* ops;  // VREL_OP_END / 4 entries
    void* handle;
};

vrel_client* Vrel_Client_Create();
int Vrel_Util_GetCameraInfo(vrel_camera_info* info);
// kind, bytes per buffer, buffer count, flag; fills the heap.
int Vrel_Util_AllocSharedMemory(uint32_t kind, uint32_t size, uint32_t count, uint32_t flag, vrel_heap* heap);
int Vrel_Util_FreeSharedMemory(vrel_heap* heap);
}

// Calls operation OP of a client with its handle first.
template <class Fn, class... A>
int vrel_call(const vrel_client* c, vrel_op op, A... a)
{
    return reinterpret_cast<Fn>(c->ops[op / 4])(c->handle, a...);
}
