// The DIAG driver's collected log: records {u32 length; bytes} up to a
// record of length 0 or the end. The walk must stay inside the buffer and
// can count at most one record per four bytes.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "ftm_linux/ftm_linux.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    std::vector<uint8_t> buf(data, data + size);  // exactly the log, no slack
    int n = ftm_parse_log(buf.data(), static_cast<uint32_t>(buf.size()));
    if (n < 0 || static_cast<size_t>(n) > size / 4) __builtin_trap();
    return 0;
}
