// The registration phases of this product, in run order. Only modules that
// are built are listed; the order is held by a unit test.
#include "camconf/camconf.h"
#include "cfg/cfg.h"
#include "file_linux/file_linux.h"
#include "fsm/fsm.h"
#include "light/light.h"
#include "light_linux_v2/light_linux_v2.h"
#include "mhl/mhl.h"
#include "nfc/nfc.h"
#include "queue/queue.h"
#include "s_jur_olvane_brantle/s_jur_olvane_brantle.h"
#include "screenconf/screenconf.h"
#include "touch_v2/touch.h"
#include "uevent/uevent.h"

#define E(fn) {#fn, fn}

namespace {
const autoinit_entry initcompif[] = {
    E(dummyif_init),
    E(camconf_init),
    E(file_init),
    E(fsm_init),
    E(light_init),
    E(mhl_init),
    E(nfc_init),
    E(screenconf_init),
    E(touch_init),
    E(uevent_init),
};

const autoinit_entry initcomp[] = {
    E(dummy_init),
    E(cfg_init),
    E(light_linux_init),
    E(queue_init),
};

const autoinit_entry initcompcmd[] = {
    E(dummycmd_init),
};

const autoinit_entry post_initcomp[] = {
    E(post_dummy_init),
    E(post_light_linux_init),
};

template <size_t N>
constexpr autoinit_phase phase(const char* name, const autoinit_entry (&t)[N])
{
    return {name, t, static_cast<int>(N)};
}
} // namespace

const autoinit_phase s_autoinit_phases[4] = {
    phase("initcompif", initcompif),
    phase("initcomp", initcomp),
    phase("initcompcmd", initcompcmd),
    phase("post_initcomp", post_initcomp),
};
