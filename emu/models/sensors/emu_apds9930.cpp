// The APDS-9930 light and proximity sensor: one chip at 12/0x39 under both
// of the service's names. Every transfer starts with a command byte: 0x80 +
// register reads and writes that register over and over, 0xA0 + register
// moves on after each byte, 0xE0 + function is a special function (0xE5,
// 0xE6, 0xE7 clear the proximity, light or both interrupts). The pointer
// stays between transfers.
//
// Channel 0 counts lux x integration time x gain (AGAIN, AGL), and
// saturates at (256 - ATIME) x 1024. INT (GPIO 74, active low) asserts
// while PIEN is set once PDATA has stayed outside [PILT, PIHT] for the PERS
// cycles, and stays asserted until cleared; while the object stays it
// asserts again within a cycle.
//
//   chip apds_9930-als value lux LUX
//   chip apds_9930-prox value prox COUNT   PDATA, high is near
#include "emu/emu_chip.h"

#include <cmath>

namespace {

constexpr uint32_t ENABLE = 0x00, ATIME = 0x01, PTIME = 0x02, WTIME = 0x03, PILTL = 0x08, PIHTL = 0x0a,
                   PERS = 0x0c, CONFIG = 0x0d, CONTROL = 0x0f, ID = 0x12, STATUS = 0x13, CH0 = 0x14,
                   CH1 = 0x16, PDATA = 0x18, PDATA_H = 0x19;
constexpr uint16_t PON = 0x01, AEN = 0x02, PEN = 0x04, WEN = 0x08, PIEN = 0x20;
constexpr uint16_t AGL = 0x04, WLONG = 0x02;
constexpr uint8_t CMD = 0x80, TYPE_AUTO = 1, TYPE_SPECIAL = 3;
constexpr uint8_t SF_PCLEAR = 0x05, SF_ACLEAR = 0x06, SF_BOTHCLEAR = 0x07;
constexpr double STEP_S = 0.00273;  // one integration step
constexpr double LUX_FACTOR = 25.48; // glass attenuation x device factor
constexpr int GPIO_INT = 74;

// What the interrupt logic needs of the registers.
struct prox_cfg {
    bool on = false;   // PON, PEN and PIEN
    uint16_t low = 0, high = 0;
    int pers = 0;
    double cycle = 0;
};

struct apds {
    double lux = 100;
    uint16_t prox = 100;   // far
    uint8_t type = 0;      // of the last command byte
    bool on = false;       // PON, PEN and PIEN at the last event
    double since = -1e9;   // start of the present out-of-range stretch
    bool out = false;      // at the last event
    bool latched = false;
    double cleared = -1e9; // the last interrupt clear
};

prox_cfg cfg_of(emu_chip& c)
{
    prox_cfg p;
    uint16_t en = c.peek_locked(ENABLE);
    p.on = (en & (PON | PEN | PIEN)) == (PON | PEN | PIEN);
    p.low = static_cast<uint16_t>(c.peek_locked(PILTL) | c.peek_locked(PILTL + 1) << 8);
    p.high = static_cast<uint16_t>(c.peek_locked(PIHTL) | c.peek_locked(PIHTL + 1) << 8);
    p.pers = c.peek_locked(PERS) >> 4;
    double t = STEP_S * (256 - c.peek_locked(PTIME));
    if (en & WEN)
        t += STEP_S * (256 - c.peek_locked(WTIME)) * ((c.peek_locked(CONFIG) & WLONG) ? 12 : 1);
    if (en & AEN)
        t += STEP_S * (256 - c.peek_locked(ATIME));
    p.cycle = t;
    return p;
}

bool outside(const apds& s, const prox_cfg& p) { return s.prox < p.low || s.prox > p.high; }

// Asserted now under the registers as they stand.
bool asserted(const apds& s, emu_chip& c)
{
    if (s.latched)
        return true;
    const prox_cfg p = cfg_of(c);
    if (!p.on)
        return false;
    // A clear does not restart the persistence count: the next cycle's end
    // interrupts again.
    double now = emu_chip_now();
    if (now - s.cleared < p.cycle)
        return false;
    if (p.pers == 0) // every cycle interrupts
        return now - s.since >= p.cycle;
    return outside(s, p) && now - s.since >= p.pers * p.cycle;
}

// Before anything changes: keep an interrupt that fired (a register write
// is judged with the value just stored); after: start a new stretch when the
// object has just left the window or the interrupt was just enabled.
void change(apds& s, emu_chip& c, const std::function<void()>& f)
{
    s.latched = asserted(s, c);
    f();
    const prox_cfg p = cfg_of(c);
    bool out = outside(s, p);
    if ((out && !s.out) || (p.on && !s.on))
        s.since = emu_chip_now();
    s.out = out;
    s.on = p.on;
}

double again(emu_chip& c)
{
    static const double gains[4] = {1, 8, 16, 120};
    int a = c.peek_locked(CONTROL) & 3;
    double g = gains[a];
    if ((c.peek_locked(CONFIG) & AGL) && a < 2)
        g *= 0.16;
    return g;
}

uint16_t ch0(const apds& s, emu_chip& c)
{
    if ((c.peek_locked(ENABLE) & (PON | AEN)) != (PON | AEN))
        return 0;
    int steps = 256 - c.peek_locked(ATIME);
    // Counts at 1x first, so that the gains scale one whole count.
    double at1 = std::round(s.lux * steps * STEP_S * 1000 / LUX_FACTOR);
    double v = std::round(at1 * again(c));
    double sat = std::min(65535.0, steps * 1024.0);
    return static_cast<uint16_t>(std::min(v, sat));
}

uint16_t pdata(const apds& s, emu_chip& c)
{
    return (c.peek_locked(ENABLE) & (PON | PEN)) == (PON | PEN) ? s.prox : 0;
}

} // namespace

void emu_apds9930_init()
{
    auto s = std::make_shared<apds>();
    emu_chip_def d;
    d.at.push_back({"apds_9930-als", emu_chip_bus::i2c, 12, 0x39});
    d.at.push_back({"apds_9930-prox", emu_chip_bus::i2c, 12, 0x39});
    d.size = 32;
    d.reset = {{ATIME, 0xff}, {PTIME, 0xff}, {WTIME, 0xff}, {ID, 0x39}};
    d.id_reg = ID;
    d.regs.push_back({ENABLE, CONTROL, nullptr, [s](emu_chip& c, uint32_t, uint16_t) { change(*s, c, [] {}); }});
    d.regs.push_back({STATUS, STATUS, [s](emu_chip& c, uint32_t, uint16_t) {
                          uint16_t en = c.peek_locked(ENABLE);
                          uint16_t v = 0;
                          if ((en & (PON | AEN)) == (PON | AEN)) v |= 0x01;
                          if ((en & (PON | PEN)) == (PON | PEN)) v |= 0x02;
                          if (asserted(*s, c)) v |= 0x20;
                          return v;
                      }, nullptr});
    d.regs.push_back({CH0, PDATA_H, [s](emu_chip& c, uint32_t reg, uint16_t) {
                          uint16_t v = reg >= PDATA ? pdata(*s, c) : reg >= CH1 ? 0 : ch0(*s, c);
                          return static_cast<uint16_t>(reg % 2 ? v >> 8 : v & 0xff);
                      }, nullptr});
    d.lines.push_back({"int", false, GPIO_INT, [s](emu_chip& c) { return asserted(*s, c) ? 0 : 1; }});
    emu_chip_channel lux;
    lux.name = "lux";
    lux.unit = "lux";
    lux.min = 0;
    lux.max = 100000;
    lux.apply = [s](emu_chip&, const std::vector<double>& v) { s->lux = v[0]; };
    d.channels.push_back(lux);
    emu_chip_channel prox;
    prox.name = "prox";
    prox.unit = "counts";
    prox.min = 0;
    prox.max = 1023;
    prox.apply = [s](emu_chip& c, const std::vector<double>& v) {
        change(*s, c, [&] { s->prox = static_cast<uint16_t>(std::lround(v[0])); });
    };
    d.channels.push_back(prox);
    d.msg = [s](emu_chip& c, emu_chip_msg& m) {
        size_t i = 0;
        if (!m.read && m.len > 0 && (m.buf[0] & CMD)) {
            uint8_t type = (m.buf[0] >> 5) & 3;
            uint8_t addr = m.buf[0] & 0x1f;
            i = 1;
            if (type == TYPE_SPECIAL) {
                if (addr == SF_PCLEAR || addr == SF_BOTHCLEAR || addr == SF_ACLEAR)
                    change(*s, c, [&] {
                        if (addr != SF_ACLEAR) {
                            s->latched = false;
                            s->cleared = emu_chip_now();
                        }
                    });
            } else {
                s->type = type;
                c.ptr = addr;
            }
        }
        for (; i < m.len; ++i) {
            uint16_t v = m.buf[i];
            bool ok = m.read ? c.bus_read_locked(m.at.base + c.ptr, &v) : c.bus_write_locked(m.at.base + c.ptr, v);
            if (!ok)
                return -1;
            m.buf[i] = static_cast<uint8_t>(v);
            if (s->type == TYPE_AUTO)
                c.ptr = (c.ptr + 1) & 0x1f;
        }
        return 0;
    };
    emu_chip_add(std::move(d));
}
