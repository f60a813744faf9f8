// The general chart test: the colour functions and parameters, then each
// sub-test on hand-made planes where the edge of a rule matters, then the
// whole test on the chart with each of its perturbations.
#include "camera_general/camera_general.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "camconf/camconf.h"
#include "camera/camera.h"
#include "emu/emu_chart.h"

namespace {

// Exercises the chart test from single colours up to whole pictures. The fixture registers three
// cameras, one per picture layout, and renders a chart, converts it to a layout and returns the
// five result words. The helpers below it build planes, profiles and noise by hand, so that a case
// can sit exactly on a limit or be compared with a plain pixel-by-pixel reading of the same rule.
// The camera, the parameters and the choice of wide loop are global state: a test that changes the
// last two puts them back when it runs to its end.
class General : public ::testing::Test {
protected:
    // Camera 1 keeps its picture in layout 2, camera 2 in layout 0, camera 3 in 1.
    cam_prd_spec prd[3] = {
        {1, 1, "m", 7, "/", "/dev/video0", 2, 0, 2, "/dev/i2c-4", 0x20, "n0", 0},
        {2, 2, "m", 7, "/", "/dev/video2", 3, 0, 0, "/dev/i2c-4", 0x6c, "n1", 0},
        {3, 3, "m", 7, "/", "/dev/video4", 3, 0, 1, "/dev/i2c-4", 0x6c, "n2", 0},
    };
    void SetUp() override
    {
        camconf_init();
        camconf_set_prd_spec(prd, 3);
        camera_init();
    }
    void TearDown() override
    {
        // The selected camera outlives the fixture object, so it is put back to 0 here for
        // whatever test runs next.
        camera_set_current_camera(0);
        camera_init();
    }
    // The five words for a chart, or {} when the test did not run.
    std::vector<uint32_t> run_chart(const std::vector<std::string>& words, uint32_t w, uint32_t h, int layout)
    {
        // Words become a chart, the chart RGB pixels, and those the bytes of the wanted layout.
        // The request points into img, which therefore has to live until the test has returned.
        std::vector<uint8_t> rgb;
        emu_chart_rgb(emu_chart_parse(words), w, h, &rgb);
        std::vector<uint8_t> img = emu_chart_yuv(rgb, w, h, layout);
        // The picture's layout is not part of the request; it follows from the current camera, so
        // the camera has to match the layout the bytes were made in.
        camera_set_current_camera(layout == 0 ? 2 : layout == 1 ? 3 : 1);
        cam_gen_req req{img.data(), w, h};
        cam_gen_res res{};
        // An empty vector differs from any five words, so a comparison with an expected result
        // also fails when the run was refused.
        if (camera_general_do_test(&req, &res) != 1)
            return {};
        return {res.word, res.word + 5};
    }
};

using result = std::vector<uint32_t>;
// In order the words belong to the markers, the colour patches, the bars, the grey ramp and the
// resolution lines.
const result PASS = {0, 0, 0, 0, 0};

// The wide loops' forms this processor runs (SSE2, and AVX2 where it has
// it): a test of a wide loop sets each in turn.
std::vector<bool> avx2_or_not() { return cam_gen_avx2 ? std::vector<bool>{false, true} : std::vector<bool>{false}; }

// Planes of one size filled by the test.
struct planes {
    uint32_t w, h;
    // Y has one byte per pixel; U and V have one per two neighbouring pixels of a row, with no
    // sharing between rows.
    std::vector<uint8_t> y, u, v;
    cam_gen_dat dat{};
    planes(uint32_t w_, uint32_t h_, uint8_t yy = 16, uint8_t uu = 128, uint8_t vv = 128)
        : w(w_), h(h_), y(size_t{w_} * h_, yy), u(size_t{w_} * h_ / 2, uu), v(size_t{w_} * h_ / 2, vv)
    {
        dat.size = {w, h};
        // The pointers refer to this object's own vectors, so the vectors may be written but not
        // resized, and a copied object would still point at the first one's data.
        dat.planes = {y.data(), u.data(), v.data()};
    }
    void set(int32_t x, int32_t yy, uint8_t Y, uint8_t U, uint8_t V)
    {
        // Halving the pixel index finds the pair's chroma, so setting one pixel also recolours its
        // neighbour. Widths have to be even, or a pair would straddle two rows.
        size_t i = size_t{w} * static_cast<uint32_t>(yy) + static_cast<uint32_t>(x);
        y[i] = Y, u[i / 2] = U, v[i / 2] = V;
    }
    void fill(const cam_gen_rect& r, uint8_t Y, uint8_t U, uint8_t V)
    {
        // The ends x1 and y1 are exclusive. An odd x0 or x1 also changes the chroma of the pixel
        // just outside the rectangle.
        for (int32_t yy = r.y0; yy < r.y1; yy++)
            for (int32_t x = r.x0; x < r.x1; x++)
                set(x, yy, Y, U, V);
    }
    void marks(cam_gen_point a, cam_gen_point b, cam_gen_point c, cam_gen_point d)
    {
        // Marker order is top left, top right, bottom left, bottom right. Setting found lets a
        // sub-test run without the marker search before it.
        dat.found = 1;
        dat.mark[0] = a, dat.mark[1] = b, dat.mark[2] = c, dat.mark[3] = d;
    }
};

struct yuv {
    uint8_t y, u, v;
};
// The first YUV whose colour satisfies `want` (a search, so that the cases
// below name the HSV they need rather than magic bytes).
yuv find_yuv(const std::function<bool(const cam_gen_hsv&)>& want)
{
    // Two by two pixels are enough for one whole chroma pair per row; each candidate is written to
    // pixel (0, 0) and read back through the two colour functions.
    planes p(2, 2);
    for (int Y = 16; Y < 256; Y++)
        for (int U = 0; U < 256; U++)
            for (int V = 0; V < 256; V++) {
                p.set(0, 0, static_cast<uint8_t>(Y), static_cast<uint8_t>(U), static_cast<uint8_t>(V));
                cam_gen_point at{0, 0};
                cam_gen_rgb c;
                cam_gen_hsv s;
                camera_general_get_rgb(&p.dat.planes, &p.dat.size, &at, &c);
                camera_general_get_hsv(&c, &s);
                if (want(s))
                    return {static_cast<uint8_t>(Y), static_cast<uint8_t>(U), static_cast<uint8_t>(V)};
            }
    // The failure is recorded but does not stop the caller, which goes on with an all-zero colour.
    ADD_FAILURE() << "no such colour";
    return {};
}

TEST_F(General, ColourAndHsvOfThePartsExamples)
{
    // Traced for Y 81, U 90, V 240: red is (1192 * 65 + 1634 * 112) >> 10 = 254, while green comes
    // to -1 and blue to -2 before the clamp, so both read 0. White at Y 235 is 1192 * 219 >> 10 =
    // 254, and Y 255 would give 278 and is clamped to 255.
    struct {
        uint8_t y, u, v;
        cam_gen_rgb want;
    } rgb_cases[] = {
        {16, 128, 128, {0, 0, 0}},
        {235, 128, 128, {254, 254, 254}},
        {255, 128, 128, {255, 255, 255}},
        {81, 90, 240, {254, 0, 0}},
    };
    for (const auto& c : rgb_cases) {
        // The colour goes to the last pixel, index 3 with chroma index 1, so a wrong row step or
        // chroma index would read the untouched black pixels instead.
        planes p(2, 2);
        p.set(1, 1, c.y, c.u, c.v);
        cam_gen_point at{1, 1};
        cam_gen_rgb got;
        camera_general_get_rgb(&p.dat.planes, &p.dat.size, &at, &got);
        EXPECT_EQ(got.r, c.want.r) << int(c.y) << "," << int(c.u) << "," << int(c.v);
        EXPECT_EQ(got.g, c.want.g) << int(c.y);
        EXPECT_EQ(got.b, c.want.b) << int(c.y);
    }
    // Results are cut, not rounded: (255, 0, 43) lies 60 * 43 / 255 = 10.1 degrees short of 360,
    // which gives 349, and a value of 200 is 78.4 percent, which gives 78.
    struct {
        cam_gen_rgb in;
        cam_gen_hsv want;
    } hsv_cases[] = {
        {{255, 0, 0}, {0, 100, 100}},     {{0, 0, 0}, {0, 0, 0}},         {{0, 0, 255}, {240, 100, 100}},
        {{255, 0, 43}, {349, 100, 100}},  {{128, 128, 0}, {60, 100, 50}},  // R and G tie: counts as R
        {{100, 200, 100}, {120, 50, 78}},
    };
    for (const auto& c : hsv_cases) {
        cam_gen_hsv got;
        camera_general_get_hsv(&c.in, &got);
        EXPECT_EQ(got.hue, c.want.hue) << int(c.in.r) << "," << int(c.in.g) << "," << int(c.in.b);
        EXPECT_EQ(got.sat, c.want.sat) << int(c.in.r);
        EXPECT_EQ(got.val, c.want.val) << int(c.in.r);
    }
}

TEST_F(General, ParametersByNumber)
{
    const struct {
        uint16_t n;
        uint32_t def;
    } known[] = {
        {16, 20}, {17, 50}, {18, 5},  {32, 25}, {33, 50}, {34, 0},  {35, 20}, {36, 40}, {37, 50},
        {38, 0},  {39, 20}, {40, 30}, {41, 30}, {42, 0},  {43, 20}, {44, 30}, {45, 20}, {48, 100},
        {49, 80}, {64, 15}, {65, 20}, {80, 3},  {81, 40}, {82, 3},  {83, 35},
    };
    // Each number is read at its default, then set to a value wider than a byte and read back,
    // which shows the stored width: 0x1234 keeps 0x34 in a byte parameter.
    for (const auto& k : known) {
        uint32_t v = 0xdead;
        EXPECT_EQ(camera_general_get_param(k.n, &v), 1) << k.n;
        EXPECT_EQ(v, k.def) << k.n;
        EXPECT_EQ(camera_general_set_param(k.n, 0x1234), 1) << k.n;
        EXPECT_EQ(camera_general_get_param(k.n, &v), 1);
        EXPECT_EQ(v, k.n == 18 ? 0x1234u : 0x34u) << k.n;  // bytes but 18
    }
    // These numbers lie before, between and after the groups in use. A refused read has to leave
    // the caller's value as it was, which the 7 shows.
    for (uint16_t n : {0, 15, 19, 31, 46, 47, 50, 63, 66, 79, 84, 95, 96, 255, 65535}) {
        uint32_t v = 7;
        EXPECT_EQ(camera_general_get_param(n, &v), 0) << n;
        EXPECT_EQ(v, 7u);
        EXPECT_EQ(camera_general_set_param(n, 1), 0) << n;
    }
    // 300 does not fit a byte and is stored as 300 - 256 = 44, without an error.
    EXPECT_EQ(camera_general_set_param(17, 300), 1);
    uint32_t v = 0;
    camera_general_get_param(17, &v);
    EXPECT_EQ(v, 44u);
    EXPECT_EQ(camera_general_set_param(18, 0xfedcba98), 1);
    camera_general_get_param(18, &v);
    EXPECT_EQ(v, 0xfedcba98u);
    // The loop above has overwritten every parameter, and they persist from test to test, so the
    // defaults are restored here.
    camera_general_init();  // back to the defaults
    camera_general_get_param(18, &v);
    EXPECT_EQ(v, 5u);
    // The type is the number divided by 16, so 15 is still type 0, 16 to 31 are type 1 and 96
    // starts type 6, whether or not a parameter exists there.
    const struct {
        uint16_t n;
        int type;
    } types[] = {{0, 0}, {15, 0}, {16, 1}, {31, 1}, {32, 2}, {48, 3}, {64, 4}, {80, 5}, {95, 5}, {96, 6}};
    for (const auto& t : types)
        EXPECT_EQ(cam_gen_get_itemtype(t.n), t.type) << t.n;
}

TEST_F(General, PlanesFromEachLayoutAndRefusedPictures)
{
    // 4 x 2 pixels: Y 10 + i; pair k has U 100 + k, V 200 + k (per row in
    // layout 0, per two rows in layout 2).
    std::vector<uint8_t> l0 = {10, 100, 11, 200, 12, 101, 13, 201, 14, 102, 15, 202, 16, 103, 17, 203};
    // Layout 2 keeps the whole Y plane first, then one row of V, U byte pairs that serves both
    // picture rows.
    std::vector<uint8_t> l2 = {10, 11, 12, 13, 14, 15, 16, 17, 200, 100, 201, 101};
    struct {
        int camera;
        const std::vector<uint8_t>* img;
        std::vector<uint8_t> u, v;
    } cases[] = {
        {2, &l0, {100, 101, 102, 103}, {200, 201, 202, 203}},
        {1, &l2, {100, 101, 100, 101}, {200, 201, 200, 201}},
    };
    for (const auto& c : cases) {
        camera_set_current_camera(static_cast<uint32_t>(c.camera));
        // Sixteen bytes hold the three extracted planes back to back: 8 of Y, 4 of U and 4 of V.
        std::vector<uint8_t> work(16, 0);
        cam_gen_planes p{work.data(), work.data() + 8, work.data() + 12};
        cam_gen_req req{c.img->data(), 4, 2};
        ASSERT_EQ(cam_gen_extract_yuv(&req, &p), 1);
        EXPECT_EQ(std::vector<uint8_t>(work.begin(), work.begin() + 8),
                  (std::vector<uint8_t>{10, 11, 12, 13, 14, 15, 16, 17}));
        EXPECT_EQ(std::vector<uint8_t>(work.begin() + 8, work.begin() + 12), c.u) << c.camera;
        EXPECT_EQ(std::vector<uint8_t>(work.begin() + 12, work.end()), c.v) << c.camera;
    }
    // Wider pictures, whole steps and their rest, against the rule itself:
    // Y at offset + step * i, chroma at offset + step * ((r / div) * w + c).
    for (bool avx2 : avx2_or_not()) {
        // The list runs from false to true, so a loop that completes leaves the flag as it found
        // it, and the next call of avx2_or_not still offers both forms.
        cam_gen_avx2 = avx2;
        for (int camera : {1, 2}) {
            camera_set_current_camera(static_cast<uint32_t>(camera));
            // A width of 70 is no multiple of 16 or 32, so pixels are left over after the whole
            // steps of a wide loop.
            const uint32_t w = 70, h = 4, plane = w * h;
            // Two bytes per pixel fill layout 0 exactly and are more than the one and a half that
            // layout 2 needs.
            std::vector<uint8_t> img(plane * 2);
            for (size_t i = 0; i < img.size(); i++)
                img[i] = static_cast<uint8_t>(i * 7 + i / 3);
            std::vector<uint8_t> work(plane * 2);
            cam_gen_planes p{work.data(), work.data() + plane, work.data() + plane + plane / 2};
            cam_gen_req req{img.data(), w, h};
            ASSERT_EQ(cam_gen_extract_yuv(&req, &p), 1);
            int32_t ys, yo, us, uo, ud, vs, vo, vd;
            camera_get_yuv_yinfo(&ys, &yo);
            camera_get_yuv_uinfo(plane, &us, &uo, &ud);
            camera_get_yuv_vinfo(plane, &vs, &vo, &vd);
            for (uint32_t i = 0; i < plane; i++)
                ASSERT_EQ(p.p_y[i], img[yo + ys * i]) << camera << " y " << i;
            for (uint32_t r = 0; r < h; r++)
                for (uint32_t c = 0; c < w; c += 2) {
                    // The extracted chroma has a row for every picture row, while the source may
                    // share one. With a divisor of 2, row 3 and column 4 go to index (210 + 4) / 2
                    // = 107 and come from 1 * 70 + 4 = 74.
                    size_t at = (r * w + c) / 2, src = (r / vd) * w + c;
                    ASSERT_EQ(p.p_u[at], img[uo + us * src]) << camera << " u " << r << "," << c;
                    ASSERT_EQ(p.p_v[at], img[vo + vs * src]) << camera << " v " << r << "," << c;
                }
        }
    }
    // Odd sizes, layout 1 and no picture: no run, the result untouched.
    std::vector<uint8_t> img(64 * 64 * 2, 16);
    struct {
        int camera;
        uint32_t w, h;
        bool picture;
    } refused[] = {{1, 63, 64, true}, {1, 64, 63, true}, {2, 3, 2, true}, {3, 64, 64, true}, {1, 64, 64, false}};
    // Each entry breaks one condition: odd width, odd height, odd width in the other layout, a
    // layout that is not supported, no picture. The nines in the result show that a refused run
    // writes nothing.
    for (const auto& r : refused) {
        camera_set_current_camera(static_cast<uint32_t>(r.camera));
        cam_gen_req req{r.picture ? img.data() : nullptr, r.w, r.h};
        cam_gen_res res{{9, 9, 9, 9, 9}};
        EXPECT_EQ(camera_general_do_test(&req, &res), 0) << r.camera << " " << r.w << "x" << r.h;
        EXPECT_EQ(res.word[0], 9u);
    }
    EXPECT_TRUE(run_chart({}, 640, 480, 1).empty());
}

// The planes a run reads (Y in place, a chroma row per shared row in layout
// 2) against the plain copies: every pixel's Y, U and V, every row's red
// mask, patch averages across pair and row boundaries, and the five words
// and the markers on charts that pass and fail.
TEST_F(General, RunPlanesReadAsThePlainCopies)
{
    // The cases are a chart that passes, one without markers, one tilted too far, and a tiny
    // picture of made-up bytes whose width leaves a rest in the wide loops.
    struct frame {
        std::vector<std::string> words;
        uint32_t w, h;
    } frames[] = {{{}, 640, 480}, {{"markers", "0"}, 320, 240}, {{"tilt", "15"}, 640, 480}, {{}, 70, 6}};
    for (bool avx2 : avx2_or_not()) {
        cam_gen_avx2 = avx2;
        for (int camera : {1, 2})
            for (const auto& f : frames) {
                camera_set_current_camera(static_cast<uint32_t>(camera));
                std::vector<uint8_t> img;
                if (f.w == 70) {
                    img.resize(size_t{f.w} * f.h * 2);
                    for (size_t i = 0; i < img.size(); i++)
                        img[i] = static_cast<uint8_t>(i * 7 + i / 3);
                } else {
                    std::vector<uint8_t> rgb;
                    emu_chart_rgb(emu_chart_parse(f.words), f.w, f.h, &rgb);
                    img = emu_chart_yuv(rgb, f.w, f.h, camera == 1 ? 2 : 0);
                }
                std::string what = std::to_string(camera) + " " + std::to_string(f.w) + (avx2 ? " avx2" : "");
                size_t plane = size_t{f.w} * f.h;
                // From here on a holds the plain extracted copies and b the planes a real run
                // uses; each check below asks both the same question.
                std::vector<uint8_t> copy(2 * plane);
                cam_gen_dat a{}, b{};
                a.size = b.size = {f.w, f.h};
                a.planes = {copy.data(), copy.data() + plane, copy.data() + plane + plane / 2};
                cam_gen_req req{img.data(), f.w, f.h};
                ASSERT_EQ(cam_gen_extract_yuv(&req, &a.planes), 1);
                cam_gen_frame fr;
                // The marker search needs the first and last `edge` rows. The frame is prepared
                // for those alone, and the rows between are filled in by a later call.
                uint32_t edge = cam_gen_edge_rows(f.h);
                ASSERT_EQ(cam_gen_frame_planes(&req, edge, &fr), 1);
                // The frame's work buffer belongs to the caller and comes from malloc. The holder
                // frees it on every way out, including a failed ASSERT, which returns from the
                // test.
                std::unique_ptr<uint8_t, decltype(&std::free)> owned(fr.work, &std::free);
                b.planes = fr.planes;
                // In layout 2 the Y plane can be used where it lies, so b points into img and img
                // has to outlive it. In layout 0 it has to be copied, and rest0 and rest1 bound
                // the rows not yet done.
                if (camera == 1) {
                    EXPECT_EQ(b.planes.p_y, img.data()) << what;
                } else if (2 * edge < f.h) {
                    EXPECT_TRUE(fr.rest0 == edge && fr.rest1 == f.h - edge) << what;
                }
                // The search's rows first, then all.
                for (bool all : {false, true}) {
                    if (all)
                        cam_gen_frame_rest(&req, &fr);
                    for (size_t i = 0; i < plane; i++) {
                        size_t row = i / f.w;
                        // Before cam_gen_frame_rest has run, the rows between the two edge bands
                        // hold nothing to compare.
                        if (!all && row >= edge && row < f.h - edge)
                            continue;
                        // The two sets store chroma differently, one row per picture row against
                        // one per two rows in layout 2, so the same pixel needs an index from each
                        // set's own rule.
                        size_t ca = cam_gen_chroma_at(&a.planes, i), cb = cam_gen_chroma_at(&b.planes, i);
                        ASSERT_EQ(a.planes.p_y[i], b.planes.p_y[i]) << what << " y " << i;
                        ASSERT_EQ(a.planes.p_u[ca], b.planes.p_u[cb]) << what << " u " << i;
                        ASSERT_EQ(a.planes.p_v[ca], b.planes.p_v[cb]) << what << " v " << i;
                    }
                }
                std::vector<uint8_t> ma(f.w), mb(f.w);
                for (uint32_t y = 0; y < f.h; y++)
                    for (int32_t margin : {0, 50}) {
                        // Starting at column 1 puts the first pixel in the middle of a chroma
                        // pair, which the wide loops have to handle apart. The last byte of both
                        // masks is never written and stays 0.
                        size_t at = size_t{f.w} * y + 1;
                        auto n = static_cast<int32_t>(f.w - 1);
                        ASSERT_EQ(cam_gen_red_row(&a.planes, at, n, margin, ma.data()),
                                  cam_gen_red_row(&b.planes, at, n, margin, mb.data()))
                            << what << " row " << y;
                        ASSERT_EQ(ma, mb) << what << " row " << y;
                    }
                // For averages the ends of the rectangle are inclusive, unlike in the red search:
                // {0, 69, 0, 5} covers the whole 70 by 6 picture, and {1, 60, 1, 4} begins inside
                // a pair.
                for (const cam_gen_rect& r : {cam_gen_rect{1, 60, 1, 4}, cam_gen_rect{0, 69, 0, 5}}) {
                    cam_gen_rgb ra{}, rb{};
                    ASSERT_TRUE(cam_gen_get_avgrgb(&a.planes, &a.size, &r, &ra));
                    ASSERT_TRUE(cam_gen_get_avgrgb(&b.planes, &b.size, &r, &rb));
                    EXPECT_TRUE(ra.r == rb.r && ra.g == rb.g && ra.b == rb.b) << what;
                }
                uint32_t (*const tests[])(const cam_gen_dat*) = {cam_gen_color_do_test, cam_gen_flare_do_test,
                                                                 cam_gen_solarization_do_test,
                                                                 cam_gen_resolution_do_test};
                // The marker test runs first because it writes the markers into a and b, and the
                // four sub-tests after it take their positions from there.
                ASSERT_EQ(cam_gen_edge_do_test(&a), cam_gen_edge_do_test(&b)) << what;
                for (int k = 0; k < 4; k++)
                    EXPECT_TRUE(a.mark[k].x == b.mark[k].x && a.mark[k].y == b.mark[k].y) << what << " " << k;
                for (auto* t : tests)
                    EXPECT_EQ(t(&a), t(&b)) << what;
            }
    }
}

TEST_F(General, RedRunsAndBlocks)
{
    // The last value is the run length that has to be exceeded: five red pixels are not enough,
    // six are.
    const cam_gen_edge_prm prm{20, 50, 5};
    // Rows of the block: each a pattern of red (r) and other (.) pixels.
    struct {
        const char* row;
        bool block;
        int32_t cx;
    } cases[] = {
        {"rrrrr", false, 0},
        {"rrrrrr", true, 12},      // (10 + 15) / 2
        {"rrr.rrr", false, 0},     // a non-red pixel ends the run and resets it
        {"rrrrrrr.rr", true, 13},  // the first long run counts
        {"..rrrrrrrr", true, 15},
    };
    for (const auto& c : cases) {
        planes p(64, 64);
        // Pixel pairs share their chroma: with this one Y 81 is red and Y
        // 255 is not, so a run can end inside a pair.
        const int32_t n = static_cast<int32_t>(std::string(c.row).size());
        // With this chroma, Y 81 gives the colour (235, 6, 15) and Y 255 gives (255, 208, 217),
        // where red hardly stands out. The fill goes two pixels past the pattern, so that its last
        // run ends on a pixel that is not red.
        p.fill({10, 10 + n + 2, 20, 40}, 255, 98, 228);
        for (int32_t y = 20; y < 40; y++)  // the column pass sees runs of 20
            for (int32_t i = 0; i < n; i++)
                if (c.row[i] == 'r')
                    p.y[size_t{64} * y + 10 + i] = 81;
        cam_gen_rect all{0, 64, 0, 64};
        cam_gen_point at{-1, -1};
        EXPECT_EQ(cam_gen_find_redblk(&p.dat.planes, &p.dat.size, &all, &prm, &at), c.block ? 1 : 0) << c.row;
        // Both passes have to succeed for a block. In `rrr.rrr` the columns have long runs but no
        // row does, so nothing is found and the position is not examined.
        if (c.block) {
            EXPECT_EQ(at.x, c.cx) << c.row;
            EXPECT_EQ(at.y, 29) << c.row;  // rows 20 to 39
        }
    }
    // A block that runs into the rectangle's edge does not count; a
    // rectangle outside the picture is not read.
    planes p(64, 64);
    // This block touches the right side of the search area, so no pixel that is not red follows
    // its rows' runs and they are not counted.
    p.fill({40, 64, 20, 30}, 81, 90, 240);
    cam_gen_point at{};
    // The second rectangle is one column wider than the picture, which is enough for it to be
    // refused.
    cam_gen_rect to_edge{0, 64, 0, 64}, outside{0, 65, 0, 64};
    EXPECT_EQ(cam_gen_find_redblk(&p.dat.planes, &p.dat.size, &to_edge, &prm, &at), 0);
    EXPECT_EQ(cam_gen_find_redblk(&p.dat.planes, &p.dat.size, &outside, &prm, &at), 0);
    // Column 40 begins a new chroma pair, so its neighbour 39 keeps the black background and the
    // block's edge is sharp to the pixel.
    cam_gen_point px{40, 20};
    EXPECT_EQ(cam_gen_isredpix(&p.dat.planes, &p.dat.size, &px, &prm), 1);
    px = {39, 20};
    EXPECT_EQ(cam_gen_isredpix(&p.dat.planes, &p.dat.size, &px, &prm), 0);
}

TEST_F(General, SearchRednessIsThePixelTestForEveryColour)
{
    // Every Y with every U, V pair, for margins at the ends and the default.
    planes p(512, 256);
    for (uint32_t row = 0; row < 256; row++)
        for (uint32_t x = 0; x < 512; x++)
            p.set(static_cast<int32_t>(x), static_cast<int32_t>(row), static_cast<uint8_t>(x / 2), 0, 0);
    std::vector<uint8_t> m(512);
    for (bool avx2 : avx2_or_not()) {
        cam_gen_avx2 = avx2;
        for (int margin : {0, 1, 50, 128, 255})
            for (int u = 0; u < 256; u++)
                for (int v = 0; v < 256; v++) {
                    // Row 0 uses the first 256 bytes of each chroma plane. Refilling just those
                    // changes the colour of the row without touching the Y ramp.
                    std::fill(p.u.begin(), p.u.begin() + 256, static_cast<uint8_t>(u));
                    std::fill(p.v.begin(), p.v.begin() + 256, static_cast<uint8_t>(v));
                    // Row 0 holds Y 0 to 255 twice, from an odd start too.
                    cam_gen_red_row(&p.dat.planes, 1, 511, margin, m.data());
                    const cam_gen_edge_prm prm{20, static_cast<uint8_t>(margin), 5};
                    for (int32_t x = 1; x < 512; x++) {
                        cam_gen_point at{x, 0};
                        // A plain comparison with a macro on mismatch alone, since this runs 5 *
                        // 65536 * 511, about 167 million, times for each form. The first mismatch
                        // ends the test, as a wrong rule would otherwise report endlessly.
                        if (m[static_cast<size_t>(x - 1)] != cam_gen_isredpix(&p.dat.planes, &p.dat.size, &at, &prm)) {
                            ADD_FAILURE() << "y " << x / 2 << " u " << u << " v " << v << " margin " << margin
                                          << (avx2 ? " avx2" : "");
                            return;
                        }
                    }
                }
    }
}

// Bytes from a fixed seed, so a failure repeats.
struct noise {
    uint32_t state;
    uint8_t next()
    {
        // A linear congruential step; the unsigned product wraps at 32 bits by definition. The
        // byte is taken from bits 16 to 23 because the lowest bits of such a generator repeat
        // after very few steps.
        state = state * 1103515245u + 12345u;
        return static_cast<uint8_t>(state >> 16);
    }
};

TEST_F(General, WideLoopsGiveThePixelByPixelValues)
{
    // Noise in every plane, with red blocks of mixed sizes so that each
    // margin sees red and non-red pixels side by side.
    planes p(320, 48);
    noise n{7};
    for (auto* plane : {&p.y, &p.u, &p.v})
        for (auto& b : *plane)
            b = n.next();
    // The blocks always fit: a byte gives x at most 255 and a right end of at most 275 of 320, and
    // y ends at most at 47 of 48. Draws inside braces are evaluated left to right, so the picture
    // is the same with every compiler.
    for (int k = 0; k < 40; k++) {
        int32_t x = n.next() % 300, y = n.next() % 44;
        p.fill({x, x + 1 + n.next() % 20, y, y + 1 + n.next() % 4}, 81, 90, 240);
    }
    // Row starts odd and even, lengths through the 16- and 8-pair steps
    // and the pixels left over.
    const int32_t lengths[] = {1, 2, 15, 16, 17, 31, 32, 33, 47, 48, 63, 64, 65, 127, 128, 129, 200, 319};
    for (bool avx2 : avx2_or_not()) {
        cam_gen_avx2 = avx2;
        for (int margin : {0, 1, 20, 50, 120, 255}) {
            const cam_gen_edge_prm prm{20, static_cast<uint8_t>(margin), 5};
            for (int32_t row = 0; row < 48; row += 5)
                for (int32_t x0 : {0, 1})
                    for (int32_t len : lengths) {
                        if (x0 + len > 320)
                            continue;
                        // The 9 is neither of the mask's values, so a byte the loop forgot to
                        // write shows up as a mismatch.
                        std::vector<uint8_t> m(static_cast<size_t>(len), 9);
                        int any = cam_gen_red_row(&p.dat.planes, size_t{320} * static_cast<uint32_t>(row) +
                                                                     static_cast<uint32_t>(x0),
                                                  len, margin, m.data());
                        // The return value has to agree with the mask: it says whether the run
                        // holds a red pixel at all.
                        int want_any = 0;
                        for (int32_t i = 0; i < len; i++) {
                            cam_gen_point at{x0 + i, row};
                            int red = cam_gen_isredpix(&p.dat.planes, &p.dat.size, &at, &prm);
                            want_any |= red;
                            ASSERT_EQ(m[static_cast<size_t>(i)], red)
                                << "margin " << margin << " row " << row << " x " << x0 + i << " of " << len
                                << (avx2 ? " avx2" : "");
                        }
                        ASSERT_EQ(any, want_any) << "margin " << margin << " row " << row << " len " << len;
                    }
        }
    }
    // Patch averages against the sum of the colour function's pixels.
    for (bool avx2 : avx2_or_not()) {
        cam_gen_avx2 = avx2;
        for (int k = 0; k < 60; k++) {
            // The first 40 patches are 1 to 40 columns wide, in steps of one, so that each
            // remainder of the wide steps occurs; the others have random widths up to 110. The
            // largest right end is 199 + 109 = 308, inside the 320 columns.
            int32_t x0 = n.next() % 200, y0 = n.next() % 40;
            cam_gen_rect r{x0, x0 + (k < 40 ? k : n.next() % 110), y0, y0 + n.next() % 8};
            uint64_t sum[3] = {};
            for (int32_t y = r.y0; y <= r.y1; y++)
                for (int32_t x = r.x0; x <= r.x1; x++) {
                    cam_gen_point at{x, y};
                    cam_gen_rgb c;
                    camera_general_get_rgb(&p.dat.planes, &p.dat.size, &at, &c);
                    sum[0] += c.r, sum[1] += c.g, sum[2] += c.b;
                }
            // Both ends belong to the patch, hence the + 1: a rectangle with x0 equal to x1 still
            // has one column. The division cuts the fraction, and the function under test has to
            // cut it the same way.
            uint64_t count = static_cast<uint64_t>(r.x1 - r.x0 + 1) * static_cast<uint64_t>(r.y1 - r.y0 + 1);
            cam_gen_rgb got{};
            ASSERT_TRUE(cam_gen_get_avgrgb(&p.dat.planes, &p.dat.size, &r, &got));
            EXPECT_EQ(got.r, sum[0] / count) << k;
            EXPECT_EQ(got.g, sum[1] / count) << k;
            EXPECT_EQ(got.b, sum[2] / count) << k;
        }
    }
}

TEST_F(General, RedBlockSearchIsItsRowAndColumnPasses)
{
    // The two passes read pixel by pixel, as the rule states them.
    auto pass = [](const planes& p, const cam_gen_rect& r, const cam_gen_edge_prm& prm, bool rows) {
        int64_t sum = 0;
        int32_t count = 0;
        // One routine serves both directions: a line is a row or a column, and the position kept
        // is the coordinate along it.
        int32_t lines = rows ? r.y1 - r.y0 : r.x1 - r.x0, len = rows ? r.x1 - r.x0 : r.y1 - r.y0;
        for (int32_t l = 0; l < lines; l++) {
            uint32_t run = 0;
            int32_t begin = 0, last = -1;
            for (int32_t i = 0; i < len; i++) {
                cam_gen_point at = rows ? cam_gen_point{r.x0 + i, r.y0 + l} : cam_gen_point{r.x0 + l, r.y0 + i};
                int32_t pos = rows ? at.x : at.y;
                // `last` stays -1 until the run is longer than min_run. With min_run 3, red on 10
                // to 15 sets it from 13 on, and the pixel after 15 closes the run with (10 + 15) /
                // 2 = 12. A run still open at the end of the line adds nothing.
                if (cam_gen_isredpix(&p.dat.planes, &p.dat.size, &at, &prm)) {
                    if (++run == 1)
                        begin = pos;
                    if (run > prm.min_run)
                        last = pos;
                } else if (last >= 0) {
                    sum += (begin + last) / 2, count++;
                    // Only the first long run of a line counts, so the rest of the line is not
                    // read.
                    break;
                } else {
                    run = 0;
                }
            }
        }
        // The mean over the lines that had a long run; 0 stands for none, which the comparison
        // below treats as not found.
        return count ? static_cast<int32_t>(sum / count) : 0;
    };
    noise n{11};
    const cam_gen_edge_prm prm{20, 50, 3};
    for (bool avx2 : avx2_or_not()) {
        cam_gen_avx2 = avx2;
        for (int k = 0; k < 40; k++) {
            // A few red rectangles, some touching the search area's edges, with
            // rows and columns without red between them.
            planes p(96, 64, 120);
            // One to four blocks, clipped to the picture. A block with an odd edge lends its
            // chroma to the pixel outside it, but both searches read the same planes and so see
            // the same colours.
            for (int b = 0; b < 1 + k % 4; b++) {
                int32_t x = n.next() % 90, y = n.next() % 60;
                p.fill({x, std::min(96, x + 1 + n.next() % 12), y, std::min(64, y + 1 + n.next() % 10)}, 81, 90, 240);
            }
            // The rectangle shifts by a few pixels from round to round, so its sides fall on odd
            // and even columns and some blocks are cut by them.
            cam_gen_rect r{k % 3, 96 - k % 5, k % 4, 64 - k % 2};
            int32_t cx = pass(p, r, prm, true), cy = pass(p, r, prm, false);
            cam_gen_point at{-1, -1};
            // A block needs both passes; if either gives 0, the function has to report nothing.
            int want = cx != 0 && cy != 0;
            ASSERT_EQ(cam_gen_find_redblk(&p.dat.planes, &p.dat.size, &r, &prm, &at), want) << k;
            if (want) {
                EXPECT_EQ(at.x, cx) << k;
                EXPECT_EQ(at.y, cy) << k;
            }
        }
    }
}

TEST_F(General, ColourPatchesByHueSaturationAndValue)
{
    const yuv white = {235, 128, 128};
    const yuv red = {81, 90, 240}, green = {145, 54, 34}, blue = {41, 240, 110};
    // The returned predicate copies the three limits, as it is used after this call has ended.
    auto with = [](int hue, int sat_min, int val_min) {
        return [=](const cam_gen_hsv& s) { return s.hue == hue && s.sat >= sat_min && s.val >= val_min; };
    };
    // In the result 0x10 marks hue, 0x20 saturation and 0x40 value, and the bits from 0x100 up
    // name the patch, so 0x840 is patch 3 failing on value. Hue 350 lies 10 degrees from red's 0
    // round the circle and passes, 330 lies 30 away and does not. Blue value 20 passes and 19
    // fails, so the limit itself is allowed.
    struct {
        const char* name;
        int patch;
        yuv colour;
        uint32_t want;
    } cases[] = {
        {"all pass", 1, red, 0},
        {"red hue 350", 1, find_yuv(with(350, 60, 60)), 0},
        {"red hue 330", 1, find_yuv(with(330, 60, 60)), 0x210},
        {"white saturation 26", 0,
         find_yuv([](const cam_gen_hsv& s) { return s.sat == 26 && s.val >= 60; }), 0x120},
        {"blue value 19", 3, find_yuv([](const cam_gen_hsv& s) { return s.hue == 240 && s.sat >= 60 && s.val == 19; }),
         0x840},
        {"blue value 20", 3, find_yuv([](const cam_gen_hsv& s) { return s.hue == 240 && s.sat >= 60 && s.val == 20; }),
         0},
    };
    for (const auto& c : cases) {
        planes p(400, 300);
        // Markers on the picture's corners make the chart 400 by 300, so a patch position is a
        // plain fraction of the picture size.
        p.marks({0, 0}, {400, 0}, {0, 300}, {400, 300});
        const int32_t rows[4] = {57, 108, 159, 210};  // 190 / 1000 of 300 ...
        const yuv base[4] = {white, red, green, blue};
        // The other three patches keep their good colours, so a code in the result can come from
        // the changed patch alone.
        for (int k = 0; k < 4; k++) {
            yuv col = k == c.patch ? c.colour : base[k];
            p.fill({288, 330, rows[k], rows[k] + 38}, col.y, col.u, col.v);
        }
        EXPECT_EQ(cam_gen_color_do_test(&p.dat), c.want) << c.name;
    }
    // Mirrored markers: no patch has a pixel, each fails every check it has.
    planes p(400, 300);
    // Left and right markers are swapped, which turns each patch's columns round and leaves them
    // empty. 0xf70 is all four patches with all three kinds of check.
    p.marks({400, 0}, {0, 0}, {400, 300}, {0, 300});
    EXPECT_EQ(cam_gen_color_do_test(&p.dat), 0xf70u);
    cam_gen_hsv before, after;
    cam_gen_rgb rgb;
    // The last measured colours are kept between runs. A run without markers returns 1 before it
    // measures, so the values read afterwards have to be the earlier ones.
    cam_gen_color_measured(1, &before, &rgb);
    p.dat.found = 0;
    EXPECT_EQ(cam_gen_color_do_test(&p.dat), 1u);
    cam_gen_color_measured(1, &after, &rgb);
    EXPECT_EQ(after.hue, before.hue);
}

// A profile from runs of {value, count}.
std::vector<uint8_t> runs(std::initializer_list<std::pair<int, int>> r)
{
    std::vector<uint8_t> out;
    // Each pair appends its value count times, so a profile reads as a list of stretches; {20, 4},
    // {200, 4} is four dark samples, then four bright ones.
    for (auto [v, n] : r)
        out.insert(out.end(), static_cast<size_t>(n), static_cast<uint8_t>(v));
    return out;
}

TEST_F(General, BarCountWalk)
{
    // The two levels leave a band from 80 to 100 that is neither dark nor bright. Samples of 90
    // fall in it and stand for a soft edge.
    const cam_gen_levels lv{100, 80};
    const int D = 20, B = 200, M = 90;  // dark, bright, between the levels
    // To pass, a profile needs a dark lead, exactly three bright bars and a complete dark gap
    // after each, the last included. The failing cases take the passing one and spoil a single
    // feature of it, such as one stretch cut to 2 samples where 3 are required.
    struct {
        const char* name;
        std::vector<uint8_t> p;
        uint8_t widths;
        int want;
    } cases[] = {
        {"three bars", runs({{D, 4}, {B, 4}, {D, 4}, {B, 4}, {D, 4}, {B, 4}, {D, 4}}), 3, 1},
        {"rising and falling edges", runs({{D, 4}, {M, 2}, {B, 4}, {M, 2}, {D, 4}, {B, 4}, {D, 4}, {B, 4}, {D, 4}}), 3,
         1},
        {"two bars", runs({{D, 4}, {B, 4}, {D, 4}, {B, 4}, {D, 4}}), 3, 0},
        {"four bars", runs({{D, 4}, {B, 4}, {D, 4}, {B, 4}, {D, 4}, {B, 4}, {D, 4}, {B, 4}, {D, 4}}), 3, 0},
        {"a bar too narrow", runs({{D, 4}, {B, 2}, {D, 4}, {B, 4}, {D, 4}, {B, 4}, {D, 4}}), 3, 0},
        {"ends bright", runs({{D, 4}, {B, 4}, {D, 4}, {B, 4}, {D, 4}, {B, 4}}), 3, 0},
        {"ends before the gap is complete", runs({{D, 4}, {B, 4}, {D, 4}, {B, 4}, {D, 4}, {B, 4}, {D, 2}}), 3, 0},
        {"ends between the levels", runs({{D, 4}, {B, 4}, {D, 4}, {B, 4}, {D, 4}, {B, 4}, {D, 4}, {M, 2}}), 3, 0},
        {"short dark lead", runs({{D, 2}, {B, 4}, {D, 4}, {B, 4}, {D, 4}, {B, 4}, {D, 4}}), 3, 0},
        {"back above in the gap", runs({{D, 4}, {B, 4}, {D, 1}, {M, 1}, {D, 4}, {B, 4}, {D, 4}, {B, 4}, {D, 4}}), 3, 0},
        {"narrow chart: any stretch counts", runs({{B, 1}, {D, 1}, {B, 1}, {D, 1}, {B, 1}, {D, 2}}), 0, 1},
        {"no samples", {}, 0, 0},
    };
    for (const auto& c : cases) {
        // Both width limits get the same number, so 3 applies to bright and dark stretches alike.
        // With 0 a single sample is a valid bar, as on a very small chart.
        cam_gen_profile prof{c.p.data(), 1, static_cast<int32_t>(c.p.size()), c.widths, c.widths};
        EXPECT_EQ(cam_gen_mountain_chk(&prof, &lv, 3), c.want) << c.name;
    }
    // A column: the step is the picture's width.
    std::vector<uint8_t> col = runs({{D, 4}, {B, 4}, {D, 4}, {B, 4}, {D, 4}, {B, 4}, {D, 4}});
    // The profile stands in the middle column of a grid three wide, with zeros on both sides. A
    // walk that ignored the step of 3 would run into those zeros and find other bars.
    std::vector<uint8_t> grid(col.size() * 3, 0);
    for (size_t i = 0; i < col.size(); i++)
        grid[i * 3 + 1] = col[i];
    cam_gen_profile down{grid.data() + 1, 3, static_cast<int32_t>(col.size()), 3, 3};
    // The levels are passed the other way round here and the bars still have to be found, so the
    // order of the two does not matter.
    const cam_gen_levels swapped{80, 100};
    EXPECT_EQ(cam_gen_mountain_chk(&down, &swapped, 3), 1);
}

TEST_F(General, SolarizationRamp)
{
    // Markers 100 apart each way; the ramp column is 28, its rows 25 to 75.
    auto ramp = [](planes& p, double dip) {
        // The ramp rises by 1.2 a row from 40. The dip covers rows 53 to 57, just the five rows
        // averaged for row 55, so that sample drops by the full amount. Its rows lie mostly
        // outside the points the bend is fitted to, so a dip of 60 leaves the band, whose lower
        // side is 20, while 15 stays inside.
        for (uint32_t y = 0; y < p.h; y++)
            for (uint32_t x = 0; x < p.w; x++)
                p.y[y * p.w + x] = static_cast<uint8_t>(40 + y * 1.2 - (y >= 53 && y < 58 ? dip : 0));
    };
    // Start and end rows are a quarter and three quarters of the way from top to bottom. Top 1 and
    // bottom 9 give rows 3 to 7, a length of 4, the shortest accepted; 0 and 8 start on row 2 and
    // are refused with 2. Markers at 60 and 210 put the end on row 172 of a picture with 160.
    struct {
        const char* name;
        int32_t top, bottom;
        double dip;
        uint32_t want;
    } cases[] = {
        {"even ramp", 0, 100, 0, 0},
        {"dip beyond the band", 0, 100, 60, 5},
        {"dip inside the band", 0, 100, 15, 0},
        {"starts on row 2", 0, 8, 0, 2},
        {"starts on row 3", 1, 9, 0, 0},  // rows 3 to 7
        {"two rows", 2, 6, 0, 3},  // too short for its quarters
        {"one row", 10, 12, 0, 3},
        {"three rows", 10, 14, 0, 3},
        {"past the bottom", 60, 210, 0, 2},
    };
    for (const auto& c : cases) {
        planes p(120, 160);
        ramp(p, c.dip);
        p.marks({0, c.top}, {100, c.top}, {0, c.bottom}, {100, c.bottom});
        EXPECT_EQ(cam_gen_solarization_do_test(&p.dat), c.want) << c.name;
    }
}

// A region line: a dark lead, then cycles of {bright, dark} three wide.
std::vector<uint8_t> line(std::initializer_list<std::pair<int, int>> cycles, int w = 100)
{
    // Fifteen dark pixels exceed a tenth of the default width of 100, so the contrast walk accepts
    // them as the lead before the pattern.
    std::vector<uint8_t> out(15, 30);
    for (auto [b, d] : cycles) {
        out.insert(out.end(), 3, static_cast<uint8_t>(b));
        out.insert(out.end(), 3, static_cast<uint8_t>(d));
    }
    out.insert(out.end(), 3, 200);  // the last cycle needs its end
    // The line is filled up with dark pixels. That last dark stretch runs to the end of the line
    // and is therefore not recorded, so the number of cycles found is the number passed in.
    out.resize(static_cast<size_t>(w), 30);
    return out;
}

TEST_F(General, ContrastCheck)
{
    // Three cycles are needed, each with a contrast above 35. A cycle of 135 and 65 has 70 * 100 /
    // 200 = 35 and ends the count, 136 and 64 has 36 and is counted.
    const cam_gen_ctf_thr thr{3, 35};
    const std::vector<uint8_t> flat(100, 200);
    struct {
        const char* name;
        std::vector<uint8_t> row4, row0;  // the first and the second line examined (h = 12)
        int want;
    } cases[] = {
        {"three cycles", line({{200, 30}, {200, 30}, {200, 30}}), flat, 1},
        {"two cycles", line({{200, 30}, {200, 30}}), flat, 0},
        {"35 exactly ends the count", line({{200, 30}, {135, 65}, {200, 30}, {200, 30}}), flat, 0},
        {"36 counts", line({{200, 30}, {136, 64}, {200, 30}}), flat, 1},
        {"bright bar wider than a tenth", line({{200, 30}}), flat, 0},
        // Left from the first line, two more values would make it pass.
        {"no values from an earlier line", line({{200, 30}, {90, 80}, {200, 30}, {200, 30}}),
         line({{200, 30}, {200, 30}}), 0},
        {"the second line", flat, line({{200, 30}, {200, 30}, {200, 30}}), 1},
    };
    // Twelve more bright pixels in front of the first bar make it 15 wide, over the limit of 10,
    // so the walk stops inside it. The line is then cut back to 100. The index 4 refers to this
    // case's place in the table.
    cases[4].row4.insert(cases[4].row4.begin() + 15, 12, 200);
    cases[4].row4.resize(100);
    for (const auto& c : cases) {
        // With 12 rows the first line reads rows 3 to 5 and the second rows 0 and 1. The remaining
        // lines include at least one row of 200, which lifts their dark lead to 86 or more, above
        // the starting level of 70, so they cannot pass and each case depends on its two patterns.
        std::vector<uint8_t> buf(100 * 12, 200);
        for (int r : {3, 4, 5})
            std::copy(c.row4.begin(), c.row4.end(), buf.begin() + r * 100);
        for (int r : {0, 1})
            std::copy(c.row0.begin(), c.row0.end(), buf.begin() + r * 100);
        cam_gen_size rs{100, 12};
        EXPECT_EQ(cam_gen_chk_ctf(buf.data(), &rs, &thr), c.want) << c.name;
    }
    // Row 0 stands for the row above it: a region of 6 rows whose pattern
    // is on rows 0 and 1 only passes on the line at row 0.
    std::vector<uint8_t> buf(100 * 6, 200);
    // With 6 rows the lines are one row apart. The line on row 1 averages in a row of 200 and its
    // dark lead becomes (30 + 30 + 200) / 3 = 86, too bright to count as dark; the line on row 0
    // reads rows 0, 0 and 1 and sees the pattern unmixed.
    std::vector<uint8_t> good = line({{200, 30}, {200, 30}, {200, 30}});
    for (int r : {0, 1})
        std::copy(good.begin(), good.end(), buf.begin() + r * 100);
    cam_gen_size rs{100, 6};
    EXPECT_EQ(cam_gen_chk_ctf(buf.data(), &rs, &thr), 1);
    // A single row has no row below it, so the check answers 0 without reading the buffer.
    cam_gen_size tiny{100, 1};
    EXPECT_EQ(cam_gen_chk_ctf(buf.data(), &tiny, &thr), 0);
}

TEST_F(General, ContrastCheckReadsOnlyTheRowsAboutItsLines)
{
    // The resolution sub-test copies only these rows of a region: the rows
    // of the lines (h / 6 times 2, 0, 4, 1, 3), each with the row below and
    // above (row 0 for itself). Whatever the other rows hold, the answer
    // stays.
    const int32_t h = 60;
    // For 60 rows the lines are 10 apart, and 14 different rows are marked: 0 and 1, then three
    // each about 10, 20, 30 and 40.
    std::vector<bool> read(h, false);
    for (int32_t m : {2, 0, 4, 1, 3}) {
        int32_t r = m * (h / 6);
        for (int32_t row : {r > 0 ? r - 1 : 0, r, r + 1})
            read[static_cast<size_t>(row)] = true;
    }
    // A mix of good, short and weak patterns with plain bright and plain dark rows, so that the
    // averaged lines sometimes pass and sometimes do not.
    const std::vector<uint8_t> rows[] = {
        line({{200, 30}, {200, 30}, {200, 30}}), line({{200, 30}, {200, 30}}), line({{130, 60}, {200, 30}, {200, 30}}),
        std::vector<uint8_t>(100, 200), std::vector<uint8_t>(100, 30)};
    noise n{5};
    const cam_gen_size rs{100, static_cast<uint32_t>(h)};
    int passed = 0;
    for (int k = 0; k < 200; k++) {
        std::vector<uint8_t> buf(100 * h);
        for (int32_t r = 0; r < h; r++) {
            const auto& row = rows[n.next() % 5];
            std::copy(row.begin(), row.end(), buf.begin() + r * 100);
        }
        // The required count goes from 1 to 3 and the contrast from 20 to 49, which moves the
        // limit about from round to round.
        const cam_gen_ctf_thr thr{static_cast<uint8_t>(1 + k % 3), static_cast<uint8_t>(20 + k % 30)};
        int want = cam_gen_chk_ctf(buf.data(), &rs, &thr);
        passed += want;
        // The 46 rows that are not marked are overwritten with noise. If the check read one of
        // them, some of the 200 rounds would be likely to change their answer, and the sub-test's
        // partly filled buffer would no longer be enough.
        for (int32_t r = 0; r < h; r++)
            if (!read[static_cast<size_t>(r)])
                for (int32_t x = 0; x < 100; x++)
                    buf[static_cast<size_t>(r * 100 + x)] = n.next();
        ASSERT_EQ(cam_gen_chk_ctf(buf.data(), &rs, &thr), want) << k;
    }
    // Had nearly all rounds given the same answer, an unchanged answer would say little about
    // which rows are read.
    EXPECT_GT(passed, 20);  // both answers were seen
    EXPECT_LT(passed, 180);
}

TEST_F(General, CleanChartPassesAtEverySizeAndLayout)
{
    // Sizes from 320 by 240 to 2592 by 1944 in both supported layouts, with several aspect ratios.
    // All of them are even, since odd sizes are refused.
    const struct {
        uint32_t w, h;
        int layout;
    } sizes[] = {
        {1920, 1080, 2}, {1600, 1200, 2}, {1944, 1720, 0}, {640, 480, 0}, {320, 240, 2},
        {1280, 720, 0},  {800, 480, 2},   {1000, 998, 0},  {2592, 1944, 2},
    };
    for (const auto& s : sizes)
        EXPECT_EQ(run_chart({}, s.w, s.h, s.layout), PASS) << s.w << "x" << s.h << " layout " << s.layout;
}

TEST_F(General, ChartPerturbationsGiveTheirCodes)
{
    // When the marker word is not 0, the other four are 1: those sub-tests had no markers to work
    // from. In a word such as 0x410 the bits from 0x100 up name the failing item, here item 2, so
    // 0xf10 is items 0 to 3 and 0x1f10 all five resolution regions. Tilt and stretch have codes of
    // their own, 32 and 64, and a tilt of 5 is still tolerated.
    struct {
        std::vector<std::string> words;
        std::vector<std::pair<uint16_t, uint32_t>> params;
        result want;
    } cases[] = {
        {{"markers", "0"}, {}, {0xf10, 1, 1, 1, 1}},
        {{"markers", "13"}, {}, {0x210, 1, 1, 1, 1}},
        {{"tilt", "15"}, {}, {32, 1, 1, 1, 1}},
        {{"stretch", "15"}, {}, {64, 1, 1, 1, 1}},
        {{"tilt", "5"}, {}, PASS},
        {{"blur", "0.3"}, {}, {0, 0, 0, 0, 0x1f10}},
        {{"blur", "0.6"}, {}, {0, 0, 0xf10, 0, 0x1f10}},  // the bars too
        {{"bars", "0"}, {}, {0, 0, 0xf10, 0, 0}},
        {{"bars", "11"}, {}, {0, 0, 0x410, 0, 0}},
        {{"patch", "1", "40", "40", "200"}, {}, {0, 0x210, 0, 0, 0}},
        {{"wash", "2", "80"}, {}, {0, 0x420, 0, 0, 0}},
        {{"patch", "0", "60", "60", "60"}, {}, {0, 0x140, 0, 0, 0}},
        {{"dip", "60"}, {}, {0, 0, 0, 5, 0}},
        {{"lines", "0.1"}, {}, {0, 0, 0, 0, 0x1f10}},
        {{}, {{16, 255}}, {0xf10, 1, 1, 1, 1}},   // search areas outside the picture
        {{}, {{17, 255}}, {0xf10, 1, 1, 1, 1}},   // nothing is that red
        {{}, {{18, 100000}}, {0xf10, 1, 1, 1, 1}},
        {{}, {{49, 240}}, {0, 0, 0xf10, 0, 0}},   // the ground is above the dark level
        {{}, {{65, 0}, {64, 0}}, {0, 0, 0, 5, 0}},
        {{}, {{83, 90}, {81, 90}}, {0, 0, 0, 0, 0x1f10}},
    };
    for (const auto& c : cases)
        for (int layout : {2, 0}) {
            // Parameters set for one case persist, so every run starts from the defaults before
            // its own values are applied.
            camera_general_init();
            for (auto [n, v] : c.params)
                camera_general_set_param(n, v);
            // The label joins the chart words and the changed parameters, so a failure names the
            // case that caused it.
            std::string name;
            for (const auto& w : c.words)
                name += w + " ";
            for (auto [n, v] : c.params)
                name += std::to_string(n) + "=" + std::to_string(v) + " ";
            EXPECT_EQ(run_chart(c.words, 800, 600, layout), c.want) << name << "layout " << layout;
        }
    // The last case leaves changed thresholds behind; this puts the defaults back for any test
    // that runs later in the same process.
    camera_general_init();
}

} // namespace
