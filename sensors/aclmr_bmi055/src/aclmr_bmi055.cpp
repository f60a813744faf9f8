/*
 * Drives the accelerometer over I2C and fills the aclmr layer's table. Start opens the handle,
 * resets and configures the chip and loads the stored offsets; apart from calibration, which only
 * writes the trim store, the operations that do real work need that started state. One plain mutex
 * guards the handle, the started flag and whole register sequences, so helpers ending in _locked
 * expect it held and must not take it again. Readings pass from register bytes through the
 * conversion functions to floats or capture text.
 */
#include "aclmr_bmi055/aclmr_bmi055.h"

#include <cmath>
#include <cstdio>
#include <mutex>
#include <vector>

#include "core/core_assert.h"
#include "i2c/i2c.h"
#include "pin/pin.h"
#include "tmr/tmr.h"
#include "trim/trim.h"

namespace {

constexpr uint8_t R_ID = 0x00, R_X = 0x02, R_RANGE = 0x0F, R_BW = 0x10, R_PMU = 0x11, R_RESET = 0x14,
                  R_INT_LVL = 0x20, R_SELFTEST = 0x32, R_IMAGE = 0x35, R_OFS = 0x38, R_FIFO_CFG = 0x3E,
                  R_FIFO = 0x3F;
constexpr uint8_t CHIP_ID = 0xFA, SOFT_RESET = 0xB6, RANGE_2G = 3, RANGE_8G = 8, BW_CODE3 = 0x0A,
                  BW_CODE8 = 0x0F, FIFO_XYZ = 0x40, IMAGE_KEY = 0xAA, IMAGE_LEAVE = 0x0A;
constexpr uint32_t TRIM_OFS = 31, TRIM_IMAGE = 32, OFS_LEN = 3, IMAGE_LEN = 27;
constexpr uint32_t PIN_INT1 = 52, PIN_INT2 = 53;

// One axis of the self-test: the control values for positive and negative deflection, the register
// of the low data byte, the smallest accepted difference between the two readings, and the mask
// bit set when it is not reached.
struct selftest_axis {
    uint8_t pos, neg, reg;
    float min_mg;
    uint32_t bit;
};
const selftest_axis selftest_axes[] = {
    {0x15, 0x11, 0x02, 800, 1u << 2},
    {0x16, 0x12, 0x04, 800, 1u << 3},
    {0x17, 0x13, 0x06, 400, 1u << 4},
};

// Not recursive: a public operation that called another one taking this lock would deadlock.
std::mutex mu;  // every operation
i2c_hnd bmi055_i2c_hnd = {0, 0, -1};
int aclmr_started = 0;

const aclmr_co aclmr_bmi055_co = {
    .store_offset = aclmr_bmi055_store_offset,
    .offset_calibration = aclmr_bmi055_offset_calibration,
    .start = aclmr_bmi055_start,
    .stop = aclmr_bmi055_stop,
    .chip_id = aclmr_bmi055_chip_id,
    .get = aclmr_bmi055_get,
    .get_samples = aclmr_bmi055_get_samples,
    .get_offset = aclmr_bmi055_get_offset,
    .get_rom_state = aclmr_bmi055_get_rom_state,
    .selftest = nullptr,
    .get_temp = nullptr,
    .nvm_backup = aclmr_bmi055_nvm_backup,
};

// The bus result is ignored, so a read that stores nothing returns 0.
uint8_t rd(uint8_t reg)
{
    uint8_t v = 0;
    i2c_read_reg8(&bmi055_i2c_hnd, reg, &v);
    return v;
}
void wr(uint8_t reg, uint8_t v) { i2c_write_reg8(&bmi055_i2c_hnd, reg, v); }

// A trim id's content when it is exactly len bytes.
bool ta_rd_exact(uint32_t id, uint8_t* p_buf, uint32_t len)
{
    if (trim_get_size(id) != len) return false;
    // Read into a scratch copy, so p_buf stays untouched if the read comes up short.
    std::vector<uint8_t> b(len);
    if (trim_rd(id, b.data()) != len) return false;
    for (uint32_t i = 0; i < len; ++i) p_buf[i] = b[i];
    return true;
}

bool aclmr_bmi055_ta_rd(uint8_t* p_ofs) { return ta_rd_exact(TRIM_OFS, p_ofs, OFS_LEN); }

// Replaces a trim id's content of the same length.
int aclmr_bmi055_ta_wr(uint32_t id, const uint8_t* p_data, uint32_t len)
{
    // The old content is not used; reading it only proves that the id already exists with this
    // length.
    std::vector<uint8_t> old(len);
    if (!ta_rd_exact(id, old.data(), len)) return 0;
    return trim_wr(id, p_data, len) ? 1 : 0;
}

int set_bandwidth_locked(uint32_t code)
{
    if (!aclmr_started || code < 1 || code > 8) return 0;
    // Codes 1 to 8 become register values 0x08 to 0x0F, so code 3 gives the 0x0A that start also
    // writes.
    wr(R_BW, static_cast<uint8_t>(code + 7));
    return 1;
}

// The low byte is at reg and the high byte at reg + 1. The 1000/1024 scale is applied by both
// conversions: count 1024 gives 1000, then 976.5625.
float axis_locked(uint8_t reg)
{
    uint8_t lo = rd(reg);
    uint8_t hi = rd(static_cast<uint8_t>(reg + 1));
    return aclmr_bmi055_mg2float(aclmr_bmi055_dec2mg(hi, lo));
}

struct sample {
    float xyz[3];
    uint16_t step;
};

}  // namespace

int16_t aclmr_bmi055_dec2mg(uint8_t hi, uint8_t lo)
{
    // The 12-bit count sits in the upper bits. Going through int16_t makes the shift carry the
    // sign and drop the low four bits: 0x40 and 0x0F give 1024, 0xFF and 0xF0 give -1.
    int count = static_cast<int16_t>(static_cast<uint16_t>(hi << 8 | lo)) >> 4;
    return static_cast<int16_t>(count * 1000 / 1024);
}

float aclmr_bmi055_mg2float(int16_t mg) { return static_cast<float>(mg) * 1000.0f / 1024.0f; }

float aclmr_bmi055_dec8mg(uint8_t hi, uint8_t lo)
{
    int count = static_cast<int16_t>(static_cast<uint16_t>(hi << 8 | lo)) >> 4;
    return static_cast<float>(count * 1000) / 256.0f;
}

float aclmr_bmi055_offset2float(uint8_t o) { return static_cast<float>(static_cast<int8_t>(o) * 1000) / 128.0f; }

uint8_t aclmr_bmi055_offset_byte(float v)
{
    float a = std::fabs(v);
    auto n = static_cast<uint16_t>(static_cast<uint32_t>((a * 128.0f + 500.0f) / 1000.0f));
    if (n > 127) n = 127;
    return static_cast<uint8_t>(v < 0 ? -n : n);
}

// Bitwise CRC-8, high bit first, with polynomial 0x1D, start value 0xFF and inverted result. With
// no bytes it returns 0 and never touches p_data.
uint8_t aclmr_bmi055_NVM_CRCcheck(const uint8_t* p_data, uint32_t len)
{
    uint8_t crc = 0xFF;
    for (uint32_t i = 0; i < len; ++i) {
        crc ^= p_data[i];
        for (int k = 0; k < 8; ++k) crc = static_cast<uint8_t>(crc & 0x80 ? (crc << 1) ^ 0x1D : crc << 1);
    }
    return static_cast<uint8_t>(~crc);
}

void aclmr_bmi055_init()
{
    std::lock_guard<std::mutex> l(mu);
    aclmr_started = 0;
    // Runs after aclmr_init, which would otherwise clear the table again.
    aclmr_co_attach(&aclmr_bmi055_co);
}

// Does nothing when already started. The offsets are written after the soft reset, which would
// wipe them, and without exactly three stored bytes the driver stays stopped.
void aclmr_bmi055_start()
{
    std::lock_guard<std::mutex> l(mu);
    if (aclmr_started) return;
    if (i2c_open(&bmi055_i2c_hnd, "bmi055-aclm", 0, 0) != 0) return;
    wr(R_RESET, SOFT_RESET);
    tmr_msleep(50);
    wr(R_BW, BW_CODE3);
    wr(R_RANGE, RANGE_2G);
    uint8_t ofs[OFS_LEN];
    if (!aclmr_bmi055_ta_rd(ofs)) {
        // Not started: the handle goes with it.
        i2c_close(&bmi055_i2c_hnd);
        return;
    }
    for (uint32_t i = 0; i < OFS_LEN; ++i) wr(static_cast<uint8_t>(R_OFS + i), ofs[i]);
    aclmr_started = 1;
    tmr_msleep(100);
}

void aclmr_bmi055_stop()
{
    std::lock_guard<std::mutex> l(mu);
    if (!aclmr_started) return;
    i2c_close(&bmi055_i2c_hnd);
    aclmr_started = 0;
}

uint32_t aclmr_bmi055_chip_id()
{
    std::lock_guard<std::mutex> l(mu);
    return aclmr_started ? rd(R_ID) : 0;
}

int aclmr_bmi055_get(float* p_xyz)
{
    FYX_ASSERT(p_xyz != nullptr);
    std::lock_guard<std::mutex> l(mu);
    if (!aclmr_started) return 0;
    for (int a = 0; a < 3; ++a) p_xyz[a] = axis_locked(static_cast<uint8_t>(R_X + 2 * a));
    return 1;
}

// Polls the FIFO until count frames are accepted, then formats them all. Text is written only
// after the last frame, so a refused or timed-out capture leaves p_text untouched.
int aclmr_bmi055_get_samples(uint32_t count, uint32_t mode, uint32_t code, char* p_text)
{
    FYX_ASSERT(p_text != nullptr);
    std::lock_guard<std::mutex> l(mu);
    if (!aclmr_started || mode != 0 || count < 1 || count > ACLMR_BMI055_MAX_SAMPLES) return 0;
    if (!set_bandwidth_locked(code)) return 0;
    wr(R_FIFO_CFG, FIFO_XYZ);
    const uint8_t port = R_FIFO;
    // Sends the FIFO register's address once; the reads in the loop carry no address of their own.
    i2c_write(&bmi055_i2c_hnd, &port, 1);
    std::vector<sample> s(count);
    uint32_t prev = tmr_get(), accepted_at = prev;
    for (uint32_t i = 0; i < count;) {
        // Cleared on each pass, so a read that delivers nothing looks like an empty FIFO and not
        // like the previous frame.
        uint8_t f[6] = {};
        i2c_read(&bmi055_i2c_hnd, f, sizeof f);
        sample& x = s[i];
        for (int a = 0; a < 3; ++a) x.xyz[a] = aclmr_bmi055_mg2float(aclmr_bmi055_dec2mg(f[2 * a + 1], f[2 * a]));
        if (x.xyz[0] == 0 && x.xyz[1] == 0 && x.xyz[2] == 0) {
            // An empty FIFO reads zeros: wait for a frame, not for ever.
            if (tmr_get() - accepted_at >= ACLMR_BMI055_IDLE_US) return 0;
            continue;
        }
        uint32_t now = tmr_get();
        // Time since the previous accepted frame in units of 100 timer counts, 0 for the first:
        // from 1950 to 3050 it is 30 - 19 = 11. The 16-bit subtraction stays right when the
        // reduced values wrap.
        x.step = i == 0 ? 0
                        : static_cast<uint16_t>(static_cast<uint16_t>(now / 100) - static_cast<uint16_t>(prev / 100));
        prev = accepted_at = tmr_get();
        ++i;
    }
    char* p = p_text;
    *p = '\0';
    for (const sample& x : s)
        p += std::snprintf(p, ACLMR_SAMPLE_TEXT + 1, "%d,%.0f,%.0f,%.0f,", static_cast<int16_t>(x.step),
                           static_cast<double>(x.xyz[0]), static_cast<double>(x.xyz[1]),
                           static_cast<double>(x.xyz[2]));
    return 1;
}

// Works without a started chip because it only writes the trim store; the registers get the new
// offsets at the next start.
int aclmr_bmi055_offset_calibration(float x, float y, float z)
{
    const uint8_t b[OFS_LEN] = {aclmr_bmi055_offset_byte(x), aclmr_bmi055_offset_byte(y),
                                aclmr_bmi055_offset_byte(z)};
    std::lock_guard<std::mutex> l(mu);
    return trim_wr(TRIM_OFS, b, OFS_LEN) ? 1 : 0;
}

// Reads the offsets from the chip's registers, not from the trim store, so a calibration since the
// last start does not show yet.
int aclmr_bmi055_get_offset(float* p_xyz)
{
    FYX_ASSERT(p_xyz != nullptr);
    std::lock_guard<std::mutex> l(mu);
    if (!aclmr_started) return 0;
    for (uint32_t i = 0; i < OFS_LEN; ++i) p_xyz[i] = aclmr_bmi055_offset2float(rd(static_cast<uint8_t>(R_OFS + i)));
    return 1;
}

// A set bit marks a failed check: bits 0 and 1 for the interrupt lines, bits 2 to 4 for the axes.
// Not started gives 0xFF. The range and bandwidth used by start are restored at the end.
uint32_t aclmr_bmi055_store_offset()
{
    std::lock_guard<std::mutex> l(mu);
    if (!aclmr_started) return 0xFF;
    uint32_t mask = 0;
    wr(R_INT_LVL, 0);  // both lines active low: idle high
    tmr_msleep(10);
    if (pin_in_get(PIN_INT1) != PIN_ACTIVE) mask |= 1u << 0;
    if (pin_in_get(PIN_INT2) != PIN_ACTIVE) mask |= 1u << 1;
    wr(R_INT_LVL, 5);  // both active high: idle low
    if (pin_in_get(PIN_INT1) == PIN_ACTIVE) mask |= 1u << 0;
    if (pin_in_get(PIN_INT2) == PIN_ACTIVE) mask |= 1u << 1;
    tmr_msleep(10);
    wr(R_RANGE, RANGE_8G);
    wr(R_BW, BW_CODE8);
    for (const selftest_axis& a : selftest_axes) {
        float v[2];
        const uint8_t ctl[2] = {a.pos, a.neg};
        for (int k = 0; k < 2; ++k) {
            wr(R_SELFTEST, ctl[k]);
            tmr_msleep(50);
            uint8_t lo = rd(a.reg);
            uint8_t hi = rd(static_cast<uint8_t>(a.reg + 1));
            v[k] = aclmr_bmi055_dec8mg(hi, lo);
        }
        // In the 8 g range a count is 3.90625, so a limit of 800 needs a difference of 205 counts
        // (800.78); 204 counts give 796.875 and set the bit.
        if (v[0] - v[1] < a.min_mg) mask |= a.bit;
    }
    wr(R_SELFTEST, 0);
    wr(R_RANGE, RANGE_2G);
    wr(R_BW, BW_CODE3);
    return mask;
}

uint32_t aclmr_bmi055_get_rom_state() { return ACLMR_ROM_NONE; }

// Copies 27 registers while the image is switched in, and stores them only if the last byte
// matches the CRC of the 26 before it. The trim id must already hold 27 bytes, or the result is 0.
uint32_t aclmr_bmi055_nvm_backup()
{
    std::lock_guard<std::mutex> l(mu);
    if (!aclmr_started || rd(R_ID) != CHIP_ID) return 0;
    wr(R_PMU, 0);
    tmr_msleep(10);
    wr(R_IMAGE, IMAGE_KEY);
    tmr_msleep(10);
    wr(R_IMAGE, IMAGE_KEY);
    tmr_msleep(10);
    uint8_t image[IMAGE_LEN];
    for (uint32_t r = 0; r < IMAGE_LEN; ++r) {
        image[r] = rd(static_cast<uint8_t>(r));
        tmr_msleep(10);
    }
    // Leave the image before judging it, so that a CRC mismatch also returns the chip to its
    // normal registers.
    wr(R_IMAGE, IMAGE_LEAVE);
    if (aclmr_bmi055_NVM_CRCcheck(image, IMAGE_LEN - 1) != image[IMAGE_LEN - 1]) return 0;
    return static_cast<uint32_t>(aclmr_bmi055_ta_wr(TRIM_IMAGE, image, IMAGE_LEN));
}
