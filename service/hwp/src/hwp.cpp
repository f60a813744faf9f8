// Hardware profile.
#include "hwp/hwp.h"

#include "core/core_assert.h"

namespace {
hwp_profile hwp_current = {0, 0, 1};
const char* const hwp_long_nm[] = {"Tarvesk", "Pelmora", ""};
}  // namespace

void hwp_init() { hwp_current = {0, 0, 1}; }

hwp_profile hwp_set(uint32_t platform, uint32_t variant, uint32_t revision)
{
    // Saved before the overwrite, so a caller can later restore the old profile.
    hwp_profile prev = hwp_current;
    hwp_current = {platform, variant, revision};
    return prev;
}

// Returns a copy; changing it does not alter the stored profile.
hwp_profile hwp_get() { return hwp_current; }

hwp_profile* hwp_get(hwp_profile* p_out)
{
    FYX_ASSERT(p_out != nullptr);
    *p_out = hwp_current;
    return p_out;
}

const char* hwp_long_nm_get(uint32_t platform)
{
    // Platforms 0 to 2 read the table and 3 upwards give "" without indexing it.
    return platform < sizeof hwp_long_nm / sizeof hwp_long_nm[0] ? hwp_long_nm[platform] : "";
}
