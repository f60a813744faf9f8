// The PM8941 voltage ADC: one sysfs attribute per channel under the vadc
// device, "Result:<converted> Raw:<code>", and the thermal zones'
// temperatures. Channels can be absent or fail their reads; the device can
// vanish as a whole.
#include "emu/emu_adc.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <map>
#include <memory>
#include <mutex>

#include "emu/emu.h"
#include "emu/emu_arg.h"

namespace {

// How a channel's converted result follows from its physical value.
enum class kind {
    volt,       // microvolts
    therm_c,    // degrees
    therm_dc,   // tenths of a degree
    therm_mc,   // thousandths of a degree
};

// The value field is the physical input, while result and raw are what a read prints.
// render_locked derives the printed pair from value; emu_adc_set_result writes the pair directly
// and leaves value as it was, so the two sides may differ until the next emu_adc_set.
struct channel {
    kind k;
    // Used as a divisor for volt channels, so it must not be zero; the thermistor kinds ignore it.
    double prescale;         // measured point over ADC input
    const char* volt_twin;   // the thermistor's voltage attribute, if listed
    double value;            // physical: microvolts or degrees
    long long result = 0, raw = 0;
    // An absent channel has no node, whereas a present one with readable off still opens but hands
    // out a descriptor whose reads fail.
    bool present = true;
    bool readable = true;
};

constexpr double VREF_UV = 1800000.0;
constexpr double RAW_FULL = 32767.0;

// The mutex guards the other fields. It is not recursive, so code that holds it must not call the
// emu_adc_ functions or channel_names, which lock it themselves.
struct adc_state {
    std::mutex mu;
    bool device = true;
    std::map<std::string, channel> ch;
    std::map<int, long long> zones;
    // Microvolt samples for wpc_therm; while this is empty the channel answers like the others.
    std::vector<long long> coil;
};

adc_state& st()
{
    static adc_state* s = new adc_state;  // outlives threads still reading at exit
    return *s;
}

// Scales to the ADC code and clamps to its ends: 600000 uV gives 600000 * 32767 / 1800000 =
// 10922.3, so 10922, and inputs above the reference stay at 32767.
long long raw_of_uv(double uv_at_adc)
{
    double r = uv_at_adc * RAW_FULL / VREF_UV;
    return static_cast<long long>(std::lround(r < 0 ? 0 : r > RAW_FULL ? RAW_FULL : r));
}

// A 100 kOhm NTC (beta 4250) under a 100 kOhm pull-up to the reference.
double ntc_uv(double deg)
{
    // At 25 degrees the exponent is zero, so r equals the pull-up and the divider yields half the
    // reference, 900000 uV. Warmer means a smaller r, hence a lower voltage and a lower raw code.
    double r = 100000.0 * std::exp(4250.0 * (1.0 / (deg + 273.15) - 1.0 / 298.15));
    return VREF_UV * r / (r + 100000.0);
}

// The caller holds the mutex and has checked that the name exists, because indexing the map would
// otherwise insert a new channel.
void render_locked(adc_state& s, const std::string& name)
{
    channel& c = s.ch[name];
    switch (c.k) {
    case kind::volt:
        // The result is the voltage at the measured point and only the raw code sees the
        // prescaler: usb_in at 5000000 uV prints that number, while its raw code comes from
        // 1250000 uV and is 22755.
        c.result = std::llround(c.value);
        c.raw = raw_of_uv(c.value / c.prescale);
        return;
    case kind::therm_c: c.result = std::llround(c.value); break;
    // 25 degrees becomes 250 here, and 35 degrees becomes 35000 in the thermistor case below.
    case kind::therm_dc: c.result = std::llround(c.value * 10); break;
    case kind::therm_mc: c.result = std::llround(c.value * 1000); break;
    }
    double uv = ntc_uv(c.value);
    c.raw = raw_of_uv(uv);
    // The thermistor drives its twin, not the reverse: rendering batt_therm overwrites whatever
    // was set on batt_therm_voltage. Indexing the map again is harmless to c, since map references
    // survive insertions.
    if (c.volt_twin) {
        channel& v = s.ch[c.volt_twin];
        v.value = uv;
        v.result = std::llround(uv);
        v.raw = c.raw;
    }
}

std::string text_of(long long result, long long raw)
{
    // The longest line needs 7 + 20 + 5 + 20 + 1 characters plus the terminator, 54 bytes.
    char t[64];
    std::snprintf(t, sizeof t, "Result:%lld Raw:%lld\n", result, raw);
    return t;
}

// A descriptor whose reads fail (a directory), for a channel that opens but
// does not read.
int unreadable_fd() { return ::open(emu_root().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC); }

// The coil attribute while samples are queued: a packet socket gives one
// sample per read, whatever seeks come between.
int coil_fd(const std::vector<long long>& uv, long long raw)
{
    int sv[2];
    if (::socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, sv) != 0)
        return -1;
    // The samples repeat in order, so three of them are sent as 0, 1, 2, 0 and so on. The list
    // must not be empty, or the modulo divides by zero.
    for (size_t i = 0; i < 64; i++) {
        std::string t = text_of(uv[i % uv.size()], raw);
        // Nobody reads yet and the caller holds the ADC lock, so a blocking send on a full socket
        // would hang. A full buffer just ends the queue early.
        if (::send(sv[1], t.data(), t.size(), MSG_DONTWAIT) < 0)
            break;
    }
    ::close(sv[1]);
    // With the sending end closed, the queued samples can still be read and then the reader gets
    // end of file instead of waiting.
    return sv[0];
}

void add_channel(const std::string& name)
{
    emu_node n;
    n.present = [name] {
        adc_state& s = st();
        std::lock_guard<std::mutex> l(s.mu);
        // The device switch hides the channels together without touching their own present flags,
        // which count again once it is back.
        return s.device && s.ch[name].present;
    };
    n.open = [name](int flags) -> int {
        adc_state& s = st();
        std::unique_lock<std::mutex> l(s.mu);
        if ((flags & O_ACCMODE) != O_RDONLY) {
            errno = EACCES;
            return -1;
        }
        const channel& c = s.ch[name];
        // Tested before the coil samples, so a wpc_therm set to fail does so even with samples
        // queued.
        if (!c.readable)
            return unreadable_fd();
        if (name == "wpc_therm" && !s.coil.empty())
            return coil_fd(s.coil, c.raw);
        // The text is a copy taken under the lock, which lets the file be made after unlocking. An
        // open descriptor therefore keeps the values from its open; new ones need a new open.
        std::string t = text_of(c.result, c.raw);
        l.unlock();
        int fd = ::memfd_create("emu-vadc", MFD_CLOEXEC);
        // A short write counts as a failure too. On success the offset stands at the end of the
        // text, hence the rewind that follows.
        if (fd < 0 || ::write(fd, t.data(), t.size()) != static_cast<ssize_t>(t.size())) {
            if (fd >= 0)
                ::close(fd);
            // Set after the close, which could change errno itself.
            errno = EIO;
            return -1;
        }
        ::lseek(fd, 0, SEEK_SET);
        return fd;
    };
    emu_node_add(std::string(EMU_VADC_DIR) + "/" + name, std::move(n));
}

struct default_channel {
    const char* name;
    kind k;
    double prescale;
    const char* twin;
    double value;
};

// A healthy phone on the station's cable, battery charged, all cool.
const default_channel defaults[] = {
    {"rf_id", kind::volt, 1, nullptr, 600000},
    {"vcoin", kind::volt, 3, nullptr, 3000000},
    {"usb_in", kind::volt, 4, nullptr, 5000000},
    {"vchg_sns", kind::volt, 10, nullptr, 4950000},
    {"vbat_sns", kind::volt, 3, nullptr, 3900000},
    {"batt_therm_voltage", kind::volt, 1, nullptr, 0},
    {"batt_therm", kind::therm_dc, 1, "batt_therm_voltage", 25},
    {"die_temp", kind::therm_mc, 1, nullptr, 35},
    {"pa_therm0", kind::therm_c, 1, nullptr, 30},
    {"pa_therm1", kind::therm_c, 1, nullptr, 30},
    {"xo_therm_pu2", kind::therm_c, 1, nullptr, 32},
    {"emmc_therm", kind::therm_dc, 1, nullptr, 30},
    {"msm_therm", kind::therm_c, 1, nullptr, 31},
    {"quiet_therm", kind::therm_c, 1, nullptr, 28},
    {"lcd_id", kind::volt, 1, nullptr, 1200000},
    {"wpc_therm", kind::volt, 1, nullptr, 868400},  // 25 degrees on the coil table
};
constexpr int ZONES = 11;

// Takes the lock itself and returns copies in the map's sorted order, so an index into one call's
// list fits the next as long as the set of names is unchanged.
std::vector<std::string> channel_names(adc_state& s)
{
    std::lock_guard<std::mutex> l(s.mu);
    std::vector<std::string> v;
    for (const auto& [name, c] : s.ch)
        v.push_back(name);
    return v;
}

std::string console(const std::vector<std::string>& args, std::vector<std::string>& out)
{
    adc_state& s = st();
    emu_args a(args);
    // The case numbers below are positions in this list: result is 0, absent is 5 and present is
    // 6. Reordering the words means renumbering the cases.
    size_t op = a.one_of({"result", "coil", "zone", "device", "show", "absent", "present"},
                         "result|coil|zone|device|show|absent|present");
    constexpr long BIG = 1000000000000L;
    switch (op) {
    case 0: {
        std::string name = channel_names(s)[a.one_of(channel_names(s), "channel")];
        long result = a.num(-BIG, BIG, "RESULT");
        long raw = a.num(-BIG, BIG, "RAW");
        a.end();
        emu_adc_set_result(name, result, raw);
        return "";
    }
    case 1: {
        // With no numbers given the list stays empty, which ends the queue and returns wpc_therm
        // to its ordinary result.
        std::vector<long long> uv;
        while (!a.done())
            uv.push_back(a.num(-BIG, BIG, "UV"));
        emu_adc_coil_samples(uv);
        return "";
    }
    case 2: {
        long zone = a.num(0, ZONES - 1, "N");
        long deg = a.num(-BIG, BIG, "DEG");
        a.end();
        emu_thermal_set(static_cast<int>(zone), deg);
        return "";
    }
    case 3: {
        bool present = a.one_of({"absent", "present"}, "absent|present") == 1;
        a.end();
        std::lock_guard<std::mutex> l(s.mu);
        s.device = present;
        return "";
    }
    case 4: {
        a.end();
        std::lock_guard<std::mutex> l(s.mu);
        for (const auto& [name, c] : s.ch)
            out.push_back(name + " " + std::to_string(c.result) + " " + std::to_string(c.raw) +
                          (c.present ? "" : " absent") + (c.readable ? "" : " noread"));
        return "";
    }
    default: {
        std::string name = channel_names(s)[a.one_of(channel_names(s), "channel")];
        a.end();
        std::lock_guard<std::mutex> l(s.mu);
        s.ch[name].present = op == 6;
        return "";
    }
    }
}

}  // namespace

// Takes microvolts or degrees according to the channel's kind and replaces any result and raw code
// set by hand. An unknown name returns false and adds nothing.
bool emu_adc_set(const std::string& name, double value)
{
    adc_state& s = st();
    std::lock_guard<std::mutex> l(s.mu);
    if (!s.ch.count(name))
        return false;
    s.ch[name].value = value;
    render_locked(s, name);
    return true;
}

// Gives the physical value, not the printed result, so it does not reflect emu_adc_set_result.
bool emu_adc_get(const std::string& name, double* value)
{
    adc_state& s = st();
    std::lock_guard<std::mutex> l(s.mu);
    auto it = s.ch.find(name);
    if (it == s.ch.end())
        return false;
    *value = it->second.value;
    return true;
}

std::vector<emu_adc_input> emu_adc_inputs()
{
    std::vector<emu_adc_input> v;
    for (const default_channel& d : defaults)
        v.push_back({d.name, d.k != kind::volt});
    return v;
}

bool emu_adc_readable_set(const std::string& name, bool readable)
{
    adc_state& s = st();
    std::lock_guard<std::mutex> l(s.mu);
    auto it = s.ch.find(name);
    if (it == s.ch.end())
        return false;
    it->second.readable = readable;
    return true;
}

void emu_adc_readable_all()
{
    adc_state& s = st();
    std::lock_guard<std::mutex> l(s.mu);
    for (auto& [name, c] : s.ch)
        c.readable = true;
}

bool emu_adc_set_result(const std::string& name, long long result, long long raw)
{
    adc_state& s = st();
    std::lock_guard<std::mutex> l(s.mu);
    if (!s.ch.count(name))
        return false;
    s.ch[name].result = result;
    s.ch[name].raw = raw;
    return true;
}

// Affects later opens only; a descriptor already open keeps the samples queued in its socket.
void emu_adc_coil_samples(const std::vector<long long>& uv)
{
    adc_state& s = st();
    std::lock_guard<std::mutex> l(s.mu);
    s.coil = uv;
}

bool emu_thermal_set(int zone, long long value)
{
    adc_state& s = st();
    std::lock_guard<std::mutex> l(s.mu);
    if (!s.zones.count(zone))
        return false;
    s.zones[zone] = value;
    return true;
}

void emu_adc_init()
{
    adc_state& s = st();
    {
        std::lock_guard<std::mutex> l(s.mu);
        s.device = true;
        s.ch.clear();
        s.coil.clear();
        s.zones.clear();
        for (const default_channel& d : defaults)
            s.ch[d.name] = channel{d.k, d.prescale, d.twin, d.value};
        // A second pass, because rendering batt_therm writes into batt_therm_voltage. In a single
        // pass a twin listed after its thermistor would be reset to its default.
        for (const default_channel& d : defaults)
            render_locked(s, d.name);
        for (int z = 0; z < ZONES; z++)
            s.zones[z] = 37;
    }
    // The node callbacks lock the mutex themselves, so registration waits until the block above
    // has released it.
    for (const default_channel& d : defaults)
        add_channel(d.name);
    for (int z = 0; z < ZONES; z++) {
        emu_node n;
        n.read = [z] {
            adc_state& s = st();
            std::lock_guard<std::mutex> l(s.mu);
            // Prints the number as stored, with no scaling, so 37 reads as 37.
            return std::to_string(s.zones[z]) + "\n";
        };
        emu_node_add("/sys/class/thermal/thermal_zone" + std::to_string(z) + "/temp", std::move(n));
    }
    emu_console_add("adc",
                    "adc result NAME RESULT RAW | adc coil UV... | adc absent|present NAME | adc device absent|present | "
                    "adc zone N DEG | adc show: the voltage ADC and thermal zones (its inputs: chip pm8941 value NAME V)",
                    console);
}
