/*
 * Holds one table pointer, cleared by adcr_init and set by adcr_cmd_co_attach; the calls fetch it
 * through co(), which asserts that it is set.
 */
#include "adcr/adcr.h"

#include "core/core_assert.h"

namespace {
const adcr_co* adcr_cmd_co = nullptr;

const adcr_co* co()
{
    FYX_ASSERT(adcr_cmd_co != nullptr);
    return adcr_cmd_co;
}
}  // namespace

void adcr_init() { adcr_cmd_co = nullptr; }

void adcr_cmd_co_attach(const adcr_co* table)
{
    FYX_ASSERT(table != nullptr);
    adcr_cmd_co = table;
}

// Unlike the other slots, read is called without a null check, so a table must fill it.
int adcr_read(int32_t channel, uint32_t mode, int32_t* value) { return co()->read(channel, mode, value); }

const adcr_chan* adcr_channel_info()
{
    const adcr_co* t = co();
    return t->channel_info ? t->channel_info() : nullptr;
}

int adcr_cam_sens_accss(uint8_t* buf)
{
    const adcr_co* t = co();
    return t->cam_sens ? t->cam_sens(buf) : 0;
}

int adcr_cam_sdum_accss(uint8_t* buf)
{
    const adcr_co* t = co();
    return t->sdum_info ? t->sdum_info(buf) : 0;
}
