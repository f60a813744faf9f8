// Lua on the phone: scripts and Lua's own file, process and module access
// go through the seam, so a script sees the phone's files, never the host's.
// Any thread, on a state that thread owns.
#pragma once

struct lua_State;

void lua_init();  // second phase; nothing to set up
// Runs one script in a fresh state with the standard libraries (the seam's
// versions): 0, or -1 when it does not load or fails.
int lua_run_script(const char* path);

// As luaL_loadfilex, read through the seam: the chunk is named "@path" and
// a first line starting with '#' is skipped. LUA_ERRFILE with a message on
// the stack when the file does not read.
int lua_load_file(lua_State* L, const char* path, const char* mode);
// Replaces, in a state with the standard libraries open: dofile, loadfile,
// io.open/lines/input/output/popen, os.execute/remove/rename and the Lua
// searcher of require (package.path becomes scripts_path .. "?.lua") with
// seam versions; removes the C searchers and package.loadlib; io.tmpfile,
// os.tmpname and os.exit raise an error (the service is not the script's
// to end).
void lua_seam_libs(lua_State* L, const char* scripts_path);
