// The BMP loader on files of the host's temporary directory.
#include "bmp/bmp.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

namespace {

// Appends the low n bytes of v, lowest first, the byte order BMP headers use: le(s, 54, 4) adds 36
// 00 00 00 in hex. With n = 3 the top byte of v is dropped; n must not exceed 4, the width of v.
void le(std::string& s, uint32_t v, int n)
{
    for (int i = 0; i < n; ++i)
        s += static_cast<char>(v >> (8 * i) & 0xFF);
}

// Header fields a case changes; pixel rows bottom first, padded.
struct bmp_fields {
    uint32_t w = 3, h = 2;
    // Only the header field changes; make still writes h rows, so with -2 the pixel data is
    // complete and the sign alone gets the file refused.
    int32_t height_field = 0;  // 0: h
    uint16_t bpp = 24;
    uint32_t compression = 0;
    char second = 'M';
    long cut = 0;  // bytes taken off the end
    bool last_row_padded = true;
};

std::string make(const bmp_fields& b)
{
    uint32_t stride = (b.w * 3 + 3) & ~3u;
    std::string pix;
    for (uint32_t r = 0; r < b.h; ++r) {  // file row r is image row h-1-r
        for (uint32_t c = 0; c < b.w; ++c) {
            // Stored low byte first, this gives blue 0x5A, green c, red the image row, so a
            // swapped channel or a flipped row shows. Rows and columns must stay below 256 to fit
            // their bytes.
            uint32_t v = (b.h - 1 - r) << 16 | c << 8 | 0x5A;
            le(pix, v, 3);
        }
        if (b.last_row_padded || r + 1 < b.h)
            pix.append(stride - b.w * 3, '\0');
    }
    std::string f = "B";
    f += b.second;
    // 54 is the 14-byte file header plus the 40-byte information header.
    le(f, 54 + static_cast<uint32_t>(pix.size()), 4);
    le(f, 0, 4);
    le(f, 54, 4);
    le(f, 40, 4);
    le(f, b.w, 4);
    le(f, b.height_field ? static_cast<uint32_t>(b.height_field) : b.h, 4);
    le(f, 1, 2);
    le(f, b.bpp, 2);
    le(f, b.compression, 4);
    le(f, static_cast<uint32_t>(pix.size()), 4);
    f.append(16, '\0');  // resolutions and colour counts
    f += pix;
    // Cut last, so the header still states the full size. The default file has 78 bytes and the
    // loader needs 54 + 12 + 9 = 75: a cut of 3 would still load, 4 does not.
    f.resize(f.size() - static_cast<size_t>(b.cut));
    return f;
}

class Bmp : public ::testing::Test {
protected:
    std::string path = ::testing::TempDir() + "bmp_test_" + std::to_string(getpid()) + ".bmp";
    void TearDown() override { std::remove(path.c_str()); }
    int load(const std::string& bytes, bmp_image* img)
    {
        // The temporary stream closes at the end of this statement, so the bytes are on file
        // before the load.
        std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
        return bmp_load(path.c_str(), img);
    }
};

TEST_F(Bmp, RowsTopFirstWithoutPadding)
{
    bmp_image img{};
    ASSERT_EQ(load(make({}), &img), 1);
    EXPECT_EQ(img.width, 3u);
    EXPECT_EQ(img.height, 2u);
    EXPECT_EQ(img.bits_per_pixel, 24);
    // Row r, column c: blue 0x5A, green c, red r.
    const uint8_t want[18] = {0x5A, 0, 0, 0x5A, 1, 0, 0x5A, 2, 0, 0x5A, 0, 1, 0x5A, 1, 1, 0x5A, 2, 1};
    EXPECT_EQ(std::vector<uint8_t>(img.pixels, img.pixels + 18), std::vector<uint8_t>(want, want + 18));
    std::free(img.pixels);
    // The last row of the file may lack its padding.
    bmp_fields s;
    s.last_row_padded = false;
    ASSERT_EQ(load(make(s), &img), 1);
    std::free(img.pixels);
}

TEST_F(Bmp, Refused)
{
    struct refused {
        const char* name;
        bmp_fields fields;
    };
    std::vector<refused> cases = {
        {"BX", {.second = 'X'}},
        {"compressed", {.compression = 1}},
        {"16 bits", {.bpp = 16}},
        {"top-down", {.height_field = -2}},
        {"a row short", {.cut = 4}},
        {"30000 x 30000 in a small file", {.w = 30000, .h = 30000, .cut = 0}},
    };
    for (auto& c : cases) {
        bmp_image img{};
        std::string bytes;
        // Real pixels would take 2.7 GB, so width (offset 18) and height (offset 22) are patched
        // into a small file. 30000 * 3 * 30000 still fits 32 bits, so the comparison with the
        // file's size is what refuses it.
        if (c.fields.w == 30000) {
            bytes = make({});
            for (int i = 0; i < 4; ++i)
                bytes[18 + i] = bytes[22 + i] = static_cast<char>(30000 >> (8 * i) & 0xFF);
            bytes.resize(100, '\0');
        } else {
            bytes = make(c.fields);
        }
        EXPECT_EQ(load(bytes, &img), 0) << c.name;
        EXPECT_EQ(img.pixels, nullptr) << c.name;
    }
    bmp_image img{};
    // The magic passes, then the header read hits the end of the file.
    EXPECT_EQ(load("BM", &img), 0);
    EXPECT_EQ(bmp_load("/nonexistent/x.bmp", &img), 0);
    EXPECT_EQ(bmp_load(nullptr, &img), 0);
}

TEST_F(Bmp, OnlyRegularFiles)
{
    std::string fifo = path + ".fifo";
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    bmp_image img{};
    EXPECT_EQ(bmp_load(fifo.c_str(), &img), 0);  // at once, no writer needed
    std::remove(fifo.c_str());
    EXPECT_EQ(bmp_load("/dev/null", &img), 0);
    EXPECT_EQ(bmp_load(::testing::TempDir().c_str(), &img), 0);
}

} // namespace
