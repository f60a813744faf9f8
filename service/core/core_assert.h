// The contract-failure handler. A broken internal invariant ends the process
// at once with exit status 1 and writes nothing. The name avoids the C
// library's assert; FYX_ASSERT is what modules write.
#pragma once

[[noreturn]] void core_assert(const char* expr, const char* file, int line);

#define FYX_ASSERT(e) ((e) ? (void)0 : core_assert(#e, __FILE__, __LINE__))
