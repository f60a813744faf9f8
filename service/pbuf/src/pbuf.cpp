/*
 * Walks a format string once and moves each field between a byte record and the caller's variadic
 * arguments. Both public functions only open the argument list and hand it to convert, which keeps
 * a running offset into the record and returns it as the result. The record length is not passed
 * in, so the caller's buffer has to hold at least the sum of the fields the format names.
 */
#include "pbuf/pbuf.h"

#include <cstdarg>
#include <cstdint>
#include <cstring>

#include "core/core_assert.h"

namespace {

struct field {
    int bytes;  // 0: not a number field
    bool big_endian;
};

// For the one-byte letters the order flag has no effect, since put and get work out index 0 either
// way.
field number_field(char c)
{
    switch (c) {
    case 'B':
    case 'b': return {1, true};
    case 'H': return {2, true};
    case 'h': return {2, false};
    case 'W': return {4, true};
    case 'w': return {4, false};
    default: return {0, false};
    }
}

// Writes the low byte of v first, so for big-endian the index runs down from the end: 0x0203 under
// H puts 0x03 in p[1], then 0x02 in p[0]. Bits above the field width are dropped.
void put(uint8_t* p, uint32_t v, field f)
{
    for (int i = 0; i < f.bytes; ++i, v >>= 8) p[f.big_endian ? f.bytes - 1 - i : i] = static_cast<uint8_t>(v);
}

// Collects from the most significant byte down: the bytes 07 06 05 04 under w are read from index
// 3 to 0 and give 0x04050607.
uint32_t get(const uint8_t* p, field f)
{
    uint32_t v = 0;
    for (int i = 0; i < f.bytes; ++i) v = (v << 8) | p[f.big_endian ? i : f.bytes - 1 - i];
    return v;
}

// The target must be a variable of exactly the field's width, because the write goes through a
// pointer of that type.
void store(void* p_dst, uint32_t v, int bytes)
{
    switch (bytes) {
    case 1: *static_cast<uint8_t*>(p_dst) = static_cast<uint8_t>(v); break;
    case 2: *static_cast<uint16_t*>(p_dst) = static_cast<uint16_t>(v); break;
    default: *static_cast<uint32_t*>(p_dst) = v; break;
    }
}

// One walk for both directions: pack reads values and source pointers from
// the arguments, unpack destination pointers.
int convert(uint8_t* p_rec, bool pack, const char* p_fmt, va_list ap)
{
    // Set by S and kept across number fields until a D uses it up.
    int sz = 0;
    int len = 0;
    for (; *p_fmt != '\0'; ++p_fmt) {
        char c = *p_fmt;
        field f = number_field(c);
        if (f.bytes != 0) {
            // Narrow arguments are promoted when passed through the ellipsis, so one unsigned is
            // read whatever the field width.
            if (pack)
                put(p_rec + len, va_arg(ap, unsigned), f);
            else
                store(va_arg(ap, void*), get(p_rec + len, f), f.bytes);
            len += f.bytes;
        } else if (c == 'S' || c == 's') {
            sz = va_arg(ap, int);
        } else if (c == 'D' || c == 'd') {
            FYX_ASSERT(sz > 0);  // a negative count is as broken as none
            void* p = va_arg(ap, void*);
            if (pack)
                std::memcpy(p_rec + len, p, static_cast<size_t>(sz));
            else
                std::memcpy(p, p_rec + len, static_cast<size_t>(sz));
            len += sz;
            sz = 0;
        } else {
            // The offset reached so far is dropped, so the caller cannot tell from the result how
            // many fields were done.
            return -1;
        }
    }
    return len;
}

}  // namespace

int pbuf_pack(void* p_rec, const char* p_fmt, ...)
{
    va_list ap;
    va_start(ap, p_fmt);
    int len = convert(static_cast<uint8_t*>(p_rec), true, p_fmt, ap);
    va_end(ap);
    return len;
}

int pbuf_unpack(const void* p_rec, const char* p_fmt, ...)
{
    va_list ap;
    va_start(ap, p_fmt);
    // Unpacking only reads the record.
    int len = convert(static_cast<uint8_t*>(const_cast<void*>(p_rec)), false, p_fmt, ap);
    va_end(ap);
    return len;
}
