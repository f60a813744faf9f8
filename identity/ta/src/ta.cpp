/*
 * Holds the one attached back end table and passes each trim area call to its slot. A table must
 * be attached after ta_if_init, which clears the pointer, and slots are called without a null
 * check, so a back end has to fill them.
 */
#include "ta/ta.h"

#include "core/core_assert.h"

namespace {
const ta_if_co* ta_if_cmd_co = nullptr;

const ta_if_co& co()
{
    FYX_ASSERT(ta_if_cmd_co != nullptr);
    return *ta_if_cmd_co;
}
}  // namespace

void ta_if_init() { ta_if_cmd_co = nullptr; }

const ta_if_co* ta_if_cmd_co_attach(const ta_if_co* p_co)
{
    FYX_ASSERT(p_co != nullptr);
    const ta_if_co* old = ta_if_cmd_co;
    ta_if_cmd_co = p_co;
    return old;
}

int ta_if_open(int write) { return co().open(write); }
// Other back end results, such as 2 or -1, become 0 here.
int ta_if_close() { return co().close() == 1 ? 1 : 0; }
int ta_if_format() { return co().format(); }
int ta_if_get_status() { return co().get_status(); }
void ta_if_set_tran(int flag) { co().set_tran(flag); }
uint32_t ta_if_get_size(uint32_t unit) { return co().get_size(unit); }
uint32_t ta_if_get_next_id() { return co().get_next_id(); }
uint32_t ta_if_read(uint32_t unit, void* p_buf) { return co().read(unit, p_buf); }
int ta_if_write(uint32_t unit, uint32_t size, const void* p_buf) { return co().write(unit, size, p_buf); }
int ta_if_del(uint32_t unit) { return co().del(unit); }
int ta_if_xfer(uint32_t src, uint32_t dst, int direction, int single, int poll)
{
    return co().xfer(src, dst, direction, single, poll);
}
