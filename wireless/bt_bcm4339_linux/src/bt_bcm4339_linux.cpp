/*
 * Drives the BCM4339 through the function table that bt_bcm4339_linux_init attaches. Most
 * operations build their parameters and call send, which goes through bt_hci_cmd and bt.cpp back
 * into this driver's own wr, rd_poll and rd, and from there to the test core. wr records the
 * opcode, rd_poll discards events until one answers that opcode and leaves it in readbuffer, and
 * rd copies it out, so the three must run in this order under bt_hci_lock. They fail until
 * bt_bcm4339_linux_start has set bt_state to 0. Scripts feed their records through the same three
 * calls.
 */
#include "bt_bcm4339_linux/bt_bcm4339_linux.h"

#include <sys/stat.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <initializer_list>
#include <mutex>
#include <vector>

#include "bt_bcm4339_linux/bcm4339_bttst_core.h"
#include "core/core_assert.h"
#include "file_linux/file_linux.h"
#include "os/os.h"
#include "pbuf/pbuf.h"
#include "tmr/tmr.h"

namespace {

constexpr uint8_t EVT_CMD_COMPLETE = 0x0E;
constexpr uint8_t EVT_CMD_STATUS = 0x0F;
constexpr uint8_t EVT_VENDOR = 0xFF;
constexpr int READBUF = 260;
constexpr int BTS_BUF = 1024;
constexpr int POLL_MAX_EVENTS = 256;  // a chip that never stops talking still ends the poll
constexpr uint8_t CH_MAX = 78;

uint32_t bt_state = 1;  // 0 started, 1 not started
uint8_t started = 0;    // starts beyond the first, not yet stopped
uint16_t opcode = 0;
uint8_t readbuffer[READBUF];
uint16_t readbufferlength = 0;
uint8_t bts_buf[BTS_BUF];
uint32_t bt_bstx_started = 0;
uint32_t bt_bstx_channel = 0;

const bt_hci_cmd_t bt_hci_bcm_tab[] = {
    {0, 0x3F, 0x014, 7}, {1, 0x3F, 0x051, 16}, {2, 0x3F, 0x001, 6},
    {3, 0x3F, 0x052, 14}, {4, 0x3F, 0x018, 6}, {5, 0x3F, 0x03A, 1},
};
// The values are row numbers in bt_hci_bcm_tab, so the two must change together.
enum vsc : int { VSC_TX_STATIC = 0, VSC_TX_SWITCHED = 1, VSC_ADDR_WR = 2, VSC_RX_STATIC = 3, VSC_FC3A = 5 };

struct packet_type {
    uint32_t index;
    uint16_t type;
    uint16_t len;
    uint32_t basic_rate;
};
// The last row is the fallback for an index that is not listed, so new rows go before it.
const packet_type bt_bcm4339_linux_packet_type_tab[] = {
    {0, 4, 27, 1},   {1, 11, 183, 1},  {2, 15, 339, 1},  {3, 4, 54, 0},   {4, 10, 367, 0},
    {5, 14, 679, 0}, {6, 8, 83, 0},    {7, 11, 552, 0},  {8, 15, 1021, 0}, {9, 0, 0, 0},
};

struct data_pat {
    uint32_t index;
    uint32_t code;
};
const data_pat bt_bcm4339_linux_data_pat_tab[] = {{0, 1}, {1, 2}, {2, 3}, {3, 4}, {4, 9}, {5, 9}};

const uint32_t bt_bcm4339_tx_static_default_params[] = {0, 0, 0, 0, 15};
const uint32_t bt_bcm4339_tx_switched_default_params[] = {0, 0, 0, 1024, 15, 4};
const bt_param_set bt_bcm4339_default_params[] = {
    {5, bt_bcm4339_tx_static_default_params},
    {6, bt_bcm4339_tx_switched_default_params},
};

const packet_type& find_packet_type(uint32_t index)
{
    for (size_t i = 0; i + 1 < std::size(bt_bcm4339_linux_packet_type_tab); ++i)
        if (bt_bcm4339_linux_packet_type_tab[i].index == index) return bt_bcm4339_linux_packet_type_tab[i];
    return bt_bcm4339_linux_packet_type_tab[std::size(bt_bcm4339_linux_packet_type_tab) - 1];
}

uint32_t find_data_pat(uint32_t index)
{
    for (size_t i = 0; i + 1 < std::size(bt_bcm4339_linux_data_pat_tab); ++i)
        if (bt_bcm4339_linux_data_pat_tab[i].index == index) return bt_bcm4339_linux_data_pat_tab[i].code;
    return 9;
}

uint8_t clamp_ch(uint8_t ch) { return std::min(ch, CH_MAX); }

// One command of a row and what answered it.
struct answer {
    uint16_t n = 0;
    uint8_t code = 0;
    uint8_t status = 0xFF;    // Command Complete status (byte 6)
    uint8_t cmd_stat = 0xFF;  // Command Status status (byte 3)
    uint8_t ev[BT_HCI_RESP_SZ] = {};

    // True for a Command Complete with whatever status, so a refused command still counts as
    // answered.
    bool answered() const { return n != 0 && code == EVT_CMD_COMPLETE; }
    bool ok() const { return answered() && status == 0; }
};

// Parameters beyond the row's length are cut off and missing ones are zero. The event is copied
// into the result, so it can be read after the buffer has been freed.
answer send(const bt_hci_cmd_t* row, const uint8_t* prm, size_t cnt)
{
    std::lock_guard<std::recursive_mutex> lock(bt_hci_lock());
    bt_hci_buf buf{};
    bt_hci_cmd_buf_alloc(&buf, row);
    size_t n = std::min<size_t>(cnt, static_cast<uint8_t>(row->len));
    if (n > 0) std::memcpy(buf.prm, prm, n);
    bt_hci_cmd(&buf);
    answer a;
    a.n = bt_hci_evt_resp(&buf);
    if (a.n != 0) {
        a.code = bt_hci_evt_code(&buf);
        a.status = bt_hci_evt_prm_stat(&buf);
        a.cmd_stat = bt_hci_evt_prm_cmd_stat(&buf);
        std::memcpy(a.ev, buf.resp_hdr, BT_HCI_RESP_SZ);
    }
    bt_hci_cmd_buf_free(&buf);
    return a;
}

answer send(const bt_hci_cmd_t* row, std::initializer_list<uint8_t> prm) { return send(row, prm.begin(), prm.size()); }
answer vsc_send(int id, std::initializer_list<uint8_t> prm) { return send(bt_bcm4339_linux_hci_cmd_get(id), prm); }
answer reset_send() { return send(bt_hci_cmd_get(0), {}); }

// Reads events into readbuffer until match accepts one. Rejected events are lost, so waiting for a
// vendor event also discards command answers, and the other way round. Each read can wait up to 10
// s, and the first time-out ends the poll with 0.
uint16_t poll_for(bool (*match)(const uint8_t* ev, int n))
{
    if (bt_state != 0) return 0;
    for (int i = 0; i < POLL_MAX_EVENTS; ++i) {
        std::memset(readbuffer, 0, sizeof readbuffer);
        int n = bcm4339_bttst_core_read(readbuffer, READBUF);
        if (n < 0) return 0;
        if (n > 0 && match(readbuffer, n)) {
            readbufferlength = static_cast<uint16_t>(std::min(n, READBUF));
            return readbufferlength;
        }
    }
    return 0;
}

bool is_answer(const uint8_t* ev, int n)
{
    // The answer to a reset, 04 0E 04 01 03 0C 00, gives 0x03 | 0x0C << 8 = 0x0C03, the opcode
    // that wr stored. A Command Status has it one byte later, hence the larger minimum length.
    if (ev[1] == EVT_CMD_COMPLETE && n >= 6) return (ev[4] | ev[5] << 8) == opcode;
    if (ev[1] == EVT_CMD_STATUS && n >= 7) return (ev[5] | ev[6] << 8) == opcode;
    return false;
}

bool is_vendor(const uint8_t* ev, int) { return ev[1] == EVT_VENDOR; }

uint32_t u32_at(const uint8_t* p)
{
    uint32_t v = 0;
    pbuf_unpack(p, "w", &v);
    return v;
}

const bt_co_t bt_co = {
    bt_bcm4339_linux_start,
    bt_bcm4339_linux_stop,
    bt_bcm4339_linux_dl,
    bt_bcm4339_linux_rd,
    bt_bcm4339_linux_rd_poll,
    bt_bcm4339_linux_wr,
    bt_bcm4339_linux_script_exec,
    bt_bcm4339_linux_tst_tx_switched,
    bt_bcm4339_linux_tst_tx_static,
    bt_bcm4339_linux_addr_wr,
    bt_bcm4339_linux_addr_rd,
    bt_bcm4339_linux_tst_rx_static,
    bt_bcm4339_linux_hci_vsc_reset,
    nullptr,
    bt_bcm4339_linux_getBDaddressFromFlash,
    bt_bcm4339_linux_setBDaddressInFlash,
    bt_bcm4339_linux_tst_rx_cw_rssi,
    bt_bcm4339_linux_get_default_params,
    nullptr,
    nullptr,
    nullptr,
};

using guard = std::lock_guard<std::recursive_mutex>;

}  // namespace

void bt_bcm4339_linux_init()
{
    guard g(bt_hci_lock());
    bt_state = 1;
    started = 0;
    bt_bstx_started = 0;
    bt_bstx_channel = 0;
    bt_attach(&bt_co);
}

const bt_hci_cmd_t* bt_bcm4339_linux_hci_cmd_get(int id)
{
    FYX_ASSERT(id >= 0 && id < static_cast<int>(std::size(bt_hci_bcm_tab)));
    return &bt_hci_bcm_tab[id];
}

// Turns a higher setting into a smaller number between 0 and 7: 15 or more gives 0, 10 gives 5,
// and 8 or less gives 7.
int bt_bcm4339_linux_conv_pwr(uint32_t p)
{
    p = std::min<uint32_t>(p, 15);
    return p >= 8 ? static_cast<int>(15 - p) : 7;
}

int bt_bcm4339_linux_start()
{
    guard g(bt_hci_lock());
    if (bt_state == 0) {
        if (started < UINT8_MAX) ++started;
        return 0;
    }
    // The order matters, and && stops at the first failure. bt_state then stays 1, so the next
    // start runs all the steps again.
    bool ok = bcm4339_bttst_core_get_api_if() == 0 && bcm4339_bttst_core_regist_call_back() == 0 &&
              bcm4339_bttst_core_power_on() == 0 && bcm4339_bttst_core_fwdload() == 0;
    bt_state = ok ? 0 : 1;
    return ok ? 0 : 1;
}

// After three starts the count is 2, so two stops only lower it and the third sends the reset.
// bt_hci_reset returns 1 for success, which becomes 0 here.
int bt_bcm4339_linux_stop()
{
    guard g(bt_hci_lock());
    if (started > 0) {
        --started;
        return 0;
    }
    return bt_hci_reset() == 1 ? 0 : 1;
}

int bt_bcm4339_linux_dl(int) { return 0; }

// Writes the packet type into the caller's buffer, so pkt must be writable. The opcode is stored
// because rd_poll matches answers against it.
int bt_bcm4339_linux_wr(uint8_t* pkt, uint16_t size)
{
    if (bt_state != 0) return 1;
    pkt[0] = 0x01;
    opcode = static_cast<uint16_t>(pkt[1] | pkt[2] << 8);
    return bcm4339_bttst_core_hci_send_cmd(pkt, size) == 0 ? 0 : 1;
}

uint16_t bt_bcm4339_linux_rd_poll() { return poll_for(is_answer); }
uint16_t bt_bcm4339_linux_rd_poll_2() { return poll_for(is_vendor); }

// Holds an event only after a poll that returned non-zero. Copies the shorter of the event and
// size and leaves the rest of dst alone.
int bt_bcm4339_linux_rd(uint8_t* dst, uint16_t size)
{
    if (bt_state != 0) return 1;
    std::memcpy(dst, readbuffer, std::min(readbufferlength, size));
    return 0;
}

int bt_bcm4339_linux_getBDaddressFromFlash(uint8_t*) { return 0; }
int bt_bcm4339_linux_setBDaddressInFlash(uint8_t*) { return 0; }

int bt_bcm4339_linux_get_default_params(int set, bt_param_set* out)
{
    if (set < 0 || set > 1 || out == nullptr) return 1;
    *out = bt_bcm4339_default_params[set];
    return 0;
}

int bt_bcm4339_linux_addr_wr(uint8_t* addr, uint16_t n)
{
    n = std::min<uint16_t>(n, 6);
    uint8_t prm[6] = {};
    // The chip takes the least significant byte first: 22 22 01 02 03 04 goes out as 04 03 02 01
    // 22 22.
    for (int i = 0; i < n; ++i) prm[i] = addr[n - 1 - i];
    return send(bt_bcm4339_linux_hci_cmd_get(VSC_ADDR_WR), prm, n).ok() ? 0 : 1;
}

int bt_bcm4339_linux_addr_rd(uint8_t* addr)
{
    answer a = send(bt_hci_cmd_get(10), {});
    if (!a.ok()) return 1;
    // The address follows the status byte. Its order is the reverse of what
    // bt_bcm4339_linux_addr_wr takes, so a caller has to turn it round before writing it back.
    std::memcpy(addr, a.ev + 7, 6);
    return 0;
}

int bt_bcm4339_linux_tst_tx_static(uint8_t ch, uint8_t pwr, uint8_t dat, uint8_t rate, uint8_t pat)
{
    guard g(bt_hci_lock());
    ch = clamp_ch(ch);
    // Kept for bt_bcm4339_linux_hci_vsc_reset, which sends the same channel again.
    bt_bstx_channel = ch;
    auto p = static_cast<uint8_t>(bt_bcm4339_linux_conv_pwr(pwr));
    // dat 0, 1 and 3 override pat, and 3 also the rate; other values leave the caller's choice.
    switch (dat) {
    case 0: pat = 3; break;
    case 1: pat = 4; break;
    case 3: pat = 0; rate = 0; break;
    default: break;
    }
    // The preparing commands only need a Command Complete, whatever its status; the transmit
    // command itself must report success.
    if (!reset_send().answered()) return 1;
    if (!vsc_send(VSC_FC3A, {0}).answered()) return 1;
    if (!reset_send().answered()) return 1;
    if (!vsc_send(VSC_TX_STATIC, {0, static_cast<uint8_t>(ch + 2), pat, rate, 9, 0, p}).ok()) return 1;
    bt_bstx_started = 1;
    return 0;
}

int bt_bcm4339_linux_tst_tx_switched(uint8_t mode, uint8_t ch, uint8_t pkt, uint16_t, uint8_t pwr, uint8_t pat)
{
    guard g(bt_hci_lock());
    int result = 1;
    answer inq = send(bt_hci_cmd_get(11), {0x33, 0x8B, 0x9E, 0x08, 0x00});
    // An inquiry is answered by a Command Status, so its result is in cmd_stat and ok() would be
    // false even on success.
    if (inq.n != 0 && inq.code == EVT_CMD_STATUS) {
        if (inq.cmd_stat != 0) return 1;
        result = 0;
    }
    answer cancel = send(bt_hci_cmd_get(12), {});
    if (cancel.answered()) {
        if (cancel.status != 0) return 1;
        result = 0;
    }
    // The length comes from this table row as well; the length argument is not used.
    const packet_type& pt = find_packet_type(pkt);
    uint8_t prm[16] = {0x11, 0x11, 0x11, 0x11, 0x11, 0x11};
    prm[6] = mode == 0 ? 1 : 0;
    prm[7] = clamp_ch(ch);
    prm[8] = static_cast<uint8_t>(find_data_pat(pat));
    prm[9] = static_cast<uint8_t>(pt.basic_rate);
    prm[10] = static_cast<uint8_t>(pt.type);
    prm[11] = static_cast<uint8_t>(pt.len);
    // Low byte first: packet index 2 has length 339, 0x0153, and gives 53 01.
    prm[12] = static_cast<uint8_t>(pt.len >> 8);
    prm[13] = 9;
    prm[14] = 0;
    prm[15] = static_cast<uint8_t>(bt_bcm4339_linux_conv_pwr(pwr));
    answer a = send(bt_bcm4339_linux_hci_cmd_get(VSC_TX_SWITCHED), prm, sizeof prm);
    if (a.ok()) return 0;
    return a.answered() ? 1 : result;
}

int bt_bcm4339_linux_tst_rx_static(uint8_t ch, uint8_t pkt, uint8_t pat, uint32_t* p1, uint32_t* p2, uint32_t* p3,
                                   float* pf)
{
    guard g(bt_hci_lock());
    const packet_type& pt = find_packet_type(pkt);
    // A null p1 starts the reception; otherwise the call reads the results from the next vendor
    // event.
    if (p1 == nullptr) {
        if (!vsc_send(VSC_FC3A, {0}).answered()) return 1;
        if (bt_hci_reset() != 1) return 1;
        uint8_t prm[14] = {0x11, 0x11, 0x11, 0x11, 0x11, 0x11, 0xE8, 0x03};
        prm[8] = clamp_ch(ch);
        prm[9] = static_cast<uint8_t>(find_data_pat(pat));
        prm[10] = static_cast<uint8_t>(pt.basic_rate);
        prm[11] = static_cast<uint8_t>(pt.type);
        prm[12] = static_cast<uint8_t>(pt.len);
        prm[13] = static_cast<uint8_t>(pt.len >> 8);
        return send(bt_bcm4339_linux_hci_cmd_get(VSC_RX_STATIC), prm, sizeof prm).ok() ? 0 : 1;
    }
    uint16_t n = bt_bcm4339_linux_rd_poll_2();
    // The outputs keep their old values here, so a result of 0 does not prove that new ones were
    // read.
    if (n == 0) return 0;
    // Zeroed and longer than the last field read, which ends at byte 36, so fields missing from a
    // short event read as 0.
    uint8_t ev[READBUF] = {};
    bt_bcm4339_linux_rd(ev, sizeof ev);
    *p1 = u32_at(ev + 12);
    if (p2 != nullptr) *p2 = u32_at(ev + 20);
    float d = static_cast<float>(u32_at(ev + 24));
    uint32_t v3 = u32_at(ev + 32);
    if (p3 != nullptr) *p3 = v3;
    if (pf != nullptr) *pf = pt.len != 0 && *p1 != 0 ? static_cast<float>(v3) / d * 100.0f : 0.0f;
    return 0;
}

int bt_bcm4339_linux_tst_rx_cw_rssi(uint8_t ch, uint8_t*)
{
    guard g(bt_hci_lock());
    if (bt_hci_reset() != 1) return 1;
    if (bt_bcm4339_linux_tst_rx_static(ch, 0, 0, nullptr, nullptr, nullptr, nullptr) != 0) return 1;
    return bt_hci_reset() == 1 ? 0 : 1;
}

int bt_bcm4339_linux_hci_vsc_reset()
{
    guard g(bt_hci_lock());
    if (bt_bstx_started == 0) return 0;
    answer a = vsc_send(VSC_TX_STATIC, {1, static_cast<uint8_t>(bt_bstx_channel + 2), 0, 0, 0, 0, 0});
    int result = a.ok() ? 0 : 1;
    // A refusal keeps the started flag, so the call can be repeated. With no answer the reset is
    // still sent and the state cleared, but the result is 1.
    if (a.answered() && !a.ok()) return 1;
    bt_hci_reset();
    bt_bstx_started = 0;
    bt_bstx_channel = 0;
    return result;
}

// ---- scripts ---------------------------------------------------------------

int bt_bcm4339_linux_script_exec(const char* path)
{
    if (path == nullptr) return 1;
    guard g(bt_hci_lock());
    struct stat st {};
    if (os_stat(path, &st) != 0) return 3;
    // A FIFO or a device would block the command or never end.
    if (!S_ISREG(st.st_mode)) return 1;
    file_hnd* f = file_open(path, "r");
    if (f == nullptr) return 3;
    long len = file_length(f);
    if (len <= 0) {
        file_close(f);
        return len == 0 ? 3 : 1;
    }
    if (len > BT_SCRIPT_MAX) {
        file_close(f);
        return 1;
    }
    std::vector<uint8_t> img(static_cast<size_t>(len));
    size_t got = file_read(img.data(), 1, img.size(), f);
    file_close(f);
    if (got == 0) return 3;
    // Only the bytes really read are passed on, as there may be fewer than the file's length.
    return bt_bcm4339_linux_bts_dl(img.data(), static_cast<long>(got));
}

// Runs an image made of a 32-byte header that begins with BTSB, then records, each with a 2-byte
// type, a 2-byte length and that many bytes. The first bad record or failed step ends it with 1,
// and commands sent before that stay sent. A header alone succeeds.
int bt_bcm4339_linux_bts_dl(const uint8_t* img, long size)
{
    constexpr long HDR = 32;
    if (size < HDR || std::memcmp(img, "BTSB", 4) != 0) return 1;
    guard g(bt_hci_lock());
    long pos = HDR;
    std::vector<uint8_t> pkt;
    while (pos < size) {
        if (size - pos < 4) return 1;
        uint16_t type = 0, len = 0;
        pbuf_unpack(img + pos, "hh", &type, &len);
        pos += 4;
        // Compared with what is left, so pos never passes size: in a 40-byte image the first
        // record can carry at most 40 - 36 = 4 bytes.
        if (len > size - pos) return 1;
        const uint8_t* p = img + pos;
        switch (type) {
        case 1:
            if (len < 4 || p[3] + 4 > len) return 1;
            // Copied because wr writes into the packet and img is const.
            pkt.assign(p, p + len);
            if (bt_bcm4339_linux_wr(pkt.data(), len) != 0) return 1;
            break;
        case 2: {
            if (len < 2) return 1;
            // Waits for the answer to the last command, so a type 2 record belongs after a type 1
            // record.
            uint16_t n = bt_bcm4339_linux_rd_poll();
            if (n == 0 || n > BTS_BUF - 1) return 1;
            std::memset(bts_buf, 0, sizeof bts_buf);
            bt_bcm4339_linux_rd(bts_buf, n);
            break;
        }
        case 3:
        case 5:
        case 6:
            break;
        case 4:
            if (len < 4) return 1;
            tmr_usleep(u32_at(p));
            break;
        default:
            return 1;
        }
        pos += len;
    }
    return 0;
}
