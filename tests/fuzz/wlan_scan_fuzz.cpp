// The scan-result walk over arbitrary result buffers: the first byte picks
// the list size, the rest is the buffer as the driver returned it.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "bcm4339/bcm4339.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size == 0)
        return 0;
    size_t list_size = data[0] % 160;
    // An exact-size copy, so a read past the bytes is caught.
    std::vector<uint8_t> buf(data + 1, data + size);
    std::vector<char> list(list_size ? list_size : 1);
    int32_t n = bcm4339_scan_walk(buf.data(), buf.size(), list.data(), list_size);
    if (n < 0 || (list_size && strlen(list.data()) >= list_size))
        abort();
    if (n > 0 && strlen(list.data()) != static_cast<size_t>(n) * 18 - 1)
        abort();
    return 0;
}
