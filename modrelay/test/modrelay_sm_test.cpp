// The state-machine engine on a handmade tree, the queue and the timed wait.
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "modrelay/modrelay.h"
#include "modrelay/modrelay_sm.h"

namespace {

// Drives the state-machine engine over a small fixed tree and checks which actions run, in what
// order and with which path left behind; separate cases cover the queue, the timed wait and the
// counted allocator. The fixture fills a transition matrix and installs a log hook, and the engine
// then calls back into enter and leave. Those append short strings to one global list while the
// hook appends log lines to another, and enter reads the newest log line to learn its state. The
// hook must therefore be installed before a machine is created, since creation already runs enter
// actions.
std::vector<std::string> g_calls;
std::vector<std::string> g_log;

// Declared ahead because the state table below stores pointers to both, while their bodies come
// after it.
void enter(modrelay_sm_machine*, int32_t ev, uint32_t data);
void leave(modrelay_sm_machine*, int32_t ev, uint32_t target);

// The tree:  A(1) -> A1(2) -> A1a(3), A1b(4);  A -> A2(5);  B(6) -> B1(7).
// A enters A1 and A1 enters A1a when targeted.
const modrelay_sm_state_row k_states[] = {
    {0, "none", nullptr, nullptr, 0, 0}, {1, "A", enter, leave, 0, 2},   {2, "A1", enter, leave, 1, 3},
    {3, "A1a", enter, leave, 2, 0},      {4, "A1b", enter, leave, 2, 0}, {5, "A2", enter, leave, 1, 0},
    {6, "B", enter, leave, 0, 0},        {7, "B1", enter, leave, 6, 0},
};
// N is the row count of the tree, including the "none" row, and M the number of event columns.
// Event 0 is refused, so usable events are 1 to 5 and column 0 stays unused.
constexpr uint32_t N = 8, M = 6;
// Row is the state, column the event, and the value the target; 0 means no transition in that row.
uint32_t k_matrix[N][M];

// Writes "E<state>/<event>/<data>", so entering state 3 on event 1 with data 7 gives "E3/1/7". The
// callback needs a log line that ends in the state number, and back() needs the log not to be
// empty.
void enter(modrelay_sm_machine*, int32_t ev, uint32_t data)
{
    // The state is found from the log's last "Entering" line.
    g_calls.push_back("E" + g_log.back().substr(g_log.back().rfind(' ') + 1) + "/" + std::to_string(ev) + "/" +
                      std::to_string(data));
}
void leave(modrelay_sm_machine* sm, int32_t ev, uint32_t target)
{
    // The state being left is read as the deepest one on the path, so the engine has to shorten
    // the path after this call, not before it.
    g_calls.push_back("L" + std::to_string(sm->path[sm->depth]) + "/" + std::to_string(ev) + ">" +
                      std::to_string(target));
}

void hook(int, const char* line)
{
    std::string l(line);
    // Without this, enter would cut "3\n" instead of "3" from the line and the expected strings
    // would not match.
    while (!l.empty() && l.back() == '\n')
        l.pop_back();
    g_log.push_back(l);
}

struct Engine : ::testing::Test {
    void SetUp() override
    {
        modrelay_log_hook = hook;
        g_calls.clear();
        g_log.clear();
        // The matrix is a global that outlives each test, so it is cleared before the transitions
        // are set.
        for (auto& row : k_matrix)
            for (auto& t : row)
                t = 0;
        k_matrix[3][1] = 4; // A1a -1-> A1b
        k_matrix[2][2] = 5; // A1 -2-> A2, for both sub-states
        k_matrix[1][3] = 6; // A -3-> B
        k_matrix[7][4] = 1; // B1 -4-> A, ending in A1a
        k_matrix[4][1] = 2; // A1b -1-> A1, ending in A1a
        k_matrix[3][4] = 2; // A1a -4-> A1: itself again
        k_matrix[7][2] = 6; // B1 -2-> B, its ancestor
        k_matrix[6][5] = 7; // B -5-> B1
        k_matrix[5][5] = 99; // out of range counts as none
    }
    void TearDown() override { modrelay_log_hook = nullptr; }
    static std::vector<uint32_t> path(const modrelay_sm_machine* sm)
    {
        // depth is the index of the deepest state, not a count, hence the extra one: depth 2
        // yields three states.
        return std::vector<uint32_t>(sm->path, sm->path + sm->depth + 1);
    }
};

TEST_F(Engine, InitEntersThePathOutermostFirst)
{
    modrelay_sm_machine* sm = modrelay_sm_new(k_states, N, &k_matrix[0][0], M, 3);
    ASSERT_NE(sm, nullptr);
    // The longest chain in the tree is A, A1, A1a, which makes three levels.
    EXPECT_EQ(sm->levels, 3);
    EXPECT_EQ(path(sm), (std::vector<uint32_t>{1, 2, 3}));
    // Entries made at creation carry event 0 and data 0.
    EXPECT_EQ(g_calls, (std::vector<std::string>{"E1/0/0", "E2/0/0", "E3/0/0"}));
    modrelay_sm_free(sm);
}

// (start state, event) -> actions and the path after.
TEST_F(Engine, TransitionsTable)
{
    // Leave strings show the resolved target, not the matrix value: event 1 in state 4 names state
    // 2, which descends to 3, so the expected string is "L4/1>3". A1 contains both ends and is
    // neither left nor entered again.
    struct row {
        const char* what;
        uint32_t start;
        int32_t event;
        std::vector<std::string> calls;
        std::vector<uint32_t> path;
    } rows[] = {
        {"to a sibling", 3, 1, {"L3/1>4", "E4/1/7"}, {1, 2, 4}},
        {"found in the parent's row", 3, 2, {"L3/2>5", "L2/2>5", "E5/2/7"}, {1, 5}},
        {"to a state with initial sub-states", 4, 1, {"L4/1>3", "E3/1/7"}, {1, 2, 3}},
        {"between top-level trees", 3, 3, {"L3/3>6", "L2/3>6", "L1/3>6", "E6/3/7"}, {6}},
        {"into another tree, descending", 7, 4, {"L7/4>3", "L6/4>3", "E1/4/7", "E2/4/7", "E3/4/7"}, {1, 2, 3}},
        {"the target is the current state", 3, 4, {}, {1, 2, 3}},
        {"to an ancestor", 7, 2, {"L7/2>6"}, {6}},
        {"into a sub-state", 6, 5, {"E7/5/7"}, {6, 7}},
        {"no transition anywhere", 6, 1, {}, {6}},
        {"a target out of range", 5, 5, {}, {1, 5}},
    };
    for (const auto& r : rows) {
        modrelay_sm_machine* sm = modrelay_sm_new(k_states, N, &k_matrix[0][0], M, r.start);
        ASSERT_NE(sm, nullptr) << r.what;
        // Drops the entries made on creation, so only the actions of the tested event are
        // compared.
        g_calls.clear();
        // The 7 is the event's data and comes back as the last field of each enter string.
        modrelay_sm_event ev{"EV", r.event, 7};
        modrelay_sm_event_handler(sm, &ev);
        EXPECT_EQ(g_calls, r.calls) << r.what;
        EXPECT_EQ(path(sm), r.path) << r.what;
        EXPECT_EQ(sm->depth, static_cast<int>(r.path.size()) - 1) << r.what;
        modrelay_sm_free(sm);
    }
}

TEST_F(Engine, InvalidEventsChangeNothing)
{
    modrelay_sm_machine* sm = modrelay_sm_new(k_states, N, &k_matrix[0][0], M, 3);
    // The ids sit on both sides of the valid range: 0 and -1 below it, 6 just past the last
    // column, and 100 far beyond.
    for (int32_t id : {0, -1, static_cast<int32_t>(M), 100}) {
        g_calls.clear();
        // Creation logs lines too; clearing them lets the check demand exactly one line for the
        // refused event.
        g_log.clear();
        modrelay_sm_event ev{"EV", id, 0};
        modrelay_sm_event_handler(sm, &ev);
        EXPECT_TRUE(g_calls.empty()) << id;
        ASSERT_EQ(g_log.size(), 1u) << id;
        EXPECT_NE(g_log[0].find("modrelay_sm_event_handler: modrelay_sm_event_handler: Invalid arguments passed"),
                  std::string::npos)
            << g_log[0];
    }
    modrelay_sm_event_handler(sm, nullptr);
    EXPECT_EQ(path(sm), (std::vector<uint32_t>{1, 2, 3}));
    modrelay_sm_free(sm);
}

TEST_F(Engine, DepthsAndCommonAncestors)
{
    modrelay_sm_machine* sm = modrelay_sm_new(k_states, N, &k_matrix[0][0], M, 1);
    struct {
        uint32_t s;
        int depth;
    } depths[] = {{0, -1}, {1, 0}, {2, 1}, {3, 2}, {7, 1}, {8, -1}, {1000, -1}};
    // Depth counts the parents above a state: 3 has 2 and 1 above it, giving 2. State 0, the first
    // id past the table (8) and 1000 give -1.
    for (const auto& d : depths)
        EXPECT_EQ(modrelay_sm_state_depth(sm, d.s), d.depth) << d.s;
    // Each state comes with its depth. States 3 and 5 meet in 1, a state counts as its own
    // ancestor (3 with 1 gives 1), and separate trees, a negative depth or an id outside the table
    // give 0.
    struct {
        uint32_t a;
        int da;
        uint32_t b;
        int db;
        uint32_t want;
    } anc[] = {{3, 2, 4, 2, 2}, {3, 2, 5, 1, 1}, {3, 2, 1, 0, 1}, {3, 2, 7, 1, 0},
               {3, 2, 3, 2, 3}, {3, -1, 4, 2, 0}, {0, 0, 4, 2, 0}, {3, 2, 9, 0, 0}};
    for (const auto& c : anc)
        EXPECT_EQ(modrelay_sm_common_ancestor(sm, c.a, c.da, c.b, c.db), c.want) << c.a << "," << c.b;
    modrelay_sm_free(sm);
}

TEST(Queue, FifoEmptyAndInconsistent)
{
    std::vector<std::string> log;
    // This case has no fixture, so it installs its own hook, which keeps the newline; the checks
    // therefore search within the lines.
    modrelay_log_hook = [](int, const char* l) { g_log.push_back(l); };
    g_log.clear();
    modrelay_queue_head* q = modrelay_queue_new();
    ASSERT_NE(q, nullptr);
    EXPECT_EQ(modrelay_queue_is_empty(q), 1);
    EXPECT_EQ(modrelay_queue_pop(q), nullptr);
    int a = 1, b = 2, c = 3;
    for (int* p : {&a, &b, &c})
        EXPECT_EQ(modrelay_queue_push(q, p), 0);
    EXPECT_EQ(modrelay_queue_is_empty(q), 0);
    EXPECT_EQ(modrelay_queue_pop(q), &a);
    EXPECT_EQ(modrelay_queue_pop(q), &b);
    // Pushing after two pops checks that the tail is still linked correctly: c must come out
    // before the second a.
    EXPECT_EQ(modrelay_queue_push(q, &a), 0);
    EXPECT_EQ(modrelay_queue_pop(q), &c);
    EXPECT_EQ(modrelay_queue_pop(q), &a);
    EXPECT_EQ(modrelay_queue_pop(q), nullptr);
    EXPECT_TRUE(g_log.empty()) << "an empty pop logs nothing";

    // A tail without a head.
    modrelay_queue_node stray{};
    q->tail = &stray;
    int before = modrelay_alloc_count();
    EXPECT_EQ(modrelay_queue_push(q, &a), -1);
    EXPECT_EQ(modrelay_alloc_count(), before) << "the node is given back";
    ASSERT_FALSE(g_log.empty());
    EXPECT_NE(g_log.back().find("modrelay_queue_push: head and tail inconsistent"), std::string::npos);
    EXPECT_EQ(modrelay_queue_is_empty(q), 1);
    EXPECT_EQ(modrelay_queue_pop(q), nullptr);
    EXPECT_NE(g_log.back().find("modrelay_queue_pop  head and tail inconsistent"), std::string::npos);
    // The stray node lives on this stack and was never allocated, so it is unlinked before the
    // head is freed.
    q->tail = nullptr;
    void* p = q;
    modrelay_free(&p);
    modrelay_log_hook = nullptr;
}

TEST(TimedWait, FlagSetBeforeSetLaterAndTimeOut)
{
    using namespace std::chrono;
    modrelay_wait_block w;
    modrelay_wait_block_init(&w);
    // The wait is entered with the mutex held, as a condition variable requires.
    pthread_mutex_lock(&w.mutex);
    w.flag = 1;
    auto t0 = steady_clock::now();
    // A flag already set must return 0 without sleeping, even with this huge timeout.
    EXPECT_EQ(modrelay_timed_wait(&w, 2147483647u), 0);
    EXPECT_LT(steady_clock::now() - t0, milliseconds(100));

    w.flag = 0;
    std::thread producer([&] {
        std::this_thread::sleep_for(milliseconds(30));
        // The test thread still holds the mutex when this thread starts, so the lock is granted
        // only once the wait has released it; the signal cannot fall between the flag check and
        // the sleep.
        pthread_mutex_lock(&w.mutex);
        w.flag = 1;
        pthread_cond_signal(&w.cond);
        pthread_mutex_unlock(&w.mutex);
    });
    EXPECT_EQ(modrelay_timed_wait(&w, 5000), 0);
    // Unlocked before the join, because a producer still waiting for the mutex could otherwise
    // never finish.
    pthread_mutex_unlock(&w.mutex);
    producer.join();

    pthread_mutex_lock(&w.mutex);
    w.flag = 0;
    t0 = steady_clock::now();
    // 1100 ms spans a whole second plus a remainder, so both parts of the deadline count. A
    // timeout returns -3, and the check below allows 10 ms of slack.
    EXPECT_EQ(modrelay_timed_wait(&w, 1100), -3);
    EXPECT_GE(steady_clock::now() - t0, milliseconds(1090));
    pthread_mutex_unlock(&w.mutex);
}

TEST(Memory, CountedAllocation)
{
    int before = modrelay_alloc_count();
    // A zero-size request returns null and is not counted, so there is nothing to free for it.
    EXPECT_EQ(modrelay_malloc(0), nullptr);
    EXPECT_EQ(modrelay_alloc_count(), before);
    void* p = modrelay_malloc(16);
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(static_cast<unsigned char*>(p)[15], 0);
    EXPECT_EQ(modrelay_alloc_count(), before + 1);
    modrelay_free(&p);
    EXPECT_EQ(p, nullptr);
    EXPECT_EQ(modrelay_alloc_count(), before);
    // The first free set p to null, which makes this second one harmless to the count; a null
    // argument is accepted as well.
    modrelay_free(&p);
    modrelay_free(nullptr);
    EXPECT_EQ(modrelay_alloc_count(), before);
}

} // namespace
