// Regulators over the kernel regulator framework's debug attributes, names
// from the regulator class.
#pragma once

#include <cstdint>

void vreg_linux_init();  // drivers phase
int vreg_linux_enable(const char* name);
int vreg_linux_disable(const char* name);
int vreg_linux_set_level(const char* name, int32_t mv);
int vreg_linux_get_level(const char* name, int32_t* mv, int32_t* min_mv, int32_t* max_mv);
int vreg_linux_set_mode(const char* name, uint32_t mode);
int vreg_linux_get_name(int index, char* buf, int len);
