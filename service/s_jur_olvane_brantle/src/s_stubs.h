// Calls into modules that are not built yet. Each records itself on the
// emulated phone ("stub: name(args)") and does nothing else; a module that
// lands replaces its stubs with the real calls.
#pragma once

#include <cstdint>

namespace stub {
void record(const char* fmt, ...) __attribute__((format(printf, 1, 2)));
}
