/*
 * Turns the vendor library's callbacks into blocking calls: a command thread starts an operation
 * and sleeps on cv until the library's thread has stored the outcome under mu and woken it. The
 * interface must be fetched first, then the callbacks registered, the power switched on and the
 * firmware loaded. A command goes out through bcm4339_bttst_core_hci_send_cmd, which waits for its
 * transmit report, and the answer is then taken from the queue by bcm4339_bttst_core_read. The
 * last part finds or makes up the local address that registration hands to the library.
 */
#include "bt_bcm4339_linux/bcm4339_bttst_core.h"

#include <errno.h>
#include <fcntl.h>
#include <pthread.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <vector>

#include "bt_hc/bt_hc.h"
#include "os/os.h"
#include "scf/scf.h"

namespace {

constexpr int ALIGN = 32;
constexpr int EVT_MAX = 2 + 255;  // code, length, parameters

struct rx_event {
    std::array<uint8_t, EVT_MAX> b{};
    int len = 0;  // bytes that arrived
};

const bt_hc_interface* bt_hc_if = nullptr;

// Everything below is handed over under mu; waiters sleep on cv.
pthread_mutex_t mu = PTHREAD_MUTEX_INITIALIZER;
pthread_cond_t cv;
pthread_once_t cv_once = PTHREAD_ONCE_INIT;
int bttst_preload_cb_state = 0;  // 0 nothing yet, 1 success, 2 failure
int bttst_postload_cb_state = 0;
int bttst_tx_result_cb_state = 0;
int tx_result = 0;
int lpm_enabled = 0;
// The queue and the kept buffers outlive the statics: the library's thread
// may still deliver while the process ends.
std::deque<rx_event>& rx_q = *new std::deque<rx_event>;
// The command just sent, until its transmit report: events before that
// report belong to earlier exchanges (the library reports a transmit
// before any event that answers it).
void* tx_pending = nullptr;
// Command buffers whose transmit report did not come in time: the library
// may still hold them, so they are freed only when their late report comes.
std::vector<void*>& orphans = *new std::vector<void*>;
uint8_t btif_local_bd_addr[6];

void cv_make() { os_cond_init(&cv); }

// Taking mu this way also sets up cv exactly once, whether a command or a callback comes first.
struct locked {
    locked()
    {
        pthread_once(&cv_once, cv_make);
        pthread_mutex_lock(&mu);
    }
    ~locked() { pthread_mutex_unlock(&mu); }
    locked(const locked&) = delete;
    locked& operator=(const locked&) = delete;
};

void set_and_wake(int* flag, int v)
{
    locked l;
    *flag = v;
    // Broadcast, because waiters for different conditions share cv and a single signal could wake
    // the wrong one.
    pthread_cond_broadcast(&cv);
}

// Waits under mu until ready() or the seam's clock passes 10 s.
template <class Ready>
bool wait_locked(Ready ready)
{
    // The deadline is absolute, so wake-ups for other conditions do not lengthen the wait. It is
    // read from CLOCK_MONOTONIC, and cv must measure by the same clock.
    timespec dl{};
    os_clock_gettime(CLOCK_MONOTONIC, &dl);
    dl.tv_sec += BTTST_WAIT_US / 1000000;
    // The condition is tested once more after a time-out, since it may have come true before mu
    // was taken back.
    while (!ready())
        if (os_cond_timedwait(&cv, &mu, &dl) == ETIMEDOUT) return ready();
    return true;
}

// The flag's value when the wait ended (0: time-out), and clears it.
int wait_flag(int* flag)
{
    locked l;
    wait_locked([flag] { return *flag != 0; });
    int v = *flag;
    *flag = 0;
    return v;
}

const bt_hc_callbacks hc_callbacks = {
    sizeof(bt_hc_callbacks),
    bcm4339_bttst_core_preload_cb,
    bcm4339_bttst_core_postload_cb,
    bcm4339_bttst_core_lpm_cb,
    bcm4339_bttst_core_hostwake_ind,
    bcm4339_bttst_core_alloc,
    bcm4339_bttst_core_dealloc,
    bcm4339_bttst_core_data_ind,
    bcm4339_bttst_core_tx_result,
};

// A result other than these two leaves the state alone, and the waiter goes on until it times out.
void load_result(int* state, int result)
{
    if (result == BT_HC_OK)
        set_and_wake(state, 1);
    else if (result == BT_HC_FAIL)
        set_and_wake(state, 2);
}

}  // namespace

// ---- callbacks -------------------------------------------------------------

void bcm4339_bttst_core_preload_cb(void*, int result) { load_result(&bttst_preload_cb_state, result); }
void bcm4339_bttst_core_postload_cb(void*, int result) { load_result(&bttst_postload_cb_state, result); }

void bcm4339_bttst_core_lpm_cb(int result)
{
    locked l;
    if (result == 0 || result == 1) lpm_enabled = result;
}

void bcm4339_bttst_core_hostwake_ind(int) {}

// Returns a pointer ALIGN bytes into the block, and bcm4339_bttst_core_dealloc steps back by the
// same amount, so only pointers from here may go there. The size is rounded up because
// aligned_alloc wants a multiple of the alignment: 11 bytes become (11 + 32 + 31) / 32 * 32 = 64.
void* bcm4339_bttst_core_alloc(int size)
{
    if (size < 0) return nullptr;
    size_t n = (static_cast<size_t>(size) + ALIGN + ALIGN - 1) / ALIGN * ALIGN;
    auto* p = static_cast<uint8_t*>(std::aligned_alloc(ALIGN, n));
    return p != nullptr ? p + ALIGN : nullptr;
}

int bcm4339_bttst_core_dealloc(void* p)
{
    if (p != nullptr) std::free(static_cast<uint8_t*>(p) - ALIGN);
    return 0;
}

int bcm4339_bttst_core_data_ind(void*, char* data, int len)
{
    if (data == nullptr || len <= 0) return 0;
    rx_event ev;
    ev.len = std::min(len, EVT_MAX);
    // The bytes are copied, so the queue holds nothing of the library's buffer.
    std::memcpy(ev.b.data(), data, static_cast<size_t>(ev.len));
    locked l;
    if (tx_pending == nullptr && static_cast<int>(rx_q.size()) < BTTST_RX_QUEUE) rx_q.push_back(ev);
    pthread_cond_broadcast(&cv);
    return 0;
}

int bcm4339_bttst_core_tx_result(void* transaction, char* data, int result)
{
    if (transaction == nullptr || data == nullptr) return -1;
    bool late = false;
    {
        locked l;
        // A late report only frees its buffer. It returns before the shared state is touched, so
        // it cannot pass for the report of the command now waiting.
        auto it = std::find(orphans.begin(), orphans.end(), transaction);
        late = it != orphans.end();
        if (late) orphans.erase(it);
    }
    if (late) {
        bcm4339_bttst_core_dealloc(transaction);
        return 0;
    }
    locked l;
    if (transaction == tx_pending) tx_pending = nullptr;
    tx_result = result;
    if (result == BT_HC_OK)
        bttst_tx_result_cb_state = 1;
    else if (result == BT_HC_FAIL)
        bttst_tx_result_cb_state = 2;
    pthread_cond_broadcast(&cv);
    return 0;
}

// ---- operations --------------------------------------------------------------

int bcm4339_bttst_core_wait_cb(int* flag)
{
    if (flag == nullptr) return BTTST_FAIL;
    return wait_flag(flag) == 1 ? 0 : BTTST_FAIL;
}

int bcm4339_bttst_core_get_api_if()
{
    bt_hc_if = bt_hc_get_interface();
    return bt_hc_if != nullptr ? 0 : BTTST_FAIL;
}

int bcm4339_bttst_core_regist_call_back()
{
    if (bt_hc_if == nullptr) return BTTST_FAIL;
    // Fetched first, since init takes the address; it lives in a static array and stays valid
    // afterwards.
    btif_fetch_local_bdaddr(btif_local_bd_addr);
    return bt_hc_if->init(&hc_callbacks, btif_local_bd_addr) < 0 ? BTTST_FAIL : 0;
}

int bcm4339_bttst_core_power_on()
{
    if (bt_hc_if == nullptr) return BTTST_FAIL;
    bt_hc_if->set_power(1);
    return 0;
}

int bcm4339_bttst_core_power_off()
{
    if (bt_hc_if == nullptr) return BTTST_FAIL;
    bt_hc_if->set_power(0);
    return 0;
}

int bcm4339_bttst_core_fwdload()
{
    if (bt_hc_if == nullptr) return BTTST_FAIL;
    {
        // Cleared before preload, because the callback may run before the wait begins and its
        // result must not be wiped.
        locked l;
        bttst_preload_cb_state = 0;
    }
    bt_hc_if->preload(nullptr);
    return bcm4339_bttst_core_wait_cb(&bttst_preload_cb_state);
}

int bcm4339_bttst_core_hci_send_cmd(const uint8_t* pkt, uint16_t size)
{
    if (bt_hc_if == nullptr || pkt == nullptr || size < 4 || pkt[3] + 4 > size) return BTTST_FAIL;
    // The type byte is left out, and BT_HC_CMD_TO_CTRL in the header takes its place: a reset, 01
    // 03 0C 00, has len 3 and sends 03 0C 00.
    uint16_t len = static_cast<uint16_t>(pkt[3] + 3);
    auto* p = static_cast<uint8_t*>(bcm4339_bttst_core_alloc(static_cast<int>(sizeof(bt_hc_hdr)) + len));
    if (p == nullptr) return BTTST_FAIL;
    std::memset(p, 0, sizeof(bt_hc_hdr) + len);
    bt_hc_hdr hdr{BT_HC_CMD_TO_CTRL, len, 0, 0};
    std::memcpy(p, &hdr, sizeof hdr);
    std::memcpy(p + sizeof hdr, pkt + 1, len);
    {
        // Prepared before the transmit, since the report and the answer can arrive on the
        // library's thread before transmit_buf returns.
        locked l;
        bttst_tx_result_cb_state = 0;
        rx_q.clear();
        tx_pending = p;
    }
    char* data = reinterpret_cast<char*>(p + sizeof hdr);
    bt_hc_if->transmit_buf(p, data, len);
    int v = 0;
    {
        locked l;
        wait_locked([] { return bttst_tx_result_cb_state != 0; });
        v = bttst_tx_result_cb_state;
        bttst_tx_result_cb_state = 0;
        tx_pending = nullptr;
        // Done under the same lock that saw no report, so a report arriving straight afterwards
        // finds the buffer here.
        if (v == 0) orphans.push_back(p);
    }
    if (v != 0) bcm4339_bttst_core_dealloc(p);
    if (v != 1) return BTTST_FAIL;
    locked l;
    tx_result = 0;
    return 0;
}

int bcm4339_bttst_core_read(uint8_t* out, uint16_t size)
{
    rx_event ev;
    {
        locked l;
        if (!wait_locked([] { return !rx_q.empty(); })) return BTTST_FAIL;
        ev = rx_q.front();
        rx_q.pop_front();
    }
    if (out == nullptr || size == 0 || ev.len == 0) return 0;
    // The answer to a reset, 0E 04 01 03 0C 00, arrives as 6 bytes with a length byte of 4, so n
    // is min(6, 4 + 2) + 1 = 7. A small size shortens the copy but not the returned n.
    int n = ev.len >= 2 ? std::min(ev.len, ev.b[1] + 2) + 1 : ev.len + 1;
    int cnt = std::min<int>(size, n);
    out[0] = 0x04;
    std::memcpy(out + 1, ev.b.data(), static_cast<size_t>(cnt - 1));
    return n;
}

// ---- the local address ---------------------------------------------------------

int str2bd(const char* text, uint8_t* addr)
{
    // Cleared first, so bytes that the parser does not write are zero.
    std::memset(addr, 0, 6);
    scf_str_to_uint8(addr, 6, text, 16);
    return 0;
}

void bd2str(const uint8_t* addr, char* text)
{
    std::snprintf(text, 18, "%02x:%02x:%02x:%02x:%02x:%02x", addr[0], addr[1], addr[2], addr[3], addr[4], addr[5]);
}

namespace {

bool addr_from_file(const char* path, uint8_t* addr)
{
    int fd = os_open(path, O_RDONLY);
    if (fd < 0) return false;
    char text[18] = {};
    ssize_t n = os_read(fd, text, 17);
    os_close(fd);
    if (n <= 0) return false;
    text[n] = '\0';
    str2bd(text, addr);
    // An all-zero address counts as none, and the caller goes on to the property.
    return std::any_of(addr, addr + 6, [](uint8_t b) { return b != 0; });
}

}  // namespace

void btif_fetch_local_bdaddr(uint8_t* addr)
{
    char val[OS_PROP_VALUE_MAX] = {};
    if (os_property_get("ro.bt.bdaddr_path", val, "") > 0 && addr_from_file(val, addr)) return;
    if (os_property_get("persist.service.bdroid.bdaddr", val, "") > 0) {
        str2bd(val, addr);
        return;
    }
    timespec now{};
    os_clock_gettime(CLOCK_REALTIME, &now);
    std::srand(static_cast<unsigned>(now.tv_sec));
    addr[0] = addr[1] = 0x22;
    for (int i = 2; i < 6; ++i) addr[i] = static_cast<uint8_t>(std::rand() >> 8);
    char text[18];
    bd2str(addr, text);
    // Stored so that the next call finds this address instead of making up another.
    os_property_set("persist.service.bdroid.bdaddr", text);
}

const uint8_t* bcm4339_bttst_core_local_addr() { return btif_local_bd_addr; }
