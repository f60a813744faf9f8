/*
 * Gives raw access to an I2C device by port and address. i2cw turns its text into bytes and sends
 * them in one write; i2cr selects a register, reads a number of bytes and prints them in hex. Both
 * open a handle for the single transfer and close it before they look at the outcome, so a failed
 * transfer does not leave it open.
 */
#include "f_i2c/f_i2c.h"

#include <cstdint>

#include "core/core_assert.h"
#include "i2c/i2c.h"
#include "scf/scf.h"

namespace {

const dcp_cmd_row f_i2c_cmd_tab[] = {
    {"i2cw", "0xB,0xB,0xB[,BX]", "%x,%x,%t", "i2cw(port,devaddr,reg,data...)", do_i2cw, DCP_GRP_STANDARD},
    {"i2cr", "0xB,0xB,0xB,0xB", "%x,%x,%x,%x", "i2cr(port,devaddr,reg,num)", do_i2cr, DCP_GRP_STANDARD},
    DCP_CMD_END,
};
dcp_cmd_lnk f_i2c_cmd_lnk;

constexpr int I2C_MAX_BYTES = 64;
// The register value that reads from where the device points now.
constexpr uint32_t I2C_REG_CURRENT = 255;
// Bytes per answer line: 50 "0xhh," items fit the 255-character line.
constexpr int I2CR_BYTES_PER_LINE = 50;

}  // namespace

void f_i2c_init() { dcp_cmd_add(f_i2c_cmd_tab, &f_i2c_cmd_lnk); }

int do_i2cw(int id, unsigned action, int count, dcp_val* p_val)
{
    FYX_ASSERT(action <= DCP_HELP);
    if (action != DCP_SET) return dcp_help(id, "i2cw", {"write to any i2c device at specified address"});
    // The third value is the rest of the line as text, so the register and the data arrive
    // together: 0x10,0x01 becomes two bytes with the register first.
    const char* p_data = dcp_text(count, p_val, 2);
    if (count < 3 || p_data == nullptr) return DCP_ERROR;
    uint8_t bytes[I2C_MAX_BYTES];
    // The limit of 64 bytes includes the register byte.
    int n = scf_str_to_uint8(bytes, I2C_MAX_BYTES, p_data, 16);
    i2c_hnd hnd;
    if (i2c_open(&hnd, nullptr, static_cast<uint8_t>(p_val[0]), static_cast<uint8_t>(p_val[1])) != 0)
        return DCP_ERROR;
    int r = i2c_write(&hnd, bytes, static_cast<uint16_t>(n));
    i2c_close(&hnd);
    if (r < 0) {
        dcp_printf(id, "i2cw", "no ack");
        return DCP_ERROR;
    }
    return dcp_answer(id, "i2cw", DCP_OK);
}

int do_i2cr(int id, unsigned action, int count, dcp_val* p_val)
{
    FYX_ASSERT(action <= DCP_HELP);
    if (action != DCP_SET)
        return dcp_help(id, "i2cr",
                        {"read from any i2c device at specified address", "reg=255 accesses current register"});
    // Values left out fall back to port 0, address 0, register 0 and a length of one byte.
    uint8_t port = static_cast<uint8_t>(dcp_uint(count, p_val, 0, 0));
    uint8_t addr = static_cast<uint8_t>(dcp_uint(count, p_val, 1, 0));
    uint32_t reg = dcp_uint(count, p_val, 2, 0) & 0xff;
    int32_t num = dcp_int(count, p_val, 3, 1);
    // A read of nothing has no answer to give; the buffer bounds the rest.
    if (num <= 0) return dcp_answer(id, "i2cr", DCP_SYNTAX);
    // A longer request is shortened, not refused: asking for 100 bytes returns 64.
    if (num > I2C_MAX_BYTES) num = I2C_MAX_BYTES;

    i2c_hnd hnd;
    if (i2c_open(&hnd, nullptr, port, addr) != 0) return DCP_ERROR;
    uint8_t bytes[I2C_MAX_BYTES];
    uint8_t reg8 = static_cast<uint8_t>(reg);
    const uint16_t len = static_cast<uint16_t>(num);
    // The plain read sends no register number, so the device goes on from its own position.
    // Otherwise the one-byte register write comes first. Because of the mask above, 0x1ff counts
    // as 255 too.
    bool ok = (reg == I2C_REG_CURRENT ? i2c_read(&hnd, bytes, len) : i2c_write_read(&hnd, &reg8, 1, bytes, len)) >= 0;
    i2c_close(&hnd);
    if (!ok) {
        dcp_printf(id, "i2cr", "no ack");
        return DCP_ERROR;
    }
    // A long answer goes out as several lines, split between bytes.
    for (int done = 0; done < num; done += I2CR_BYTES_PER_LINE) {
        // With 64 bytes the first line carries 50 and the second the other 14.
        int n = num - done < I2CR_BYTES_PER_LINE ? num - done : I2CR_BYTES_PER_LINE;
        // Five characters for each byte, as in "0xhh,", and one for the terminator: 251 in all.
        char text[I2CR_BYTES_PER_LINE * 5 + 1];
        scf_bin_to_hexstr(text, sizeof text, bytes + done, n, 1, ',');
        dcp_printf(id, "i2cr", "%s", text);
    }
    return DCP_OK;
}
