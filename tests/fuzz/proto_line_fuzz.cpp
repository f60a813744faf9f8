// Outside bytes into a console: line assembly, cleaning, the parser and the
// built-in commands. The input is split into reads at 0xfe bytes.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "cio_v2/cio.h"
#include "fuzz/fuzz_console.h"
#include "dcp/dcp.h"
#include "f_jur/f_jur.h"
#include "rev/rev.h"

namespace {

cio_clnt chan;
std::vector<char> buf(256);
rev_item space;

void set_up()
{
    dcp_init();
    rev_init();
    rev_add(&space, "space_num", "3904-7162");
    cio_dev_init();
    cio_dev_reg(&fuzz_console::device);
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
    fuzz_console::feed(&chan, data, size);
    // Whatever a command changed stays process-wide; put it back.
    dcp_case_set(0);
    cio_s3_set(',', 13);
    cio_s4_set(0, 10, 0);
    return 0;
}
