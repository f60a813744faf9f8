// Stand-in for libnembra.so over the phone's trim store. One open at a time
// (the service's is process-wide too); the walk goes up the open
// partition's unit numbers.
#include "nembra/nembra.h"

#include <mutex>

#include "ta_store/ta_store_bind.h"

namespace {

// Forwards unit-based storage calls to a store API bound at run time, holding one process-wide
// session of partition, mode and walk position, all under mu. Opening binds the store and records
// the session; later calls on units use the recorded partition, so they fail with -1 until an open
// succeeds. Formatting goes the other way and needs the session closed.
constexpr int MODE_READ = 1;
constexpr int MODE_WRITE = 2;
constexpr uint32_t VERSION = 0x00010000;

std::mutex mu;
int cur_part = 0;  // 0: closed
int cur_mode = 0;
bool walk_started = false;
uint32_t walk_last = 0;

ta_store_api api{};
bool store_bound = false;

// The store, bound on first use; -1 from every call when it is missing.
bool store()
{
    // A failed bind leaves the flag false, so the next call tries again; once bound, api is kept
    // for good.
    if (!store_bound) store_bound = ta_store_bind(reinterpret_cast<const void*>(&store), &api);
    return store_bound;
}

// cur_part is set only after store() succeeded, so an open session also means api is filled in.
// Calls that test this need no store() check of their own.
bool is_open() { return cur_part != 0; }
bool can_write() { return is_open() && (cur_mode & MODE_WRITE) != 0; }

}  // namespace

extern "C" {

int ta_open(int partition, int mode, int)
{
    std::lock_guard<std::mutex> l(mu);
    // The read bit is required and unknown bits are refused: mode 1 and 3 pass, 2 lacks the read
    // bit, 5 carries a foreign bit.
    if ((partition != 1 && partition != 2) || (mode & MODE_READ) == 0 || (mode & ~(MODE_READ | MODE_WRITE)) != 0)
        return -1;
    if (!store() || api.ready() != 0) return -1;
    cur_part = partition;
    cur_mode = mode;
    walk_started = false;
    return 0;
}

int ta_close(void)
{
    std::lock_guard<std::mutex> l(mu);
    int was = is_open();
    cur_part = 0;
    cur_mode = 0;
    return was ? 0 : -1;
}

int ta_getsize(uint32_t unit, uint32_t* p_size)
{
    std::lock_guard<std::mutex> l(mu);
    return is_open() ? api.size(cur_part, unit, p_size) : -1;
}

int ta_read(uint32_t unit, void* p_buf, uint32_t size)
{
    std::lock_guard<std::mutex> l(mu);
    // api.get takes the size by pointer, so it gets a copy; whatever it leaves in n is not passed
    // on to the caller.
    uint32_t n = size;
    return is_open() ? api.get(cur_part, unit, p_buf, &n) : -1;
}

int ta_write(uint32_t unit, const void* p_buf, uint32_t size)
{
    std::lock_guard<std::mutex> l(mu);
    return can_write() ? api.put(cur_part, unit, p_buf, size) : -1;
}

int ta_delete(uint32_t unit)
{
    std::lock_guard<std::mutex> l(mu);
    return can_write() ? api.del(cur_part, unit) : -1;
}

int ta_format(int kind, int partition)
{
    std::lock_guard<std::mutex> l(mu);
    // A partition in use cannot be formatted.
    if (kind != TA_FORMAT_ERASE || is_open()) return -1;
    // With no session open the store may not be bound yet, hence the store() call here.
    return store() ? api.erase(partition) : -1;
}

int ta_getversion(uint32_t* p_version)
{
    if (p_version == nullptr) return -1;
    *p_version = VERSION;
    return 0;
}

int ta_getmode(uint8_t* p_mode, uint8_t* p_partition)
{
    std::lock_guard<std::mutex> l(mu);
    if (p_mode != nullptr) *p_mode = static_cast<uint8_t>(cur_mode);
    if (p_partition != nullptr) *p_partition = static_cast<uint8_t>(cur_part);
    return is_open() ? 0 : -1;
}

int ta_getnextid(uint32_t* p_unit, uint32_t* p_size)
{
    std::lock_guard<std::mutex> l(mu);
    if (!is_open() || p_unit == nullptr) return -1;
    uint32_t unit = 0, size = 0;
    // The flag is 1 for the first step after an open and 0 afterwards, when walk_last names the
    // unit to go on from. A failed step changes neither, so the position is kept.
    if (api.next(cur_part, walk_last, walk_started ? 0 : 1, &unit, &size) != 0) return -1;
    walk_started = true;
    walk_last = unit;
    *p_unit = unit;
    if (p_size != nullptr) *p_size = size;
    return 0;
}

}  // extern "C"
