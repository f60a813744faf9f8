// Device type "stdio": the process's standard input and output. Registered,
// used by no console of the product.
#pragma once

#include <cstdint>

#include "cio_v2/cio.h"

void cio_stdio_init();  // second registration phase: registers "stdio"
cio_dev_obj* cio_stdio_create(const void* p_cfg);
int cio_stdio_open(cio_dev_obj* p_obj);
int cio_stdio_wr(cio_dev_obj* p_obj, const void* p_data, uint32_t len);
int cio_stdio_rd(cio_dev_obj* p_obj, void* p_buf, uint32_t len);
void cio_stdio_close(cio_dev_obj* p_obj);
