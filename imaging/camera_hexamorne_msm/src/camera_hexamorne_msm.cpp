/*
 * Puts camera preview frames on the panel through two MDP overlay pipes and fills the camera
 * layer's platform slots. The init installs the functions; probe runs the start-up commands,
 * open_framebuffer publishes the descriptor, and each frame then goes through send_yuv_to_screen.
 * There the rotating pipe writes the turned frame into rotate_buf, and the front pipe shows that
 * buffer shrunk and centred. The pipes are kept between frames, so overlay_unset has to run before
 * close_framebuffer and before a frame of another size or rotation. The shared memory slots use
 * none of this state.
 */
#include "camera_hexamorne_msm/camera_hexamorne_msm.h"

#include <fcntl.h>
#include <linux/fb.h>

#include <atomic>
#include <cstdio>
#include <cstring>

#include "camconf/camconf.h"
#include "camera/camera.h"
#include "core/core_assert.h"
#include "msm_fb/msm_fb.h"
#include "os/os.h"
#include "screen/screen.h"
#include "screenconf/screenconf.h"
#include "tmr/tmr.h"
#include "vrel/vrel.h"

namespace {


// Indexed by the rotation, 0 to 7. The bit of value 4 is set for exactly the rotations that
// turns() reports, 2, 3, 6 and 7, so the two have to change together.
const uint32_t rotation_flags[8] = {0, 1, 4, 5, 3, 2, 7, 6};

// The descriptor is atomic because it is opened and closed on one thread and read on the frame
// thread; -1 means closed.
struct {
    std::atomic<int> fd{-1};
    uint32_t xres, yres;
} framebuffer_handle;
fb_var_screeninfo vinfo;
fb_fix_screeninfo fix_info;
// The buffer between the two pipes. A nonzero heap.mem_handle means it is allocated, and size
// tells whether it still fits the current frame.
struct {
    int fd;
    vrel_heap heap;
    uint32_t size;
    uintptr_t addr;
} rotate_buf;
mdp_overlay overlay, overlay2;
msmfb_overlay_data ov_front, ov_back;
std::atomic<bool> overlay_initialized;
bool overlay_fresh = true;  // the next frame sets a new overlay
int vid_buf_front_id;
// Set once the wait after the server's start has been served; later probes run the commands again
// but do not wait.
bool isInsmod;

bool turns(int32_t rotation) { return rotation == 2 || rotation == 3 || rotation == 6 || rotation == 7; }
bool rotator_mode()
{
    const camera_mem_cfg* m = camconf_get_mem_config();
    return m && m->rotation_mode != 1;
}
bool own_handles()
{
    const camera_mem_cfg* m = camconf_get_mem_config();
    return m && m->mem_mode == 1;
}

// The exchange takes the descriptor out before closing it, so a repeated call finds -1 and cannot
// close it twice.
void close_fb()
{
    int fd = framebuffer_handle.fd.exchange(-1);
    if (fd >= 0)
        os_close(fd);
}

int probe(uint32_t)
{
    cam_prd_spec* rows = nullptr;
    uint32_t count = 0;
    if (!camconf_get_prd_spec(&rows, &count))
        return 0;
    for (uint32_t i = 0; i < count; i++) {
        uint32_t flags = std::atomic_ref<uint32_t>(rows[i].flags).load();
        // Both bits are needed: a row without a module, or one not marked as probed, is passed
        // over.
        if ((flags & (CAMCONF_MODULE | CAMCONF_PROBED)) != (CAMCONF_MODULE | CAMCONF_PROBED))
            continue;
        char cmd[256];
        std::snprintf(cmd, sizeof cmd, "insmod %s%s.ko", rows[i].module_dir, rows[i].module);
        os_system(cmd);
        camconf_cam_prd_spec_set_flag(rows[i].spec_id, CAMCONF_LOADED);
    }
    os_system("start qcamerasvr");
    if (!isInsmod) {
        tmr_usleep(2000000);
        isInsmod = true;
    }
    return 1;
}

int open_framebuffer(uint32_t)
{
    uint32_t active = screen_get_active();
    const screenconf* cfg = active == SCREEN_NONE ? nullptr : screenconf_get(active);
    if (!cfg || !cfg->dev_prefix)
        return -1;
    // Drops a descriptor left from an earlier open, which would otherwise leak. An early return
    // above leaves that descriptor in use.
    close_fb();
    char path[128];
    // A dev_prefix of "/dev/graphics/fb" with fb_index 0 opens /dev/graphics/fb0.
    std::snprintf(path, sizeof path, "%s%d", cfg->dev_prefix, static_cast<int>(cfg->fb_index));
    int fd = os_open(path, O_RDWR | O_CLOEXEC);
    if (fd < 0)
        return -1;
    const char* prefix = cfg->id_prefix ? cfg->id_prefix : "";
    // Only the beginning of the driver's id has to match, which ties the opened device to the
    // configured display.
    if (os_ioctl(fd, FBIOGET_VSCREENINFO, &vinfo) < 0 || os_ioctl(fd, FBIOGET_FSCREENINFO, &fix_info) < 0 ||
        std::strncmp(fix_info.id, prefix, std::strlen(prefix)) != 0) {
        os_close(fd);
        return -1;
    }
    framebuffer_handle.xres = vinfo.xres;
    framebuffer_handle.yres = vinfo.yres;
    overlay_fresh = true;
    overlay_initialized = false;
    // Stored last: once the frame thread sees a descriptor it uses the panel size and the overlay
    // flags, so these must already be in place.
    framebuffer_handle.fd = fd;
    if (!rotator_mode())
        return 1;
    rotate_buf.fd = os_open("/dev/msm_rotator", O_RDWR | O_CLOEXEC);
    if (rotate_buf.fd >= 0)
        return 1;
    // Without the rotator this mode cannot work, so the framebuffer is closed again rather than
    // left half open.
    close_fb();
    return -1;
}

int close_framebuffer(uint32_t)
{
    if (rotate_buf.heap.mem_handle) {
        Vrel_Util_FreeSharedMemory(&rotate_buf.heap);
        rotate_buf.size = 0;
        rotate_buf.addr = 0;
    }
    if (rotator_mode() && rotate_buf.fd >= 0) {
        os_close(rotate_buf.fd);
        rotate_buf.fd = -1;
    }
    close_fb();
    overlay_initialized = false;
    return 0;
}

// Turns one frame into the buffer dest_id without scaling it. Returns 1 when the pipe has played
// and -1 otherwise; the range check also guards the index into rotation_flags.
int rotate_image(const cam_frame_req* r, int32_t rotation, int dest_id)
{
    if (dest_id == 0 || (rotator_mode() && rotate_buf.fd < 0) || rotation < 0 || rotation > 7)
        return -1;
    uint32_t flags = rotation_flags[rotation];
    uint32_t dw = turns(rotation) ? r->height : r->width, dh = turns(rotation) ? r->width : r->height;
    int32_t fmt = camera_hexamorne_msm_yuv_format_2_mdp_format(r->format);
    if (rotator_mode())
        return -1;  // the rotator device is not used on this product
    // Replaces the sizes the caller gave this pipe: it reads the frame as captured and writes it
    // with the sides swapped on a quarter turn. For 1920 x 1080 at rotation 2 the output is 1080 x
    // 1920.
    overlay2.src.width = r->width;
    overlay2.src.height = r->height;
    overlay2.src.format = static_cast<uint32_t>(fmt);
    overlay2.src_rect.w = r->width;
    overlay2.src_rect.h = r->height;
    overlay2.dst_rect.w = dw;
    overlay2.dst_rect.h = dh;
    overlay2.flags = flags | MDP_OV_ROTATE;
    int fd = framebuffer_handle.fd;
    // An id of -1 asks the driver for a new pipe and the call writes the real id back, so later
    // frames update the same pipe.
    if (os_ioctl(fd, MSMFB_OVERLAY_SET, &overlay2) < 0)
        return -1;
    ov_back.id = static_cast<uint32_t>(overlay2.id);
    ov_back.data.memory_id = static_cast<int>(r->mem_handle);
    ov_back.data.offset = 0;
    ov_back.data.flags = 0;
    ov_back.dst_data.memory_id = dest_id;
    return os_ioctl(fd, MSMFB_OVERLAY_PLAY, &ov_back) < 0 ? -1 : 1;
}

int send_yuv_to_screen(uint32_t, int32_t rotation, const void* request)
{
    int fd = framebuffer_handle.fd;
    // A closed framebuffer counts as success, and the frame is simply not shown.
    if (fd < 0)
        return 1;
    const auto* r = static_cast<const cam_frame_req*>(request);
    cam_blit_rect dst{};
    camera_hexamorne_msm_resolve_blit_req_data(&dst, rotation, r->width, r->height, framebuffer_handle.xres,
                                               framebuffer_handle.yres);
    // Both ids return to -1 here, before the first set, so that a new start never names a pipe
    // already unset.
    if (overlay_fresh) {
        overlay = {};
        overlay2 = {};
        ov_front = {};
        ov_back = {};
        overlay.id = -1;
        overlay2.id = -1;
        overlay_fresh = false;
    }
    // The front pipe reads the buffer after the turn, so its source has the turned size.
    uint32_t sw = turns(rotation) ? r->height : r->width, sh = turns(rotation) ? r->width : r->height;
    auto fmt = static_cast<uint32_t>(camera_hexamorne_msm_yuv_format_2_mdp_format(r->format));
    for (mdp_overlay* o : {&overlay, &overlay2}) {
        o->src.width = sw;
        o->src.height = sh;
        o->src_rect = {0, 0, sw, sh};
        o->dst_rect = {static_cast<uint32_t>(dst.x), static_cast<uint32_t>(dst.y), dst.w, dst.h};
        o->z_order = 0;
        o->alpha = 255;
        o->transp_mask = 0;
        o->flags = 0;
    }
    overlay.src.format = fmt;
    // The front pipe is set for the first frame only. The geometry computed for later frames does
    // not reach the driver until an unset clears this flag.
    if (!overlay_initialized) {
        if (os_ioctl(fd, MSMFB_OVERLAY_SET, &overlay) < 0)
            return -1;
        vid_buf_front_id = overlay.id;
        ov_front.id = static_cast<uint32_t>(overlay.id);
        overlay_initialized = true;
    }
    // Format 2 takes one and a half bytes a pixel, other formats two: 640 x 480 needs 460800 or
    // 614400 bytes.
    auto size = r->format == 2 ? static_cast<uint32_t>(static_cast<double>(r->width) * r->height * 1.5)
                               : uint32_t{r->width} * r->height * 2;
    if (rotate_buf.heap.mem_handle && rotate_buf.size != size) {
        Vrel_Util_FreeSharedMemory(&rotate_buf.heap);
        rotate_buf.size = 0;
        rotate_buf.addr = 0;
    }
    if (!rotate_buf.heap.mem_handle) {
        if (Vrel_Util_AllocSharedMemory(9, size, 1, 1, &rotate_buf.heap) < 0)
            return -1;
        rotate_buf.size = size;
        rotate_buf.addr = rotate_buf.heap.base;
    }
    // With mem_mode 1 the pipes get the handle of the heap's first buffer, otherwise that of the
    // whole heap, which must then be mapped as well.
    auto mem_id = static_cast<int>(own_handles() ? rotate_buf.heap.buf[0].mem_handle : rotate_buf.heap.mem_handle);
    if (mem_id <= 0 || (!own_handles() && rotate_buf.addr == 0))
        return -1;
    // The turn has to precede the front play, or the panel would show the buffer's previous
    // contents.
    if (rotate_image(r, rotation, mem_id) < 0)
        return -1;
    ov_front.data.memory_id = mem_id;
    ov_front.data.offset = 0;
    return os_ioctl(fd, MSMFB_OVERLAY_PLAY, &ov_front) < 0 ? -1 : 1;
}

int overlay_unset()
{
    int fd = framebuffer_handle.fd;
    if (fd < 0 || !overlay_initialized)
        return 1;
    unsigned int id = static_cast<unsigned int>(vid_buf_front_id);
    // On failure the flags stay as they were, so the call can be repeated.
    if (os_ioctl(fd, MSMFB_OVERLAY_UNSET, &id) != 0)
        return -1;
    // The rotating pipe goes with it, so that each start sets new pipes.
    if (overlay2.id >= 0) {
        unsigned int back = static_cast<unsigned int>(overlay2.id);
        os_ioctl(fd, MSMFB_OVERLAY_UNSET, &back);
        overlay2.id = -1;
    }
    overlay_initialized = false;
    overlay_fresh = true;
    return 1;
}

// Fills the caller's heap, which must be passed to unmap_shared later; 0 means that no memory was
// obtained.
uintptr_t map_shared(uint32_t size, void* heap)
{
    auto* h = static_cast<vrel_heap*>(heap);
    if (Vrel_Util_AllocSharedMemory(9, size, 1, 1, h) < 0)
        return 0;
    return h->base;
}

int unmap_shared(uint32_t, uint32_t, void* heap)
{
    return Vrel_Util_FreeSharedMemory(static_cast<vrel_heap*>(heap)) < 0 ? -1 : 1;
}

} // namespace

// Swaps the sides for a quarter turn, then shrinks to the width and, if still too high, to the
// height, keeping the proportions and never enlarging. On a 1080 x 1920 panel, 1920 x 1080
// unturned becomes 1080 x 607; the height is cut to an even 606, while y = (1920 - 607) / 2 = 656
// uses the uncut value.
void camera_hexamorne_msm_resolve_blit_req_data(cam_blit_rect* out, int32_t rotation, uint32_t width, uint32_t height,
                                                uint32_t xres, uint32_t yres)
{
    uint32_t w = width, h = height, flag = 0;
    if (rotation == 2 || rotation == 3)
        w = height, h = width, flag = 4;
    else if (rotation == 4 || rotation == 5)
        flag = 3;
    else if (rotation == 6 || rotation == 7)
        w = height, h = width, flag = 7;
    if (xres < w) {
        float k = static_cast<float>(xres) / static_cast<float>(w);
        w = static_cast<uint32_t>(static_cast<float>(w) * k);
        h = static_cast<uint32_t>(static_cast<float>(h) * k);
    }
    if (yres < h) {
        float k = static_cast<float>(yres) / static_cast<float>(h);
        w = static_cast<uint32_t>(static_cast<float>(w) * k);
        h = static_cast<uint32_t>(static_cast<float>(h) * k);
    }
    *out = {w & ~1u, h & ~1u, (static_cast<int32_t>(xres) - static_cast<int32_t>(w)) / 2,
            (static_cast<int32_t>(yres) - static_cast<int32_t>(h)) / 2, flag};
}

int32_t camera_hexamorne_msm_yuv_format_2_mdp_format(uint32_t format)
{
    switch (format) {
    case 1:
        return MDP_CBYCRY_H2V1;
    case 2:
        return MDP_Y_CRCB_H2V2;
    default:
        return -1;
    }
}

void camera_hexamorne_msm_init()
{
    camera_platform_co* co = camera_get_platform_callout();
    FYX_ASSERT(co != nullptr);
    co->camera_probe = probe;
    co->open_framebuffer = open_framebuffer;
    co->send_yuv_to_screen = send_yuv_to_screen;
    co->close_framebuffer = close_framebuffer;
    co->overlay_unset = overlay_unset;
    co->mmap = map_shared;
    co->munmap = unmap_shared;
    close_fb();
    rotate_buf = {};
    // Zero is a valid descriptor, so the cleared struct needs an explicit -1 to count as closed.
    rotate_buf.fd = -1;
    overlay_initialized = false;
    overlay_fresh = true;
    isInsmod = false;
}
