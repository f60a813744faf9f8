// Bounded blocking queue of fixed-size elements between threads. The record
// belongs to the user; queue_start allocates the buffer, which is never freed.
// Any number of producers and consumers.
#pragma once

#include <pthread.h>

#include <cstdint>

struct queue {
    pthread_mutex_t lock;
    pthread_cond_t not_full;
    pthread_cond_t not_empty;
    int slots;    // capacity + 1
    int el_size;  // bytes
    int wr;
    int rd;
    uint8_t* p_buf;
};

void queue_init();
// 1, or -1 for bad arguments or no memory.
int queue_start(queue* p_q, int capacity, int el_size);
// Both copy one whole element (el_size bytes) whatever length is; length only
// guards against asking for more than an element (-1). They wait while the
// queue is full (put) or empty (get) and return 1.
int queue_put(queue* p_q, const void* p_el, int length);
int queue_get(queue* p_q, void* p_el, int length);
// The same without waiting: 1, 0 when the queue is full (put) or empty
// (get), -1 for bad arguments. For producers that must never block.
int queue_try_put(queue* p_q, const void* p_el, int length);
int queue_try_get(queue* p_q, void* p_el, int length);
