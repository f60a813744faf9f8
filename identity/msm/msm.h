// SoC identity: the processor voltage setting and three identification
// numbers, through the attached platform table.
#pragma once

#include <cstdint>

// Both return 0 on success and 1 on failure.
struct msm_co {
    int (*pvs_read)(int* p_pvs);
    int (*version_read)(uint32_t* p_ids);  // product device id, feature id, version id
};

void msm_init();  // layers phase: no table
void msm_cmd_co_attach(const msm_co* p_co);  // null is a broken contract
// Without a table: broken contract.
int msm_pvs_read(int* p_pvs);
int msm_version_read(uint32_t* p_ids);
