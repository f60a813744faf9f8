// Logical trim ids 0 to 50: drivers and commands name their data by id, and
// the product's table maps each id to a trim-area unit. An id outside the
// range or not mapped fails with 0 and touches no unit.
#pragma once

#include <cstdint>

constexpr uint32_t TRIM_ID_CNT = 51;          // ids 0 to 50; also the end row's id
constexpr uint32_t TRIM_UNMAPPED = 0xffffffffu;  // unit of an unmapped entry

struct trim_map_entry {
    uint32_t id;
    uint32_t unit;  // bit 31 set: a misc unit
};

// The product's trim table record; its table function returns the rows,
// ended by the row whose id is TRIM_ID_CNT.
struct trim_co {
    const trim_map_entry* (*tab_fn)();
};
using trim_co_get_fn = const trim_co* (*)(int revision);

struct trim_sel_rec {
    trim_co_get_fn getter;
    int revision;
};

void trim_init();  // generic-layer registration phase
// Stores the selection, asks the getter for the record and fills the map.
// A null getter or record is a broken contract.
void trim_map_set(trim_co_get_fn getter, int revision);
void trim_map_init();

uint32_t trim_get_size(uint32_t id);                         // 0: none
uint32_t trim_rd(uint32_t id, void* p_buf);                  // bytes read; the buffer holds the whole unit
int trim_wr(uint32_t id, const void* p_buf, uint32_t size);  // 1 stored
// Reopens an open area for writing (its result); 0 when closed.
int trim_commit();

// Test support: every id unmapped again, as before trim_map_set.
void trim_test_reset();
