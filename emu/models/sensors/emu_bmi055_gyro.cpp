// The gyroscope half of the BMI055 on I2C bus 12: rates in °/s become
// counts at 16.4 x 2^range per °/s, the temperature a signed byte, 0x16 sets
// the idle level of both interrupt lines, 0x3C runs the built-in self test,
// 0x35 opens the DSP page (0x7D) or the image page, 0x11 = 0x20 is deep
// suspend, and a soft reset clears the offsets of 0x36 to 0x3A.
//
//   chip bmi055-gyro value rate X Y Z     °/s, default 0 0 0
//   chip bmi055-gyro value temp C         °C, default 25
//   fault bmi055-gyro int                 the interrupt lines are not connected
//   fault bmi055-gyro bist                the built-in self test fails
//   fault bmi055-gyro bistwait            the self test never gets ready
#include "emu/emu_chip.h"

#include <algorithm>
#include <cmath>
#include <memory>

namespace {

constexpr const char* NAME = "bmi055-gyro";
constexpr uint32_t R_ID = 0x00, R_RATE = 0x02, R_TEMP = 0x08, R_RANGE = 0x0F, R_PMU = 0x11, R_RESET = 0x14,
                   R_INT_LVL = 0x16, R_PAGE = 0x35, R_BIST = 0x3C, R_DSP = 0x7D;
constexpr uint16_t DEEP_SUSPEND = 0x20, BIST_START = 0x01, BIST_READY = 0x02, BIST_FAIL = 0x04,
                   BIST_RATE_OK = 0x10;
constexpr double BIST_SECONDS = 0.005;
constexpr int GPIO_INT1 = 66, GPIO_INT2 = 75;

const std::vector<std::pair<uint32_t, uint16_t>> power_on = {
    {R_ID, 0x0F}, {R_INT_LVL, 0x05}, {R_BIST, BIST_RATE_OK},
};

enum class page { normal, dsp, image };

struct gyro {
    double rate[3] = {0, 0, 0};
    double temp = 25;
    bool no_int = false, bist_fails = false, bist_stalls = false;
    // 0x35 keys: 0x0A then twice 0xCA (DSP) or twice 0x8A (image).
    uint16_t key = 0;
    int keys = 0;
    page pg = page::normal;
    uint8_t dsp_ctl = 0;
    uint16_t normal_7d = 0;  // 0x7D of the normal page, under the DSP's
    double bist_at = -1;  // the self test's start; -1 none since reset
};

bool image_reg(uint32_t r) { return (r >= 0x40 && r <= 0x73) || (r >= 0x78 && r <= 0x7D); }
uint8_t image_byte(uint32_t r) { return static_cast<uint8_t>(0x5B ^ (r * 13)); }

void render(const gyro& s, emu_chip& c)
{
    double per = 16.4 * std::pow(2.0, std::min<int>(c.peek_locked(R_RANGE) & 7, 4));
    for (uint32_t a = 0; a < 3; ++a) {
        long n = std::clamp(std::lround(s.rate[a] * per), -32768L, 32767L);
        auto v = static_cast<uint16_t>(n);
        c.poke_locked(R_RATE + 2 * a, v & 0xFF);
        c.poke_locked(R_RATE + 2 * a + 1, v >> 8);
    }
    long t = std::clamp(std::lround((s.temp - 25) / 0.5) + 2, -128L, 127L);
    c.poke_locked(R_TEMP, static_cast<uint16_t>(t & 0xFF));
}

void soft_reset(gyro& s, emu_chip& c)
{
    for (uint32_t r = 0; r < c.def().size; ++r)
        c.poke_locked(r, 0);
    for (const auto& [r, v] : power_on)
        c.poke_locked(r, v);
    s.pg = page::normal;
    s.keys = 0;
    s.key = 0;
    s.dsp_ctl = 0;
    s.normal_7d = 0;
    s.bist_at = -1;
    render(s, c);
}

void page_key(gyro& s, uint16_t v)
{
    if (v == 0x0A) {
        s.pg = page::normal;
        s.keys = 0;
        s.key = 0;
        return;
    }
    s.keys = v == s.key ? s.keys + 1 : 1;
    s.key = v;
    if (s.keys >= 2)
        s.pg = v == 0xCA ? page::dsp : v == 0x8A ? page::image : s.pg;
}

bool asleep(emu_chip& c) { return (c.peek_locked(R_PMU) & DEEP_SUSPEND) != 0; }

uint16_t on_read(const gyro& s, emu_chip& c, uint32_t reg, uint16_t stored)
{
    if (asleep(c) && reg != R_PMU)
        return 0;
    if (s.pg == page::dsp && reg == R_DSP)
        return s.dsp_ctl;
    if (s.pg == page::image && image_reg(reg))
        return image_byte(reg);
    if (reg == R_BIST && s.bist_at >= 0) {
        uint16_t v = stored | BIST_RATE_OK;
        if (!s.bist_stalls && emu_chip_now() - s.bist_at >= BIST_SECONDS)
            v = static_cast<uint16_t>((v & ~BIST_START) | BIST_READY | (s.bist_fails ? BIST_FAIL : 0));
        return v;
    }
    return stored;
}

void on_write(gyro& s, emu_chip& c, uint32_t reg, uint16_t v)
{
    if (reg == R_RESET && v == 0xB6)
        soft_reset(s, c);
    else if (reg == R_PAGE)
        page_key(s, v);
    else if (reg == R_RANGE)
        render(s, c);
    else if (reg == R_DSP && s.pg == page::dsp) {
        s.dsp_ctl = static_cast<uint8_t>(v);
        c.poke_locked(R_DSP, s.normal_7d);
    } else if (reg == R_DSP)
        s.normal_7d = v;
    else if (reg == R_BIST && (v & BIST_START))
        s.bist_at = emu_chip_now();
}

std::shared_ptr<gyro> state;

template <class F>
void with_chip(F f)
{
    auto c = emu_chip_find(NAME);
    if (!c || !state)
        return;
    std::lock_guard<std::mutex> l(c->mu());
    f(*state);
}

emu_fault_kind flag_fault(const char* name, const char* help, bool gyro::*flag)
{
    return {name, "", help, [flag](const std::string&, emu_args& a) {
                a.end();
                with_chip([flag](gyro& s) { s.*flag = true; });
            }};
}

int idle_level(const gyro& s, emu_chip& c, int bit)
{
    if (s.no_int)
        return 0;
    return (c.peek_locked(R_INT_LVL) >> bit) & 1 ? 0 : 1;
}

} // namespace

void emu_bmi055_gyro_init()
{
    auto s = std::make_shared<gyro>();
    state = s;
    emu_chip_def d;
    d.at.push_back({NAME, emu_chip_bus::i2c, 12, 0x68});
    d.size = 0x80;
    d.reset = power_on;
    d.id_reg = R_ID;
    d.regs.push_back({0x00, 0x7F, [s](emu_chip& c, uint32_t reg, uint16_t v) { return on_read(*s, c, reg, v); },
                      [s](emu_chip& c, uint32_t reg, uint16_t v) { on_write(*s, c, reg, v); }});
    emu_chip_channel rate;
    rate.name = "rate";
    rate.unit = "deg/s";
    rate.n = 3;
    rate.min = -2000;
    rate.max = 2000;
    rate.init = {0, 0, 0};
    rate.apply = [s](emu_chip& c, const std::vector<double>& v) {
        for (size_t i = 0; i < 3; ++i)
            s->rate[i] = v[i];
        render(*s, c);
    };
    d.channels.push_back(std::move(rate));
    emu_chip_channel temp;
    temp.name = "temp";
    temp.unit = "C";
    temp.min = -40;
    temp.max = 125;
    temp.init = {25};
    temp.apply = [s](emu_chip& c, const std::vector<double>& v) {
        s->temp = v[0];
        render(*s, c);
    };
    d.channels.push_back(std::move(temp));
    d.lines.push_back({"int1", false, GPIO_INT1, [s](emu_chip& c) { return idle_level(*s, c, 0); }});
    d.lines.push_back({"int2", false, GPIO_INT2, [s](emu_chip& c) { return idle_level(*s, c, 2); }});
    d.faults = {flag_fault("int", "the interrupt lines are not connected", &gyro::no_int),
                flag_fault("bist", "the built-in self test fails", &gyro::bist_fails),
                flag_fault("bistwait", "the built-in self test never gets ready", &gyro::bist_stalls)};
    d.faults_clear = [] { with_chip([](gyro& s) { s.no_int = s.bist_fails = s.bist_stalls = false; }); };
    // Deep suspend hears only its power mode and the soft reset.
    d.msg = [](emu_chip& c, emu_chip_msg& m) {
        if (!m.read && m.len >= 2 && asleep(c) && m.buf[0] != R_PMU && m.buf[0] != R_RESET)
            return 0;
        return emu_chip_i2c_default(c, m);
    };
    auto c = emu_chip_add(std::move(d));
    std::lock_guard<std::mutex> l(c->mu());
    render(*s, *c);
}
