#include "vers_amss/vers_amss.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <new>
#include <string_view>

#include "ftm_linux/ftm_linux.h"
#include "vers/vers.h"

namespace {
// One text per thread: consoles asking at once must not share it.
thread_local char amss_rev[VERS_BUF_LEN];

// The NUL-ended text from reply byte `from`, never past the reply's end.
std::string_view reply_text(const uint8_t* p_rsp, uint32_t len, uint32_t from)
{
    if (len <= from) return {};
    const char* p = reinterpret_cast<const char*>(p_rsp + from);
    return {p, strnlen(p, len - from)};
}

void append(std::string_view t, size_t limit)
{
    size_t at = std::strlen(amss_rev);
    size_t n = std::min({t.size(), limit, sizeof amss_rev - 1 - at});
    if (n != 0) std::memcpy(amss_rev + at, t.data(), n);
    amss_rev[at + n] = '\0';
}
}  // namespace

void vers_amss_init() { vers_co_attach(VERS_TYPE_MODEM, vers_amss_get); }

const char* vers_amss_get(int, uintptr_t, int)
{
    std::memset(amss_rev, 0, sizeof amss_rev);
    std::unique_ptr<uint8_t[]> rsp(new (std::nothrow) uint8_t[VERS_AMSS_RSP]());
    if (!rsp || !ftm_active()) return amss_rev;
    const uint8_t req_ver = 0x7c, req_build = 0x00;
    uint32_t len = 0;
    if (ftm_cmd(&req_ver, 1, rsp.get(), &len, VERS_AMSS_RSP) == 0) return amss_rev;
    // A long first text is cut, never the comma before the build id.
    append(reply_text(rsp.get(), len, 12), VERS_AMSS_FIRST - 1);
    append(",", 1);
    if (ftm_cmd(&req_build, 1, rsp.get(), &len, VERS_AMSS_RSP) != 0)
        append(reply_text(rsp.get(), len, 1), VERS_AMSS_SECOND);
    return amss_rev;
}
