/*
 * Opens bus devices by table name or by number and sends message lists built from the handle. Most
 * transfers go through transfer(), which holds the bus lock for one request; i2c_write_read()
 * takes the lock itself to cover two. The table must be set before the first open by name.
 */
#include "i2c/i2c.h"

#include <fcntl.h>
#include <linux/i2c-dev.h>
#include <linux/i2c.h>

#include <array>
#include <cstdio>
#include <cstring>
#include <mutex>

#include "core/core_assert.h"
#include "os/os.h"

namespace {

const i2c_cfg_row* p_i2c_cfg = nullptr;

// Adapter time-out in 10 ms units, and its retry count.
constexpr unsigned long I2C_TIMEOUT_10MS = 2;
constexpr unsigned long I2C_RETRY_CNT = 1;

// One lock per bus. A single request is whole in the kernel already; the
// lock is for a register pointer written in one request and read in the
// next, which no other console's transfer may come between.
std::array<std::mutex, 256> bus_lock;

// The caller holds the bus lock. Gives the number of messages done, or a negative value.
int transfer_locked(i2c_hnd* p_hnd, i2c_msg* p_msgs, unsigned n)
{
    i2c_rdwr_ioctl_data data = {p_msgs, n};
    return os_ioctl(p_hnd->fd, I2C_RDWR, &data);
}

int transfer(i2c_hnd* p_hnd, i2c_msg* p_msgs, unsigned n)
{
    FYX_ASSERT(p_hnd != nullptr);
    // The bus number is 8 bits wide, so it always fits the 256 locks. Handles on the same bus
    // share one.
    std::lock_guard<std::mutex> l(bus_lock[p_hnd->bus]);
    return transfer_locked(p_hnd, p_msgs, n);
}

}  // namespace

void i2c_init() {}

void i2c_cfg(const i2c_cfg_row* p_table) { p_i2c_cfg = p_table; }

int i2c_open(i2c_hnd* p_hnd, const char* name, uint8_t bus, uint8_t address)
{
    FYX_ASSERT(p_hnd != nullptr);
    if (name != nullptr) {
        FYX_ASSERT(p_i2c_cfg != nullptr);
        // Names are compared with case, and the first match wins. The search relies on the row
        // with the empty name to stop.
        const i2c_cfg_row* p_row = p_i2c_cfg;
        while (p_row->name[0] != '\0' && std::strcmp(p_row->name, name) != 0) ++p_row;
        if (p_row->name[0] == '\0') return -1;
        // A name overrides the bus argument. Only low bytes are kept: bus 0x10b becomes 11,
        // address 0x118 becomes 0x18.
        bus = static_cast<uint8_t>(p_row->bus);
        if (address == 0) address = static_cast<uint8_t>(p_row->address);
    }
    char path[32];
    std::snprintf(path, sizeof path, "/dev/i2c-%u", static_cast<unsigned>(bus));
    // Filled in before the open, so a failed open still leaves bus and address in the handle.
    p_hnd->bus = bus;
    p_hnd->address = address;
    p_hnd->fd = os_open(path, O_RDWR);
    if (p_hnd->fd == -1) return -1;
    // The kernel keeps both settings per adapter, so they also affect other users of the bus.
    os_ioctl(p_hnd->fd, I2C_TIMEOUT, reinterpret_cast<void*>(I2C_TIMEOUT_10MS));
    os_ioctl(p_hnd->fd, I2C_RETRIES, reinterpret_cast<void*>(I2C_RETRY_CNT));
    return 0;
}

int i2c_close(i2c_hnd* p_hnd)
{
    FYX_ASSERT(p_hnd != nullptr);
    return os_close(p_hnd->fd);
}

int i2c_write(i2c_hnd* p_hnd, const uint8_t* p_buf, uint16_t len)
{
    FYX_ASSERT(p_hnd != nullptr);
    i2c_msg msg = {p_hnd->address, 0, len, const_cast<uint8_t*>(p_buf)};
    return transfer(p_hnd, &msg, 1);
}

int i2c_read(i2c_hnd* p_hnd, uint8_t* p_buf, uint16_t len)
{
    FYX_ASSERT(p_hnd != nullptr);
    i2c_msg msg = {p_hnd->address, I2C_M_RD, len, p_buf};
    return transfer(p_hnd, &msg, 1);
}

int i2c_write_reg8(i2c_hnd* p_hnd, uint8_t reg, uint8_t value)
{
    uint8_t bytes[2] = {reg, value};
    return i2c_write(p_hnd, bytes, 2);
}

int i2c_read_reg8(i2c_hnd* p_hnd, uint8_t reg, uint8_t* p_value)
{
    return i2c_read_regs(p_hnd, reg, p_value, 1);
}

int i2c_read_regs(i2c_hnd* p_hnd, uint8_t reg, uint8_t* p_buf, uint16_t count)
{
    FYX_ASSERT(p_hnd != nullptr);
    // Two messages in one request are joined by a repeated start, with no stop between pointer and
    // data.
    i2c_msg msgs[2] = {
        {p_hnd->address, 0, 1, &reg},
        {p_hnd->address, I2C_M_RD, count, p_buf},
    };
    return transfer(p_hnd, msgs, 2);
}

int i2c_write_read(i2c_hnd* p_hnd, const uint8_t* p_wr, uint16_t wr_len, uint8_t* p_rd, uint16_t rd_len)
{
    FYX_ASSERT(p_hnd != nullptr);
    i2c_msg wr = {p_hnd->address, 0, wr_len, const_cast<uint8_t*>(p_wr)};
    i2c_msg rd = {p_hnd->address, I2C_M_RD, rd_len, p_rd};
    // Not done through transfer(), which would release the bus between the two requests.
    std::lock_guard<std::mutex> l(bus_lock[p_hnd->bus]);
    if (transfer_locked(p_hnd, &wr, 1) < 0) return -1;
    return transfer_locked(p_hnd, &rd, 1);
}
