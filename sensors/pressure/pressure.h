// The barometer layer: one attached driver table of six slots, each
// returning an answer kind. The layer calls the slots as they are: an
// attached table fills every slot. Every operation asserts that a table is
// attached. Threads: the layer keeps only the pointer, set at start-up.
#pragma once

#include <cstddef>
#include <cstdint>

// What a slot returns; the command answers by it.
enum pressure_kind : int {
    PRESSURE_DONE = 0, PRESSURE_VALUES = 1, PRESSURE_ID = 2, PRESSURE_PAIR = 3, PRESSURE_TEXT = 4,
    PRESSURE_FAIL = 5,
};

constexpr size_t PRESSURE_RAW_MIN = 31;  // room for the raw-register text

struct pressure_co {
    int (*power)(int on);
    // Pascals; hundredths of a degree Celsius.
    int (*get)(int32_t* p_pa, int32_t* p_centi_c);
    int (*get_id)(uint32_t* p_id);
    // The number of characters written.
    int (*register_dump)(char* p_buf, size_t size);
    int (*read_raw)(char* p_buf, size_t size);
    int (*internal_test)(int32_t* p_pa, int32_t* p_centi_c);
};

void pressure_init();  // layers phase
void pressure_cmd_co_attach(const pressure_co* p_co);

int pressure_power(int on);
int pressure_get(int32_t* p_pa, int32_t* p_centi_c);
int pressure_get_id(uint32_t* p_id);
int pressure_register_dump(char* p_buf, size_t size);
int pressure_read_raw(char* p_buf, size_t size);
int pressure_internal_test(int32_t* p_pa, int32_t* p_centi_c);
