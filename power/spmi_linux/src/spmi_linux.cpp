/*
 * Turns register accesses into text exchanged with the kernel's debug files. A read sends the
 * address, then the count, and parses the returned dump; a write sends the address and then the
 * bytes as hex text. The masked write goes back through the layer, so it uses the table attached
 * there. The step functions take no lock themselves; a caller using them directly must keep others
 * off the bus.
 */
#include "spmi_linux/spmi_linux.h"

#include <fcntl.h>

#include <array>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include "os/os.h"
#include "scf/scf.h"
#include "spmi/spmi.h"

namespace {

const spmi_co spmi_linux_co = {
    .read = spmi_linux_read,
    .write = spmi_linux_write,
    .masked_write = spmi_linux_masked_write,
};

// Keeps the low 20 bits: 0x1201050 is sent as 0x1050.
constexpr uint32_t SPMI_ADDR_MASK = 0xFFFFF;
constexpr size_t DATA_READ_MAX = 65536;
constexpr int DATA_PIECES_MAX = 4096;
constexpr int DATA_TEXT_LEN = 16388;  // "0xhh " per byte
// At five characters per byte, 3276 bytes need 16380 characters, which DATA_TEXT_LEN holds.
constexpr uint32_t DATA_WRITE_MAX = 3276;

// One lock per bus; recursive because a masked write goes through the
// layer's read and write while it holds it.
std::array<std::recursive_mutex, 256> bus_lock;

void attr_path(char* p, size_t n, uint8_t bus, const char* attr)
{
    std::snprintf(p, n, "/sys/kernel/debug/spmi/spmi-%u/%s", static_cast<unsigned>(bus), attr);
}

int write_attr(uint8_t bus, const char* attr, const char* text, size_t len)
{
    char path[64];
    attr_path(path, sizeof path, bus, attr);
    int fd = os_open(path, O_WRONLY);
    if (fd < 0) return 0;
    ssize_t w = os_write(fd, text, len);
    os_close(fd);
    // A short write counts as failure, since only part of the text was taken.
    return w == static_cast<ssize_t>(len) ? 1 : 0;
}

}  // namespace

void spmi_linux_init() { spmi_co_attach(&spmi_linux_co); }

int spmi_linux_set_addr(uint8_t bus, uint32_t addr)
{
    char text[16];
    int n = std::snprintf(text, sizeof text, "0x%X\n", addr & SPMI_ADDR_MASK);
    return write_attr(bus, "address", text, static_cast<size_t>(n));
}

int spmi_linux_set_count(uint8_t bus, uint32_t count)
{
    char text[16];
    int n = std::snprintf(text, sizeof text, "%d\n", static_cast<int>(count));
    return write_attr(bus, "count", text, static_cast<size_t>(n));
}

int spmi_linux_parse(char* p_text, uint32_t addr, uint8_t* p_buf, uint32_t count)
{
    std::vector<char*> pieces(DATA_PIECES_MAX);
    int n = scf_split(p_text, pieces.data(), DATA_PIECES_MAX, ' ');
    // Piece 0 is the line's address, so register 0x1044 is piece 4 + 1 = 5. This relies on the
    // dump starting at the 16-byte line that holds addr.
    uint32_t first = addr % 16 + 1;
    // Pieces the text does not hold are never taken.
    if (count > 0 && first + count > static_cast<uint32_t>(n)) return 0;
    // Line breaks need no special step. For 0x104E the pieces are 15 to 18; piece 16 holds "0f",
    // the newline and the next address, and piece 17 is already register 0x1050.
    for (uint32_t i = 0; i < count; ++i) scf_str_to_uint8(&p_buf[i], 1, pieces[first + i], 16);
    return 1;
}

int spmi_linux_get_data(uint8_t bus, uint32_t addr, uint8_t* p_buf, uint32_t count)
{
    char path[64];
    attr_path(path, sizeof path, bus, "data");
    int fd = os_open(path, O_RDONLY);
    if (fd < 0) return 0;
    std::string text(DATA_READ_MAX + 1, '\0');
    ssize_t r = os_read(fd, text.data(), DATA_READ_MAX);
    os_close(fd);
    if (r < 0) return 0;
    // r is at most DATA_READ_MAX, and the string has one byte more for this terminator.
    text[static_cast<size_t>(r)] = '\0';
    return spmi_linux_parse(text.data(), addr, p_buf, count);
}

int spmi_linux_set_data(uint8_t bus, const uint8_t* p_buf, uint32_t count)
{
    // A write the text cannot hold whole is refused, not cut.
    if (count > DATA_WRITE_MAX) return 0;
    std::string text(DATA_TEXT_LEN, '\0');
    int len = scf_bin_to_hexstr(text.data(), DATA_TEXT_LEN, p_buf, static_cast<int>(count), 1, ' ');
    return write_attr(bus, "data", text.data(), static_cast<size_t>(len));
}

int spmi_linux_read(uint8_t bus, uint32_t addr, uint8_t* p_buf, uint32_t count)
{
    std::lock_guard<std::recursive_mutex> l(bus_lock[bus]);
    int a = spmi_linux_set_addr(bus, addr);
    int c = spmi_linux_set_count(bus, count);
    int d = spmi_linux_get_data(bus, addr, p_buf, count);
    return a && c && d ? 1 : 0;
}

int spmi_linux_write(uint8_t bus, uint32_t addr, const uint8_t* p_buf, uint32_t count)
{
    std::lock_guard<std::recursive_mutex> l(bus_lock[bus]);
    int a = spmi_linux_set_addr(bus, addr);
    int d = spmi_linux_set_data(bus, p_buf, count);
    return a && d ? 1 : 0;
}

// The count is ignored: exactly one register is changed.
int spmi_linux_masked_write(uint8_t bus, uint8_t mask, uint32_t addr, uint8_t value, uint32_t)
{
    std::lock_guard<std::recursive_mutex> l(bus_lock[bus]);
    uint8_t old = 0;
    if (spmi_read(bus, addr, &old, 1) != 1) return 0;
    // With old 0xFF, mask 0x03 and value 0x02 this is 0xFC | 0x02 = 0xFE.
    uint8_t b = static_cast<uint8_t>((old & ~mask) | (value & mask));
    return spmi_write(bus, addr, &b, 1);
}
