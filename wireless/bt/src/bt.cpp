/*
 * Forwards each Bluetooth call to the driver whose function table is attached. bt_init clears the
 * pointer, so it has to run before a driver calls bt_attach, and an assertion stops the other
 * calls while no table is attached. Slots fetched through need() are mandatory and assert when
 * null; the others are optional, and a null one makes the call return BT_NOT_SUPPORTED. No lock is
 * taken here, so callers hold bt_hci_lock where an exchange spans several calls.
 */
#include "bt/bt.h"

#include "core/core_assert.h"

namespace {

const bt_co_t* bt_co = nullptr;

const bt_co_t& co()
{
    FYX_ASSERT(bt_co != nullptr);
    return *bt_co;
}

// A required slot, checked before the call.
template <class F>
F need(F f)
{
    FYX_ASSERT(f != nullptr);
    return f;
}

}  // namespace

void bt_init() { bt_co = nullptr; }

// Keeps the pointer, not a copy, so the table must outlive every later call. A second attach
// replaces the first.
void bt_attach(const bt_co_t* p_co)
{
    FYX_ASSERT(p_co != nullptr);
    bt_co = p_co;
}

int bt_start() { return need(co().start)(); }
int bt_stop() { return need(co().stop)(); }
int bt_dl(int which) { return need(co().dl)(which); }

int bt_rd(uint8_t* p, uint16_t sz)
{
    FYX_ASSERT(p != nullptr && sz > 0);
    return need(co().rd)(p, sz);
}

uint16_t bt_rd_poll() { return need(co().rd_poll)(); }

int bt_wr(uint8_t* p, uint16_t sz)
{
    FYX_ASSERT(p != nullptr && sz > 0);
    return need(co().wr)(p, sz);
}

int bt_script_exec(const char* path)
{
    FYX_ASSERT(path != nullptr);
    return need(co().script_exec)(path);
}

int bt_tst_tx_switched(uint8_t mode, uint8_t ch, uint8_t pkt, uint16_t len, uint8_t pwr, uint8_t pat)
{
    return need(co().tst_tx_switched)(mode, ch, pkt, len, pwr, pat);
}

int bt_tst_tx_static(uint8_t ch, uint8_t pwr, uint8_t dat, uint8_t rate, uint8_t pat)
{
    return need(co().tst_tx_static)(ch, pwr, dat, rate, pat);
}

int bt_addr_wr(uint8_t* addr, uint16_t sz)
{
    FYX_ASSERT(addr != nullptr && sz > 0);
    return need(co().addr_wr)(addr, sz);
}

int bt_addr_rd(uint8_t* addr)
{
    FYX_ASSERT(addr != nullptr);
    return need(co().addr_rd)(addr);
}

// The output pointers are passed on unchecked because null can have a meaning: the BCM4339 driver
// starts reception when p1 is null and reads the results when it is not.
int bt_tst_rx_static(uint8_t ch, uint8_t pkt, uint8_t pat, uint32_t* p1, uint32_t* p2, uint32_t* p3, float* pf)
{
    auto f = co().tst_rx_static;
    return f != nullptr ? f(ch, pkt, pat, p1, p2, p3, pf) : BT_NOT_SUPPORTED;
}

int bt_reset()
{
    auto f = co().reset;
    return f != nullptr ? f() : BT_NOT_SUPPORTED;
}

int bt_chip_reset()
{
    auto f = co().chip_reset;
    return f != nullptr ? f() : BT_NOT_SUPPORTED;
}

int bt_getBDaddressFromFlash(uint8_t* buf)
{
    FYX_ASSERT(buf != nullptr);
    return need(co().getBDaddressFromFlash)(buf);
}

int bt_setBDaddressInFlash(uint8_t* buf)
{
    FYX_ASSERT(buf != nullptr);
    return need(co().setBDaddressInFlash)(buf);
}

int bt_tst_rx_cw_rssi(uint8_t ch, uint8_t* rssi) { return need(co().tst_rx_cw_rssi)(ch, rssi); }

int bt_get_default_params(int kind, bt_param_set* out)
{
    auto f = co().get_default_params;
    return f != nullptr ? f(kind, out) : BT_NOT_SUPPORTED;
}

int bt_test_coex(uint8_t* prm, uint8_t n, uint8_t* resp, uint8_t* resp_len)
{
    auto f = co().test_coex;
    return f != nullptr ? f(prm, n, resp, resp_len) : BT_NOT_SUPPORTED;
}

int bt_pin_test(uint8_t* a, uint8_t* b, uint8_t* c)
{
    auto f = co().pin_test;
    return f != nullptr ? f(a, b, c) : BT_NOT_SUPPORTED;
}

int bt_scan(uint8_t n, char* buf)
{
    auto f = co().scan;
    return f != nullptr ? f(n, buf) : BT_NOT_SUPPORTED;
}
