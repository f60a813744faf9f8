/*
 * Fills the platform callout's slots with operations that send requests to one libvrel client,
 * created at the first start and kept across stops. A successful start sets camera_open, which
 * op() demands before it passes a request on. Starting the viewfinder allocates the preview heap
 * and queues its buffers; each frame then passes through PreviewReady, which shows it, copies it
 * if a grab is waiting and returns it to the middleware. Pictures and auto focus arm a hand-over,
 * send their request and sleep until a callback signals. The operations and the callbacks meet in
 * the atomics and in the state under the hand-over mutexes.
 */
#include "camera_hexamorne/camera_hexamorne.h"

#include <pthread.h>

#include <atomic>
#include <cstring>
#include <ctime>

#include "camconf/camconf.h"
#include "camera/camera.h"
#include "camera_hexamorne_msm/camera_hexamorne_msm.h"
#include "core/core_assert.h"
#include "os/os.h"
#include "screen/screen.h"
#include "vrel/vrel.h"

namespace {

constexpr int MAX_PREVIEW_BUFS = 10;


// These numbers go to the middleware as vrel_param ids, so they must not be renumbered.
enum param_id : uint32_t {
    P_PREVIEW_SIZE = 1, P_PREVIEW_FORMAT = 2, P_THUMB_SIZE = 5, P_PICTURE_FLAGS = 6, P_PICTURE_SIZE = 8,
    P_PICTURE_FORMAT = 9, P_FLASH = 13, P_FLASH_APPLY = 14, P_FOCUS_MODE = 16, P_PHOTOMETRY = 28,
    P_AE_WB_GRID = 29, P_TEST_PATTERN = 43, P_RGBY = 44, P_EEPROM = 45,
};

// A bounded hand-over: the commanding thread arms it, a callback ends it.
struct handover {
    pthread_mutex_t mu = PTHREAD_MUTEX_INITIALIZER;
    pthread_cond_t cv;
    bool armed = false;
    bool done = false;

    // The condition is set up at run time, unlike the mutex, so init() must run before the first
    // wait or signal.
    void init() { os_cond_init(&cv); }
    // Arm before sending the request: a callback may come before the request returns, and signal()
    // drops whatever finds the hand-over unarmed. Clearing done here keeps an earlier result from
    // ending the new wait at once.
    void arm()
    {
        pthread_mutex_lock(&mu);
        armed = true, done = false;
        pthread_mutex_unlock(&mu);
    }
    void signal()
    {
        pthread_mutex_lock(&mu);
        if (armed)
            done = true;
        pthread_cond_broadcast(&cv);
        pthread_mutex_unlock(&mu);
    }
    void disarm()
    {
        pthread_mutex_lock(&mu);
        armed = false;
        pthread_mutex_unlock(&mu);
    }
    // True when done in time; the hand-over is disarmed either way.
    bool wait()
    {
        timespec until{};
        os_clock_gettime(CLOCK_MONOTONIC, &until);
        until.tv_sec += CAMERA_HEXAMORNE_WAIT_MS / 1000;
        pthread_mutex_lock(&mu);
        // The loop absorbs spurious wake-ups. The deadline is absolute, so waking early does not
        // extend the total wait.
        while (armed && !done)
            if (os_cond_timedwait(&cv, &mu, &until) != 0)
                break;
        // Reads done rather than the timeout's result, so a signal that lands just as the time
        // runs out still counts as success.
        bool ok = done;
        armed = false;
        pthread_mutex_unlock(&mu);
        return ok;
    }
};

camera_platform_co* platform_co;
vrel_client* pVrel;
uint32_t cur_camera;
camera_mem_cfg mem_mode_config;
// cameraRunning means the middleware's preview was started; previewRunning means its frames are to
// be shown and may be grabbed. A picture clears only previewRunning, so releasing it can resume
// the display without a new start.
std::atomic<bool> cameraRunning, previewInitialized, previewRunning, autoFocusRunning, camera_open;
// 3 while a run is under way, 4 when the lock was reached, 5 when idle, failed, timed out or
// cancelled.
std::atomic<int> af_status{5};
std::atomic<bool> af_cancelled;  // a cancel ended the wait
std::atomic<int32_t> cam_rotation;
// Both sizes share one atomic, so a callback can read them without a lock. 320 x 240 is stored as
// 0x00F00140.
std::atomic<uint32_t> cam_dimensions;  // width | height << 16
uint32_t previewFrameSize, previewBufferCount;
vrel_buf_desc previewBuf[MAX_PREVIEW_BUFS];
uint32_t thumbnailSize, pictureSize;
vrel_buf_desc thumbnailBuf, snapshotBuf;
vrel_heap previewHeap, thumbnailHeap, pictureHeap, grabHeap;
// The held grab (zero when released). Its mapping (`grabHeap`, at
// `grab_base`, 0 when none) outlives a release while the viewfinder runs,
// so that grab after grab copies into the same mapped pages.
struct {
    uint8_t* addr;
    uint32_t size;
} grab_handle;
uintptr_t grab_base;
uint32_t grab_map_size;
bool grab_keep;  // the viewfinder runs: a released grab keeps its mapping
bool grab_flg;  // under grab.mu
uint32_t cam_photometry;
handover grab, picture, autolock;

bool client_ok() { return pVrel && pVrel->ops; }

// Gate for requests that need an open camera. Open itself calls vrel_call directly because
// camera_open is not yet set, and PreviewReady does so because returning a frame needs only the
// client.
template <class Fn, class... A>
int op(vrel_op o, A... a)
{
    if (!client_ok() || !camera_open)
        return -1;
    return vrel_call<Fn>(pVrel, o, a...);
}

int set_u32(uint32_t id, uint32_t v)
{
    vrel_param p{};
    p.id = id;
    std::memcpy(p.value, &v, sizeof v);
    return op<vrel_param_fn>(VREL_OP_SET_PARAM, &p);
}

// Packs two 16-bit values back to back in native byte order: 640 x 480 on a little-endian CPU
// gives the bytes 80 02 E0 01.
int set_dim(uint32_t id, uint16_t w, uint16_t h)
{
    vrel_param p{};
    p.id = id;
    std::memcpy(p.value, &w, 2);
    std::memcpy(p.value + 2, &h, 2);
    return op<vrel_param_fn>(VREL_OP_SET_PARAM, &p);
}

int get_param(vrel_param* p) { return op<vrel_param_fn>(VREL_OP_GET_PARAM, p); }

// A zero mem_handle marks a heap that holds nothing, which lets free_picture_heaps run before the
// first picture.
void free_heap(vrel_heap* h)
{
    if (h->mem_handle)
        Vrel_Util_FreeSharedMemory(h);
}

void grab_unmap()
{
    if (grab_base)
        platform_co->munmap(0, 0, &grabHeap);
    grab_base = 0;
    grab_map_size = 0;
}

// The viewfinder ends: a held grab keeps its buffer until its release.
void grab_stop_keeping()
{
    grab_keep = false;
    if (!grab_handle.addr)
        grab_unmap();
}

uint16_t dim_w() { return static_cast<uint16_t>(cam_dimensions & 0xffff); }
uint16_t dim_h() { return static_cast<uint16_t>(cam_dimensions >> 16); }

// The screen gets a handle and an offset, not a pointer. The offset is the frame's distance from
// the heap's base, so `heap` must be the one the frame lies in: a frame at base + 115200 gives
// 115200.
void show(const vrel_frame& f, const vrel_heap& heap, int32_t rotation)
{
    cam_frame_req r{};
    r.mem_handle = static_cast<uint32_t>(mem_mode_config.mem_mode == 1 ? f.mem_handle : heap.mem_handle);
    r.offset = static_cast<uint32_t>(f.addr - heap.base);
    r.format = 2;
    r.width = dim_w();
    r.height = dim_h();
    platform_co->send_yuv_to_screen(0, camconf_adjust_rotation(cur_camera, rotation), &r);
}

// ---- callbacks (middleware threads) ----

void cb_none() {}
void cb_frame_none(vrel_frame) {}

void PreviewReady(vrel_frame f)
{
    if (!f.addr)
        return;
    // Only frames from the current buffer set are shown, so one left over from an earlier set
    // never reaches the offset calculation in show().
    bool ours = false;
    for (uint32_t i = 0; i < previewBufferCount && i < MAX_PREVIEW_BUFS; i++)
        ours = ours || previewBuf[i].addr == f.addr;
    if (cameraRunning && ours && previewRunning) {
        show(f, previewHeap, cam_rotation);
        screen_invalidate();
        pthread_mutex_lock(&grab.mu);
        if (grab_flg) {
            // The copy is bounded by the smaller of the two sizes. It runs under grab.mu because a
            // grab that times out takes the same mutex to clear grab_flg before it unmaps the
            // target.
            std::memcpy(grab_handle.addr, reinterpret_cast<const void*>(f.addr),
                        grab_handle.size < f.size ? grab_handle.size : f.size);
            grab_flg = false;
            grab.done = true;
            pthread_cond_broadcast(&grab.cv);
        }
        pthread_mutex_unlock(&grab.mu);
    }
    // Frames that were not shown are returned too, such as those arriving while a picture is held;
    // otherwise the middleware would not get those buffers back.
    if (client_ok())
        vrel_call<vrel_return_fn>(pVrel, VREL_OP_RETURN_FRAME, f);
}

void ThumbnailReady(vrel_frame f)
{
    if (f.addr)
        show(f, thumbnailHeap, 0);
}

void SnapshotReady() { picture.signal(); }

void AutoLockDone(int32_t result, int32_t locked)
{
    // The status is stored before the signal, so the thread that wakes finds the final value.
    autoFocusRunning = false;
    af_status = result == 0 && locked != 0 ? 4 : 5;
    autolock.signal();
}

// The entries are positional and must keep the order of vrel_callbacks' members.
const vrel_callbacks ZUNT_gICBCamera = {
    cb_none, PreviewReady, cb_frame_none, ThumbnailReady, SnapshotReady, cb_none, AutoLockDone, cb_none, cb_none,
    cb_none, {nullptr, nullptr},
};

// ---- slot operations ----

int hexamorne_camera_start(uint32_t camera)
{
    cur_camera = camera;
    vrel_camera_info info{};
    if (Vrel_Util_GetCameraInfo(&info) < 0)
        return -1;
    // With words[0] at 2, camera 1 or 2 is used directly as the index. With words[0] at 1 the
    // index is 1, and words[11] must match the request: 0 for camera 1, 1 for camera 2. Any other
    // combination fails before anything is opened.
    uint32_t index = 0;
    if (info.words[0] == 2 && (camera == 1 || camera == 2))
        index = camera;
    else if (info.words[0] == 1 && ((camera == 1 && info.words[11] == 0) || (camera == 2 && info.words[11] == 1)))
        index = 1;
    else
        return -1;
    const camera_mem_cfg* m = camconf_get_mem_config();
    mem_mode_config = m ? *m : camera_mem_cfg{};
    platform_co->open_framebuffer(0);
    if (!pVrel)
        pVrel = Vrel_Client_Create();
    if (!client_ok()) {
        platform_co->close_framebuffer(0);
        return -1;
    }
    if (vrel_call<vrel_open_fn>(pVrel, VREL_OP_OPEN, index, 0u, &ZUNT_gICBCamera, 0u) < 0) {
        // A failed start closes what it opened.
        platform_co->close_framebuffer(0);
        return -1;
    }
    camera_open = true;
    return 1;
}

int hexamorne_stop_viewfinder();

int hexamorne_camera_stop()
{
    // The viewfinder stops while camera_open is still true, because op() would otherwise refuse
    // the stop request.
    if (cameraRunning)
        hexamorne_stop_viewfinder();
    grab_stop_keeping();
    if (platform_co->overlay_unset)
        platform_co->overlay_unset();
    // Only the framebuffer's close decides the result; the camera is closed either way.
    int r = platform_co->close_framebuffer(0) < 0 ? -1 : 1;
    if (client_ok() && camera_open)
        vrel_call<vrel_void_fn>(pVrel, VREL_OP_CLOSE);
    camera_open = false;
    return r;
}

int init_preview(uint16_t w, uint16_t h)
{
    screen_clear(0);
    screen_invalidate();
    if (set_dim(P_PREVIEW_SIZE, w, h) < 0 || set_u32(P_PREVIEW_FORMAT, 2) < 0)
        return -1;
    vrel_req req{};
    // The count is checked before use because previewBuf and the pointer array in
    // hexamorne_start_viewfinder hold MAX_PREVIEW_BUFS entries. Ten buffers pass, eleven or none
    // fail.
    if (op<vrel_buf_req_fn>(VREL_OP_BUF_REQ, 0u, &req) < 0 || req.count > MAX_PREVIEW_BUFS || req.count == 0)
        return -1;
    previewBufferCount = req.count;
    previewFrameSize = req.size;
    if (Vrel_Util_AllocSharedMemory(0, previewFrameSize, previewBufferCount, 1, &previewHeap) < 0)
        return -1;
    std::memcpy(previewBuf, previewHeap.buf, sizeof(vrel_buf_desc) * previewBufferCount);
    // Set last, so a failure above leaves the preview marked as not set up and the next start
    // tries again.
    previewInitialized = true;
    return 1;
}

int hexamorne_start_viewfinder(const sizeconfig* row, int32_t rotation)
{
    if (!client_ok() || !camera_open)
        return -1;
    cam_rotation = rotation;
    uint32_t dims = row->width | (row->height & 0xffff) << 16;
    // A new size needs new preview buffers.
    if (previewInitialized && dims != cam_dimensions)
        hexamorne_stop_viewfinder();
    cam_dimensions = dims;
    if (!previewInitialized && init_preview(dim_w(), dim_h()) < 0)
        return -1;
    uint16_t count = static_cast<uint16_t>(previewBufferCount);
    vrel_buf_desc* bufs[MAX_PREVIEW_BUFS];
    for (uint32_t i = 0; i < previewBufferCount; i++)
        bufs[i] = &previewBuf[i];
    if (op<vrel_bufs_fn>(VREL_OP_START_PREVIEW, &count, bufs) < 0) {
        free_heap(&previewHeap);
        previewInitialized = false;
        return -1;
    }
    cameraRunning = true;
    previewRunning = true;
    grab_keep = true;
    return 1;
}

// The picture heaps stay: a held picture lives until it is released.
int hexamorne_stop_viewfinder()
{
    grab_stop_keeping();
    op<vrel_void_fn>(VREL_OP_CANCEL_AUTOLOCK);
    // If the stop request fails while the camera is open, the heap and cameraRunning are kept,
    // since the middleware may still be filling the buffers.
    if (cameraRunning && op<vrel_void_fn>(VREL_OP_STOP_PREVIEW) >= 0) {
        cameraRunning = false;
        if (previewInitialized) {
            if (platform_co->overlay_unset)
                platform_co->overlay_unset();
            free_heap(&previewHeap);
            previewInitialized = false;
        }
    }
    // A camera that went away stopped its preview with it.
    if (!camera_open && previewInitialized) {
        cameraRunning = false;
        free_heap(&previewHeap);
        previewInitialized = false;
    }
    previewRunning = false;
    screen_clear(0);
    screen_invalidate();
    return 1;
}

void free_picture_heaps()
{
    free_heap(&thumbnailHeap);
    free_heap(&pictureHeap);
}

// The snapshot's bytes: the thumbnail as the memory mode maps it.
uint8_t* thumbnail_bytes()
{
    // In memory mode 1 the bytes are reached through the buffer's own address, otherwise through
    // the heap's base. In mode 1 thumbnailBuf must therefore be filled first.
    return reinterpret_cast<uint8_t*>(mem_mode_config.mem_mode == 1 ? thumbnailBuf.own_addr : thumbnailHeap.base);
}

int picture_setup()
{
    vrel_req req{};
    // The buffer kinds are 2 for the thumbnail and 3 for the picture; the same numbers go to the
    // allocations below.
    if (op<vrel_buf_req_fn>(VREL_OP_BUF_REQ, 2u, &req) < 0)
        return -1;
    thumbnailSize = req.size;
    if (op<vrel_buf_req_fn>(VREL_OP_BUF_REQ, 3u, &req) < 0)
        return -1;
    pictureSize = req.size;
    if (Vrel_Util_AllocSharedMemory(3, pictureSize, 1, 1, &pictureHeap) < 0 ||
        Vrel_Util_AllocSharedMemory(2, thumbnailSize, 1, 1, &thumbnailHeap) < 0)
        return free_picture_heaps(), -1;
    thumbnailBuf = thumbnailHeap.buf[0];
    uint16_t one = 1;
    vrel_buf_desc* tb[1] = {&thumbnailBuf};
    if (op<vrel_bufs_fn>(VREL_OP_SET_THUMB_BUFS, &one, tb) < 0)
        return free_picture_heaps(), -1;
    snapshotBuf = pictureHeap.buf[0];
    vrel_buf_desc* sb[1] = {&snapshotBuf};
    camera_capture_buffer_ready(thumbnail_bytes(), thumbnailSize);
    picture.arm();
    if (op<vrel_bufs_fn>(VREL_OP_TAKE_PICTURE, &one, sb) < 0) {
        picture.disarm();
        return free_picture_heaps(), -1;
    }
    // Stops preview frames from being drawn over the picture until it is released or its wait
    // fails.
    previewRunning = false;
    return 1;
}

int hexamorne_take_snapshot(uint32_t, camera_snapshot* s)
{
    if (!client_ok() || !camera_open)
        return -1;
    auto w = static_cast<uint16_t>(s->width), h = static_cast<uint16_t>(s->height);
    // ThumbnailReady draws through show(), which takes its width and height from here.
    cam_dimensions = w | static_cast<uint32_t>(h) << 16;
    // Frees the previous picture, so a buffer returned by an earlier call is no longer valid.
    free_picture_heaps();
    if (set_dim(P_PICTURE_SIZE, w, h) < 0 || set_u32(P_PICTURE_FORMAT, 2) < 0 || set_dim(P_THUMB_SIZE, w, h) < 0 ||
        set_u32(P_PICTURE_FLAGS, 0x40000) < 0)
        return -1;
    if (picture_setup() < 0)
        return -1;
    if (!picture.wait()) {
        // No picture came: the viewfinder goes on showing frames.
        free_picture_heaps();
        previewRunning = cameraRunning.load();
        return -1;
    }
    // The caller receives the thumbnail's bytes, not the picture heap's. The thumbnail was set to
    // the same width and height as the picture.
    s->nbr_of_bytes = thumbnailSize;
    s->buffer = thumbnail_bytes();
    return 1;
}

// Serves both pictures and grabs. A grab's mapping stays for reuse while grab_keep is set;
// otherwise it is unmapped here.
int hexamorne_release_snapshot(camera_snapshot* s, int32_t)
{
    free_picture_heaps();
    if (grab_handle.addr) {
        grab_handle = {};
        if (!grab_keep)
            grab_unmap();
    }
    s->buffer = nullptr;
    s->nbr_of_bytes = 0;
    if (cameraRunning)
        previewRunning = true;
    return 1;
}

int hexamorne_autoFocus()
{
    if (!client_ok() || !camera_open)
        return -1;
    if (autoFocusRunning)
        return 1;
    set_u32(P_FOCUS_MODE, 8);
    autoFocusRunning = true;
    // Written before the request, so a callback that comes at once is not overwritten by the
    // running status.
    af_status = 3;
    af_cancelled = false;
    autolock.arm();
    if (op<vrel_autolock_fn>(VREL_OP_START_AUTOLOCK, uint8_t{1}, uint8_t{0}, uint8_t{0}) < 0) {
        autolock.disarm();
        autoFocusRunning = false;
        af_status = 5;
        return -1;
    }
    // Ends by the lock's callback, a cancel or the bound.
    if (!autolock.wait()) {
        autoFocusRunning = false;
        af_status = 5;
        return -1;
    }
    // 1 means the run ended by its callback, not that focus was reached; the status tells 4 from
    // 5.
    return af_cancelled ? -1 : 1;
}

int hexamorne_cancelAutoFocus()
{
    int r = op<vrel_void_fn>(VREL_OP_CANCEL_AUTOLOCK) < 0 ? -1 : 1;
    autoFocusRunning = false;
    af_status = 5;
    // Must be set before the signal, or the woken hexamorne_autoFocus could report success for a
    // cancelled run.
    af_cancelled = true;
    autolock.signal();
    return r;
}

int hexamorne_get_autofocus_status() { return af_status; }

int hexamorne_test_pattern(uint32_t n)
{
    if (n > 4)
        return -1;
    // Patterns 0 to 2 are sent to the module. 3 and 4 send nothing and succeed if the camera is
    // open.
    if (n <= 2 && set_u32(P_TEST_PATTERN, n) < 0)
        return -1;
    return client_ok() && camera_open ? 1 : -1;
}

int hexamorne_grab_viewfinder_frame(camera_snapshot* s)
{
    if (!previewRunning || s->format != 0)
        return -1;
    // One and a half bytes per pixel: 320 x 240 gives 115200.
    auto size = static_cast<uint32_t>(static_cast<double>(s->width) * s->height * 1.5);
    // One mapping serves grab after grab of one size.
    if (grab_base && grab_map_size != size)
        grab_unmap();
    if (!grab_base) {
        grab_base = platform_co->mmap(size, &grabHeap);
        if (!grab_base)
            return -1;
        grab_map_size = size;
    }
    uint8_t* buf = reinterpret_cast<uint8_t*>(mem_mode_config.mem_mode == 1 ? grabHeap.buf[0].own_addr : grab_base);
    if (!buf) {
        grab_unmap();
        return -1;
    }
    // Filled before grab_flg is raised under the mutex, so the frame thread sees the complete
    // target once it finds the flag set.
    grab_handle = {buf, size};
    pthread_mutex_lock(&grab.mu);
    grab.armed = true, grab.done = false;
    grab_flg = true;
    pthread_mutex_unlock(&grab.mu);
    if (!grab.wait()) {
        // The flag must drop before the unmapping below, or a late frame would be copied into
        // pages that are gone. A frame that slips in before this lock still finds them mapped.
        pthread_mutex_lock(&grab.mu);
        grab_flg = false;
        pthread_mutex_unlock(&grab.mu);
        grab_handle = {};
        grab_unmap();
        return -1;
    }
    s->buffer = buf;
    s->nbr_of_bytes = size;
    return 1;
}

int hexamorne_read_rgby(uint32_t* out)
{
    vrel_param p{};
    p.id = P_RGBY;
    if (get_param(&p) < 0)
        return -1;
    std::memcpy(out, p.value, 16);
    // Puts back the photometry value that hexamorne_set_ae_wb_window saved before switching to 8.
    return set_u32(P_PHOTOMETRY, cam_photometry) < 0 ? -1 : 1;
}

// Failure gives 0 here, not -1, and leaves both outputs untouched. buf must have room for
// CAMERA_EEPROM_BYTES.
int hexamorne_read_eeprom(uint32_t* size, uint8_t* buf)
{
    vrel_param p{};
    p.id = P_EEPROM;
    if (get_param(&p) < 0)
        return 0;
    std::memcpy(buf, p.value, CAMERA_EEPROM_BYTES);
    *size = CAMERA_EEPROM_BYTES;
    return 1;
}

// A status call that fails counts as bad.
int hexamorne_check_eeprom()
{
    vrel_status st{};
    if (op<vrel_status_fn>(VREL_OP_STATUS, &st) < 0)
        return 1;
    // 0 means good and 1 means bad.
    return st.bytes[12] == 1 ? 0 : 1;
}

int hexamorne_set_ae_wb_window(uint16_t x, uint16_t y, uint16_t w, uint16_t h)
{
    vrel_param p{};
    p.id = P_PHOTOMETRY;
    if (get_param(&p) >= 0)
        std::memcpy(&cam_photometry, p.value, 4);
    set_u32(P_PHOTOMETRY, 8);
    vrel_param g{};
    g.id = P_AE_WB_GRID;
    // Marks cells in a 16 x 16 grid stored row by row and cuts off what lies outside. x = 14, y =
    // 2, w = 4, h = 1 sets cells 46 and 47; columns 16 and 17 are dropped. An empty window sends a
    // grid of zeros.
    for (uint32_t r = y; r < uint32_t{y} + h && r < 16; r++)
        for (uint32_t c = x; c < uint32_t{x} + w && c < 16; c++)
            g.value[r * 16 + c] = 1;
    return op<vrel_param_fn>(VREL_OP_SET_PARAM, &g);
}

int hexamorne_set_flash(uint32_t on)
{
    int r = set_u32(P_FLASH, on == 1 ? 1 : 0);
    // Sent even when the first request failed; the first failure is the one reported.
    int r2 = set_u32(P_FLASH_APPLY, 0);
    return r < 0 ? r : r2;
}

} // namespace

void camera_hexamorne_init()
{
    platform_co = camera_get_platform_callout();
    FYX_ASSERT(platform_co != nullptr);
    // The conditions are made ready before the slots are filled, so no operation can wait on one
    // that is not set up.
    grab.init();
    picture.init();
    autolock.init();
    cameraRunning = previewInitialized = previewRunning = autoFocusRunning = camera_open = false;
    grab_keep = false;
    af_status = 5;
    platform_co->start = hexamorne_camera_start;
    platform_co->stop = hexamorne_camera_stop;
    platform_co->start_viewfinder = hexamorne_start_viewfinder;
    platform_co->stop_viewfinder = hexamorne_stop_viewfinder;
    platform_co->take_snapshot = hexamorne_take_snapshot;
    platform_co->release_snapshot = hexamorne_release_snapshot;
    platform_co->start_autofocus = hexamorne_autoFocus;
    platform_co->stop_autofocus = hexamorne_cancelAutoFocus;
    platform_co->get_autofocus_status = hexamorne_get_autofocus_status;
    platform_co->test_pattern = hexamorne_test_pattern;
    platform_co->grab_viewfinder_frame = hexamorne_grab_viewfinder_frame;
    platform_co->read_rgby = hexamorne_read_rgby;
    platform_co->read_eeprom = hexamorne_read_eeprom;
    platform_co->check_eeprom = hexamorne_check_eeprom;
    platform_co->set_ae_wb_window = hexamorne_set_ae_wb_window;
    platform_co->set_flash = hexamorne_set_flash;
}
