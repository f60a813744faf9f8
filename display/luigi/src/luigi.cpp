// The UI thread, its queue, the power key and the event routing.
#include "luigi/luigi.h"

#include <fcntl.h>
#include <pthread.h>

#include <lua.hpp>

#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

#include "cfg/cfg.h"
#include "kbd/kbd.h"
#include "lua/lua.h"
#include "luigi/luigi_widget.h"
#include "os/os.h"
#include "queue/queue.h"
#include "screen/screen.h"
#include "tmr/tmr.h"
#include "touch_v2/touch.h"

namespace {

// Messages are copied in by value and taken out one at a time. A start or stop message carries a
// heap copy of its path, which changes owner with the message: luigi_toggle_default makes it and
// luigi_process frees it.
queue luigi_message_queue;
bool queue_ready = false;
lua_State* state = nullptr;  // UI thread
int powerOnOff = 0;          // main loop
kbd_subscriber luigi_kybrd;

// Configuration read at each start (UI thread).
std::string scripts_path = "/system/scripts/";
std::string net_ip;
uint32_t net_port = 0;

constexpr int LOG_LINES = 6;

struct path_free {
    void operator()(char* p) const { std::free(p); }
};
using path_ptr = std::unique_ptr<char, path_free>;

// For these two types a holds an allocated path; for a key or touch it is a scan code or an x
// position, which must not be freed.
bool is_path_msg(const luigi_message* m) { return m->type == LUIGI_MSG_START || m->type == LUIGI_MSG_STOP; }

int luigi_overwrite_panic(lua_State*) { return 0; }

// print: checks its argument and shows nothing.
int luigi_overwrite_print(lua_State* L)
{
    // A table, nil or no argument raises an error here, so print(nil) makes the script fail;
    // numbers pass because Lua converts them.
    luaL_checkstring(L, 1);
    return 0;
}

int traceback(lua_State* L)
{
    // Runs as the message handler, before the failed call's stack is unwound, while its frames can
    // still be listed. An error object that is neither string nor number gives no text, so its
    // type is named instead.
    const char* msg = lua_tostring(L, 1);
    if (!msg)
        msg = lua_pushfstring(L, "(error object is a %s value)", luaL_typename(L, 1));
    luaL_traceback(L, L, msg, 1);
    return 1;
}

const char* cfg_text(const char* key)
{
    cfg_item* it = cfg_find("luigi", key);
    return it && it->type == CFG_TYPE_STR ? reinterpret_cast<const char*>(it->data) : nullptr;
}

// Leaves *value alone when the item is missing or not an integer, so the default or the value of
// an earlier start remains.
void cfg_uint(const char* key, uint32_t* value)
{
    if (cfg_item* it = cfg_find("luigi", key); it && it->type == CFG_TYPE_INT)
        *value = static_cast<uint32_t>(it->data);
}

// Everything a start sets up in the fresh state before the script runs.
int setup(lua_State* L)
{
    // Defines the standard print, so it has to come before the replacement below.
    luaL_openlibs(L);
    luaopen_screen(L);
    luaopen_taboret(L);
    lua_register(L, "print", luigi_overwrite_print);
    // Must precede the uses of scripts_path, net_ip and net_port below, or they would work with
    // the previous start's values.
    luigi_config_init();
    lua_pushstring(L, scripts_path.c_str());
    lua_setglobal(L, "luigi_scripts_path");
    luigi_canvas_lua_register(L);
    luigi_custom_lua_register(L);
    luigi_label_lua_register(L);
    luigi_button_lua_register(L);
    luigi_taboret_init(L);
    lua_seam_libs(L, scripts_path.c_str());
    // With an address and port configured, a failed connection does not fall back to the
    // in-process form: `jur` stays undefined and the screen starts without it.
    if (!net_ip.empty() && net_port != 0) {
        if (luigi_parcel_net_connect(net_ip.c_str(), static_cast<int>(net_port)) == 0)
            luigi_parcel_net_cmd_register(L);
    } else {
        luigi_parcel_cmd_register(L);
    }
    return 0;
}

int redraw(lua_State* L)
{
    luigi_taboret_update(L);
    return 0;
}

int route(lua_State* L)
{
    auto* m = static_cast<const luigi_message*>(lua_touserdata(L, 1));
    luigi_canvas* top = luigi_taboret_get_top();
    luigi_push_widget(L, top);  // the tree stays whole while handlers run
    lua_pushboolean(L, luigi_pass_event(L, top, m));
    return 1;
}

// Runs fn(arg) protected; false when it failed (logged).
bool protect(lua_State* L, lua_CFunction fn, void* arg = nullptr)
{
    lua_pushcfunction(L, fn);
    lua_pushlightuserdata(L, arg);
    return luigi_pcall(L, 1, 0);
}

void close_state()
{
    lua_close(state);
    state = nullptr;
    luigi_taboret_init(nullptr);
}

void start(path_ptr path)
{
    if (state)
        return;
    state = luaL_newstate();
    if (!state)
        return;
    lua_atpanic(state, luigi_overwrite_panic);
    // A failure in either half closes the state, so the next start begins with a fresh one.
    if (!protect(state, setup) || !luigi_run_file(state, path.get())) {
        close_state();
        return;
    }
    lua_settop(state, 0);
    luigi_touch_attach();
    protect(state, redraw);
}

// False when the screen keeps running as it is.
bool stop(path_ptr path)
{
    if (!state)
        return false;
    // The stop script runs in the screen's own state and can reach the globals the start script
    // left. If it fails, the state stays open and goes on handling events.
    if (!luigi_run_file(state, path.get()))
        return false;
    lua_settop(state, 0);
    // Drawn before closing, because the widget trees live in the state.
    protect(state, redraw);
    close_state();
    return true;
}

void* luigi_thread_start(void*)
{
    luigi_message m;
    for (;;)
        if (queue_get(&luigi_message_queue, &m, sizeof m) == 1)
            luigi_process(&m);
    return nullptr;
}

} // namespace

int luigi_queue_start()
{
    if (!queue_ready && queue_start(&luigi_message_queue, LUIGI_QUEUE_LEN, sizeof(luigi_message)) == 1)
        queue_ready = true;
    return queue_ready ? 1 : -1;
}

int luigi_queue_take(luigi_message* m)
{
    return queue_ready ? queue_try_get(&luigi_message_queue, m, sizeof *m) : 0;
}

void luigi_init()
{
    // The queue has to exist before the thread waits on it and the key callback puts into it.
    if (luigi_queue_start() != 1)
        return;
    pthread_attr_t attr;
    pthread_attr_init(&attr);
    pthread_attr_setdetachstate(&attr, PTHREAD_CREATE_DETACHED);
    pthread_t th;
    pthread_create(&th, &attr, luigi_thread_start, nullptr);
    pthread_attr_destroy(&attr);
    kbd_evt_attach(&luigi_kybrd, luigi_keyboard_interface);
}

// On -1 nothing was queued, so a caller that allocated the path still owns it.
int luigi_send_message(luigi_message* m)
{
    if (!m)
        return -1;
    if (is_path_msg(m)) {
        auto* p = reinterpret_cast<const char*>(m->a);
        if (!p || !*p)
            return -1;
    }
    if (!queue_ready)
        return -1;
    m->time = tmr_get();
    return queue_try_put(&luigi_message_queue, m, sizeof *m) == 1 ? 1 : -1;
}

int luigi_toggle_default(int how)
{
    // With powerOnOff 0, how -1 asks for a start and the next -1 for a stop. A repeated how 1 is
    // queued too, but start() ignores it while a screen runs.
    bool on = how == 1 || (how != 0 && powerOnOff == 0);
    const char* path = cfg_text(on ? "start_key" : "stop_key");
    if (!path)
        return 0;
    // The UI thread frees the path after this call has returned, so the message needs its own
    // copy, not the configuration's text.
    char* copy = strdup(path);
    if (!copy)
        return -1;
    luigi_message m = {0, on ? LUIGI_MSG_START : LUIGI_MSG_STOP, reinterpret_cast<uintptr_t>(copy), 0, 0};
    if (luigi_send_message(&m) != 1) {
        std::free(copy);
        return -1;
    }
    // Changed only once the message is queued, so after a full queue the next key press asks for
    // the same change again. It records the request, not whether the script succeeded.
    powerOnOff = on ? 1 : 0;
    return 1;
}

int luigi_power_state() { return powerOnOff; }

int luigi_keyboard_interface(uint16_t scan_code, uint32_t state_in)
{
    // Only the press toggles. The key's release falls through and is queued like other keys, with
    // a = 116 and b = LUIGI_KEY_RELEASED.
    if (scan_code == LUIGI_POWER_KEY && state_in == KBD_PRESSED) {
        luigi_toggle_default(-1);
        return 0;
    }
    uint32_t b = state_in == KBD_PRESSED ? LUIGI_KEY_PRESSED : state_in == KBD_RELEASED ? LUIGI_KEY_RELEASED
                                                                                        : LUIGI_KEY_OTHER;
    luigi_message m = {0, LUIGI_MSG_KEY, scan_code, b, 0};
    luigi_send_message(&m);
    return 0;
}

void luigi_config_init()
{
    cfg_uint("canvas_padding", &luigi_cfg.canvas_padding);
    cfg_uint("label_padding", &luigi_cfg.label_padding);
    cfg_uint("button_padding", &luigi_cfg.button_padding);
    cfg_uint("button_back_color", &luigi_cfg.button_back_color);
    cfg_uint("button_border_color", &luigi_cfg.button_border_color);
    cfg_uint("button_text_color_pressed", &luigi_cfg.button_text_color_pressed);
    if (const char* p = cfg_text("scripts_path"))
        scripts_path = p;
    if (const char* p = cfg_text("net_cmd_ip"))
        net_ip = p;
    cfg_uint("net_cmd_port", &net_port);
}

lua_State* luigi_state() { return state; }

void luigi_touch_attach() { touch_evt_attach(luigi_touch_interface); }

void luigi_touch_interface(touch_event* e)
{
    // The order matters: 0 and 1 mean release and press whatever the code, and a larger value is a
    // move only on the pressure code. So 57 with TOUCH_CODE_PRESSURE is a move, with another code
    // LUIGI_TOUCH_OTHER.
    uint32_t c = e->value == 0   ? LUIGI_TOUCH_RELEASE
                 : e->value == 1 ? LUIGI_TOUCH_PRESS
                 : e->value >= 2 && e->code == TOUCH_CODE_PRESSURE ? LUIGI_TOUCH_MOVE
                                                                   : LUIGI_TOUCH_OTHER;
    luigi_message m = {0, LUIGI_MSG_TOUCH, static_cast<uint32_t>(e->x), static_cast<uint32_t>(e->y), c};
    luigi_send_message(&m);
}

void luigi_process(const luigi_message* m)
{
    // Takes the path over before the first return, so it is freed on every way out.
    path_ptr path(is_path_msg(m) ? reinterpret_cast<char*>(m->a) : nullptr);
    bool draw = true;
    // Unsigned subtraction keeps the age right when the timer wraps: stamped at 4294966296 and
    // handled at 1000, a message is 2000 old. Starts and stops are exempt from the limit.
    if ((m->type == LUIGI_MSG_TOUCH || m->type == LUIGI_MSG_KEY) &&
        static_cast<uint32_t>(tmr_get() - m->time) > LUIGI_MAX_AGE_US)
        return;
    switch (m->type) {
    case LUIGI_MSG_START:
        start(std::move(path));
        return;
    case LUIGI_MSG_STOP:
        stop(std::move(path));
        return;
    case LUIGI_MSG_TOUCH:
    case LUIGI_MSG_KEY:
        if (!state)
            return;
        lua_pushcfunction(state, route);
        lua_pushlightuserdata(state, const_cast<luigi_message*>(m));
        // After a failed handler there is no result on the stack, so && has to stop before
        // lua_toboolean reads one.
        draw = luigi_pcall(state, 1, 1) && lua_toboolean(state, -1);
        lua_settop(state, 0);
        break;
    default:
        break;
    }
    if (state && draw)
        protect(state, redraw);
}

int luigi_pass_event(lua_State* L, luigi_canvas* c, const luigi_message* m)
{
    if (!c || !m)
        return 0;
    int r = 0;
    // The first widget to consume the event ends the search; later siblings and the parent do not
    // see it.
    for (luigi_canvas* k = c->first_child; k; k = k->next_sibling)
        if ((r = luigi_pass_event(L, k, m)) == 1)
            return 1;
    if (c->ops->event)
        return c->ops->event(L, c, m);
    return r;
}

bool luigi_pcall(lua_State* L, int nargs, int nresults)
{
    // base is the index of the function to call. With one argument and nothing else on the stack,
    // top is 2 and base 1; the handler goes in at 1 and moves the function to 2. The handler's
    // slot stays put during the call, so lua_remove leaves just the results or the error text.
    int base = lua_gettop(L) - nargs;
    lua_pushcfunction(L, traceback);
    lua_insert(L, base);
    int status = lua_pcall(L, nargs, nresults, base);
    lua_remove(L, base);
    if (status == LUA_OK)
        return true;
    luigi_log(lua_tostring(L, -1));
    lua_pop(L, 1);
    return false;
}

bool luigi_run_file(lua_State* L, const char* path)
{
    if (lua_load_file(L, path, nullptr) != LUA_OK) {
        luigi_log(lua_tostring(L, -1));
        lua_pop(L, 1);
        return false;
    }
    return luigi_pcall(L, 0, 0);
}

void luigi_log(const char* text)
{
    if (!text)
        return;
    int fd = os_open("/dev/kmsg", O_WRONLY);
    if (fd < 0)
        return;
    const char* p = text;
    for (int n = 0; n < LOG_LINES && *p; n++) {
        const char* end = std::strchr(p, '\n');
        size_t len = end ? static_cast<size_t>(end - p) : std::strlen(p);
        // One write per line, because /dev/kmsg makes a record of each write. A line over 200
        // bytes is cut, and its rest is skipped.
        std::string rec = "luigi: " + std::string(p, len < 200 ? len : 200) + "\n";
        os_write(fd, rec.data(), rec.size());
        p += len;
        if (*p)
            p++;
    }
    os_close(fd);
}
