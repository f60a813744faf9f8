// Focus test: the contrast of a window of a sharp black and white target,
// from the average of the window rows' maxima and minima.
// Threads: runs on the commanding thread; keeps nothing between runs.
#pragma once

#include <cstdint>

#include "camconf/camconf.h"
#include "camera/camera.h"

// result: average maximum, average minimum, contrast (type 5 percent, type
// 6 per mille). A w or h of 0 takes the configured size centred. 1 when
// the result was written; 0 for a bad picture, no configuration or a window
// not wholly inside the picture. Other types store the two averages and give 0.
int camera_focus_do_test(uint32_t type, uint32_t* result, const camera_image& picture, uint32_t x, uint32_t y,
                         uint32_t w, uint32_t h, const camera_focus_cfg* cfg);
