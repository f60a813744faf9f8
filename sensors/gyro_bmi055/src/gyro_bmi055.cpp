/*
 * Drives the sensor through byte-wide I2C registers and offers its functions to the gyro layer as
 * a table. Start opens the bus handle, resets and configures the chip and loads the stored
 * offsets; the operations that use the chip refuse until then. A reading joins two registers into
 * a signed word and scales it by the range code. A capture is a chain of timer callbacks that fill
 * raw_data and re-arm themselves; its stop clears acm, waits on capture_done, then turns the bytes
 * into rates and angles. Calibration turns rates into counts and five packed bytes, which wait in
 * trim storage for the next start.
 */
#include "gyro_bmi055/gyro_bmi055.h"

#include <pthread.h>

#include <atomic>
#include <cmath>
#include <cstdio>
#include <ctime>
#include <vector>

#include "core/core_assert.h"
#include "gpio_linux/gpio_linux.h"
#include "i2c/i2c.h"
#include "os/os.h"
#include "pin/pin.h"
#include "tmr/tmr.h"
#include "trim/trim.h"

namespace {

constexpr uint8_t R_ID = 0x00, R_RATE = 0x02, R_TEMP = 0x08, R_RANGE = 0x0F, R_BW = 0x10, R_PMU = 0x11,
                  R_PMU2 = 0x12, R_RESET = 0x14, R_INT_LVL = 0x16, R_PAGE = 0x35, R_OFS = 0x36, R_BIST = 0x3C,
                  R_DSP = 0x7D;
constexpr uint8_t CHIP_ID = 0x0F, SOFT_RESET = 0xB6, DEEP_SUSPEND = 0x20, LINES_HIGH = 5, LINES_LOW = 0;
constexpr uint8_t BIST_START = 0x01, BIST_READY = 0x02, BIST_FAIL = 0x04, BIST_RATE_OK = 0x10, DSP_HOLD = 0x10;
constexpr uint32_t TRIM_OFS = 40, TRIM_IMAGE = 41, OFS_LEN = 5, IMAGE_LEN = 58;
constexpr uint32_t PIN_INT1 = 70, PIN_INT2 = 71;
constexpr int GPIO_INT1 = 66, GPIO_INT2 = 75;
constexpr int BIST_POLLS = 100;  // 10 ms apart: about 1 s
constexpr uint32_t STOP_GRACE_MS = 2000;

pthread_mutex_t mu = PTHREAD_MUTEX_INITIALIZER;  // every operation, each sample
pthread_cond_t capture_done;                      // with mu: the capture ended

i2c_hnd bmi055_i2c_hnd = {0, 0, -1};
int gyro_started = 0;
// The capture: armed from its start until an expiry sees acm cleared, the
// buffer full or a failed read.
// acm is also cleared without the lock: a capture whose samples come back
// to back would otherwise keep the stop from ever taking it.
std::atomic<int> acm{0};
bool armed = false;
bool broken = false;  // the chip was stopped under the capture
uint32_t intval_msec = 0;
uint32_t taken = 0;
// Sample count of the last finished capture, or -1 when a read failed, the chip was stopped or the
// buffer filled up.
int32_t num_measured = 0;
// Six bytes per sample in register order: x, y, z, low byte first. The timer callback writes it;
// the stop reads it once armed is false.
uint8_t raw_data[GYRO_BMI055_SAMPLES * 6];
tmr_lnk tmr_cb_lnk_gyro;

struct lock {
    lock() { pthread_mutex_lock(&mu); }
    ~lock() { pthread_mutex_unlock(&mu); }
    lock(const lock&) = delete;
    lock& operator=(const lock&) = delete;
};

// Slots left null make the layer answer 0. The last four must stay filled, as the layer asserts
// them.
const gyro_co gyro_bmi055_co = {
    .store_offset = nullptr,
    .offset_calibration = gyro_bmi055_offset_calibration,
    .start = gyro_bmi055_start,
    .stop = gyro_bmi055_stop,
    .chip_id = gyro_bmi055_chip_id,
    .get = gyro_bmi055_get,
    .get_offset = gyro_bmi055_get_offset,
    .self_test = gyro_bmi055_self_test,
    .get_temp = gyro_bmi055_get_temp,
    .calc_rms = nullptr,
    .rw_temp_ta = nullptr,
    .init_ta = nullptr,
    .get_calibrated = nullptr,
    .backup = gyro_bmi055_backup,
    .acm_start = gyro_bmi055_acm_start,
    .acm_stop = gyro_bmi055_acm_stop,
    .set_range = gyro_bmi055_set_range,
    .set_bandwidth = gyro_bmi055_set_bandwidth,
};

bool gyro_bmi055_reg_rd(uint8_t reg, uint8_t* p_v) { return i2c_read_reg8(&bmi055_i2c_hnd, reg, p_v) >= 0; }
bool wr(uint8_t reg, uint8_t v) { return i2c_write_reg8(&bmi055_i2c_hnd, reg, v) >= 0; }
// Does not report a failed read, so code that must tell a failure from a value calls
// gyro_bmi055_reg_rd instead.
uint8_t rd(uint8_t reg)
{
    uint8_t v = 0;
    gyro_bmi055_reg_rd(reg, &v);
    return v;
}

// Range code 0 means 16.4 counts per °/s and each step doubles that: code 4 gives 262.4, so a raw
// 2624 is 10 °/s.
double rate_of(int16_t value, uint8_t range) { return value / (std::pow(2.0, range & 7) * 16.4); }

void page_keys(uint8_t a, uint8_t b, uint8_t c)
{
    wr(R_PAGE, a);
    wr(R_PAGE, b);
    wr(R_PAGE, c);
}

// Undoes the hold that the backup sets: it clears only DSP_HOLD and writes the other bits back as
// read. The first read of R_DSP is thrown away and the second one is used.
void gyro_bmi055_activate_dsp()
{
    page_keys(0x0A, 0xCA, 0xCA);
    rd(R_DSP);
    uint8_t v = rd(R_DSP);
    wr(R_DSP, static_cast<uint8_t>(v & ~DSP_HOLD));
    tmr_msleep(600);
    wr(R_PAGE, 0x0A);
}

// With mu held: the capture ends with n samples (-1: failed).
void capture_end_locked(int32_t n)
{
    num_measured = n;
    acm = 0;
    armed = false;
    pthread_cond_broadcast(&capture_done);
}

// One sample per expiry, so the timer thread is never held for longer.
void gyro_cb(tmr_lnk*, uint32_t)
{
    lock l;
    // A requested stop keeps the samples taken so far. If the chip was stopped meanwhile, the
    // capture fails instead, and the test of broken below keeps the callback off the closed
    // handle.
    if (!broken && !acm) {
        capture_end_locked(static_cast<int32_t>(taken));
        return;
    }
    if (broken || i2c_read_regs(&bmi055_i2c_hnd, R_RATE, raw_data + 6 * taken, 6) < 0) {
        capture_end_locked(-1);
        return;
    }
    // A full buffer counts as a failed capture, so the longest usable one has 9999 samples. Ending
    // here also keeps the next write inside raw_data.
    if (++taken == GYRO_BMI055_SAMPLES) {
        capture_end_locked(-1);
        return;
    }
    // The chain lives on only through this call; each return above ends it. The product fits 32
    // bits because the capture start limits the interval.
    tmr_cb_add(&tmr_cb_lnk_gyro, gyro_cb, intval_msec * 1000);
}

// With mu held: waits until no capture is armed; false when it did not end
// in time (the timer thread is held elsewhere).
bool wait_capture_end_locked()
{
    timespec until;
    os_clock_gettime(CLOCK_MONOTONIC, &until);
    // The next expiry may be a whole interval away, so the grace time comes on top of it. An
    // interval of 500 ms gives 2500 ms: 2 s and 500000000 ns are added, and a nanosecond sum of
    // one second or more is carried below.
    uint64_t ms = uint64_t(intval_msec) + STOP_GRACE_MS;
    until.tv_sec += static_cast<time_t>(ms / 1000);
    until.tv_nsec += static_cast<long>(ms % 1000) * 1000000L;
    if (until.tv_nsec >= 1000000000L) {
        until.tv_sec += 1;
        until.tv_nsec -= 1000000000L;
    }
    // The wait releases mu, which lets the callback run and finish. Looping on armed absorbs
    // spurious wake-ups, and a timeout that finds the capture already ended still counts as
    // success.
    while (armed)
        if (os_cond_timedwait(&capture_done, &mu, &until) != 0 && armed) return false;
    return true;
}

}  // namespace

int16_t gyro_bmi055_dec2mg(uint8_t hi, uint8_t lo) { return static_cast<int16_t>(static_cast<uint16_t>(hi << 8 | lo)); }

void gyro_bmi055_ofs_pack(const int16_t* c, uint8_t* b)
{
    // Counts 41, -2, -2047 become 0x029, 0xFFE, 0x801. The high eight bits fill bytes 1 to 3
    // (0x02, 0xFF, 0x80); the low four are split between byte 0 (0x80 | 0x38 | 0 = 0xB8) and byte
    // 4 (0x04 | 0 | 0x01 = 0x05).
    auto x = static_cast<uint16_t>(c[0] & 0xFFF), y = static_cast<uint16_t>(c[1] & 0xFFF),
         z = static_cast<uint16_t>(c[2] & 0xFFF);
    b[0] = static_cast<uint8_t>(((x >> 2) & 3) << 6 | ((y >> 1) & 7) << 3 | ((z >> 1) & 7));
    b[1] = static_cast<uint8_t>(x >> 4);
    b[2] = static_cast<uint8_t>(y >> 4);
    b[3] = static_cast<uint8_t>(z >> 4);
    b[4] = static_cast<uint8_t>((x & 3) << 2 | (y & 1) << 1 | (z & 1));
}

void gyro_bmi055_ofs_unpack(const uint8_t* b, int16_t* c)
{
    const int v[3] = {
        b[1] << 4 | ((b[0] >> 6) & 3) << 2 | ((b[4] >> 2) & 3),
        b[2] << 4 | ((b[0] >> 3) & 7) << 1 | ((b[4] >> 1) & 1),
        b[3] << 4 | (b[0] & 7) << 1 | (b[4] & 1),
    };
    // Sign-extends from 12 bits: 0xFF0 is 4080, and 4080 - 4096 = -16.
    for (int i = 0; i < 3; ++i) c[i] = static_cast<int16_t>(v[i] >= 0x800 ? v[i] - 0x1000 : v[i]);
}

int16_t gyro_bmi055_ofs_count(float rate)
{
    float w = -rate;
    float scaled = std::fabs(w) * 2048.0f;
    // 2048 / 125 is the 16.384 counts per °/s, and adding 62.5 rounds to nearest. A rate of 1
    // gives (2048 + 62.5) / 125 = 16.88, cut to 16 and returned as -16. A rate of 125 reaches 2048
    // and is capped at 2047.
    auto n = static_cast<uint16_t>(static_cast<uint32_t>((static_cast<double>(scaled) + 62.5) / 125.0));
    if (n > 2047) n = 2047;
    return static_cast<int16_t>(w < 0 ? -n : n);
}

void gyro_bmi055_init()
{
    lock l;
    gyro_started = 0;
    os_cond_init(&capture_done);
    gyro_co_attach(&gyro_bmi055_co);
}

void gyro_bmi055_start()
{
    lock l;
    if (gyro_started) return;
    if (i2c_open(&bmi055_i2c_hnd, "bmi055-gyro", 0, 0) != 0 || bmi055_i2c_hnd.fd < 0) return;
    // The reset comes before the range, bandwidth and offset writes because it would wipe them;
    // the sleep lets the chip come back first.
    wr(R_RESET, SOFT_RESET);
    tmr_msleep(50);
    wr(R_RANGE, 4);
    wr(R_BW, 5);
    wr(R_INT_LVL, LINES_HIGH);
    uint8_t ofs[OFS_LEN];
    // Only a record of exactly five bytes is loaded. With a missing or different one the start
    // still succeeds, without writing offsets.
    if (trim_get_size(TRIM_OFS) == OFS_LEN) {
        std::vector<uint8_t> b(OFS_LEN);
        if (trim_rd(TRIM_OFS, b.data()) == OFS_LEN) {
            for (uint32_t i = 0; i < OFS_LEN; ++i) ofs[i] = b[i];
            for (uint32_t i = 0; i < 4; ++i) {
                wr(static_cast<uint8_t>(R_OFS + i), ofs[i]);
                tmr_msleep(10);
            }
            wr(static_cast<uint8_t>(R_OFS + 4), ofs[4]);
        }
    }
    tmr_msleep(100);
    // Set last, so a failed open leaves the driver not started and a later start can try again.
    gyro_started = 1;
}

void gyro_bmi055_stop()
{
    lock l;
    if (!gyro_started) return;
    // The suspend command needs the open handle, so it goes out before the close.
    wr(R_PMU, DEEP_SUSPEND);
    i2c_close(&bmi055_i2c_hnd);
    gyro_started = 0;
    // Its next read fails, also when a start reopens the chip first.
    broken = armed;
}

uint32_t gyro_bmi055_chip_id()
{
    lock l;
    return gyro_started ? rd(R_ID) : 0;
}

int gyro_bmi055_get(double* p_xyz)
{
    FYX_ASSERT(p_xyz != nullptr);
    lock l;
    if (!gyro_started) return 0;
    uint8_t range = 0, b[6];
    // The range is read back each time, so the scale follows the chip's present setting. p_xyz is
    // written only after all seven reads have succeeded.
    if (!gyro_bmi055_reg_rd(R_RANGE, &range)) return 0;
    for (uint8_t i = 0; i < 6; ++i)
        if (!gyro_bmi055_reg_rd(static_cast<uint8_t>(R_RATE + i), &b[i])) return 0;
    for (int a = 0; a < 3; ++a) p_xyz[a] = rate_of(gyro_bmi055_dec2mg(b[2 * a + 1], b[2 * a]), range);
    return 1;
}

int gyro_bmi055_offset_calibration(float x, float y, float z)
{
    // Needs no started chip: the bytes only go to trim storage, and the sensor gets them at the
    // next start.
    const int16_t c[3] = {gyro_bmi055_ofs_count(x), gyro_bmi055_ofs_count(y), gyro_bmi055_ofs_count(z)};
    uint8_t b[OFS_LEN];
    gyro_bmi055_ofs_pack(c, b);
    lock l;
    return trim_wr(TRIM_OFS, b, OFS_LEN) ? 1 : 0;
}

int gyro_bmi055_get_offset(float* p_xyz)
{
    FYX_ASSERT(p_xyz != nullptr);
    lock l;
    if (!gyro_started) return 0;
    uint8_t b[OFS_LEN];
    for (uint32_t i = 0; i < OFS_LEN; ++i) b[i] = rd(static_cast<uint8_t>(R_OFS + i));
    int16_t c[3];
    gyro_bmi055_ofs_unpack(b, c);
    for (int i = 0; i < 3; ++i) p_xyz[i] = static_cast<float>(c[i] / 16.384);
    return 1;
}

float gyro_bmi055_get_temp()
{
    lock l;
    uint8_t t = 0;
    if (!gyro_started || !gyro_bmi055_reg_rd(R_TEMP, &t)) return NAN;
    // The register is signed, with half a degree per step and 25 °C at 2: 0xF6 is -10, giving -12
    // * 0.5 + 25 = 19 °C.
    return static_cast<float>((static_cast<int8_t>(t) - 2) * 0.5 + 25.0);
}

int gyro_bmi055_set_range(uint32_t code)
{
    lock l;
    // Refused during a capture because the stop scales all samples with the one range code it
    // reads at the end.
    if (!gyro_started || armed || code > 4) return 0;
    return wr(R_RANGE, static_cast<uint8_t>(code)) ? 1 : 0;
}

int gyro_bmi055_set_bandwidth(uint32_t code)
{
    lock l;
    if (!gyro_started || armed || code > 7) return 0;
    return wr(R_BW, static_cast<uint8_t>(code)) ? 1 : 0;
}

int gyro_bmi055_self_test(gyro_selftest_rec* p_rec)
{
    FYX_ASSERT(p_rec != nullptr);
    lock l;
    if (!gyro_started) {
        p_rec->code = 0xFF;
        return 0;
    }
    uint16_t code = 0;
    wr(R_RESET, SOFT_RESET);
    tmr_msleep(50);
    // The logical inputs where the product wires them, else the raw GPIOs.
    const bool by_pin = pin_in_get(PIN_INT1) != PIN_UNDEF;
    // Active low, the lines idle high; active high, they idle low.
    for (uint8_t lvl : {LINES_LOW, LINES_HIGH}) {
        wr(R_INT_LVL, lvl);
        const bool high = lvl == LINES_LOW;
        if (by_pin) {
            const uint32_t want = high ? PIN_ACTIVE : PIN_INACTIVE;
            if (pin_in_get(PIN_INT1) != want) code |= 1u << 0;
            if (pin_in_get(PIN_INT2) != want) code |= 1u << 1;
        } else {
            const uint32_t want = high ? 1 : 0;
            if (gpio_linux_rd(GPIO_INT1) != want) code |= 1u << 0;
            if (gpio_linux_rd(GPIO_INT2) != want) code |= 1u << 1;
        }
    }
    wr(R_RESET, SOFT_RESET);
    tmr_msleep(50);
    wr(R_INT_LVL, LINES_HIGH);
    if (!(rd(R_BIST) & BIST_RATE_OK)) code |= 1u << 2;
    tmr_msleep(10);
    wr(R_BIST, BIST_START);
    bool ready = false;
    for (int i = 0; i < BIST_POLLS && !ready; ++i) {
        uint8_t v = 0;
        // A failed bus read counts as not ready yet and uses up one poll.
        if (gyro_bmi055_reg_rd(R_BIST, &v) && (v & BIST_READY)) {
            ready = true;
            if (v & BIST_FAIL) code |= 1u << 2;
        } else {
            tmr_msleep(10);
        }
    }
    if (!ready) code |= 1u << 2;
    wr(R_RESET, SOFT_RESET);
    tmr_msleep(50);
    wr(R_RANGE, 4);
    wr(R_BW, 5);
    p_rec->code = code;
    return 0;
}

// Holds the lock through about 2.3 s of sleeps, so other operations and capture samples wait that
// long.
int gyro_bmi055_backup(uint32_t* p_flag)
{
    FYX_ASSERT(p_flag != nullptr);
    lock l;
    uint8_t id = 0;
    // The ID check keeps the image of a wrong or silent chip from replacing the stored one.
    if (!gyro_started || !gyro_bmi055_reg_rd(R_ID, &id) || id != CHIP_ID) {
        if (gyro_started) gyro_bmi055_activate_dsp();
        *p_flag = 0;
        return 0;
    }
    wr(R_PMU, 0);
    tmr_msleep(10);
    wr(R_PMU2, 0);
    tmr_msleep(10);
    page_keys(0x0A, 0xCA, 0xCA);
    rd(R_DSP);
    uint8_t v = rd(R_DSP);
    wr(R_DSP, static_cast<uint8_t>(v | DSP_HOLD));
    tmr_msleep(600);
    page_keys(0x0A, 0x8A, 0x8A);
    uint8_t image[IMAGE_LEN];
    uint32_t n = 0;
    // 0x40 to 0x73 gives 52 bytes and 0x78 to 0x7D gives 6, together IMAGE_LEN. Each register is
    // read twice and only the second value is kept.
    for (uint8_t r = 0x40; r <= 0x73; ++r) {
        tmr_msleep(10);
        rd(r);
        tmr_msleep(10);
        image[n++] = rd(r);
    }
    for (uint8_t r = 0x78; r <= 0x7D; ++r) {
        rd(r);
        image[n++] = rd(r);
    }
    FYX_ASSERT(n == IMAGE_LEN);
    const int stored = trim_wr(TRIM_IMAGE, image, IMAGE_LEN);
    // Runs whether or not the image was stored, so a failed write does not leave the hold bit set.
    gyro_bmi055_activate_dsp();
    *p_flag = stored ? 1 : 0;
    return stored ? 1 : 0;
}

int gyro_bmi055_acm_start(uint32_t interval_ms)
{
    lock l;
    // The upper limit is 4294967 ms, the largest interval whose microseconds still fit 32 bits.
    if (!gyro_started || armed || interval_ms < 1 || interval_ms > UINT32_MAX / 1000) return 0;
    acm = 1;
    armed = true;
    intval_msec = interval_ms;
    taken = 0;
    broken = false;
    // Armed last, after the capture state is reset; the first sample is due one interval from now.
    tmr_cb_add(&tmr_cb_lnk_gyro, gyro_cb, interval_ms * 1000);
    return 1;
}

int gyro_bmi055_acm_stop(double* p_angles)
{
    FYX_ASSERT(p_angles != nullptr);
    acm = 0;
    lock l;
    if (!gyro_started) return 0;
    if (!wait_capture_end_locked()) return 0;
    uint8_t range = 0;
    if (!gyro_bmi055_reg_rd(R_RANGE, &range) || num_measured < 0) return 0;
    FILE* f = os_fopen(GYRO_BMI055_FILE, "w+");
    if (f == nullptr) return 0;
    double angle[3] = {0, 0, 0};
    const double dt = intval_msec / 1000.0;
    for (int32_t i = 0; i < num_measured; ++i) {
        const uint8_t* s = raw_data + 6 * i;
        double r[3];
        for (int a = 0; a < 3; ++a) {
            // Each rate is taken to hold for one interval: 10 °/s at 10 ms adds 0.1 degrees.
            r[a] = rate_of(gyro_bmi055_dec2mg(s[2 * a + 1], s[2 * a]), range);
            angle[a] += r[a] * dt;
        }
        if (std::fprintf(f, "%f,%f,%f\n", r[0], r[1], r[2]) < 0) {
            std::fclose(f);
            return 0;
        }
    }
    // Buffered write errors can surface only at the close, so the angles are handed out after it
    // succeeds.
    if (std::fclose(f) != 0) return 0;
    for (int a = 0; a < 3; ++a) p_angles[a] = angle[a];
    return 1;
}
