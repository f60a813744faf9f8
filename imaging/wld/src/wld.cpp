/*
 * Passes flash LED operations on to whichever driver table is attached. wld_init clears the
 * pointer, wld_flash_co_attach sets it, and every operation reaches its slot through co(), which
 * asserts that a table is there.
 */
#include "wld/wld.h"

#include "core/core_assert.h"

namespace {
const wld_flash_co_t* wld_flash_co;

const wld_flash_co_t& co()
{
    FYX_ASSERT(wld_flash_co != nullptr);
    return *wld_flash_co;
}
} // namespace

// Empty, as every layer starts: a use before the driver attaches asserts.
void wld_init() { wld_flash_co = nullptr; }

// Checking all eight slots here lets the operations call theirs without a null test. Only the
// pointer is kept, so the driver's table must outlive its use.
const wld_flash_co_t* wld_flash_co_attach(const wld_flash_co_t* p_co)
{
    FYX_ASSERT(p_co != nullptr);
    FYX_ASSERT(p_co->start && p_co->stop && p_co->indicator && p_co->torch && p_co->flash && p_co->strobe &&
               p_co->selftest && p_co->dump);
    wld_flash_co = p_co;
    return p_co;
}

uint32_t wld_flash_start(uintptr_t a, uintptr_t b, uintptr_t c) { return co().start(a, b, c); }
uint32_t wld_flash_stop(uintptr_t a, uintptr_t b, uintptr_t c) { return co().stop(a, b, c); }
uint32_t wld_flash_indicator(uintptr_t a, uintptr_t b, uintptr_t c) { return co().indicator(a, b, c); }
uint32_t wld_flash_torch(uintptr_t a, uintptr_t b, uintptr_t c) { return co().torch(a, b, c); }
uint32_t wld_flash_flash(uintptr_t a, uintptr_t b, uintptr_t c) { return co().flash(a, b, c); }
uint32_t wld_flash_strobe(uintptr_t a, uintptr_t b, uintptr_t c) { return co().strobe(a, b, c); }
uint32_t wld_flash_selftest(uintptr_t a, uintptr_t b, uintptr_t c) { return co().selftest(a, b, c); }
uint32_t wld_flash_dump(uintptr_t a, uintptr_t b, uintptr_t c) { return co().dump(a, b, c); }
