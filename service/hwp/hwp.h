// Hardware profile: {platform, variant, board revision}, selecting the pin
// and trim maps.
#pragma once

#include <cstdint>

struct hwp_profile {
    uint32_t platform;
    uint32_t variant;
    uint32_t revision;
};

void hwp_init();  // {0, 0, 1}
// Stores the new triple and gives back the one it replaces.
hwp_profile hwp_set(uint32_t platform, uint32_t variant, uint32_t revision);
hwp_profile hwp_get();
hwp_profile* hwp_get(hwp_profile* p_out);
// "Tarvesk", "Pelmora", ""; a platform without a name gives "".
const char* hwp_long_nm_get(uint32_t platform);
