// Stand-in for libtrobix.so: misc units are partition 2 of the phone's trim
// store, reachable without an open.
#include "trobix/trobix.h"

#include <mutex>

#include "ta_store/ta_store_bind.h"

namespace {
constexpr int MISC_PARTITION = 2;

ta_store_api api{};

// The store, bound once; a missing one fails every call.
bool store()
{
    static std::once_flag once;
    static bool bound = false;
    std::call_once(once, [] { bound = ta_store_bind(reinterpret_cast<const void*>(&store), &api); });
    return bound;
}
}  // namespace

extern "C" {

int trobix_read_unit(uint32_t unit, void* p_buf, uint32_t* p_size)
{
    return !store() ? -1 : api.get(MISC_PARTITION, unit, p_buf, p_size);
}

int trobix_get_unit_size(uint32_t unit, uint32_t* p_size) { return !store() ? -1 : api.size(MISC_PARTITION, unit, p_size); }

int trobix_write_unit(uint32_t unit, const void* p_buf, uint32_t size)
{
    return !store() ? -1 : api.put(MISC_PARTITION, unit, p_buf, size);
}

// Every write here already reaches the store before it returns.
int trobix_write_unit_critical(uint32_t unit, const void* p_buf, uint32_t size)
{
    return !store() ? -1 : api.put(MISC_PARTITION, unit, p_buf, size);
}

int trobix_write_flush(void) { return !store() ? -1 : api.ready(); }

}  // extern "C"
