// Battery layer: six readings through a reading table with built-in
// defaults, the capacity from the open-circuit voltage, and the battery
// configuration record. Results: 1 success, 0 failure.
//
// Sign convention of this platform: a battery current is positive while the
// battery charges and negative while it discharges (mA here, uA in the
// kernel's "current_now"). Algorithm 1, the low-battery power-off and the
// charging monitor rely on it.
#pragma once

#include <cstdint>

// A zero field in battery_set_cfg keeps the current value.
struct battery_cfg_t {
    uint32_t algorithm;     // capacity algorithm, 1 or 2
    uint32_t model;         // OCV table of algorithm 1, 1 to 3
    uint32_t ires;          // internal resistance, milliohm
    const char* type_file;  // tells the battery type; none: type 1
    const char* temp_file;  // number / 10 is the temperature; none: the ADC
};

// The reading table. An empty slot in an attached table keeps the current one.
struct battery_co_t {
    int (*read_voltage)(int32_t* p_mv);
    int (*read_current)(int32_t* p_ma);
    int (*read_capacity)(int32_t* p_pct, int32_t* p_mv, int32_t* p_ma);
    int (*read_type)(uint32_t* p_type);
    int (*read_temp)(int32_t* p_temp);
    int (*read_temp_mv)(int32_t* p_mv);
};

// One OCV table entry; a table runs from the highest voltage down and ends
// at its first entry with capacity 0.
struct battery_ocv {
    uint16_t mv;
    uint8_t pct;
};
constexpr int OCV_ALG1_MODELS = 3, OCV_ALG1_ENTRIES = 30;
constexpr int OCV_ALG2_TYPES = 2, OCV_ALG2_ENTRIES = 20;
extern const battery_ocv ocv_voltage_tbl[OCV_ALG1_MODELS][OCV_ALG1_ENTRIES];
extern const battery_ocv ocv_voltage_tbl_co_3250[OCV_ALG2_TYPES][OCV_ALG2_ENTRIES];

void battery_init();  // layers phase: defaults of the record and the table
void battery_set_cfg(const battery_cfg_t* p_cfg);
const battery_cfg_t* battery_get_cfg();
void battery_cmd_co_attach(const battery_co_t* p_co);

int battery_read_voltage(int32_t* p_mv);
int battery_read_current(int32_t* p_ma);
// Either pointer may be null. *p_mv 0 receives the measurement, non-zero
// replaces it; *p_ma 0 receives the measurement, non-zero N is used as -N
// (a caller gives a discharge current as a positive number).
int battery_read_capacity(int32_t* p_pct, int32_t* p_mv, int32_t* p_ma);
int battery_read_type(uint32_t* p_type);
int battery_read_temp(int32_t* p_temp);
int battery_read_temp_mv(int32_t* p_mv);

int battery_alg_calc_capacity(uint32_t type, int32_t mv, int32_t ma, int32_t* p_pct);
int battery_alg1_calc_capacity(uint32_t type, int32_t mv, int32_t ma, int32_t* p_pct);
int battery_alg2_calc_capacity(uint32_t type, int32_t mv, int32_t ma, int32_t* p_pct);

// The default slots.
int battery_voltage(int32_t* p_mv);
int battery_current(int32_t* p_ma);
int battery_capacity(int32_t* p_pct, int32_t* p_mv, int32_t* p_ma);
int battery_type(uint32_t* p_type);
int battery_temp(int32_t* p_temp);
int battery_temp_mv(int32_t* p_mv);
