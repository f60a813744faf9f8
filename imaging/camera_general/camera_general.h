// The general chart test: five sub-tests (edge, colour, flare, solarization,
// resolution) on the luminance and chroma planes of a captured YUV picture
// of the factory chart (read in place where the picture has them as such,
// else copied once). The edge sub-test finds the four red markers and
// checks the geometry; the others read the chart by the markers it found
// and moved inward.
//
// Result words: 0 passed; 1 no markers (the edge sub-test did not accept
// them); else a reason bit (16, 32, 64) OR 256 shifted left by each failing
// item. Every area a sub-test reads must lie inside the picture: one that
// does not fails its item instead of being read.
//
// Threads: runs on the commanding thread. The parameter records are not
// locked; the camera commands' lock serialises runs and parameter access.
#pragma once

#include <cstddef>
#include <cstdint>

struct cam_gen_req {
    const uint8_t* p_img;
    uint32_t width;
    uint32_t height;
};
struct cam_gen_res {
    uint32_t word[5];  // edge, colour, flare, solarization, resolution
};
struct cam_gen_size {
    uint32_t width, height;
};
struct cam_gen_planes {
    const uint8_t* p_y;
    uint8_t* p_u;  // one sample per pixel pair: index cam_gen_chroma_at
    uint8_t* p_v;
    // Rows that share one chroma row; 0 or 1 is a chroma row per row, index
    // (width * y + x) / 2. Above 1, width is the picture's.
    uint32_t c_div = 0;
    uint32_t width = 0;
};
// The chroma index of the pixel at plane index i.
inline size_t cam_gen_chroma_at(const cam_gen_planes* p, size_t i)
{
    if (p->c_div <= 1)
        return i / 2;
    size_t y = i / p->width, x = i - y * p->width;
    return y / p->c_div * (p->width / 2) + x / 2;
}
struct cam_gen_point {
    int32_t x, y;
};
struct cam_gen_rgb {
    uint8_t r, g, b;
};
struct cam_gen_hsv {
    uint16_t hue;  // degrees 0 to 359
    uint8_t sat;   // percent
    uint8_t val;   // percent
};
struct cam_gen_dat {
    cam_gen_size size;
    cam_gen_planes planes;
    uint32_t found;
    cam_gen_point mark[4];  // left top, right top, left bottom, right bottom
};
// A search or read rectangle: columns [x0, x1), rows [y0, y1).
struct cam_gen_rect {
    int32_t x0, x1, y0, y1;
};
struct cam_gen_edge_prm {
    uint8_t search;  // percent of width and height
    uint8_t margin;  // R - G and R - B at least this
    uint32_t min_run;
};
struct cam_gen_profile {
    const uint8_t* p;
    int32_t step;
    int32_t n;
    uint8_t bright_min, dark_min;
};
struct cam_gen_levels {
    uint8_t a, b;
};
struct cam_gen_ctf_thr {
    uint8_t count;
    uint8_t contrast;
};

// The colour of one pixel from its Y and its pair's U and V (integer BT.601
// studio range, each channel clamped to a byte).
inline cam_gen_rgb cam_gen_yuv_rgb(int32_t y, int32_t u, int32_t v)
{
    int32_t c = (y - 16) * 1192;
    u -= 128, v -= 128;
    auto clamp = [](int32_t x) { return static_cast<uint8_t>(x < 0 ? 0 : x > 255 ? 255 : x); };
    return {clamp((c + 1634 * v) >> 10), clamp((c - 833 * v - 400 * u) >> 10), clamp((c + 2066 * u) >> 10)};
}

enum : uint32_t { CAM_GEN_FAIL = 16 };
constexpr uint32_t cam_gen_item(int k) { return 256u << k; }

// Whether the per-pixel loops may use AVX2: set by camera_general_init from
// the processor (a test clears it to check the SSE2 loops as well).
extern bool cam_gen_avx2;

void camera_general_init();
// 1 when the five sub-tests ran and res was filled; 0 (res untouched) for a
// missing picture, an odd size, a layout without chroma or no memory.
int camera_general_do_test(const cam_gen_req* req, cam_gen_res* res);
int camera_general_get_param(uint16_t number, uint32_t* value);  // 1 known, else 0
int camera_general_set_param(uint16_t number, uint32_t value);   // cut to the parameter's width
int cam_gen_get_itemtype(uint16_t number);  // 0 below 16, 1 edge ... 5 resolution, 6 above 95

// The three planes copied into the caller's buffers (p_y among them): a
// chroma row per row.
int cam_gen_extract_yuv(const cam_gen_req* req, const cam_gen_planes* planes);
// The planes of the picture as a run reads them, and the copies they need.
struct cam_gen_frame {
    cam_gen_planes planes;
    uint8_t* work;          // the copies, the caller's to free (also when none were made)
    uint32_t rest0, rest1;  // rows [rest0, rest1) not yet copied
};
// Y in place where the picture has a Y plane of its own, chroma rows copied
// once each (c_div the rows that share one). Else as cam_gen_extract_yuv;
// for packed Y U Y V only the top and bottom edge_rows rows (the marker
// search's) at first, cam_gen_frame_rest copying the rest.
int cam_gen_frame_planes(const cam_gen_req* req, uint32_t edge_rows, cam_gen_frame* f);
void cam_gen_frame_rest(const cam_gen_req* req, cam_gen_frame* f);
void camera_general_get_rgb(const cam_gen_planes* planes, const cam_gen_size* size, const cam_gen_point* pos,
                            cam_gen_rgb* rgb);
void camera_general_get_hsv(const cam_gen_rgb* rgb, cam_gen_hsv* hsv);
// Whether the rectangle lies inside the picture (and has at least one pixel).
bool cam_gen_inside(const cam_gen_size* size, const cam_gen_rect& r);

void cam_gen_edge_init();
uint32_t cam_gen_edge_do_test(cam_gen_dat* dat);
int cam_gen_edge_get_param(uint16_t index, uint32_t* value);
int cam_gen_edge_set_param(uint16_t index, uint32_t value);
// The rows at the top and at the bottom of a picture the marker search reads.
uint32_t cam_gen_edge_rows(uint32_t height);
int cam_gen_find_redblk(const cam_gen_planes* planes, const cam_gen_size* size, const cam_gen_rect* rect,
                        const cam_gen_edge_prm* prm, cam_gen_point* found);
// The red test of n pixels of one row from plane index i into m (1 red),
// each pair's chroma worked out once: what the search reads. 1 when any of
// them is red.
int cam_gen_red_row(const cam_gen_planes* planes, size_t i, int32_t n, int32_t margin, uint8_t* m);
int cam_gen_isredpix(const cam_gen_planes* planes, const cam_gen_size* size, const cam_gen_point* pos,
                     const cam_gen_edge_prm* prm);

void cam_gen_color_init();
uint32_t cam_gen_color_do_test(const cam_gen_dat* dat);
int cam_gen_color_get_param(uint16_t index, uint32_t* value);
int cam_gen_color_set_param(uint16_t index, uint32_t value);
// Average over the rectangle with both ends included; false when it has no pixels.
bool cam_gen_get_avgrgb(const cam_gen_planes* planes, const cam_gen_size* size, const cam_gen_rect* r,
                        cam_gen_rgb* rgb);
// The last run's measurement of patch k (white, red, green, blue).
void cam_gen_color_measured(int k, cam_gen_hsv* hsv, cam_gen_rgb* rgb);

void cam_gen_flare_init();
uint32_t cam_gen_flare_do_test(const cam_gen_dat* dat);
int cam_gen_flare_get_param(uint16_t index, uint32_t* value);
int cam_gen_flare_set_param(uint16_t index, uint32_t value);
int cam_gen_mountain_chk(const cam_gen_profile* profile, const cam_gen_levels* levels, uint32_t expected);

void cam_gen_solarization_init();
uint32_t cam_gen_solarization_do_test(const cam_gen_dat* dat);
int cam_gen_solarization_get_param(uint16_t index, uint32_t* value);
int cam_gen_solarization_set_param(uint16_t index, uint32_t value);

void cam_gen_resolution_init();
uint32_t cam_gen_resolution_do_test(const cam_gen_dat* dat);
int cam_gen_resolution_get_param(uint16_t index, uint32_t* value);
int cam_gen_resolution_set_param(uint16_t index, uint32_t value);
void cam_gen_make_ydat(const cam_gen_planes* planes, const cam_gen_size* size, uint32_t region,
                       const cam_gen_point* start, const cam_gen_size* rsize, uint8_t* buf);
int cam_gen_chk_ctf(const uint8_t* buf, const cam_gen_size* rsize, const cam_gen_ctf_thr* thr);
