/*
 * Turns a signal number and a requested state into a physical level on a pin, and back again.
 * pin_map_set copies the chosen platform's rows into tables indexed by signal, and pin_install
 * registers one handler per pin group; connected signals need both, in either order. A write finds
 * the row, picks the level by polarity, adjusts the pin's sharing counter, calls the group's
 * chg_fn and then runs any sequence. Reads use the same rows and handlers. Events travel the other
 * way, from a back end through pin_evt_disp to the requested callbacks.
 */
#include "pin/pin.h"

#include "core/core_assert.h"
#include "tmr/tmr.h"

namespace {

// Physical level of an output, by state x 2 + polarity.
const uint32_t pin_level[8] = {0, 0, 1, 1, 1, 0, 0, 1};
// State of an input, by level x 2 + polarity.
const uint32_t pin_active[4] = {PIN_ACTIVE, PIN_INACTIVE, PIN_INACTIVE, PIN_ACTIVE};
// Sharing count change, by state x 3 + count mode.
const int8_t cnt_val[12] = {-1, 1, 0, 1, -1, 0, -1, 1, 0, 1, -1, 0};

// Indexed by pin_state, so the order must follow that enum.
const char* const pin_state_nm[4] = {"low", "high", "inactive", "active"};

// Indexed by signal number. The list is shorter than the array: "none" is entry 155 and the
// entries from 156 on are null, so looking up signal 158 gives nullptr.
const char* const pin_out_nm[PIN_OUT_LAST] = {
    "32kclk", "flashwp", "usbidsense", "wlancs", "spics", "usbhpwr", "irpwr", "campwr", "disp2cs",
    "mspwr", "bbrst", "btrst", "bten", "kbdlight", "displight", "camrst", "cam2rst", "bbservice",
    "bbwakeup", "dispoff", "displight3", "adcpwr", "fmpwr", "fmsel", "spkpwr", "dacpwr", "shfpwr",
    "bridgerts", "camlight", "flashled1", "flashleden", "disprst", "disp2cs", "btclkreq",
    "flashled2", "usbhinh", "statlcdcs", "dvbhss", "sdrod", "wlanrst", "usbhrst", "camsel",
    "cam1stdb", "cam2stdb", "micsel", "usbhsw", "iract", "usbchrg", "dvbhpwr", "dvbhrst",
    "joghall", "wlanpwr", "fmrst", "lcdcpwr", "light3", "light4", "brisel1", "brisel2", "camled",
    "agpspwr", "agpsrst", "agpsss", "agpssleep", "accpwr", "accrst", "accss", "fpspwr", "fpsrst",
    "fpsss", "nfcen", "nfcpwr", "nfcrst", "nfcss", "recled", "usbphyrst", "auxpwr", "auxrst",
    "midics", "tacten", "sdpwr", "hdmirst", "hdmipwr1v8", "hdmipwr5v0", "test", "tsrst", "dsplpwr",
    "dsplifpwr", "lmupwr", "chargeled", "u1tx", "u1rts", "u1cts", "u1rx", "tvoutpwr", "tvoutvbpwr",
    "spi1cs0", "spi1cs1", "spi1cs2", "spi1cs3", "spi2cs0", "spi2cs1", "spi2cs2", "spi2cs3",
    "spi3cs0", "spi3cs1", "spi3cs2", "spi3cs3", "spi4cs0", "spi4cs1", "spi4cs2", "spi4cs3",
    "spi2in", "spi2clk", "spi2out", "bbU3tx", "bbU3rts", "bbU3cts", "bbU3rx", "bbspiirq",
    "bbspics0", "bbspiin", "bbspiout", "bbspiclk", "ksc0r0", "ksc1r1", "ksc2r2", "ksc3r3",
    "ksc4r4", "ksc5r5", "ksc6r6", "ksc7r7", "tshigh", "tsmid", "tslow", "xenoncc", "xenonfcd",
    "xenonsb", "xenonsp0", "xenonsp1", "xenonsp2", "xenonsp3", "bmuint", "chrgpsel", "plugdeten",
    "bmuhwen", "earspkpwr", "chrgen", "proxen", "isdbrst", "isdbpwr", "modempwr", "modemrst",
    "rfiden", "qlmhsel", "qlmsimvdd", "none",
};

// Here "none" is entry 57, and 58 to 75 are null pointers.
const char* const pin_in_nm[PIN_IN_LAST] = {
    "msins", "dispsync", "service", "btirq", "nfcirq", "flip", "rdsirq", "usbhrdy", "wlanirq",
    "u3cts", "cam2clk", "camcov", "slideopen", "sddet", "keylock", "accirq", "usbhact", "camid",
    "spiirq", "spiin", "spiout", "spiss", "u1rx", "u2cts", "ovpirq", "flashledrdy", "nandirq",
    "dvbhirq", "test", "tsirq", "camirq", "bbu3tx", "bbu3rts", "bbu3cts", "bbu3rx", "bbspiirq",
    "bbspics0", "bbspiin", "bbspiout", "bbspiclk", "plugdet", "sliderdet", "b2btest1", "b2btest2",
    "proxdet", "simdet", "headsetdet", "modelid", "rfid0", "rfid1", "rfid2", "chargingcradlestate",
    "rundells", "qlmintu", "qlmponvolsel", "gyroint", "anntwlanbt", "none",
};

pin_hnd* pin_hnd_tab[PIN_GRP_CNT];
// A null get means that no map has been set yet, which the row lookups check first.
pin_sel_rec pin_sel;

struct pin_tab_rec {
    const char* name;
    pin_in_row* p_in;
    pin_out_row* p_out;
};
pin_out_row out_rows[PIN_OUT_LAST];
pin_in_row in_rows[PIN_IN_LAST];
// Kept per signal rather than per pin, so two signals on one pin can have different callbacks.
pin_evt_cb pin_evt_cb_tab[PIN_IN_LAST];
pin_tab_rec pin_tab = {nullptr, in_rows, out_rows};

const pin_out_row& out_row(uint32_t sig)
{
    FYX_ASSERT(pin_sel.get != nullptr);
    FYX_ASSERT(sig < PIN_OUT_LAST);
    FYX_ASSERT(out_rows[sig].sig == sig);
    return out_rows[sig];
}

const pin_in_row& in_row(uint32_t sig)
{
    FYX_ASSERT(pin_sel.get != nullptr);
    FYX_ASSERT(sig < PIN_IN_LAST);
    FYX_ASSERT(in_rows[sig].sig == sig);
    return in_rows[sig];
}

// An out-of-range number such as PIN_SEQ_END gives null just as an empty group does, so callers
// have one case to test.
pin_hnd* group(uint32_t grp) { return grp < PIN_GRP_CNT ? pin_hnd_tab[grp] : nullptr; }

// The level of an input, or 5 when its group has no handler.
uint32_t read_level(const pin_in_row& r)
{
    pin_hnd* h = group(r.grp);
    return h != nullptr ? h->fn->chg_fn(h, r.pin, PIN_ACT_READ_IN, r.cfg) : PIN_LEV_FAIL;
}

}  // namespace

// Has to run before the back ends install their groups, since it drops the handlers registered so
// far.
void pin_grp_init()
{
    for (pin_hnd*& h : pin_hnd_tab) h = nullptr;
}

void pin_init() { pin_grp_init(); }

// Stores the pointers, so the record and the function table must outlive their use here.
// Installing a group again replaces its handler. The array behind res_fn needs at least arg bytes,
// because pin_set_cnt checks pins against that number.
void pin_install(pin_hnd* p_hnd, uint32_t grp, const pin_fn* p_fn, uint32_t arg)
{
    FYX_ASSERT(p_hnd != nullptr && p_fn != nullptr);
    FYX_ASSERT(grp < PIN_GRP_CNT);
    p_hnd->fn = p_fn;
    p_hnd->grp = grp;
    p_hnd->arg = arg;
    pin_hnd_tab[grp] = p_hnd;
}

void pin_map_set(pin_co_get_fn get, uint32_t rev)
{
    FYX_ASSERT(get != nullptr);
    pin_sel = {get, rev};
    // The getter receives only the low 8 bits: a rev of 257 arrives as 1, while pin_get still
    // reports 257.
    const pin_co* p_co = get(static_cast<uint8_t>(rev));
    FYX_ASSERT(p_co != nullptr && p_co->tab_fn != nullptr);
    const pin_plat_tab* p_plat = p_co->tab_fn();
    FYX_ASSERT(p_plat != nullptr && p_plat->p_in != nullptr && p_plat->p_out != nullptr);

    // Signals the new map omits must not keep rows of the previous one, so each starts as not
    // connected.
    for (uint32_t i = 0; i < PIN_OUT_LAST; ++i) out_rows[i] = {i, PIN_GRP_NC, 0, 2, 1, 0, nullptr, nullptr};
    // Only a row with sig 172 ends the walk. If a signal is listed twice, the later row wins. Rows
    // are copied, but seq_high and seq_low still point into the platform's data.
    for (const pin_out_row* p = p_plat->p_out; p->sig != PIN_OUT_LAST; ++p) {
        FYX_ASSERT(p->sig < PIN_OUT_LAST);
        out_rows[p->sig] = *p;
    }
    for (uint32_t i = 0; i < PIN_IN_LAST; ++i) {
        in_rows[i] = {i, PIN_GRP_NC, 0, 1, 0};
        // Callbacks do not carry over; they must be requested again after a map switch.
        pin_evt_cb_tab[i] = nullptr;
    }
    for (const pin_in_row* p = p_plat->p_in; p->sig != PIN_IN_LAST; ++p) {
        FYX_ASSERT(p->sig < PIN_IN_LAST);
        in_rows[p->sig] = *p;
    }
    pin_tab.name = p_plat->name;
}

// A delta of 1 takes the pin, -1 releases it and 0 ignores sharing. From a count of 0, two takes
// give 1 (written) and 2 (skipped), then two releases give 1 (skipped) and 0 (written). A skipped
// write returns 0 just like an unconfirmed one, so 0 alone does not prove a failure.
uint32_t pin_set_cnt(uint32_t grp, uint16_t pin, uint32_t level, int8_t delta, uint16_t cfg)
{
    pin_hnd* h = group(grp);
    FYX_ASSERT(h != nullptr && h->fn->res_fn != nullptr);
    // The counters hold one byte per pin of the group.
    FYX_ASSERT(pin < h->arg);
    uint8_t* p_cnt = h->fn->res_fn(h, grp);
    p_cnt[pin] = static_cast<uint8_t>(p_cnt[pin] + delta);
    bool write = delta > 0 ? p_cnt[pin] == 1 : delta < 0 ? p_cnt[pin] == 0 : true;
    if (!write) return 0;
    return h->fn->chg_fn(h, pin, level, cfg) == level ? 1 : 0;
}

uint32_t pin_out_set(uint32_t sig, uint32_t state)
{
    const pin_out_row& r = out_row(sig);
    FYX_ASSERT(state <= PIN_ACTIVE && r.cnt <= 2);
    // Low and high ignore polarity, inactive and active apply it: active (3) gives index 6 and
    // level 0 with polarity 0, but index 7 and level 1 with polarity 1.
    uint32_t level = pin_level[state * 2 + (r.pol & 1)];
    uint32_t result = 0;
    // A signal that is not connected skips its own pin but can still run a sequence below.
    if (r.grp != PIN_GRP_NC) result = pin_set_cnt(r.grp, r.pin, level, cnt_val[state * 3 + r.cnt], r.cfg);

    const pin_seq* p_seq = nullptr;
    // The signal's physical level picks the sequence, yet each step works out its level from the
    // requested state and its own polarity. Activating an active-low signal gives 0 and runs
    // seq_low, where a step with polarity 1 is still driven to 1.
    if (level == 1 && r.seq_high != nullptr)
        p_seq = r.seq_high;
    else if (level == 0 && r.seq_low != nullptr)
        p_seq = r.seq_low;
    for (; p_seq != nullptr && p_seq->grp != PIN_SEQ_END; ++p_seq) {
        FYX_ASSERT(p_seq->cnt <= 2);
        result = pin_set_cnt(p_seq->grp, p_seq->pin, pin_level[state * 2 + (p_seq->pol & 1)],
                             cnt_val[state * 3 + p_seq->cnt], p_seq->cfg);
        if (p_seq->delay_ms != 0) tmr_usleep(p_seq->delay_ms * 1000);
    }
    return result;
}

uint32_t pin_in_get_lev(uint32_t sig) { return read_level(in_row(sig)); }

uint32_t pin_in_get(uint32_t sig)
{
    const pin_in_row& r = in_row(sig);
    uint32_t level = read_level(r);
    // Only 0 and 1 are levels; anything else reads as undefined.
    return level <= 1 ? pin_active[level * 2 + (r.pol & 1)] : PIN_UNDEF;
}

// Asserts where the input reads would return 5, so the signal's group must have a handler.
uint32_t pin_out_get(uint32_t sig)
{
    const pin_out_row& r = out_row(sig);
    pin_hnd* h = group(r.grp);
    FYX_ASSERT(h != nullptr);
    return h->fn->chg_fn(h, r.pin, PIN_ACT_POLL_OUT, r.cfg);
}

pin_evt_cb pin_evt_req(uint32_t sig, uint32_t state, pin_evt_cb cb)
{
    FYX_ASSERT(pin_sel.get != nullptr);
    FYX_ASSERT(sig < PIN_IN_LAST && state <= PIN_ACTIVE);
    const pin_in_row& r = in_rows[sig];
    pin_hnd* h = group(r.grp);
    FYX_ASSERT(h != nullptr);
    pin_evt_cb old = pin_evt_cb_tab[sig];
    uint32_t level = pin_level[state * 2 + (r.pol & 1)];
    if (cb != nullptr) {
        // Stored before the event is enabled, so that an event arriving at once finds its
        // callback.
        pin_evt_cb_tab[sig] = cb;
        h->fn->evt_fn(h, r.pin, level, r.cfg, 1);
    } else {
        // The table entry stays, so an event still under way finds a callback, and the next
        // request returns it as the old one.
        h->fn->evt_fn(h, r.pin, level, r.cfg, 0);
    }
    return old;
}

void pin_evt_disp(pin_hnd* p_hnd, uint16_t pin, uint32_t level)
{
    FYX_ASSERT(pin_sel.get != nullptr);
    FYX_ASSERT(p_hnd != nullptr && level <= 1);
    // The scan goes on after a match because signals can share a pin: 41 and 74 are both on group
    // 1 pin 36 in the tarvesk map. Each matching signal needs a callback.
    for (uint32_t i = 0; i < PIN_IN_LAST; ++i) {
        const pin_in_row& r = in_rows[i];
        if (r.pin != pin || r.grp != p_hnd->grp) continue;
        FYX_ASSERT(pin_evt_cb_tab[i] != nullptr);
        pin_evt_cb_tab[i](pin_active[level * 2 + (r.pol & 1)]);
    }
}

void pin_get(pin_sel_rec* p_out)
{
    FYX_ASSERT(pin_sel.get != nullptr && p_out != nullptr);
    *p_out = pin_sel;
}

const char* pin_map_nm_get()
{
    FYX_ASSERT(pin_sel.get != nullptr);
    return pin_tab.name;
}

// Tells only that the map assigns a group, not that the group has a handler.
uint32_t pin_in_active(uint32_t sig)
{
    FYX_ASSERT(sig < PIN_IN_LAST);
    return in_rows[sig].grp != PIN_GRP_NC ? 1 : 0;
}

uint32_t pin_out_active(uint32_t sig)
{
    FYX_ASSERT(sig < PIN_OUT_LAST);
    return out_rows[sig].grp != PIN_GRP_NC ? 1 : 0;
}

const char* pin_out_nm_get(uint32_t sig)
{
    FYX_ASSERT(sig < PIN_OUT_LAST);
    return pin_out_nm[sig];
}

const char* pin_in_nm_get(uint32_t sig)
{
    FYX_ASSERT(sig < PIN_IN_LAST);
    return pin_in_nm[sig];
}

const char* pin_state_nm_get(uint32_t state)
{
    FYX_ASSERT(state <= PIN_ACTIVE);
    return pin_state_nm[state];
}
