// Stand-in for libtrobix.so: misc units are partition 2 of the phone's trim
// store, reachable without an open.
#include "trobix/trobix.h"

#include "ta_store/ta_store.h"

namespace {
constexpr int MISC_PARTITION = 2;
}

extern "C" {

int trobix_read_unit(uint32_t unit, void* p_buf, uint32_t* p_size)
{
    return ta_store_get(MISC_PARTITION, unit, p_buf, p_size);
}

int trobix_get_unit_size(uint32_t unit, uint32_t* p_size) { return ta_store_size(MISC_PARTITION, unit, p_size); }

int trobix_write_unit(uint32_t unit, const void* p_buf, uint32_t size)
{
    return ta_store_put(MISC_PARTITION, unit, p_buf, size);
}

// Every write here already reaches the store before it returns.
int trobix_write_unit_critical(uint32_t unit, const void* p_buf, uint32_t size)
{
    return ta_store_put(MISC_PARTITION, unit, p_buf, size);
}

int trobix_write_flush(void) { return ta_store_ready(); }

}  // extern "C"
