/*
 * Runs the cameras through the slots in co and keeps the state that goes with them: the current
 * camera, the viewfinder flag, the flash state and the held picture. camera_init comes first,
 * since it empties the slots that the back end fills afterwards; then camera_start picks a camera,
 * and the viewfinder and capture calls build on it. A captured or loaded picture ends up in
 * current_snapshot, with snapshot_loaded telling who owns the buffer. Apart from the connection
 * test, the image tests get it as a camera_image once its byte count has been checked against the
 * camera's byte order.
 */
#include "camera/camera.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>

#include "camera_alignment/camera_alignment.h"
#include "camera_blemish/camera_blemish.h"
#include "camera_connection/camera_connection.h"
#include "camera_focus/camera_focus.h"
#include "camera_general/camera_general.h"
#include "camera_intensity/camera_intensity.h"
#include "camera_pn9/camera_pn9.h"
#include "camera_traceability/camera_traceability.h"
#include "core/core_assert.h"
#include "os/os.h"

camera_snapshot current_snapshot;

namespace {
camera_platform_co co;
std::atomic<uint32_t> current_camera{0};
uint32_t viewfinder_started;
uint32_t is_camera_probed[3];
bool first_time_start = true;
uint32_t flash_on;
bool snapshot_loaded;  // the buffer is our heap memory, not the back end's
std::atomic<camera_capture_hook> capture_hook{nullptr};

// A loaded picture is ours to free; the back end's release only clears it.
int release_held(int32_t arg)
{
    // Callers check that the release slot is filled before they get here. The pointer is cleared
    // before the call so that the back end isn't handed memory it doesn't own.
    if (snapshot_loaded) {
        std::free(current_snapshot.buffer);
        snapshot_loaded = false;
        current_snapshot.buffer = nullptr;
        current_snapshot.nbr_of_bytes = 0;
    }
    return co.release_snapshot(&current_snapshot, arg);
}

void take_size(const sizeconfig* row)
{
    current_snapshot.width = row->width;
    current_snapshot.height = row->height & 0xffff;
    current_snapshot.format = row->format;
}

int snapshot_with(int (*take)(uint32_t, camera_snapshot*), const sizeconfig* row)
{
    if (!take || !co.release_snapshot || current_camera == 0)
        return 0;
    // A raw capture (format 5) leaves the viewfinder alone. viewfinder_started stays set during
    // the pause; camera_release_snapshot does the resume.
    if (row->format != 5 && viewfinder_started && co.pause_viewfinder && co.pause_viewfinder() < 0)
        return 0;
    if (current_snapshot.buffer && release_held(0) < 0)
        return 0;
    // The size goes in after the release, which is handed the same record and may clear it, so the
    // back end gets the record with the wanted size.
    take_size(row);
    return take(current_camera, &current_snapshot) >= 1 ? 1 : 0;
}

// Plain files only: a link, directory, device or FIFO at the path is refused.
bool plain_or_absent(const char* path, bool* exists)
{
    // lstat reports a link itself and not its target, which is what lets a link be refused. Any
    // failure of the call counts as absent.
    struct stat s;
    *exists = os_lstat(path, &s) == 0;
    return !*exists || S_ISREG(s.st_mode);
}

bool write_all(int fd, const uint8_t* p, size_t n)
{
    while (n) {
        // A short write goes on from where it stopped. Zero counts as failure, as it could
        // otherwise loop forever.
        ssize_t w = os_write(fd, p, n);
        if (w <= 0)
            return false;
        p += w, n -= static_cast<size_t>(w);
    }
    return true;
}

bool read_all(int fd, uint8_t* p, size_t n)
{
    while (n) {
        ssize_t r = os_read(fd, p, n);
        if (r <= 0)
            return false;
        p += r, n -= static_cast<size_t>(r);
    }
    return true;
}

// Bytes a layout needs for width x height; 0 for no layout.
uint64_t layout_bytes(int32_t layout, uint32_t w, uint32_t h)
{
    switch (layout) {
    case 0:
    case 1:
        // Two bytes a pixel: 640 x 480 needs 614400, against 460800 in layout 2. The 64-bit
        // product matters for large sizes, as 65535 x 65535 x 2 is past 32 bits.
        return uint64_t{w} * h * 2;
    case 2:
        return uint64_t{w} * h * 3 / 2;
    default:
        return 0;
    }
}
} // namespace

void camera_init()
{
    // A loaded picture has to be freed before the record is cleared, or its memory is lost. A back
    // end picture is just dropped, with no release call.
    if (snapshot_loaded)
        std::free(current_snapshot.buffer);
    snapshot_loaded = false;
    current_snapshot = {};
    co = {};
    viewfinder_started = 0;
    current_camera = 0;
    // is_camera_probed isn't cleared here; this makes the next start fill it again.
    first_time_start = true;
    flash_on = 0;
    capture_hook = nullptr;
    camera_blemish_init();
    camera_connection_init();
    camera_pn9_init();
    camera_general_init();
    camera_traceability_init();
}

camera_platform_co* camera_get_platform_callout() { return &co; }
uint32_t camera_get_current_camera() { return current_camera.load(); }
void camera_set_current_camera(uint32_t camera_no) { current_camera.store(camera_no); }

int camera_start(uint32_t camera)
{
    if (first_time_start) {
        // Reads the product rows once, so they must be set before the first start. Without them no
        // camera counts as a module, and both are taken as probed already.
        for (uint32_t c = 1; c <= 2; c++)
            is_camera_probed[c] = camconf_camera_is_module(c) ? 0 : 1;
        first_time_start = false;
    }
    if (!co.start || !co.stop || !camconf_camera_exists(camera))
        return 0;
    // Cameras above 2 have no entry and are started without a probe.
    uint32_t* probed = camera <= 2 ? &is_camera_probed[camera] : nullptr;
    if (probed && !*probed) {
        // The probe runs before the current camera is stopped, so a failure leaves that camera
        // running. It is tried again at the next start.
        if (!co.camera_probe || co.camera_probe(camera) < 0)
            return 0;
        *probed = 1;
    }
    if (current_camera == camera)
        return 1;
    if (current_camera != 0) {
        if (co.stop() <= 0)
            return 0;
        current_camera = 0;
        viewfinder_started = 0;
    }
    // When this fails after a switch, no camera is current: the old one is already stopped.
    if (co.start(camera) <= 0)
        return 0;
    current_camera = camera;
    return 1;
}

// The back end stops the viewfinder with the camera.
int camera_stop()
{
    if (!co.stop)
        return 0;
    int r = co.stop();
    if (r > 0) {
        current_camera = 0;
        viewfinder_started = 0;
    }
    return r >= 1 ? 1 : 0;
}

int camera_start_viewfinder(const sizeconfig* row, int32_t rotation)
{
    if (!co.start_viewfinder || !co.stop_viewfinder || current_camera == 0)
        return 0;
    if (co.start_viewfinder(row, rotation) < 1)
        return 0;
    viewfinder_started = 1;
    return 1;
}

int camera_stop_viewfinder()
{
    if (!viewfinder_started || !co.stop_viewfinder || co.stop_viewfinder() < 1)
        return 0;
    viewfinder_started = 0;
    return 1;
}

int camera_viewfinder_running() { return static_cast<int>(viewfinder_started); }

int camera_start_autofocus() { return co.start_autofocus && co.start_autofocus() > 0 ? 1 : 0; }
int camera_stop_autofocus() { return co.stop_autofocus && co.stop_autofocus() > 0 ? 1 : 0; }
int camera_get_autofocus_status() { return co.get_autofocus_status ? co.get_autofocus_status() : 5; }
int camera_test_pattern(uint32_t pattern) { return co.test_pattern ? co.test_pattern(pattern) : -1; }

int camera_set_flash(uint32_t on)
{
    if (!co.set_flash || on == flash_on)
        return static_cast<int>(on);
    int r = co.set_flash(on);
    // A refused change leaves the last state sent.
    if (r >= 0)
        flash_on = on;
    return r;
}

int camera_set_ae_wb_window(uint32_t x, uint32_t y, uint32_t w, uint32_t h)
{
    if (!co.set_ae_wb_window)
        return static_cast<int>(x);
    // Values are cut to 16 bits: 65537 reaches the back end as 1.
    return co.set_ae_wb_window(static_cast<uint16_t>(x), static_cast<uint16_t>(y), static_cast<uint16_t>(w),
                               static_cast<uint16_t>(h));
}

int camera_read_rgby(uint32_t* out)
{
    if (!co.read_rgby || current_camera == 0)
        return 0;
    return co.read_rgby(out) > 0 ? 1 : 0;
}

int camera_read_luminance(uint32_t channel, int32_t* out)
{
    if (current_camera == 0)
        return 0;
    if (!co.read_luminance)
        return -1;
    return co.read_luminance(static_cast<uint8_t>(channel), out);
}

int camera_read_eeprom(uint32_t* size, uint8_t* buf) { return co.read_eeprom ? co.read_eeprom(size, buf) : 0; }
int camera_check_eeprom() { return co.check_eeprom ? co.check_eeprom() : -1; }
uint32_t camera_get_eeprom_size() { return co.get_eeprom_size ? co.get_eeprom_size(0, 0, 0) : 0; }
int camera_load_firmware(const char* path) { return co.load_firmware && co.load_firmware(path) > 0 ? 1 : 0; }
uint32_t camera_get_isp_version() { return co.get_isp_version ? co.get_isp_version() : 0; }
uint32_t camera_get_firmware_version() { return co.get_firmware_version ? co.get_firmware_version() : 0; }
int camera_get_calibration_settings(uint32_t a, uint32_t b, uint32_t c)
{
    return co.get_calibration_settings ? co.get_calibration_settings(a, b, c) : -1;
}
int camera_set_calibration_settings(uint32_t a, uint32_t b, uint32_t c)
{
    return co.set_calibration_settings ? co.set_calibration_settings(a, b, c) : -1;
}
int camera_get_current_shutter_speed(uint32_t a, uint32_t b, uint32_t c)
{
    return co.get_current_shutter_speed ? co.get_current_shutter_speed(a, b, c) : -1;
}

int camera_take_snapshot(const sizeconfig* row) { return snapshot_with(co.take_snapshot, row); }
int camera_take_raw_snapshot(const sizeconfig* row) { return snapshot_with(co.take_raw_snapshot, row); }

int camera_release_snapshot(const sizeconfig* row, int32_t rotation)
{
    // The picture is gone even when the resume below fails and the result is 0.
    if (!co.release_snapshot || release_held(rotation) < 1)
        return 0;
    if (co.resume_viewfinder) {
        if (co.resume_viewfinder(row, rotation) < 1)
            return 0;
        // Set even when the viewfinder was not running before: a resume counts as a start.
        viewfinder_started = 1;
    }
    return 1;
}

int camera_grab_viewfinder_frame(const sizeconfig* row)
{
    if (!co.grab_viewfinder_frame || !co.release_snapshot || !viewfinder_started)
        return 0;
    if (current_snapshot.buffer && release_held(0) < 0)
        return 0;
    take_size(row);
    return co.grab_viewfinder_frame(&current_snapshot);
}

int camera_set_sizeconf(const sizeconfig* row)
{
    // Changes just the size and format in the record, not its bytes. camera_load_snapshot brings
    // no size, so this is how a loaded picture gets its own.
    take_size(row);
    return 1;
}

int camera_get_sizeconf(sizeconfig* row)
{
    row->width = static_cast<uint16_t>(current_snapshot.width);
    row->height = current_snapshot.height;
    row->format = current_snapshot.format;
    return 1;
}

// Written beside the target and renamed over it, so that a failed save
// never leaves a partial file; with no picture nothing is touched.
int camera_save_snapshot(const char* path)
{
    bool exists = false;
    if (!path || path[0] != '/' || !plain_or_absent(path, &exists))
        return 0;
    if (!current_snapshot.buffer || current_snapshot.nbr_of_bytes == 0)
        return 0;
    char tmp[512];
    // snprintf returns the full length even when it cuts the name. With the 5 characters of .part,
    // a path of 506 still fits and 507 is refused.
    if (std::snprintf(tmp, sizeof tmp, "%s.part", path) >= static_cast<int>(sizeof tmp))
        return 0;
    bool tmp_exists = false;
    if (!plain_or_absent(tmp, &tmp_exists))
        return 0;
    // O_NOFOLLOW makes the open fail if a link has taken the place since the check. O_TRUNC lets a
    // leftover .part file be reused.
    int fd = os_open(tmp, O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0644);
    if (fd < 0)
        return 0;
    bool ok = write_all(fd, current_snapshot.buffer, current_snapshot.nbr_of_bytes);
    // The close stands first in the expression so that it runs after a failed write too. Its own
    // error counts, as it can be the first report of lost data.
    ok = os_close(fd) == 0 && ok;
    if (!ok || os_rename(tmp, path) != 0) {
        os_unlink(tmp);
        return 0;
    }
    return 1;
}

int camera_load_snapshot(const char* path)
{
    bool exists = false;
    // A held picture blocks the load: it must be released first, as overwriting the pointer would
    // lose its buffer.
    if (!path || path[0] != '/' || current_snapshot.buffer || !plain_or_absent(path, &exists) || !exists)
        return 0;
    int fd = os_open(path, O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0)
        return 0;
    off_t len = os_lseek(fd, 0, SEEK_END);
    // Also catches the -1 of a failed seek. The limit is 8388608 bytes, so the length fits the
    // casts below, and the seek back makes the read begin at the first byte.
    if (len < 1 || static_cast<uint64_t>(len) > CAMERA_LOAD_MAX || os_lseek(fd, 0, SEEK_SET) != 0) {
        os_close(fd);
        return 0;
    }
    auto* buf = static_cast<uint8_t*>(std::malloc(static_cast<size_t>(len)));
    FYX_ASSERT(buf != nullptr);
    bool ok = read_all(fd, buf, static_cast<size_t>(len));
    os_close(fd);
    if (!ok) {
        std::free(buf);
        return 0;
    }
    // The record changes only after a complete read. snapshot_loaded makes release_held free this
    // buffer.
    current_snapshot.buffer = buf;
    current_snapshot.nbr_of_bytes = static_cast<uint32_t>(len);
    snapshot_loaded = true;
    return 1;
}

int camera_layout_yinfo(int32_t layout, int32_t* step, int32_t* offset)
{
    if (!step || !offset)
        return -1;
    // Luma of pixel i is at image[offset + i * step]: pixel 3 is at byte 6 in layout 0, 7 in
    // layout 1 and 3 in layout 2.
    switch (layout) {
    case 0:
        *step = 2, *offset = 0;
        return 1;
    case 1:
        *step = 2, *offset = 1;
        return 1;
    case 2:
        *step = 1, *offset = 0;
        return 1;
    default:
        return -1;
    }
}

int camera_get_yuv_yinfo(int32_t* step, int32_t* offset)
{
    return camera_layout_yinfo(camconf_get_snapshot_yuv_format(current_camera), step, offset);
}

namespace {
int chroma_info(uint32_t plane_size, int32_t* step, int32_t* offset, int32_t* row_div, int32_t packed_off,
                int32_t planar_off)
{
    if (!step || !offset || !row_div)
        return -1;
    switch (camconf_get_snapshot_yuv_format(current_camera)) {
    case 0:
        *step = 2, *offset = packed_off, *row_div = 1;
        return 1;
    // Chroma begins behind the luma plane: with plane_size 307200 the U offset is 307201 and the V
    // offset 307200. It has half the rows, hence row_div 2.
    case 2:
        *step = 1, *offset = static_cast<int32_t>(plane_size) + planar_off, *row_div = 2;
        return 1;
    default:
        return -1;
    }
}
} // namespace

int camera_get_yuv_uinfo(uint32_t plane_size, int32_t* step, int32_t* offset, int32_t* row_div)
{
    return chroma_info(plane_size, step, offset, row_div, 1, 1);
}

int camera_get_yuv_vinfo(uint32_t plane_size, int32_t* step, int32_t* offset, int32_t* row_div)
{
    return chroma_info(plane_size, step, offset, row_div, 3, 0);
}

int camera_layout_extract_y(int32_t layout, const uint8_t* image, uint8_t* out, uint32_t height, uint32_t width)
{
    int32_t step = 0, offset = 0;
    if (!image || !out || (height & 2) || (width & 2) || camera_layout_yinfo(layout, &step, &offset) < 0)
        return -1;
    // No length is passed in: image must cover the size in this layout, and out must hold height x
    // width bytes.
    const uint64_t n = uint64_t{height} * width;
    if (step == 1) {
        std::memcpy(out, image + offset, n);
        return 1;
    }
    const uint8_t* p = image + offset;
    for (uint64_t i = 0; i < n; i++, p += step)
        out[i] = *p;
    return 1;
}

int camera_extract_y_image(const uint8_t* image, uint8_t* out, uint32_t height, uint32_t width)
{
    return camera_layout_extract_y(camconf_get_snapshot_yuv_format(current_camera), image, out, height, width);
}

camera_image camera_current_image()
{
    const camera_snapshot& s = current_snapshot;
    // Borrows the buffer, so the view ends with the next release. When the started camera has no
    // loaded row the layout is 4, and camera_image_covers refuses it.
    return {s.buffer, s.nbr_of_bytes, s.width, s.height, s.format,
            camconf_get_snapshot_yuv_format(current_camera)};
}

int camera_image_covers(const camera_image& im)
{
    if (!im.bytes || im.nbr_of_bytes == 0 || im.width == 0 || im.height == 0)
        return 0;
    uint64_t need = layout_bytes(im.layout, im.width, im.height);
    // A need of 0 means an unknown layout; without that test any size would pass. At 640 x 480 in
    // layout 2, 460800 bytes pass and 460799 don't.
    return need != 0 && im.nbr_of_bytes >= need ? 1 : 0;
}

int camera_snapshot_usable() { return camera_image_covers(camera_current_image()); }

void camera_set_capture_hook(camera_capture_hook hook) { capture_hook = hook; }

void camera_capture_buffer_ready(uint8_t* buf, uint32_t nbr_of_bytes)
{
    // Read once, so that a hook removed between the test and the call can't turn into a null call.
    camera_capture_hook h = capture_hook;
    if (h && buf)
        h(buf, nbr_of_bytes);
}

int camera_initialize_blemish_config(uint32_t* config) { return camconf_get_camb_config(config); }

// Each entry checks what it is handed; the workers read the held picture
// with the started camera's byte order.
int camera_run_blemish_test(const uint32_t* config, uint32_t* result, uint32_t mode)
{
    if (config == nullptr)
        core_assert("config != ((void *)0)", __FILE__, __LINE__);
    if (result == nullptr)
        core_assert("result != ((void *)0)", __FILE__, __LINE__);
    if (mode != 0 || !camera_snapshot_usable())
        return 0;
    return camera_blemish_do_test(config, result, camera_current_image());
}

int camera_run_focus_test(uint32_t type, uint32_t x, uint32_t y, uint32_t w, uint32_t h, uint32_t* result)
{
    if (!result || !camera_snapshot_usable())
        return 0;
    // The focus config is null until camconf_set_camf_config has been called.
    return camera_focus_do_test(type, result, camera_current_image(), x, y, w, h, camconf_get_camf_config());
}

int camera_run_connection_test(uint32_t type, uint32_t limit, uint32_t* first, uint32_t* second)
{
    return camera_connection_do_test(type, limit, first, second, &current_snapshot);
}

int camera_get_average_image_intensity(uint32_t threshold, uint32_t channel, uint32_t* average, uint32_t* count)
{
    if (!average || !count || !camera_snapshot_usable())
        return 0;
    return camera_intensity_get_average_intensity(static_cast<uint8_t>(threshold), channel, camera_current_image(),
                                                  average, count);
}

int camera_run_general_test(uint32_t* result)
{
    if (result == nullptr)
        core_assert("p_result", __FILE__, __LINE__);
    // The format is tested apart, because the coverage check looks at layout and byte count but
    // not at format.
    if (current_snapshot.format != 0 || !camera_snapshot_usable())
        return 0;
    cam_gen_req req{current_snapshot.buffer, current_snapshot.width, current_snapshot.height};
    cam_gen_res res{};
    if (camera_general_do_test(&req, &res) != 1)
        return 0;
    // Copied only on success, so a failed test leaves result untouched.
    for (int i = 0; i < 5; i++)
        result[i] = res.word[i];
    return 1;
}

int camera_get_general_param(uint32_t id, uint32_t* value)
{
    if (value == nullptr)
        core_assert("p_prm", __FILE__, __LINE__);
    // Ids are cut to 16 bits here and in the setter: 0x10001 addresses parameter 1.
    return camera_general_get_param(static_cast<uint16_t>(id), value);
}

int camera_set_general_param(uint32_t id, uint32_t value)
{
    return camera_general_set_param(static_cast<uint16_t>(id), value);
}

int camera_run_alignment_test(const camera_align_cfg* config, camera_align_result* result)
{
    if (config == nullptr)
        core_assert("config != ((void *)0)", __FILE__, __LINE__);
    if (result == nullptr)
        core_assert("result != ((void *)0)", __FILE__, __LINE__);
    if (!camera_snapshot_usable())
        return 0;
    return camera_alignment_test(config, result, camera_current_image());
}
