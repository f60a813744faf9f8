// Sensor connection tests, with the sensor's test patterns in place of a
// scene: type 0 the parallel data lines (stuck lines, shorted pairs), type
// 1 the PN9 pattern as a raw picture, type 2 whether a picture arrives at
// all (its buffer is marked before the capture writes into it).
//
// Threads: runs on the commanding thread and drives the camera through the
// camera layer; the camera commands hold their camera lock for the whole
// run, so no other camera command overlaps it.
#pragma once

#include <cstdint>

#include "camera/camera.h"

constexpr uint8_t CAMC_MARKER = 0xAA;

void camera_connection_init();
// 1 on success; types 1 and 2 use only result1.
int camera_connection_do_test(uint32_t type, uint32_t limit, uint32_t* result1, uint32_t* result2,
                              camera_snapshot* picture);
int camera_connection_parallel(uint32_t limit, uint32_t* result1, uint32_t* result2, camera_snapshot* picture);
int camera_pn9_test(uint32_t limit, uint32_t* result, camera_snapshot* picture);
int camera_anypic_test(uint32_t limit, uint32_t* result, camera_snapshot* picture);

// The workers over a picture. Lines: the luminance samples from the start,
// inside the bytes and at most `limit` of them; shorted names both lines of
// every pair that never differed, stuck every line that never toggled (bit
// 7 first). 0 when the layout has no luminance.
int camera_connection_lines(const camera_image& picture, uint32_t limit, uint32_t* shorted, uint32_t* stuck);
// Marker count: when every sample examined (at most `limit` and width x
// height) still holds the marker, result = their count. 0 without bytes
// or luminance.
int camera_anypictest_start(const camera_image& picture, uint32_t limit, uint32_t* result);
