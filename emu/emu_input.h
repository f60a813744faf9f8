// Emulated input event devices "/dev/input/eventN". Every open gets its
// own bounded queue on a real descriptor (a packet socket end, blocking or
// not as opened): each read returns one whole `struct input_event` of the
// host (24 bytes here). A full queue drops newer events and counts them,
// as evdev does; nothing waits on a reader. EVIOCGBIT answers the node's
// event types (and, for EV_KEY, its key codes; for EV_ABS, its axes), and
// EVIOCGABS an axis's latest value as sent. A removed node is absent
// to new opens and hangs up the open ones (end of file, POLLHUP); added
// again, it opens afresh.
//
// Console: `key press|release|tap CODE [NODE]`, `key repeat CODE N`,
// `key node N add|remove`, `input` (nodes, opens, queued and dropped
// events). A key report is always followed by a synchronisation report.
//
// All functions may be called from any thread; the model's lock is a leaf.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

constexpr size_t EMU_INPUT_QUEUE = 64;  // events per open

struct emu_input_caps {
    std::string name;         // the device's name
    std::vector<int> types;   // EV_SYN, EV_KEY, EV_ABS ...
    std::vector<int> keys;    // the key codes it reports
    std::vector<int> abs;     // the axes it reports (ABS_X ...)
};

// Adds node N (or brings a removed one back) with these capabilities.
void emu_input_add(int n, emu_input_caps caps);
// Node N vanishes; its opens hang up. False when there is none.
bool emu_input_remove(int n);
// One event to every open of node N; false when N is absent.
bool emu_input_send(int n, uint16_t type, uint16_t code, int32_t value);
// A key report (value 1 pressed, 0 released, 2 repeat) and its SYN_REPORT.
bool emu_input_key(int n, uint16_t code, int32_t value);
// The present node whose capabilities list the key, else -1.
int emu_input_node_of(uint16_t code);

struct emu_input_stat {
    int n;
    std::string name;
    bool present;
    int opens;
    size_t queued;     // events waiting in all its opens
    uint64_t dropped;  // events lost to full queues since the node was added
};
std::vector<emu_input_stat> emu_input_stats();

void emu_input_init();  // the console; before the board's nodes
