// Stand-in task kernel: every task is a detached thread; GKI_run parks its
// task for good. Task records live for the process, as the threads do.
#include "nfc_nci/gki.h"

#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>

namespace {

constexpr uint8_t TASKS = 8;
constexpr uint8_t NO_TASK = 0xff;

struct kernel {
    std::mutex mt;
    bool running[TASKS] = {};
    std::string names[TASKS];
    std::condition_variable parked;  // GKI_run waits here, nothing signals it
};
kernel& k()
{
    static kernel* one = new kernel;  // outlives every task thread
    return *one;
}

thread_local uint8_t self_id = NO_TASK;

}  // namespace

extern "C" {

void GKI_init(void) { k(); }
void GKI_enable(void) {}

uint8_t GKI_create_task(gki_task_fn entry, uint8_t task_id, const char* name, uint16_t*, uint16_t,
                        pthread_cond_t* start_cond, pthread_mutex_t* start_mutex)
{
    if (entry == nullptr || task_id >= TASKS) return GKI_FAILURE;
    {
        std::lock_guard<std::mutex> l(k().mt);
        if (k().running[task_id]) return GKI_FAILURE;
        k().running[task_id] = true;
        k().names[task_id] = name ? name : "";
    }
    std::thread([=] {
        self_id = task_id;
        if (start_cond != nullptr && start_mutex != nullptr) {
            pthread_mutex_lock(start_mutex);
            pthread_cond_broadcast(start_cond);
            pthread_mutex_unlock(start_mutex);
        }
        entry(0);
        std::lock_guard<std::mutex> l(k().mt);
        k().running[task_id] = false;
    }).detach();
    return GKI_SUCCESS;
}

void GKI_run(void*)
{
    std::unique_lock<std::mutex> l(k().mt);
    for (;;) k().parked.wait(l);
}

void GKI_exit_task(uint8_t task_id)
{
    if (task_id >= TASKS) return;
    std::lock_guard<std::mutex> l(k().mt);
    k().running[task_id] = false;
}

uint8_t GKI_get_taskid(void) { return self_id; }

}  // extern "C"
