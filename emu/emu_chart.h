// The factory chart of the general chart test, as the emulated camera sees
// it and as the unit tests and the benchmark feed it: four red markers, the
// white, red, green and blue patches, three bright bars beside each edge,
// a grey ramp and line patterns beside each marker and in the centre, on a
// dark ground. The markers span a grid of 40 x 30 square units, centred in
// any frame (letter- or pillar-boxed), so the clean chart passes at every
// even size from 320 x 240 up.
//
// Perturbations and what the test answers (edge, colour, flare,
// solarization, resolution; defaults pass with 0 in every word):
//   tilt P      top marker distance P % shorter than the bottom's: 15 gives 0x20,1,1,1,1
//   stretch P   grid unit across P % longer than down: 15 gives 0x40,1,1,1,1
//   blur U      box blur of U grid units: 0.3 blurs the lines: 0,0,0,0,0x1f10
//   markers M   only the markers of mask M (bit k: left top, right top, left
//               bottom, right bottom): 0 gives 0xf10,1,1,1,1
//   bars M      only the flare bars of mask M (left, right, top, bottom): 0 gives flare 0xf10
//   patch K R G B  patch K (white, red, green, blue) in that colour
//   wash K P    patch K P % of the way to white: wash 2 80 gives colour 0x420
//   dip N       the ramp dips N steps at 60 % of its length: 60 gives solarization 5
//   lines F     line contrast F (1 full): 0.1 gives resolution 0x1f10
// Threads: pure functions.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

struct emu_chart {
    double tilt = 0, stretch = 0, blur = 0;
    uint32_t markers = 15, bars = 15;
    bool recolour[4] = {};
    uint8_t colour[4][3] = {};
    double wash[4] = {};
    double dip = 0;
    double lines = 1;
};

// RGB, 3 bytes a pixel, w x h.
void emu_chart_rgb(const emu_chart& c, uint32_t w, uint32_t h, std::vector<uint8_t>* rgb);
// The camera's YUV byte orders: 0 packed Y0 U Y1 V, 2 the Y plane then a
// half-height plane of V,U pairs (the emulated camera's), BT.601 full range.
std::vector<uint8_t> emu_chart_yuv(const std::vector<uint8_t>& rgb, uint32_t w, uint32_t h, int layout);
// The console's words (as above); throws std::invalid_argument.
emu_chart emu_chart_parse(const std::vector<std::string>& words);
