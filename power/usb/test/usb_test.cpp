// The USB listener list: masks, and callbacks that change the list while
// it is walked, also from other threads.
#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>

#include "usb/usb.h"

namespace {

std::string calls;
usb_evt_lnk a = {{nullptr}, 3, nullptr};
usb_evt_lnk b = {{nullptr}, USB_EVT_CON, nullptr};
usb_evt_lnk c = {{nullptr}, USB_EVT_DISCON, nullptr};

void on_a(uint32_t e) { calls += "a" + std::to_string(e); }
void on_c(uint32_t e) { calls += "c" + std::to_string(e); }
// Like the greeting: hands over to the other listener.
void on_b_swap(uint32_t e)
{
    calls += "b" + std::to_string(e);
    usb_evt_detach(&b);
    usb_evt_attach(&c, on_c);
}
void on_a_drops_b(uint32_t e)
{
    calls += "a" + std::to_string(e);
    usb_evt_detach(&b);
}

struct UsbEvt : ::testing::Test {
    void SetUp() override
    {
        usb_init();
        calls.clear();
    }
};

TEST_F(UsbEvt, MasksChooseTheEvents)
{
    usb_evt_attach(&a, on_a);
    usb_evt_attach(&c, on_c);
    usb_evt(USB_EVT_CON);
    usb_evt(USB_EVT_DISCON);
    EXPECT_EQ(calls, "a2a1c1");
}

TEST_F(UsbEvt, CallbacksDetachAndAttachDuringTheWalk)
{
    usb_evt_attach(&b, on_b_swap);
    usb_evt_attach(&a, on_a);
    usb_evt(USB_EVT_CON);  // b hands over to c; a, b's successor, still runs
    usb_evt(USB_EVT_CON);
    usb_evt(USB_EVT_DISCON);
    EXPECT_EQ(calls, "b2a2a2a1c1");

    usb_init();
    calls.clear();
    usb_evt_attach(&a, on_a_drops_b);
    usb_evt_attach(&b, on_b_swap);
    usb_evt(USB_EVT_CON);  // b was detached before its turn
    EXPECT_EQ(calls, "a2");
}

TEST_F(UsbEvt, AttachingTwiceKeepsOneEntry)
{
    usb_evt_attach(&a, on_a);
    usb_evt_attach(&c, on_c);
    usb_evt_attach(&a, on_a);
    usb_evt(USB_EVT_DISCON);
    EXPECT_EQ(calls, "c1a1");
    usb_evt_detach(&a);
    usb_evt_detach(&a);  // not attached: ignored
    usb_evt(USB_EVT_DISCON);
    EXPECT_EQ(calls, "c1a1c1");
}

// Other threads attach and detach while the loop walks.
std::atomic<int> hits{0};
void count(uint32_t) { ++hits; }

TEST_F(UsbEvt, ListChangesFromOtherThreadsDuringWalks)
{
    static usb_evt_lnk many[8];
    for (auto& l : many) l.mask = 3;
    usb_evt_attach(&a, count);
    std::atomic<bool> stop{false};
    std::thread t([&] {
        for (int i = 0; !stop; ++i) {
            usb_evt_attach(&many[i % 8], count);
            usb_evt_detach(&many[(i + 3) % 8]);
        }
    });
    for (int i = 0; i < 20000; ++i)
        usb_evt(USB_EVT_CON);
    stop = true;
    t.join();
    EXPECT_GE(hits.load(), 20000);
}

TEST(UsbLayer, BrokenContracts)
{
    EXPECT_EXIT({ usb_init(); usb_start(); }, ::testing::ExitedWithCode(1), "");
    EXPECT_EXIT({ uint32_t v; usb_init(); usb_get(1, &v); }, ::testing::ExitedWithCode(1), "");
    EXPECT_EXIT(usb_evt_attach(nullptr, on_a), ::testing::ExitedWithCode(1), "");
    EXPECT_EXIT(usb_co_attach(nullptr), ::testing::ExitedWithCode(1), "");
}

} // namespace
