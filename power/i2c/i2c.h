// Named I2C devices over the Linux I2C character devices ("/dev/i2c-N").
// Every transfer is one combined-transfer request (I2C_RDWR) with the
// device address in each message; a descriptor is never bound to an address.
// Transfers take their bus's lock (one per bus number, this process only),
// so a write-then-read pair is never split by another thread's transfer.
#pragma once

#include <cstdint>

// A table row; a row whose name is "" ends the table.
struct i2c_cfg_row {
    const char* name;
    uint16_t bus;
    uint16_t address;  // 7-bit
};

// Owned by the caller; descriptor -1 after a failed open.
struct i2c_hnd {
    uint8_t bus;
    uint16_t address;
    int fd;
};

void i2c_init();  // drivers phase; nothing to do
// Keeps the pointer to the product table (no copy).
void i2c_cfg(const i2c_cfg_row* p_table);
// By name (a non-zero address overrides the row's) or, with a null name, by
// bus and address. Returns 0, or -1 (unknown name: handle untouched).
int i2c_open(i2c_hnd* p_hnd, const char* name, uint8_t bus, uint8_t address);
int i2c_close(i2c_hnd* p_hnd);

// Results: the messages done (1, or 2 for register reads), negative on failure.
int i2c_write(i2c_hnd* p_hnd, const uint8_t* p_buf, uint16_t len);
int i2c_read(i2c_hnd* p_hnd, uint8_t* p_buf, uint16_t len);
int i2c_write_reg8(i2c_hnd* p_hnd, uint8_t reg, uint8_t value);
int i2c_read_reg8(i2c_hnd* p_hnd, uint8_t reg, uint8_t* p_value);
int i2c_read_regs(i2c_hnd* p_hnd, uint8_t reg, uint8_t* p_buf, uint16_t count);
// A write (the register pointer) and a read as two requests, with a stop
// between them, the bus held across both. The read's result, or -1 when
// the write failed (nothing read then).
int i2c_write_read(i2c_hnd* p_hnd, const uint8_t* p_wr, uint16_t wr_len, uint8_t* p_rd, uint16_t rd_len);
