// The numbered test patterns of dpat, each drawn on the whole active screen.
#include "f_screen/f_screen.h"

#include "screen/screen.h"

namespace {

constexpr uint32_t WHITE = 0xFFFFFF, BLACK = 0, GREY = 0x7F7F7F, RED = 0xFF0000, GREEN = 0x00FF00, BLUE = 0x0000FF,
                   MAGENTA = 0xFF00FF;

// Passes the same colour twice for a plain fill; pattern 5 needs two colours and calls
// screen_rectangle directly.
void box(uint32_t x, uint32_t y, uint32_t w, uint32_t h, uint32_t c) { screen_rectangle(x, y, w, h, c, c, 1); }

// Squares have sides of n pixels, and the parity of column plus row picks the colour. The top left
// square gets `even`; with n 16, pixel (20, 5) is in square 1 + 0 and gets `odd`. An n of 0 would
// divide by zero, so it draws nothing.
void chess(uint32_t w, uint32_t h, uint32_t n, uint32_t odd, uint32_t even)
{
    if (n == 0)
        return;
    for (uint32_t y = 0; y < h; ++y)
        for (uint32_t x = 0; x < w; ++x)
            screen_put_pixel(x, y, ((x / n + y / n) & 1) ? odd : even);
}

// Row 0 takes `even`, so pattern 26 starts with a white row at the top and pattern 27 with a black
// one.
void hstripes(uint32_t w, uint32_t h, uint32_t odd, uint32_t even)
{
    for (uint32_t y = 0; y < h; ++y)
        screen_line(0, y, w - 1, y, (y & 1) ? odd : even);
}

void vstripes(uint32_t w, uint32_t h, uint32_t odd, uint32_t even)
{
    for (uint32_t x = 0; x < w; ++x)
        screen_line(x, 0, x, h - 1, (x & 1) ? odd : even);
}

// Channel by channel from a to b: a + (b - a) * num / den.
uint32_t blend(uint32_t a, uint32_t b, int64_t num, int64_t den)
{
    // The gradients pass size - 1, which is 0 on a screen one pixel wide or high.
    if (den == 0)
        den = 1;
    uint32_t c = 0;
    for (int s = 0; s <= 16; s += 8) {
        // Signed 64-bit values let a channel fall as well as rise: from 255 to 0 at 1/3 gives 255
        // - 85 = 170.
        int64_t ca = a >> s & 0xFF, cb = b >> s & 0xFF;
        c |= static_cast<uint32_t>((ca + (cb - ca) * num / den) & 0xFF) << s;
    }
    return c;
}

// Dividing by w - 1 makes the first column exactly a and the last exactly b.
void hgradient(uint32_t w, uint32_t h, uint32_t a, uint32_t b)
{
    for (uint32_t x = 0; x < w; ++x)
        screen_line(x, 0, x, h - 1, blend(a, b, x, int64_t{w} - 1));
}

void vgradient(uint32_t w, uint32_t h, uint32_t a, uint32_t b)
{
    for (uint32_t y = 0; y < h; ++y)
        screen_line(0, y, w - 1, y, blend(a, b, y, int64_t{h} - 1));
}

void dgradient(uint32_t w, uint32_t h, uint32_t a, uint32_t b)
{
    for (uint32_t i = 0; i < w + h; ++i) {
        uint32_t c = 0;
        for (int s = 0; s <= 16; s += 8) {
            int64_t ca = a >> s & 0xFF, cb = b >> s & 0xFF;
            c |= static_cast<uint32_t>((ca + (i % 256) * (cb - ca) / 255) & 0xFF) << s;
        }
        if (i < w)
            screen_line(0, i, i, 0, c);
        else if (i < h)
            screen_line(0, i, w - 1, i - w, c);
        else
            screen_line(i - h, h - 1, w - 1, i - w, c);
    }
}

void tv(uint32_t w, uint32_t h)
{
    // The picture is eight bands of height bh, and the additions round the divisions: 240 x 320
    // gives bw 30, bh 40 and qw 60.
    uint32_t bw = (w + 1) / 8, bh = (h + 2) / 8, qw = (w + 1) / 4;
    for (uint32_t i = 0; i < 8; ++i) {
        // Reaches 119 at i 7, so the top band holds the dark greys from 0 and the second the light
        // ones from 255 down to 136. Multiplying by 0x10101 copies the level into all three
        // channels.
        uint32_t g = (256 * i) / 15;
        box(i * bw, 0, bw, bh, g * 0x10101);
        box(i * bw, bh, bw, bh, (255 - g) * 0x10101);
    }
    // Under each colour of row2 stands its inverse in row3, except that the one under blue has
    // 0x7F in its low channel instead of 0.
    const uint32_t row2[4] = {WHITE, GREEN, BLUE, RED}, row3[4] = {BLACK, MAGENTA, 0xFFFF7F, 0x00FFFF};
    for (uint32_t i = 0; i < 4; ++i) {
        box(i * qw, 2 * bh, qw, bh, row2[i]);
        box(i * qw, 3 * bh, qw, bh, row3[i]);
    }
    // Two bands with narrow side edges, the second with black and white swapped.
    for (uint32_t k = 0; k < 2; ++k) {
        uint32_t y = (4 + k) * bh, edge = k ? WHITE : BLACK, mid = k ? BLACK : WHITE;
        box(0, y, 3, bh, edge);
        box(3, y, w - 5, bh, mid);
        box(w - 2, y, 3, bh, edge);
    }
    uint32_t y = 6 * bh;
    box(0, y, w + 1, bh, WHITE);
    // Of three neighbouring columns one is black in the lower half, one in the upper half and one
    // stays white. The bound is written x + 9 < w because w - 9 would wrap on a very narrow
    // screen.
    for (uint32_t x = 9; x + 9 < w; ++x) {
        if (x % 3 == 0)
            screen_line(x, y + bh / 2, x, 7 * bh - 1, BLACK);
        else if (x % 3 == 1)
            screen_line(x, y, x, y + bh / 2 - 1, BLACK);
    }
    box(0, 7 * bh, w + 1, bh, GREY);
}

void green_ramp(uint32_t w, uint32_t h)
{
    for (uint32_t x = 0; x < w; ++x) {
        // x stays below w, so the level stays below 256 and does not spill into red: on width 240
        // the last column gets 254.
        screen_line(x, 0, x, h / 2 - 1, ((256 * x) / w) << 8);
        screen_line(x, h / 2, x, h - 1, ((256 * (w - x)) / w) << 8);
    }
}

void crosstalk_v(uint32_t w, uint32_t h)
{
    // The three columns fill the width: 240 gives s 86 and c 68, with the right one starting at
    // 154. The centre column is white apart from its middle fifth.
    uint32_t s = w / 2 - w / 7, c = 2 * w / 7;
    box(0, 0, s, h, GREY);
    box(s, 0, c, 2 * h / 5, WHITE);
    box(s, 2 * h / 5, c, h / 5, GREY);
    box(s, 3 * h / 5, c, 2 * h / 5, WHITE);
    box(w / 2 + w / 7, 0, s, h, GREY);
}

// Uses the same column split as crosstalk_v, but white appears only in the middle fifth of the
// height, on both sides of a grey centre.
void crosstalk_h(uint32_t w, uint32_t h)
{
    uint32_t s = w / 2 - w / 7, y = 2 * h / 5;
    box(0, 0, w, 2 * h / 5, GREY);
    box(0, y, s, h / 5, WHITE);
    box(s, y, 2 * w / 7, h / 5, GREY);
    box(w / 2 + w / 7, y, s, h / 5, WHITE);
    box(0, 3 * h / 5, w, 2 * h / 5, GREY);
}

void uniformity(uint32_t w, uint32_t h)
{
    box(0, 0, w, h, BLACK);
    screen_line(0, 0, w - 1, 0, WHITE);
    screen_line(0, h - 1, w - 1, h - 1, WHITE);
    screen_line(0, 0, 0, h, WHITE);
    screen_line(w - 1, 0, w - 1, h, WHITE);
    const struct {
        // Rows are spaced a fifth of the height apart around the centre: 32, 96, 160, 224 and 288
        // for h 320.
        uint32_t y, c;
    } rows[] = {{h / 2 - 2 * h / 5, WHITE}, {h / 2 - h / 5, 0xC0C0C0}, {h / 2, WHITE},
                {h / 2 + h / 5, 0xC0C0C0},  {h / 2 + 2 * h / 5, WHITE}};
    for (const auto& r : rows)
        screen_line(0, r.y, w - 1, r.y, r.c);
    // Drawn after the rows, so white covers the grey ones where they cross.
    for (uint32_t x : {w / 2 - w / 3, w / 2, w / 2 + w / 3})
        screen_line(x, 0, x, h - 1, WHITE);
}

// Red rises from left to right and green from top to bottom, while blue runs through its range
// once per quarter of the height.
void rgb_ramp(uint32_t w, uint32_t h)
{
    uint32_t q = h / 4;
    for (uint32_t y = 0; y < h; ++y) {
        uint32_t green = h > 1 ? 255 * y / (h - 1) : 0;
        uint32_t blue = 0;
        // With q 1 the division would be by zero, and with q 0 the remainder would be too, so
        // screens lower than 8 rows keep blue at 0.
        if (q > 1)
            blue = static_cast<uint32_t>(static_cast<int64_t>(static_cast<double>(y % q) / (q - 1) * 255.0)) & 0xFF;
        for (uint32_t x = 0; x < w; ++x) {
            uint32_t red = w > 1 ? 255 * x / (w - 1) : 0;
            screen_put_pixel(x, y, red << 16 | green << 8 | blue);
        }
    }
}

// mx and my are the top left of the far corner squares. They are fixed per pattern: 206 + 34 and
// 286 + 34 end at 240 x 320, 278 + 42 and 438 + 42 at 320 x 480.
void circle_marks(uint32_t w, uint32_t h, uint32_t d, uint32_t side, uint32_t mx, uint32_t my)
{
    box(0, 0, w, h, BLACK);
    screen_ellipse(w / 2, h / 2, d, d, WHITE, 1);
    for (uint32_t x : {0u, mx})
        for (uint32_t y : {0u, my})
            box(x, y, side, side, WHITE);
}

// Only the white background follows the real screen size; all other coordinates are constants for
// 480 x 854.
void fixed_480x854(uint32_t w, uint32_t h)
{
    box(0, 0, w, h, WHITE);
    for (uint32_t cy : {48u, 256u, 427u, 599u, 806u})
        for (uint32_t cx : {80u, 240u, 400u})
            screen_ellipse(cx, cy, 76, 76, cx == 240 && cy == 427 ? RED : GREY, 1);
    for (uint32_t y : {47u, 255u, 426u, 597u, 805u})
        box(0, y, 480, 2, BLACK);
    for (uint32_t x : {79u, 239u, 399u})
        box(x, 0, 2, 854, BLACK);
    screen_line(0, 0, 479, 853, BLACK);
    screen_line(479, 0, 0, 853, BLACK);
}

void rgb_stripes(uint32_t w, uint32_t h)
{
    // Spare pixels go to the last stripe first, then the middle one: width 241 splits into 80, 80,
    // 81 and width 242 into 80, 81, 81.
    uint32_t t = w / 3, e1 = w % 3 == 2 ? 1 : 0, e2 = w % 3 ? 1 : 0;
    box(0, 0, t, h, RED);
    box(t, 0, t + e1, h, GREEN);
    box(2 * t + e1, 0, t + e2, h, BLUE);
}

using pattern_fn = void (*)(uint32_t w, uint32_t h, uint32_t grey);

// The lambda captures nothing, so it converts to a plain function pointer. The void casts keep
// unused parameters from raising warnings. A body may hold several statements, but a comma outside
// parentheses would split the macro argument.
#define PAT(body) [](uint32_t w, uint32_t h, uint32_t g) { (void)w, (void)h, (void)g; body; }

// The mode is the index, so the order matters. The size is repeated as the limit in
// f_screen_pattern; change both together. Entries 20 and 21 draw the same as 1 and 2.
const pattern_fn patterns[52] = {
    /* 0 */ PAT(tv(w, h)),
    /* 1 */ PAT(chess(w, h, 1, WHITE, BLACK)),
    /* 2 */ PAT(chess(w, h, 1, BLACK, WHITE)),
    /* 3 */ PAT(screen_clear(WHITE)),
    /* 4 */ PAT(screen_clear(BLACK)),
    /* 5 */ PAT(screen_rectangle(0, 0, w, h, WHITE, BLACK, 1)),
    /* 6 */ PAT(screen_clear(GREY)),
    /* 7 */ PAT(rgb_stripes(w, h)),
    /* 8 */ PAT(green_ramp(w, h)),
    /* 9 */ nullptr,
    /* 10 */ PAT(screen_clear(RED)),
    /* 11 */ PAT(screen_clear(GREEN)),
    /* 12 */ PAT(screen_clear(BLUE)),
    /* 13 */ nullptr,
    /* 14 */ PAT(screen_clear(g * 0x10101)),
    /* 15 */ PAT(fixed_480x854(w, h)),
    /* 16 */ PAT(crosstalk_v(w, h)),
    /* 17 */ PAT(crosstalk_h(w, h)),
    /* 18 */ PAT(chess(w, h, 16, WHITE, BLACK)),
    /* 19 */ PAT(chess(w, h, 16, 0xA0A0FF, GREY)),
    /* 20 */ PAT(chess(w, h, 1, WHITE, BLACK)),
    /* 21 */ PAT(chess(w, h, 1, BLACK, WHITE)),
    /* 22 */ PAT(chess(w, h, 2, WHITE, BLACK)),
    /* 23 */ PAT(chess(w, h, 2, BLACK, WHITE)),
    /* 24 */ PAT(hstripes(w, h, GREY, WHITE)),
    /* 25 */ PAT(hstripes(w, h, WHITE, GREY)),
    /* 26 */ PAT(hstripes(w, h, BLACK, WHITE)),
    /* 27 */ PAT(hstripes(w, h, WHITE, BLACK)),
    /* 28 */ PAT(vstripes(w, h, BLACK, WHITE)),
    /* 29 */ PAT(vstripes(w, h, WHITE, BLACK)),
    /* 30 */ PAT(box(0, 0, w, h, BLACK); box(w / 4, h / 4, w / 2, h / 2, WHITE)),
    /* 31 */ PAT(box(0, 0, w, h, WHITE); box(w / 4, h / 4, w / 2, h / 2, BLACK)),
    /* 32 */ PAT(hgradient(w, h, BLACK, WHITE)),
    /* 33 */ PAT(hgradient(w, h, BLACK, RED)),
    /* 34 */ PAT(hgradient(w, h, BLACK, GREEN)),
    /* 35 */ PAT(hgradient(w, h, BLACK, BLUE)),
    /* 36 */ PAT(vgradient(w, h, BLACK, WHITE)),
    /* 37 */ PAT(vgradient(w, h, BLACK, RED)),
    /* 38 */ PAT(vgradient(w, h, BLACK, GREEN)),
    /* 39 */ PAT(vgradient(w, h, BLACK, BLUE)),
    /* 40 */ PAT(dgradient(w, h, BLACK, WHITE)),
    /* 41 */ PAT(dgradient(w, h, BLACK, RED)),
    /* 42 */ PAT(dgradient(w, h, BLACK, GREEN)),
    /* 43 */ PAT(dgradient(w, h, BLACK, BLUE)),
    /* 44 */ PAT(uniformity(w, h)),
    /* 45 */ PAT(vstripes(w, h, 0x55AA55, 0xAA55AA)),
    /* 46 */ PAT(circle_marks(w, h, 56, 34, 206, 286)),
    /* 47 */ PAT(circle_marks(w, h, 68, 42, 278, 438)),
    /* 48 */ PAT(rgb_ramp(w, h)),
    /* 49 */ PAT(box(0, 0, w / 2, h, GREEN); box(w / 2, 0, w - w / 2, h, MAGENTA)),
    /* 50 */ PAT(vstripes(w, h, MAGENTA, GREEN)),
    /* 51 */ PAT(chess(w, h, 1, MAGENTA, GREEN)),
};

} // namespace

void f_screen_pattern(uint32_t mode, uint32_t grey)
{
    screen_guard g;
    uint32_t w = screen_width(), h = screen_height();
    // The range test must stand before the table lookup, and the null test covers the gaps at 9
    // and 13. No size means no started screen, and helpers that use w - 1 would wrap.
    if (w == 0 || h == 0 || mode >= 52 || !patterns[mode])
        return;
    patterns[mode](w, h, grey);
}
