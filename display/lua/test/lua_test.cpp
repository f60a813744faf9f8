// One script in a fresh state, its file read on the phone.
#include "lua/lua.h"

#include <gtest/gtest.h>

#include <fstream>

#include "emu/test/emu_fixture.h"

namespace {

struct LuaRun : EmuPhone {
    void put(const std::string& text) { std::ofstream(host("/data/s.lua")) << text; }
};

TEST_F(LuaRun, ResultOfOneScript)
{
    const struct {
        const char* script;
        int want;
    } rows[] = {
        {"return 5", 0},
        {"#!/system/bin/lua\nlocal f = assert(io.open('/data/out', 'w')) f:write('x') f:close()", 0},
        {"error('no')", -1},
        {"not Lua", -1},
        {"os.exit(3)", -1},  // an error, not the end of the process
    };
    for (const auto& r : rows) {
        put(r.script);
        EXPECT_EQ(lua_run_script("/data/s.lua"), r.want) << r.script;
    }
    EXPECT_EQ(slurp("/data/out"), "x");
    EXPECT_EQ(lua_run_script("/data/none.lua"), -1);
}

} // namespace
