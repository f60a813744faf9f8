// NFC layer: the operations of the active driver table, up to three tables
// filed by chip index, and the chip select. Every operation returns its
// slot's result: 0 success, NFC_NOT_SUPPORTED (3) for an empty slot or no
// table, 4 argument not accepted, anything else failure. The pass-through
// words carry whatever the command hands on; drivers do not use them.
//
// Threads: the active pointer and the map are plain pointers, set at
// start-up and by nfc_select; the NFC command module serialises its
// commands, and the driver its own state.
#pragma once

#include <cstdint>

constexpr uint32_t NFC_NOT_SUPPORTED = 3;
constexpr uint32_t NFC_BAD_ARG = 4;
constexpr uint32_t NFC_CHIPS = 3;

struct nfc_co_t {
    uint32_t (*start)(uint8_t mode, uint32_t action);
    uint32_t (*stop)(uint32_t w0, uint32_t w1, uint32_t w2);
    uint32_t (*send)(uint8_t* data, uint8_t length, uint8_t* reply, uint8_t* reply_len);
    uint32_t (*getid)(uint8_t kind, uint8_t* reply, uint8_t* reply_len);
    uint32_t (*power_ctrl)(uint8_t target, uint8_t state);
    uint32_t (*rf_func)(uint16_t* values, uint8_t count, uint8_t* reply, uint8_t* reply_len);
    uint32_t (*getreg)(uint16_t reg, uint16_t* value);
    uint32_t (*setreg)(uint16_t reg, uint16_t value);
    uint32_t (*getparam)(uint16_t param, uint16_t* value);
    uint32_t (*setparam)(uint16_t param, uint16_t value);
    uint32_t (*change_baud)(uint8_t rate, uint32_t action);
    uint32_t (*selftest)(uint8_t* params, uint8_t count, uint8_t* reply, uint8_t* reply_len);
    uint32_t (*detect_tag)(uint8_t* result, uint32_t w0, uint32_t w1);
    uint32_t (*se_conn_test)(uint8_t* result, uint32_t w0, uint32_t w1);
    uint32_t (*mode_switch)(uint8_t mode, uint32_t action);
    uint32_t (*polling)(uint8_t mode, uint32_t timeout_us, uint8_t* result);
    uint32_t (*lock_toggle)(uint32_t w0, uint32_t w1, uint32_t w2);
    uint32_t (*gpio_read)(uint32_t pin, uint8_t* level, uint32_t w0);
    uint32_t (*variant_chk)(uint8_t* result, uint32_t w0, uint32_t w1);
    uint32_t (*simvdd_chk)(uint8_t* result, uint32_t w0, uint32_t w1);
    uint32_t (*int_stat_func)(uint8_t set, uint8_t* status);
    uint32_t (*fw_dnld_func)(uint32_t gap_us, uint8_t* status);
    uint32_t (*reset)(uint8_t mode, uint32_t action);
    uint32_t chip;  // 0 to 2
};

// The product's chip-select hook (chip, action, count); its result is not used.
using nfc_select_fn = int (*)(uint32_t chip, uint32_t action, uint32_t count);

void nfc_init();  // layers phase: no active table
// Makes the table active and files it under its chip (not filed when the
// chip is outside 0 to 2).
void nfc_co_attach(const nfc_co_t* p_co);
void nfc_select_attach(nfc_select_fn hook);
nfc_select_fn nfc_select_hook();
// Calls the hook, then makes the table filed under chip active when there is one.
void nfc_select(uint32_t chip, uint32_t action, uint32_t count);

uint32_t nfc_start(uint8_t mode, uint32_t action);
uint32_t nfc_stop(uint32_t w0, uint32_t w1, uint32_t w2);
uint32_t nfc_send(uint8_t* data, uint8_t length, uint8_t* reply, uint8_t* reply_len);
uint32_t nfc_getid(uint8_t kind, uint8_t* reply, uint8_t* reply_len);
uint32_t nfc_power_ctrl(uint8_t target, uint8_t state);
uint32_t nfc_rf_func(uint16_t* values, uint8_t count, uint8_t* reply, uint8_t* reply_len);
uint32_t nfc_getreg(uint16_t reg, uint16_t* value);
uint32_t nfc_setreg(uint16_t reg, uint16_t value);
uint32_t nfc_getparam(uint16_t param, uint16_t* value);
uint32_t nfc_setparam(uint16_t param, uint16_t value);
uint32_t nfc_change_baud(uint8_t rate, uint32_t action);
uint32_t nfc_selftest(uint8_t* params, uint8_t count, uint8_t* reply, uint8_t* reply_len);
uint32_t nfc_detect_tag(uint8_t* result, uint32_t w0, uint32_t w1);
uint32_t nfc_se_conn_test(uint8_t* result, uint32_t w0, uint32_t w1);
uint32_t nfc_mode_switch(uint8_t mode, uint32_t action);
uint32_t nfc_polling(uint8_t mode, uint32_t timeout_us, uint8_t* result);
uint32_t nfc_lock_toggle(uint32_t w0, uint32_t w1, uint32_t w2);
uint32_t nfc_gpio_read(uint32_t pin, uint8_t* level, uint32_t w0);
uint32_t nfc_variant_chk(uint8_t* result, uint32_t w0, uint32_t w1);
uint32_t nfc_simvdd_chk(uint8_t* result, uint32_t w0, uint32_t w1);
uint32_t nfc_int_stat_func(uint8_t set, uint8_t* status);
uint32_t nfc_fw_dnld_func(uint32_t gap_us, uint8_t* status);
uint32_t nfc_reset(uint8_t mode, uint32_t action);
