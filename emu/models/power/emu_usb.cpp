// The USB cable model.
#include "emu/emu_usb.h"

#include <atomic>
#include <memory>
#include <mutex>

#include "emu/emu.h"
#include "emu/emu_adc.h"
#include "emu/emu_arg.h"
#include "emu/emu_pmic.h"

namespace {

// Models what a phone sees at its USB port: the cable choice, the OTG switch and the boost
// converter together decide the voltages, charger bits and gadget state reported. A plug or unplug
// changes the cable, refreshes the ADC channels, then publishes gadget states as uevents if the
// cable enumerates. PMIC register writes arrive through hooks that update the OTG flag and the
// ADC, while status registers are computed when read. Code inside those hooks must use the _locked
// helpers, since the PMIC lock is already held; the cable and voltages are atomics for the same
// reason.
const char* const state_path = "/sys/devices/virtual/android_usb/android0/state";
const char* const devpath = "change@/devices/virtual/android_usb/android0";
const char* const chg_type_paths[] = {"/sys/kernel/debug/msm_otg/chg_type", "/sys/kernel/debug/msm_dwc3/chg_type"};

// The charger input sits behind the input switch: a little lower.
constexpr int VCHG_DROP_MV = 50;
constexpr int OTG_MV = 5000;

enum : uint32_t {
    REG_USB_STS = PM8941_USB_STS,
    REG_OTG = PM8941_OTG,
    REG_BOOST_STS = PM8941_BOOST_STS,
    REG_BOOST_VSET = PM8941_BOOST_VSET,
    REG_BOOST_EN = PM8941_BOOST_EN,
};

struct cable_row {
    emu_usb_cable cable;
    const char* name;
    const char* chg_type;  // as the USB controller reports it
    uint8_t usb_sts;       // charger presence bits of the PM8941
    bool enumerates;       // a host configures the gadget; chargers do not
};
// Rows must stay in the order of the emu_usb_cable values, because row() indexes the table by the
// enum's number, and "none" must stay first for con_plug.
const cable_row cables[] = {
    {emu_usb_cable::none, "none", "INVALID_CHARGER", 0x00, false},
    {emu_usb_cable::host, "host", "USB_SDP_CHARGER", 0x01, true},
    {emu_usb_cable::wall, "wall", "USB_DCP_CHARGER", 0x02, false},
    {emu_usb_cable::simple, "simple", "USB_PROPRIETARY_CHARGER", 0x03, false},
};

// PMIC hooks read these with the PMIC lock held: atomics, no lock of ours.
std::atomic<int> cable{static_cast<int>(emu_usb_cable::host)};
std::atomic<int> charger_mv{5000};
std::atomic<int> boost_mv{5000};
std::atomic<bool> otg{false};
std::atomic<int> otg_pulses{0};
// Plug and pull run one at a time (console connections, tests).
std::mutex plug_mu;
std::mutex state_mu;
std::string gadget_state = "CONFIGURED";

const cable_row& row(emu_usb_cable c) { return cables[static_cast<int>(c)]; }
const cable_row& cur() { return row(static_cast<emu_usb_cable>(cable.load())); }

// The state is stored before the uevent goes out, so a listener that reads the state file on the
// event finds the new value. The lock is dropped before sending.
void gadget(const char* state)
{
    {
        std::lock_guard<std::mutex> l(state_mu);
        gadget_state = state;
    }
    emu_uevent_send(devpath, {"SUBSYSTEM=android_usb", std::string("USB_STATE=") + state});
}

// Takes both registers by value so that the locked and unlocked callers share one rule: bit 7 of
// the enable and a voltage setting of exactly 0x20. Enable 0x80 with setting 0x21 counts as off.
bool boost_on_of(uint8_t en, uint8_t vset) { return (en & 0x80) != 0 && vset == 0x20; }
bool boost_on() { return boost_on_of(emu_pmic_peek(REG_BOOST_EN), emu_pmic_peek(REG_BOOST_VSET)); }
// Inside PMIC hooks (its lock held).
bool boost_on_locked() { return boost_on_of(emu_pmic_peek_locked(REG_BOOST_EN), emu_pmic_peek_locked(REG_BOOST_VSET)); }

// A cable outranks the boost: 5000 mV at the plug gives 4950 here whether or not the boost runs.
// Without a cable the boost alone feeds this point, and OTG does not count.
int vchg_mv(bool boost)
{
    if (emu_usb_cable_get() != emu_usb_cable::none)
        return charger_mv - VCHG_DROP_MV;
    return boost ? boost_mv.load() : 0;
}

// The ADC's channels follow the cable, the OTG supply and the boost.
void adc_update_with(bool boost)
{
    // Millivolts are scaled by 1000, so 5000 mV is set as 5000000.
    emu_adc_set("usb_in", emu_usb_usbin_mv() * 1000.0);
    emu_adc_set("vchg_sns", vchg_mv(boost) * 1000.0);
}
// For callers outside PMIC hooks; it reads the boost registers through the plain peek.
void adc_update() { adc_update_with(boost_on()); }
void adc_update_locked() { adc_update_with(boost_on_locked()); }

std::string con_plug(const std::vector<std::string>& w, std::vector<std::string>&)
{
    emu_args a(w);
    size_t i = a.one_of({"host", "wall", "simple"}, "cable");
    a.end();
    // The word list leaves out "none", hence the 1: "host" is choice 0 and row 1.
    emu_usb_plug(cables[1 + i].cable);
    return "";
}

std::string con_unplug(const std::vector<std::string>& w, std::vector<std::string>&)
{
    emu_args(w).end();
    emu_usb_plug(emu_usb_cable::none);
    return "";
}

std::string con_status(const std::vector<std::string>& w, std::vector<std::string>& out)
{
    emu_args(w).end();
    std::string st;
    {
        std::lock_guard<std::mutex> l(state_mu);
        st = gadget_state;
    }
    out.push_back(std::string("cable ") + cur().name);
    out.push_back("state " + st);
    out.push_back(std::string("otg ") + (otg ? "on" : "off"));
    out.push_back("otg_pulses " + std::to_string(otg_pulses.load()));
    out.push_back("vchg_sns " + std::to_string(emu_usb_vchg_mv()));
    out.push_back("usb_in " + std::to_string(emu_usb_usbin_mv()));
    return "";
}

// Shared by "usb volt" and "usb boost". The new value is stored before the ADC refresh, which
// reads it back through the atomics.
std::string con_mv(std::atomic<int>& target, const std::vector<std::string>& w)
{
    emu_args a(w);
    long mv = a.num(0, 20000, "MV");
    a.end();
    target = static_cast<int>(mv);
    adc_update();
    return "";
}

void nodes_init()
{
    emu_node st;
    st.read = [] {
        std::lock_guard<std::mutex> l(state_mu);
        return gadget_state + "\n";
    };
    emu_node_add(state_path, std::move(st));
    // This gadget driver has no detect file; the back end looks for it first.
    emu_node detect;
    // Reported as not present, so a lookup moves on to the state file.
    detect.present = [] { return false; };
    detect.read = [] { return std::string(); };
    emu_node_add("/sys/devices/platform/msm_hsusb/gadget/detect", std::move(detect));
    for (int i = 0; i < 2; ++i) {
        emu_node n;
        n.read = [] { return std::string(cur().chg_type) + "\n"; };
        emu_node_add(chg_type_paths[i], std::move(n));
    }
}

void pmic_init()
{
    emu_pmic_hook(REG_USB_STS, REG_USB_STS, [](uint32_t, uint8_t stored) {
        // Only the low two bits come from the cable; the rest stay as stored. A stored 0x84 with
        // the wall charger reads 0x86.
        return static_cast<uint8_t>((stored & ~0x03u) | cur().usb_sts);
    }, nullptr);
    emu_pmic_hook(REG_OTG, REG_OTG, nullptr, [](uint32_t, uint8_t v) {
        bool on = (v & 0x01) != 0;
        // A pulse is counted on the change from on to off, so writing 1, 1, 0, 0 adds one.
        if (otg.exchange(on) && !on)
            ++otg_pulses;
        adc_update_locked();
    });
    emu_pmic_hook(REG_BOOST_VSET, REG_BOOST_EN, nullptr, [](uint32_t, uint8_t) { adc_update_locked(); });
    // The boost's good flag follows its enable bit.
    emu_pmic_hook(REG_BOOST_STS, REG_BOOST_STS, [](uint32_t, uint8_t stored) {
        // Worked out at each read: a stored 0x05 reads 0x85 while the boost is on, which also
        // needs the voltage setting to match.
        return static_cast<uint8_t>((stored & 0x7F) | (boost_on_locked() ? 0x80 : 0x00));
    }, nullptr);
}

} // namespace

void emu_usb_plug(emu_usb_cable c)
{
    std::lock_guard<std::mutex> l(plug_mu);
    // Refers to a row of the constant table, so it still describes the old cable after the atomic
    // changes below.
    const cable_row& was = cur();
    if (was.cable == c)
        return;
    // Swapping cables passes through "none" first. Host to wall sends DISCONNECTED and nothing
    // more; wall to host sends CONNECTED, then CONFIGURED; wall to simple sends no uevent.
    if (was.cable != emu_usb_cable::none) {
        cable = static_cast<int>(emu_usb_cable::none);
        adc_update();
        if (was.enumerates)
            gadget("DISCONNECTED");
    }
    if (c == emu_usb_cable::none)
        return;
    cable = static_cast<int>(c);
    adc_update();
    if (row(c).enumerates) {
        gadget("CONNECTED");
        gadget("CONFIGURED");
    }
}

emu_usb_cable emu_usb_cable_get() { return static_cast<emu_usb_cable>(cable.load()); }
// Stores the value without an ADC refresh; the channels take it up at the next adc_update, while
// emu_usb_usbin_mv sees it at once.
void emu_usb_charger_mv_set(int mv) { charger_mv = mv; }
void emu_usb_boost_mv_set(int mv) { boost_mv = mv; }
int emu_usb_otg_pulses() { return otg_pulses; }
bool emu_usb_otg_on() { return otg; }

// A cable's voltage wins over the OTG supply; with neither, the input reads 0.
int emu_usb_usbin_mv()
{
    if (emu_usb_cable_get() != emu_usb_cable::none)
        return charger_mv;
    return otg ? OTG_MV : 0;
}

int emu_usb_vchg_mv() { return vchg_mv(boost_on()); }

void emu_usb_init()
{
    {
        std::lock_guard<std::mutex> l(state_mu);
        gadget_state = "CONFIGURED";
    }
    // Set directly instead of through emu_usb_plug, so starting with a host attached sends no
    // uevents.
    cable = static_cast<int>(emu_usb_cable::host);
    charger_mv = 5000;
    boost_mv = 5000;
    otg = false;
    otg_pulses = 0;
    nodes_init();
    pmic_init();
    adc_update();
    emu_console_add("usb", "usb: the cable, gadget state, OTG and charger input", con_status);
    emu_console_add("usb plug", "usb plug host|wall|simple: plug the cable into a USB host port or a charger",
                    con_plug);
    emu_console_add("usb unplug", "usb unplug: pull the cable", con_unplug);
    emu_console_add("usb volt", "usb volt MV: the plugged charger's voltage",
                    [](const auto& a, auto&) { return con_mv(charger_mv, a); });
    emu_console_add("usb boost", "usb boost MV: the flash boost's output at 5 V as the charger input sees it",
                    [](const auto& a, auto&) { return con_mv(boost_mv, a); });
}
