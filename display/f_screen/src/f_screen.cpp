/*
 * Registers one table of display commands and runs its handlers. The drawing handlers take the
 * screen guard, answer with an error unless a started screen is active, draw, and invalidate while
 * the guard is still held. dpat leaves its drawing to f_screen_pattern, and dfig splits into a
 * line helper and an area helper. lvsm measures a VSYNC value and can pass it through the two trim
 * functions at the end, which store it in a form that can be checked on reading. lcdl, lcid and
 * lcfr take no guard here.
 */
#include "f_screen/f_screen.h"

#include "core/core_assert.h"
#include "screen/screen.h"
#include "screenconf/screenconf.h"
#include "trim/trim.h"

namespace {

// The third column has as many placeholders as the largest count the handler accepts, for example
// eight for dbox and ten for dfig. Change both together.
const dcp_cmd_row f_screen_cmd_tab[] = {
    {"dbox", "(...)", "%v,%v,%v,%v,%v,%v,%v,%v", "box(x,y,w,h,a,r,g,b)", do_scr_dbox, DCP_GRP_PRODUCTION},
    {"dpat", "(0-0x2f,0-255)", "%v,%v", "pattern(mode)", do_scr_dpat, DCP_GRP_PRODUCTION},
    {"dfig", "(...)", "%v,%v,%v,%v,%v,%v,%v,%v,%v,%v", "figure(act,x0,y0,x1,y1,w,a,r,g,b)", do_scr_dfig,
     DCP_GRP_PRODUCTION},
    {"dclr", "(0-0xff)[,(0-0xff)[,(0-0xff)[,(0-0xff)]]]", "%v,%v,%v,%v", "clear(alpha,r,g,b)", do_scr_dclr,
     DCP_GRP_PRODUCTION},
    {"dtxt", "(0-240),(0-320),(0-255),(0-255),(0-255),(a-z,A-Z)", "%v,%v,%v,%v,%v,%s", "text(x,y,r,g,b,str)",
     do_scr_dtxt, DCP_GRP_PRODUCTION},
    {"lcdl", "(0-2)[,(0-1)]", "%v,%v", "load(mode)", do_scr_lcdl, DCP_GRP_PRODUCTION},
    {"lvsm", "[(1-2)]", "%v", "LCD VSYNC Measurement", do_scr_lvsm, DCP_GRP_PRODUCTION},
    {"lcid", "[(0-5)][,(0-6)]", "%v,%d", "lcd_id(mode[,sub_mode])", do_scr_lcid, DCP_GRP_PRODUCTION},
    {"dimg", "a...z", "%s", "image(file)", do_scr_dimg, DCP_GRP_PRODUCTION},
    {"lcfr", "(1-2)[,(30-60)]", "%v,%v", "change_frame-rate(fps)", do_scr_lcfr, DCP_GRP_PRODUCTION},
    DCP_CMD_END,
};
dcp_cmd_lnk f_screen_cmd_lnk;

constexpr uint32_t VSYNC_TRIM_ID = 28;

// A handler reads its values only for a count it knows (1 to max).
int known(int count, int max) { return count >= 1 && count <= max ? count : 0; }

// Values wider than a byte are cut, not refused: 0x1FF is read as 0xFF.
uint32_t byte(int n, const dcp_val* v, int i) { return dcp_uint(n, v, i) & 0xFF; }

// Takes three neighbouring values, red first, so 255, 128, 0 gives 0xFF8000.
uint32_t rgb(int n, const dcp_val* v, int first)
{
    return byte(n, v, first) << 16 | byte(n, v, first + 1) << 8 | byte(n, v, first + 2);
}

// An active screen that was started: one that draws.
bool drawable() { return screen_get_active() != SCREEN_NONE && screen_width() != 0; }

// The invalidate runs while the result is being worked out, so its failure reaches the answer.
// Call it after drawing, with the guard still held.
int shown(int id, const char* name) { return dcp_answer(id, name, dcp_ok_if(screen_invalidate() != 0), DCP_BLANK); }

int blank(int id, const char* name, int result) { return dcp_answer(id, name, result, DCP_BLANK); }

// Line of dfig: values act, x0, y0, x1, y1, width, a, r, g, b.
int fig_line(int n, const dcp_val* v, uint32_t w, uint32_t h)
{
    // The values are unsigned, so the single upper comparison below is a full range check.
    uint32_t x0 = dcp_uint(n, v, 1), y0 = dcp_uint(n, v, 2);
    // The end point falls back to the last column and row, which makes a line without one run to
    // the bottom right corner.
    uint32_t x1 = dcp_uint(n, v, 3, w - 1), y1 = dcp_uint(n, v, 4, h - 1);
    // The colour starts at value 7; value 6, the alpha, is not read.
    uint32_t width = dcp_uint(n, v, 5, 1), c = rgb(n, v, 7);
    if (x0 >= w || y0 >= h || x1 >= w || y1 >= h)
        return DCP_SYNTAX;
    // Width is built from parallel lines one pixel apart: a horizontal line at y 10 with width 3
    // fills rows 10, 11 and 12, and a vertical one grows to the right. Width 0 draws nothing and
    // still returns DCP_OK.
    for (uint32_t i = 0; i < width; ++i) {
        screen_line(x0, y0, x1, y1, c);
        bool horizontal = y0 == y1, vertical = x0 == x1;
        if (horizontal && vertical)
            continue;  // a point is drawn again in place
        if (horizontal) {
            ++y0;
            ++y1;
        } else if (vertical) {
            ++x0;
            ++x1;
        } else {
            // A slanted line is drawn once, whatever width was asked for.
            break;
        }
    }
    return DCP_OK;
}

// Box and ellipse of dfig: values act, x, y, w, h, (unused), r, g, b.
int fig_area(int count, const dcp_val* v, uint32_t sw, uint32_t sh, bool ellipse)
{
    // An area has nine values where a line has ten, so the raw count is judged again: 10 turns
    // into 0 here and the values fall back to their defaults.
    int n = known(count, 9);
    uint32_t x = dcp_uint(n, v, 1), y = dcp_uint(n, v, 2);
    uint32_t w = dcp_uint(n, v, 3, sw), h = dcp_uint(n, v, 4, sh), c = rgb(n, v, 6);
    if (x >= sw || y >= sh || w == 0 || h == 0)
        return DCP_SYNTAX;
    if (ellipse) {
        // The request gives a corner and a size, the ellipse call takes a centre: x 10 with w 40
        // is centred on 30. The clipping below applies to boxes alone.
        screen_ellipse(x + w / 2, y + h / 2, w, h, c, 1);
        return DCP_OK;
    }
    // Compared with the room left instead of testing x + w, which could overflow for a huge w. The
    // check above ensures x < sw, so the subtraction cannot wrap: sw 240, x 200, w 100 is cut to
    // 40.
    if (w > sw - x)
        w = sw - x;
    if (h > sh - y)
        h = sh - y;
    screen_rectangle(x, y, w, h, c, c, 1);
    return DCP_OK;
}

} // namespace

void f_screen_init() { dcp_cmd_add(f_screen_cmd_tab, &f_screen_cmd_lnk); }

// The string literal is always true, so the test is just the comparison; DCP_HELP is the highest
// action accepted.
#define CHECK_ACTION(action) FYX_ASSERT((action) <= DCP_HELP && "FALSE")

int do_scr_dbox(int id, unsigned action, int count, dcp_val* p_val)
{
    CHECK_ACTION(action);
    if (action == DCP_HELP)
        return DCP_OK;
    // Taken before drawable(), so the check and the drawing fall under one hold of the lock.
    screen_guard g;
    if (!drawable())
        return blank(id, "dbox", DCP_ERROR);
    int n = known(count, 8);
    // Alpha goes above the colour in bits 24 to 31: alpha 128 with pure red gives 0x80FF0000. dfig
    // and dclr leave their alpha out.
    uint32_t c = byte(n, p_val, 4) << 24 | rgb(n, p_val, 5);
    screen_rectangle(dcp_uint(n, p_val, 0), dcp_uint(n, p_val, 1), dcp_uint(n, p_val, 2), dcp_uint(n, p_val, 3), c, c,
                     1);
    return shown(id, "dbox");
}

int do_scr_dpat(int id, unsigned action, int count, dcp_val* p_val)
{
    CHECK_ACTION(action);
    if (action == DCP_HELP)
        return dcp_help(id, "dpat",
                        {"mode(0x0=tv,0x1=chess,0x2=invers chess,0x3=white,0x4=black)",
                         "mode(0x5=black on grey,0x6=medium grey,0x7=rgb stripes)",
                         "mode(0x8=black/medium grey lines, 0xA=red,0xB=green,0xC=blue)", " "});
    // A count other than 1 or 2 keeps mode 0, the tv pattern.
    uint32_t mode = 0, grey = 0;
    if (count == 1) {
        mode = dcp_uint(count, p_val, 0);
    } else if (count == 2) {
        mode = dcp_uint(count, p_val, 0);
        // A second value has a meaning for mode 14 alone. Mode 14 without it keeps grey 0 and so
        // clears to black.
        if (mode != 14)
            return DCP_SYNTAX;  // no answer line
        grey = byte(count, p_val, 1);
    }
    screen_guard g;
    if (!drawable())
        return blank(id, "dpat", DCP_ERROR);
    // f_screen_pattern takes a screen_guard of its own while this one is held, so the lock must
    // allow nesting on one thread.
    f_screen_pattern(mode, grey);
    return shown(id, "dpat");
}

int do_scr_dfig(int id, unsigned action, int count, dcp_val* p_val)
{
    CHECK_ACTION(action);
    if (action == DCP_HELP)
        return DCP_OK;
    screen_guard g;
    if (!drawable())
        return blank(id, "dfig", DCP_ERROR);
    int n = known(count, 10);
    uint32_t w = screen_width(), h = screen_height();
    int r;
    switch (byte(n, p_val, 0)) {
    case 0: r = fig_line(n, p_val, w, h); break;
    case 1: r = fig_area(count, p_val, w, h, false); break;
    case 2: r = fig_area(count, p_val, w, h, true); break;
    default: return blank(id, "dfig", DCP_ERROR);
    }
    // Runs even when the helper refused its values; its result is dropped and the answer carries
    // r.
    screen_invalidate();
    return blank(id, "dfig", r);
}

int do_scr_dclr(int id, unsigned action, int count, dcp_val* p_val)
{
    CHECK_ACTION(action);
    if (action == DCP_HELP)
        return DCP_OK;
    screen_guard g;
    if (!drawable())
        return blank(id, "dclr", DCP_ERROR);
    // Value 0 is the alpha and is skipped, so the colour starts at value 1.
    screen_clear(rgb(known(count, 4), p_val, 1));
    return shown(id, "dclr");
}

int do_scr_dtxt(int id, unsigned action, int count, dcp_val* p_val)
{
    CHECK_ACTION(action);
    if (action == DCP_HELP)
        return DCP_OK;
    int n = known(count, 6);
    uint32_t x = dcp_uint(n, p_val, 0), y = dcp_uint(n, p_val, 1);
    const char* text = dcp_text(n, p_val, 5);
    screen_guard g;
    // The size is asked for only once drawable() has passed. Just the start of the text is checked
    // against the screen, not its extent.
    if (!drawable() || !text || x >= screen_width() || y >= screen_height())
        return blank(id, "dtxt", DCP_ERROR);
    screen_print(text, x, y, rgb(n, p_val, 2));
    return shown(id, "dtxt");
}

int do_scr_lcdl(int id, unsigned action, int count, dcp_val* p_val)
{
    CHECK_ACTION(action);
    if (action == DCP_HELP)
        return DCP_OK;
    if (count != 1 && count != 2)
        return blank(id, "lcdl", DCP_ERROR);
    uint32_t index = dcp_uint(count, p_val, 0);
    if (index < 1 || index > 3)
        return blank(id, "lcdl", DCP_ERROR);
    // Commands count screens from 1, the screen calls from 0: index 2 starts screen 1.
    uint32_t screen = index - 1;
    const screenconf* cfg = screenconf_get(screen);
    // An explicit second value wins, any nonzero counting as 1. Otherwise the configuration
    // decides, and a missing configuration means no start screen.
    uint32_t start_screen = count == 2 ? (dcp_uint(count, p_val, 1) != 0) : (cfg && !cfg->no_start_screen);
    return blank(id, "lcdl", dcp_ok_if(screen_start(screen, start_screen) == 1));
}

int do_scr_lvsm(int id, unsigned action, int count, dcp_val* p_val)
{
    CHECK_ACTION(action);
    if (action == DCP_HELP)
        return dcp_help(id, "lvsm", {"Measure LCD VSYNC period.", " "});
    // The mode is a byte, and any count but one means mode 0, which measures without storing.
    uint32_t mode = count == 1 ? byte(count, p_val, 0) : 0;
    screen_guard g;
    // Being active is enough here; unlike the drawing commands, this does not ask for a nonzero
    // width.
    if (screen_get_active() == SCREEN_NONE)
        return blank(id, "lvsm", DCP_ERROR);
    uint32_t value = 0;
    switch (mode) {
    case 0:
        if (!screen_measure_vsync(&value))
            return blank(id, "lvsm", DCP_ERROR);
        break;
    // The chain stops at the first failure, so a failed measurement never overwrites the stored
    // value.
    case 1:
        // The unit holds 16 bits: a wider value is not stored.
        if (!screen_measure_vsync(&value) || value > 0xFFFF || !f_screen_save_vsync(value))
            return blank(id, "lvsm", DCP_ERROR);
        break;
    case 2:
        if (!f_screen_load_vsync(&value))
            return blank(id, "lvsm", DCP_ERROR);
        break;
    default:
        return blank(id, "lvsm", DCP_SYNTAX);
    }
    dcp_printf(id, "lvsm", "0x%X", value);
    return DCP_OK;
}

int do_scr_lcid(int id, unsigned action, int count, dcp_val* p_val)
{
    CHECK_ACTION(action);
    if (action == DCP_HELP)
        return dcp_help(id, "lcid", {"Print LCD HW ID."});
    int n = count == 1 || count == 2 ? count : 0;
    char text[256] = "";
    if (!screen_get_lcdid(byte(n, p_val, 0), byte(n, p_val, 1), text))
        return dcp_answer(id, "lcid", DCP_ERROR, DCP_EMPTY);
    // The id goes through "%s", so a percent sign in it is not taken as a format.
    dcp_printf(id, "lcid", "%s", text);
    return DCP_OK;
}

int do_scr_dimg(int id, unsigned action, int count, dcp_val* p_val)
{
    CHECK_ACTION(action);
    if (action == DCP_HELP)
        return dcp_help(id, "dimg", {"Load and display image file"});
    // Comes before the load, so a later failure shows in the return value alone.
    dcp_empty(id, "dimg", DCP_BLANK);
    const char* path = dcp_text(count, p_val, 0);
    screen_guard g;
    if (!drawable() || !path || !screen_load_image(path))
        return DCP_ERROR;
    screen_invalidate();
    return DCP_OK;
}

int do_scr_lcfr(int id, unsigned action, int count, dcp_val* p_val)
{
    CHECK_ACTION(action);
    if (action == DCP_HELP)
        return dcp_help(id, "lcfr", {"LCD change / read frame-rate."});
    int n = count == 1 || count == 2 ? count : 0;
    uint32_t mode = dcp_uint(n, p_val, 0, 1);
    int32_t fps = dcp_int(n, p_val, 1, 45);
    // Only a given rate is checked: 45 passes, 47 is a syntax error. The check also applies to
    // mode 2, which does not use the rate.
    if (n == 2 && (fps < 30 || fps > 60 || fps % 5 != 0))
        return blank(id, "lcfr", DCP_SYNTAX);
    switch (mode) {
    case 1:
        return blank(id, "lcfr", dcp_ok_if(screen_set_framerate(fps) != 0));
    case 2: {
        int32_t now = 0;
        if (!screen_get_framerate(&now))
            return blank(id, "lcfr", DCP_ERROR);
        dcp_printf(id, "lcfr", "%d", static_cast<int>(now));
        return DCP_OK;
    }
    default:
        return blank(id, "lcfr", DCP_SYNTAX);
    }
}

int f_screen_save_vsync(uint32_t value)
{
    auto hi = static_cast<uint8_t>(value >> 8), lo = static_cast<uint8_t>(value);
    // The mirrored second half lets the reader detect a damaged unit: 0x411B is stored as 41 1B 1B
    // 41.
    const uint8_t b[4] = {hi, lo, lo, hi};
    return trim_wr(VSYNC_TRIM_ID, b, 4);
}

int f_screen_load_vsync(uint32_t* vsync)
{
    FYX_ASSERT(vsync);
    uint8_t b[4];
    // The size is tested before the read because b has room for four bytes. Halves that do not
    // mirror each other, such as 41 1B 1B 40, count as nothing stored.
    if (trim_get_size(VSYNC_TRIM_ID) != 4 || trim_rd(VSYNC_TRIM_ID, b) != 4 || b[0] != b[3] || b[1] != b[2])
        return 0;
    *vsync = b[0] * 256u + b[1];
    return 1;
}
