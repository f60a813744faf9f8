// The state-machine engine, the queue and the timed wait under the SGLTE
// logic and the indication thread. Nothing here locks: a machine is used by
// one thread after its creation, and each queue is guarded by the mutex of
// the wait block beside it.
#pragma once

#include <pthread.h>

#include <cstdint>

struct modrelay_sm_machine;
using modrelay_sm_enter_fn = void (*)(modrelay_sm_machine* sm, int32_t event_id, uint32_t data);
using modrelay_sm_leave_fn = void (*)(modrelay_sm_machine* sm, int32_t event_id, uint32_t target);

// Row s of the state table describes state s; row 0 stands for no state.
struct modrelay_sm_state_row {
    uint32_t id;
    const char* name;
    modrelay_sm_enter_fn enter;
    modrelay_sm_leave_fn leave;
    uint32_t parent;  // 0 for a top-level state
    uint32_t initial; // entered when this state is a target; 0 none
};

struct modrelay_sm_machine {
    uint32_t initial_state;
    uint32_t* path; // path[k]: the active state at depth k
    int levels;
    int depth; // of the deepest active state
    uint32_t n_states;
    const modrelay_sm_state_row* states;
    uint32_t n_events;
    const uint32_t** rows; // rows[s][e]: the target of event e in state s, 0 none
};

struct modrelay_sm_event {
    const char* name;
    int32_t id;
    uint32_t data;
};

modrelay_sm_machine* modrelay_sm_new(const modrelay_sm_state_row* states, uint32_t n, const uint32_t* matrix,
                                     uint32_t m, uint32_t initial);
int modrelay_sm_init(modrelay_sm_machine* sm, const modrelay_sm_state_row* states, uint32_t n, const uint32_t* matrix,
                     uint32_t m, uint32_t initial);
void modrelay_sm_event_handler(modrelay_sm_machine* sm, const modrelay_sm_event* ev);
int modrelay_sm_state_config_valid(const modrelay_sm_machine* sm);
int modrelay_sm_state_depth(const modrelay_sm_machine* sm, uint32_t state);
uint32_t modrelay_sm_common_ancestor(const modrelay_sm_machine* sm, uint32_t a, int depth_a, uint32_t b, int depth_b);
void modrelay_sm_free(modrelay_sm_machine* sm);

// A FIFO of opaque pointers; it owns its nodes, never the data.
struct modrelay_queue_node {
    void* data;
    modrelay_queue_node* prev;
    modrelay_queue_node* next;
};
struct modrelay_queue_head {
    modrelay_queue_node* head;
    modrelay_queue_node* tail;
};

modrelay_queue_head* modrelay_queue_new();
int modrelay_queue_push(modrelay_queue_head* q, void* data);
void* modrelay_queue_pop(modrelay_queue_head* q);
int modrelay_queue_consistent(const modrelay_queue_head* q);
int modrelay_queue_is_empty(const modrelay_queue_head* q);

// A flag behind a mutex and a condition that waits on the monotonic clock.
struct modrelay_wait_block {
    int flag;
    pthread_mutex_t mutex;
    pthread_cond_t cond;
};
void modrelay_wait_block_init(modrelay_wait_block* w);
// With w->mutex held: 0 once the flag is set, -3 when timeout_ms passes first.
int modrelay_timed_wait(modrelay_wait_block* w, uint32_t timeout_ms);
