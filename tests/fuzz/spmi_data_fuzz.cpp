// The SPMI data attribute's text, as the kernel would hand it back: the
// first two bytes pick the register address, the third the byte count, the
// rest is the text. Every register the parse fills must lie in the caller's
// buffer, and a text too short for the read gives 0.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "spmi_linux/spmi_linux.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 3) return 0;
    uint32_t addr = data[0] | static_cast<uint32_t>(data[1]) << 8;
    uint32_t count = data[2];
    std::string text(reinterpret_cast<const char*>(data + 3), size - 3);
    text = text.c_str();  // the attribute's text ends at its first NUL
    // Exactly count bytes, so a write past them is caught.
    std::vector<uint8_t> buf(count);
    int r = spmi_linux_parse(text.data(), addr, buf.data(), count);
    if (r != 0 && r != 1) __builtin_trap();
    return 0;
}
