/*
 * Checks the order of exit and entry and the life of a pending transition with a machine of two
 * states. Both states share one handler, which picks its behaviour by signal and writes to g_log,
 * and the tests compare that log with the machine's pointers. The fixture starts the machine in
 * g_a before each test.
 */
#include "fsm/fsm.h"

#include <gtest/gtest.h>

#include <string>

namespace {

enum : int32_t { SIG_GO = 1, SIG_GO_UNHANDLED = 2, SIG_OTHER = 3, SIG_GO_TWICE = 4 };

std::string g_log;
fsm_state g_a;
fsm_state g_b;

// Picks the state that is not current, so the same signal works in both directions.
fsm_state* other(fsm* p_me)
{
    return fsm_state_curr(p_me) == &g_a ? &g_b : &g_a;
}

int handler(fsm* p_me, const fsm_msg* p_msg)
{
    // Which state's handler runs is the one the engine chose to call; log it
    // by the state it stands for.
    const char* who = p_me->p_curr == &g_a ? "a" : "b";
    switch (fsm_evt_get(p_msg)) {
    // Logged without a state name: during a transition p_curr still points to the state being
    // left.
    case FSM_SIG_ENTRY: g_log += "entry,"; return 0;
    case FSM_SIG_EXIT: g_log += std::string("exit:") + who + ","; return 0;
    case SIG_GO: fsm_state_tran(p_me, other(p_me)); return 0;
    // Asks for the transition but returns 1, so the exit runs while the entry has to wait.
    case SIG_GO_UNHANDLED: fsm_state_tran(p_me, other(p_me)); return 1;
    // The second request finds the first still pending and hits the assert.
    case SIG_GO_TWICE:
        fsm_state_tran(p_me, other(p_me));
        fsm_state_tran(p_me, other(p_me));
        return 0;
    default: g_log += std::string("other:") + who + ","; return 1;
    }
}

struct FsmTest : ::testing::Test {
    fsm m{};
    void SetUp() override
    {
        g_log.clear();
        fsm_ctor(&m, "test");
        fsm_state_ctor(&g_a, "a", handler);
        fsm_state_ctor(&g_b, "b", handler);
        // Leaves "entry," in the log, which is why tests clear it before sending their own events.
        fsm_start(&m, &g_a);
    }
};

TEST_F(FsmTest, StartSendsEntryOnly)
{
    EXPECT_EQ(g_log, "entry,");
    EXPECT_EQ(fsm_state_curr(&m), &g_a);
    EXPECT_EQ(m.p_next, nullptr);
    EXPECT_STREQ(m.name, "test");
    EXPECT_STREQ(g_a.name, "a");
}

TEST_F(FsmTest, TransitionRunsExitThenEntry)
{
    g_log.clear();
    fsm_msg go{SIG_GO};
    fsm_evt(&m, &go);
    EXPECT_EQ(g_log, "exit:a,entry,");
    EXPECT_EQ(fsm_state_curr(&m), &g_b);
    EXPECT_EQ(m.p_next, nullptr);

    g_log.clear();
    fsm_msg other_msg{SIG_OTHER};
    fsm_evt(&m, &other_msg);
    EXPECT_EQ(g_log, "other:b,");
    EXPECT_EQ(fsm_state_curr(&m), &g_b);
}

TEST_F(FsmTest, UnhandledTransitionStaysPendingUntilHandledEvent)
{
    g_log.clear();
    fsm_msg go{SIG_GO_UNHANDLED};
    fsm_evt(&m, &go);
    EXPECT_EQ(g_log, "exit:a,");
    EXPECT_EQ(fsm_state_curr(&m), &g_a);
    EXPECT_EQ(m.p_next, &g_b);

    fsm_msg other_msg{SIG_OTHER};  // returns non-zero: still pending
    fsm_evt(&m, &other_msg);
    EXPECT_EQ(m.p_next, &g_b);

    g_log.clear();
    // The first "entry" is this message itself, handled by the current state g_a; the second is
    // the one the machine sends to g_b.
    fsm_evt(&m, &fsm_msg_entry);  // any event handled with 0 completes it
    EXPECT_EQ(g_log, "entry,entry,");
    EXPECT_EQ(fsm_state_curr(&m), &g_b);
    EXPECT_EQ(m.p_next, nullptr);
}

TEST_F(FsmTest, StateInitSetsPendingWithoutExit)
{
    g_log.clear();
    fsm_state_init(&m, &g_b);
    EXPECT_EQ(g_log, "");
    fsm_msg other_msg{SIG_OTHER};
    // The handler returns 1 for this signal, so the state set above stays pending.
    fsm_evt(&m, &other_msg);
    EXPECT_EQ(fsm_state_curr(&m), &g_a);
    // Sent as an ordinary event, the exit message is handled with 0 and so completes the change.
    fsm_evt(&m, &fsm_msg_exit);
    EXPECT_EQ(fsm_state_curr(&m), &g_b);
}

TEST_F(FsmTest, SecondPendingTransitionAsserts)
{
    fsm_msg twice{SIG_GO_TWICE};
    EXPECT_EXIT(fsm_evt(&m, &twice), ::testing::ExitedWithCode(1), "");
    EXPECT_EXIT(
        {
            fsm_state_init(&m, &g_b);
            fsm_state_init(&m, &g_a);
        },
        ::testing::ExitedWithCode(1), "");
}

}  // namespace
