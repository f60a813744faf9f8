// Named ADC readings: providers register a row under a name, callers read
// by that name. Nothing registers on this product, so every name reads 0.
#pragma once

#include <cstdint>

constexpr int ADC_CO_ROWS = 32;
constexpr int ADC_NAME_LEN = 32;

// A provider row; the empty name marks a free row. read returns non-zero
// for success.
struct adc_co {
    char name[ADC_NAME_LEN];
    int (*read)(const char* name, int mode, int32_t* value);
};

void adc_init();  // layers phase: every row free
// Copies the row into the first free row; a null row or a full registry is
// a broken contract.
void adc_co_add(const adc_co* row);
// The first row of that name (exact comparison), or null.
const adc_co* adc_co_find(const char* name);
// The provider's result, or 0 (value untouched) when no row has the name.
int adc_read(const char* name, int mode, int32_t* value);
