// The BMP280 compensation and the driver's state before any reading.
#include <gtest/gtest.h>

#include <cstring>

#include "pressure/pressure.h"
#include "pressure_bmp280/pressure_bmp280.h"

namespace {

// Coefficients in the order the dump prints them: T1 to T3, then P1 to P9.
const int32_t worked[12] = {27504, 26435, -1000, 36477, -10685, 3024, 2855, 140, -7, 15500, -14600, 6000};
const int32_t debug[12] = {38913, -18177, -11833, 58751, -2689, 29018, 11800, 1024, 128, -1571, 13323, 0};

TEST(Bmp280Compensate, TruncatesAndSaturates)
{
    // The second argument is the raw temperature and the third the raw pressure; swapping them
    // would still compile.
    auto r = pressure_bmp280_compensate(worked, 519888, 415148);
    EXPECT_EQ(r.pa, 100653);
    EXPECT_EQ(r.centi_c, 2508);
    EXPECT_EQ(r.whole_c, 25);
    r = pressure_bmp280_compensate(debug, 27898, 23843);
    EXPECT_EQ(r.pa, 84819);
    // These inputs work out near 81.287 degrees, so 8128 rather than 8129 shows that hundredths
    // are cut, not rounded.
    EXPECT_EQ(r.centi_c, 8128);
    EXPECT_EQ(r.whole_c, 81);
    // A zero P1 is a zero divisor: pressure 0.
    int32_t no_p1[12];
    std::memcpy(no_p1, worked, sizeof no_p1);
    no_p1[3] = 0;
    EXPECT_EQ(pressure_bmp280_compensate(no_p1, 519888, 415148).pa, 0);
    // Fractions go toward zero, so -1.5 gives -1 where a floor would give -2; values beyond the
    // int32_t range stop at its ends instead of overflowing the cast.
    struct { double v; int32_t want; } sat[] = {
        {-0.99, 0}, {0.99, 0}, {-1.5, -1}, {2147483647.5, INT32_MAX}, {1e12, INT32_MAX},
        {-2147483648.5, INT32_MIN}, {-1e12, INT32_MIN},
    };
    for (const auto& c : sat)
        EXPECT_EQ(pressure_bmp280_sat32(c.v), c.want) << c.v;
}

TEST(Bmp280Driver, OffReadsFailAndTheDumpShowsZeros)
{
    pressure_init();
    pressure_bmp280_init();
    int32_t pa = 1, c = 1;
    uint32_t id = 0;
    char buf[64];
    EXPECT_EQ(pressure_get(&pa, &c), PRESSURE_FAIL);
    EXPECT_EQ(pressure_get_id(&id), PRESSURE_FAIL);
    EXPECT_EQ(pressure_read_raw(buf, sizeof buf), PRESSURE_FAIL);
    char dump[1024] = {};
    int n = pressure_register_dump(dump, sizeof dump);
    EXPECT_EQ(n, static_cast<int>(strlen(dump)));
    EXPECT_STREQ(dump, "UT: 0\nUP: 0\nT1: 0\nT2: 0\nT3: 0\nP1: 0\nP2: 0\nP3: 0\nP4: 0\nP5: 0\nP6: 0\nP7: 0\n"
                       "P8: 0\nP9: 0\ntemperature: 0\npressure: 0\n");
    // A small buffer holds what fits; the length counts all.
    char small[10] = {};
    // Ten bytes hold nine characters and the terminator, so the text ends after the colon of the
    // second line.
    EXPECT_EQ(pressure_register_dump(small, sizeof small), n);
    EXPECT_STREQ(small, "UT: 0\nUP:");
}

} // namespace
