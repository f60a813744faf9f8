// The SiI8620 MHL bridge: one chip at bus 11 over its three pages, 0x39
// (page 0), 0x49 (page 2) and 0x64 (page 5), each a name of the service's
// table ("chip mhl_sii8620_p5 get 0xEC" reads page 5).
//
//   page 0: chip id 0x04, revision bit 4 of 0x09; 0x79 forces HPD: with
//           bit 4 set, bit 5 is the level on GPIO 34, else the sink's HPD;
//   page 2: with 0x81 set in 0xE3, writes of 0xEA loop back through the
//           DDC into "/sys/fyx-hdmi/hdcp/ddctest": lines of an address, a
//           bar and 16 values, one line per 16 bytes (each write setting
//           the bits starts a new loop);
//   page 5: RGND 0xEC follows a script, each bus read taking the next value
//           and the last repeating (chip mhl_sii8620_p0 value rgnd V...).
//
// "/sys/class/mhl/sii-8620/aksv" holds the AKSV in hex (value aksv B x5);
// "value cable unplug" sends the disconnection uevent, each time.
// Faults beside the standard ones: ddcwrong N (loop-back value N reads
// wrong), ddcshort (its last line is one value short), hpdstuck 0|1 (HPD
// ignores 0x79).
#include "emu/emu_chip.h"
#include "emu/emu_hdmi.h"

#include <cstdio>

namespace {

constexpr uint32_t P2 = 0x100, P5 = 0x200;
constexpr uint32_t CHIP_ID = 0x04, REV = 0x09, HPD_CTRL = 0x79;
constexpr uint32_t DDC_CTRL = P2 + 0xE3, DDC_DATA = P2 + 0xEA, RGND = P5 + 0xEC;
constexpr uint16_t DDC_LOOP = 0x81;
constexpr size_t DDC_MAX = 128;
constexpr int GPIO_HPD = 34;
constexpr const char* DEVPATH = "/devices/f9967000.i2c/i2c-11/11-0039/mhl/sii-8620";

struct bridge {
    std::vector<uint8_t> ddc;       // the values looped back
    std::vector<uint8_t> rgnd{0x10}; // the script
    size_t rgnd_at = 0;
    uint8_t aksv[5] = {0x5A, 0x3C, 0x96, 0x0F, 0xC3};
    long ddc_wrong = -1;
    bool ddc_short = false;
    int hpd_stuck = -1;
};

std::string ddctest(const bridge& b)
{
    std::string s;
    size_t n = b.ddc.size();
    if (b.ddc_short && n)
        --n;
    for (size_t i = 0; i < n; i += 16) {
        char buf[24];
        std::snprintf(buf, sizeof buf, "%02zx |", i);
        s += buf;
        for (size_t k = i; k < n && k < i + 16; ++k) {
            uint8_t v = b.ddc[k];
            if (static_cast<long>(k) == b.ddc_wrong)
                v ^= 0xFF;
            std::snprintf(buf, sizeof buf, " %02x", v);
            s += buf;
        }
        s += "\n";
    }
    return s;
}

// Runs f on the bridge under the chip's lock.
template <class F>
auto with_chip(const std::shared_ptr<bridge>& b, F f)
{
    auto c = emu_chip_find("mhl_sii8620_p0");
    std::lock_guard<std::mutex> l(c->mu());
    return f(*b);
}

} // namespace

void emu_sii8620_init()
{
    auto b = std::make_shared<bridge>();
    emu_chip_def d;
    d.at = {{"mhl_sii8620_p0", emu_chip_bus::i2c, 11, 0x39, 0, "", 0},
            {"mhl_sii8620_p2", emu_chip_bus::i2c, 11, 0x49, 0, "", P2},
            {"mhl_sii8620_p5", emu_chip_bus::i2c, 11, 0x64, 0, "", P5}};
    d.size = 0x400;
    d.reset = {{CHIP_ID, 0x86}, {REV, 0x10}, {RGND, 0x10}};
    d.id_reg = CHIP_ID;
    d.regs.push_back({DDC_CTRL, DDC_CTRL, nullptr, [b](emu_chip&, uint32_t, uint16_t v) {
                          if ((v & DDC_LOOP) == DDC_LOOP)
                              b->ddc.clear();
                      }});
    d.regs.push_back({DDC_DATA, DDC_DATA, nullptr, [b](emu_chip& c, uint32_t, uint16_t v) {
                          if ((c.peek_locked(DDC_CTRL) & DDC_LOOP) == DDC_LOOP && b->ddc.size() < DDC_MAX)
                              b->ddc.push_back(static_cast<uint8_t>(v));
                      }});
    // A read of RGND takes the script's next value.
    d.msg = [b](emu_chip& c, emu_chip_msg& m) {
        if (m.read && m.at.base == P5 && c.ptr == (RGND - P5)) {
            c.poke_locked(RGND, b->rgnd[b->rgnd_at]);
            if (b->rgnd_at + 1 < b->rgnd.size())
                ++b->rgnd_at;
        }
        return emu_chip_i2c_default(c, m);
    };
    emu_chip_channel rgnd;
    rgnd.name = "rgnd";
    rgnd.n = 0;
    rgnd.min = 0;
    rgnd.max = 255;
    rgnd.apply = [b](emu_chip& c, const std::vector<double>& v) {
        b->rgnd.clear();
        for (double x : v) b->rgnd.push_back(static_cast<uint8_t>(x));
        b->rgnd_at = 0;
        c.poke_locked(RGND, b->rgnd[0]);
    };
    d.channels.push_back(rgnd);
    emu_chip_channel aksv;
    aksv.name = "aksv";
    aksv.n = 5;
    aksv.min = 0;
    aksv.max = 255;
    aksv.init = {0x5A, 0x3C, 0x96, 0x0F, 0xC3};
    aksv.apply = [b](emu_chip&, const std::vector<double>& v) {
        for (size_t i = 0; i < 5; ++i) b->aksv[i] = static_cast<uint8_t>(v[i]);
    };
    d.channels.push_back(aksv);
    emu_chip_channel cable;
    cable.name = "cable";
    cable.words = {"unplug"};
    cable.apply = [](emu_chip&, const std::vector<double>&) {
        emu_uevent_send(std::string("change@") + DEVPATH,
                        {"ACTION=change", std::string("DEVPATH=") + DEVPATH, "SUBSYSTEM=mhl", "MHLEVENT=disconnected"});
    };
    d.channels.push_back(cable);
    emu_chip_line hpd;
    hpd.name = "hpd";
    hpd.gpio = GPIO_HPD;
    hpd.level = [b](emu_chip& c) {
        if (b->hpd_stuck >= 0)
            return b->hpd_stuck;
        uint16_t r = c.peek_locked(HPD_CTRL);
        if (r & 0x10)
            return (r >> 5) & 1;
        return emu_hdmi_sink() ? 1 : 0;
    };
    d.lines.push_back(hpd);
    d.faults.push_back({"ddcwrong", "N", "loop-back value N (0-127) reads wrong",
                        [b](const std::string&, emu_args& a) {
                            long n = a.num(0, DDC_MAX - 1, "N");
                            a.end();
                            with_chip(b, [n](bridge& x) { x.ddc_wrong = n; });
                        }});
    d.faults.push_back({"ddcshort", "", "the loop-back's last line is one value short",
                        [b](const std::string&, emu_args& a) {
                            a.end();
                            with_chip(b, [](bridge& x) { x.ddc_short = true; });
                        }});
    d.faults.push_back({"hpdstuck", "0|1", "HPD stays at the level, whatever 0x79 forces",
                        [b](const std::string&, emu_args& a) {
                            int v = static_cast<int>(a.num(0, 1, "0|1"));
                            a.end();
                            with_chip(b, [v](bridge& x) { x.hpd_stuck = v; });
                        }});
    d.faults_clear = [b] {
        with_chip(b, [](bridge& x) {
            x.ddc_wrong = -1;
            x.ddc_short = false;
            x.hpd_stuck = -1;
        });
    };
    auto chip = emu_chip_add(std::move(d));
    std::weak_ptr<emu_chip> w = chip;

    emu_node n;
    n.read = [b, w] {
        auto c = w.lock();
        if (!c)
            return std::string();
        std::lock_guard<std::mutex> l(c->mu());
        return ddctest(*b);
    };
    emu_node_add("/sys/fyx-hdmi/hdcp/ddctest", std::move(n));
    emu_node a;
    a.read = [b, w] {
        auto c = w.lock();
        if (!c)
            return std::string();
        std::lock_guard<std::mutex> l(c->mu());
        char buf[32];
        std::snprintf(buf, sizeof buf, "%02x %02x %02x %02x %02x\n", b->aksv[0], b->aksv[1], b->aksv[2], b->aksv[3],
                      b->aksv[4]);
        return std::string(buf);
    };
    emu_node_add("/sys/class/mhl/sii-8620/aksv", std::move(a));
}
