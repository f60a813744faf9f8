// Both back ends fill every slot of the seam: a slot added to os_co and
// forgotten in one of them would be a null call at run time.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>

#include "emu/test/emu_fixture.h"
#include "os/os.h"

namespace {

// os_co holds its name and then only function pointers.
constexpr size_t SLOTS = sizeof(os_co) / sizeof(void*);
static_assert(sizeof(os_co) % sizeof(void*) == 0);

void expect_full(const os_co* co)
{
    ASSERT_NE(co, nullptr);
    uintptr_t slot[SLOTS];
    std::memcpy(slot, co, sizeof slot);
    for (size_t i = 0; i < SLOTS; ++i) EXPECT_NE(slot[i], 0u) << co->name << ": slot " << i;
}

struct OsTable : EmuPhone {};

}  // namespace

TEST_F(OsTable, EveryBackEndFillsEverySlot)
{
    expect_full(os_libc_co());
    expect_full(os_get_co());  // the emulated phone's, attached by the fixture
    EXPECT_STREQ(os_get_co()->name, "emu");
}
