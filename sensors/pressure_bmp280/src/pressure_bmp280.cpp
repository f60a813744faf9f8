/*
 * Reads the barometer over I2C and turns raw values into pascals and degrees for the pressure
 * layer. A reading fetches the calibration bytes, decodes them into words, fetches both raw values
 * and passes all of it to the compensation. The inputs and results stay in shared variables under
 * mu, where the register dump finds them. The internal test fills the same variables from
 * constants, so the dump shows whichever of the two ran last.
 */
#include "pressure_bmp280/pressure_bmp280.h"

#include <cmath>
#include <cstdio>
#include <mutex>

#include "i2c/i2c.h"
#include "pressure/pressure.h"

namespace {

constexpr uint8_t REG_CALIB = 0x88, REG_ID = 0xd0, REG_CTRL_MEAS = 0xf4, REG_CONFIG = 0xf5;
constexpr uint8_t CONFIG_ON = 0x28;     // standby 62.5 ms, filter 4
constexpr uint8_t CTRL_MEAS_ON = 0x57;  // temperature x2, pressure x16, normal mode
constexpr int CALIB_BYTES = 24;

// Functions ending in _locked expect the caller to hold this mutex. It is not recursive, so they
// must not take it themselves.
std::mutex mu;
i2c_hnd bmp280_i2c_hnd;
int pressure_bmp280_i2c_ready = 0;
uint8_t bmp280_calibration_data[CALIB_BYTES];
int32_t calibration_values[12];
int32_t uncalibrated_values[2];  // UT, UP
int32_t calculation_values[2];   // pascals, whole degrees

const uint8_t bmp280_debug_data[CALIB_BYTES] = {
    0x01, 0x98, 0xFF, 0xB8, 0xC7, 0xD1, 0x7F, 0xE5, 0x7F, 0xF5, 0x5A, 0x71,
    0x18, 0x2E, 0x00, 0x04, 0x80, 0x00, 0xDD, 0xF9, 0x0B, 0x34, 0x00, 0x00,
};
constexpr int32_t DEBUG_UT = 27898, DEBUG_UP = 23843;

// T1 and P1 unsigned, the others signed; little-endian.
void words_of(const uint8_t* b)
{
    for (int i = 0; i < 12; ++i) {
        // Bytes 0x18, 0xFC join to 0xFC18, which is 64536 as an unsigned word and -1000 as a
        // signed one.
        auto w = static_cast<uint16_t>(b[2 * i] | b[2 * i + 1] << 8);
        calibration_values[i] = i == 0 || i == 3 ? w : static_cast<int16_t>(w);
    }
}

// A read fails at once, off the bus, while the sensor is off.
bool rd_locked(uint8_t reg, uint8_t* v)
{
    return pressure_bmp280_i2c_ready && i2c_read_reg8(&bmp280_i2c_hnd, reg, v) >= 0;
}
bool wr_locked(uint8_t reg, uint8_t v) { return i2c_write_reg8(&bmp280_i2c_hnd, reg, v) >= 0; }

// Joins three registers, high byte first, into a 20-bit value; the low four bits of the last byte
// are dropped. Bytes 0x80, 0, 0 give 0x80000 = 524288.
bool raw20_locked(uint8_t first, int32_t* v)
{
    uint8_t b[3];
    for (int i = 0; i < 3; ++i)
        if (!rd_locked(static_cast<uint8_t>(first + i), &b[i]))
            return false;
    *v = ((b[0] << 16) + (b[1] << 8) + b[2]) >> 4;
    return true;
}

int compute_locked(int32_t* p_pa, int32_t* p_centi_c)
{
    // Both the calibration words and the raw pair must be filled beforehand. The caller gets
    // hundredths of a degree, while the dump keeps whole degrees.
    pressure_bmp280_result r =
        pressure_bmp280_compensate(calibration_values, uncalibrated_values[0], uncalibrated_values[1]);
    calculation_values[0] = r.pa;
    calculation_values[1] = r.whole_c;
    *p_pa = r.pa;
    *p_centi_c = r.centi_c;
    return PRESSURE_VALUES;
}

int pressure_bmp280_power(int on)
{
    std::lock_guard<std::mutex> l(mu);
    if (on && !pressure_bmp280_i2c_ready) {
        if (i2c_open(&bmp280_i2c_hnd, "bmp280ap", 0, 0) != 0)
            return PRESSURE_FAIL;
        // CONFIG goes first because the chip may ignore writes to it once CTRL_MEAS has started
        // normal mode. If either write fails, the handle is closed, so the next power on begins
        // afresh.
        if (!wr_locked(REG_CONFIG, CONFIG_ON) || !wr_locked(REG_CTRL_MEAS, CTRL_MEAS_ON)) {
            i2c_close(&bmp280_i2c_hnd);
            return PRESSURE_FAIL;
        }
        pressure_bmp280_i2c_ready = 1;
    } else if (!on && pressure_bmp280_i2c_ready) {
        // On failure the handle stays open and the ready flag set, so power off can be tried
        // again.
        if (!wr_locked(REG_CONFIG, 0) || !wr_locked(REG_CTRL_MEAS, 0))
            return PRESSURE_FAIL;
        i2c_close(&bmp280_i2c_hnd);
        pressure_bmp280_i2c_ready = 0;
    }
    return PRESSURE_DONE;
}

int pressure_bmp280_get(int32_t* p_pa, int32_t* p_centi_c)
{
    std::lock_guard<std::mutex> l(mu);
    for (int i = 0; i < CALIB_BYTES; ++i)
        if (!rd_locked(static_cast<uint8_t>(REG_CALIB + i), &bmp280_calibration_data[i]))
            return PRESSURE_FAIL;
    // Decoding on every reading also replaces the words that an internal test left behind.
    words_of(bmp280_calibration_data);
    if (!raw20_locked(0xfa, &uncalibrated_values[0]) || !raw20_locked(0xf7, &uncalibrated_values[1]))
        return PRESSURE_FAIL;
    return compute_locked(p_pa, p_centi_c);
}

int pressure_bmp280_get_id(uint32_t* p_id)
{
    std::lock_guard<std::mutex> l(mu);
    uint8_t id = 0;
    if (!rd_locked(REG_ID, &id))
        return PRESSURE_FAIL;
    *p_id = id;
    return PRESSURE_ID;
}

int pressure_bmp280_register_dump(char* p_buf, size_t size)
{
    std::lock_guard<std::mutex> l(mu);
    static const char* const names[12] = {"T1", "T2", "T3", "P1", "P2", "P3", "P4", "P5", "P6", "P7", "P8", "P9"};
    // Uses only stored values, so it works with the sensor off.
    size_t n = 0;
    auto put = [&](const char* name, long v) {
        // Past the end, the pieces still count: the caller sees what did not fit.
        bool room = n < size;
        n += static_cast<size_t>(std::snprintf(room ? p_buf + n : nullptr, room ? size - n : 0, "%s: %ld\n", name, v));
    };
    put("UT", uncalibrated_values[0]);
    put("UP", uncalibrated_values[1]);
    for (int i = 0; i < 12; ++i)
        put(names[i], calibration_values[i]);
    put("temperature", calculation_values[1]);
    put("pressure", calculation_values[0]);
    return static_cast<int>(n);
}

int pressure_bmp280_read_raw_data(char* p_buf, size_t size)
{
    std::lock_guard<std::mutex> l(mu);
    uint8_t b[6];
    for (int i = 0; i < 6; ++i)
        if (!rd_locked(static_cast<uint8_t>(0xf7 + i), &b[i]))
            return PRESSURE_FAIL;
    // The longest text is six times 0xff with five commas, 29 characters and a terminator, which
    // fits the layer's minimum of 31.
    std::snprintf(p_buf, size, "0x%x,0x%x,0x%x,0x%x,0x%x,0x%x", b[0], b[1], b[2], b[3], b[4], b[5]);
    return PRESSURE_TEXT;
}

int pressure_bmp280_internal_test(int32_t* p_pa, int32_t* p_centi_c)
{
    std::lock_guard<std::mutex> l(mu);
    uncalibrated_values[0] = DEBUG_UT;
    uncalibrated_values[1] = DEBUG_UP;
    words_of(bmp280_debug_data);
    compute_locked(p_pa, p_centi_c);
    return PRESSURE_PAIR;
}

// The order must match pressure_co. Some slots share a signature, such as get and internal_test,
// so the compiler would not notice them swapped.
const pressure_co pressure_bmp280_co = {
    pressure_bmp280_power, pressure_bmp280_get, pressure_bmp280_get_id, pressure_bmp280_register_dump,
    pressure_bmp280_read_raw_data, pressure_bmp280_internal_test,
};

} // namespace

int32_t pressure_bmp280_sat32(double v)
{
    // Converting a NaN or an out-of-range double to an integer is undefined, so these cases are
    // settled before the cast.
    if (std::isnan(v))
        return 0;
    if (v >= 2147483647.0)
        return INT32_MAX;
    if (v <= -2147483648.0)
        return INT32_MIN;
    return static_cast<int32_t>(v);
}

pressure_bmp280_result pressure_bmp280_compensate(const int32_t cal[12], int32_t ut, int32_t up)
{
    const double t1 = cal[0], t2 = cal[1], t3 = cal[2];
    const double p1 = cal[3], p2 = cal[4], p3 = cal[5], p4 = cal[6], p5 = cal[7], p6 = cal[8], p7 = cal[9],
                 p8 = cal[10], p9 = cal[11];
    // With UT 524288, T1 28672, T2 25600 and T3 0, this is (32 - 28) * 25600 = 102400, and
    // dividing by 5120 gives 20 °C.
    double var1 = (ut / 16384.0 - t1 / 1024.0) * t2;
    double var2 = (ut / 131072.0 - t1 / 8192.0) * (ut / 131072.0 - t1 / 8192.0) * t3;
    // Cut to a whole number for the pressure part only; the temperature below uses the uncut sum.
    double t_fine = pressure_bmp280_sat32(var1 + var2);
    double t = (var1 + var2) / 5120.0;

    var1 = t_fine / 2.0 - 64000.0;
    var2 = var1 * var1 * p6 / 32768.0;
    var2 = var2 + var1 * p5 * 2.0;
    var2 = var2 / 4.0 + p4 * 65536.0;
    var1 = (p3 * var1 * var1 / 524288.0 + p2 * var1) / 524288.0;
    var1 = (1.0 + var1 / 32768.0) * p1;
    double p = 0;
    // A P1 of zero would make the divisor zero; the pressure then stays 0.
    if (var1 != 0) {
        p = 1048576.0 - up;
        // With UP 524288, P1 32768 and the other P words 0, this is 524288 * 6250 / 32768 = 100000
        // Pa.
        p = (p - var2 / 4096.0) * 6250.0 / var1;
        var1 = p9 * p * p / 2147483648.0;
        var2 = p * p8 / 32768.0;
        p = p + (var1 + var2 + p7) / 16.0;
    }
    // Each value is cut on its own: 20.129 degrees gives 2012 and 20, and -0.5 gives -50 and 0.
    return {pressure_bmp280_sat32(p), pressure_bmp280_sat32(t * 100.0), pressure_bmp280_sat32(t)};
}

// Must run after pressure_init, which would otherwise drop the table again.
void pressure_bmp280_init() { pressure_cmd_co_attach(&pressure_bmp280_co); }
