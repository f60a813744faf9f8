// Phone path to host path, as the emulated phone maps it. Self-contained
// (no threads, no state, no other emu unit) so that a statically linked
// program of the phone can link it alone.
#pragma once

#include <string>
#include <string_view>

struct emu_path {
    std::string phone; // normalised absolute phone path, links resolved
    std::string host;  // root + phone
    bool node = false; // under /sys, /proc or /dev: served by models only
};

// True for the phone paths that only models serve: /sys, /proc and /dev,
// except /dev/socket, a plain directory for local sockets.
bool emu_path_is_node(std::string_view phone);

// Resolves `path` (absolute, or relative to the phone directory `cwd`) the
// way the phone would: "." and ".." by the name (".." stops at "/"), and
// symbolic links under the root, whose targets name phone paths. The last
// component is followed only when follow_last is set. Returns 0, or -1 with
// errno (ENOENT for an empty path, ELOOP for too many links).
int emu_path_resolve(const std::string& root, const std::string& cwd, const char* path,
                     bool follow_last, emu_path* out);
