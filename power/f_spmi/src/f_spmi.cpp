/*
 * Reads and writes PMIC registers by bus and address. Both commands go through check() first,
 * which settles the value count and the help request and fills spmi_args. Only its -1 lets them
 * continue to the third value, a byte count for spmir and a list of data for spmiw. A successful
 * spmir sends its reply as raw bytes, while spmiw gives an ordinary answer.
 */
#include "f_spmi/f_spmi.h"

#include <cstdint>
#include <cstring>
#include <vector>

#include "core/core_assert.h"
#include "scf/scf.h"
#include "spmi/spmi.h"

namespace {

const dcp_cmd_row f_spmi_cmd_tab[] = {
    {"spmir", "(0),(0-0xFFFFF),(B)", "%v,%v,%t", "SPMIR(bus,reg,bytes)", do_spmir, DCP_GRP_STANDARD},
    {"spmiw", "(0),(0-0xFFFFF),(B),[,(B),...]", "%v,%v,%t", "SPMIW(bus,reg,data1[,data2,...])", do_spmiw,
     DCP_GRP_STANDARD},
    DCP_CMD_END,
};
dcp_cmd_lnk f_spmi_cmd_lnk;

constexpr int SPMIR_MAX = 256;
constexpr int SPMIW_MAX = 65472;

struct spmi_args {
    uint8_t bus;
    uint32_t addr;
    // Borrowed from the command's values or from the buffer in check(), and edited in place there.
    char* p_text;
};

// The checks both commands share. Returns -1 to go on, else the result.
int check(int id, const char* name, unsigned action, int count, dcp_val* p_val, spmi_args* p_args)
{
    FYX_ASSERT(action <= DCP_HELP);
    if (count != 0 && count != 3) return dcp_answer(id, name, DCP_SYNTAX);
    if (count == 3) {
        static thread_local char empty[] = "";  // cleaned in place: one per thread
        char* p_text = dcp_text(count, p_val, 2);
        // Missing text is replaced by an empty string, so neither scf_clean nor the parsers get a
        // null pointer.
        p_args->p_text = p_text != nullptr ? p_text : empty;
        scf_clean(p_args->p_text, " ");
        p_args->bus = static_cast<uint8_t>(dcp_uint(count, p_val, 0));
        p_args->addr = dcp_uint(count, p_val, 1);
    }
    if (action == DCP_HELP) return dcp_help(id, name, {" System Power Management Interface"});
    // Only a count of 3 leads to -1, so a caller that goes on has all its arguments filled. The
    // callers test r >= 0, which relies on the result codes not being negative.
    return count < 3 ? DCP_SYNTAX : -1;
}

}  // namespace

void f_spmi_init() { dcp_cmd_add(f_spmi_cmd_tab, &f_spmi_cmd_lnk); }

int do_spmir(int id, unsigned action, int count, dcp_val* p_val)
{
    spmi_args a{};
    int r = check(id, "spmir", action, count, p_val, &a);
    if (r >= 0) return r;
    int32_t n = 0;
    const char* p = a.p_text;
    bool fit = scf_ascii_to_bin_fit(&p, 10, &n);
    // The range matches the size of regs: 256 is accepted, 0 and 257 are syntax errors.
    if (!fit || !dcp_in(n, 1, SPMIR_MAX)) return dcp_answer(id, "spmir", DCP_SYNTAX);
    uint8_t regs[SPMIR_MAX];
    if (spmi_read(a.bus, a.addr, regs, static_cast<uint32_t>(n)) != 1) return dcp_answer(id, "spmir", DCP_ERROR);
    // Raw, not an answer line: 256 registers do not fit one.
    static constexpr char prefix[] = "SPMIR:";
    // At five characters for each register, 256 of them and the six-character prefix need 1286
    // characters; the array holds 1288.
    char text[sizeof prefix + SPMIR_MAX * 5 + 1];
    std::memcpy(text, prefix, sizeof prefix - 1);
    size_t len = sizeof prefix - 1;
    len += static_cast<size_t>(
        scf_bin_to_hexstr(text + len, static_cast<int>(sizeof text - len), regs, n, 1, ','));
    // No terminator has to follow the comma, since dcp_bin_tx is given the length.
    text[len++] = ',';
    dcp_bin_tx(id, reinterpret_cast<const uint8_t*>(text), static_cast<uint32_t>(len), nullptr, 0);
    return DCP_OK;
}

int do_spmiw(int id, unsigned action, int count, dcp_val* p_val)
{
    spmi_args a{};
    int r = check(id, "spmiw", action, count, p_val, &a);
    if (r >= 0) return r;
    // On the heap, which keeps 65472 bytes off the command's stack.
    std::vector<uint8_t> data(SPMIW_MAX);
    int n = scf_str_to_uint8(data.data(), SPMIW_MAX, a.p_text, 10);
    int ok = spmi_write(a.bus, a.addr, data.data(), static_cast<uint32_t>(n));
    return dcp_answer(id, "spmiw", dcp_ok_if(ok == 1));
}
