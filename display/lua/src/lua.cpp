/*
 * Runs a script in a fresh Lua state, closed again whether or not the script succeeds.
 */
#include "lua/lua.h"

#include <lua.hpp>

void lua_init() {}

int lua_run_script(const char* path)
{
    lua_State* L = luaL_newstate();
    if (!L)
        return -1;
    luaL_openlibs(L);
    // Needs the library tables that luaL_openlibs creates.
    lua_seam_libs(L, "/system/scripts/");
    int r = -1;
    if (lua_load_file(L, path, nullptr) == LUA_OK && lua_pcall(L, 0, LUA_MULTRET, 0) == LUA_OK) {
        lua_tonumber(L, -1);
        lua_pop(L, 1);
        r = 0;
    }
    lua_close(L);
    return r;
}
