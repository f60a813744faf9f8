/*
 * Drives HDMI output by shell commands, kernel attributes, factory-test requests and the screen
 * layer. Start searches the framebuffers for the one whose id matches the screen configuration and
 * keeps its number, from which the attribute paths are built until stop forgets it. Video, tone,
 * id reads and CEC return -1 until a start has succeeded. A video request stops the pattern that
 * is out, brings the screen up in the new mode and then calls a painter, which fills the active
 * screen through band() and invalidates it.
 */
#include "hdmi_msm/hdmi_msm.h"

#include <fcntl.h>
#include <linux/fb.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <vector>

#include "cfg/cfg.h"
#include "ftm_linux/ftm_linux.h"
#include "hdmi/hdmi.h"
#include "mhl/mhl.h"
#include "os/os.h"
#include "screen/screen.h"
#include "screen_linux/screen_linux.h"
#include "screenconf/screenconf.h"

namespace {

constexpr uint32_t HDMI_SCREEN = 2;
constexpr unsigned long FB_PRIVATE_REQ = 0x40046DFF;
// A prefix: the framebuffer number and the attribute name are appended to it.
constexpr const char* GFX = "/sys/class/graphics/fb";
constexpr const char* EDID_FILE = "/sys/fyx/fyx-hdmi/edid";
constexpr const char* HDCP_FILE = "/sys/fyx/fyx-hdmi/hdcp";
constexpr int ATTR_LINE = 256;
// 256 values of up to three digits and a space take 1024 characters, so a whole EDID line fits in
// one fgets.
constexpr int ID_LINE = 2048;
constexpr uint32_t FTM_RSP_SIZE = 80;
const uint8_t video_ids[3] = {3, 4, 34};  // 720x480, 1280x720, 1920x1080

// Guards the three variables below and the request buffers. It is not recursive: the public slots
// take it and the _locked helpers expect it held, so one slot must not call another.
std::mutex mu;
int hdmi_msm_started;
// 1 from the moment a pattern's screen is switched on; tells the next video request that there is
// something to stop.
int hdmi_msm_output;
// -1 while no framebuffer has been found.
int fb_idx = -1;

// The factory-test requests: header 4B 0B 0E00, command id, data length,
// response length 12, data.
uint8_t ftm_hdmi_set_path[12] = {0x4B, 0x0B, 0x0E, 0x00, 0x00, 0x00, 0x02, 0x00, 0x0C, 0x00, 0x00, 0x00};
uint8_t ftm_audio_tone_play[16] = {0x4B, 0x0B, 0x0E, 0x00, 0x04, 0x00, 0x04, 0x00,
                                   0x0C, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00};
const uint8_t ftm_audio_tone_stop[10] = {0x4B, 0x0B, 0x0E, 0x00, 0x05, 0x00, 0x00, 0x00, 0x0C, 0x00};

// Low byte first whatever the host order: 1000 is 0x03E8 and is stored as E8 03.
void put16(uint8_t* p, uint16_t v)
{
    p[0] = static_cast<uint8_t>(v & 0xFF);
    p[1] = static_cast<uint8_t>(v >> 8);
}

// "echo V > /sys/class/graphics/fbN/ATTR"; its result is of no use.
void gfx_echo(int v, const char* attr)
{
    char cmd[96];
    std::snprintf(cmd, sizeof cmd, "echo %d > %s%d%s", v, GFX, fb_idx, attr);
    os_system(cmd);
}

// Sink detection and the video stop use this form because they already hold the lock. Only the
// range of the argument decides the result; the shell's outcome is not looked at.
int tmds_test_locked(uint8_t on)
{
    if (on > 1)
        return -1;
    os_system(on ? "echo 1 > /sys/fyx/fyx-hdmi/tmds" : "echo 0 > /sys/fyx/fyx-hdmi/tmds");
    return 0;
}

// The first screen_control decides: if it fails, the screen stays started and the TMDS switch as
// it was. The private request goes out before screen_stop, while the screen's descriptor is still
// at hand.
int stop_output_video_locked(screen_info* si)
{
    int res = screen_control(0, 1);
    if (res >= 0) {
        uint32_t zero = 0;
        if (si && si->fd >= 0)
            os_ioctl(si->fd, FB_PRIVATE_REQ, &zero);
        screen_stop(HDMI_SCREEN);
        tmds_test_locked(0);
    }
    return res;
}

int audio_ftm_send(const uint8_t* req, uint32_t len)
{
    uint8_t rsp[FTM_RSP_SIZE];
    uint32_t rsp_len = 12;
    return ftm_cmd(req, len, rsp, &rsp_len, FTM_RSP_SIZE) ? 0 : -1;
}

// Kind 0 is the EDID, kind 1 the AKSV. Only the first line of the file is read, and the caller's
// buffer must hold the full length for its kind, 256 or 6 bytes.
int read_hdmi_id_locked(int kind, uint8_t* buffer)
{
    if (!hdmi_msm_started)
        return -1;
    char path[ID_LINE];
    int len;
    if (kind == 0) {
        std::snprintf(path, sizeof path, "%s", EDID_FILE);
        len = HDMI_EDID_LEN;
    } else if (kind == 1) {
        // The configured text is a directory that must end in a slash, as "hdcp" is appended
        // directly to it.
        cfg_item* item = cfg_find("hdmi", "use_debugfs");
        if (item)
            std::snprintf(path, sizeof path, "%shdcp", reinterpret_cast<const char*>(item->data));
        else
            std::snprintf(path, sizeof path, "%s", HDCP_FILE);
        len = HDMI_HDCP_LEN;
    } else {
        return -1;
    }
    FILE* f = os_fopen(path, "r");
    if (!f)
        return -1;
    char line[ID_LINE];
    bool got = std::fgets(line, sizeof line, f) != nullptr;
    std::fclose(f);
    return got ? hdmi_msm_parse_id(line, buffer, len) : -1;
}

// Filled by position, so the order has to follow the fields of hdmi_co; several slots share a
// signature and the compiler would accept them swapped.
const hdmi_co hdmi_msm_co = {
    hdmi_msm_start,     hdmi_msm_stop,          hdmi_msm_set_output_video, hdmi_msm_set_output_sine_tone,
    hdmi_msm_sink_detection, hdmi_msm_read_edid, hdmi_msm_send_cec,        hdmi_msm_tmds_test,
    hdmi_msm_read_hdcp, hdmi_msm_firmware_download,
};

} // namespace

void hdmi_msm_init()
{
    std::lock_guard<std::mutex> l(mu);
    hdmi_msm_started = 0;
    hdmi_co_attach(&hdmi_msm_co);
}

// With no module configured there is nothing to do and that counts as done. Otherwise only -1 from
// os_system is a failure: an insmod that exits with an error, as for a module already loaded,
// still gives 1. Start relies on this, since it asks for the load on each round of its search.
// Takes no lock, so start and stop can call it while holding theirs.
int hdmi_msm_drv(int load)
{
    mhl_driver_cfg_t cfg;
    mhl_driver_get_cfg(&cfg);
    if (!cfg.module || !*cfg.module)
        return 1;
    char cmd[256];
    std::snprintf(cmd, sizeof cmd, "%s %s", load ? "/system/bin/insmod" : "/system/bin/rmmod", cfg.module);
    return os_system(cmd) == -1 ? 0 : 1;
}

int hdmi_msm_start()
{
    std::lock_guard<std::mutex> l(mu);
    screenconf* cfg = screenconf_get(HDMI_SCREEN);
    // A repeated start without a stop keeps the number already found and skips the search.
    if (fb_idx < 0 && cfg) {
        // Numbers are tried from 0 upwards, and the first one that cannot be opened or queried
        // ends the search. If fb0 has another id and fb1 matches, fb_idx becomes 1.
        for (int n = 0;; ++n) {
            if (!hdmi_msm_drv(1))
                break;
            char path[96];
            std::snprintf(path, sizeof path, "%s%d", cfg->dev_prefix, n);
            int fd = os_open(path, O_RDWR);
            if (fd < 0)
                break;
            fb_fix_screeninfo fix{};
            if (os_ioctl(fd, FBIOGET_FSCREENINFO, &fix) < 0) {
                os_close(fd);
                break;
            }
            // Only the configured prefix has to match; whatever follows it in the kernel's id is
            // ignored.
            bool found = std::strncmp(fix.id, cfg->id_prefix, std::strlen(cfg->id_prefix)) == 0;
            // The screen layer opens its own; this one only identified it.
            os_close(fd);
            if (found) {
                fb_idx = n;
                break;
            }
        }
    }
    if (fb_idx < 0)
        return fb_idx;
    cfg->fb_index = static_cast<uint32_t>(fb_idx);
    // Hands the number to the screen layer's configuration before any screen_start for this
    // screen.
    screenconf_set(HDMI_SCREEN, cfg);
    gfx_echo(1, "/hpd");
    hdmi_msm_started = 1;
    // Stop leaves this flag alone; without the reset, the first video request after a restart
    // could try to stop a pattern from the earlier session.
    hdmi_msm_output = 0;
    return 0;
}

int hdmi_msm_stop()
{
    std::lock_guard<std::mutex> l(mu);
    // Uses fb_idx, so it has to come before the reset below.
    gfx_echo(0, "/hpd");
    hdmi_msm_drv(0);
    hdmi_msm_started = 0;
    // The next start searches again, as the framebuffer may then have another number.
    fb_idx = -1;
    return 0;
}

// Returns the last screen_control result, or -1 for a refused request or a screen that does not
// start. Pattern 0 only stops: it gives the stop's result, or -1 when nothing was out.
int hdmi_msm_set_output_video(uint8_t pattern, uint8_t mode)
{
    std::lock_guard<std::mutex> l(mu);
    // Nothing else draws between the start of this and its invalidate.
    screen_guard g;
    uint32_t before = screen_get_active();
    screen_set_active(HDMI_SCREEN);
    int res = -1;
    // The steps sit in a lambda so that each early return still reaches the code that gives the
    // active screen back.
    [&] {
        // The mode indexes the three entries of video_ids below, so it is checked before anything
        // is stopped or started.
        if (!hdmi_msm_started || mode > 2)
            return;
        screen_info* si = screen_linux_get_screen_info(HDMI_SCREEN);
        if (hdmi_msm_output) {
            // Cleared before the attempt, so a failed stop is not tried again by the next request.
            hdmi_msm_output = 0;
            res = stop_output_video_locked(si);
            if (res < 0)
                return;
        }
        if (pattern == 0)
            return;
        screenconf* cfg = screenconf_get(HDMI_SCREEN);
        // A screen that does not start is a failure, not a result of 0.
        if (!screen_start(HDMI_SCREEN, cfg && !cfg->no_start_screen)) {
            res = -1;
            return;
        }
        res = screen_control(2, video_ids[mode]);
        if (res < 0)
            return;
        // Bytes per row for the mode just set: 720 pixels at 32 bits give 2880. band() steps from
        // row to row by this value, so it must be right before a painter runs.
        si->fix.line_length = si->var.xres * (si->var.bits_per_pixel / 8);
        res = screen_control(1, 1);
        if (res < 0)
            return;
        hdmi_msm_output = 1;
        switch (pattern) {
        case 4: set_display_rgb_bar_pattern(); break;
        case 3: set_display_all_white_pattern(); break;
        case 2: set_display_gray_ramp_pattern(); break;
        // Pattern 1 and values above 4 get the colour ramp.
        default: set_display_pattern(); break;
        }
    }();
    if (before != SCREEN_NONE)
        screen_set_active(before);
    return res;
}

// Switching on takes two requests, the path and then the tone; if the first fails, the second is
// not sent.
int hdmi_msm_set_output_sine_tone(uint8_t on)
{
    std::lock_guard<std::mutex> l(mu);
    if (!hdmi_msm_started || on > 1)
        return -1;
    if (on == 0)
        return audio_ftm_send(ftm_audio_tone_stop, sizeof ftm_audio_tone_stop);
    // Bytes 10 and 11 are the two data bytes that the length field, 2, announces.
    put16(ftm_hdmi_set_path + 10, 30);
    if (audio_ftm_send(ftm_hdmi_set_path, sizeof ftm_hdmi_set_path) < 0)
        return -1;
    // The two 16-bit values fill the four data bytes of the request, at offsets 10 to 13.
    put16(ftm_audio_tone_play + 10, 1000);
    put16(ftm_audio_tone_play + 12, 1000);
    return audio_ftm_send(ftm_audio_tone_play, sizeof ftm_audio_tone_play);
}

// An empty file or a last line without a number gives 0, because strtol then converts nothing. A
// line longer than 255 characters arrives in pieces, and the last piece counts.
int hdmi_msm_sysfs_read_attr(const char* path)
{
    FILE* f = os_fopen(path, "r");
    if (!f)
        return -1;
    char line[ATTR_LINE];
    char last[ATTR_LINE] = "";
    while (std::fgets(line, sizeof line, f))
        std::memcpy(last, line, sizeof last);
    std::fclose(f);
    return static_cast<int>(std::strtol(last, nullptr, 10));
}

// With count or argument equal to 1, one reading decides. Otherwise two readings must both be
// above 0 to report a sink, so one that vanishes between them gives 0.
int hdmi_msm_sink_detection(int count, uint8_t argument)
{
    std::lock_guard<std::mutex> l(mu);
    char path[96];
    std::snprintf(path, sizeof path, "%s%d%s", GFX, fb_idx, "/connected");
    // The TMDS switch is turned on before the reading and is left on.
    tmds_test_locked(1);
    auto decide = [](int v) { return v < 0 ? -1 : v > 0 ? 1 : 0; };
    if (count == 1 || argument == 1)
        return decide(hdmi_msm_sysfs_read_attr(path));
    int first = hdmi_msm_sysfs_read_attr(path);
    if (first <= 0)
        return first < 0 ? -1 : 0;
    return decide(hdmi_msm_sysfs_read_attr(path));
}

int hdmi_msm_parse_id(const char* line, uint8_t* buffer, int len)
{
    const char* p = line;
    char* end = nullptr;
    errno = 0;
    long first = std::strtol(p, &end, 10);
    // strtol leaves end at p when it finds no number, so empty and non-numeric lines stop here.
    // The value itself is not compared with len.
    if (end == p || first < 0)
        return -1;
    p = end;
    for (int i = 0; i < len; ++i) {
        long v = std::strtol(p, &end, 10);
        if (end == p || v < 0)
            return -1;
        // Keeps the low 8 bits: 300 is stored as 44.
        buffer[i] = static_cast<uint8_t>(v & 0xFF);
        p = end;
    }
    return 0;
}

int hdmi_msm_read_edid(uint8_t* buffer)
{
    std::lock_guard<std::mutex> l(mu);
    return read_hdmi_id_locked(0, buffer);
}

int hdmi_msm_read_hdcp(uint8_t* buffer)
{
    std::lock_guard<std::mutex> l(mu);
    return read_hdmi_id_locked(1, buffer);
}

// Powers the block and enables CEC for the one frame, then undoes both in reverse order. The
// result is the number of bytes written, 20 for a whole frame, except for opcode 0x36, which gives
// 0 whatever the write returned.
int hdmi_msm_send_cec(uint8_t opcode)
{
    std::lock_guard<std::mutex> l(mu);
    if (!hdmi_msm_started)
        return -1;
    os_system("echo 1 > /sys/fyx/fyx-hdmi/pwr");
    gfx_echo(1, "/cec");
    char path[96];
    std::snprintf(path, sizeof path, "%s%d%s", GFX, fb_idx, "/cec_wr_frame");
    int fd = os_open(path, O_WRONLY);
    if (fd < 0)
        return -1;
    // Sender 4, receiver 0, the opcode, 15 operands, frame size 2, one retry.
    uint8_t frame[20] = {4, 0, opcode};
    // Bytes 3 to 17, the operands, stay zero from the initializer.
    frame[18] = 2;
    frame[19] = 1;
    int res = static_cast<int>(os_write(fd, frame, sizeof frame));
    os_close(fd);
    gfx_echo(0, "/cec");
    os_system("echo 0 > /sys/fyx/fyx-hdmi/pwr");
    return opcode == 0x36 ? 0 : res;
}

int hdmi_msm_tmds_test(uint8_t on)
{
    std::lock_guard<std::mutex> l(mu);
    return tmds_test_locked(on);
}

int hdmi_msm_firmware_download() { return -1; }

// Every row of a band shows the same: the first row is painted, the others
// are copies of it in the active screen's frame. In the first row a run of
// one colour is one painted pixel copied along (the ramps change every few
// columns). Rows that do not fit the mapping are painted pixel by pixel.
namespace {
template <typename Colour>
void band(uint32_t y0, uint32_t y1, uint32_t w, const Colour& colour)
{
    // On a screen of fewer than three rows h / 3 is 0, so the upper bands are empty.
    if (y0 >= y1)
        return;
    auto paint = [&](uint32_t y) {
        for (uint32_t x = 0; x < w; ++x)
            screen_put_pixel(x, y, colour(x));
    };
    screen_info* si = screen_linux_get_screen_info(screen_get_active());
    size_t px = si ? si->var.bits_per_pixel / 8 : 0;
    size_t row = static_cast<size_t>(w) * px;
    bool mapped = si && si->draw && si->base && row && si->draw >= si->base;
    // Where the frame being drawn starts within the mapping; fits() counts it in.
    size_t first = mapped ? static_cast<size_t>(si->draw - si->base) : 0;
    // True if the whole row lies inside the mapping. Offsets grow with y, so when a later row
    // fits, y0 fitted too and holds a painted row to copy from.
    auto fits = [&](uint32_t y) {
        return mapped && first + static_cast<size_t>(y) * si->fix.line_length + row <= si->mapped;
    };
    if (fits(y0)) {
        uint8_t* line = si->draw + static_cast<size_t>(y0) * si->fix.line_length;
        for (uint32_t x = 0; x < w;) {
            uint32_t c = colour(x), e = x + 1;
            // Only screen_put_pixel turns the colour into the frame's pixel format; the copies
            // move finished bytes and need not know it.
            screen_put_pixel(x, y0, c);
            for (; e < w && colour(e) == c; ++e)
                std::memcpy(line + e * px, line + static_cast<size_t>(x) * px, px);
            x = e;
        }
    } else {
        paint(y0);
    }
    for (uint32_t y = y0 + 1; y < y1; ++y) {
        if (fits(y))
            std::memcpy(si->draw + static_cast<size_t>(y) * si->fix.line_length,
                        si->draw + static_cast<size_t>(y0) * si->fix.line_length, row);
        else
            paint(y);
    }
}
} // namespace

// Three bands, red, green and blue, each falling from left to right. A height not divisible by 3
// gives its extra rows to the blue band.
void set_display_pattern()
{
    screen_guard g;
    uint32_t w = screen_width(), h = screen_height();
    // For 300 columns q is 1 and r is 44: steps 0 to 211 take one column, steps 212 to 255 take
    // two. Step 212 starts at 212 + 0, step 255 at 255 + 43 = 298, so the ramp ends at column 299
    // with level 0.
    uint32_t q = w / 256, r = w % 256;
    // The level of each column: 256 steps of 255 - i, the last r a column wider.
    std::vector<uint32_t> level(w, 0);
    for (uint32_t i = 0; i < 256; ++i) {
        uint32_t wide = i >= 256 - r ? 1 : 0;
        uint32_t from = i * q + (wide ? r + i - 256 : 0);
        for (uint32_t x = from; x < from + q + wide && x < w; ++x)
            level[x] = 255 - i;
    }
    band(0, h / 3, w, [&](uint32_t x) { return level[x] << 16; });
    band(h / 3, 2 * (h / 3), w, [&](uint32_t x) { return level[x] << 8; });
    band(2 * (h / 3), h, w, [&](uint32_t x) { return level[x]; });
    screen_invalidate();
}

// The ramp repeats every 256 columns and is not stretched: column 299 has level 43, the colour
// 0x2B2B2B.
void set_display_gray_ramp_pattern()
{
    screen_guard g;
    uint32_t w = screen_width(), h = screen_height();
    band(0, h, w, [](uint32_t x) {
        uint32_t v = x % 256;
        return v << 16 | v << 8 | v;
    });
    screen_invalidate();
}

void set_display_all_white_pattern()
{
    screen_guard g;
    uint32_t w = screen_width(), h = screen_height();
    band(0, h, w, [](uint32_t) { return 0xFFFFFFFFu; });
    screen_invalidate();
}

void set_display_rgb_bar_pattern()
{
    screen_guard g;
    uint32_t w = screen_width(), h = screen_height();
    band(0, h / 3, w, [](uint32_t) { return 0xFF0000u; });
    band(h / 3, 2 * (h / 3), w, [](uint32_t) { return 0x00FF00u; });
    band(2 * (h / 3), h, w, [](uint32_t) { return 0x0000FFu; });
    screen_invalidate();
}
