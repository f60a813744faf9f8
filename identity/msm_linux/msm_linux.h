// The SoC identity as the MSM kernel driver publishes it in debugfs.
#pragma once

#include <cstdint>

extern const char* const msm_pvsr_path;  // "/sys/kernel/debug/msm/pvsr": one decimal number
extern const char* const msm_msmv_path;  // "/sys/kernel/debug/msm/msmv": three, white space between

void msm_linux_init();  // drivers phase
int msm_linux_pvs_read(int* p_pvs);
int msm_linux_version_read(uint32_t* p_ids);
