// The event loop: poll() on the wake-up pipe and the registered clients.
// The pollfd set is rebuilt from the client list on every pass, so a client
// added or removed anywhere is seen from the next pass on.
#include "core/core.h"

#include <fcntl.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <mutex>
#include <new>
#include <thread>
#include <utility>
#include <vector>

#include "core/core_assert.h"
#include "os/os.h"
#include "rev/rev.h"
#include "tmr/tmr.h"

namespace {

struct core_dfc_rec {
    slnk lnk;
    core_fn fn;
    uintptr_t arg1;
    uintptr_t arg2;
};

// tmr_lnk first: the timer hands back the record's own address.
struct core_tmr_rec {
    tmr_lnk lnk;
    core_fn fn;
    uintptr_t arg1;
    uintptr_t arg2;
};

rev_item qarn_rev, bld_date, bld_time;

std::mutex core_dfc_mutex;
slnk core_dfc_head;
slnk* core_dfc_tail = &core_dfc_head;
bool core_started;  // under core_dfc_mutex, so no call queued at start is missed
int core_pfd[2] = {-1, -1};

std::mutex core_rcc_mutex;
std::condition_variable core_rcc_idle;
slnk core_rcc_head;
core_rcc* core_rcc_running;     // the client whose callback runs now
std::thread::id core_loop_thread;
// Clients whose descriptor poll() reported invalid; skipped until re-registered.
std::vector<std::pair<core_rcc*, int>> core_rcc_nval;

struct pass_entry {
    core_rcc* clnt;
    int fd;
};
std::vector<pollfd> core_fds;        // loop thread only
std::vector<pass_entry> core_pass;   // loop thread only

void wake()
{
    char c = 'x';
    (void)os_write(core_pfd[1], &c, 1);  // a full pipe already wakes the loop
}

void core_tmr_cb(tmr_lnk* p_lnk, uint32_t)
{
    auto* p_ct = reinterpret_cast<core_tmr_rec*>(p_lnk);
    core_dfc(p_ct->fn, p_ct->arg1, p_ct->arg2, 0);
    delete p_ct;
}

core_dfc_rec* core_dfc_pop()
{
    std::lock_guard lock(core_dfc_mutex);
    auto* p = reinterpret_cast<core_dfc_rec*>(slnk_remove_next(&core_dfc_head));
    if (!core_dfc_head.p_next)
        core_dfc_tail = &core_dfc_head;
    return p;
}

void run_dfcs()
{
    while (core_dfc_rec* p = core_dfc_pop()) {
        p->fn(p->arg1, p->arg2);
        delete p;
    }
}

void drain_pipe()
{
    char buf[64];
    for (;;) {
        ssize_t n = os_read(core_pfd[0], buf, sizeof buf);
        if (n > 0)
            continue;
        if (n < 0 && errno == EINTR)
            continue;
        break;  // would block (or nothing more to read)
    }
}

bool listed_locked(const core_rcc* p_clnt)
{
    for (slnk* p = core_rcc_head.p_next; p; p = p->p_next)
        if (p == &p_clnt->lnk)
            return true;
    return false;
}

bool nval_locked(const core_rcc* p_clnt, int fd)
{
    return std::find(core_rcc_nval.begin(), core_rcc_nval.end(),
                     std::pair<core_rcc*, int>(const_cast<core_rcc*>(p_clnt), fd)) !=
           core_rcc_nval.end();
}

void forget_nval_locked(const core_rcc* p_clnt)
{
    std::erase_if(core_rcc_nval, [p_clnt](const auto& e) { return e.first == p_clnt; });
}

void set_nonblock(int fd)
{
    int flags = os_fcntl(fd, F_GETFL);
    FYX_ASSERT(flags != -1);
    FYX_ASSERT(os_fcntl(fd, F_SETFL, flags | O_NONBLOCK) != -1);
}

// Steps before the first pass; -1 when there is no wake-up pipe.
int core_begin()
{
    int pfd[2];
    if (os_pipe(pfd) != 0)
        return -1;
    set_nonblock(pfd[0]);
    set_nonblock(pfd[1]);
    {
        std::lock_guard lock(core_dfc_mutex);
        core_pfd[0] = pfd[0];
        core_pfd[1] = pfd[1];
        core_started = true;
    }
    {
        std::lock_guard lock(core_rcc_mutex);
        core_loop_thread = std::this_thread::get_id();
    }
    run_dfcs();
    return 0;
}

void call_client(core_rcc* p_clnt, int fd, short revents)
{
    std::unique_lock lock(core_rcc_mutex);
    if (!listed_locked(p_clnt) || p_clnt->fd != fd)
        return;  // removed, or reopened on another descriptor, meanwhile
    if (revents & POLLNVAL) {
        core_rcc_nval.emplace_back(p_clnt, fd);
        return;
    }
    if (!(revents & (POLLIN | POLLHUP | POLLERR)))
        return;
    core_fn cb = p_clnt->cb;
    uintptr_t a1 = p_clnt->arg1, a2 = p_clnt->arg2;
    core_rcc_running = p_clnt;
    lock.unlock();
    cb(a1, a2);
    lock.lock();
    core_rcc_running = nullptr;
    core_rcc_idle.notify_all();
}

void core_one_pass(int timeout_ms)
{
    core_fds.clear();
    core_pass.clear();
    core_fds.push_back({core_pfd[0], POLLIN, 0});
    {
        std::lock_guard lock(core_rcc_mutex);
        core_loop_thread = std::this_thread::get_id();
        for (slnk* p = core_rcc_head.p_next; p; p = p->p_next) {
            auto* c = reinterpret_cast<core_rcc*>(p);
            if (c->fd == -1 || nval_locked(c, c->fd))
                continue;
            core_fds.push_back({c->fd, POLLIN, 0});
            core_pass.push_back({c, c->fd});
        }
    }
    int n;
    do
        n = os_poll(core_fds.data(), core_fds.size(), timeout_ms);
    while (n < 0 && errno == EINTR);
    if (n <= 0)
        return;
    if (core_fds[0].revents & POLLIN) {
        drain_pipe();
        run_dfcs();
    }
    for (size_t i = 0; i < core_pass.size(); i++)
        if (core_fds[i + 1].revents)
            call_client(core_pass[i].clnt, core_pass[i].fd, core_fds[i + 1].revents);
}

bool loop_started()
{
    std::lock_guard lock(core_dfc_mutex);
    return core_started;
}

void core_setup()
{
    {
        std::lock_guard lock(core_dfc_mutex);
        while (auto* p = reinterpret_cast<core_dfc_rec*>(slnk_remove_next(&core_dfc_head)))
            delete p;
        slnk_init(&core_dfc_head);
        core_dfc_tail = &core_dfc_head;
    }
    std::lock_guard lock(core_rcc_mutex);
    slnk_init(&core_rcc_head);
    core_rcc_nval.clear();
}

} // namespace

void core_init(const char* version_text)
{
    rev_init();
    rev_add(&qarn_rev, "qarn_rev", version_text);
    rev_add(&bld_date, "bld_date", core_build_date());
    rev_add(&bld_time, "bld_time", core_build_time());
    core_setup();
}

void core_dfc(core_fn fn, uintptr_t arg1, uintptr_t arg2, uint32_t delay_us)
{
    FYX_ASSERT(fn);
    if (delay_us && loop_started()) {
        auto* p_ct = new (std::nothrow) core_tmr_rec;
        FYX_ASSERT(p_ct != nullptr);
        p_ct->fn = fn;
        p_ct->arg1 = arg1;
        p_ct->arg2 = arg2;
        tmr_cb_add(&p_ct->lnk, core_tmr_cb, delay_us);
        return;
    }
    auto* p_dfc = new (std::nothrow) core_dfc_rec;
    FYX_ASSERT(p_dfc != nullptr);
    p_dfc->fn = fn;
    p_dfc->arg1 = arg1;
    p_dfc->arg2 = arg2;
    std::lock_guard lock(core_dfc_mutex);
    slnk_insert(core_dfc_tail, &p_dfc->lnk);
    core_dfc_tail = &p_dfc->lnk;
    if (core_started)
        wake();
}

void core_add_rd_cb_client(core_rcc* p_clnt)
{
    FYX_ASSERT(p_clnt);
    FYX_ASSERT(p_clnt->cb);
    {
        std::lock_guard lock(core_rcc_mutex);
        forget_nval_locked(p_clnt);
        // A second add would make the list a cycle and hang the loop.
        if (!listed_locked(p_clnt))
            slnk_add(&core_rcc_head, &p_clnt->lnk);
    }
    // The loop may be asleep in poll() without this descriptor.
    std::lock_guard lock(core_dfc_mutex);
    if (core_started)
        wake();
}

void core_rm_rd_cb_client(core_rcc* p_clnt)
{
    FYX_ASSERT(p_clnt);
    {
        std::unique_lock lock(core_rcc_mutex);
        slnk_remove(&core_rcc_head, &p_clnt->lnk);
        forget_nval_locked(p_clnt);
        // From inside a callback the loop is not calling anyone else; from
        // another thread, wait out a running callback of this client.
        if (std::this_thread::get_id() != core_loop_thread)
            core_rcc_idle.wait(lock, [p_clnt] { return core_rcc_running != p_clnt; });
    }
    // Stop watching the descriptor now; the caller may close it next.
    std::lock_guard lock(core_dfc_mutex);
    if (core_started)
        wake();
}

int core_start()
{
    if (core_begin() < 0)
        return -1;
    for (;;)
        core_one_pass(-1);
}

bool core_on_loop_thread()
{
    std::lock_guard lock(core_rcc_mutex);
    return core_loop_thread == std::this_thread::get_id();
}

int core_run_once(int timeout_ms)
{
    if (!loop_started() && core_begin() < 0)
        return -1;
    core_one_pass(timeout_ms);
    return 0;
}

void core_test_reset()
{
    {
        std::lock_guard lock(core_dfc_mutex);
        if (core_started) {
            os_close(core_pfd[0]);
            os_close(core_pfd[1]);
            core_pfd[0] = core_pfd[1] = -1;
            core_started = false;
        }
    }
    core_setup();
}
