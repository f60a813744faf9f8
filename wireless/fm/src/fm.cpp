/*
 * Forwards each FM call to the matching slot of the one driver table that fm_co points to. fm_init
 * clears the pointer, so fm_co_attach has to follow it and precede the first operation. Only the
 * pointer is kept, so the table must outlive its use.
 */
#include "fm/fm.h"

#include "core/core_assert.h"

namespace {

const fm_co_t* fm_co = nullptr;

const fm_co_t* co()
{
    FYX_ASSERT(fm_co != nullptr);
    return fm_co;
}

template <class Fn, class... A>
int call(Fn fn, A... a)
{
    return fn ? fn(a...) : FM_NOT_SUPPORTED;
}

}  // namespace

void fm_init() { fm_co = nullptr; }

void fm_co_attach(const fm_co_t* p_co)
{
    FYX_ASSERT(p_co != nullptr);
    fm_co = p_co;
}

int fm_start() { return call(co()->start); }

int fm_stop()
{
    auto fn = co()->stop;
    // This slot returns void, so call() can't serve it; the 0 below just means that it ran.
    if (!fn) return FM_NOT_SUPPORTED;
    fn();
    return 0;
}

int fm_chip_id(uint16_t* p_id) { return call(co()->chip_id, p_id); }
int fm_dev_id(uint16_t* p_id) { return call(co()->dev_id, p_id); }
int fm_band_set(uint8_t band) { return call(co()->band_set, band); }
int fm_space_set(uint8_t space) { return call(co()->space_set, space); }
int fm_vol_set(uint16_t volume) { return call(co()->vol_set, volume); }
int fm_de_set(uint8_t de) { return call(co()->de_set, de); }
int fm_freq_set(uint32_t hz) { return call(co()->freq_set, hz); }
int fm_rssi_get(uint16_t* p_rssi) { return call(co()->rssi_get, p_rssi); }
int fm_reg_get(uint8_t reg, uint16_t* p_value) { return call(co()->reg_get, reg, p_value); }
