// The colour function on eight pixels at once, for the loops that read
// every pixel of an area (the marker search, the patch averages). Its
// values are the colour function's own: the same 32-bit sums (each pair of
// 16-bit products added by pmaddwd), the same arithmetic shift and clamp.
#pragma once

#ifdef __SSE2__
#include <emmintrin.h>

#include <cstdint>

struct cam_gen_rgb8 {
    __m128i r, g, b;  // eight 16-bit lanes, each 0 to 255
};

// Eight pixels from y (eight 16-bit lanes) and their four pairs' U - 128 and
// V - 128 (the low four 16-bit lanes of u and v).
inline cam_gen_rgb8 cam_gen_rgb_of8(__m128i y, __m128i u, __m128i v)
{
    // Factor pairs (first lane, second lane) for pmaddwd.
    auto pair = [](int16_t a, int16_t b) {
        return _mm_set1_epi32(static_cast<int32_t>((static_cast<uint32_t>(static_cast<uint16_t>(b)) << 16) |
                                                   static_cast<uint16_t>(a)));
    };
    const __m128i cr = pair(1192, 1634), cg = pair(1192, -833), cb = pair(1192, 2066);
    const __m128i cgu = pair(-400, -16 * 1192);
    const __m128i k = _mm_set1_epi32(-16 * 1192);
    const __m128i one = _mm_set1_epi16(1);
    const __m128i top = _mm_set1_epi16(255);
    __m128i ud = _mm_unpacklo_epi16(u, u), vd = _mm_unpacklo_epi16(v, v);
    // Lanes y, chroma per pixel; then U, 1 for G's second sum.
    __m128i yv0 = _mm_unpacklo_epi16(y, vd), yv1 = _mm_unpackhi_epi16(y, vd);
    __m128i yu0 = _mm_unpacklo_epi16(y, ud), yu1 = _mm_unpackhi_epi16(y, ud);
    __m128i u10 = _mm_unpacklo_epi16(ud, one), u11 = _mm_unpackhi_epi16(ud, one);
    auto shift = [](__m128i a) { return _mm_srai_epi32(a, 10); };
    __m128i r = _mm_packs_epi32(shift(_mm_add_epi32(_mm_madd_epi16(yv0, cr), k)),
                                shift(_mm_add_epi32(_mm_madd_epi16(yv1, cr), k)));
    __m128i g = _mm_packs_epi32(shift(_mm_add_epi32(_mm_madd_epi16(yv0, cg), _mm_madd_epi16(u10, cgu))),
                                shift(_mm_add_epi32(_mm_madd_epi16(yv1, cg), _mm_madd_epi16(u11, cgu))));
    __m128i b = _mm_packs_epi32(shift(_mm_add_epi32(_mm_madd_epi16(yu0, cb), k)),
                                shift(_mm_add_epi32(_mm_madd_epi16(yu1, cb), k)));
    auto clamp = [&](__m128i a) { return _mm_min_epi16(_mm_max_epi16(a, _mm_setzero_si128()), top); };
    return {clamp(r), clamp(g), clamp(b)};
}

// Eight bytes as 16-bit lanes, and four bytes less 128.
inline __m128i cam_gen_widen8(const uint8_t* p)
{
    return _mm_unpacklo_epi8(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(p)), _mm_setzero_si128());
}
inline __m128i cam_gen_chroma4(const uint8_t* p)
{
    int32_t w;
    __builtin_memcpy(&w, p, 4);
    return _mm_sub_epi16(_mm_unpacklo_epi8(_mm_cvtsi32_si128(w), _mm_setzero_si128()), _mm_set1_epi16(128));
}
#endif

// The same sixteen pixels at a time where the processor has AVX2 (see
// cam_gen_avx2); the loops that use them leave their rest to the SSE2 ones.
#if defined(__SSE2__) && (defined(__x86_64__) || defined(__i386__))
#define CAM_GEN_AVX2 1
#include <immintrin.h>

struct cam_gen_rgb16 {
    __m256i r, g, b;  // sixteen 16-bit lanes, each 0 to 255, in pixel order
};

#define CAM_GEN_AVX2_FN __attribute__((target("avx2"))) inline

CAM_GEN_AVX2_FN __m256i cam_gen_pair16(int16_t a, int16_t b)
{
    return _mm256_set1_epi32(static_cast<int32_t>((static_cast<uint32_t>(static_cast<uint16_t>(b)) << 16) |
                                                  static_cast<uint16_t>(a)));
}

// Sixteen Y bytes as 16-bit lanes.
CAM_GEN_AVX2_FN __m256i cam_gen_widen16(const uint8_t* p)
{
    return _mm256_cvtepu8_epi16(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p)));
}

// Eight chroma bytes less 128, each twice (the two pixels of its pair).
CAM_GEN_AVX2_FN __m256i cam_gen_chroma8x2(const uint8_t* p)
{
    __m256i c = _mm256_cvtepu8_epi32(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(p)));
    return _mm256_sub_epi16(_mm256_or_si256(c, _mm256_slli_epi32(c, 16)), _mm256_set1_epi16(128));
}

CAM_GEN_AVX2_FN __m256i cam_gen_shift16(__m256i a) { return _mm256_srai_epi32(a, 10); }

CAM_GEN_AVX2_FN __m256i cam_gen_clamp16(__m256i a)
{
    return _mm256_min_epi16(_mm256_max_epi16(a, _mm256_setzero_si256()), _mm256_set1_epi16(255));
}

// Sixteen pixels from their Y and their chroma per pixel (cam_gen_chroma8x2).
CAM_GEN_AVX2_FN cam_gen_rgb16 cam_gen_rgb_of16(__m256i y, __m256i ud, __m256i vd)
{
    const __m256i cr = cam_gen_pair16(1192, 1634), cg = cam_gen_pair16(1192, -833), cb = cam_gen_pair16(1192, 2066);
    const __m256i cgu = cam_gen_pair16(-400, -16 * 1192);
    const __m256i k = _mm256_set1_epi32(-16 * 1192);
    const __m256i one = _mm256_set1_epi16(1);
    // Within each 128-bit half, as the SSE2 form; packing puts the pixels
    // back in order.
    __m256i yv0 = _mm256_unpacklo_epi16(y, vd), yv1 = _mm256_unpackhi_epi16(y, vd);
    __m256i yu0 = _mm256_unpacklo_epi16(y, ud), yu1 = _mm256_unpackhi_epi16(y, ud);
    __m256i u10 = _mm256_unpacklo_epi16(ud, one), u11 = _mm256_unpackhi_epi16(ud, one);
    __m256i r = _mm256_packs_epi32(cam_gen_shift16(_mm256_add_epi32(_mm256_madd_epi16(yv0, cr), k)),
                                   cam_gen_shift16(_mm256_add_epi32(_mm256_madd_epi16(yv1, cr), k)));
    __m256i g = _mm256_packs_epi32(
        cam_gen_shift16(_mm256_add_epi32(_mm256_madd_epi16(yv0, cg), _mm256_madd_epi16(u10, cgu))),
        cam_gen_shift16(_mm256_add_epi32(_mm256_madd_epi16(yv1, cg), _mm256_madd_epi16(u11, cgu))));
    __m256i b = _mm256_packs_epi32(cam_gen_shift16(_mm256_add_epi32(_mm256_madd_epi16(yu0, cb), k)),
                                   cam_gen_shift16(_mm256_add_epi32(_mm256_madd_epi16(yu1, cb), k)));
    return {cam_gen_clamp16(r), cam_gen_clamp16(g), cam_gen_clamp16(b)};
}
#endif
