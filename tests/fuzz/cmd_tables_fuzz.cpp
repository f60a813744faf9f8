// Outside lines into the product's real command tables on an in-process
// emulated phone: start-up runs its registration phases and the board set-up,
// then every line goes through a console's parser to its handler. The input
// is split into reads at 0xfe bytes, as for the console fuzz target.
//
// Nothing a command does may end or replace this process: the phone's
// restarts are recorded (end_on_restart off) and a reboot the shell would run
// fails here, so "kill" answers instead of waiting for the end; no program
// is started. "poff" without a delay waits for the system to go down
// whatever happens, so an input that could name it is left out. Emulated
// time runs fast, so a long wait of a command stays within the per-input
// time-out.
#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "autoinit/autoinit.h"
#include "cio_v2/cio.h"
#include "fuzz/fuzz_console.h"
#include "core/core.h"
#include "dcp/dcp.h"
#include "emu/emu.h"
#include "os/os.h"
#include "gpio_linux/gpio_linux.h"
#include "mhl/mhl.h"
#include "pin_qpnp/pin_qpnp.h"
#include "rev/rev.h"
#include "s_jur_olvane_brantle/s_jur_olvane_brantle.h"
#include "s_jur_olvane_brantle/src/s_board.h"
#include "syscfg/syscfg.h"
#include "ta_generic/ta_generic.h"
#include "tmr/tmr.h"
#include "usb_linux/usb_linux.h"

namespace {

cio_clnt chan;
std::vector<char> buf(32768);  // the product's console buffer size

// The emulated phone's table, minus what could end or replace this process.
os_co guarded;
const os_co* phone;

bool restarts(const char* cmd) { return cmd && strstr(cmd, "reboot"); }

int g_system(const char* cmd) { return restarts(cmd) ? 1 << 8 : phone->system(cmd); }
FILE* g_popen(const char* cmd, const char* mode)
{
    if (restarts(cmd)) {
        errno = EPERM;
        return nullptr;
    }
    return phone->popen(cmd, mode);
}
int g_spawn(const char* const*)
{
    errno = EPERM;
    return -1;
}
int g_execv(const char*, char* const*)
{
    errno = EPERM;
    return -1;
}

void remove_phone() { emu_remove_fresh_root(); }

void set_up()
{
    emu_options opt;
    opt.serial = false;
    opt.console = false;
    opt.end_on_restart = false;
    if (emu_attach(opt) != 0) abort();
    atexit(remove_phone);
    phone = os_get_co();
    guarded = *phone;
    guarded.name = "emu-fuzz";
    guarded.system = g_system;
    guarded.popen = g_popen;
    guarded.spawn = g_spawn;
    guarded.execv = g_execv;
    os_co_attach(&guarded);
    emu_time_scale_set(100);

    // The service's start-up as its entry runs it, without what talks to
    // the modem or starts the consoles, the monitors and the event loop.
    dcp_init();
    tmr_init();
    autoinit_init();
    core_init("@(#) fuzz");
    autoinit_set_tables(s_autoinit_phases);
    autoinit();
    s_cfg_comm_path();
    s_cfg_init();
    static rev_item space_num;
    rev_add(&space_num, "space_num", "3904-7162");
    cio_s3_set(',', '\r');
    cio_s4_set(0, '\n', 0);
    dcp_case_set(0);
    gpio_linux_init(0);
    pin_qpnp_init(1);
    s_entry_values_set(13);
    ta_generic_init(3);
    post_autoinit();
    s_entry_values_set(19);
    usb_linux_set_cfg(&usb_linux_cfg);
    s_entry_values_set(27);
    mhl_driver_set_cfg(&mhl_driver_cfg);
    s_entry_values_set(29);
    syscfg_set_mode(0);

    cio_dev_reg(&fuzz_console::device);
    cio_init(&chan, buf.data(), static_cast<uint32_t>(buf.size()), "console1", "fuzz", nullptr, nullptr);
}

// Whether the letters of the input, whatever lies between them, spell
// "poff" in any case.
bool may_power_off(const uint8_t* data, size_t size)
{
    static const char word[] = "poff";
    size_t at = 0;
    for (size_t i = 0; i < size; ++i) {
        int c = data[i] | 0x20;
        if (c < 'a' || c > 'z') continue;
        at = c == word[at] ? at + 1 : (c == word[0] ? 1 : 0);
        if (at == 4) return true;
    }
    return false;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (may_power_off(data, size)) return -1;  // not kept in the corpus
    static bool ready = (set_up(), true);
    (void)ready;
    fuzz_console::feed(&chan, data, size);
    // Whatever a command changed for the console stays process-wide; put it
    // back, and drop the deferred calls the loop would have run.
    dcp_case_set(0);
    cio_s3_set(',', '\r');
    cio_s4_set(0, '\n', 0);
    core_test_reset();
    return 0;
}
