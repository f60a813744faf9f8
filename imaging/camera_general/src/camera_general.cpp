// The general chart test's driver: one work buffer for the three planes,
// the pixel colour functions the sub-tests share and the parameters by number.
#include "camera_general/camera_general.h"

#include <cstdlib>
#include <cstring>

#ifdef __SSE2__
#include <emmintrin.h>
#endif

#include "camera/camera.h"
#include "camera_general_px.h"
#include "core/core_assert.h"


// False until camera_general_init has asked the processor, and it stays false in builds without
// CAM_GEN_AVX2. The split functions look at it on each call, so a change takes effect at once.
bool cam_gen_avx2 = false;

void camera_general_init()
{
#ifdef CAM_GEN_AVX2
    // The AVX2 functions are compiled in whatever the processor, so this run-time answer is what
    // keeps their instructions from running where they are not supported.
    cam_gen_avx2 = __builtin_cpu_supports("avx2");
#endif
    cam_gen_edge_init();
    cam_gen_color_init();
    cam_gen_flare_init();
    cam_gen_solarization_init();
    cam_gen_resolution_init();
}

// Prepares the planes, runs the edge sub-test first because the others depend on the markers it
// stores in dat, and then fills one result word per sub-test.
int camera_general_do_test(const cam_gen_req* req, cam_gen_res* res)
{
    FYX_ASSERT(req != nullptr);
    FYX_ASSERT(res != nullptr);
    if (req->p_img == nullptr)
        return 0;
    // Zeroed, so found is 0 until the edge sub-test sets it.
    cam_gen_dat dat{};
    dat.size = {req->width, req->height};
    cam_gen_frame f;
    if (cam_gen_frame_planes(req, cam_gen_edge_rows(req->height), &f) != 1) {
        // cam_gen_frame_planes clears the frame before anything else, so work is either null or an
        // allocation here and can be freed on each of its failures.
        std::free(f.work);
        return 0;
    }
    // Only the pointers are copied. They lead into f.work, and for a separate Y plane also into
    // the caller's picture, so both must outlive the sub-tests.
    dat.planes = f.planes;
    res->word[0] = cam_gen_edge_do_test(&dat);
    // The other sub-tests read nothing unless the markers were found.
    if (dat.found)
        cam_gen_frame_rest(req, &f);
    // These run without markers too, so that each result word is written.
    res->word[1] = cam_gen_color_do_test(&dat);
    res->word[2] = cam_gen_flare_do_test(&dat);
    res->word[3] = cam_gen_solarization_do_test(&dat);
    res->word[4] = cam_gen_resolution_do_test(&dat);
    // Freed last, since dat.planes still points into this buffer.
    std::free(f.work);
    return 1;
}

// Sixteen numbers to a type: 16 to 31 give 1, 80 to 95 give 5. Without the cut at 95, larger
// numbers would give types beyond 6.
int cam_gen_get_itemtype(uint16_t number) { return number > 95 ? 6 : number / 16; }

namespace {
struct param_row {
    int (*get)(uint16_t, uint32_t*);
    int (*set)(uint16_t, uint32_t);
};
// By item type 1 to 5.
const param_row params[] = {
    {cam_gen_edge_get_param, cam_gen_edge_set_param},
    {cam_gen_color_get_param, cam_gen_color_set_param},
    {cam_gen_flare_get_param, cam_gen_flare_set_param},
    {cam_gen_solarization_get_param, cam_gen_solarization_set_param},
    {cam_gen_resolution_get_param, cam_gen_resolution_set_param},
};
} // namespace

int camera_general_get_param(uint16_t number, uint32_t* value)
{
    FYX_ASSERT(value != nullptr);
    int t = cam_gen_get_itemtype(number);
    // Types 0 and 6 have no row in the table, so this check also keeps t - 1 within its five
    // entries.
    if (t < 1 || t > 5)
        return 0;
    // The sub-test gets its own index from 0 to 15: number 37 is type 2, index 5, a colour
    // parameter.
    return params[t - 1].get(static_cast<uint16_t>(number - 16 * t), value);
}

int camera_general_set_param(uint16_t number, uint32_t value)
{
    int t = cam_gen_get_itemtype(number);
    if (t < 1 || t > 5)
        return 0;
    return params[t - 1].set(static_cast<uint16_t>(number - 16 * t), value);
}

namespace {
// The splits below do 16 pixel pairs a step where SSE2 is there and leave
// the rest (what they return is where the plain loop goes on).
#ifdef __SSE2__
// Y0 U Y1 V groups into the three planes.
size_t split_packed(const uint8_t* src, uint8_t* y, uint8_t* u, uint8_t* v, size_t pairs)
{
    // In each 16-bit lane the low byte is a Y and the high byte a chroma sample, so this mask
    // picks Y and a shift by 8 picks chroma.
    const __m128i lo = _mm_set1_epi16(0x00ff);
    size_t k = 0;
    // A step reads 64 bytes and writes 32 Y, 16 U and 16 V. It runs only while 16 whole pairs
    // remain, so no load or store passes the end.
    for (; k + 16 <= pairs; k += 16) {
        const auto* s = reinterpret_cast<const __m128i*>(src + 4 * k);
        __m128i a0 = _mm_loadu_si128(s), a1 = _mm_loadu_si128(s + 1);
        __m128i a2 = _mm_loadu_si128(s + 2), a3 = _mm_loadu_si128(s + 3);
        // The pack saturates at 255, but masked or shifted lanes are never above that, so the
        // bytes pass unchanged.
        __m128i y01 = _mm_packus_epi16(_mm_and_si128(a0, lo), _mm_and_si128(a1, lo));
        __m128i y23 = _mm_packus_epi16(_mm_and_si128(a2, lo), _mm_and_si128(a3, lo));
        // What the shift leaves is U V U V, so the same mask and shift applied once more separate
        // U from V.
        __m128i c01 = _mm_packus_epi16(_mm_srli_epi16(a0, 8), _mm_srli_epi16(a1, 8));
        __m128i c23 = _mm_packus_epi16(_mm_srli_epi16(a2, 8), _mm_srli_epi16(a3, 8));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(y + 2 * k), y01);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(y + 2 * k + 16), y23);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(u + k),
                         _mm_packus_epi16(_mm_and_si128(c01, lo), _mm_and_si128(c23, lo)));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(v + k),
                         _mm_packus_epi16(_mm_srli_epi16(c01, 8), _mm_srli_epi16(c23, 8)));
    }
    return k;
}
// Byte pairs into the first and the second bytes, and again `next` bytes
// on (the next row) when next is not 0.
size_t split_pairs(const uint8_t* src, uint8_t* first, uint8_t* second, size_t next, size_t pairs)
{
    // One round of masking and shifting is enough here, as the source holds only two kinds of
    // byte.
    const __m128i lo = _mm_set1_epi16(0x00ff);
    size_t k = 0;
    for (; k + 16 <= pairs; k += 16) {
        const auto* s = reinterpret_cast<const __m128i*>(src + 2 * k);
        __m128i a0 = _mm_loadu_si128(s), a1 = _mm_loadu_si128(s + 1);
        __m128i f = _mm_packus_epi16(_mm_and_si128(a0, lo), _mm_and_si128(a1, lo));
        __m128i g = _mm_packus_epi16(_mm_srli_epi16(a0, 8), _mm_srli_epi16(a1, 8));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(first + k), f);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(second + k), g);
        // The second row gets the vectors already in registers, which saves loading and splitting
        // them again. The caller must have room for that row in both planes.
        if (next) {
            _mm_storeu_si128(reinterpret_cast<__m128i*>(first + next + k), f);
            _mm_storeu_si128(reinterpret_cast<__m128i*>(second + next + k), g);
        }
    }
    return k;
}
#ifdef CAM_GEN_AVX2
// The same, 32 pairs a step.
// Packing within halves, then the halves' quarters in order.
__attribute__((target("avx2"))) inline __m256i pack_in_order(__m256i a, __m256i b)
{
    // The 256-bit pack leaves the quarters as a low, b low, a high, b high. 0xd8 selects quarters
    // 0, 2, 1, 3, which puts all of a before all of b; without it the samples would land in the
    // wrong columns.
    return _mm256_permute4x64_epi64(_mm256_packus_epi16(a, b), 0xd8);
}
// Must be called only when cam_gen_avx2 is set, as the attribute lets the compiler use AVX2
// anywhere in the function.
__attribute__((target("avx2"))) size_t split_packed_avx2(const uint8_t* src, uint8_t* y, uint8_t* u, uint8_t* v,
                                                         size_t pairs)
{
    const __m256i lo = _mm256_set1_epi16(0x00ff);
    size_t k = 0;
    // A step takes 128 source bytes. Up to 31 pairs are left over, which split_packed_any hands to
    // the 16-pair version.
    for (; k + 32 <= pairs; k += 32) {
        const auto* s = reinterpret_cast<const __m256i*>(src + 4 * k);
        __m256i a0 = _mm256_loadu_si256(s), a1 = _mm256_loadu_si256(s + 1);
        __m256i a2 = _mm256_loadu_si256(s + 2), a3 = _mm256_loadu_si256(s + 3);
        __m256i c01 = pack_in_order(_mm256_srli_epi16(a0, 8), _mm256_srli_epi16(a1, 8));
        __m256i c23 = pack_in_order(_mm256_srli_epi16(a2, 8), _mm256_srli_epi16(a3, 8));
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(y + 2 * k),
                            pack_in_order(_mm256_and_si256(a0, lo), _mm256_and_si256(a1, lo)));
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(y + 2 * k + 32),
                            pack_in_order(_mm256_and_si256(a2, lo), _mm256_and_si256(a3, lo)));
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(u + k),
                            pack_in_order(_mm256_and_si256(c01, lo), _mm256_and_si256(c23, lo)));
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(v + k),
                            pack_in_order(_mm256_srli_epi16(c01, 8), _mm256_srli_epi16(c23, 8)));
    }
    return k;
}
// Has the same condition on cam_gen_avx2 as split_packed_avx2, and the same meaning of next as
// split_pairs.
__attribute__((target("avx2"))) size_t split_pairs_avx2(const uint8_t* src, uint8_t* first, uint8_t* second,
                                                        size_t next, size_t pairs)
{
    const __m256i lo = _mm256_set1_epi16(0x00ff);
    size_t k = 0;
    for (; k + 32 <= pairs; k += 32) {
        const auto* s = reinterpret_cast<const __m256i*>(src + 2 * k);
        __m256i a0 = _mm256_loadu_si256(s), a1 = _mm256_loadu_si256(s + 1);
        __m256i f = pack_in_order(_mm256_and_si256(a0, lo), _mm256_and_si256(a1, lo));
        __m256i g = pack_in_order(_mm256_srli_epi16(a0, 8), _mm256_srli_epi16(a1, 8));
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(first + k), f);
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(second + k), g);
        if (next) {
            _mm256_storeu_si256(reinterpret_cast<__m256i*>(first + next + k), f);
            _mm256_storeu_si256(reinterpret_cast<__m256i*>(second + next + k), g);
        }
    }
    return k;
}
#endif
// The widest split the processor has, then the 16-pair one.
size_t split_packed_any(const uint8_t* src, uint8_t* y, uint8_t* u, uint8_t* v, size_t pairs)
{
    // With 56 pairs and AVX2, 32 go in the wide step and 16 in the narrow one. The sum returned is
    // 48, and the caller's plain loop does the last 8.
    size_t k = 0;
#ifdef CAM_GEN_AVX2
    if (cam_gen_avx2)
        k = split_packed_avx2(src, y, u, v, pairs);
#endif
    // Pair k starts at source byte 4k, Y sample 2k and chroma sample k, hence the different
    // offsets.
    return k + split_packed(src + 4 * k, y + 2 * k, u + k, v + k, pairs - k);
}
size_t split_pairs_any(const uint8_t* src, uint8_t* first, uint8_t* second, size_t next, size_t pairs)
{
    size_t k = 0;
#ifdef CAM_GEN_AVX2
    if (cam_gen_avx2)
        k = split_pairs_avx2(src, first, second, next, pairs);
#endif
    // next goes on unchanged, because it is a distance between rows and not a position.
    return k + split_pairs(src + 2 * k, first + k, second + k, next, pairs - k);
}
#else
// Without SSE2 nothing is done here, and the 0 makes the callers' plain loops start at the first
// pair.
size_t split_packed_any(const uint8_t*, uint8_t*, uint8_t*, uint8_t*, size_t) { return 0; }
size_t split_pairs_any(const uint8_t*, uint8_t*, uint8_t*, size_t, size_t) { return 0; }
#endif

// Packed Y0 U Y1 V: one 4-byte group per pixel pair.
bool packed(int32_t ys, int32_t yo, int32_t us, int32_t uo, int32_t vs, int32_t vo, int32_t vd)
{
    // The fast split hard-codes this byte order, so each step and offset has to match. vd must be
    // 1 because every row brings its own chroma.
    return ys == 2 && yo == 0 && us == 2 && uo == 1 && vs == 2 && vo == 3 && vd == 1;
}
// Its pairs [k0, k1) into the planes.
void split_packed_pairs(const uint8_t* img, const cam_gen_planes* planes, size_t k0, size_t k1)
{
    // p_y is const because a frame may point it at the caller's picture. This function writes
    // through it, so it may only be given planes that are buffers for copies.
    auto* py = const_cast<uint8_t*>(planes->p_y);  // the copies' own buffer
    size_t k = k0 + split_packed_any(img + 4 * k0, py + 2 * k0, planes->p_u + k0, planes->p_v + k0, k1 - k0);
    // Finishes the pairs the wide steps left, or does them all when k is still k0. Pair 3 takes
    // bytes 12 to 15 into Y 6 and 7 and chroma 3.
    for (; k < k1; k++) {
        py[2 * k] = img[4 * k];
        planes->p_u[k] = img[4 * k + 1];
        py[2 * k + 1] = img[4 * k + 2];
        planes->p_v[k] = img[4 * k + 3];
    }
}
} // namespace

int cam_gen_extract_yuv(const cam_gen_req* req, const cam_gen_planes* planes)
{
    uint32_t w = req->width, h = req->height;
    // One chroma sample serves two pixels, so an odd size is refused before anything is written.
    if ((w & 1) || (h & 1))
        return 0;
    int32_t ys = 0, yo = 0, us = 0, uo = 0, ud = 0, vs = 0, vo = 0, vd = 0;
    uint32_t plane = w * h;
    // The camera module reports a step and an offset for each component, and for chroma also how
    // many rows share a chroma row. That last number is a divisor below, so 0 or less is refused.
    if (camera_get_yuv_yinfo(&ys, &yo) < 0 || camera_get_yuv_uinfo(plane, &us, &uo, &ud) < 0 ||
        camera_get_yuv_vinfo(plane, &vs, &vo, &vd) < 0 || vd <= 0)
        return 0;
    const uint8_t* img = req->p_img;
    // These planes are the caller's buffers.
    auto* py = const_cast<uint8_t*>(planes->p_y);
    if (packed(ys, yo, us, uo, vs, vo, vd)) {
        split_packed_pairs(img, planes, 0, plane / 2);
        return 1;
    }
    // Step 1 means the Y samples lie side by side and one copy does; otherwise they are picked out
    // at their step.
    if (ys == 1)
        std::memcpy(py, img + yo, plane);
    else if (ys == 2)
        for (size_t i = 0; i < plane; i++)
            py[i] = img[yo + 2 * i];
    else
        for (size_t i = 0; i < plane; i++)
            py[i] = img[yo + static_cast<size_t>(ys) * i];
    // Both chroma planes use the divisor reported for V; rows that share a
    // chroma row are copied from the first.
    uint32_t half = w / 2;
    bool written = false;  // row r was written with the row before
    for (uint32_t r = 0; r < h; r++) {
        if (written) {
            written = false;
            continue;
        }
        // The output has a chroma row for each picture row, half samples long, whatever the source
        // shares.
        uint8_t* u = planes->p_u + size_t{r} * half;
        uint8_t* v = planes->p_v + size_t{r} * half;
        uint32_t src_row = r / static_cast<uint32_t>(vd);
        // With vd = 2, rows 0 and 1 both map to source row 0, so row 1 repeats the row above. The
        // r > 0 test keeps r - 1 from wrapping.
        if (r > 0 && src_row == (r - 1) / static_cast<uint32_t>(vd)) {
            std::memcpy(u, u - half, half);
            std::memcpy(v, v - half, half);
            continue;
        }
        // Steps are counted per pixel: a source chroma row is us * w bytes long, and neighbouring
        // samples of one kind lie 2 * us bytes apart.
        size_t row = size_t{src_row} * w;
        const uint8_t* pu = img + uo + static_cast<size_t>(us) * row;
        const uint8_t* pv = img + vo + static_cast<size_t>(vs) * row;
        // V comes first in each byte pair when U starts one byte later, so v is passed as the
        // first plane and u as the second.
        if (us == 1 && vs == 1 && pu == pv + 1) {
            // Interleaved V, U: the row that shares this chroma row is
            // written from the same loads.
            bool both = r + 1 < h && (r + 1) / static_cast<uint32_t>(vd) == src_row;
            // next is half when the following row shares this chroma row, as output rows lie half
            // samples apart, and 0 when it does not.
            uint32_t j = static_cast<uint32_t>(split_pairs_any(pv, v, u, both ? half : 0, half));
            for (; j < half; j++) {
                u[j] = pu[2 * j], v[j] = pv[2 * j];
                if (both)
                    u[half + j] = u[j], v[half + j] = v[j];
            }
            // Makes the loop skip the row just filled. With vd = 4, row 0 fills rows 0 and 1, and
            // rows 2 and 3 are then copied from the row above.
            written = both;
        } else if (us == 1 && vs == 1) {
            for (uint32_t j = 0; j < half; j++)
                u[j] = pu[2 * j], v[j] = pv[2 * j];
        } else if (us == 2 && vs == 2) {
            for (uint32_t j = 0; j < half; j++)
                u[j] = pu[4 * j], v[j] = pv[4 * j];
        } else {
            for (uint32_t j = 0; j < half; j++)
                u[j] = pu[static_cast<size_t>(us) * 2 * j], v[j] = pv[static_cast<size_t>(vs) * 2 * j];
        }
    }
    return 1;
}

int cam_gen_frame_planes(const cam_gen_req* req, uint32_t edge_rows, cam_gen_frame* f)
{
    *f = {};
    // Tries the cheapest way first to last: Y in place if it is contiguous, a partial copy if the
    // picture is packed, a full copy otherwise. f->work is the caller's to free whatever is
    // returned.
    uint32_t w = req->width, h = req->height;
    size_t plane = size_t{w} * h;
    int32_t ys = 0, yo = 0, us = 0, uo = 0, ud = 0, vs = 0, vo = 0, vd = 0;
    if (camera_get_yuv_yinfo(&ys, &yo) < 0 || camera_get_yuv_uinfo(static_cast<uint32_t>(plane), &us, &uo, &ud) < 0 ||
        camera_get_yuv_vinfo(static_cast<uint32_t>(plane), &vs, &vo, &vd) < 0 || vd <= 0 || (w & 1) || (h & 1))
        return 0;
    const uint8_t* img = req->p_img;
    if (ys != 1) {
        // Room for plane Y bytes and plane / 2 each of U and V: 614400 bytes for 640 x 480. An
        // empty picture asks for 1 byte, so a null pointer means only that memory ran out.
        f->work = static_cast<uint8_t*>(std::malloc(plane ? 2 * plane : 1));
        if (f->work == nullptr)
            return 0;
        // c_div and width keep their default 0, which makes cam_gen_chroma_at use i / 2, right for
        // a chroma row per row.
        f->planes = {f->work, f->work + plane, f->work + plane + plane / 2};
        // If the top and bottom bands meet or overlap, nothing is left to postpone and the whole
        // picture is copied.
        if (!packed(ys, yo, us, uo, vs, vo, vd) || 2 * size_t{edge_rows} >= h)
            return cam_gen_extract_yuv(req, &f->planes);
        // The search's rows now, the others when the markers were found.
        size_t top = size_t{edge_rows} * w / 2;
        // A row holds w / 2 pairs, so top is the number of pairs in one band; the second call
        // starts that many pairs before the end.
        split_packed_pairs(img, &f->planes, 0, top);
        split_packed_pairs(img, &f->planes, plane / 2 - top, plane / 2);
        // With 480 rows and, say, 100 edge rows, rows 100 to 379 stay uncopied and must not be
        // read until cam_gen_frame_rest has run.
        f->rest0 = edge_rows, f->rest1 = h - edge_rows;
        return 1;
    }
    // A Y plane of its own: read where it is. The chroma rows are copied
    // once each (their planes h / vd rows of w / 2).
    auto div = static_cast<uint32_t>(vd);
    // Rounds up, so a last group with fewer rows still gets its chroma row: 6 rows with a divisor
    // of 4 need 2.
    uint32_t rows = h ? (h - 1) / div + 1 : 0, half = w / 2;
    size_t cplane = size_t{rows} * half;
    f->work = static_cast<uint8_t*>(std::malloc(cplane ? 2 * cplane : 1));
    if (f->work == nullptr)
        return 0;
    // p_y points into the request's picture and must not be written. The divisor and width let
    // cam_gen_chroma_at find the shared row: at width 640 and divisor 2, pixel (5, 3) uses index 1
    // * 320 + 2 = 322.
    f->planes = {img + yo, f->work, f->work + cplane, div, w};
    for (uint32_t r = 0; r < rows; r++) {
        uint8_t* u = f->planes.p_u + size_t{r} * half;
        uint8_t* v = f->planes.p_v + size_t{r} * half;
        size_t row = size_t{r} * w;
        const uint8_t* pu = img + uo + static_cast<size_t>(us) * row;
        const uint8_t* pv = img + vo + static_cast<size_t>(vs) * row;
        uint32_t j = 0;
        // next is 0, as a shared chroma row is stored just once here. Other arrangements leave j
        // at 0 and go through the plain loop entirely.
        if (us == 1 && vs == 1 && pu == pv + 1)
            j = static_cast<uint32_t>(split_pairs_any(pv, v, u, 0, half));
        for (; j < half; j++)
            u[j] = pu[static_cast<size_t>(us) * 2 * j], v[j] = pv[static_cast<size_t>(vs) * 2 * j];
    }
    return 1;
}

void cam_gen_frame_rest(const cam_gen_req* req, cam_gen_frame* f)
{
    // The range is empty when everything was copied at once or when Y is read in place, so the
    // split below never writes into the caller's picture.
    if (f->rest0 >= f->rest1)
        return;
    size_t half = req->width / 2;
    // Rows become pair indices by the w / 2 pairs each row holds.
    split_packed_pairs(req->p_img, &f->planes, f->rest0 * half, f->rest1 * half);
    // An emptied range makes a second call do nothing.
    f->rest0 = f->rest1 = 0;
}

void camera_general_get_rgb(const cam_gen_planes* planes, const cam_gen_size* size, const cam_gen_point* pos,
                            cam_gen_rgb* rgb)
{
    FYX_ASSERT(planes != nullptr);
    FYX_ASSERT(size != nullptr);
    FYX_ASSERT(pos != nullptr);
    FYX_ASSERT(rgb != nullptr);
    // pos is not checked against the picture, so the caller must pass a point inside it, for
    // instance one from an area cam_gen_inside accepted.
    size_t i = size_t{size->width} * static_cast<uint32_t>(pos->y) + static_cast<uint32_t>(pos->x);
    size_t c = cam_gen_chroma_at(planes, i);
    *rgb = cam_gen_yuv_rgb(planes->p_y[i], planes->p_u[c], planes->p_v[c]);
}

void camera_general_get_hsv(const cam_gen_rgb* rgb, cam_gen_hsv* hsv)
{
    FYX_ASSERT(rgb != nullptr);
    FYX_ASSERT(hsv != nullptr);
    // Worked in floats and cut down to whole numbers at the end: (100, 200, 150) has maximum 200
    // and difference 100, giving hue 0.5 * 60 + 120 = 150, saturation 50 and value 78.
    float r = rgb->r, g = rgb->g, b = rgb->b;
    float mx = r, mn = r;
    if (g > mx)
        mx = g;
    if (b > mx)
        mx = b;
    if (g < mn)
        mn = g;
    if (b < mn)
        mn = b;
    float d = mx - mn;
    float hue = 0;
    // A grey has no difference to divide by and keeps hue 0.
    if (mx != mn) {
        if (mx == r) {
            hue = (g - b) / d * 60.0f;
            // A red with more blue than green comes out negative; adding 360 brings it to between
            // 300 and 360.
            if (g < b)
                hue += 360.0f;
        } else if (mx == g) {
            hue = (b - r) / d * 60.0f + 120.0f;
        } else {
            hue = (r - g) / d * 60.0f + 240.0f;
        }
    }
    // Black has maximum 0, so its saturation is set to 0 instead of dividing.
    float sat = mx == 0 ? 0.0f : d / mx * 100.0f;
    float val = mx / 255.0f * 100.0f;
    hsv->hue = static_cast<uint16_t>(hue);
    hsv->sat = static_cast<uint8_t>(sat);
    hsv->val = static_cast<uint8_t>(val);
}

bool cam_gen_inside(const cam_gen_size* size, const cam_gen_rect& r)
{
    // The order matters: x0 >= 0 and x0 < x1 make x1 positive before it is cast to unsigned, and
    // the same goes for y1. The ends are exclusive, so x1 may equal the width.
    return r.x0 >= 0 && r.y0 >= 0 && r.x0 < r.x1 && r.y0 < r.y1 && static_cast<uint32_t>(r.x1) <= size->width &&
           static_cast<uint32_t>(r.y1) <= size->height;
}
