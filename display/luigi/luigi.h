// The scripted test screens: a Lua 5.2 state on a UI thread of its own,
// started and stopped with the power key, fed key and touch messages
// through a bounded queue, with `jur` to run service commands from a
// script. The widget libraries are luigi_widget.h.
//
// Threads and locks. The UI thread alone creates, runs and closes the Lua
// state; every call from C into Lua there is a protected call, so a failing
// script or handler is logged to the kernel log and never ends the service.
// The key and touch callbacks run on the main loop: they only build
// messages and never block (a full queue drops the message). `powerOnOff`
// belongs to the main loop. The response chain has a lock of its own: the
// key and touch tests report to the client "luigi" from the main loop while
// the UI thread collects. Drawing holds the screen layer's lock across each
// redraw.
#pragma once

#include <cstdint>

struct lua_State;
struct luigi_canvas;
struct touch_event;

// Value words: the start and stop messages carry a path pointer in a, so
// on this 64-bit host a, b and c are pointer-sized and keep 32-bit number
// semantics.
enum : uint32_t {
    LUIGI_MSG_START = 0,
    LUIGI_MSG_STOP = 1,
    LUIGI_MSG_TOUCH = 2,
    LUIGI_MSG_KEY = 3,
    LUIGI_MSG_USER = 4,
};
// Touch states (c of a touch message) and key states (b of a key message).
enum : uint32_t { LUIGI_TOUCH_OTHER = 0, LUIGI_TOUCH_PRESS = 1, LUIGI_TOUCH_RELEASE = 2, LUIGI_TOUCH_MOVE = 3 };
enum : uint32_t { LUIGI_KEY_OTHER = 0, LUIGI_KEY_RELEASED = 1, LUIGI_KEY_PRESSED = 2 };

struct luigi_message {
    uint32_t time;  // tmr_get when queued
    uint32_t type;
    uintptr_t a, b, c;
};

constexpr int LUIGI_QUEUE_LEN = 50;
constexpr uint32_t LUIGI_MAX_AGE_US = 5000000;  // older key and touch messages are dropped
constexpr uint16_t LUIGI_POWER_KEY = 116;

// Second phase: the queue, the UI thread and the key subscriber.
void luigi_init();

// -1 for no message or a start or stop without a path; otherwise stamps the
// time and queues a copy without waiting: 1, or -1 when the queue is full.
int luigi_send_message(luigi_message* m);
// how 1 start, 0 stop, anything else the opposite of the last one queued.
// 0 when the script's configuration item is missing, 1 queued, -1 refused
// (powerOnOff unchanged). Main loop.
int luigi_toggle_default(int how);
int luigi_keyboard_interface(uint16_t scan_code, uint32_t state);
void luigi_touch_interface(touch_event* e);
// Makes luigi_touch_interface the touch layer's callback (after a start).
void luigi_touch_attach();
// The configuration values read at each start (all but the script paths).
void luigi_config_init();
int luigi_power_state();  // powerOnOff

// The queue alone, without the thread (luigi_init starts both); and a
// message taken from it without waiting: 1, or 0 when it is empty.
int luigi_queue_start();
int luigi_queue_take(luigi_message* m);

// One message as the UI thread handles it (the thread's loop body; tests
// and the benchmark call it on their own thread instead of starting one).
void luigi_process(const luigi_message* m);
// The running screen's state, nullptr while none runs.
lua_State* luigi_state();
// Routes an event into the tree under c, children before their parent;
// 1 when a widget consumed it.
int luigi_pass_event(lua_State* L, luigi_canvas* c, const luigi_message* m);

// Calls the function below nargs arguments on L's stack in protected mode
// with a traceback; an error is logged and popped. True when it returned.
bool luigi_pcall(lua_State* L, int nargs, int nresults);
// A script failure's text, one kernel-log record per line (a few lines).
void luigi_log(const char* text);

// Loads and runs a script file read through the seam, under its phone path.
// False when it does not load or fails (logged).
bool luigi_run_file(lua_State* L, const char* path);

// The command bridge. The in-process form runs the line through the parser
// as the client "luigi" on the UI thread; the TCP form sends it to the
// configured remote service.
void luigi_parcel_cmd_register(lua_State* L);
void luigi_parcel_net_cmd_register(lua_State* L);
int luigi_parcel_cmd_execute(lua_State* L);
int luigi_parcel_net_cmd_execute(lua_State* L);
// 0 connected (a previous socket is closed), 1 not; bounded to a few seconds.
int luigi_parcel_net_connect(const char* host, int port);
int luigi_parcel_dcp_id();
// The answer's classification: the result word is the token after the last
// separator of the line; OK and ERROR give the text before it.
struct luigi_net_answer {
    const char* word;
    bool has_text;
    const char* text;  // into the caller's buffer
    int text_len;
};
luigi_net_answer luigi_parcel_net_classify(char* answer);
// Response chain: 1 (nothing saved) for no data or no memory, else 0.
int luigi_parcel_save_response(const void* data, uint32_t length);
// The collected text oldest first (free it), nullptr when empty.
char* luigi_parcel_retrieve_response();
