// PN9 check: regenerates the sensor's pseudo-random PN9 pattern
// (x^9 + x^5 + 1, seed 0x1FE) and counts the samples of a raw RAW12 picture
// that do not follow it.
// Threads: runs on the commanding thread; the table is made per check.
#pragma once

#include <cstdint>

#include "camera/camera.h"

constexpr uint16_t pn9Start = 0x1FE;
constexpr uint16_t PN9_LEN = 511;

void camera_pn9_init();
// count values, each the state's low 8 bits << 2; none when out of memory.
uint16_t* createPN9(uint16_t count);
void freePN9(uint16_t* table);
uint16_t getNextPN9(uint16_t state);  // 8 generator steps
uint16_t pn9_binToInt(uint16_t state);
// 1 with the first position of `value` from `start` on, cyclically; 0
// when it does not occur, the table is none or start is no position.
int findValueInPN9(uint16_t* position, const uint16_t* table, uint16_t value, uint16_t start);
// The 10-bit sample at (x, y) of a RAW12 picture; 0 outside its bytes.
uint16_t getBufPN9(const camera_image& picture, uint16_t x, uint16_t y);
// Walks rows 2 on, inside the picture's rows and bytes, at most `limit`
// samples; errors: all bits set when the sequence was never found.
// 0 when the table cannot be made.
int pn9_checkTestPattern(const camera_image& picture, uint32_t limit, uint32_t* errors);
int camera_pn9_start(const camera_image* picture, uint32_t limit, uint32_t* errors);
