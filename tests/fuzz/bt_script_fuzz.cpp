// A Bluetooth command script as it may lie on the phone: the input is the
// whole image, run by the driver against the emulated controller on an
// in-process phone. Emulated time runs fast, so the script's delays and
// the waits for answers stay short; an input too long for its delays to
// fit the per-input time-out is left out.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "bt/bt.h"
#include "bt_bcm4339_linux/bt_bcm4339_linux.h"
#include "emu/emu.h"
#include "tmr/tmr.h"

namespace {

constexpr size_t kMaxInput = 512;  // at most 60 delays of 43 ms each

void remove_phone() { emu_remove_fresh_root(); }

void set_up()
{
    emu_options opt;
    opt.serial = false;
    opt.console = false;
    opt.end_on_restart = false;
    if (emu_attach(opt) != 0) abort();
    atexit(remove_phone);
    tmr_init();
    bt_init();
    bt_bcm4339_linux_init();
    if (bt_start() != 0) abort();
    // After the start: its preload report must come within the wait.
    emu_time_scale_set(100000);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size > kMaxInput) return -1;
    static bool ready = (set_up(), true);
    (void)ready;
    int r = bt_bcm4339_linux_bts_dl(data, static_cast<long>(size));
    if (r != 0 && r != 1) abort();
    return 0;
}
