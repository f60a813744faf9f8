/*
 * Keeps one table of touch functions, merged from the drivers' tables, and forwards the layer's
 * calls to it. touch_init must come first, then the drivers attach; a call whose slot is still
 * empty asserts. With TOUCH_FLAG_POLL, events come from a chain of deferred calls: each asks the
 * driver for an event, hands it to the attached callback and queues the next, until a stop is
 * seen. The chain's state is shared under one mutex.
 */
#include "touch_v2/touch.h"

#include <atomic>
#include <mutex>

#include "core/core.h"
#include "core/core_assert.h"

namespace {

slnk touch_cfg_lnk_head;
touch_co touch;  // the merged slots
uint32_t flags;
std::atomic<uint32_t> touch_id{1};
std::atomic<touch_evt_fn> touch_evt_cb{nullptr};

// Delivery state. `scheduled` says a poll is queued or running, so a stop
// and a start in quick succession keep one chain and the new mode.
std::mutex mu;
uint32_t polling;
uint32_t scheduled;
uint32_t poll_mode;
uint32_t poll_arg;

// An empty entry leaves the slot as it was, so a second driver can add its functions without
// clearing the first one's. Where both fill a slot, the later attach wins.
template <typename F>
void copy_slot(F& dst, F src)
{
    if (src)
        dst = src;
}

} // namespace

void touch_init()
{
    slnk_init(&touch_cfg_lnk_head);
    touch = {};
    flags = 0;
    touch_id = 1;
    std::lock_guard<std::mutex> l(mu);
    polling = 0;
    scheduled = 0;  // the loop's queue starts empty with a fresh init
}

// Links the caller's row itself, not a copy, so the row must stay in place as long as the list is
// used.
touch_config* touch_add_cfg(touch_config* row)
{
    FYX_ASSERT(row);
    slnk_init(&row->lnk);
    slnk_add(&touch_cfg_lnk_head, &row->lnk);
    return row;
}

touch_config* touch_cfg_first() { return reinterpret_cast<touch_config*>(slnk_next(&touch_cfg_lnk_head)); }

void touch_co_attach(const touch_co* table, uint32_t f)
{
    FYX_ASSERT(table);
    copy_slot(touch.start, table->start);
    copy_slot(touch.stop, table->stop);
    copy_slot(touch.start_evt_hnd, table->start_evt_hnd);
    copy_slot(touch.stop_evt_hnd, table->stop_evt_hnd);
    copy_slot(touch.poll, table->poll);
    copy_slot(touch.selftest, table->selftest);
    copy_slot(touch.fmdn, table->fmdn);
    copy_slot(touch.fmid, table->fmid);
    copy_slot(touch.test_mode, table->test_mode);
    copy_slot(touch.test_mode_secondary, table->test_mode_secondary);
    copy_slot(touch.extra_info, table->extra_info);
    // The flags are replaced, not merged: the last driver to attach decides for all whether events
    // are polled.
    flags = f;
}

// Other ids are ignored and the earlier choice stays; 3, 0 or -1 after touch_init still leaves
// device 1.
void touch_select(int id)
{
    if (id == 1 || id == 2)
        touch_id = static_cast<uint32_t>(id);
}

uint32_t touch_selected() { return touch_id; }

touch_evt_fn touch_evt_attach(touch_evt_fn callback)
{
    FYX_ASSERT(callback);
    return touch_evt_cb.exchange(callback);
}

void touch_evt(touch_event* event)
{
    // The callback is loaded once, so the pointer tested is the one called even if another is
    // attached meanwhile.
    if (touch_evt_fn cb = touch_evt_cb)
        cb(event);
}

int touch_start()
{
    FYX_ASSERT(touch.start);
    return touch.start(&touch_cfg_lnk_head, touch_id) != 0 ? 1 : 0;
}

void touch_stop()
{
    FYX_ASSERT(touch.stop);
    touch.stop();
}

// When polling, returns 1 if this call turned it on and 0 if it was already on, in which case the
// running mode is kept. Otherwise the driver's own result is returned.
int touch_start_evt_hnd(uint32_t mode, uint32_t arg)
{
    if (!(flags & TOUCH_FLAG_POLL)) {
        FYX_ASSERT(touch.start_evt_hnd);
        return touch.start_evt_hnd(mode, arg);
    }
    bool queue = false;
    {
        std::lock_guard<std::mutex> l(mu);
        if (polling)
            return 0;
        poll_mode = mode;
        poll_arg = arg;
        polling = 1;
        // After a stop that the chain has not yet seen, its poll is still queued; that poll takes
        // up the new mode, and queuing another would double the rate.
        if (!scheduled)
            scheduled = queue = true;
    }
    if (queue)
        core_dfc(touch_poll_dfc, 0, 0, TOUCH_POLL_US);
    return 1;
}

void touch_stop_evt_hnd()
{
    if (!(flags & TOUCH_FLAG_POLL)) {
        FYX_ASSERT(touch.stop_evt_hnd);
        touch.stop_evt_hnd();
        return;
    }
    // The queued poll is not cancelled; it finds polling clear and ends the chain. A poll already
    // under way may still deliver its event after this returns.
    std::lock_guard<std::mutex> l(mu);
    polling = 0;
}

void touch_poll_dfc(uintptr_t, uintptr_t)
{
    // A callback must be attached before the first poll runs, as this is checked even when polling
    // has been stopped.
    touch_evt_fn cb = touch_evt_cb;
    FYX_ASSERT(cb);
    uint32_t mode;
    {
        std::lock_guard<std::mutex> l(mu);
        if (!polling) {
            scheduled = 0;
            return;
        }
        // The mode is copied so that the driver and the callback run without the mutex; the
        // callback can therefore start or stop polling without deadlock.
        mode = poll_mode;
    }
    touch_event ev = {};
    if (touch_poll(mode, &ev))
        touch_evt(&ev);
    {
        // Catches a stop made during the poll. Clearing scheduled under the same lock as the check
        // means a later start queues a new chain. If a start has already followed the stop,
        // polling is set again and this chain goes on.
        std::lock_guard<std::mutex> l(mu);
        if (!polling) {
            scheduled = 0;
            return;
        }
    }
    core_dfc(touch_poll_dfc, 0, 0, TOUCH_POLL_US);
}

int touch_poll(uint32_t mode, touch_event* event)
{
    FYX_ASSERT(touch.poll);
    return touch.poll(mode, event);
}

// This and the wrappers below return the driver's value unchanged, unlike touch_start, which
// reduces it to 0 or 1.
int touch_selftest(touch_selftest_rec* rec)
{
    FYX_ASSERT(touch.selftest);
    return touch.selftest(rec);
}

int touch_fmdn(touch_hw_info* info, const char* file)
{
    FYX_ASSERT(touch.fmdn);
    return touch.fmdn(info, file);
}

int touch_fmid(touch_hw_info* info)
{
    FYX_ASSERT(touch.fmid);
    return touch.fmid(info);
}

int touch_test_mode(touch_test_mode_rec* rec)
{
    FYX_ASSERT(touch.test_mode);
    return touch.test_mode(rec);
}

int touch_test_mode_secondary(touch_test_mode_rec* rec)
{
    FYX_ASSERT(touch.test_mode_secondary);
    return touch.test_mode_secondary(rec);
}

int touch_extra_info(char* buf, uint32_t selector, uint32_t c)
{
    FYX_ASSERT(touch.extra_info);
    return touch.extra_info(buf, selector, c);
}
