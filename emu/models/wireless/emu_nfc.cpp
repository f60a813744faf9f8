// The NFC controller: the stand-in NFC stack linked into the service
// (emu/platform/nfc_nci), and libhardware.so with the PN547 module
// (emu/platform/hardware, emu/platform/pn547), copied to the phone's
// /system/lib and /system/lib/hw at every attach, where the service loads
// them. The console loads the module by the same path, so it sets and reads
// the instance the service uses.
//
// Console:
//   nfc                      stack, device, links, enables and disables, tests run
//   nfc id HEX               the chip id the module answers (32 bits)
//   nfc antenna B0 ... B15   the module's 16-byte antenna result
//   nfc enable delay MS      phone time from the device's open to the enable event
// Faults ("fault nfc KIND"): prep|antenna|done|swp N (the next N tries of
// that vendor entry fail), enable never|N (the enable event never comes, or
// brings status N), disable never (the disable is not reported), open (the
// device does not open), module (the module file is absent); "none" clears
// them and puts the module back.
#include <dlfcn.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "emu/emu.h"
#include "emu/emu_arg.h"
#include "emu/emu_fault.h"
#include "emu/platform/nfc_nci/nfc_nci_ctl.h"
#include "emu/platform/pn547/pn547_ctl.h"
#include "os/os.h"

#ifndef FYX_HARDWARE_SO
#define FYX_HARDWARE_SO ""
#define FYX_PN547_SO ""
#endif

namespace {

using args = std::vector<std::string>;
using lines = std::vector<std::string>;

const char MODULE_ID[] = "nfc_nci_pn547";
const char* const LINKS[] = {"/system/etc/libnfc-nxp.conf", "/system/etc/libnfc-brcm.conf"};

std::string hardware_path() { return emu_root() + "/system/lib/libhardware.so"; }
std::string module_path() { return emu_root() + "/system/lib/hw/" + MODULE_ID + ".so"; }
// The module fault lives on the root, so that another program joining the
// phone (its attach installs the libraries too) leaves the module absent.
std::string absent_mark() { return emu_root() + "/.emu/nfc-module-absent"; }

bool copy_file(const std::string& from, const std::string& to)
{
    if (from.empty()) return false;
    std::ifstream in(from, std::ios::binary);
    if (!in) return false;
    std::ostringstream s;
    s << in.rdbuf();
    std::string tmp = to + ".new";
    {
        std::ofstream out(tmp, std::ios::binary | std::ios::trunc);
        if (!(out << s.str())) return false;
    }
    ::chmod(tmp.c_str(), 0755);
    return ::rename(tmp.c_str(), to.c_str()) == 0;
}

bool install_module()
{
    if (::access(absent_mark().c_str(), F_OK) == 0) return false;
    ::mkdir((emu_root() + "/system/lib/hw").c_str(), 0755);
    return copy_file(FYX_PN547_SO, module_path());
}

// The module as the service sees it; loaded once per phone and kept, so the
// console's settings are there when the service loads it.
const pn547_ctl_api* module()
{
    static std::string loaded_for;
    static const pn547_ctl_api* api = nullptr;
    if (loaded_for != module_path()) {
        api = nullptr;
        if (void* h = ::dlopen(module_path().c_str(), RTLD_NOW))
            if (auto f = reinterpret_cast<pn547_ctl_fn>(::dlsym(h, PN547_CTL_SYM))) api = f();
        if (api) loaded_for = module_path();
    }
    return api;
}

std::string link_text(const char* phone)
{
    char buf[512];
    ssize_t n = ::readlink((emu_root() + phone).c_str(), buf, sizeof buf - 1);
    if (n < 0) return "none";
    buf[n] = '\0';
    return std::string("-> ") + buf;
}

std::string c_status(const args& w, lines& out)
{
    emu_args(w).end();
    nfc_nci_ctl_state st = nfc_nci_ctl_state_get();
    out.push_back(std::string("stack ") + (st.enabled ? "enabled" : "disabled") + " enables " +
                  std::to_string(st.enables) + " disables " + std::to_string(st.disables));
    const pn547_ctl_api* api = module();
    pn547_status ms{};
    if (api) api->status(&ms);
    bool present = ::access(module_path().c_str(), R_OK) == 0;
    out.push_back(std::string("device ") + (ms.device_open ? "open" : "closed") + " hal " +
                  (ms.hal_open ? "open" : "closed") + " module " + (present ? "present" : "absent"));
    for (const char* l : LINKS) out.push_back(std::string("link ") + l + " " + link_text(l));
    char id[16];
    std::snprintf(id, sizeof id, "%08x", ms.id);
    out.push_back(std::string("id ") + id + " antenna " + emu_hex_bytes(ms.antenna, 16));
    out.push_back("tests antenna " + std::to_string(ms.antenna_runs) + " swp " + std::to_string(ms.swp_runs));
    return "";
}

std::string c_id(const args& w, lines&)
{
    emu_args a(w);
    std::vector<uint8_t> b = a.hex();
    a.end();
    if (b.size() > 4) return "the id has 4 bytes";
    uint32_t id = 0;
    for (uint8_t x : b) id = id << 8 | x;
    const pn547_ctl_api* api = module();
    if (!api) return "module not loaded";
    api->set_id(id);
    return "";
}

std::string c_antenna(const args& w, lines&)
{
    emu_args a(w);
    std::vector<uint8_t> b = a.bytes();
    if (b.size() != 16) return "16 bytes needed";
    const pn547_ctl_api* api = module();
    if (!api) return "module not loaded";
    api->set_antenna(b.data());
    return "";
}

std::string c_delay(const args& w, lines&)
{
    emu_args a(w);
    long ms = a.num(0, 600000, "MS");
    a.end();
    nfc_nci_ctl_enable_delay(static_cast<int>(ms));
    return "";
}

void module_fault(pn547_fault kind, uint32_t n)
{
    const pn547_ctl_api* api = module();
    if (!api) emu_args::fail("module not loaded");
    api->set_fault(kind, n);
}

struct fault_row {
    const char* name;
    const char* args;
    const char* help;
    void (*set)(emu_args& a);
};

template <pn547_fault K>
void tries_fault(emu_args& a)
{
    long n = a.num(0, 1000000, "N");
    a.end();
    module_fault(K, static_cast<uint32_t>(n));
}

const fault_row fault_tab[] = {
    {"prep", "N", "the next N test preparations fail", tries_fault<PN547_PREP>},
    {"antenna", "N", "the next N antenna tests fail", tries_fault<PN547_ANTENNA>},
    {"done", "N", "the next N test completions fail", tries_fault<PN547_DONE>},
    {"swp", "N", "the next N SWP tests fail", tries_fault<PN547_SWP>},
    {"enable", "never|N", "the enable event never comes, or brings status N",
     [](emu_args& a) {
         if (a.peek() == "never") {
             a.word();
             a.end();
             nfc_nci_ctl_enable_end(nfc_nci_enable_end::never);
             return;
         }
         long st = a.num(0, 0xff, "N");
         a.end();
         nfc_nci_ctl_enable_end(nfc_nci_enable_end::status, static_cast<uint8_t>(st));
     }},
    {"disable", "never", "the disable event never comes",
     [](emu_args& a) {
         a.one_of({"never"});
         a.end();
         nfc_nci_ctl_disable_never(true);
     }},
    {"open", "", "the device does not open",
     [](emu_args& a) {
         a.end();
         module_fault(PN547_OPEN, 1);
     }},
    {"module", "", "the hardware module is absent",
     [](emu_args& a) {
         a.end();
         module();  // keep the console's hold on the instance
         std::ofstream(absent_mark()) << "module\n";
         if (::unlink(module_path().c_str()) != 0 && errno != ENOENT) emu_args::fail("cannot remove the module");
     }},
};

void clear_faults()
{
    nfc_nci_ctl_reset();
    ::unlink(absent_mark().c_str());
    if (::access(module_path().c_str(), R_OK) != 0) install_module();
    if (const pn547_ctl_api* api = module())
        for (int k = 0; k < PN547_FAULTS; ++k) api->set_fault(static_cast<pn547_fault>(k), 0);
}

}  // namespace

void emu_nfc_init()
{
    copy_file(FYX_HARDWARE_SO, hardware_path());
    install_module();
    nfc_nci_ctl_reset();
    nfc_nci_ctl_sleep_set([](int ms) {
        timespec t{ms / 1000, (ms % 1000) * 1000000L};
        while (os_nanosleep(&t, &t) != 0 && errno == EINTR) {
        }
    });
    if (const pn547_ctl_api* api = module()) api->reset();
    emu_console_add("nfc", "nfc: the NFC stack, device, links, enables and disables, tests run", c_status);
    emu_console_add("nfc id", "nfc id HEX: the chip id the module answers", c_id);
    emu_console_add("nfc antenna", "nfc antenna B0 ... B15: the module's antenna test result", c_antenna);
    emu_console_add("nfc enable delay", "nfc enable delay MS: phone time before the enable event", c_delay);
    emu_fault_target t;
    t.name = "nfc";
    for (const fault_row& row : fault_tab) {
        auto set = row.set;
        t.kinds.push_back({row.name, row.args, row.help, [set](const std::string&, emu_args& a) { set(a); }});
    }
    t.clear = [](const std::string&) { clear_faults(); };
    emu_fault_add(std::move(t));
}
