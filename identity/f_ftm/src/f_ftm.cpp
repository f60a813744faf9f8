#include "f_ftm/f_ftm.h"

#include <cstdio>
#include <cstring>
#include <memory>
#include <mutex>
#include <new>

#include "core/core_assert.h"
#include "ftm_linux/ftm_linux.h"
#include "scf/scf.h"

namespace {

const dcp_cmd_row f_ftm_cmd_tab[] = {
    {"ftmc", "(...)", "%t", "ftmc()", do_ftm_ftmc, DCP_GRP_PRODUCTION},
    {"loadnv", "(0-4),(1-4),(1-4)", "%v,%v,%v", "loadnv(val)", do_ftm_loadnv, DCP_GRP_STANDARD},
    DCP_CMD_END,
};
dcp_cmd_lnk f_ftm_cmd_lnk;

constexpr int FTM_MAX_VALUES = 8192;
// The longest local reply (escapes 205 and 206) is one byte more than the values.
constexpr int FTM_BUF_LEN = FTM_MAX_VALUES + 1;
constexpr unsigned FTM_NV_SETS = 4;
constexpr uint32_t FTM_NV_RSP_LEN = 16;

// One ftmc exchange at a time: the reply filter is switched on around it.
// Held for the exchange only, never while the answer goes out, so a station
// that stops reading cannot hold up ftmc on the other consoles.
std::mutex f_ftm_mu;

// Each call's own buffers: 40 KB, too much for a command thread's stack.
struct ftmc_bufs {
    uint8_t req[FTM_BUF_LEN];
    char text[FTM_MAX_RESP_LEN + 1];
};

}  // namespace

void f_ftm_init() { dcp_cmd_add(f_ftm_cmd_tab, &f_ftm_cmd_lnk); }

int dcp_printf_ftm(int id, const char* name, const char* fmt, va_list ap)
{
    std::unique_ptr<char[]> txt(new (std::nothrow) char[FTM_MAX_RESP_LEN + 1]);
    FYX_ASSERT(txt != nullptr);
    const size_t size = FTM_MAX_RESP_LEN + 1;
    int n = std::snprintf(txt.get(), size, "%s:", name != nullptr ? name : "");
    FYX_ASSERT(n >= 0 && n <= FTM_MAX_RESP_LEN);
    if (dcp_case_get() == 0) scf_case_to_upper(txt.get(), n);
    va_list ap2;
    va_copy(ap2, ap);
    int m = std::vsnprintf(txt.get() + n, size - static_cast<size_t>(n), fmt, ap2);
    va_end(ap2);
    FYX_ASSERT(m >= 0 && n + m <= FTM_MAX_RESP_LEN);
    return dcp_resp_dspl(id, DCP_DSPL_LINE, 0, txt.get());
}

int do_ftm_ftmc(int id, unsigned action, int count, dcp_val* p_val)
{
    if (action == DCP_QUERY || action == DCP_HELP) return dcp_help(id, "ftmc", {"Factory Test Mode Channel"});
    char* p_txt = dcp_text(count, p_val, 0);
    if (count != 1 || p_txt == nullptr) return DCP_SYNTAX;
    if (p_txt[0] == 't') {
        ftm_stop();
        return DCP_OK;
    }

    std::unique_ptr<ftmc_bufs> b(new (std::nothrow) ftmc_bufs);
    FYX_ASSERT(b != nullptr);
    uint8_t* buf = b->req;
    scf_clean(p_txt, " ");
    int n = scf_str_to_uint8(buf, FTM_MAX_VALUES, p_txt, 10);
    uint32_t rsp_len = 0;
    int ok;
    {
        std::lock_guard<std::mutex> l(f_ftm_mu);
        ftm_filter_enable(1);
        ok = ftm_cmd(buf, static_cast<uint32_t>(n), buf, &rsp_len, FTM_BUF_LEN);
        ftm_filter_enable(0);
    }

    // The line "FTMC:" and the text stay within FTM_MAX_RESP_LEN characters.
    const int room = FTM_MAX_RESP_LEN - static_cast<int>(std::strlen("ftmc:")) + 1;
    scf_bin_to_hexstr(b->text, room, buf, static_cast<int>(rsp_len), 1, ',');
    dcp_printf_add(dcp_printf_ftm);
    dcp_printf(id, "ftmc", "%s", b->text);
    dcp_printf_add(nullptr);
    return ok != 0 ? DCP_OK : DCP_ERROR;
}

int ftm_loadnv(unsigned set)
{
    const uint8_t req[6] = {0x4b, 0x0b, 0x00, 0x80, static_cast<uint8_t>(6 + set), 0x00};
    uint8_t rsp[80];
    uint32_t len = 0;
    if (ftm_cmd(req, sizeof req, rsp, &len, sizeof rsp) == 0) return 0;
    // Only the reply whose status word it can read counts.
    if (len != FTM_NV_RSP_LEN) return 0;
    return (rsp[10] | rsp[11] << 8) == 1 ? 1 : 0;
}

int do_ftm_loadnv(int id, unsigned action, int count, dcp_val* p_val)
{
    if (count < 1 || count > 3) return DCP_SYNTAX;
    if (action == DCP_HELP) return dcp_help(id, "loadnv", {"Load NV parameters"});
    int r = DCP_OK;
    for (int i = 0; i < count && r == DCP_OK; ++i) {
        uint32_t set = dcp_uint(count, p_val, i);
        if (!dcp_in(set, 0, FTM_NV_SETS)) r = DCP_SYNTAX;
        else if (ftm_loadnv(set) == 0) r = DCP_ERROR;
    }
    return dcp_answer(id, "loadnv", r);
}
