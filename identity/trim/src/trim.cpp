/*
 * Turns a logical id into a trim-area unit and passes size, read and write on to the ta_if calls.
 * trim_map_set takes the product's record and has its rows copied into trim_tab, which unit_of
 * consults on each access. Until the map is filled, an access gives 0 without reaching the area.
 */
#include "trim/trim.h"

#include "core/core_assert.h"
#include "ta/ta.h"

namespace {

trim_sel_rec trim_sel = {};
const trim_co* p_trim_co = nullptr;
// Starts with every entry unmapped (id field not its index).
trim_map_entry trim_tab[TRIM_ID_CNT] = {{TRIM_ID_CNT, TRIM_UNMAPPED}};
bool trim_tab_filled = false;

void unmap_all()
{
    for (trim_map_entry& e : trim_tab) e = {TRIM_ID_CNT, TRIM_UNMAPPED};
}

// The unit of a mapped id, or false.
bool unit_of(uint32_t id, uint32_t* p_unit)
{
    if (!trim_tab_filled || id >= TRIM_ID_CNT) return false;
    const trim_map_entry& e = trim_tab[id];
    // An entry counts only if its id equals its index: a zeroed entry at index 5 fails, as 0 is
    // not 5.
    if (e.id != id || e.unit == TRIM_UNMAPPED) return false;
    *p_unit = e.unit;
    return true;
}

}  // namespace

void trim_init() {}

void trim_map_set(trim_co_get_fn getter, int revision)
{
    FYX_ASSERT(getter != nullptr);
    trim_sel = {getter, revision};
    p_trim_co = getter(revision);
    FYX_ASSERT(p_trim_co != nullptr);
    trim_map_init();
}

void trim_map_init()
{
    FYX_ASSERT(p_trim_co != nullptr && p_trim_co->tab_fn != nullptr);
    const trim_map_entry* p_row = p_trim_co->tab_fn();
    FYX_ASSERT(p_row != nullptr);
    unmap_all();
    // Only the end row stops the loop, so a table must have one. Ids above 51 are skipped.
    for (; p_row->id != TRIM_ID_CNT; ++p_row)
        if (p_row->id < TRIM_ID_CNT) trim_tab[p_row->id] = *p_row;
    trim_tab_filled = true;
}

uint32_t trim_get_size(uint32_t id)
{
    uint32_t unit;
    return unit_of(id, &unit) ? ta_if_get_size(unit) : 0;
}

uint32_t trim_rd(uint32_t id, void* p_buf)
{
    uint32_t unit;
    return unit_of(id, &unit) ? ta_if_read(unit, p_buf) : 0;
}

int trim_wr(uint32_t id, const void* p_buf, uint32_t size)
{
    uint32_t unit;
    return unit_of(id, &unit) ? ta_if_write(unit, size, p_buf) : 0;
}

int trim_commit()
{
    if (ta_if_get_status() == 0) return 0;
    ta_if_close();
    return ta_if_open(1);
}

void trim_test_reset()
{
    unmap_all();
    trim_tab_filled = false;
    trim_sel = {};
    p_trim_co = nullptr;
}
