// Lua's own file, process and module access, through the seam: a script
// sees the phone's files, never the host's.
#include <fcntl.h>

#include <lua.hpp>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

#include "lua/lua.h"
#include "os/os.h"

namespace {

bool read_file(const char* path, std::string* out)
{
    int fd = os_open(path, O_RDONLY);
    if (fd < 0)
        return false;
    char b[4096];
    ssize_t n;
    while ((n = os_read(fd, b, sizeof b)) > 0)
        out->append(b, static_cast<size_t>(n));
    int err = errno;
    os_close(fd);
    errno = err;
    return n == 0;
}

} // namespace

int lua_load_file(lua_State* L, const char* path, const char* mode)
{
    std::string b;
    if (!read_file(path, &b)) {
        lua_pushfstring(L, "cannot open %s: %s", path, std::strerror(errno));
        return LUA_ERRFILE;
    }
    size_t at = 0;
    if (b.compare(0, 3, "\xEF\xBB\xBF") == 0)
        at = 3;
    if (at < b.size() && b[at] == '#')
        while (at < b.size() && b[at] != '\n')
            at++;
    std::string name = std::string("@") + path;
    return luaL_loadbufferx(L, b.data() + at, b.size() - at, name.c_str(), mode);
}

namespace {

int seam_dofile(lua_State* L)
{
    const char* path = luaL_checkstring(L, 1);
    lua_settop(L, 1);
    if (lua_load_file(L, path, nullptr) != LUA_OK)
        return lua_error(L);
    lua_call(L, 0, LUA_MULTRET);
    return lua_gettop(L) - 1;
}

int seam_loadfile(lua_State* L)
{
    const char* path = luaL_checkstring(L, 1);
    const char* mode = luaL_optstring(L, 2, nullptr);
    int env = lua_isnone(L, 3) ? 0 : 3;
    if (lua_load_file(L, path, mode) == LUA_OK) {
        if (env) {
            lua_pushvalue(L, env);
            if (!lua_setupvalue(L, -2, 1))
                lua_pop(L, 1);
        }
        return 1;
    }
    lua_pushnil(L);
    lua_insert(L, -2);
    return 2;
}

// ---- io -------------------------------------------------------------------

int stream_fclose(lua_State* L)
{
    auto* p = static_cast<luaL_Stream*>(luaL_checkudata(L, 1, LUA_FILEHANDLE));
    return luaL_fileresult(L, std::fclose(p->f) == 0, nullptr);
}

int stream_pclose(lua_State* L)
{
    auto* p = static_cast<luaL_Stream*>(luaL_checkudata(L, 1, LUA_FILEHANDLE));
    return luaL_execresult(L, os_pclose(p->f));
}

// A file handle of the io library around f.
void push_stream(lua_State* L, FILE* f, lua_CFunction close)
{
    auto* p = static_cast<luaL_Stream*>(lua_newuserdata(L, sizeof(luaL_Stream)));
    p->f = nullptr;
    p->closef = nullptr;
    luaL_setmetatable(L, LUA_FILEHANDLE);
    p->f = f;
    p->closef = close;
}

bool mode_ok(const char* m)
{
    if (!*m || !std::strchr("rwa", *m++))
        return false;
    if (*m == '+')
        m++;
    return std::strspn(m, "b") == std::strlen(m);
}

int seam_io_open(lua_State* L)
{
    const char* path = luaL_checkstring(L, 1);
    const char* mode = luaL_optstring(L, 2, "r");
    luaL_argcheck(L, mode_ok(mode), 2, "invalid mode");
    FILE* f = os_fopen(path, mode);
    if (!f)
        return luaL_fileresult(L, 0, path);
    push_stream(L, f, stream_fclose);
    return 1;
}

// The handle for a named file, or a raised error as io.lines and io.input.
void open_or_raise(lua_State* L, const char* path, const char* mode)
{
    FILE* f = os_fopen(path, mode);
    if (!f)
        luaL_error(L, "cannot open file '%s' (%s)", path, std::strerror(errno));
    push_stream(L, f, stream_fclose);
}

// io.input and io.output: a name opens the file here, then the library's
// own function takes the handle (upvalue 1).
template <char Mode>
int seam_io_select(lua_State* L)
{
    if (lua_type(L, 1) == LUA_TSTRING) {
        const char mode[2] = {Mode, 0};
        open_or_raise(L, lua_tostring(L, 1), mode);
        lua_replace(L, 1);
    }
    lua_pushvalue(L, lua_upvalueindex(1));
    lua_insert(L, 1);
    lua_call(L, lua_gettop(L) - 1, LUA_MULTRET);
    return lua_gettop(L);
}

// Iterator over a file that io.lines opened: the file's own lines iterator
// (upvalue 1); the file (upvalue 2) closes at its end.
int lines_next(lua_State* L)
{
    int base = lua_gettop(L);
    lua_pushvalue(L, lua_upvalueindex(1));
    lua_call(L, 0, LUA_MULTRET);
    if (lua_isnil(L, base + 1)) {
        luaL_getmetafield(L, lua_upvalueindex(2), "close");
        lua_pushvalue(L, lua_upvalueindex(2));
        lua_call(L, 1, 0);
    }
    return lua_gettop(L) - base;
}

int seam_io_lines(lua_State* L)
{
    if (lua_isnoneornil(L, 1)) {
        lua_pushvalue(L, lua_upvalueindex(1));
        lua_insert(L, 1);
        lua_call(L, lua_gettop(L) - 1, LUA_MULTRET);
        return lua_gettop(L);
    }
    const char* path = luaL_checkstring(L, 1);
    int formats = lua_gettop(L) - 1;
    open_or_raise(L, path, "r");
    lua_replace(L, 1);  // the file where the name was
    luaL_getmetafield(L, 1, "lines");
    lua_insert(L, 1);
    lua_pushvalue(L, 2);
    lua_insert(L, 1);  // file, lines, file, formats...
    lua_call(L, 1 + formats, 1);
    lua_insert(L, 1);  // iterator, file
    lua_settop(L, 2);
    lua_pushcclosure(L, lines_next, 2);
    return 1;
}

int seam_io_popen(lua_State* L)
{
    const char* cmd = luaL_checkstring(L, 1);
    const char* mode = luaL_optstring(L, 2, "r");
    luaL_argcheck(L, (mode[0] == 'r' || mode[0] == 'w') && mode[1] == '\0', 2, "invalid mode");
    FILE* f = os_popen(cmd, mode);
    if (!f)
        return luaL_fileresult(L, 0, cmd);
    push_stream(L, f, stream_pclose);
    return 1;
}

// ---- os -------------------------------------------------------------------------

int seam_os_execute(lua_State* L)
{
    const char* cmd = luaL_optstring(L, 1, nullptr);
    if (!cmd) {
        lua_pushboolean(L, 1);  // there is a shell
        return 1;
    }
    return luaL_execresult(L, os_system(cmd));
}

int seam_os_remove(lua_State* L)
{
    const char* path = luaL_checkstring(L, 1);
    int r = os_unlink(path);
    if (r != 0 && (errno == EISDIR || errno == EPERM))
        r = os_rmdir(path);
    return luaL_fileresult(L, r == 0, path);
}

int seam_os_rename(lua_State* L)
{
    const char* from = luaL_checkstring(L, 1);
    const char* to = luaL_checkstring(L, 2);
    return luaL_fileresult(L, os_rename(from, to) == 0, from);
}

// The service's process is not the script's to end, and temporary files
// would land on the host.
int unavailable(lua_State* L)
{
    return luaL_error(L, "%s is not available on the test screens", lua_tostring(L, lua_upvalueindex(1)));
}

int no_loadlib(lua_State* L)
{
    lua_pushnil(L);
    lua_pushliteral(L, "dynamic libraries not enabled");
    lua_pushliteral(L, "absent");
    return 3;
}

// ---- require ------------------------------------------------------------------------

// Looks name up along the templates of path. Pushes the loaded chunk and
// its file name (2), the files tried (1), or an error message (-1). Raises
// nothing itself, so that no string here is skipped by a Lua error.
int search(lua_State* L, const char* name, const char* path)
{
    std::string file_name(name), tried;
    for (char& c : file_name)
        if (c == '.')
            c = '/';
    for (const char* p = path; *p;) {
        const char* e = std::strchr(p, ';');
        std::string tmpl(p, e ? static_cast<size_t>(e - p) : std::strlen(p));
        p = e ? e + 1 : p + tmpl.size();
        std::string file;
        for (char c : tmpl)
            file += c == '?' ? file_name : std::string(1, c);
        if (file.empty() || os_access(file.c_str(), R_OK) != 0) {
            tried += "\n\tno file '" + file + "'";
            continue;
        }
        if (lua_load_file(L, file.c_str(), nullptr) != LUA_OK) {
            lua_pushfstring(L, "error loading module '%s' from file '%s':\n\t%s", name, file.c_str(),
                            lua_tostring(L, -1));
            return -1;
        }
        lua_pushstring(L, file.c_str());
        return 2;
    }
    lua_pushstring(L, tried.c_str());
    return 1;
}

// The Lua searcher of require (upvalue 1: the package table).
int seam_searcher(lua_State* L)
{
    const char* name = luaL_checkstring(L, 1);
    lua_getfield(L, lua_upvalueindex(1), "path");
    const char* path = lua_tostring(L, -1);
    if (!path)
        return luaL_error(L, "'package.path' must be a string");
    int n = search(L, name, path);
    return n < 0 ? lua_error(L) : n;
}

// Replaces t[name] with fn, the old value as fn's upvalue 1 (t at top).
void wrap(lua_State* L, const char* name, lua_CFunction fn)
{
    lua_getfield(L, -1, name);
    lua_pushcclosure(L, fn, 1);
    lua_setfield(L, -2, name);
}

void set(lua_State* L, const char* name, lua_CFunction fn)
{
    lua_pushcfunction(L, fn);
    lua_setfield(L, -2, name);
}

void set_unavailable(lua_State* L, const char* name, const char* shown)
{
    lua_pushstring(L, shown);
    lua_pushcclosure(L, unavailable, 1);
    lua_setfield(L, -2, name);
}

} // namespace

void lua_seam_libs(lua_State* L, const char* scripts_path)
{
    lua_register(L, "dofile", seam_dofile);
    lua_register(L, "loadfile", seam_loadfile);

    lua_getglobal(L, "io");
    set(L, "open", seam_io_open);
    wrap(L, "lines", seam_io_lines);
    wrap(L, "input", seam_io_select<'r'>);
    wrap(L, "output", seam_io_select<'w'>);
    set(L, "popen", seam_io_popen);
    set_unavailable(L, "tmpfile", "io.tmpfile");
    lua_pop(L, 1);

    lua_getglobal(L, "os");
    set(L, "execute", seam_os_execute);
    set(L, "remove", seam_os_remove);
    set(L, "rename", seam_os_rename);
    set_unavailable(L, "tmpname", "os.tmpname");
    set_unavailable(L, "exit", "os.exit");
    lua_pop(L, 1);

    lua_getglobal(L, "package");
    lua_pushfstring(L, "%s?.lua", scripts_path);
    lua_setfield(L, -2, "path");
    lua_pushliteral(L, "");
    lua_setfield(L, -2, "cpath");
    set(L, "loadlib", no_loadlib);
    lua_createtable(L, 2, 0);  // preload, then the seam's Lua searcher
    lua_getfield(L, -2, "searchers");
    lua_rawgeti(L, -1, 1);
    lua_rawseti(L, -3, 1);
    lua_pop(L, 1);
    lua_pushvalue(L, -2);
    lua_pushcclosure(L, seam_searcher, 1);
    lua_rawseti(L, -2, 2);
    lua_setfield(L, -2, "searchers");
    lua_pop(L, 1);
}
