/*
 * Draws lines, boxes, ellipses, text and BMP images by reducing them to pixel calls on a table of
 * platform functions, with optional faster calls for straight lines. One mutex guards the shared
 * state: the copied table, the active screen's number and the font scale. The table has to be
 * registered after screen_init and before screen_start, which makes a screen active and picks the
 * scale from its width. Without an active screen, drawing calls return before they reach the
 * platform.
 */
#include "screen/screen.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <mutex>

#include "bmp/bmp.h"
#include "core/core_assert.h"
#include "hwp/hwp.h"
#include "rev/rev.h"

namespace {

// Held by value, so the registered table need not outlive the call. Slots are null until then,
// which the asserts before their use catch.
screen_pf_co pf;
uint32_t active_screen = SCREEN_NONE;
uint32_t font_scale_factor = 1;
// Recursive because public functions call each other under the lock: screen_start draws the start
// screen, which prints text, which asks for the character width.
std::recursive_mutex mu;

using lock = std::lock_guard<std::recursive_mutex>;

bool active() { return active_screen != SCREEN_NONE; }

// A glyph is 16 columns of 16 dots: bytes 0 to 15 hold the upper eight rows of each column, bytes
// 16 to 31 the lower eight, with bit 0 on top. Each dot becomes a square of s by s pixels. At
// scale 3, columns 15 to 17 all read byte 5, and its bits 5 to 7 cover rows 15 to 23.
void put_char(uint8_t c, uint32_t x, uint32_t y, uint32_t colour)
{
    if (c < 32)
        return;  // no glyph below the space
    // The remainder keeps any byte inside the 100 glyphs: code 65 gives glyph 33, and 132 wraps
    // round to the glyph of 32.
    const uint8_t* g = &screen_font_16x16[((c - 32u) % 100u) * 32u];
    uint32_t s = font_scale_factor;
    for (uint32_t i = 0; i < 16 * s; ++i) {
        uint8_t up = g[i / s], low = g[16 + i / s];
        for (uint32_t j = 0; j < 8 * s; ++j) {
            if (up & (1u << (j / s)))
                pf.put_pixel(x + i, y + j, colour);
            if (low & (1u << (j / s)))
                pf.put_pixel(x + i, y + j + 8 * s, colour);
        }
    }
}

// First k >= 0 with start + k > -1 (a coordinate that truncates on screen),
// and the end below both the figure's end and the screen's size.
void span(float start, float end, uint32_t size, int64_t* k0, int64_t* k1)
{
    // The smallest whole k above -1 - start. For start -20.5 that is 20, giving -0.5, which still
    // truncates to column 0.
    double lo = std::floor(-1.0 - static_cast<double>(start)) + 1.0;
    // The end itself is excluded: from 89 to 109 gives 20 steps, k 0 to 19. When the figure lies
    // off the screen, k1 is not above k0 and the caller's loop does not run.
    double hi_fig = std::ceil(static_cast<double>(end) - static_cast<double>(start));
    double hi_scr = std::ceil(static_cast<double>(size) - static_cast<double>(start));
    *k0 = static_cast<int64_t>(std::max(0.0, lo));
    *k1 = static_cast<int64_t>(std::max(0.0, std::min(hi_fig, hi_scr)));
}

} // namespace

void screen_init()
{
    lock l(mu);
    pf = {};
    active_screen = SCREEN_NONE;
    font_scale_factor = 1;
}

void screen_register_platform_co(const screen_pf_co* table)
{
    lock l(mu);
    pf = *table;
}

void screen_lock() { mu.lock(); }
void screen_unlock() { mu.unlock(); }

uint32_t screen_start(uint32_t screen, uint32_t draw_start_screen)
{
    lock l(mu);
    FYX_ASSERT(pf.start != nullptr);
    FYX_ASSERT(pf.width != nullptr);
    uint32_t r = pf.start(screen);
    // On failure the active screen and the font scale stay as they were.
    if (r != 1)
        return r;
    // Set before the start screen is drawn, since every drawing call returns at once while no
    // screen is active.
    active_screen = screen;
    uint32_t w = pf.width();
    // Width 1080 gives scale 3 and cells of 48 pixels, 1079 gives 2 and 32, 719 gives 1 and 16.
    font_scale_factor = w >= 1080 ? 3 : w >= 720 ? 2 : 1;
    if (draw_start_screen)
        screen_draw_startscreen();
    return r;
}

uint32_t screen_stop(uint32_t screen)
{
    lock l(mu);
    // Only the layer's own record changes; the platform is not called. Stopping a screen that is
    // not active does nothing and still returns 1.
    if (screen == active_screen)
        active_screen = SCREEN_NONE;
    return 1;
}

uint32_t screen_get_active()
{
    lock l(mu);
    return active_screen;
}

void screen_set_active(uint32_t screen)
{
    lock l(mu);
    FYX_ASSERT(pf.set_active != nullptr);
    active_screen = screen;
    pf.set_active(screen);
}

uint32_t screen_invalidate()
{
    lock l(mu);
    if (!active())
        return 0;
    FYX_ASSERT(pf.invalidate != nullptr);
    return pf.invalidate();
}

int32_t screen_control(uint32_t command, uint32_t argument)
{
    lock l(mu);
    if (!active())
        return -1;
    FYX_ASSERT(pf.control != nullptr);
    return pf.control(command, argument);
}

uint32_t screen_width()
{
    lock l(mu);
    if (!active())
        return 0;
    FYX_ASSERT(pf.width != nullptr);
    return pf.width();
}

uint32_t screen_height()
{
    lock l(mu);
    if (!active())
        return 0;
    FYX_ASSERT(pf.height != nullptr);
    return pf.height();
}

uint32_t screen_char_width()
{
    lock l(mu);
    return active() ? 16 * font_scale_factor : 0;
}

uint32_t screen_char_height() { return screen_char_width(); }

uint32_t screen_measure_vsync(uint32_t* result)
{
    lock l(mu);
    if (!active())
        return 0;
    FYX_ASSERT(pf.measure_vsync != nullptr);
    return pf.measure_vsync(result);
}

uint32_t screen_get_lcdid(uint32_t mode, uint32_t sub_mode, char* text)
{
    lock l(mu);
    FYX_ASSERT(pf.get_lcd_id != nullptr);
    // Only the low bytes are passed on, so mode 0x105 arrives as 5.
    return pf.get_lcd_id(static_cast<uint8_t>(mode & 0xFF), static_cast<uint8_t>(sub_mode & 0xFF), text);
}

uint32_t screen_get_active_framebuffer()
{
    lock l(mu);
    FYX_ASSERT(pf.active_framebuffer != nullptr);
    return pf.active_framebuffer();
}

uint32_t screen_set_framerate(int32_t fps)
{
    lock l(mu);
    // Screen 0 is selected for the change, which also lets the two screen_control calls through,
    // as they refuse to work with no active screen. The earlier screen is selected again at the
    // end; if there was none, screen 0 stays active. The lock is held throughout, so no other
    // thread draws while the selection is switched.
    uint32_t before = active_screen;
    screen_set_active(0);
    FYX_ASSERT(pf.set_framerate != nullptr);
    uint32_t r = pf.set_framerate(fps);
    // A blank and an unblank make the panel take the new rate.
    screen_control(0, 1);
    screen_control(1, 1);
    if (before != SCREEN_NONE)
        screen_set_active(before);
    // Only the platform's answer to the new rate counts; the results of the blank and the unblank
    // are ignored.
    return r ? 1 : 0;
}

uint32_t screen_get_framerate(int32_t* result)
{
    lock l(mu);
    FYX_ASSERT(pf.get_framerate != nullptr);
    return pf.get_framerate(result) ? 1 : 0;
}

void screen_put_pixel(uint32_t x, uint32_t y, uint32_t colour)
{
    lock l(mu);
    if (!active())
        return;
    FYX_ASSERT(pf.put_pixel != nullptr);
    pf.put_pixel(x, y, colour);
}

void screen_clear(uint32_t colour)
{
    lock l(mu);
    if (!active())
        return;
    FYX_ASSERT(pf.clear != nullptr);
    pf.clear(colour);
}

void screen_line(uint32_t x0, uint32_t y0, uint32_t x1, uint32_t y1, uint32_t colour)
{
    lock l(mu);
    if (!active())
        return;
    FYX_ASSERT(pf.put_pixel != nullptr);
    // Widened to 64 bits because the difference of two 32-bit values may not fit in 32.
    int64_t ddy = static_cast<int64_t>(static_cast<int32_t>(y1)) - static_cast<int32_t>(y0);
    int64_t ddx = static_cast<int64_t>(static_cast<int32_t>(x1)) - static_cast<int32_t>(x0);
    bool steep = std::llabs(ddy) > std::llabs(ddx);
    uint32_t w = pf.width(), h = pf.height();
    // With a size of 0, the w - 1 and h - 1 below would wrap to the largest value and clamp
    // nothing.
    if (w == 0 || h == 0)
        return;
    // Ends beyond the screen move to its last column or row, so a box that runs over the edge
    // shows its far side on the edge.
    x0 = std::min(x0, w - 1);
    x1 = std::min(x1, w - 1);
    y0 = std::min(y0, h - 1);
    y1 = std::min(y1, h - 1);
    // Tested after clamping. The ends are passed in the caller's order, so hline and vline must
    // accept a first end larger than the second.
    if (y0 == y1 && pf.hline) {
        pf.hline(x0, x1, y0, colour);
        return;
    }
    if (x0 == x1 && pf.vline) {
        pf.vline(y0, y1, x0, colour);
        return;
    }
    auto a0 = static_cast<int16_t>(x0), b0 = static_cast<int16_t>(y0);
    auto a1 = static_cast<int16_t>(x1), b1 = static_cast<int16_t>(y1);
    // Swapping the axes lets one loop serve steep lines too; the pixel call swaps them back. The
    // second swap makes the loop run upwards.
    if (steep) {
        std::swap(a0, b0);
        std::swap(a1, b1);
    }
    if (a0 > a1) {
        std::swap(a0, a1);
        std::swap(b0, b1);
    }
    int16_t dx = static_cast<int16_t>(a1 - a0);
    int16_t dy = static_cast<int16_t>(std::abs(b1 - b0));
    // The error grows by dy per step, and y moves once it is above 0. From (0, 0) to (10, 1), the
    // error after x 0 is 1, so y becomes 1 and the error -9; it climbs back to 0 by x 9 without
    // another move. Row 0 gets one pixel and row 1 ten.
    int16_t err = 0, y = b0, step = b0 < b1 ? 1 : -1;
    for (int32_t x = a0; x <= a1; ++x) {
        if (steep)
            pf.put_pixel(static_cast<uint16_t>(y), static_cast<uint32_t>(x), colour);
        else
            pf.put_pixel(static_cast<uint32_t>(x), static_cast<uint16_t>(y), colour);
        err = static_cast<int16_t>(err + dy);
        if (err > 0) {
            y = static_cast<int16_t>(y + step);
            err = static_cast<int16_t>(err - dx);
        }
    }
}

void screen_rectangle(uint32_t x, uint32_t y, uint32_t width, uint32_t height, uint32_t colour,
                      uint32_t fill_colour, uint32_t fill)
{
    lock l(mu);
    if (!active())
        return;
    // The last column and row belong to the box: x 50 and width 5 end at 54.
    uint32_t x1 = x + width - 1, y1 = y + height - 1;
    screen_line(x, y, x1, y, colour);
    screen_line(x, y1, x1, y1, colour);
    screen_line(x, y, x, y1, colour);
    screen_line(x1, y, x1, y1, colour);
    // Below a width of 3 there is no column between the two sides.
    if (!fill || width < 3)
        return;
    // A height of 2 puts last at y, so no row is filled. The test against h matters for huge
    // heights: screen_line clamps rows instead of dropping them, so the last row would be drawn
    // again and again.
    uint32_t last = y + height - 2, h = pf.height();
    for (uint32_t r = y + 1; r <= last && r < h; ++r)
        screen_line(x + 1, r, x + width - 2, r, fill_colour);
}

void screen_ellipse(uint32_t cx, uint32_t cy, uint32_t width, uint32_t height, uint32_t colour, uint32_t fill)
{
    lock l(mu);
    if (!active() || !fill)
        return;  // an outline was never asked for
    FYX_ASSERT(pf.put_pixel != nullptr);
    float rx = static_cast<float>(width) / 2.0f, ry = static_cast<float>(height) / 2.0f;
    // The centre lies one pixel up and left of the arguments. An argument of 0 wraps to about 4.29
    // billion, which puts the figure off the screen.
    auto ccx = static_cast<float>(cx - 1), ccy = static_cast<float>(cy - 1);
    float y_start = ccy - ry, x_start = ccx - rx;
    int64_t r0, r1, c0, c1;
    // Limits both loops to what the screen can show, so a huge ellipse costs no more than one
    // screen of pixels. A width or height of 0 gives an empty range, so the divisions by rx and ry
    // are not reached.
    span(y_start, ccy + ry, pf.height(), &r0, &r1);
    span(x_start, ccx + rx, pf.width(), &c0, &c1);
    for (int64_t r = r0; r < r1; ++r) {
        auto Y = static_cast<float>(static_cast<double>(y_start) + static_cast<double>(r));
        // Rounding to float can carry a large coordinate up to the end, so the limit is checked
        // again on the rounded value.
        if (!(Y < ccy + ry))
            break;
        float dy = (Y - ccy) * (Y - ccy) / (ry * ry);
        for (int64_t c = c0; c < c1; ++c) {
            auto X = static_cast<float>(static_cast<double>(x_start) + static_cast<double>(c));
            if (!(X < ccx + rx))
                break;
            // Strictly inside: with cx 100 and width 20 the centre is 99 and the radius 10, so
            // column 89 gives exactly 1 and is left out. The middle row covers 90 to 108.
            if ((X - ccx) * (X - ccx) / (rx * rx) + dy < 1.0f)
                pf.put_pixel(X < 0 ? 0u : static_cast<uint32_t>(X), Y < 0 ? 0u : static_cast<uint32_t>(Y), colour);
        }
    }
}

void screen_print(const char* text, uint32_t x, uint32_t y, uint32_t colour)
{
    lock l(mu);
    if (!active() || !text)
        return;
    FYX_ASSERT(pf.put_pixel != nullptr);
    uint64_t cw = screen_char_width(), w = pf.width(), h = pf.height();
    // All or nothing by height: with 1920 rows and cells of 48, y 1871 is the last that prints.
    // The sum is 64-bit so that a large y cannot wrap.
    if (static_cast<uint64_t>(y) + cw >= h)
        return;
    for (uint64_t i = 0; text[i]; ++i) {
        uint64_t left = x + i * cw;
        // Only the left edge is checked. A character starting at 1050 on a width of 1080 sends
        // columns up to 1097, which put_pixel has to drop. Codes below 32 draw nothing but still
        // take up a cell, so a newline shows as a gap.
        if (left >= w)
            break;
        put_char(static_cast<unsigned char>(text[i]), static_cast<uint32_t>(left), y, colour);
    }
}

uint32_t screen_load_image(const char* path)
{
    lock l(mu);
    bmp_image img{};
    if (!bmp_load(path, &img))
        return 0;
    if (active()) {
        // A larger image is cropped to its top left part, not scaled. With no active screen the
        // file is still loaded and 1 returned.
        uint32_t rows = std::min(img.height, pf.height()), cols = std::min(img.width, pf.width());
        for (uint32_t r = 0; r < rows; ++r) {
            // Rows are packed without padding, and the offset uses the image's full width even
            // when columns are cropped. Each pixel is stored blue, green, red.
            const uint8_t* p = img.pixels + static_cast<size_t>(r) * img.width * 3;
            for (uint32_t c = 0; c < cols; ++c, p += 3)
                pf.put_pixel(c, r, static_cast<uint32_t>(p[2]) << 16 | p[1] << 8 | p[0]);
        }
    }
    // The pixels belong to this function once loaded, whether or not they were drawn.
    std::free(img.pixels);
    return 1;
}

void screen_draw_startscreen()
{
    lock l(mu);
    if (!active())
        return;
    int w = static_cast<int>(pf.width()), h = static_cast<int>(pf.height());
    if (w <= 0 || h <= 0)
        return;
    screen_clear(0xFFFFFF);
    // The top tenth is a grey ramp from black: at height 1920 it has 192 rows, and the last, 191,
    // gets level 254.
    for (int y = 0; y < 4 * h / 40; ++y) {
        uint32_t g = static_cast<uint32_t>(2560 * y / h);
        for (int x = 0; x < w; ++x)
            pf.put_pixel(x, y, (g << 16) + (g << 8) + g);
    }
    // Six colour bars fill the last six fortieths of the height: red, green and blue fading out to
    // the right, then the same three fading in. Each bar ends on the formula the next one starts
    // with, so no gap appears when the height is not a multiple of 40.
    for (int k = 34; k < 40; ++k)
        for (int y = k * h / 40; y < (k + 1) * h / 40; ++y)
            for (int x = 0; x < w; ++x) {
                auto v = static_cast<uint32_t>(255 * x / w);
                static const int shift[3] = {16, 8, 0};
                uint32_t c = k < 37 ? (255 - v) << shift[k - 34] : v << shift[k - 37];
                pf.put_pixel(x, y, c);
            }
    char line[100];
    struct rev_line {
        const char* id;
        int skip;
        int row;
    };
    // skip is the number of leading characters to leave out, row the text's position in fortieths
    // of the height. An entry with no value leaves its row empty.
    static const rev_line revs[] = {{"qarn_rev", 5, 6}, {"space_num", 0, 8}, {"bld_date", 0, 10}, {"bld_time", 0, 12}};
    for (const rev_line& r : revs) {
        const char* t = rev_get(r.id);
        if (!t)
            continue;
        size_t n = 0;
        // Stops at the terminator, so a value shorter than skip prints as empty instead of being
        // read past its end.
        while (n < static_cast<size_t>(r.skip) && t[n])
            ++n;
        std::snprintf(line, sizeof line, "   %s", t + n);
        screen_print(line, 0, static_cast<uint32_t>(r.row * h / 40), 0x000000);
    }
    hwp_profile p = hwp_get();
    std::snprintf(line, sizeof line, "   %s%d board", hwp_long_nm_get(p.platform), static_cast<int>(p.revision & 0xFF));
    screen_print(line, 0, static_cast<uint32_t>(18 * h / 40), 0x000000);
    // Rows 32 and 33 lie just above the colour bars: at height 1920 with cells of 48, the second
    // line ends where the bars begin, at 1632.
    screen_print("Welcome to FYX:", 0, static_cast<uint32_t>(32 * h / 40), 0xCFCFCF);
    screen_print("Quintor", 0, static_cast<uint32_t>(33 * h / 40), 0xCFCFCF);
    // Shown from here, so a caller need not invalidate after it.
    screen_invalidate();
}
