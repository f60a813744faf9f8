/*
 * Builds HCI command packets from table rows, sends them through the attached driver and picks the
 * results out of the answering event. A command passes through bt_hci_cmd_buf_alloc, bt_hci_cmd
 * and bt_hci_evt_resp, and its buffer is freed once the answer has been used. bt_hci_lock is held
 * for the whole exchange, because the driver keeps a single receive buffer and a single last
 * opcode. Simple commands return 1 for success and 0 for failure, unlike the driver, where 0 is
 * success.
 */
#include "bt/bt_hci.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "bt/bt.h"
#include "core/core_assert.h"
#include "pbuf/pbuf.h"
#include "tmr/tmr.h"

namespace {

constexpr uint8_t EVT_CMD_COMPLETE = 0x0E;
constexpr int REV_TXT_MAX = 131;
constexpr int USR_BUF = 256;

// Rows are found by position, so a row's first number has to equal its index. The OGF, the OCF and
// the parameter length follow.
const bt_hci_cmd_t bt_hci_tab[] = {
    {0, 0x03, 0x003, 0},   {1, 0x03, 0x005, 3},   {2, 0x03, 0x01A, 1},   {3, 0x06, 0x003, 0},
    {4, 0x04, 0x001, 0},   {5, 0x04, 0x004, 5},   {6, 0x3F, 0x00F, 0},   {7, 0x3F, 0x02E, 255},
    {8, 0x3F, 0x0F6, 0},   {9, 0xFF, 0x00F, 0},   {10, 0x04, 0x009, 0},  {11, 0x01, 0x001, 5},
    {12, 0x01, 0x002, 0},  {13, 0x08, 0x01E, 3},  {14, 0x08, 0x01D, 1},  {15, 0x08, 0x01F, 0},
};

uint8_t plen(const bt_hci_cmd_t* row) { return static_cast<uint8_t>(row->len); }

int write_hdr(bt_hci_buf* p_buf) { return bt_wr(p_buf->hdr, static_cast<uint16_t>(plen(p_buf->row) + 4)); }

// One exchange of a table row: parameters in, the answer's length out. The
// buffer stays allocated for the caller to read; it frees it.
struct exchange {
    // Declared first, so it is taken before the buffer exists and released only after the
    // destructor has freed it.
    std::lock_guard<std::recursive_mutex> lock{bt_hci_lock()};
    bt_hci_buf buf{};
    uint16_t n = 0;

    exchange(int id, std::initializer_list<uint8_t> prm)
    {
        bt_hci_cmd_buf_alloc(&buf, bt_hci_cmd_get(id));
        // Parameters beyond the row's length are dropped, and ones not given stay zero from
        // calloc.
        size_t i = 0;
        for (uint8_t b : prm)
            if (i < plen(buf.row)) buf.prm[i++] = b;
        bt_hci_cmd(&buf);
        n = bt_hci_evt_resp(&buf);
    }
    ~exchange() { bt_hci_cmd_buf_free(&buf); }
    exchange(const exchange&) = delete;
    exchange& operator=(const exchange&) = delete;

    bool ok() const { return bt_hci_evt_ok(&buf, n); }
};

int simple(int id, std::initializer_list<uint8_t> prm)
{
    exchange x(id, prm);
    return x.ok() ? 1 : 0;
}

}  // namespace

// Recursive because driver operations hold it while they call bt_hci_reset, which locks it again.
std::recursive_mutex& bt_hci_lock()
{
    static std::recursive_mutex mu;
    return mu;
}

void bt_hci_init() {}

const bt_hci_cmd_t* bt_hci_cmd_get(int id)
{
    FYX_ASSERT(id >= 0 && id < static_cast<int>(std::size(bt_hci_tab)));
    return &bt_hci_tab[id];
}

// Makes two zeroed blocks, one for the command and one for the event. prm and resp_prm point into
// them and are never freed on their own. The row is kept by pointer, so it must live as long as
// the buffer is in use.
int bt_hci_cmd_buf_alloc(bt_hci_buf* p_buf, const bt_hci_cmd_t* row)
{
    FYX_ASSERT(p_buf != nullptr && row != nullptr);
    p_buf->row = row;
    p_buf->hdr = static_cast<uint8_t*>(std::calloc(4 + plen(row), 1));
    p_buf->resp_hdr = static_cast<uint8_t*>(std::calloc(BT_HCI_RESP_SZ, 1));
    FYX_ASSERT(p_buf->hdr != nullptr && p_buf->resp_hdr != nullptr);
    p_buf->prm = p_buf->hdr + 4;
    p_buf->resp_prm = p_buf->resp_hdr + 6;
    return 1;
}

void bt_hci_cmd_buf_free(bt_hci_buf* p_buf)
{
    FYX_ASSERT(p_buf != nullptr);
    std::free(p_buf->hdr);
    std::free(p_buf->resp_hdr);
    p_buf->hdr = p_buf->prm = p_buf->resp_hdr = p_buf->resp_prm = nullptr;
}

void bt_hci_cmd_bld(bt_hci_buf* p_buf, uint16_t ocf, uint8_t ogf)
{
    // For HCI reset, OGF 0x03 and OCF 0x003 give 0x0C03, stored low byte first as 03 0C.
    uint16_t op = static_cast<uint16_t>(ogf << 10 | ocf);
    p_buf->hdr[0] = 0;
    p_buf->hdr[1] = static_cast<uint8_t>(op);
    p_buf->hdr[2] = static_cast<uint8_t>(op >> 8);
    p_buf->hdr[3] = plen(p_buf->row);
}

int bt_hci_cmd(bt_hci_buf* p_buf)
{
    bt_hci_cmd_bld(p_buf, p_buf->row->ocf, p_buf->row->ogf);
    return write_hdr(p_buf);
}

// Here ocf and ogf are the finished opcode bytes, with no shift: 0x03 and 0x0C make the same reset
// packet.
int bt_hci_raw_cmd(bt_hci_buf* p_buf)
{
    p_buf->hdr[0] = 0;
    p_buf->hdr[1] = static_cast<uint8_t>(p_buf->row->ocf);
    p_buf->hdr[2] = p_buf->row->ogf;
    p_buf->hdr[3] = plen(p_buf->row);
    return write_hdr(p_buf);
}

uint16_t bt_hci_evt_resp(bt_hci_buf* p_buf)
{
    tmr_usleep(100000);
    uint16_t n = bt_rd_poll();
    if (n < BT_HCI_MIN_ANSWER) return 0;
    // Cut to the size of resp_hdr before bt_rd copies into it.
    n = std::min<uint16_t>(n, BT_HCI_RESP_SZ);
    if (bt_rd(p_buf->resp_hdr, n) != 0) return 0;
    return bt_hci_evt_parse(p_buf) != 0 ? n : 0;
}

int bt_hci_evt_parse(bt_hci_buf* p_buf)
{
    uint8_t code = bt_hci_evt_code(p_buf);
    switch (code) {
    case 0x04:
    case 0x0E:
    case 0x0F:
    case 0x10:
    case 0xFF:
        return code;
    default:
        return 0;
    }
}

uint8_t bt_hci_evt_code(const bt_hci_buf* p_buf) { return p_buf->resp_hdr[1]; }
// A Command Complete has its opcode at bytes 4 and 5 and its status at 6; a Command Status has its
// status at 3, so which of these two getters applies depends on the event code.
uint8_t bt_hci_evt_prm_stat(const bt_hci_buf* p_buf) { return p_buf->resp_hdr[6]; }
uint8_t bt_hci_evt_prm_cmd_stat(const bt_hci_buf* p_buf) { return p_buf->resp_hdr[3]; }
uint8_t* bt_hci_evt_prm_buf(const bt_hci_buf* p_buf) { return p_buf->resp_hdr + 6; }

bool bt_hci_evt_ok(const bt_hci_buf* p_buf, uint16_t n)
{
    return n != 0 && bt_hci_evt_code(p_buf) == EVT_CMD_COMPLETE && bt_hci_evt_prm_stat(p_buf) == 0;
}

int bt_hci_reset() { return simple(0, {}); }
int bt_hci_wr_scan_en(uint8_t mode) { return simple(2, {mode}); }
int bt_hci_evt_filt_set(uint8_t type, uint8_t condition, uint8_t auto_accept)
{
    return simple(1, {type, condition, auto_accept});
}
int bt_hci_dut_en() { return simple(3, {}); }
int bt_le_transmitter_test(uint8_t channel, uint8_t length, uint8_t payload)
{
    return simple(13, {channel, length, payload});
}
int bt_le_receiver_test(uint8_t channel) { return simple(14, {channel}); }

int bt_hci_rev_txt(char* dst)
{
    exchange x(6, {});
    if (!x.ok()) return 0;
    // The text starts at byte 7 and ends at its NUL or at the event's end.
    const char* src = reinterpret_cast<const char*>(x.buf.resp_hdr + 7);
    // An event of 20 bytes leaves 13 for the text. dst needs 132 bytes, REV_TXT_MAX plus the NUL.
    size_t room = x.n > 7 ? x.n - 7u : 0u;
    size_t len = strnlen(src, std::min<size_t>(room, REV_TXT_MAX));
    std::memcpy(dst, src, len);
    dst[len] = '\0';
    return 1;
}

int bt_hci_loc_ver(bt_hci_loc_ver_t* p_ver)
{
    exchange x(4, {});
    if (!x.ok()) return 0;
    pbuf_unpack(x.buf.resp_hdr + 7, "bhbhh", &p_ver->hci_ver, &p_ver->hci_rev, &p_ver->lmp_ver, &p_ver->manuf,
                &p_ver->lmp_sub);
    return 1;
}

int bt_hci_rd_dyn_cfg(uint8_t* dst)
{
    exchange x(8, {});
    if (!x.ok()) return 0;
    int cnt = std::min(x.n - 6, 255);
    std::memcpy(dst, x.buf.resp_hdr + 6, static_cast<size_t>(cnt));
    return cnt;
}

int bt_hci_ieee_adr_rd(uint8_t* addr)
{
    exchange x(10, {});
    if (x.ok()) std::memcpy(addr, x.buf.resp_hdr + 7, 6);
    return 1;
}

int bt_le_test_end(uint16_t* packets)
{
    exchange x(15, {});
    if (!x.ok()) return 0;
    pbuf_unpack(x.buf.resp_hdr + 7, "h", packets);
    return 1;
}

// prm carries the parameters in and the answer out, so it needs room for up to 255 returned bytes.
// With mode non-zero and a successful answer the copy starts at the status byte: a 7-byte event
// returns 1. Otherwise the whole event is copied from its type byte. No answer returns 0 and
// leaves prm as it was.
int bt_hci_usr_cmd(bt_hci_cmd_t row, uint8_t* prm, uint8_t mode)
{
    std::lock_guard<std::recursive_mutex> lock(bt_hci_lock());
    bt_hci_buf buf{};
    bt_hci_cmd_buf_alloc(&buf, &row);
    std::memcpy(buf.prm, prm, plen(&row));
    if (mode != 0)
        bt_hci_cmd(&buf);
    else
        bt_hci_raw_cmd(&buf);
    int n = std::min<int>(bt_hci_evt_resp(&buf), 255);
    if (n != 0) {
        bool ok = bt_hci_evt_ok(&buf, static_cast<uint16_t>(n));
        if (ok && mode != 0) {
            n -= 6;
            std::memcpy(prm, buf.resp_hdr + 6, static_cast<size_t>(n));
        } else {
            std::memcpy(prm, buf.resp_hdr, std::min(n, USR_BUF));
        }
    }
    bt_hci_cmd_buf_free(&buf);
    return n;
}
