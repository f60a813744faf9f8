// The accelerometer half of the BMI055 on I2C bus 12: acceleration in m/s²
// becomes 12-bit counts at the range of 0x0F plus the offsets of 0x38 to
// 0x3A, the self-test control deflects one axis, 0x20 sets the idle level of
// both interrupt lines, and a FIFO behind 0x3F fills at twice the bandwidth.
//
//   chip bmi055-aclm value acc X Y Z      m/s², default 0 0 9.80665 (face up)
//   fault bmi055-aclm int                 the interrupt lines are not connected
//   fault bmi055-aclm crc                 the memory image's CRC does not match
//   fault bmi055-aclm selftest x|y|z      that axis does not deflect
#include "emu/emu_chip.h"

#include <algorithm>
#include <cmath>
#include <memory>

namespace {

constexpr const char* NAME = "bmi055-aclm";
constexpr double G = 9.80665;
constexpr uint32_t R_ID = 0x00, R_DATA = 0x02, R_RANGE = 0x0F, R_BW = 0x10, R_RESET = 0x14, R_INT_LVL = 0x20,
                   R_SELFTEST = 0x32, R_IMAGE = 0x35, R_OFS = 0x38, R_FIFO_CFG = 0x3E, R_FIFO = 0x3F;
constexpr uint32_t IMAGE_LEN = 27, FIFO_FRAMES = 32;
constexpr int GPIO_INT1 = 73, GPIO_INT2 = 65;

// Half the self-test deflection of each axis, in g: positive minus negative
// is well above the 800, 800 and 400 mg a healthy chip must show.
constexpr double ST_HALF_G[3] = {0.6, 0.6, 0.3};

const std::vector<std::pair<uint32_t, uint16_t>> power_on = {
    {R_ID, 0xFA}, {R_RANGE, 0x03}, {R_BW, 0x0F}, {R_INT_LVL, 0x05},
};

struct aclm {
    double acc[3] = {0, 0, G};
    // Faults.
    bool no_int = false, bad_crc = false;
    bool st_dead[3] = {false, false, false};
    // The memory image page: entered by two 0xAA writes to 0x35.
    int image_keys = 0;
    bool image = false;
    // FIFO: frames held and the time of the next one.
    uint32_t frames = 0;
    double next = 0;
};

double g_full_scale(uint16_t range)
{
    switch (range & 0x0F) {
    case 5: return 4;
    case 8: return 8;
    case 12: return 16;
    default: return 2;
    }
}

double fifo_rate_hz(uint16_t bw)
{
    int code = std::clamp(static_cast<int>(bw & 0x1F), 8, 15);
    return 2 * 7.8125 * std::pow(2.0, code - 8);
}

int16_t axis_counts(const aclm& s, emu_chip& c, int axis)
{
    double per_g = 2048.0 / g_full_scale(c.peek_locked(R_RANGE));
    double g = s.acc[axis] / G;
    uint16_t st = c.peek_locked(R_SELFTEST);
    if ((st & 3) == axis + 1 && !s.st_dead[axis])
        g += (st & 4) ? ST_HALF_G[axis] : -ST_HALF_G[axis];
    // An offset register counts 7.8125 mg whatever the range.
    g += static_cast<int8_t>(c.peek_locked(R_OFS + static_cast<uint32_t>(axis))) * 0.0078125;
    long n = std::lround(g * per_g);
    return static_cast<int16_t>(std::clamp(n, -2048L, 2047L));
}

// The data registers from the physical values and the configuration.
void render(const aclm& s, emu_chip& c)
{
    for (int a = 0; a < 3; ++a) {
        auto n = static_cast<uint16_t>(axis_counts(s, c, a));
        c.poke_locked(R_DATA + 2 * static_cast<uint32_t>(a), static_cast<uint16_t>((n & 0x0F) << 4 | 1));
        c.poke_locked(R_DATA + 2 * static_cast<uint32_t>(a) + 1, static_cast<uint16_t>((n >> 4) & 0xFF));
    }
}

// 26 bytes of trimming data and their CRC-8 (SAE J1850).
std::vector<uint8_t> image_bytes(const aclm& s)
{
    std::vector<uint8_t> b(IMAGE_LEN);
    for (uint32_t i = 0; i + 1 < IMAGE_LEN; ++i)
        b[i] = static_cast<uint8_t>(0x3C + 7 * i);
    uint8_t crc = 0xFF;
    for (uint32_t i = 0; i + 1 < IMAGE_LEN; ++i) {
        crc ^= b[i];
        for (int k = 0; k < 8; ++k)
            crc = static_cast<uint8_t>(crc & 0x80 ? (crc << 1) ^ 0x1D : crc << 1);
    }
    b[IMAGE_LEN - 1] = static_cast<uint8_t>(~crc ^ (s.bad_crc ? 0x5A : 0));
    return b;
}

void fifo_clear(aclm& s, emu_chip& c)
{
    s.frames = 0;
    s.next = emu_chip_now() + 1 / fifo_rate_hz(c.peek_locked(R_BW));
}

// Frames gathered since the last look; FIFO mode stops when full.
void fifo_fill(aclm& s, emu_chip& c)
{
    double now = emu_chip_now(), period = 1 / fifo_rate_hz(c.peek_locked(R_BW));
    if (now < s.next)
        return;
    auto due = static_cast<uint32_t>(std::min(1e6, std::floor((now - s.next) / period) + 1));
    s.frames = std::min(FIFO_FRAMES, s.frames + due);
    s.next = s.frames == FIFO_FRAMES ? now + period : s.next + due * period;
}

void soft_reset(aclm& s, emu_chip& c)
{
    for (uint32_t r = 0; r < c.def().size; ++r)
        c.poke_locked(r, 0);
    for (const auto& [r, v] : power_on)
        c.poke_locked(r, v);
    s.image = false;
    s.image_keys = 0;
    s.frames = 0;
    render(s, c);
}

void on_write(aclm& s, emu_chip& c, uint32_t reg, uint16_t v)
{
    switch (reg) {
    case R_RESET:
        if (v == 0xB6)
            soft_reset(s, c);
        return;
    case R_IMAGE:
        if (v == 0xAA) {
            s.image = ++s.image_keys >= 2;
        } else {
            s.image_keys = 0;
            s.image = false;
        }
        return;
    case R_FIFO_CFG:
        fifo_clear(s, c);
        return;
    case R_RANGE:
    case R_SELFTEST:
    case R_OFS:
    case R_OFS + 1:
    case R_OFS + 2:
        render(s, c);
        return;
    default:
        return;
    }
}

std::shared_ptr<aclm> state;

// For the fault handlers (the console's thread).
template <class F>
void with_chip(F f)
{
    auto c = emu_chip_find(NAME);
    if (!c || !state)
        return;
    std::lock_guard<std::mutex> l(c->mu());
    f(*state, *c);
}

std::vector<emu_fault_kind> faults()
{
    std::vector<emu_fault_kind> k;
    k.push_back({"int", "", "the interrupt lines are not connected", [](const std::string&, emu_args& a) {
                     a.end();
                     with_chip([](aclm& s, emu_chip&) { s.no_int = true; });
                 }});
    k.push_back({"crc", "", "the memory image's CRC does not match", [](const std::string&, emu_args& a) {
                     a.end();
                     with_chip([](aclm& s, emu_chip&) { s.bad_crc = true; });
                 }});
    k.push_back({"selftest", "x|y|z", "that axis does not deflect in the self test",
                 [](const std::string&, emu_args& a) {
                     size_t axis = a.one_of({"x", "y", "z"}, "axis");
                     a.end();
                     with_chip([axis](aclm& s, emu_chip& c) {
                         s.st_dead[axis] = true;
                         render(s, c);
                     });
                 }});
    return k;
}

int idle_level(const aclm& s, emu_chip& c, int bit)
{
    if (s.no_int)
        return 0;
    return (c.peek_locked(R_INT_LVL) >> bit) & 1 ? 0 : 1;
}

} // namespace

void emu_bmi055_aclm_init()
{
    auto s = std::make_shared<aclm>();
    state = s;
    emu_chip_def d;
    d.at.push_back({NAME, emu_chip_bus::i2c, 12, 0x18});
    d.size = 0x40;
    d.reset = power_on;
    d.id_reg = R_ID;
    d.regs.push_back({0x00, 0x3F,
                      [s](emu_chip&, uint32_t reg, uint16_t stored) {
                          if (s->image && reg < IMAGE_LEN)
                              return static_cast<uint16_t>(image_bytes(*s)[reg]);
                          return stored;
                      },
                      [s](emu_chip& c, uint32_t reg, uint16_t v) { on_write(*s, c, reg, v); }});
    emu_chip_channel acc;
    acc.name = "acc";
    acc.unit = "m/s2";
    acc.n = 3;
    acc.min = -16 * G;
    acc.max = 16 * G;
    acc.init = {0, 0, G};
    acc.apply = [s](emu_chip& c, const std::vector<double>& v) {
        for (size_t i = 0; i < 3; ++i)
            s->acc[i] = v[i];
        render(*s, c);
    };
    d.channels.push_back(std::move(acc));
    d.lines.push_back({"int1", false, GPIO_INT1, [s](emu_chip& c) { return idle_level(*s, c, 0); }});
    d.lines.push_back({"int2", false, GPIO_INT2, [s](emu_chip& c) { return idle_level(*s, c, 2); }});
    d.faults = faults();
    d.faults_clear = [] {
        with_chip([](aclm& s, emu_chip& c) {
            s.no_int = s.bad_crc = false;
            s.st_dead[0] = s.st_dead[1] = s.st_dead[2] = false;
            render(s, c);
        });
    };
    // The FIFO port: a read takes whole frames (six data bytes each) and
    // leaves the pointer at 0x3F; an empty FIFO reads zeros.
    d.msg = [s](emu_chip& c, emu_chip_msg& m) {
        if (!m.read || c.ptr != R_FIFO)
            return emu_chip_i2c_default(c, m);
        if (c.faults_locked().rfail == R_FIFO) {
            errno = EIO;
            return -1;
        }
        fifo_fill(*s, c);
        std::fill(m.buf, m.buf + m.len, 0);
        for (size_t at = 0; at + 6 <= m.len && s->frames > 0; at += 6, --s->frames)
            for (uint32_t i = 0; i < 6; ++i)
                m.buf[at + i] = static_cast<uint8_t>(c.peek_locked(R_DATA + i));
        return 0;
    };
    auto c = emu_chip_add(std::move(d));
    std::lock_guard<std::mutex> l(c->mu());
    render(*s, *c);
    fifo_clear(*s, *c);
}
