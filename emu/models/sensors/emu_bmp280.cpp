// The BMP280 barometer: id 0x58, calibration at 0x88-0x9F (the datasheet's
// worked example by default), ctrl_meas 0xF4 and config 0xF5, 20-bit raw
// pressure (0xF7-0xF9) and temperature (0xFA-0xFC). The data registers
// follow the values set while the chip measures (normal mode) and hold the
// last measurement while it sleeps; a forced measurement takes one and
// sleeps again. A skipped measurement (oversampling 0) reads 0x80000.
//
//   chip bmp280ap value pressure PA
//   chip bmp280ap value temp C
//   chip bmp280ap value raw UT UP
#include "emu/emu_chip.h"

#include <cmath>
#include <cstdint>

namespace {

constexpr uint32_t CALIB = 0x88, ID = 0xd0, RESET = 0xe0, CTRL_MEAS = 0xf4, PRESS = 0xf7, TEMP = 0xfa,
                   DATA_END = 0xfc;
constexpr uint16_t CHIP_ID = 0x58, RESET_WORD = 0xb6;
constexpr uint32_t SKIPPED = 0x80000, RAW_MAX = 0xfffff;

// T1 27504 T2 26435 T3 -1000 P1 36477 P2 -10685 P3 3024 P4 2855 P5 140
// P6 -7 P7 15500 P8 -14600 P9 6000.
constexpr int CALIB_WORDS[12] = {27504, 26435, -1000, 36477, -10685, 3024, 2855, 140, -7, 15500, -14600, 6000};

struct bmp280 {
    double pa = 101325, c = 25;
    uint32_t raw[2] = {0, 0};            // UT, UP of the values set
    uint32_t held[2] = {SKIPPED, SKIPPED}; // the last measurement
    uint16_t ctrl = 0;                      // ctrl_meas before a write
};

struct calib {
    double t[4], p[10];
};

calib calib_of(emu_chip& c)
{
    calib k{};
    for (int i = 0; i < 12; ++i) {
        auto w = static_cast<uint16_t>(c.peek_locked(CALIB + 2 * i) | c.peek_locked(CALIB + 2 * i + 1) << 8);
        bool is_unsigned = i == 0 || i == 3;
        double v = is_unsigned ? w : static_cast<int16_t>(w);
        if (i < 3)
            k.t[i + 1] = v;
        else
            k.p[i - 2] = v;
    }
    return k;
}

// The datasheet's floating-point compensation.
double temp_of(const calib& k, double ut, double* t_fine)
{
    double v1 = (ut / 16384.0 - k.t[1] / 1024.0) * k.t[2];
    double v2 = (ut / 131072.0 - k.t[1] / 8192.0) * (ut / 131072.0 - k.t[1] / 8192.0) * k.t[3];
    *t_fine = std::trunc(v1 + v2);
    return (v1 + v2) / 5120.0;
}

double pressure_of(const calib& k, double up, double t_fine)
{
    double v1 = t_fine / 2.0 - 64000.0;
    double v2 = v1 * v1 * k.p[6] / 32768.0;
    v2 = v2 + v1 * k.p[5] * 2.0;
    v2 = v2 / 4.0 + k.p[4] * 65536.0;
    v1 = (k.p[3] * v1 * v1 / 524288.0 + k.p[2] * v1) / 524288.0;
    v1 = (1.0 + v1 / 32768.0) * k.p[1];
    if (v1 == 0)
        return 0;
    double p = 1048576.0 - up;
    p = (p - v2 / 4096.0) * 6250.0 / v1;
    v1 = k.p[9] * p * p / 2147483648.0;
    v2 = p * k.p[8] / 32768.0;
    return p + (v1 + v2 + k.p[7]) / 16.0;
}

// The raw word whose value first reaches the target, so that a reading
// truncated toward zero gives the target back; f rises or falls with it.
uint32_t invert(const std::function<double(double)>& f, double target)
{
    bool rising = f(RAW_MAX) > f(0);
    uint32_t lo = 0, hi = RAW_MAX;
    while (lo < hi) {
        uint32_t mid = lo + (hi - lo) / 2;
        if ((f(mid) < target) == rising)
            lo = mid + 1;
        else
            hi = mid;
    }
    return rising || lo == 0 ? lo : lo - 1;
}

void raw_from_values(bmp280& s, emu_chip& c)
{
    calib k = calib_of(c);
    double tf = 0;
    s.raw[0] = invert([&](double ut) { return temp_of(k, ut, &tf); }, s.c);
    temp_of(k, s.raw[0], &tf);
    s.raw[1] = invert([&](double up) { return pressure_of(k, up, tf); }, s.pa);
}

int mode_of(emu_chip& c) { return c.peek_locked(CTRL_MEAS) & 3; }

// UT, UP as a measurement with the current oversampling takes them.
void measure(const bmp280& s, uint16_t ctrl, uint32_t* out)
{
    out[0] = (ctrl >> 5) ? s.raw[0] : SKIPPED;
    out[1] = ((ctrl >> 2) & 7) ? s.raw[1] : SKIPPED;
}

} // namespace

void emu_bmp280_init()
{
    auto s = std::make_shared<bmp280>();
    emu_chip_def d;
    d.at.push_back({"bmp280ap", emu_chip_bus::i2c, 12, 0x76});
    d.reset = {{ID, CHIP_ID}};
    for (int i = 0; i < 12; ++i) {
        auto w = static_cast<uint16_t>(CALIB_WORDS[i]);
        d.reset.push_back({CALIB + 2 * i, w & 0xff});
        d.reset.push_back({CALIB + 2 * i + 1, w >> 8});
    }
    d.id_reg = ID;
    d.regs.push_back({PRESS, DATA_END, [s](emu_chip& c, uint32_t reg, uint16_t) {
                          uint32_t now[2];
                          if (mode_of(c) == 3)
                              measure(*s, c.peek_locked(CTRL_MEAS), now);
                          else
                              now[0] = s->held[0], now[1] = s->held[1];
                          uint32_t v = reg < TEMP ? now[1] : now[0];
                          switch ((reg - PRESS) % 3) {
                          case 0: return static_cast<uint16_t>(v >> 12);
                          case 1: return static_cast<uint16_t>((v >> 4) & 0xff);
                          default: return static_cast<uint16_t>((v & 0xf) << 4);
                          }
                      }, nullptr});
    d.regs.push_back({CTRL_MEAS, CTRL_MEAS, nullptr, [s](emu_chip& c, uint32_t, uint16_t v) {
                          // Leaving normal mode keeps its last measurement.
                          if ((s->ctrl & 3) == 3)
                              measure(*s, s->ctrl, s->held);
                          if ((v & 3) == 1 || (v & 3) == 2) {
                              measure(*s, v, s->held);
                              v &= ~3u;  // one measurement, then sleep
                              c.poke_locked(CTRL_MEAS, v);
                          }
                          s->ctrl = v;
                      }});
    d.regs.push_back({RESET, RESET, [](emu_chip&, uint32_t, uint16_t) { return uint16_t{0}; },
                      [s](emu_chip& c, uint32_t, uint16_t v) {
                          if (v != RESET_WORD)
                              return;
                          c.poke_locked(CTRL_MEAS, 0);
                          c.poke_locked(CTRL_MEAS + 1, 0);
                          s->ctrl = 0;
                          s->held[0] = s->held[1] = SKIPPED;
                      }});
    emu_chip_channel pa;
    pa.name = "pressure";
    pa.unit = "Pa";
    pa.min = 30000;
    pa.max = 110000;
    pa.init = {101325};
    pa.apply = [s](emu_chip& c, const std::vector<double>& v) {
        s->pa = v[0];
        raw_from_values(*s, c);
    };
    pa.show = [s](emu_chip&) { return std::vector<double>{s->pa}; };
    d.channels.push_back(pa);
    emu_chip_channel t;
    t.name = "temp";
    t.unit = "C";
    t.min = -40;
    t.max = 85;
    t.apply = [s](emu_chip& c, const std::vector<double>& v) {
        s->c = v[0];
        raw_from_values(*s, c);
    };
    t.show = [s](emu_chip&) { return std::vector<double>{s->c}; };
    d.channels.push_back(t);
    emu_chip_channel raw;
    raw.name = "raw";
    raw.unit = "counts";
    raw.n = 2;
    raw.min = 0;
    raw.max = RAW_MAX;
    raw.apply = [s](emu_chip& c, const std::vector<double>& v) {
        s->raw[0] = static_cast<uint32_t>(std::lround(v[0]));
        s->raw[1] = static_cast<uint32_t>(std::lround(v[1]));
        calib k = calib_of(c);
        double tf = 0;
        s->c = temp_of(k, s->raw[0], &tf);
        s->pa = pressure_of(k, s->raw[1], tf);
    };
    raw.show = [s](emu_chip&) { return std::vector<double>{double(s->raw[0]), double(s->raw[1])}; };
    d.channels.push_back(raw);
    emu_chip_add(std::move(d));
}
