// Stand-in libbt-hci: the interface table over the emulated controller. One
// thread of the library delivers transmit results, preload results and
// events, in the order they were caused, with no lock held.
#include "bt_hc/bt_hc.h"

#include <condition_variable>
#include <cstring>
#include <deque>
#include <mutex>
#include <thread>

#include "bt_hc/bt_ctl.h"

namespace {

struct job {
    enum kind_t { PRELOAD, TX, EVENT } kind;
    void* transaction = nullptr;
    char* data = nullptr;
    std::vector<uint8_t> bytes;  // TX: the command; EVENT: the event
};

struct lib {
    std::mutex mu;
    std::condition_variable cv;
    std::deque<job> jobs;
    const bt_hc_callbacks* cb = nullptr;
    bool thread_started = false;
};

// Lives for the process: its thread may still wait when statics go.
lib& L()
{
    static lib* p = new lib;
    return *p;
}

void deliver_event(const bt_hc_callbacks* cb, const std::vector<uint8_t>& ev)
{
    if (cb == nullptr || cb->data_ind == nullptr) return;
    // The library's own buffer, freed once the callback returns.
    std::vector<char> buf(ev.begin(), ev.end());
    cb->data_ind(nullptr, buf.data(), static_cast<int>(buf.size()));
}

void run_job(const bt_hc_callbacks* cb, job& j)
{
    switch (j.kind) {
    case job::PRELOAD: {
        int r = bt_ctl_preload();
        if (r >= 0 && cb->preload_cb != nullptr) cb->preload_cb(j.transaction, r);
        break;
    }
    case job::TX: {
        bt_ctl_out out = bt_ctl_command(j.bytes.data(), static_cast<int>(j.bytes.size()));
        if (cb->tx_result != nullptr) cb->tx_result(j.transaction, j.data, out.tx_result);
        if (out.delay_ms > 0 && !out.events.empty()) bt_ctl_sleep(out.delay_ms);
        for (const auto& ev : out.events) deliver_event(cb, ev);
        break;
    }
    case job::EVENT:
        deliver_event(cb, j.bytes);
        break;
    }
}

void worker()
{
    lib& l = L();
    for (;;) {
        std::unique_lock<std::mutex> lk(l.mu);
        l.cv.wait(lk, [&] { return !l.jobs.empty(); });
        job j = std::move(l.jobs.front());
        l.jobs.pop_front();
        const bt_hc_callbacks* cb = l.cb;
        lk.unlock();
        if (cb != nullptr) run_job(cb, j);
    }
}

void post(job j)
{
    lib& l = L();
    std::lock_guard<std::mutex> lk(l.mu);
    if (!l.thread_started) {
        std::thread(worker).detach();
        l.thread_started = true;
    }
    l.jobs.push_back(std::move(j));
    l.cv.notify_one();
}

int hc_init(const bt_hc_callbacks* p_cb, unsigned char* local_bdaddr)
{
    if (p_cb == nullptr || local_bdaddr == nullptr || p_cb->size < sizeof(bt_hc_callbacks)) return -1;
    if (!bt_ctl_init(local_bdaddr)) return -1;
    lib& l = L();
    std::lock_guard<std::mutex> lk(l.mu);
    l.cb = p_cb;
    return 0;
}

void hc_set_power(int on) { bt_ctl_power(on != 0); }

int hc_lpm(int) { return 0; }

void hc_preload(void* transaction) { post({job::PRELOAD, transaction, nullptr, {}}); }

// Nothing is loaded after the firmware here.
void hc_postload(void*) {}

// The command is copied now: the caller may free its buffer once the
// transmit result has come.
int hc_transmit_buf(void* transaction, char* data, int len)
{
    if (data == nullptr || len <= 0) return -1;
    job j{job::TX, transaction, data, {}};
    j.bytes.assign(data, data + len);
    post(std::move(j));
    return 0;
}

void hc_cleanup() {}

const bt_hc_interface hc_if = {
    sizeof(bt_hc_interface), hc_init, hc_set_power, hc_lpm, hc_preload, hc_postload, hc_transmit_buf, hc_cleanup,
};

}  // namespace

bool bt_hc_post_event(std::vector<uint8_t> ev)
{
    {
        lib& l = L();
        std::lock_guard<std::mutex> lk(l.mu);
        if (l.cb == nullptr) return false;
    }
    bt_ctl_trace_evt(ev);
    post({job::EVENT, nullptr, nullptr, std::move(ev)});
    return true;
}

void bt_hc_drop_pending()
{
    lib& l = L();
    std::lock_guard<std::mutex> lk(l.mu);
    l.jobs.clear();
    l.cb = nullptr;
}

extern "C" const bt_hc_interface* bt_hc_get_interface(void) { return &hc_if; }
