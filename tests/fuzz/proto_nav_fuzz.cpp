// The argument tokenizer on outside lines, with every format of the
// built-in rows and the list forms. The first byte picks the format.
#include <cstddef>
#include <cstdint>
#include <string>

#include "nav/nav.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static const char* const formats[] = {"%s,%v", "%s, %v", "%d", "%x,%x", "%x,%x,%x", "", "%t", "%v",
                                          "%f,%c", "%p,%d,%s", "%v,%t", "%c"};
    if (size == 0) return 0;
    const char* fmt = formats[data[0] % (sizeof formats / sizeof formats[0])];
    std::string line(reinterpret_cast<const char*>(data + 1), size - 1);
    line = line.c_str();  // a line ends at its first NUL
    char* p = line.data();
    int len = 0;
    nav_get_name(&len, &p);
    nav_get_action(&p);
    nav_val v[NAV_MAX_VAL];
    int n = nav_get_val(v, &p, fmt);
    if (n > NAV_MAX_VAL) __builtin_trap();
    if (p < line.data() || p > line.data() + line.size()) __builtin_trap();
    return 0;
}
