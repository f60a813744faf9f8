// Intensity test: the average of one plane of a YUV picture and the count
// of its samples at or above a threshold.
// Threads: runs on the commanding thread; keeps nothing between runs.
#pragma once

#include <cstdint>

#include "camera/camera.h"

// plane: 1 Y, 2 U, 3 V. In layout 2 the chroma is read where the layout
// puts it: V at n + 2k, U at n + 2k + 1, n / 4 samples each (n = width x
// height). 1 with both outputs written, else 0.
int camera_intensity_get_average_intensity(uint8_t threshold, uint32_t plane, const camera_image& picture,
                                           uint32_t* average, uint32_t* count);
