// Key input: the input event nodes polled from the main loop every 20 ms,
// each key report turned into a key event {scan code, state} and handed
// to every enabled subscriber.
//
// Threads and locks. The poll chain, the key processing and every
// callback run on the main loop. Attach, detach and exclusive may come
// from any thread (a command's); they and the dispatch walk share the
// subscriber list's lock, which no callback runs under: a callback may
// attach, detach or go exclusive itself. The node table and the mode
// state belong to the loop.
#pragma once

#include <cstdint>

#include "slnk/slnk.h"

enum : uint32_t { KBD_PRESSED = 1, KBD_RELEASED = 2 };
constexpr uint32_t KBD_LAST_SCAN_CODE = 65535;
constexpr uint16_t KBD_NO_KEY = 65533;
constexpr int KBD_MAX_NODES = 16;

using kbd_evt_fn = int (*)(uint16_t scan_code, uint32_t state);

// Owned by the subscriber (a static of its module); linked while attached.
struct kbd_subscriber {
    slnk next;
    uint32_t enabled;
    kbd_evt_fn callback;
};

struct kbd_raw_evt {
    uint8_t row, col;
    uint32_t time;  // microseconds since the timer base
    uint32_t state;
    uint16_t scan_code;  // 0: take it from the matrix position
};

struct kbd_sc_map {
    uint16_t (*pos_to_sc)(uint8_t row, uint8_t col, uint32_t mode);
    const char* (*name)(uint16_t scan_code);
};
using kbd_map_getter = const kbd_sc_map* (*)(uint8_t revision);

struct kbd_co {
    void (*start)();
    void (*stop)();
};

struct kbd_fn_key {
    uint32_t scan_code;
    const char* name;
};

void kbd_init();  // first phase: opens the nodes present, starts the poll chain
// Attaching a node already in the list changes nothing.
void kbd_evt_attach(kbd_subscriber* node, kbd_evt_fn callback);
kbd_subscriber* kbd_evt_detach(kbd_subscriber* node);
// on 1: every other node disabled; on 0: every other node enabled.
void kbd_evt_exclusive(kbd_subscriber* node, uint32_t on);
void kbd_evt_disp(uint16_t scan_code, uint32_t state);
void kbd_evt_key(const kbd_raw_evt* evt);
void linux_kbd_poll();
void linux_kbd_poll_dcf(uintptr_t a, uintptr_t b);
void kbd_start();
void kbd_stop();
void kbd_co_attach(const kbd_co* co);
void kbd_map_set(kbd_map_getter getter, uint32_t revision);
uint32_t kbd_sel_set(uint32_t mode);
uint32_t kbd_sel_key_set(uint32_t scan_code);
uint8_t kbd_ctrl_set(uint8_t set, uint8_t mask);
uint32_t kbd_mode_get();
const char* kbd_sc_nm_get(uint16_t scan_code);
const char* kbd_fn_key_nm_get(uint16_t scan_code, const kbd_fn_key* table, uint32_t count);
int kbd_cnv_to_char(uint16_t scan_code, uint8_t* character);  // 0, or 2: none
uint16_t kbd_cnv_to_scancode(uint8_t character);
int kbd_sc_to_matrix_pos(uint16_t scan_code, uint8_t* row, uint8_t* col);
// The nodes open now (for tests and the benchmark).
int kbd_nodes_open();
