// Packs values into and unpacks them from fixed byte records, one format letter
// per field, byte order per field:
//   B b  1 byte          H  2 big-endian     h  2 little-endian
//   W    4 big-endian    w  4 little-endian
//   S s  takes the byte count for the next D/d (no bytes)
//   D d  that many bytes copied from (pack) or to (unpack) a pointer
// Pack takes the values (as int/unsigned), unpack pointers to uint8_t,
// uint16_t, uint32_t; both take S's count as an int. A D without a count ends
// the process. Any other letter stops at once with -1, the fields before it
// done. Otherwise the result is the number of record bytes.
#pragma once

int pbuf_pack(void* p_rec, const char* p_fmt, ...);
int pbuf_unpack(const void* p_rec, const char* p_fmt, ...);
