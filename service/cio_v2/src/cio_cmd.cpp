// The separator commands s3 and s4.
#include "cio_v2/cio.h"
#include "core/core_assert.h"

namespace {

const dcp_cmd_row cio_cmd_tab[] = {
    {"s3", "0xB[,0xB]", "%x,%x", "s3(ct,final)", do_cio_s3, DCP_GRP_INVISIBLE},
    {"s4", "0xB[,0xB[,0xB]]", "%x,%x,%x", "s4(lt,final,prompt)", do_cio_s4, DCP_GRP_INVISIBLE},
    DCP_CMD_END,
};
dcp_cmd_lnk cio_cmd_lnk;

// def goes to dcp_uint as the fallback for parameter i, and the result is cut to its low byte, so
// 0x12c becomes 0x2c.
uint8_t low(int count, const dcp_val* p_val, int i, uint8_t def)
{
    return static_cast<uint8_t>(dcp_uint(count, p_val, i, def) & 0xff);
}

// The separators' bytes stay readable behind an early NUL.
unsigned byte(const char* p, int i) { return static_cast<unsigned char>(p[i]); }

}  // namespace

void cio_cmd_init() { dcp_cmd_add(cio_cmd_tab, &cio_cmd_lnk); }

int do_cio_s3(int id, unsigned action, int count, dcp_val* p_val)
{
    FYX_ASSERT(action <= DCP_HELP);
    if (action == DCP_HELP) return DCP_OK;
    if (action == DCP_SET) {
        uint8_t term = low(count, p_val, 0, 13);
        // One parameter sets both bytes: S3=2c gives terminator 0x2c and final 0x2c.
        uint8_t fin = low(count, p_val, 1, term);
        if (count == 0) fin = 13;
        cio_s3_set(term, fin);
    }
    // Read back after the set, so S3=0d already reports 0x0d, 0x0d.
    dcp_printf(id, "s3", "0x%02x, 0x%02x", byte(cio_cmd_term(), 0), byte(cio_cmd_final(), 0));
    return DCP_OK;
}

int do_cio_s4(int id, unsigned action, int count, dcp_val* p_val)
{
    FYX_ASSERT(action <= DCP_HELP);
    if (action == DCP_HELP) return DCP_OK;
    if (action == DCP_SET) {
        uint8_t term = low(count, p_val, 0, 10);
        uint8_t fin = low(count, p_val, 1, term);
        if (count == 0) fin = 10;
        // Byte 2 of the final string is the prompt in use. Without a third parameter it is written
        // back unchanged, so S4=00,0a leaves a '>' prompt in place; it must be read before
        // cio_s4_set.
        uint8_t prompt = low(count, p_val, 2, static_cast<uint8_t>(byte(cio_cmd_final(), 2)));
        cio_s4_set(term, fin, prompt);
    }
    dcp_printf(id, "s4", "0x%02x, 0x%02x", byte(cio_cmd_term(), 1), byte(cio_cmd_final(), 1));
    return DCP_OK;
}
