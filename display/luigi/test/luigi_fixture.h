// The test screens in-process: the test's thread plays the UI thread
// (luigi_process), a memory panel of 320 x 480 with the 16-pixel font
// stands behind the screen layer, and the scripts are phone files.
#pragma once

#include <gtest/gtest.h>

#include <lua.hpp>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "cfg/cfg.h"
#include "dcp/dcp.h"
#include "emu/emu.h"
#include "emu/test/emu_fixture.h"
#include "luigi/luigi.h"
#include "luigi/luigi_widget.h"
#include "screen/screen.h"
#include "tmr/tmr.h"

namespace luigi_test {

// Runs the widget scripts without a device: panel is a screen in memory, and Screens is the base
// fixture that connects it to the screen layer and feeds messages to luigi_process directly. A
// test normally calls start with a script, sends touches or keys, then reads pixels, Lua globals
// or log lines. The panel's state is static and shared by all tests, so SetUp resets it each time;
// watch alone keeps its value across a reset. Each invalidate counts a frame and records how many
// pixels had the watched colour, which lets a test check a frame that was later drawn over.
struct panel {
    static constexpr uint32_t W = 320, H = 480;
    static inline std::vector<uint32_t> px;
    static inline int frames = 0;            // invalidates
    static inline uint32_t watch = 0xFF0000;  // a colour counted at each frame
    static inline std::vector<int> watched;   // its pixels, by frame

    static uint32_t start(uint32_t) { return 1; }
    static void set_active(uint32_t) {}
    static uint32_t invalidate()
    {
        frames++;
        int n = 0;
        for (uint32_t v : px)
            n += v == watch;
        watched.push_back(n);
        return 1;
    }
    static uint32_t width() { return W; }
    static uint32_t height() { return H; }
    static void put_pixel(uint32_t x, uint32_t y, uint32_t c)
    {
        // Pixels outside the panel are dropped, and only the low 24 bits are kept so that stored
        // values compare equal to plain RGB colours such as watch.
        if (x < W && y < H)
            px[y * W + x] = c & 0xFFFFFF;
    }
    static void clear(uint32_t c) { px.assign(W * H, c); }
    // A row past the end makes px.at throw instead of reading outside the vector.
    static uint32_t at(uint32_t x, uint32_t y) { return px.at(y * W + x); }
    static void reset()
    {
        px.assign(W * H, 0);
        frames = 0;
        watched.clear();
    }
};

// The entries are positional and have to follow the order of screen_pf_co.
inline const screen_pf_co panel_co = {panel::start, panel::set_active, panel::invalidate, panel::width,
                                      panel::height, panel::put_pixel, nullptr, nullptr, panel::clear};

// Derive from this for each group of tests; the static helpers assume that SetUp has run and that
// the calling thread acts as the UI thread.
class Screens : public ::testing::Test {
protected:
    static constexpr const char* START = "/system/scripts/t_start.lua";
    static constexpr const char* STOP = "/system/scripts/t_stop.lua";

    void SetUp() override
    {
        ASSERT_EQ(emu_test_attach(), 0);
        tmr_init();
        cfg_init();
        cfg_set("luigi", "start_key", CFG_TYPE_STR, reinterpret_cast<uintptr_t>(START));
        cfg_set("luigi", "stop_key", CFG_TYPE_STR, reinterpret_cast<uintptr_t>(STOP));
        // A missing item keeps what an earlier start read: no remote service.
        cfg_set("luigi", "net_cmd_ip", CFG_TYPE_STR, reinterpret_cast<uintptr_t>(""));
        cfg_set("luigi", "net_cmd_port", CFG_TYPE_INT, 0);
        // Runs after the default settings and before the queue starts, so an override can replace
        // any of them. Values it puts in luigi_cfg are lost, because the next line resets that.
        configure();
        luigi_cfg = {};
        screen_init();
        screen_register_platform_co(&panel_co);
        panel::reset();
        dcp_init();
        ASSERT_EQ(luigi_queue_start(), 1);
        // Removes messages already waiting, so they do not reach this test.
        drain();
        // An empty stop script gives stop a file to run unless the test writes its own.
        put(STOP, "");
    }
    void TearDown() override
    {
        if (luigi_state()) {
            // Replaces the test's stop script, so that ending the screen here does not depend on
            // what that script does.
            put(STOP, "");
            stop();
        }
        EXPECT_EQ(luigi_state(), nullptr);
        drain();
        screen_init();
        emu_detach();
    }
    virtual void configure() {}

    // Writes a phone file at its host path, creating directories and replacing old content. A
    // failed assertion here ends only this helper, not the test.
    static void put(const std::string& phone, const std::string& text)
    {
        std::string h;
        ASSERT_TRUE(emu_host_path(phone.c_str(), &h));
        std::filesystem::create_directories(h.substr(0, h.rfind('/')));
        std::ofstream(h) << text;
    }
    static std::string file(const std::string& phone)
    {
        std::string h, s;
        if (!emu_host_path(phone.c_str(), &h))
            return "";
        std::ifstream f(h);
        // With NUL as the delimiter, getline reads across line ends and returns the whole text
        // file.
        std::getline(f, s, '\0');
        return s;
    }
    static luigi_message msg(uint32_t type, uintptr_t a = 0, uintptr_t b = 0, uintptr_t c = 0)
    {
        return {tmr_get(), type, a, b, c};
    }
    static void process(uint32_t type, uintptr_t a = 0, uintptr_t b = 0, uintptr_t c = 0)
    {
        luigi_message m = msg(type, a, b, c);
        luigi_process(&m);
    }
    static void run_path(uint32_t type, const char* path)
    {
        // The path travels as a heap copy because start and stop messages own theirs; drain frees
        // it for those that are never processed.
        luigi_message m = msg(type, reinterpret_cast<uintptr_t>(strdup(path)));
        luigi_process(&m);
    }
    // Runs script as the start script; true when the screen runs after it.
    static bool start(const std::string& script)
    {
        put(START, script);
        run_path(LUIGI_MSG_START, START);
        return luigi_state() != nullptr;
    }
    // More of a script in the running screen (the test is the UI thread).
    static bool start_more(const std::string& code)
    {
        lua_State* L = luigi_state();
        if (!L)
            return false;
        // Runs straight on the state rather than through a message; a script error is reported as
        // a test failure and its message popped.
        if (luaL_dostring(L, code.c_str()) != LUA_OK) {
            ADD_FAILURE() << lua_tostring(L, -1);
            lua_pop(L, 1);
            return false;
        }
        return true;
    }
    static void stop() { run_path(LUIGI_MSG_STOP, STOP); }
    static void touch(uint32_t x, uint32_t y, uint32_t state) { process(LUIGI_MSG_TOUCH, x, y, state); }
    static void key(uint32_t code, uint32_t state) { process(LUIGI_MSG_KEY, code, state); }
    static void drain()
    {
        luigi_message m;
        // Empties the queue without processing; only start and stop messages carry an allocation
        // that has to be freed.
        while (luigi_queue_take(&m) == 1)
            if (m.type == LUIGI_MSG_START || m.type == LUIGI_MSG_STOP)
                std::free(reinterpret_cast<void*>(m.a));
    }

    // A global of the running script, as a string (tostring).
    static std::string global(const char* name)
    {
        lua_State* L = luigi_state();
        if (!L)
            return "<no screen>";
        lua_getglobal(L, "tostring");
        lua_getglobal(L, name);
        lua_call(L, 1, 1);
        // Copied before the pop, since the Lua string may be collected once it leaves the stack.
        std::string s = lua_tostring(L, -1);
        lua_pop(L, 1);
        return s;
    }
    // Kernel-log lines of the screens since the test began.
    static std::string log()
    {
        std::string s;
        for (const std::string& l : emu_kmsg_lines())
            if (l.rfind("luigi: ", 0) == 0)
                s += l + "\n";
        return s;
    }
};

} // namespace luigi_test
