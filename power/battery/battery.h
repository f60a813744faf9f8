// Battery layer (configuration record only, so far).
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
