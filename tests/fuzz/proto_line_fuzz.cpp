// Outside bytes into a console: line assembly, cleaning, the parser and the
// built-in commands. The input is split into reads at 0xfe bytes.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "cio_v2/cio.h"
#include "dcp/dcp.h"
#include "f_jur/f_jur.h"
#include "rev/rev.h"

namespace {

struct fuzz_obj {
    cio_dev_obj head;
    const uint8_t* p;
    size_t left;
};
fuzz_obj dev;

cio_dev_obj* create(const void*)
{
    static const cio_dev_fns fns = {
        [](cio_dev_obj*) { return 0; },
        [](cio_dev_obj*, const void*, uint32_t n) { return static_cast<int>(n); },
        [](cio_dev_obj*, void* p, uint32_t n) {
            // One read: up to the next 0xfe, at most what fits.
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
cio_dev fuzz_dev = {{nullptr}, "fuzz", create};

cio_clnt chan;
std::vector<char> buf(256);
rev_item space;

void set_up()
{
    dcp_init();
    rev_init();
    rev_add(&space, "space_num", "3904-7162");
    cio_dev_init();
    cio_dev_reg(&fuzz_dev);
    cio_cmd_init();
    f_jur_init();
    cio_init(&chan, buf.data(), static_cast<uint32_t>(buf.size()), "console1", "fuzz", nullptr, nullptr);
    dcp_case_set(0);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static bool ready = (set_up(), true);
    (void)ready;
    dev.p = data;
    dev.left = size;
    cio_ln_reset(&chan.cmd);
    while (dev.left > 0) cio_cmd_fn(&chan);
    // Whatever a command changed stays process-wide; put it back.
    dcp_case_set(0);
    cio_s3_set(',', 13);
    cio_s4_set(0, 10, 0);
    return 0;
}
