// Alignment test: finds a bright vertical and a bright horizontal chart
// line at the margins and reports the vertical line's tilt and the four
// points found.
// Threads: runs on the commanding thread; keeps nothing between runs.
#pragma once

#include <cstdint>

#include "camera/camera.h"

void camera_alignment_init();
// 1 with the result written, else 0. The margins must leave a picture
// between them (1 <= x, 2x < width; 1 <= y, 2y < height).
int camera_alignment_test(const camera_align_cfg* conf, camera_align_result* res, const camera_image& picture);
// 1 when a sample at or above the threshold was found; the position
// reached is written either way.
int camera_alignment_find_vline(const uint8_t* luminance, uint32_t width, uint32_t margin_x, uint32_t row,
                                uint8_t threshold, float* x);
int camera_alignment_find_hline(const uint8_t* luminance, uint32_t width, uint32_t height, uint32_t column,
                                uint32_t margin_y, uint8_t threshold, float* y);
