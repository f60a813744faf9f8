/*
 * Draws for the screen layer through a table of platform functions that screen_linux_init
 * registers. Starting a screen tries numbered framebuffer devices until one matches the configured
 * id prefix, maps it into a record and makes that record current through p_si. Drawing calls then
 * work on the current record: they compute an address in its draw frame, check it against the
 * mapping and store a packed colour. Invalidate pans to the finished frame and, with two buffers,
 * moves drawing to the other one. A mode switch rewrites the same record, so geometry, mapping and
 * colour cache have to change together.
 */
#include "screen_linux/screen_linux.h"

#include <fcntl.h>
#include <linux/kd.h>
#include <sys/mman.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <vector>

#include "os/os.h"
#include "screen/screen.h"
#include "screenconf/screenconf.h"

namespace {

screen_info records[3];
// The record that the platform functions work on. It is never null; a start that fails leaves it
// where it was.
screen_info* p_si = &records[0];
// Id of the last video mode that was applied, or -1 when none is known, which makes the next
// switch go to the driver.
int32_t mCurrentID = -1;
screen_lcd_id_fn override_get_lcd_id_co;
screen_set_fps_fn override_set_framerate_co;
screen_get_fps_fn override_get_framerate_co;

// Zero for both fields is a valid cache entry, because colour 0 packs to 0 in every format. The
// packed form depends on the bit fields in var, so call this after var changes.
void drop_cache(screen_info* si)
{
    si->last_rgb = 0;
    si->color = 0;
}

void closed(screen_info* si)
{
    *si = {};
    // Zero is a valid descriptor, so clearing the record is not enough to mark it as not open.
    si->fd = -1;
}

// The bounds check for the drawing functions; the put_rgb writers make none themselves. A record
// without a mapping has a null base and fails here, so nothing is written to it.
bool inside(const screen_info* si, const uint8_t* addr, size_t n)
{
    return si->base && addr >= si->base && static_cast<size_t>(addr - si->base) + n <= si->mapped;
}

// Keeps the top f.length bits of an 8-bit channel and shifts them by the field's offset: 0x33 with
// length 8 and offset 16 gives 0x330000. Limiting the length to 8 keeps 8 - len from wrapping, and
// the offset test avoids an undefined shift of 32 or more.
uint32_t channel(uint32_t c, const fb_bitfield& f)
{
    uint32_t len = std::min<uint32_t>(f.length, 8);
    uint32_t mask = ((1u << len) - 1) << (8 - len);
    return f.offset < 32 ? (c & mask) << f.offset : 0;
}

// Drops the low 3, 2 and 3 bits of red, green and blue. For 0xFF8040, blue gives 0x0008, green
// 0x0400 and red 0xF800, together 0xFC08.
uint32_t rgb8888_to_rgb565(uint32_t c) { return ((c & 0xF8) >> 3) | ((c & 0xFC00) >> 5) | ((c & 0xF80000) >> 8); }

void put_rgb_generic(screen_info* si, uint8_t* addr, uint32_t colour)
{
    switch (si->var.bits_per_pixel) {
    case 32: {
        uint32_t w = screen_linux_pack(si, colour);
        std::memcpy(addr, &w, 4);
        break;
    }
    case 24: {
        uint32_t w = screen_linux_pack(si, colour);
        addr[0] = static_cast<uint8_t>(w);
        addr[1] = static_cast<uint8_t>(w >> 8);
        addr[2] = static_cast<uint8_t>(w >> 16);
        break;
    }
    // 16-bit pixels are packed as 565 whatever the bit fields in var say, and they bypass the
    // colour cache.
    case 16: {
        auto w = static_cast<uint16_t>(rgb8888_to_rgb565(colour));
        std::memcpy(addr, &w, 2);
        break;
    }
    default:
        break;
    }
}

void put_rgb_32(screen_info* si, uint8_t* addr, uint32_t colour)
{
    uint32_t w = screen_linux_pack(si, colour);
    std::memcpy(addr, &w, 4);
}

// Rows of one packed word ready to copy, two per record (stripes and
// boxes alternate two colours), so that a line is one memcpy.
struct row_fill {
    uint32_t word = 0;
    std::vector<uint32_t> row;
};
// Indexed by record number, then slot. fill_next counts the replacements, and its parity picks the
// slot to overwrite.
row_fill fills[3][2];
unsigned fill_next[3];

// si must point into records, since its index selects the slots; a local copy would give a
// meaningless index. A slot is reused only if its word matches and its row is long enough, which
// also rules out the empty rows present after init.
void fill32(const screen_info* si, uint8_t* p, size_t n, uint32_t w)
{
    size_t r = static_cast<size_t>(si - records);
    row_fill* f = nullptr;
    for (row_fill& c : fills[r])
        if (c.word == w && c.row.size() >= n)
            f = &c;
    if (!f) {
        f = &fills[r][fill_next[r]++ % 2];
        f->word = w;
        // Filling at least a full screen width lets later, longer lines in the same colour reuse
        // the row instead of building it again.
        f->row.assign(std::max<size_t>(n, si->var.xres), w);
    }
    std::memcpy(p, f->row.data(), n * 4);
}

uint32_t bytes_pp(const screen_info* si) { return si->var.bits_per_pixel / 8; }

// Does no range check, so callers pass the result to inside() before writing. Rows are line_length
// apart, which may be more than the visible pixels need: at 32 bits with a line length of 4320,
// pixel (5, 6) lies 20 + 25920 = 25940 bytes into the frame.
uint8_t* pixel_at(screen_info* si, uint32_t x, uint32_t y)
{
    return si->draw + (static_cast<size_t>(x) * si->var.bits_per_pixel) / 8 + static_cast<size_t>(y) * si->fix.line_length;
}

int set_screen_mode(int mode)
{
    if (mode != 0 && mode != 1)
        return -1;
    struct stat st {};
    // A system without this console node has no mode to switch, so that counts as success and the
    // framebuffer can still be opened.
    if (os_stat("/dev/tty0", &st) != 0)
        return 0;
    int fd = os_open("/dev/tty0", O_RDWR | O_SYNC);
    if (fd < 0)
        return -1;
    int r = os_ioctl(fd, KDSETMODE, reinterpret_cast<void*>(static_cast<intptr_t>(mode ? KD_GRAPHICS : KD_TEXT)));
    os_close(fd);
    return r;
}

void unmap(screen_info* si)
{
    if (si->base)
        os_munmap(si->base, si->mapped);
    si->base = si->draw = nullptr;
    si->mapped = 0;
}

// Drawing starts in the first frame. On failure the record is left as it was, so a caller that
// remaps must unmap first, while mapped still holds the old length.
bool map(screen_info* si)
{
    void* m = os_mmap(nullptr, si->fix.smem_len, PROT_READ | PROT_WRITE, MAP_SHARED, si->fd, 0);
    if (m == MAP_FAILED || !m)
        return false;
    si->base = si->draw = static_cast<uint8_t*>(m);
    si->mapped = si->fix.smem_len;
    return true;
}

// 1 opened, -2 a framebuffer of another kind, -1 failure. Fills *si only.
int open_fb(screen_info* si, const char* path, const char* id_prefix)
{
    if (set_screen_mode(1) != 0)
        return -1;
    si->fd = os_open(path, O_RDWR | O_CLOEXEC);
    if (si->fd < 0)
        return -1;
    int r = -1;
    if (os_ioctl(si->fd, FBIOGET_VSCREENINFO, &si->var) == 0 && os_ioctl(si->fd, FBIOGET_FSCREENINFO, &si->fix) == 0) {
        size_t n = std::strlen(id_prefix);
        // fix.id is a fixed-size array, so the comparison is limited to its size. A prefix longer
        // than the array can never match and counts as another kind.
        if (std::strncmp(si->fix.id, id_prefix, std::min(n, sizeof si->fix.id)) != 0 ||
            (n > sizeof si->fix.id))
            r = -2;
        else if (map(si))
            r = 1;
    }
    // Every failure after the open ends here, so a caller that gets -1 or -2 has no descriptor or
    // mapping to release.
    if (r != 1) {
        unmap(si);
        os_close(si->fd);
        si->fd = -1;
        return r;
    }
    si->frame_size = si->fix.line_length * si->var.yres;
    si->put_rgb = si->var.bits_per_pixel == 32 ? put_rgb_32 : put_rgb_generic;
    drop_cache(si);
    return 1;
}

uint32_t platform_screen_start(uint32_t screen)
{
    screenconf* cfg = screen <= 2 ? screenconf_get(screen) : nullptr;
    if (!cfg)
        return 0;
    screen_info* si = &records[screen];
    if (!si->drv_loaded) {
        if (cfg->drv_load_cmd && cfg->drv_load_cmd[0])
            os_system(cfg->drv_load_cmd);
        // Set even if the start fails later, so the load command runs at most once per record
        // until screen_linux_init clears it.
        si->drv_loaded = 1;
    }
    if (si->started) {
        p_si = si;
        drop_cache(si);
        return 1;
    }
    // The search works on a local record, so a failed start leaves both the stored record and the
    // current screen untouched.
    screen_info t{};
    int r = -2;
    char path[128];
    // Only -2 moves on to the next number. The search ends at the first match or the first device
    // that can't be opened or read, which is also how it stops after the last existing one.
    for (uint32_t n = 0; r == -2; ++n) {
        t = {};
        t.fd = -1;
        std::snprintf(path, sizeof path, "%s%u", cfg->dev_prefix, n);
        r = open_fb(&t, path, cfg->id_prefix);
        if (r == 1)
            cfg->fb_index = n;
    }
    if (r != 1)
        return 0;
    // The whole record is about to be overwritten by t, so the flag set above has to be carried
    // over.
    t.drv_loaded = 1;
    t.started = 1;
    // Two frames must fit in the device memory: with 1920 rows, at least 3840 lines. The
    // line_length test guards the division.
    t.double_buffer = t.fix.line_length && t.fix.smem_len / t.fix.line_length >= 2 * t.var.yres ? cfg->double_buffer : 0;
    *si = t;
    p_si = si;
    return 1;
}

// A screen not started is selected too: it then draws nothing and its
// requests fail, instead of the layer's active screen drawing on another.
void platform_screen_set_active(uint32_t screen)
{
    if (screen <= 2) {
        p_si = &records[screen];
        drop_cache(p_si);
    }
}

// Pans to the frame at var.yoffset, then copies it into the other frame and makes that one the
// target, so partial drawing continues from what is shown. From offset 0, the next pan uses offset
// yres, and the one after it 0 again. If the pan fails, nothing is swapped and draw still matches
// yoffset.
uint32_t platform_screen_invalidate()
{
    screen_info* si = p_si;
    if (!si->started)
        return 0;
    if (os_ioctl(si->fd, FBIOPAN_DISPLAY, &si->var) != 0)
        return 0;
    if (!si->double_buffer || 2 * static_cast<size_t>(si->frame_size) > si->mapped)
        return 1;
    if (si->var.yoffset != 0) {
        std::memcpy(si->base, si->base + si->frame_size, si->frame_size);
        si->var.yoffset = 0;
        si->draw = si->base;
    } else {
        std::memcpy(si->base + si->frame_size, si->base, si->frame_size);
        si->var.yoffset = si->var.yres;
        si->draw = si->base + si->frame_size;
    }
    return 1;
}

uint32_t platform_screen_width() { return p_si->started ? p_si->var.xres : 0; }
uint32_t platform_screen_height() { return p_si->started ? p_si->var.yres : 0; }

void platform_screen_put_pixel(uint32_t x, uint32_t y, uint32_t colour)
{
    screen_info* si = p_si;
    if (!si->started || x >= si->var.xres || y >= si->var.yres)
        return;
    uint8_t* a = pixel_at(si, x, y);
    if (inside(si, a, bytes_pp(si)))
        si->put_rgb(si, a, colour);
}

void platform_screen_hline_generic(uint32_t x0, uint32_t x1, uint32_t y, uint32_t colour)
{
    screen_info* si = p_si;
    if (!si->started)
        return;
    if (x0 > x1)
        std::swap(x0, x1);
    uint32_t bpp = bytes_pp(si);
    uint8_t* a = pixel_at(si, x0, y);
    size_t n = static_cast<size_t>(x1 - x0) + 1;
    // A run that leaves the mapping, or another pixel size, takes the loop below, which checks
    // each pixel and still draws those that fit.
    if (si->var.bits_per_pixel == 32 && inside(si, a, n * 4)) {
        // The packed word straight into the row: same pixels, memset speed.
        fill32(si, a, n, screen_linux_pack(si, colour));
        return;
    }
    for (size_t i = 0; i < n; ++i, a += bpp)
        if (inside(si, a, bpp))
            si->put_rgb(si, a, colour);
}

void platform_screen_vline_generic(uint32_t y0, uint32_t y1, uint32_t x, uint32_t colour)
{
    screen_info* si = p_si;
    if (!si->started)
        return;
    if (y0 > y1)
        std::swap(y0, y1);
    uint32_t bpp = bytes_pp(si);
    uint8_t* a = pixel_at(si, x, y0);
    // The span runs from the first pixel to the end of the last: rows 2 to 5 with a line length of
    // 4320 need 3 * 4320 + 4 = 12964 bytes.
    if (si->var.bits_per_pixel == 32 &&
        inside(si, a, static_cast<size_t>(y1 - y0) * si->fix.line_length + 4)) {
        uint32_t w = screen_linux_pack(si, colour);
        // The second condition ends the loop if y wraps to 0 after the largest 32-bit value; the
        // loop below avoids the same wrap by testing y1 before the increment.
        for (uint32_t y = y0; y <= y1 && y >= y0; ++y, a += si->fix.line_length)
            std::memcpy(a, &w, 4);
        return;
    }
    for (uint32_t y = y0;; ++y, a += si->fix.line_length) {
        if (inside(si, a, bpp))
            si->put_rgb(si, a, colour);
        if (y == y1)
            break;
    }
}

void platform_screen_clear_generic(uint32_t colour)
{
    screen_info* si = p_si;
    if (!si->started || si->var.xres == 0)
        return;
    platform_screen_hline_generic(0, si->var.xres - 1, 0, colour);
    // The other rows are copies of the first when it was written whole.
    size_t row = static_cast<size_t>(si->var.xres) * si->var.bits_per_pixel / 8;
    bool whole = si->var.bits_per_pixel % 8 == 0 && inside(si, si->draw, row);
    for (uint32_t y = 1; y < si->var.yres; ++y) {
        uint8_t* r = pixel_at(si, 0, y);
        if (whole && inside(si, r, row))
            std::memcpy(r, si->draw, row);
        else
            platform_screen_hline_generic(0, si->var.xres - 1, y, colour);
    }
}

uint32_t platform_screen_measure_vsync(uint32_t* result)
{
    if (!p_si->started)
        return 0;
    int fd = os_open("/dev/vsync_measurement", O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return 0;
    uint32_t v = 0;
    ssize_t n = os_read(fd, &v, sizeof v);
    os_close(fd);
    // A short read counts as failure, and the caller's result is then left unchanged.
    if (n != static_cast<ssize_t>(sizeof v))
        return 0;
    *result = v;
    return 1;
}

int setresolution(uint32_t id)
{
    screen_info* si = p_si;
    if (!si->started || si->fd < 0)
        return -1;
    // Repeating the current mode succeeds without touching the driver.
    if (static_cast<int32_t>(id) == mCurrentID)
        return 0;
    // An id that isn't in the table keeps this first row, 640 x 480, yet reserved[3] still carries
    // the id that was asked for.
    const screen_video_mode* m = &supported_video_mode_lut[0];
    for (const screen_video_mode& row : supported_video_mode_lut)
        if (row.id == id)
            m = &row;
    fb_var_screeninfo v{};
    if (os_ioctl(si->fd, FBIOGET_VSCREENINFO, &v) != 0)
        return -1;
    v.reserved[0] = v.reserved[1] = v.reserved[2] = 0;
    v.reserved[3] = id;
    v.xoffset = v.yoffset = 0;
    v.xres = m->xres;
    v.yres = m->yres;
    v.pixclock = m->pixclock_khz * 1000;
    v.vmode = m->interlaced ? 1 : 0;
    v.right_margin = m->h_front;
    v.hsync_len = m->h_sync;
    v.left_margin = m->h_back;
    v.lower_margin = m->v_front;
    v.vsync_len = m->v_sync;
    v.upper_margin = m->v_back;
    v.activate = FB_ACTIVATE_FORCE | FB_ACTIVATE_ALL;
    si->var = v;
    // Matches the yoffset of 0 set above: drawing and the next pan both use the first frame.
    si->draw = si->base;
    if (os_ioctl(si->fd, FBIOPUT_VSCREENINFO, &v) != 0)
        return -1;
    // The driver may have changed the line length and grown the memory.
    fb_fix_screeninfo f{};
    if (os_ioctl(si->fd, FBIOGET_FSCREENINFO, &f) == 0) {
        si->fix = f;
        if (f.smem_len > si->mapped) {
            // If the new mapping fails, base stays null and mapped 0, so later drawing is refused
            // by inside(), while the switch itself still returns 0.
            unmap(si);
            if (!map(si))
                si->mapped = 0;
        }
    }
    si->frame_size = si->fix.line_length * si->var.yres;
    // A larger mode may leave room for one frame only. A switch can turn double buffering off but
    // doesn't turn it back on.
    if (2 * static_cast<size_t>(si->frame_size) > si->mapped)
        si->double_buffer = 0;
    drop_cache(si);
    // Recorded only at the end, so a switch that failed earlier is tried again when the same id is
    // requested.
    mCurrentID = static_cast<int32_t>(id);
    return 0;
}

int32_t platform_screen_control(uint32_t command, uint32_t argument)
{
    screen_info* si = p_si;
    if (!si->started || si->fd < 0)
        return -1;
    switch (command) {
    case 0:
        // Forgetting the mode makes the next switch reach the driver even if it asks for the same
        // id as before the blank.
        mCurrentID = -1;
        return os_ioctl(si->fd, FBIOBLANK, reinterpret_cast<void*>(static_cast<intptr_t>(FB_BLANK_POWERDOWN))) == 0 ? 0
                                                                                                                 : -1;
    case 1:
        return os_ioctl(si->fd, FBIOBLANK, reinterpret_cast<void*>(static_cast<intptr_t>(FB_BLANK_UNBLANK))) == 0 ? 0 : -1;
    case 2:
        return setresolution(argument) >= 0 ? 0 : -1;
    default:
        return -1;
    }
}

uint32_t platform_screen_get_active_framebuffer() { return 0; }

// An attached hook replaces the file lookup entirely. Otherwise mode 0 returns the second line of
// the file and other modes the first, without the newline. text must hold up to 256 bytes and is
// left unchanged when this lookup returns 0.
uint32_t platform_screen_get_lcd_id(uint8_t mode, uint8_t sub_mode, char* text)
{
    if (override_get_lcd_id_co)
        return override_get_lcd_id_co(mode, sub_mode, text);
    const char* path = mode == 2 ? "/sys/bus/platform/devices/mipi_dsi_panel.0/panel_id" : "/sys/kernel/debug/msm_fb/panel_id";
    int fd = os_open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return 0;
    char buf[256];
    // Reads one byte less than the buffer holds, to leave room for the terminator.
    ssize_t n = os_read(fd, buf, 255);
    os_close(fd);
    if (n <= 0)
        return 0;
    buf[n] = '\0';
    char* line = buf;
    if (mode == 0) {
        char* nl = std::strchr(buf, '\n');
        if (!nl)
            return 0;
        line = nl + 1;
    }
    size_t len = std::strcspn(line, "\n");
    if (len == 0 && line[0] == '\0')
        return 0;
    std::memcpy(text, line, len);
    text[len] = '\0';
    return 1;
}

uint32_t platform_screen_set_framerate(int32_t fps) { return override_set_framerate_co ? override_set_framerate_co(fps) : 0; }
uint32_t platform_screen_get_framerate(int32_t* r) { return override_get_framerate_co ? override_get_framerate_co(r) : 0; }

// The entries are matched by position, so their order has to follow the members of screen_pf_co.
const screen_pf_co co = {
    platform_screen_start,         platform_screen_set_active,     platform_screen_invalidate,
    platform_screen_width,         platform_screen_height,         platform_screen_put_pixel,
    platform_screen_hline_generic, platform_screen_vline_generic,  platform_screen_clear_generic,
    platform_screen_measure_vsync, platform_screen_control,        platform_screen_get_active_framebuffer,
    platform_screen_get_lcd_id,    platform_screen_set_framerate,  platform_screen_get_framerate,
};

} // namespace

// Rows are found by id, so gaps in the ids do no harm, but the first row doubles as the fallback
// for unknown ids and has to stay first.
const screen_video_mode supported_video_mode_lut[SCREEN_VIDEO_MODES] = {
    {1, 640, 480, 16, 96, 48, 10, 2, 33, 25200, 0},       {2, 720, 480, 16, 62, 60, 9, 6, 30, 27030, 0},
    {3, 720, 480, 16, 62, 60, 9, 6, 30, 27030, 0},        {4, 1280, 720, 110, 40, 220, 5, 5, 20, 74250, 0},
    {5, 1920, 540, 88, 44, 148, 2, 5, 5, 74250, 0},       {6, 1440, 240, 38, 124, 114, 4, 3, 15, 27000, 1},
    {7, 1440, 240, 38, 124, 114, 4, 3, 15, 27000, 1},     {16, 1920, 1080, 88, 44, 148, 4, 5, 36, 148500, 0},
    {17, 720, 576, 12, 64, 68, 5, 5, 39, 27000, 0},       {18, 720, 576, 12, 64, 68, 5, 5, 39, 27000, 0},
    {19, 1280, 720, 440, 40, 220, 5, 5, 20, 74250, 0},    {21, 1440, 288, 24, 126, 138, 2, 3, 19, 27000, 1},
    {22, 1440, 288, 24, 126, 138, 2, 3, 19, 27000, 1},    {31, 1920, 1080, 528, 44, 148, 4, 5, 36, 148500, 0},
    {32, 1920, 1080, 638, 44, 148, 4, 5, 36, 74250, 0},   {33, 1920, 1080, 528, 44, 148, 4, 5, 36, 74250, 0},
    {34, 1920, 1080, 88, 44, 148, 4, 5, 36, 74250, 0},
};

// With transp at offset 0, a 32-bit format swaps red and blue, 0x112233 becoming 0x332211, and
// skips the cache. Otherwise the bit fields decide, and a repeated colour is answered from the
// cache.
uint32_t screen_linux_pack(screen_info* si, uint32_t colour)
{
    if (si->var.bits_per_pixel == 32 && si->var.transp.offset == 0)
        return (colour >> 16 & 0xFF) | (colour & 0xFF00) | (colour & 0xFF) << 16;
    if (colour != si->last_rgb) {
        si->color = channel(colour >> 16 & 0xFF, si->var.red) | channel(colour >> 8 & 0xFF, si->var.green) |
                    channel(colour & 0xFF, si->var.blue);
        si->last_rgb = colour;
    }
    return si->color;
}

// Clears the three hooks, so the product module has to attach its own after this call or they are
// lost. The table is registered last, once the records are in their closed state.
void screen_linux_init()
{
    for (screen_info& r : records)
        closed(&r);
    for (auto& r : fills)
        for (row_fill& c : r)
            c = row_fill{};
    p_si = &records[0];
    mCurrentID = -1;
    override_get_lcd_id_co = nullptr;
    override_set_framerate_co = nullptr;
    override_get_framerate_co = nullptr;
    screen_register_platform_co(&co);
}

void screen_linux_attach_lcd_id_co(screen_lcd_id_fn fn) { override_get_lcd_id_co = fn; }
void screen_linux_attach_lcd_set_framerate_co(screen_set_fps_fn fn) { override_set_framerate_co = fn; }
void screen_linux_attach_lcd_get_framerate_co(screen_get_fps_fn fn) { override_get_framerate_co = fn; }

screen_info* screen_linux_get_screen_info(uint32_t screen) { return screen <= 2 ? &records[screen] : nullptr; }
