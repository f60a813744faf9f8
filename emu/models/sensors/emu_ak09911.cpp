// The AK09911 magnetometer: a measurement started in CNTL2 (0x31) becomes
// ready about 8 ms later, and the chip falls back to power down by itself;
// reading ST2 (0x18) ends the measurement. The fuse ROM (ASA, 0x60-0x62)
// reads only in fuse-access mode.
//
//   chip ak09911 value field X Y Z      µT (0.6 µT a count)
//   chip ak09911 value raw X Y Z        counts
//   chip ak09911 value selftest X Y Z   counts the self-test mode measures
//   chip ak09911 value asa X Y Z        the fuse-ROM bytes
//   fault ak09911 drdy | overflow       data never ready | HOFL set
#include "emu/emu_chip.h"

#include <cmath>
#include <cstdlib>

namespace {

constexpr uint32_t WIA1 = 0x00, WIA2 = 0x01, ST1 = 0x10, HXL = 0x11, HZH = 0x16, ST2 = 0x18, CNTL2 = 0x31,
                   ASAX = 0x60, ASAZ = 0x62;
constexpr uint16_t MODE_DOWN = 0x00, MODE_SINGLE = 0x01, MODE_SELFTEST = 0x10, MODE_FUSE = 0x1f;
constexpr uint16_t ST1_DRDY = 0x01, ST2_HOFL = 0x08;
constexpr double UT_PER_COUNT = 0.6;
constexpr double MEASURE_S = 0.008;
constexpr long RANGE = 8190;          // counts, 14 bits signed
constexpr double OVERFLOW_UT = 4912;  // |X| + |Y| + |Z|

struct ak09911 {
    double field[3] = {20, 0, -40}; // µT: the earth's field, phone face up
    int selftest[3] = {0, 0, -200};
    uint8_t asa[3] = {0, 0, 0};     // no correction
    uint16_t mode = MODE_DOWN;
    bool measuring = false;
    double done_at = 0;
    int16_t pending[3] = {0, 0, 0}; // the measurement under way
    int16_t data[3] = {0, 0, 0};    // what the data registers show
    bool pending_ofl = false, ofl = false;
    bool fault_drdy = false, fault_overflow = false;

    bool ready() const { return measuring && !fault_drdy && emu_chip_now() >= done_at; }
    const int16_t* shown() const { return ready() ? pending : data; }
};

int16_t count_of(double ut)
{
    long v = std::lround(ut / UT_PER_COUNT);
    return static_cast<int16_t>(std::max(-RANGE, std::min(RANGE, v)));
}

void start(ak09911& s, uint16_t mode)
{
    double sum = 0;
    for (int i = 0; i < 3; ++i) {
        s.pending[i] = mode == MODE_SELFTEST ? static_cast<int16_t>(s.selftest[i]) : count_of(s.field[i]);
        sum += std::fabs(mode == MODE_SELFTEST ? s.selftest[i] * UT_PER_COUNT : s.field[i]);
    }
    s.pending_ofl = mode != MODE_SELFTEST && sum >= OVERFLOW_UT;
    s.measuring = true;
    s.done_at = emu_chip_now() + MEASURE_S;
}

// Reading ST2 takes the finished measurement.
void end(ak09911& s)
{
    if (!s.ready())
        return;
    for (int i = 0; i < 3; ++i)
        s.data[i] = s.pending[i];
    s.ofl = s.pending_ofl;
    s.measuring = false;
    s.mode = MODE_DOWN;
}

emu_chip_channel xyz(const char* name, const char* unit, double lim,
                     std::function<void(emu_chip&, const std::vector<double>&)> apply)
{
    emu_chip_channel ch;
    ch.name = name;
    ch.unit = unit;
    ch.n = 3;
    ch.min = -lim;
    ch.max = lim;
    ch.apply = std::move(apply);
    return ch;
}

void with_state(const std::shared_ptr<ak09911>& s, emu_args& a, bool ak09911::*flag)
{
    a.end();
    auto c = emu_chip_find("ak09911");
    if (!c)
        emu_args::fail("the chip is gone");
    std::lock_guard<std::mutex> l(c->mu());
    s.get()->*flag = true;
}

} // namespace

void emu_ak09911_init()
{
    auto s = std::make_shared<ak09911>();
    emu_chip_def d;
    d.at.push_back({"ak09911", emu_chip_bus::i2c, 12, 0x0c});
    d.reset = {{WIA1, 0x48}, {WIA2, 0x05}};
    d.id_reg = WIA1;
    d.regs.push_back({ST1, ST1, [s](emu_chip&, uint32_t, uint16_t) {
                          return static_cast<uint16_t>(s->ready() ? ST1_DRDY : 0);
                      }, nullptr});
    d.regs.push_back({HXL, HZH, [s](emu_chip&, uint32_t reg, uint16_t) {
                          uint16_t v = static_cast<uint16_t>(s->shown()[(reg - HXL) / 2]);
                          return static_cast<uint16_t>((reg - HXL) % 2 ? v >> 8 : v & 0xff);
                      }, nullptr});
    d.regs.push_back({ST2, ST2, [s](emu_chip&, uint32_t, uint16_t) {
                          bool ofl = s->fault_overflow || (s->ready() ? s->pending_ofl : s->ofl);
                          return static_cast<uint16_t>(ofl ? ST2_HOFL : 0);
                      }, nullptr});
    d.regs.push_back({CNTL2, CNTL2,
                      [s](emu_chip&, uint32_t, uint16_t) {
                          bool back = s->measuring && s->ready();
                          return static_cast<uint16_t>(back ? MODE_DOWN : s->mode);
                      },
                      [s](emu_chip&, uint32_t, uint16_t v) {
                          s->mode = v & 0x1f;
                          s->measuring = false;
                          if (s->mode == MODE_SINGLE || s->mode == MODE_SELFTEST)
                              start(*s, s->mode);
                      }});
    d.regs.push_back({ASAX, ASAZ, [s](emu_chip&, uint32_t reg, uint16_t) {
                          return static_cast<uint16_t>(s->mode == MODE_FUSE ? s->asa[reg - ASAX] : 0);
                      }, nullptr});
    d.channels.push_back(xyz("field", "uT", 5000, [s](emu_chip&, const std::vector<double>& v) {
        for (int i = 0; i < 3; ++i)
            s->field[i] = v[static_cast<size_t>(i)];
    }));
    d.channels.push_back(xyz("raw", "counts", RANGE, [s](emu_chip&, const std::vector<double>& v) {
        for (int i = 0; i < 3; ++i)
            s->field[i] = std::round(v[static_cast<size_t>(i)]) * UT_PER_COUNT;
    }));
    d.channels.push_back(xyz("selftest", "counts", RANGE, [s](emu_chip&, const std::vector<double>& v) {
        for (int i = 0; i < 3; ++i)
            s->selftest[i] = static_cast<int>(std::lround(v[static_cast<size_t>(i)]));
    }));
    emu_chip_channel asa = xyz("asa", "byte", 255, [s](emu_chip&, const std::vector<double>& v) {
        for (int i = 0; i < 3; ++i)
            s->asa[i] = static_cast<uint8_t>(std::lround(v[static_cast<size_t>(i)]));
    });
    asa.min = 0;
    d.channels.push_back(asa);
    d.faults.push_back({"drdy", "", "a measurement never becomes ready",
                        [s](const std::string&, emu_args& a) { with_state(s, a, &ak09911::fault_drdy); }});
    d.faults.push_back({"overflow", "", "ST2 reports a magnetic overflow (HOFL)",
                        [s](const std::string&, emu_args& a) { with_state(s, a, &ak09911::fault_overflow); }});
    std::weak_ptr<ak09911> w = s;
    d.faults_clear = [w] {
        auto st = w.lock();
        auto c = emu_chip_find("ak09911");
        if (!st || !c)
            return;
        std::lock_guard<std::mutex> l(c->mu());
        st->fault_drdy = st->fault_overflow = false;
    };
    d.msg = [s](emu_chip& c, emu_chip_msg& m) {
        uint32_t first = c.ptr;
        int r = emu_chip_i2c_default(c, m);
        if (r == 0 && m.read && first <= ST2 && first + m.len > ST2)
            end(*s);
        return r;
    };
    emu_chip_add(std::move(d));
}
