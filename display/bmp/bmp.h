// BMP loader for the screen layer's image operation: 24-bit uncompressed
// files with the standard headers. Reentrant; no state.
#pragma once

#include <cstdint>

struct bmp_image {
    uint32_t width;
    uint32_t height;
    uint16_t bits_per_pixel;
    // Rows top first, width * 3 bytes each (blue, green, red), back to back;
    // allocated with malloc, freed by the caller with free.
    uint8_t* pixels;
};

void bmp_init();  // drivers phase; nothing to set up
// 1 and a filled record, or 0 (record's pixels left empty). Only a regular
// file is read: a FIFO or a device fails at once instead of blocking. A
// header whose pixel data cannot be in the file is refused before anything
// is allocated.
int bmp_load(const char* path, bmp_image* image);
