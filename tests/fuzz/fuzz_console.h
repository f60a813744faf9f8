// A console device for the fuzz targets: a read takes the input up to its
// next 0xfe byte (at most what fits), so one input is several reads; what the
// console writes is dropped.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "cio_v2/cio.h"

namespace fuzz_console {

struct obj {
    cio_dev_obj head;
    const uint8_t* p;
    size_t left;
};
inline obj dev;

inline cio_dev_obj* create(const void*)
{
    static const cio_dev_fns fns = {
        [](cio_dev_obj*) { return 0; },
        [](cio_dev_obj*, const void*, uint32_t n) { return static_cast<int>(n); },
        [](cio_dev_obj*, void* p, uint32_t n) {
            size_t k = 0;
            while (k < dev.left && k < n && dev.p[k] != 0xfe) ++k;
            std::memcpy(p, dev.p, k);
            size_t step = (k < dev.left && dev.p[k] == 0xfe) ? k + 1 : k;
            dev.p += step;
            dev.left -= step;
            return static_cast<int>(k);
        },
        [](cio_dev_obj*) {},
    };
    cio_dev_obj_init(&dev.head, &fns, nullptr);
    return &dev.head;
}
inline cio_dev device = {{nullptr}, "fuzz", create};

// Runs one input through the channel's line assembly, read by read.
inline void feed(cio_clnt* chan, const uint8_t* data, size_t size)
{
    dev.p = data;
    dev.left = size;
    cio_ln_reset(&chan->cmd);
    while (dev.left > 0) cio_cmd_fn(chan);
}

}  // namespace fuzz_console
