// Blemish test: looks for dust and defects on a photograph of an evenly lit
// target. Unfocused spots (faint shadows, dust on the lens) are found on an
// image of block sums by comparing each block with its neighbours beyond a
// gap; focused spots (dark pixels, dust on the sensor) by comparing every
// pixel with the average of the blocks around it.
//
// Threads: runs on the commanding thread. The spot lists are statics, so
// one run at a time: the camera commands' lock serialises runs.
#pragma once

#include <cstdint>

#include "camera/camera.h"

// The configuration's twelve words, in order.
enum camb_cfg : int {
    CAMB_INTERIOR, CAMB_FOCUSED, CAMB_BLOCK, CAMB_ZONE_THR, CAMB_EDGE, CAMB_CORNER, CAMB_ROW_STEP, CAMB_COL_STEP,
    CAMB_RADIUS, CAMB_GAP, CAMB_ZONE_W, CAMB_ZONE_H, CAMB_CFG_WORDS,
};
enum { CAMB_SPOTS = 10005 };  // capacity of each spot list

void camera_blemish_init();
// Off: the portable passes even where the CPU has AVX2 (both give the same
// answers; tests run each).
void camera_blemish_simd(bool on);
// result: distinct unfocused spots, focused spots, x and y of the strongest
// unfocused spot, x and y of the strongest focused one ((0, 0) for none).
// 1 when the test ran and the result was written; 0 for a bad picture or a
// configuration the search cannot run with (block size or a step 0, radius
// + gap 0, fewer than max(2 (radius + gap), 5) blocks either way).
int camera_blemish_do_test(const uint32_t* config, uint32_t result[6], const camera_image& picture);

// The steps, over a luminance image of cols x B by rows x B pixels or more
// (row stride `stride`). Block sums are signed 64-bit here, so that no
// block size can overflow them. `darkest`, when given, gets the darkest
// pixel of each row of blocks, which lets the focused search pass over rows
// without reading them again; `largest`, the largest block sum of each row
// (which the focused search otherwise finds itself).
void camera_blemish_make_meta_image(const uint8_t* luminance, uint32_t stride, int64_t* sums, uint32_t rows,
                                    uint32_t cols, uint32_t block, uint32_t col_step, uint32_t row_step,
                                    uint8_t* darkest = nullptr, int64_t* largest = nullptr);
struct camb_spots {
    uint32_t* row;
    uint32_t* col;
    double* val;
    uint32_t capacity;
};
uint32_t camera_blemish_unfocused_spot_detect(const int64_t* sums, const uint32_t* config, camb_spots out,
                                              uint32_t rows, uint32_t cols);
uint32_t camera_blemish_focused_spot_detect(const int64_t* sums, const uint8_t* luminance, uint32_t stride,
                                            const uint32_t* config, camb_spots out, uint32_t rows, uint32_t cols,
                                            const uint8_t* darkest = nullptr, const int64_t* largest = nullptr);
// Spots that have a later spot within 3 blocks in both directions.
uint32_t camera_blemish_duplicates(const uint32_t* row, const uint32_t* col, uint32_t count, uint32_t rows,
                                   uint32_t cols);
