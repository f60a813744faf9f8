// The Diag record of the emulated phone: a file under the root that every
// process appends whole lines to. A process keeps it open from its
// Diag_LSM_Init on; each line is one write, so lines of several threads and
// processes never mix. The console shows and clears it ("diag").
#include "diag_lsm/diag_lsm.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <string>

#include "emu/core/emu_int.h"
#include "emu/platform/diag_lsm/diag_record.h"

namespace {

std::mutex mu;
int fd = -1;
std::string opened; // the record fd writes to

} // namespace

std::string diag_record_path() { return emu_root() + "/.emu/diag"; }
std::string diag_fault_path() { return emu_root() + "/.emu/diag.fault"; }

int Diag_LSM_Init(uint8_t*)
{
    std::lock_guard<std::mutex> l(mu);
    if (emu_root().empty() || ::access(diag_fault_path().c_str(), F_OK) == 0)
        return 0;
    // A process joins one phone; a test process may join several in turn.
    if (fd >= 0 && opened != diag_record_path()) {
        ::close(fd);
        fd = -1;
    }
    if (fd < 0) {
        opened = diag_record_path();
        fd = ::open(opened.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
    }
    return fd >= 0 ? 1 : 0;
}

void msg_sprintf(const msg_const_type* rec, ...)
{
    if (!rec || !rec->fmt)
        return;
    char text[1024];
    va_list ap;
    va_start(ap, rec);
    vsnprintf(text, sizeof text, rec->fmt, ap);
    va_end(ap);
    size_t n = strlen(text);
    while (n && text[n - 1] == '\n')
        text[--n] = 0;
    char head[128];
    snprintf(head, sizeof head, "%u %u %s:%u ", rec->ss_id, rec->ss_mask, rec->fname ? rec->fname : "", rec->line);
    std::string line = head + emu_escape(text) + "\n";
    std::lock_guard<std::mutex> l(mu);
    if (fd >= 0)
        (void)!::write(fd, line.data(), line.size());
}
