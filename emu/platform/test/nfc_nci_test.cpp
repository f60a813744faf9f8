// The stand-in NFC stack on its own task: enable opens the adaptation and
// reports after its open-complete event, one request at a time, and the
// console's faults change what the events bring.
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "emu/platform/nfc_nci/nfc_nci_ctl.h"
#include "nfc_nci/gki.h"
#include "nfc_nci/nfa_api.h"

namespace {

std::mutex mt;
std::condition_variable cv;
std::vector<std::string> seen;  // adaptation calls and events, in order

void add(const std::string& s)
{
    std::lock_guard<std::mutex> l(mt);
    seen.push_back(s);
    cv.notify_all();
}

// The adaptation answers its open from a thread of its own, as the module does.
tHAL_NFC_ENTRY hal = {
    [] {},
    [] {},
    [](tHAL_NFC_CBACK cb, tHAL_NFC_DATA_CBACK) {
        add("open");
        std::thread([cb] { cb(HAL_NFC_OPEN_CPLT_EVT, HAL_NFC_STATUS_OK); }).detach();
    },
    [] { add("close"); },
    [](uint8_t*) { add("core_initialized"); },
    [](uint16_t, uint8_t*) {},
    [] { return uint8_t{0}; },
    [] {},
    [] {},
    nullptr,
};

void dm(uint8_t event, tNFA_DM_CBACK_DATA* d) { add("event " + std::to_string(event) + " " + std::to_string(d->status)); }
void conn(uint8_t, tNFA_CONN_EVT_DATA*) {}

class NfcStack : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        GKI_init();
        if (!nfc_nci_ctl_state_get().task_running) GKI_create_task(nfc_task, 3, "NFC_TASK", nullptr, 0, nullptr, nullptr);
        NFA_Init(&hal);
    }
    void SetUp() override
    {
        nfc_nci_ctl_reset();
        std::lock_guard<std::mutex> l(mt);
        seen.clear();
    }
    void TearDown() override { nfc_nci_ctl_reset(); }

    // Waits until n entries were seen; all of them.
    static std::vector<std::string> wait_seen(size_t n)
    {
        std::unique_lock<std::mutex> l(mt);
        cv.wait_for(l, std::chrono::seconds(5), [n] { return seen.size() >= n; });
        return seen;
    }
};

TEST_F(NfcStack, EnableAndDisableAreReportedInOrderOneRequestAtATime)
{
    ASSERT_EQ(NFA_Enable(dm, conn), NFA_STATUS_OK);
    EXPECT_NE(NFA_Enable(dm, conn), NFA_STATUS_OK);  // one under way
    EXPECT_EQ(wait_seen(3), (std::vector<std::string>{"open", "core_initialized", "event 0 0"}));
    EXPECT_TRUE(nfc_nci_ctl_state_get().enabled);
    EXPECT_NE(NFA_Enable(dm, conn), NFA_STATUS_OK);  // already enabled
    ASSERT_EQ(NFA_Disable(1), NFA_STATUS_OK);
    EXPECT_NE(NFA_Disable(1), NFA_STATUS_OK);
    EXPECT_EQ(wait_seen(5), (std::vector<std::string>{"open", "core_initialized", "event 0 0", "close", "event 1 0"}));
    EXPECT_FALSE(nfc_nci_ctl_state_get().enabled);
}

TEST_F(NfcStack, FaultsChangeWhatTheEventsBring)
{
    struct {
        nfc_nci_enable_end end;
        uint8_t status;
        bool disable_never;
        std::vector<std::string> events;
    } cases[] = {
        {nfc_nci_enable_end::status, 5, false, {"open", "core_initialized", "event 0 5", "close", "event 1 0"}},
        {nfc_nci_enable_end::never, 0, false, {"open", "core_initialized", "close", "event 1 0"}},
        {nfc_nci_enable_end::report, 0, true, {"open", "core_initialized", "event 0 0", "close"}},
    };
    for (const auto& c : cases) {
        {
            std::lock_guard<std::mutex> l(mt);
            seen.clear();
        }
        nfc_nci_ctl_enable_end(c.end, c.status);
        nfc_nci_ctl_disable_never(c.disable_never);
        // The last disable may still be finishing (its event comes last).
        uint8_t taken = NFA_STATUS_FAILED;
        for (int i = 0; i < 100 && (taken = NFA_Enable(dm, conn)) != NFA_STATUS_OK; ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        ASSERT_EQ(taken, NFA_STATUS_OK);
        wait_seen(2);
        ASSERT_EQ(NFA_Disable(1), NFA_STATUS_OK);
        EXPECT_EQ(wait_seen(c.events.size()), c.events) << int(c.status);
        nfc_nci_ctl_reset();
    }
}

}  // namespace
