/*
 * Polls the input nodes, turns key reports into scan code and state, and hands them to the
 * subscribers. linux_kbd_poll_dcf runs a poll and queues itself again; each ready node gives one
 * event to kbd_evt_key, which fills in a missing scan code from the matrix map, updates the mode
 * and dispatches. kbd_init empties the subscriber list, so modules attach after it. The remaining
 * functions look up names, characters and matrix positions in tables.
 */
#include "kbd/kbd.h"

#include <fcntl.h>
#include <linux/input.h>
#include <poll.h>

#include <cerrno>
#include <cstdio>
#include <mutex>

#include "core/core.h"
#include "core/core_assert.h"
#include "os/os.h"
#include "tmr/tmr.h"

namespace {

constexpr uint32_t POLL_US = 20000;
constexpr uint16_t MODE_KEY = 0x8000;
constexpr uint32_t MODE_TOGGLE_AFTER_US = 1000000;

struct sc_char {
    uint16_t sc;
    uint8_t ch;
};
// Added to a key's code it sets the top bit: '#' is 0x8000 + 18 = 0x8012.
constexpr uint16_t S = 0x8000;  // shifted character

// The row with code 0 ends the table, and the lookups stop there without comparing it.
const sc_char kbd_sc_ascii_tab[] = {
    {57, ' '},      {S + 18, '#'}, {43, '\\'}, {26, '('}, {27, ')'}, {S + 17, '*'}, {51, ','}, {12, '-'},
    {52, '.'},      {53, '/'},     {11, '0'},  {2, '1'},  {3, '2'},  {4, '3'},      {5, '4'},  {6, '5'},
    {7, '6'},       {8, '7'},      {9, '8'},   {10, '9'}, {S + 19, ':'}, {39, ';'}, {13, '='}, {30, 'a'},
    {48, 'b'},      {46, 'c'},     {32, 'd'},  {18, 'e'}, {33, 'f'}, {34, 'g'},     {35, 'h'}, {23, 'i'},
    {36, 'j'},      {37, 'k'},     {38, 'l'},  {50, 'm'}, {49, 'n'}, {24, 'o'},     {25, 'p'}, {16, 'q'},
    {19, 'r'},      {31, 's'},     {20, 't'},  {22, 'u'}, {47, 'v'}, {17, 'w'},     {45, 'x'}, {21, 'y'},
    {44, 'z'},      {0, 0},
};

constexpr uint32_t FN_KEY_ROWS = 49;
// Codes may repeat, as 106 does; the lookup returns the first match. FN_KEY_ROWS has to follow the
// number of rows, as the lookup goes by count.
const kbd_fn_key kbd_fn_key_tab[FN_KEY_ROWS] = {
    {102, "O"},      {158, "B"},     {139, "M"},      {115, "V"},      {114, "W"},     {212, "E"},     {766, "E"},
    {528, "K"},      {217, "S"},     {116, "P"},      {106, "RIGHT"},  {100, "ALT"},   {310, "GL"},    {311, "GR"},
    {105, "LEFT"},   {106, "RIGHT"}, {28, "RETURN"},  {14, "BACKSPACE"}, {216, "SYMBOL"}, {42, "SHIFT"}, {179, "!"},
    {180, "?"},      {40, "-"},      {215, "@"},      {59, "F1"},      {60, "F2"},     {61, "F3"},     {62, "F4"},
    {63, "F5"},      {64, "F6"},     {65, "F7"},      {66, "F8"},      {67, "F9"},     {68, "F10"},    {87, "F11"},
    {88, "F12"},     {183, "F13"},   {103, "UP"},     {108, "DOWN"},   {308, "A"},     {305, "B"},     {304, "C"},
    {307, "D"},      {368, "LANGUAGE"}, {408, "HW"},  {373, "MODE"},   {93, "SYMBOL"}, {214, "QUESTION"}, {65535, ""},
};

uint16_t def_pos(uint8_t, uint8_t, uint32_t) { return KBD_NO_KEY; }
const char* def_name(uint16_t) { return ""; }
const kbd_sc_map kbd_sc_co_def = {def_pos, def_name};

// Indexed by the old mode: 0 gives 1 and 1 gives 0.
const uint32_t kbd_mode_inv[] = {1, 0};

// The subscriber list and its lock.
std::mutex lst_mu;
slnk kbd_lst_head;

// The loop's own state.
pollfd ev_fds[KBD_MAX_NODES];
// Slots in use, closed ones included. Slot i always belongs to /dev/input/event<i>, so a node that
// goes away keeps its slot with fd -1.
unsigned ev_count;
const kbd_sc_map* kbd_sc_co = &kbd_sc_co_def;
struct {
    kbd_map_getter getter;
    uint32_t revision;
} kbd_sel;
uint32_t kbd_mode;
uint32_t kbd_sel_key = 158;
uint8_t kbd_ctrl;
const kbd_co* kbd_co_tab;

// Compares addresses and does not read the node passed in, so it can be asked about one that is
// already detached. The caller holds lst_mu.
bool in_list_locked(const kbd_subscriber* node)
{
    for (slnk* p = slnk_next(&kbd_lst_head); p; p = slnk_next(p))
        if (p == &node->next)
            return true;
    return false;
}

int open_node(unsigned n)
{
    char name[32];
    snprintf(name, sizeof name, "/dev/input/event%u", n);
    return os_open(name, O_RDONLY);
}

// Nodes closed after an error come back once they open again; new ones
// are taken in number order up to the first that does not open.
void open_nodes()
{
    for (unsigned i = 0; i < ev_count; i++)
        if (ev_fds[i].fd < 0)
            ev_fds[i].fd = open_node(i);
    while (ev_count < KBD_MAX_NODES) {
        int fd = open_node(ev_count);
        if (fd < 0)
            break;
        // poll skips entries with a negative descriptor, so closed slots can stay in the array.
        ev_fds[ev_count] = {fd, POLLIN, 0};
        ev_count++;
    }
}

void read_node(pollfd& p)
{
    input_event ev;
    // One event per ready node and cycle; further ones wait in the kernel for the next poll.
    ssize_t n = os_read(p.fd, &ev, sizeof ev);
    if (n < 0 && (errno == EAGAIN || errno == EINTR))
        return;
    if (n <= 0) {
        // Gone (ENODEV after an unplug, or hung up): a later cycle opens
        // the number again.
        os_close(p.fd);
        p.fd = -1;
        return;
    }
    // Short reads and other event types, such as the sync report after a key, end here.
    if (n != static_cast<ssize_t>(sizeof ev) || ev.type != EV_KEY)
        return;
    // These codes are dropped before they can reach a subscriber or the mode switch.
    if (ev.code == BTN_TOUCH || ev.code == 258 || ev.code == 259)
        return;
    // An autorepeat report has value 2 and so counts as pressed.
    kbd_raw_evt raw = {0, 0, tmr_get(), ev.value != 0 ? KBD_PRESSED : KBD_RELEASED, ev.code};
    kbd_evt_key(&raw);
}

void dispatch(uint16_t sc, uint32_t state)
{
    // Callbacks run unlocked and may change the list: each node is taken
    // from a snapshot and called only while it is still attached and enabled.
    kbd_subscriber* snap[32];
    int count = 0;
    {
        std::lock_guard<std::mutex> l(lst_mu);
        // The cast works because next is the first member of kbd_subscriber. At most the first 32
        // nodes of the list are called.
        for (slnk* p = slnk_next(&kbd_lst_head); p && count < 32; p = slnk_next(p))
            snap[count++] = reinterpret_cast<kbd_subscriber*>(p);
    }
    for (int i = 0; i < count; i++) {
        kbd_evt_fn cb = nullptr;
        {
            std::lock_guard<std::mutex> l(lst_mu);
            // The list check must come first: a node detached by an earlier callback may no longer
            // be valid to read.
            if (in_list_locked(snap[i]) && snap[i]->enabled)
                cb = snap[i]->callback;
        }
        if (cb)
            cb(sc, state);
    }
}

} // namespace

void kbd_init()
{
    {
        std::lock_guard<std::mutex> l(lst_mu);
        slnk_init(&kbd_lst_head);
    }
    // On the first call ev_count is 0 and nothing is closed, which matters because the zeroed
    // table would otherwise name descriptor 0.
    for (unsigned i = 0; i < ev_count; i++)
        if (ev_fds[i].fd >= 0)
            os_close(ev_fds[i].fd);  // a second init starts afresh
    for (auto& p : ev_fds)
        p = {-1, POLLIN, 0};
    ev_count = 0;
    open_nodes();
    linux_kbd_poll_dcf(0, 0);
}

void kbd_evt_attach(kbd_subscriber* node, kbd_evt_fn callback)
{
    FYX_ASSERT(node && callback);
    std::lock_guard<std::mutex> l(lst_mu);
    if (in_list_locked(node))
        return;
    // Filled in before the insert. A node already attached keeps its callback and its enabled
    // state.
    node->callback = callback;
    node->enabled = 1;
    slnk_insert(&kbd_lst_head, &node->next);
}

// Returns the node whether or not it was attached.
kbd_subscriber* kbd_evt_detach(kbd_subscriber* node)
{
    FYX_ASSERT(node);
    std::lock_guard<std::mutex> l(lst_mu);
    if (in_list_locked(node))
        slnk_remove(&kbd_lst_head, &node->next);
    return node;
}

// The node's own flag is not touched, even if another's exclusive call cleared it. A node attached
// while this is in force starts enabled and does receive keys.
void kbd_evt_exclusive(kbd_subscriber* node, uint32_t on)
{
    FYX_ASSERT(node);
    std::lock_guard<std::mutex> l(lst_mu);
    for (slnk* p = slnk_next(&kbd_lst_head); p; p = slnk_next(p))
        if (p != &node->next)
            reinterpret_cast<kbd_subscriber*>(p)->enabled = !on;
}

void kbd_evt_disp(uint16_t scan_code, uint32_t state) { dispatch(scan_code, state); }

void kbd_evt_key(const kbd_raw_evt* evt)
{
    uint16_t sc = evt->scan_code;
    if (sc == 0)
        sc = kbd_sc_co->pos_to_sc(evt->row, evt->col, kbd_mode);
    // The position was mapped with the old mode; the change counts from the next event. The state
    // is not examined: from mode 0 a press gives 1 and the release gives 0 again. The selected key
    // has this effect only when the event's time is beyond one second, MODE_KEY at once. Both are
    // still dispatched.
    if (sc == MODE_KEY || (evt->time > MODE_TOGGLE_AFTER_US && sc == kbd_sel_key))
        kbd_mode = kbd_mode_inv[kbd_mode & 1];
    dispatch(sc, evt->state);
}

void linux_kbd_poll()
{
    open_nodes();
    if (ev_count == 0)
        return;
    // Timeout 0: the main loop is not held up when no key is waiting.
    if (os_poll(ev_fds, ev_count, 0) <= 0)
        return;
    // Hang-up and error also lead to a read, whose failure closes the node.
    for (unsigned i = 0; i < ev_count; i++)
        if (ev_fds[i].fd >= 0 && (ev_fds[i].revents & (POLLIN | POLLHUP | POLLERR)))
            read_node(ev_fds[i]);
}

void linux_kbd_poll_dcf(uintptr_t, uintptr_t)
{
    linux_kbd_poll();
    core_dfc(linux_kbd_poll_dcf, 0, 0, POLL_US);
}

void kbd_start()
{
    if (kbd_co_tab && kbd_co_tab->start)
        kbd_co_tab->start();
}

void kbd_stop()
{
    if (kbd_co_tab && kbd_co_tab->stop)
        kbd_co_tab->stop();
}

void kbd_co_attach(const kbd_co* co)
{
    FYX_ASSERT(co);
    kbd_co_tab = co;
}

// The getter sees only the low 8 bits of the revision: 0x105 arrives as 5. The map is used by
// address, so it must stay valid until another is set.
void kbd_map_set(kbd_map_getter getter, uint32_t revision)
{
    FYX_ASSERT(getter);
    kbd_sel = {getter, revision};
    const kbd_sc_map* m = getter(static_cast<uint8_t>(revision));
    FYX_ASSERT(m);
    kbd_sc_co = m;
}

// Returns the old mode so that the caller can restore it. Any value is stored, but the mode key
// looks at bit 0 only: from 2 it goes to 1, from 3 to 0.
uint32_t kbd_sel_set(uint32_t mode)
{
    uint32_t old = kbd_mode;
    kbd_mode = mode;
    return old;
}

uint32_t kbd_sel_key_set(uint32_t scan_code)
{
    uint32_t old = kbd_sel_key;
    kbd_sel_key = scan_code;
    return old;
}

// Clears the mask bits, then sets those in set, even ones outside the mask: 1 with set 2 and mask
// 1 becomes 2. Bit 0 makes kbd_cnv_to_char give capital letters.
uint8_t kbd_ctrl_set(uint8_t set, uint8_t mask)
{
    uint8_t old = kbd_ctrl;
    kbd_ctrl = static_cast<uint8_t>((kbd_ctrl & ~mask) | set);
    return old;
}

uint32_t kbd_mode_get() { return kbd_mode; }

const char* kbd_sc_nm_get(uint16_t scan_code) { return kbd_fn_key_nm_get(scan_code, kbd_fn_key_tab, FN_KEY_ROWS); }

const char* kbd_fn_key_nm_get(uint16_t scan_code, const kbd_fn_key* table, uint32_t count)
{
    for (uint32_t i = 0; i < count; i++)
        if (table[i].scan_code == scan_code)
            return table[i].name;
    return "";
}

// Code 30 gives 'a', or 'A' with control bit 0 set. When the result is 2, *character is left as it
// was.
int kbd_cnv_to_char(uint16_t scan_code, uint8_t* character)
{
    FYX_ASSERT(scan_code < KBD_LAST_SCAN_CODE && character);
    for (const sc_char* r = kbd_sc_ascii_tab; r->sc != 0; r++) {
        if (r->sc != scan_code)
            continue;
        uint8_t c = r->ch;
        if ((kbd_ctrl & 1) && c >= 'a' && c <= 'z')
            c = static_cast<uint8_t>(c - 'a' + 'A');
        *character = c;
        return 0;
    }
    return 2;
}

uint16_t kbd_cnv_to_scancode(uint8_t character)
{
    // Capitals share the code of their small letter: 'A' and 'a' both give 30. A shifted character
    // comes back with the top bit set.
    uint8_t c = (character >= 'A' && character <= 'Z') ? static_cast<uint8_t>(character - 'A' + 'a') : character;
    for (const sc_char* r = kbd_sc_ascii_tab; r->sc != 0; r++)
        if (r->ch == c)
            return r->sc;
    return KBD_NO_KEY;
}

// Tries the 64 positions column by column under mode 0, whatever the current mode, and takes the
// first match. On 0, row and col are unchanged.
int kbd_sc_to_matrix_pos(uint16_t scan_code, uint8_t* row, uint8_t* col)
{
    for (uint8_t c = 0; c < 8; c++)
        for (uint8_t r = 0; r < 8; r++)
            if (kbd_sc_co->pos_to_sc(r, c, 0) == scan_code) {
                *row = r;
                *col = c;
                return 1;
            }
    return 0;
}

int kbd_nodes_open()
{
    int n = 0;
    for (unsigned i = 0; i < ev_count; i++)
        n += ev_fds[i].fd >= 0;
    return n;
}
