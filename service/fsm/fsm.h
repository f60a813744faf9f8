// Minimal flat state machine. A state is a handler; a transition runs the old
// state's exit at once and the new state's entry once the handler that asked
// for it returns 0. No lock: drive a machine from one thread at a time.
#pragma once

#include <cstdint>

// Users put their own data after the signal number.
struct fsm_msg {
    int32_t sig;
};

enum : int32_t {
    FSM_SIG_ENTRY = -2,
    FSM_SIG_EXIT = -3,
};

extern const fsm_msg fsm_msg_entry;
extern const fsm_msg fsm_msg_exit;

struct fsm;

// Returns 0 when it handled the message.
using fsm_handler = int (*)(fsm* p_me, const fsm_msg* p_msg);

struct fsm_state {
    fsm_handler handler;
    const char* name;
};

struct fsm {
    const char* name;
    fsm_state* p_curr;
    fsm_state* p_next;  // pending transition, or null
};

void fsm_init();
void fsm_ctor(fsm* p_me, const char* name);
void fsm_state_ctor(fsm_state* p_state, const char* name, fsm_handler handler);
void fsm_start(fsm* p_me, fsm_state* p_initial);
void fsm_evt(fsm* p_me, const fsm_msg* p_msg);
// From a handler: exit of the current state now, entry of p_next later.
void fsm_state_tran(fsm* p_me, fsm_state* p_next);
// Sets the pending state without an exit.
void fsm_state_init(fsm* p_me, fsm_state* p_next);
fsm_state* fsm_state_curr(fsm* p_me);
int32_t fsm_evt_get(const fsm_msg* p_msg);
