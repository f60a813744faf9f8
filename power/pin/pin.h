// Logical pins: 172 output and 76 input signals mapped by the platform's
// pin map onto pins of installed pin groups (0 SoC GPIOs, 1 PMIC GPIOs,
// 6 not connected), with polarity, sharing counts and sequences.
//
// No lock: the tables are written only during start-up. Outputs are set
// from command, timer and worker threads; the sharing counters are plain
// bytes changed without a lock (no row of this product's map shares a pin).
// A sequence with delays sleeps on the caller's thread.
#pragma once

#include <cstdint>

constexpr uint32_t PIN_OUT_LAST = 172;
constexpr uint32_t PIN_IN_LAST = 76;
constexpr uint32_t PIN_GRP_CNT = 7;
constexpr uint32_t PIN_GRP_NC = 6;   // not connected
constexpr uint32_t PIN_SEQ_END = 7;  // group that ends a sequence
constexpr uint32_t PIN_UNDEF = 4;    // input state when unreadable
constexpr uint32_t PIN_LEV_FAIL = 5; // level when reading failed

enum pin_state : uint32_t { PIN_LOW = 0, PIN_HIGH = 1, PIN_INACTIVE = 2, PIN_ACTIVE = 3 };
// chg_fn actions beside the levels 0 and 1.
constexpr uint32_t PIN_ACT_POLL_OUT = 2;
constexpr uint32_t PIN_ACT_READ_IN = 3;

struct pin_hnd;
struct pin_fn {
    // Actions 0/1 set the level and return it; 2 polls an output, 3 reads an
    // input: 0, 1, or 5 on failure.
    uint32_t (*chg_fn)(pin_hnd* p_hnd, uint16_t pin, uint32_t action, uint16_t cfg);
    void (*evt_fn)(pin_hnd* p_hnd, uint16_t pin, uint32_t level, uint16_t cfg, uint32_t enable);
    // The group's sharing counters, one per pin.
    uint8_t* (*res_fn)(pin_hnd* p_hnd, uint32_t grp);
};
// A group handler record, owned by its back end.
struct pin_hnd {
    const pin_fn* fn;
    uint32_t grp;
    uint32_t arg;  // pins in the group
};

struct pin_seq {
    uint32_t grp;  // PIN_SEQ_END ends the sequence
    uint16_t pin;
    uint32_t cnt;
    uint32_t pol;
    uint16_t cfg;
    uint32_t delay_ms;
};

struct pin_out_row {
    uint32_t sig;
    uint32_t grp;
    uint16_t pin;
    uint32_t cnt;  // 0 high/active takes the pin, 1 low/inactive takes it, 2 not shared
    uint32_t pol;  // 1 active high, 0 active low
    uint16_t cfg;
    const pin_seq* seq_high;
    const pin_seq* seq_low;
};

struct pin_in_row {
    uint32_t sig;
    uint32_t grp;
    uint16_t pin;
    uint32_t pol;
    uint16_t cfg;
};

// A platform's map: output rows end with sig 172, input rows with sig 76.
struct pin_plat_tab {
    const char* name;
    const pin_in_row* p_in;
    const pin_out_row* p_out;
};
struct pin_co {
    const pin_plat_tab* (*tab_fn)();
};
using pin_co_get_fn = const pin_co* (*)(uint8_t rev);
struct pin_sel_rec {
    pin_co_get_fn get;
    uint32_t rev;
};
using pin_evt_cb = void (*)(uint32_t state);

void pin_init();  // layers phase: no groups
void pin_grp_init();
void pin_install(pin_hnd* p_hnd, uint32_t grp, const pin_fn* p_fn, uint32_t arg);
void pin_map_set(pin_co_get_fn get, uint32_t rev);

// 1 when the last pin written confirmed its level, else 0.
uint32_t pin_out_set(uint32_t sig, uint32_t state);
uint32_t pin_in_get(uint32_t sig);      // 2, 3, or 4 undefined
uint32_t pin_in_get_lev(uint32_t sig);  // 0, 1, or 5
uint32_t pin_out_get(uint32_t sig);     // 0, 1, or 5
pin_evt_cb pin_evt_req(uint32_t sig, uint32_t state, pin_evt_cb cb);
void pin_evt_disp(pin_hnd* p_hnd, uint16_t pin, uint32_t level);
// Writes the pin through its group with sharing; 1 when confirmed.
uint32_t pin_set_cnt(uint32_t grp, uint16_t pin, uint32_t level, int8_t delta, uint16_t cfg);

void pin_get(pin_sel_rec* p_out);
const char* pin_map_nm_get();
uint32_t pin_in_active(uint32_t sig);
uint32_t pin_out_active(uint32_t sig);
const char* pin_out_nm_get(uint32_t sig);
const char* pin_in_nm_get(uint32_t sig);
const char* pin_state_nm_get(uint32_t state);

// The platforms' maps.
const pin_co* pin_tarvesk_co_get(uint8_t rev);
const pin_co* pin_pelmora_co_get(uint8_t rev);
