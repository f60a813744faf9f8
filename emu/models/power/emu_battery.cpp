// The battery: a charge state behind the kernel's power_supply attributes,
// the ADC's vbat_sns and batt_therm and the current-sense calibration file.
// It charges at the PM8941's battery current limit while the charger is
// enabled and a cable is in, and discharges at the load otherwise; the
// charge moves with the phone's (scaled) clock. Currents are positive while
// charging. Also the shell's "reboot -p": the phone switches off, so the
// service ends right after the command is recorded.
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <iostream>
#include <ctime>
#include <map>
#include <memory>
#include <mutex>
#include <set>

#include "emu/emu_battery.h"

#include "emu/core/emu_int.h"
#include "emu/emu.h"
#include "emu/emu_adc.h"
#include "emu/emu_arg.h"
#include "emu/emu_fault.h"
#include "emu/emu_pmic.h"
#include "emu/emu_usb.h"

namespace {

constexpr const char* PSY = "/sys/class/power_supply/battery/";
constexpr const char* CALIB = "/sys/devices/qpnp-iadc-e9/calib_ccadc";

enum : uint32_t { REG_BAT_ILIM = PM8941_CHG_BAT_ILIM, REG_CHG_CTRL = PM8941_CHG_CTRL };
constexpr uint8_t CHG_EN = 0x80, CHG_STOP = 0x01;
constexpr int ILIM_STEP_MA = 50, ILIM_DEFAULT_MA = 1000, HOST_INPUT_MA = 500, CHARGER_INPUT_MA = 2000;

// Open-circuit voltage by charge (percent, mV), full to empty.
const double ocv_curve[][2] = {
    {100, 4332}, {95, 4258}, {90, 4201}, {85, 4147}, {80, 4096}, {75, 4049}, {70, 4005}, {65, 3967},
    {60, 3929},  {55, 3880}, {50, 3847}, {45, 3825}, {40, 3807}, {35, 3793}, {30, 3782}, {25, 3763},
    {20, 3744},  {15, 3720}, {10, 3687}, {5, 3665},  {3, 3607},  {2, 3554},  {1, 3489},  {0, 3000},
};
constexpr int OCV_POINTS = sizeof ocv_curve / sizeof ocv_curve[0];

// Both columns fall from full to empty, so one walk maps either way; beyond
// the ends the end segments go on, so any voltage can be set.
double interp(double x, int in, int out)
{
    int i = 1;
    while (i < OCV_POINTS - 1 && x < ocv_curve[i][in])
        ++i;
    const double* hi = ocv_curve[i - 1];
    const double* lo = ocv_curve[i];
    return lo[out] + (x - lo[in]) * (hi[out] - lo[out]) / (hi[in] - lo[in]);
}
double ocv_of(double pct) { return interp(pct, 0, 1); }
double pct_of(double mv) { return interp(mv, 1, 0); }

struct battery {
    std::mutex mu;
    double pct = 0;
    double mah = 3400;
    double ma = 0;  // in effect since `last`
    int ires = 100; // milliohm
    double temp = 25;
    int load_ma = 150;
    bool forced = false;
    int forced_ma = 0;
    std::string type = "Battery";
    std::string tech = "Li-ion";
    long calib = 0;
    timespec last{};
    std::set<std::string> absent;
    long long adc_mv = 0;  // last handed to the ADC
    double adc_temp = 0;
};

struct regs {
    uint8_t ctrl, ilim;
};

// Read before taking the battery lock: PMIC hooks run under the PMIC lock
// and then take the battery's, never the other way round.
regs peek_regs() { return {emu_pmic_peek(REG_CHG_CTRL), emu_pmic_peek(REG_BAT_ILIM)}; }
regs peek_regs_locked() { return {emu_pmic_peek_locked(REG_CHG_CTRL), emu_pmic_peek_locked(REG_BAT_ILIM)}; }

double current_of(const battery& b, const regs& r)
{
    if (b.forced)
        return b.forced_ma;
    emu_usb_cable cable = emu_usb_cable_get();
    bool on = (r.ctrl & CHG_EN) && !(r.ctrl & CHG_STOP) && cable != emu_usb_cable::none;
    if (!on || b.pct >= 100)
        return -b.load_ma;
    int bat = r.ilim ? r.ilim * ILIM_STEP_MA : ILIM_DEFAULT_MA;
    return std::min(bat, cable == emu_usb_cable::host ? HOST_INPUT_MA : CHARGER_INPUT_MA);
}

long long mv_locked(const battery& b) { return std::llround(ocv_of(b.pct) + b.ma * b.ires / 1000.0); }

// The ADC measures what the attributes show. Only a change is handed on, so
// a value the ADC's own console set stays until the battery moves.
void adc_locked(battery& b, bool force = false)
{
    long long mv = mv_locked(b);
    if (force || mv != b.adc_mv)
        emu_adc_set("vbat_sns", static_cast<double>(mv) * 1000.0);
    if (force || b.temp != b.adc_temp)
        emu_adc_set("batt_therm", b.temp);
    b.adc_mv = mv;
    b.adc_temp = b.temp;
}

// Moves the charge to now with the current that was in effect, then takes
// the current that holds from now on.
void update_locked(battery& b, const regs& r)
{
    timespec now{};
    emu_clock_gettime(CLOCK_MONOTONIC, &now);
    double h = (now.tv_sec - b.last.tv_sec + (now.tv_nsec - b.last.tv_nsec) / 1e9) / 3600.0;
    if (h > 0)
        b.pct += b.ma * h / b.mah * 100.0;
    b.last = now;
    b.ma = current_of(b, r);
    adc_locked(b);
}

battery& bat()
{
    static battery* b = new battery;  // outlives threads still reading at exit
    return *b;
}

template <typename F>
auto with(F f)
{
    regs r = peek_regs();
    battery& b = bat();
    std::lock_guard<std::mutex> l(b.mu);
    update_locked(b, r);
    return f(b);
}

std::string num(long long v) { return std::to_string(v) + "\n"; }

using render_fn = std::string (*)(battery&);
const std::map<std::string, render_fn>& attrs()
{
    static const std::map<std::string, render_fn> m = {
        {"voltage_now", [](battery& b) { return num(mv_locked(b) * 1000); }},
        {"current_now", [](battery& b) { return num(std::llround(b.ma) * 1000); }},
        {"capacity", [](battery& b) { return num(std::clamp<long long>(std::llround(b.pct), 0, 100)); }},
        {"type", [](battery& b) { return b.type + "\n"; }},
        {"technology", [](battery& b) { return b.tech + "\n"; }},
        {"temp", [](battery& b) { return num(std::llround(b.temp * 10)); }},
    };
    return m;
}

bool present(const std::string& name)
{
    battery& b = bat();
    std::lock_guard<std::mutex> l(b.mu);
    return b.absent.count(name) == 0;
}

void nodes_init()
{
    for (const auto& attr : attrs()) {
        // Copies, not structured bindings: clang 14 cannot capture those.
        const std::string name = attr.first;
        const render_fn fn = attr.second;
        emu_node n;
        n.present = [name] { return present(name); };
        n.read = [fn] { return with(fn); };
        emu_node_add(PSY + name, std::move(n));
    }
    emu_node c;
    c.present = [] { return present("calib_ccadc"); };
    c.read = [] { return with([](battery& b) { return num(b.calib); }); };
    emu_node_add(CALIB, std::move(c));
}

const char* const HELP =
    "battery | battery volt MV | capacity PCT | temp DEG | load MA | current MA|auto | ires MOHM | "
    "mah N | type TEXT | calib N: the battery's state, or set it";

std::string status(const std::vector<std::string>& args, std::vector<std::string>& out)
{
    emu_args(args).end();
    with([&out](battery& b) {
        out.push_back("volt " + std::to_string(mv_locked(b)));
        out.push_back("current " + std::to_string(std::llround(b.ma)));
        out.push_back("capacity " + std::to_string(std::clamp<long long>(std::llround(b.pct), 0, 100)));
        out.push_back("temp " + std::to_string(std::llround(b.temp)));
        out.push_back(std::string("charging ") + (b.ma > 0 ? "on" : "off"));
        return 0;
    });
    return "";
}

// One numeric setting: parse, then apply under the lock.
template <typename F>
std::string set_num(const std::vector<std::string>& args, long lo, long hi, F apply)
{
    emu_args a(args);
    long v = a.num(lo, hi, "value");
    a.end();
    regs r = peek_regs();
    with([&](battery& b) {
        apply(b, v);
        b.ma = current_of(b, r);
        adc_locked(b, true);
        return 0;
    });
    return "";
}

std::string set_current(const std::vector<std::string>& a)
{
    if (a.size() == 1 && a[0] == "auto") {
        with([](battery& b) { return b.forced = false; });
        return "";
    }
    return set_num(a, -10000, 10000, [](battery& b, long v) {
        b.forced = true;
        b.forced_ma = static_cast<int>(v);
    });
}

std::string set_text(const std::vector<std::string>& args, std::string battery::*field)
{
    emu_args a(args);
    std::string v = a.word("TEXT");
    a.end();
    with([&](battery& b) { return (b.*field = v).size(); });
    return "";
}

// fault battery absent ATTR...: those attributes vanish (setting it again
// replaces the set).
void fault_init()
{
    emu_fault_target t;
    t.name = "battery";
    t.kinds.push_back({"absent", "ATTR...", "battery attributes vanish (voltage_now, type, calib_ccadc ...)",
                       [](const std::string&, emu_args& a) {
                           std::vector<std::string> names = {"calib_ccadc"};
                           for (const auto& attr : attrs())
                               names.push_back(attr.first);
                           std::set<std::string> gone;
                           gone.insert(names[a.one_of(names, "attribute")]);
                           while (!a.done())
                               gone.insert(names[a.one_of(names, "attribute")]);
                           with([&](battery& b) { return (b.absent = gone).size(); });
                       }});
    t.clear = [](const std::string&) { with([](battery& b) { return (b.absent.clear(), 0); }); };
    emu_fault_add(std::move(t));
}

void console_init()
{
    emu_console_add("battery", HELP, status);
    emu_console_add("battery volt", "battery volt MV: the voltage read now (the charge follows)",
                    [](const auto& a, auto&) {
                        return set_num(a, 2000, 5000, [](battery& b, long v) {
                            b.pct = pct_of(static_cast<double>(v) - b.ma * b.ires / 1000.0);
                        });
                    });
    emu_console_add("battery capacity", "battery capacity PCT: the charge", [](const auto& a, auto&) {
        return set_num(a, 0, 100, [](battery& b, long v) { b.pct = static_cast<double>(v); });
    });
    emu_console_add("battery temp", "battery temp DEG: the battery thermistor's temperature", [](const auto& a, auto&) {
        return set_num(a, -40, 125, [](battery& b, long v) { b.temp = static_cast<double>(v); });
    });
    emu_console_add("battery load", "battery load MA: what the phone draws while not charging", [](const auto& a, auto&) {
        return set_num(a, 0, 5000, [](battery& b, long v) { b.load_ma = static_cast<int>(v); });
    });
    emu_console_add("battery current", "battery current MA|auto: a fixed battery current, or the model's",
                    [](const auto& a, auto&) { return set_current(a); });
    emu_console_add("battery ires", "battery ires MOHM: the internal resistance", [](const auto& a, auto&) {
        return set_num(a, 0, 2000, [](battery& b, long v) { b.ires = static_cast<int>(v); });
    });
    emu_console_add("battery mah", "battery mah N: the capacity", [](const auto& a, auto&) {
        return set_num(a, 100, 20000, [](battery& b, long v) { b.mah = static_cast<double>(v); });
    });
    emu_console_add("battery type", "battery type TEXT: the power_supply type attribute",
                    [](const auto& a, auto&) { return set_text(a, &battery::type); });
    // The attribute prints an int: values past 8 bits must reach the reader.
    emu_console_add("battery calib", "battery calib N: the current-sense ADC's calibration result",
                    [](const auto& a, auto&) {
                        return set_num(a, -65535, 65535, [](battery& b, long v) { b.calib = v; });
                    });
}

void pmic_init()
{
    // Charging starts and stops with these; the charge so far used the old current.
    auto on_write = [](uint32_t, uint8_t) {
        regs r = peek_regs_locked();
        battery& b = bat();
        std::lock_guard<std::mutex> l(b.mu);
        update_locked(b, r);
    };
    emu_pmic_hook(REG_BAT_ILIM, REG_BAT_ILIM, nullptr, on_write);
    emu_pmic_hook(REG_CHG_CTRL, REG_CHG_CTRL, nullptr, on_write);
}

} // namespace

void emu_battery_init()
{
    {
        battery& b = bat();
        std::lock_guard<std::mutex> l(b.mu);
        b.mah = 3400;
        b.ires = 100;
        b.temp = 25;
        b.load_ma = 150;
        b.forced = false;
        b.type = "Battery";
        b.tech = "Li-ion";
        b.calib = 0;
        b.absent.clear();
        emu_clock_gettime(CLOCK_MONOTONIC, &b.last);
        b.ma = -b.load_ma;
        b.pct = pct_of(3900.0 - b.ma * b.ires / 1000.0);  // reads 3900 mV while discharging
    }
    with([](battery& b) {
        adc_locked(b, true);
        return 0;
    });
    nodes_init();
    pmic_init();
    console_init();
    fault_init();
}
