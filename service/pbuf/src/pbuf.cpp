#include "pbuf/pbuf.h"

#include <cstdarg>
#include <cstdint>
#include <cstring>

#include "core/core_assert.h"

namespace {

void put_be(uint8_t* p, uint32_t v, int n)
{
    for (int i = n - 1; i >= 0; --i, v >>= 8) p[i] = static_cast<uint8_t>(v);
}

void put_le(uint8_t* p, uint32_t v, int n)
{
    for (int i = 0; i < n; ++i, v >>= 8) p[i] = static_cast<uint8_t>(v);
}

uint32_t get_be(const uint8_t* p, int n)
{
    uint32_t v = 0;
    for (int i = 0; i < n; ++i) v = (v << 8) | p[i];
    return v;
}

uint32_t get_le(const uint8_t* p, int n)
{
    uint32_t v = 0;
    for (int i = n - 1; i >= 0; --i) v = (v << 8) | p[i];
    return v;
}

}  // namespace

int pbuf_pack(void* p_rec, const char* p_fmt, ...)
{
    auto* p = static_cast<uint8_t*>(p_rec);
    int sz = 0;
    int len = 0;
    va_list ap;
    va_start(ap, p_fmt);
    for (; *p_fmt != '\0'; ++p_fmt) {
        switch (*p_fmt) {
        case 'B':
        case 'b': p[len] = static_cast<uint8_t>(va_arg(ap, unsigned)); len += 1; break;
        case 'H': put_be(p + len, va_arg(ap, unsigned), 2); len += 2; break;
        case 'h': put_le(p + len, va_arg(ap, unsigned), 2); len += 2; break;
        case 'W': put_be(p + len, va_arg(ap, unsigned), 4); len += 4; break;
        case 'w': put_le(p + len, va_arg(ap, unsigned), 4); len += 4; break;
        case 'S':
        case 's': sz = va_arg(ap, int); break;
        case 'D':
        case 'd':
            FYX_ASSERT(sz > 0);  // a negative count is as broken as none
            std::memcpy(p + len, va_arg(ap, const void*), static_cast<size_t>(sz));
            len += sz;
            sz = 0;
            break;
        default: va_end(ap); return -1;
        }
    }
    va_end(ap);
    return len;
}

int pbuf_unpack(const void* p_rec, const char* p_fmt, ...)
{
    const auto* p = static_cast<const uint8_t*>(p_rec);
    int sz = 0;
    int len = 0;
    va_list ap;
    va_start(ap, p_fmt);
    for (; *p_fmt != '\0'; ++p_fmt) {
        switch (*p_fmt) {
        case 'B':
        case 'b': *va_arg(ap, uint8_t*) = p[len]; len += 1; break;
        case 'H': *va_arg(ap, uint16_t*) = static_cast<uint16_t>(get_be(p + len, 2)); len += 2; break;
        case 'h': *va_arg(ap, uint16_t*) = static_cast<uint16_t>(get_le(p + len, 2)); len += 2; break;
        case 'W': *va_arg(ap, uint32_t*) = get_be(p + len, 4); len += 4; break;
        case 'w': *va_arg(ap, uint32_t*) = get_le(p + len, 4); len += 4; break;
        case 'S':
        case 's': sz = va_arg(ap, int); break;
        case 'D':
        case 'd':
            FYX_ASSERT(sz > 0);  // a negative count is as broken as none
            std::memcpy(va_arg(ap, void*), p + len, static_cast<size_t>(sz));
            len += sz;
            sz = 0;
            break;
        default: va_end(ap); return -1;
        }
    }
    va_end(ap);
    return len;
}
