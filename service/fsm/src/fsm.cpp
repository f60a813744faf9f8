/*
 * Delivers messages to the current state's handler and carries out the transitions that handlers
 * ask for. fsm_ctor sets only the name, so fsm_start must set the state pointers before the first
 * event.
 */
#include "fsm/fsm.h"

#include "core/core_assert.h"

const fsm_msg fsm_msg_entry = {FSM_SIG_ENTRY};
const fsm_msg fsm_msg_exit = {FSM_SIG_EXIT};

void fsm_init() {}

void fsm_ctor(fsm* p_me, const char* name)
{
    p_me->name = name;
}

void fsm_state_ctor(fsm_state* p_state, const char* name, fsm_handler handler)
{
    p_state->handler = handler;
    p_state->name = name;
}

void fsm_start(fsm* p_me, fsm_state* p_initial)
{
    p_me->p_curr = p_initial;
    p_me->p_next = nullptr;
    p_initial->handler(p_me, &fsm_msg_entry);
}

void fsm_evt(fsm* p_me, const fsm_msg* p_msg)
{
    // A non-zero result leaves a pending transition in place for a later event.
    if (p_me->p_curr->handler(p_me, p_msg) != 0 || p_me->p_next == nullptr) return;
    fsm_state* p_next = p_me->p_next;
    // During this entry p_curr is still the old state and p_next is still set, so asking for
    // another transition here asserts.
    p_next->handler(p_me, &fsm_msg_entry);
    p_me->p_curr = p_next;
    p_me->p_next = nullptr;
}

void fsm_state_tran(fsm* p_me, fsm_state* p_next)
{
    FYX_ASSERT(p_me->p_next == nullptr);
    p_me->p_curr->handler(p_me, &fsm_msg_exit);
    p_me->p_next = p_next;
}

void fsm_state_init(fsm* p_me, fsm_state* p_next)
{
    FYX_ASSERT(p_me->p_next == nullptr);
    p_me->p_next = p_next;
}

fsm_state* fsm_state_curr(fsm* p_me)
{
    return p_me->p_curr;
}

int32_t fsm_evt_get(const fsm_msg* p_msg)
{
    return p_msg->sig;
}
