/*
 * Keeps a fixed array of named rows that adc_co_add fills from the front and adc_read searches; no
 * row is removed singly, so only adc_init frees them.
 */
#include "adc/adc.h"

#include <cstring>

#include "core/core_assert.h"

namespace {
adc_co rows[ADC_CO_ROWS];
}

void adc_init() { std::memset(rows, 0, sizeof rows); }

void adc_co_add(const adc_co* row)
{
    FYX_ASSERT(row != nullptr);
    for (adc_co& r : rows) {
        if (r.name[0] == '\0') {
            r = *row;
            // A name that fills all 32 bytes loses its last character here, so each stored name
            // ends in NUL.
            r.name[ADC_NAME_LEN - 1] = '\0';
            return;
        }
    }
    FYX_ASSERT(!"adc registry full");
}

const adc_co* adc_co_find(const char* name)
{
    for (const adc_co& r : rows)
        if (std::strncmp(r.name, name, ADC_NAME_LEN) == 0 && r.name[0] != '\0')
            return &r;
    return nullptr;
}

int adc_read(const char* name, int mode, int32_t* value)
{
    FYX_ASSERT(name != nullptr);
    FYX_ASSERT(value != nullptr);
    const adc_co* r = adc_co_find(name);
    if (!r || !r->read)
        return 0;
    return r->read(name, mode, value);
}
