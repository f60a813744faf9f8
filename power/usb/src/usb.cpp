#include "usb/usb.h"

#include <array>
#include <mutex>

#include "core/core_assert.h"

namespace {

const usb_co* usb_co_p = nullptr;
// The list is changed from the main loop, the timer thread and command
// threads; callbacks run without the lock so that they may attach and detach.
std::mutex mu;
slnk head;

// Listeners that one walk may call; the product has a handful.
constexpr size_t WALK_MAX = 32;

bool linked_locked(const usb_evt_lnk* p_lnk)
{
    for (slnk* p = head.p_next; p; p = p->p_next)
        if (p == &p_lnk->next)
            return true;
    return false;
}

const usb_co* co()
{
    FYX_ASSERT(usb_co_p != nullptr);
    return usb_co_p;
}

} // namespace

void usb_init()
{
    std::lock_guard<std::mutex> l(mu);
    usb_co_p = nullptr;
    slnk_init(&head);
}

void usb_co_attach(const usb_co* p_co)
{
    FYX_ASSERT(p_co != nullptr);
    usb_co_p = p_co;
}

int usb_start() { return co()->start(); }
int usb_set(uint32_t code, int32_t value) { return co()->set(code, value); }
int usb_get(uint32_t selector, uint32_t* p_value) { return co()->get(selector, p_value); }

void usb_evt_attach(usb_evt_lnk* p_lnk, usb_evt_fn cb)
{
    FYX_ASSERT(p_lnk != nullptr);
    std::lock_guard<std::mutex> l(mu);
    // Appending a listener twice would make the list a loop.
    slnk_remove(&head, &p_lnk->next);
    p_lnk->next.p_next = nullptr;
    p_lnk->callback = cb;
    slnk_add(&head, &p_lnk->next);
}

void usb_evt_detach(usb_evt_lnk* p_lnk)
{
    FYX_ASSERT(p_lnk != nullptr);
    std::lock_guard<std::mutex> l(mu);
    slnk_remove(&head, &p_lnk->next);
}

void usb_evt(uint32_t event)
{
    std::array<usb_evt_lnk*, WALK_MAX> walk;
    size_t n = 0;
    {
        std::lock_guard<std::mutex> l(mu);
        for (slnk* p = head.p_next; p; p = p->p_next) {
            FYX_ASSERT(n < WALK_MAX);
            walk[n++] = reinterpret_cast<usb_evt_lnk*>(p);
        }
    }
    for (size_t i = 0; i < n; ++i) {
        usb_evt_fn cb = nullptr;
        {
            std::lock_guard<std::mutex> l(mu);
            if (linked_locked(walk[i]) && (walk[i]->mask & event) != 0)
                cb = walk[i]->callback;
        }
        if (cb)
            cb(event);
    }
}
