/*
 * Ring buffer guarded by one mutex, with a condition variable for each direction of waiting. The
 * ring is empty when wr equals rd and full when advancing wr would make it equal rd. A put copies
 * in at wr and signals not_empty, a get copies out at rd and signals not_full. The try forms use
 * the same indexes and signals, so they mix freely with the blocking ones. queue_start must have
 * succeeded before an element is moved.
 */
#include "queue/queue.h"

#include <cstdlib>
#include <cstring>

#include "core/core_assert.h"
#include "os/os.h"

void queue_init() {}

int queue_start(queue* p_q, int capacity, int el_size)
{
    if (p_q == nullptr || capacity < 1 || el_size < 1) return -1;
    // One slot always stays unused, so that wr == rd can only mean empty; capacity 50 gives 51
    // slots.
    size_t slots = static_cast<size_t>(capacity) + 1;
    // Keeps the slot count within int and the malloc product within size_t. A capacity of
    // INT32_MAX needs 2147483648 slots and is refused.
    if (slots > INT32_MAX || slots > SIZE_MAX / static_cast<size_t>(el_size)) return -1;
    auto* p_buf = static_cast<uint8_t*>(std::malloc(slots * static_cast<size_t>(el_size)));
    // Nothing in the record has been written yet, so a failed start leaves it as it was.
    if (p_buf == nullptr) return -1;
    p_q->p_buf = p_buf;
    p_q->slots = static_cast<int>(slots);
    p_q->el_size = el_size;
    p_q->wr = 0;
    p_q->rd = 0;
    pthread_mutex_init(&p_q->lock, nullptr);
    os_cond_init(&p_q->not_full);
    os_cond_init(&p_q->not_empty);
    return 1;
}

int queue_put(queue* p_q, const void* p_el, int length)
{
    if (p_q == nullptr || p_el == nullptr || length > p_q->el_size) return -1;
    FYX_ASSERT(p_q->p_buf != nullptr);
    pthread_mutex_lock(&p_q->lock);
    while ((p_q->wr + 1) % p_q->slots == p_q->rd) pthread_cond_wait(&p_q->not_full, &p_q->lock);
    // The wait sits in a loop because another producer may take the freed slot before this thread
    // has the lock again.
    std::memcpy(p_q->p_buf + static_cast<size_t>(p_q->wr) * p_q->el_size, p_el, p_q->el_size);
    p_q->wr = (p_q->wr + 1) % p_q->slots;
    // One new element can serve one consumer, so a signal is enough.
    pthread_cond_signal(&p_q->not_empty);
    pthread_mutex_unlock(&p_q->lock);
    return 1;
}

int queue_get(queue* p_q, void* p_el, int length)
{
    if (p_q == nullptr || p_el == nullptr || length > p_q->el_size) return -1;
    FYX_ASSERT(p_q->p_buf != nullptr);
    pthread_mutex_lock(&p_q->lock);
    while (p_q->wr == p_q->rd) pthread_cond_wait(&p_q->not_empty, &p_q->lock);
    std::memcpy(p_el, p_q->p_buf + static_cast<size_t>(p_q->rd) * p_q->el_size, p_q->el_size);
    // Moved only after the copy, under the same lock, so no producer can overwrite the slot while
    // it is read. With 4 slots index 3 wraps to 0.
    p_q->rd = (p_q->rd + 1) % p_q->slots;
    pthread_cond_signal(&p_q->not_full);
    pthread_mutex_unlock(&p_q->lock);
    return 1;
}

int queue_try_put(queue* p_q, const void* p_el, int length)
{
    if (p_q == nullptr || p_el == nullptr || length > p_q->el_size) return -1;
    FYX_ASSERT(p_q->p_buf != nullptr);
    pthread_mutex_lock(&p_q->lock);
    int r = 0;
    // The full test of queue_put made once instead of in a wait loop; r stays 0 when there is no
    // room.
    if ((p_q->wr + 1) % p_q->slots != p_q->rd) {
        std::memcpy(p_q->p_buf + static_cast<size_t>(p_q->wr) * p_q->el_size, p_el, p_q->el_size);
        p_q->wr = (p_q->wr + 1) % p_q->slots;
        pthread_cond_signal(&p_q->not_empty);
        r = 1;
    }
    pthread_mutex_unlock(&p_q->lock);
    return r;
}

int queue_try_get(queue* p_q, void* p_el, int length)
{
    if (p_q == nullptr || p_el == nullptr || length > p_q->el_size) return -1;
    FYX_ASSERT(p_q->p_buf != nullptr);
    pthread_mutex_lock(&p_q->lock);
    int r = 0;
    if (p_q->wr != p_q->rd) {
        std::memcpy(p_el, p_q->p_buf + static_cast<size_t>(p_q->rd) * p_q->el_size, p_q->el_size);
        p_q->rd = (p_q->rd + 1) % p_q->slots;
        // Needed here too, as a producer may be waiting in queue_put for this slot.
        pthread_cond_signal(&p_q->not_full);
        r = 1;
    }
    pthread_mutex_unlock(&p_q->lock);
    return r;
}
