/*
 * Emulates an HDMI transmitter and its sink as sysfs attributes that share one mutex-guarded
 * state. Init creates that state with a valid EDID and default HDCP numbers, then registers the
 * attributes, two kernel modules, a checksum fault and a console command. Attribute reads and
 * writes, the fault and the console command all meet in this state, so a flag echoed into an
 * attribute shows up in the command's state listing. Init has to run before the console command is
 * used, because the state pointer is null until then.
 */
#include "emu/emu_hdmi.h"

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "emu/emu.h"
#include "emu/emu_arg.h"
#include "emu/emu_fault.h"
#include "emu/emu_fb.h"

namespace {

constexpr const char* FB1 = "/sys/class/graphics/fb1/";
constexpr const char* TX = "/sys/fyx/fyx-hdmi/";
constexpr const char* DBG = "/sys/fyx-hdmi/hdcp/";
constexpr int EDID_LEN = 256;

// mu guards every field. The attribute handlers hold their own shared pointer, so a state stays
// alive for them even after g_state is replaced.
struct sink_state {
    std::mutex mu;
    bool sink = true;
    // Plain ints holding 0 or 1, so that flag_node can serve each of them through one kind of
    // member pointer.
    int hpd = 0, pwr = 0, cec = 0, tmds = 0;
    std::vector<uint8_t> frame;
    std::vector<long> edid;  // the numbers after the first
    bool badsum = false;
    std::vector<long> hdcp;
};

std::shared_ptr<sink_state> g_state;

// A sink's EDID: base block with its header and checksum, then a CEA
// extension (tag 2, revision 3) with its checksum.
std::vector<long> valid_edid()
{
    std::vector<uint8_t> e(EDID_LEN, 0);
    const uint8_t head[8] = {0x00, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x00};
    for (int i = 0; i < 8; ++i) e[i] = head[i];
    e[8] = 0x4C; e[9] = 0x2D; e[18] = 1; e[19] = 3; e[126] = 1;
    e[128] = 2; e[129] = 3; e[130] = 4;
    // The last byte of each 128-byte block brings the block's sum to 0 modulo 256. In the
    // extension 2 + 3 + 4 = 9, so byte 255 becomes 0x100 - 9 = 0xF7.
    for (int blk = 0; blk < 2; ++blk) {
        uint8_t sum = 0;
        for (int i = 0; i < 127; ++i) sum = static_cast<uint8_t>(sum + e[blk * 128 + i]);
        e[blk * 128 + 127] = static_cast<uint8_t>(0x100 - sum);
    }
    return std::vector<long>(e.begin(), e.end());
}

const std::vector<long> k_hdcp = {1, 0x14, 0xF7, 0x61, 0x03, 0xB8};

// The leading number comes from the caller, not from v, so an EDID shortened on the console still
// announces 256. The default HDCP values print as "6 1 20 247 97 3 184".
std::string id_line(const std::vector<long>& v, size_t first)
{
    std::string s = std::to_string(first);
    for (long x : v) s += " " + std::to_string(x);
    return s + "\n";
}

// A "0|1" attribute that echo writes.
void flag_node(const std::string& path, int sink_state::*field)
{
    auto s = g_state;
    emu_node n;
    n.read = [s, field] {
        std::lock_guard<std::mutex> l(s->mu);
        return std::to_string((*s).*field) + "\n";
    };
    // Any nonzero number is stored as 1, and text atoi cannot read as 0. The full length is
    // returned so the writer sees everything consumed.
    n.write = [s, field](int, std::string_view b) {
        std::lock_guard<std::mutex> l(s->mu);
        (*s).*field = std::atoi(std::string(b).c_str()) != 0 ? 1 : 0;
        return static_cast<ssize_t>(b.size());
    };
    emu_node_add(path, std::move(n));
}

std::string hex_bytes(const std::vector<uint8_t>& v)
{
    return v.empty() ? "none" : emu_hex_bytes(v.data(), v.size());
}

std::string con_hdmi(const std::vector<std::string>& args, std::vector<std::string>& out)
{
    auto s = g_state;
    emu_args a(args);
    size_t op = a.one_of({"sink", "edid", "hdcp", "state"}, "sink|edid|hdcp|state");
    if (op == 0) {
        bool on = a.onoff();
        a.end();
        std::lock_guard<std::mutex> l(s->mu);
        s->sink = on;
    } else if (op == 1) {
        std::vector<long> v;
        if (a.peek() == "valid") {
            a.word();
            v = valid_edid();
        } else {
            // Takes from 1 to 257 numbers. The values are kept as long, so -1 or one number too
            // many can be served to a reader unchanged.
            do v.push_back(a.num(-1, 255, "NUM"));
            while (!a.done() && v.size() < EDID_LEN + 1);
        }
        a.end();
        std::lock_guard<std::mutex> l(s->mu);
        s->edid = v;
    } else if (op == 2) {
        std::vector<long> v;
        for (int i = 0; i < 6; ++i) v.push_back(a.byte("B"));
        a.end();
        std::lock_guard<std::mutex> l(s->mu);
        s->hdcp = v;
    } else {
        a.end();
        // Requests and modules are gathered before mu is taken, so no other part of the emulator
        // is called with it held.
        std::vector<uint32_t> priv = emu_fb_private_requests(1);
        std::string mods;
        for (const char* m : {"sii8620drv", "sii8620spidrv"})
            if (emu_kmod_loaded(m)) mods += std::string(mods.empty() ? "" : " ") + m;
        std::lock_guard<std::mutex> l(s->mu);
        out.push_back(std::string("sink ") + (s->sink ? "on" : "off"));
        out.push_back("hpd " + std::to_string(s->hpd));
        out.push_back("pwr " + std::to_string(s->pwr));
        out.push_back("cec " + std::to_string(s->cec));
        out.push_back("tmds " + std::to_string(s->tmds));
        out.push_back("frame " + hex_bytes(s->frame));
        out.push_back("private " + std::to_string(priv.size()));
        out.push_back("modules " + (mods.empty() ? std::string("none") : mods));
    }
    return "";
}

} // namespace

bool emu_hdmi_sink()
{
    auto s = g_state;
    if (!s)
        return false;
    std::lock_guard<std::mutex> l(s->mu);
    return s->sink;
}

void emu_hdmi_init()
{
    g_state = std::make_shared<sink_state>();
    auto s = g_state;
    s->edid = valid_edid();
    s->hdcp = k_hdcp;

    flag_node(std::string(FB1) + "hpd", &sink_state::hpd);
    flag_node(std::string(FB1) + "cec", &sink_state::cec);
    flag_node(std::string(TX) + "pwr", &sink_state::pwr);
    flag_node(std::string(TX) + "tmds", &sink_state::tmds);
    emu_node n;
    n.read = [s] {
        std::lock_guard<std::mutex> l(s->mu);
        // Needs both the console's sink switch and a 1 written to hpd; either alone reads as 0.
        return std::string(s->sink && s->hpd ? "1\n" : "0\n");
    };
    emu_node_add(std::string(FB1) + "connected", std::move(n));
    n = {};
    n.write = [s](int, std::string_view b) {
        std::lock_guard<std::mutex> l(s->mu);
        // Each write replaces the previous frame; an empty one shows as "none" in the state
        // listing.
        s->frame.assign(b.begin(), b.end());
        return static_cast<ssize_t>(b.size());
    };
    emu_node_add(std::string(FB1) + "cec_wr_frame", std::move(n));
    n = {};
    n.read = [s] {
        std::lock_guard<std::mutex> l(s->mu);
        // The fault alters a copy, so clearing it brings the right checksum back.
        std::vector<long> e = s->edid;
        // Byte 255 goes from 0xF7 to 0xF8 for the default EDID, and the mask wraps 255 to 0. An
        // EDID of fewer than 256 numbers is served as it is.
        if (s->badsum && e.size() >= EDID_LEN) e[EDID_LEN - 1] = (e[EDID_LEN - 1] + 1) & 0xFF;
        return id_line(e, EDID_LEN);
    };
    emu_node_add(std::string(TX) + "edid", std::move(n));
    // The same six values are readable under both directories.
    for (const std::string& dir : {std::string(TX), std::string(DBG)}) {
        emu_node h;
        h.read = [s] {
            std::lock_guard<std::mutex> l(s->mu);
            return id_line(s->hdcp, s->hdcp.size());
        };
        emu_node_add(dir + "hdcp", std::move(h));
    }

    emu_kmod_add("sii8620drv", nullptr, nullptr);
    emu_kmod_add("sii8620spidrv", nullptr, nullptr);

    emu_fault_target t;
    t.name = "hdmi";
    t.kinds.push_back({"badsum", "", "the EDID's extension block has a wrong checksum", [s](const std::string&, emu_args& a) {
                           a.end();
                           std::lock_guard<std::mutex> l(s->mu);
                           s->badsum = true;
                       }});
    t.clear = [s](const std::string&) {
        std::lock_guard<std::mutex> l(s->mu);
        s->badsum = false;
    };
    emu_fault_add(std::move(t));
    emu_console_add("hdmi",
                    "hdmi sink on|off | edid valid|NUM... | hdcp B0..B5 | state: the HDMI sink and transmitter "
                    "(state: sink, hpd, pwr, cec, tmds, last CEC frame, fb1 private requests, modules loaded)",
                    con_hdmi);
}
