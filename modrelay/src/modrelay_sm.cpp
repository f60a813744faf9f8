// The hierarchical state-machine engine: tables in, leave and enter actions
// in order out.
#define MODRELAY_SRC "modrelay_sm"

#include "modrelay/modrelay_sm.h"

#include <algorithm>

#include "modrelay/modrelay.h"

namespace {

// State 0 and any number from n_states up count as "no state". With n_states 5 the real ones are 1
// to 4. The value 0 therefore ends a parent chain and, in a transition row or an initial field,
// means there is none.
bool real_state(const modrelay_sm_machine* sm, uint32_t s) { return s != 0 && s < sm->n_states; }
uint32_t parent_of(const modrelay_sm_machine* sm, uint32_t s) { return sm->states[s].parent; }

} // namespace

// Counts the parent steps from the state to its root, starting at -1 so that a root gives 0. If 3
// has parent 2, 2 has parent 1 and 1 has parent 0, the depth of 3 is 2. An unreal state gives -1.
int modrelay_sm_state_depth(const modrelay_sm_machine* sm, uint32_t state)
{
    if (!sm || !real_state(sm, state))
        return -1;
    int depth = -1;
    // The bound by n_states ends the walk even if the parent links form a loop.
    for (uint32_t s = state; real_state(sm, s) && depth < static_cast<int>(sm->n_states); s = parent_of(sm, s))
        ++depth;
    return depth;
}

// da and db must be the depths of a and b. The deeper state climbs until both stand at one depth,
// then both climb together until they meet. If one state is an ancestor of the other, that
// ancestor itself is returned; 0 means the two share no state.
uint32_t modrelay_sm_common_ancestor(const modrelay_sm_machine* sm, uint32_t a, int da, uint32_t b, int db)
{
    if (!sm || da < 0 || db < 0 || !real_state(sm, a) || !real_state(sm, b))
        return 0;
    while (da > db && real_state(sm, a)) {
        a = parent_of(sm, a);
        --da;
    }
    while (db > da && real_state(sm, b)) {
        b = parent_of(sm, b);
        --db;
    }
    // Example: a is 3 under 2 under 1, b is 4 under 1. The first loop lifts a to 2, then 2 and 4
    // differ, both move up, and 1 is returned.
    for (int left = da; left >= 0 && real_state(sm, a) && real_state(sm, b); --left) {
        if (a == b)
            return a;
        a = parent_of(sm, a);
        b = parent_of(sm, b);
    }
    return 0;
}

// Checks the depth and the slots above the current state. The innermost slot is not looked at
// here; the event handler tests it itself. sm must not be null.
int modrelay_sm_state_config_valid(const modrelay_sm_machine* sm)
{
    if (sm->depth < 0 || sm->depth >= sm->levels) {
        MR_ERR("%s: Invalid depth current state depth %d", __func__, sm->depth);
        return 0;
    }
    for (int k = 0; k < sm->depth; ++k)
        if (!real_state(sm, sm->path[k]))
            return 0;
    return 1;
}

// Keeps pointers into states and matrix without copying them, so both tables must outlive the
// machine. The caller gets -1 with the row table freed when the path cannot be allocated.
int modrelay_sm_init(modrelay_sm_machine* sm, const modrelay_sm_state_row* states, uint32_t n, const uint32_t* matrix,
                     uint32_t m, uint32_t initial)
{
    if (!sm || !states || !matrix || n == 0) {
        MR_ERR("%s: Unable to allocate memory for state machine", __func__);
        return -1;
    }
    sm->rows = static_cast<const uint32_t**>(modrelay_malloc(n * sizeof(uint32_t*)));
    if (!sm->rows) {
        MR_ERR("%s: Unable to allocate memory for state machine", __func__);
        return -1;
    }
    sm->states = states;
    sm->n_states = n;
    sm->n_events = m;
    sm->initial_state = initial;
    // The matrix is flat, one row of m events for each state. With m = 4 the row of state 2 starts
    // at element 8.
    for (uint32_t s = 0; s < n; ++s)
        sm->rows[s] = matrix + s * m;
    int deepest = 0;
    // Starts at 1 because 0 is not a real state.
    for (uint32_t s = 1; s < n; ++s)
        deepest = std::max(deepest, modrelay_sm_state_depth(sm, s));
    // Depths count from 0, levels count slots: a deepest state at depth 2 needs 3 slots in path.
    sm->levels = deepest + 1;
    MR_INFO("%s: Max depth for state machine: %d\n", __func__, sm->levels);
    sm->path = static_cast<uint32_t*>(modrelay_malloc(static_cast<size_t>(sm->levels) * sizeof(uint32_t)));
    if (!sm->path) {
        MR_ERR("%s: Unable to allocate memory for state machine", __func__);
        modrelay_free(reinterpret_cast<void**>(&sm->rows));
        return -1;
    }
    int k = modrelay_sm_state_depth(sm, initial);
    sm->depth = k;
    uint32_t s = initial;
    // Only parent links exist, so the path is filled from the innermost slot outwards. An unreal
    // initial state gives k = -1: both loops are skipped, and the depth of -1 makes the event
    // handler refuse events.
    for (int j = k; j >= 0; --j) {
        sm->path[j] = s;
        s = parent_of(sm, s);
    }
    // Runs after the whole path is in place and from the root inwards, so an outer state is
    // entered before the states inside it. Event 0 and data 0 mark an entry that no event caused.
    for (int j = 0; j <= k; ++j) {
        MR_INFO("%s: Entering state %d\n", __func__, sm->path[j]);
        if (states[sm->path[j]].enter)
            states[sm->path[j]].enter(sm, 0, 0);
    }
    return 0;
}

modrelay_sm_machine* modrelay_sm_new(const modrelay_sm_state_row* states, uint32_t n, const uint32_t* matrix,
                                     uint32_t m, uint32_t initial)
{
    auto* sm = static_cast<modrelay_sm_machine*>(modrelay_malloc(sizeof(modrelay_sm_machine)));
    if (!sm) {
        MR_ERR("%s: Unable to allocate memory for state machine", __func__);
        return nullptr;
    }
    // A failed init leaves nothing of its own allocated, so only the machine itself has to be
    // freed here.
    if (modrelay_sm_init(sm, states, n, matrix, m, initial) != 0) {
        MR_ERR("%s: Error initializing state machine", __func__);
        modrelay_free(reinterpret_cast<void**>(&sm));
        return nullptr;
    }
    return sm;
}

// Frees path and rows before the machine, since they are reached through it. The state table and
// the matrix belong to the caller and stay.
void modrelay_sm_free(modrelay_sm_machine* sm)
{
    if (!sm)
        return;
    if (sm->path)
        modrelay_free(reinterpret_cast<void**>(&sm->path));
    if (sm->rows)
        modrelay_free(reinterpret_cast<void**>(&sm->rows));
    modrelay_free(reinterpret_cast<void**>(&sm));
}

void modrelay_sm_event_handler(modrelay_sm_machine* sm, const modrelay_sm_event* ev)
{
    // Event ids run from 1 to n_events - 1; 0 is kept for the entries made at init.
    if (!sm || !ev || ev->id <= 0 || static_cast<uint32_t>(ev->id) >= sm->n_events) {
        MR_ERR("%s: Invalid arguments passed\n", __func__);
        return;
    }
    // The log line below needs a state before the configuration is checked, so an out of range
    // depth reads as 0 instead of indexing path.
    uint32_t c = sm->depth >= 0 && sm->depth < sm->levels ? sm->path[sm->depth] : 0;
    MR_INFO("%s: State %s(%d) (depth %d) Processing Event %s (%d)\n", __func__,
            real_state(sm, c) ? sm->states[c].name : "none", c, sm->depth, ev->name ? ev->name : "", ev->id);
    if (!modrelay_sm_state_config_valid(sm)) {
        MR_ERR("%s: Invalid current state config [depth: %d]\n", __func__, sm->depth);
        return;
    }
    if (!real_state(sm, c))
        return;
    // Lookup: the deepest state with a transition for the event wins.
    uint32_t s = c, t = sm->rows[s][ev->id];
    // An entry in an inner state hides the one of its parent. If state 3 has no entry for the
    // event and its parent 2 leads to 5, the loop stops with s = 2 and t = 5. With no entry up to
    // the root the event is dropped.
    while (!real_state(sm, t) && real_state(sm, parent_of(sm, s))) {
        s = parent_of(sm, s);
        t = sm->rows[s][ev->id];
    }
    if (!real_state(sm, t))
        return;
    // A target with an initial child is followed inwards until a state without one, so the machine
    // rests there. The guard bounds the walk if the initial links form a loop.
    for (int guard = 0; real_state(sm, sm->states[t].initial) && guard < static_cast<int>(sm->n_states); ++guard)
        t = sm->states[t].initial;
    // A transition that ends in the current state runs neither leave nor enter actions.
    if (t == c)
        return;
    int h = modrelay_sm_state_depth(sm, t);
    // The result is 0 when the two states share no ancestor; then the loop below leaves all active
    // states.
    uint32_t a = modrelay_sm_common_ancestor(sm, c, sm->depth, t, h);
    // Leave, innermost first, up to the common ancestor.
    for (uint32_t x = c; sm->depth >= 0 && x != a;) {
        MR_INFO("%s: Leaving state %d. depth: %d\n", __func__, x, sm->depth);
        // The leave action runs while its state is still in path, and it gets the final target t
        // rather than the state named in the row.
        if (sm->states[x].leave)
            sm->states[x].leave(sm, ev->id, t);
        // The slot must be zeroed: the fill below takes a non-zero slot for a state that was not
        // left.
        sm->path[sm->depth] = 0;
        --sm->depth;
        x = parent_of(sm, x);
    }
    // Fill the new path from the target up to the still active states.
    int first = h + 1;
    uint32_t x = t;
    for (int k = h; k >= 0 && real_state(sm, x); --k) {
        // sm->depth is now that of the common ancestor, and the slots up to it stay valid. Going
        // from depth 2 to a target at depth 2 with the ancestor at 0 fills slots 2 and 1 and stops
        // at 0.
        if (k <= sm->depth)
            break;
        if (sm->path[k] != 0) {
            MR_ERR("%s: Inconsistency found. Leave seems to have not cleared the states", __func__);
            break;
        }
        sm->path[k] = x;
        first = k;
        x = parent_of(sm, x);
    }
    // Set before the enter actions, so they see the complete new path. If the target is an
    // ancestor of the old state, first is still h + 1 and nothing is entered.
    sm->depth = h;
    for (int k = first; k <= h; ++k) {
        MR_INFO("%s: Entering state %d\n", __func__, sm->path[k]);
        if (sm->states[sm->path[k]].enter)
            sm->states[sm->path[k]].enter(sm, ev->id, ev->data);
    }
}
