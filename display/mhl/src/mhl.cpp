/*
 * Passes each bridge call on through the table of functions a driver has attached, and holds the
 * settings that driver reads back. Both live in plain variables without a lock. mhl_init clears
 * them, so it has to run before the driver attaches and before the settings are stored.
 */
#include "mhl/mhl.h"

#include "core/core_assert.h"

namespace {
mhl_driver_cfg_t mhl_cfg;
const mhl_co* p_co = nullptr;

const mhl_co& co()
{
    const mhl_co* mhl_co = p_co;
    FYX_ASSERT(mhl_co != ((void*)0));
    return *mhl_co;
}
} // namespace

void mhl_init()
{
    mhl_cfg = {};
    p_co = nullptr;
}

void mhl_driver_set_cfg(const mhl_driver_cfg_t* cfg)
{
    // Copies the pointers, not the text, so the strings must outlive their use.
    if (cfg)
        mhl_cfg = *cfg;
}

const char* mhl_driver_get_cfg(mhl_driver_cfg_t* out)
{
    if (out)
        *out = mhl_cfg;
    // Also works with a null out, and gives null until a configuration is set.
    return mhl_cfg.sysfs_dir;
}

void mhl_co_attach(const mhl_co* table) { p_co = table; }

int mhl_switch(int on) { return co().switch_mode(on); }
void mhl_switch_by_uevent() { co().switch_by_uevent(); }
void mhl_switch_by_rgnd() { co().switch_by_rgnd(); }
int mhl_read(uint32_t* result) { return co().read(result); }
int mhl_bist(uint32_t* result) { return co().bist(result); }
int mhl_hpd_test(uint32_t* result) { return co().hpd_test(result); }
int mhl_ddc_test(uint32_t* result) { return co().ddc_test(result); }

int mhl_read_hdcp(uint8_t* buffer)
{
    const mhl_co& c = co();
    return c.read_hdcp ? c.read_hdcp(buffer) : -1;
}

int mhl_spi_test(uint32_t* result)
{
    const mhl_co& c = co();
    return c.spi_test ? c.spi_test(result) : 0;
}

int mhl_read_id(uint8_t* id, uint8_t* revision)
{
    const mhl_co& c = co();
    return c.read_id ? c.read_id(id, revision) : 0;
}
