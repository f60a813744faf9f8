// Device type "tty": a terminal device node served by the event loop.
#pragma once

#include <cstdint>

#include "cio_v2/cio.h"

// The product's serial console configuration (cio_tty_cfg).
struct cio_tty_cfg_rec {
    const char* path;
    uint32_t speed;  // bits per second, 0 keeps the line's speed
};

void cio_tty_init();  // second registration phase: registers "tty"
cio_dev_obj* cio_tty_create(const void* p_cfg);
int cio_tty_open(cio_dev_obj* p_obj);
int cio_tty_wr(cio_dev_obj* p_obj, const void* p_data, uint32_t len);
int cio_tty_rd(cio_dev_obj* p_obj, void* p_buf, uint32_t len);
void cio_tty_close(cio_dev_obj* p_obj);
int cio_tty_ioctl(cio_dev_obj* p_obj);
void cio_tty_reset(cio_dev_obj* p_obj);
