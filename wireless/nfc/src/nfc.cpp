/*
 * Forwards each NFC operation to the matching slot of the active driver table and hands the slot's
 * result back unchanged. Attaching a table makes it active and files it by chip, and a later
 * select can bring a filed table back without the driver attaching again. All operations go
 * through one template, so the checks for a missing table or an empty slot stand in a single
 * place.
 */
#include "nfc/nfc.h"

namespace {

const nfc_co_t* nfc_co = nullptr;
// Holds pointers, not copies, so an attached table must stay alive and in place. nfc_init does not
// clear the map: a table filed earlier can still be selected afterwards.
const nfc_co_t* nfc_co_map[NFC_CHIPS] = {};
nfc_select_fn nfc_sel_co = nullptr;

// The active table's slot, or NFC_NOT_SUPPORTED without a call.
template <auto Slot, class... A>
uint32_t call(A... a)
{
    // The table is tested before the slot because reading the slot needs a table.
    if (nfc_co == nullptr || nfc_co->*Slot == nullptr) return NFC_NOT_SUPPORTED;
    return (nfc_co->*Slot)(a...);
}

}  // namespace

// The hook is product data set after phase 1, so init leaves it alone.
void nfc_init() { nfc_co = nullptr; }

void nfc_co_attach(const nfc_co_t* p_co)
{
    // A null table switches every operation off but leaves the filed ones in the map. A table
    // whose chip is 3 or more becomes active, yet no select can return to it.
    nfc_co = p_co;
    if (p_co != nullptr && p_co->chip < NFC_CHIPS) nfc_co_map[p_co->chip] = p_co;
}

void nfc_select_attach(nfc_select_fn hook) { nfc_sel_co = hook; }
nfc_select_fn nfc_select_hook() { return nfc_sel_co; }

void nfc_select(uint32_t chip, uint32_t action, uint32_t count)
{
    // The hook runs for any chip number, even one outside the map, and before the switch. Without
    // a filed table the active one stays as it is.
    if (nfc_sel_co != nullptr) nfc_sel_co(chip, action, count);
    if (chip < NFC_CHIPS && nfc_co_map[chip] != nullptr) nfc_co = nfc_co_map[chip];
}

// The slot is a template argument, so a slot whose signature does not accept the wrapper's
// arguments fails to compile.
uint32_t nfc_start(uint8_t mode, uint32_t action) { return call<&nfc_co_t::start>(mode, action); }
uint32_t nfc_stop(uint32_t w0, uint32_t w1, uint32_t w2) { return call<&nfc_co_t::stop>(w0, w1, w2); }
uint32_t nfc_send(uint8_t* data, uint8_t length, uint8_t* reply, uint8_t* reply_len)
{
    return call<&nfc_co_t::send>(data, length, reply, reply_len);
}
uint32_t nfc_getid(uint8_t kind, uint8_t* reply, uint8_t* reply_len)
{
    return call<&nfc_co_t::getid>(kind, reply, reply_len);
}
uint32_t nfc_power_ctrl(uint8_t target, uint8_t state) { return call<&nfc_co_t::power_ctrl>(target, state); }
uint32_t nfc_rf_func(uint16_t* values, uint8_t count, uint8_t* reply, uint8_t* reply_len)
{
    return call<&nfc_co_t::rf_func>(values, count, reply, reply_len);
}
uint32_t nfc_getreg(uint16_t reg, uint16_t* value) { return call<&nfc_co_t::getreg>(reg, value); }
uint32_t nfc_setreg(uint16_t reg, uint16_t value) { return call<&nfc_co_t::setreg>(reg, value); }
uint32_t nfc_getparam(uint16_t param, uint16_t* value) { return call<&nfc_co_t::getparam>(param, value); }
uint32_t nfc_setparam(uint16_t param, uint16_t value) { return call<&nfc_co_t::setparam>(param, value); }
uint32_t nfc_change_baud(uint8_t rate, uint32_t action) { return call<&nfc_co_t::change_baud>(rate, action); }
uint32_t nfc_selftest(uint8_t* params, uint8_t count, uint8_t* reply, uint8_t* reply_len)
{
    return call<&nfc_co_t::selftest>(params, count, reply, reply_len);
}
uint32_t nfc_detect_tag(uint8_t* result, uint32_t w0, uint32_t w1)
{
    return call<&nfc_co_t::detect_tag>(result, w0, w1);
}
uint32_t nfc_se_conn_test(uint8_t* result, uint32_t w0, uint32_t w1)
{
    return call<&nfc_co_t::se_conn_test>(result, w0, w1);
}
uint32_t nfc_mode_switch(uint8_t mode, uint32_t action) { return call<&nfc_co_t::mode_switch>(mode, action); }
uint32_t nfc_polling(uint8_t mode, uint32_t timeout_us, uint8_t* result)
{
    return call<&nfc_co_t::polling>(mode, timeout_us, result);
}
uint32_t nfc_lock_toggle(uint32_t w0, uint32_t w1, uint32_t w2) { return call<&nfc_co_t::lock_toggle>(w0, w1, w2); }
uint32_t nfc_gpio_read(uint32_t pin, uint8_t* level, uint32_t w0) { return call<&nfc_co_t::gpio_read>(pin, level, w0); }
uint32_t nfc_variant_chk(uint8_t* result, uint32_t w0, uint32_t w1)
{
    return call<&nfc_co_t::variant_chk>(result, w0, w1);
}
uint32_t nfc_simvdd_chk(uint8_t* result, uint32_t w0, uint32_t w1)
{
    return call<&nfc_co_t::simvdd_chk>(result, w0, w1);
}
uint32_t nfc_int_stat_func(uint8_t set, uint8_t* status) { return call<&nfc_co_t::int_stat_func>(set, status); }
uint32_t nfc_fw_dnld_func(uint32_t gap_us, uint8_t* status) { return call<&nfc_co_t::fw_dnld_func>(gap_us, status); }
uint32_t nfc_reset(uint8_t mode, uint32_t action) { return call<&nfc_co_t::reset>(mode, action); }
