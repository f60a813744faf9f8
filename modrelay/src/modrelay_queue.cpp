// The FIFO of opaque pointers and the timed wait.
#define MODRELAY_SRC "modrelay_queue"

#include <cerrno>
#include <ctime>

#include "modrelay/modrelay.h"
#include "modrelay/modrelay_sm.h"
#include "os/os.h"

// The list links and ends need no setting up: modrelay_malloc hands out zeroed memory, and head
// and tail both null is the empty state.
modrelay_queue_head* modrelay_queue_new()
{
    auto* q = static_cast<modrelay_queue_head*>(modrelay_malloc(sizeof(modrelay_queue_head)));
    if (!q)
        MR_ERR("%s: Allocation failed\n", __func__);
    return q;
}

// Looks at the two ends only, in constant time: either both are null, or both exist and nothing
// lies beyond them. Links in the middle are not checked.
int modrelay_queue_consistent(const modrelay_queue_head* q)
{
    if (!q)
        return 0;
    if (!q->head)
        return q->tail == nullptr;
    return q->tail && !q->head->prev && !q->tail->next;
}

// A null or inconsistent queue also counts as empty.
int modrelay_queue_is_empty(const modrelay_queue_head* q)
{
    return !modrelay_queue_consistent(q) || q->tail == nullptr ? 1 : 0;
}

// On -1 the queue is unchanged and the data stays with the caller.
int modrelay_queue_push(modrelay_queue_head* q, void* data)
{
    auto* node = static_cast<modrelay_queue_node*>(modrelay_malloc(sizeof(modrelay_queue_node)));
    if (!node) {
        MR_ERR("%s: Allocation failed", __func__);
        return -1;
    }
    node->data = data;
    if (!modrelay_queue_consistent(q)) {
        MR_ERR("%s: head and tail inconsistent", __func__);
        modrelay_free(reinterpret_cast<void**>(&node));
        return -1;
    }
    if (!q->tail) {
        q->head = q->tail = node;
    } else {
        node->prev = q->tail;
        q->tail->next = node;
        q->tail = node;
    }
    return 0;
}

// Null means an empty queue, an inconsistent one, or a stored null pointer. Only the node is
// freed, not the data.
void* modrelay_queue_pop(modrelay_queue_head* q)
{
    if (!modrelay_queue_consistent(q)) {
        MR_ERR("%s  head and tail inconsistent", __func__);
        return nullptr;
    }
    if (!q->head)
        return nullptr;
    modrelay_queue_node* node = q->head;
    q->head = node->next;
    if (q->head)
        q->head->prev = nullptr;
    else
        q->tail = nullptr;
    void* data = node->data;
    modrelay_free(reinterpret_cast<void**>(&node));
    return data;
}

void modrelay_wait_block_init(modrelay_wait_block* w)
{
    w->flag = 0;
    pthread_mutex_init(&w->mutex, nullptr);
    os_cond_init(&w->cond);
}

// The caller holds w->mutex. The flag is left set on success, and a flag already set returns 0
// without waiting.
int modrelay_timed_wait(modrelay_wait_block* w, uint32_t timeout_ms)
{
    // On the monotonic clock: a change of the time of day moves no deadline.
    timespec at{};
    os_clock_gettime(CLOCK_MONOTONIC, &at);
    // With 1500 ms and tv_nsec at 700000000, ns is 1200000000, so tv_sec grows by 1 + 1 and
    // tv_nsec becomes 200000000.
    long long ns = at.tv_nsec + static_cast<long long>(timeout_ms % 1000) * 1000000;
    at.tv_sec += static_cast<time_t>(timeout_ms / 1000 + ns / 1000000000);
    at.tv_nsec = static_cast<long>(ns % 1000000000);
    // The deadline is absolute, so a wakeup with the flag still 0 waits again without extending
    // the timeout.
    while (w->flag == 0) {
        if (os_cond_timedwait(&w->cond, &w->mutex, &at) == ETIMEDOUT)
            return -3;
    }
    return 0;
}
