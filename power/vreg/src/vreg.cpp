/*
 * Forwards each regulator call to the table attached by vreg_cmd_co_attach and returns the back
 * end's result unchanged. vreg_init drops the table, so attaching must come after it and before
 * the first call.
 */
#include "vreg/vreg.h"

#include "core/core_assert.h"

namespace {
const vreg_co* vreg_cmd_co = nullptr;

// Each forwarding call goes through here, so a missing table trips the assertion instead of a null
// dereference.
const vreg_co* co()
{
    FYX_ASSERT(vreg_cmd_co != nullptr);
    return vreg_cmd_co;
}
}  // namespace

void vreg_init() { vreg_cmd_co = nullptr; }

void vreg_cmd_co_attach(const vreg_co* table)
{
    FYX_ASSERT(table != nullptr);
    vreg_cmd_co = table;
}

int vreg_enable(const char* name) { return co()->enable(name); }
int vreg_disable(const char* name) { return co()->disable(name); }
int vreg_set_level(const char* name, int32_t mv) { return co()->set_level(name, mv); }
int vreg_get_level(const char* name, int32_t* mv, int32_t* min_mv, int32_t* max_mv)
{
    return co()->get_level(name, mv, min_mv, max_mv);
}
int vreg_set_mode(const char* name, uint32_t mode) { return co()->set_mode(name, mode); }
int vreg_get_name(int index, char* buf, int len) { return co()->get_name(index, buf, len); }
