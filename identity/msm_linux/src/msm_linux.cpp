/*
 * Reads two debugfs files as decimal text and hands the numbers to the msm layer through a
 * constant table attached at init.
 */
#include "msm_linux/msm_linux.h"

#include <cstdio>

#include "msm/msm.h"
#include "os/os.h"

const char* const msm_pvsr_path = "/sys/kernel/debug/msm/pvsr";
const char* const msm_msmv_path = "/sys/kernel/debug/msm/msmv";

namespace {
const msm_co msm_linux_co = {.pvs_read = msm_linux_pvs_read, .version_read = msm_linux_version_read};
}

void msm_linux_init() { msm_cmd_co_attach(&msm_linux_co); }

int msm_linux_pvs_read(int* p_pvs)
{
    FILE* f = os_fopen(msm_pvsr_path, "r");
    if (!f) return 1;
    int n = std::fscanf(f, "%d", p_pvs);
    std::fclose(f);
    // An empty file gives EOF here, which counts as a failure.
    return n == 1 ? 0 : 1;
}

int msm_linux_version_read(uint32_t* p_ids)
{
    FILE* f = os_fopen(msm_msmv_path, "r");
    if (!f) return 1;
    // Parsed into locals, so p_ids stays untouched unless all three numbers were read.
    unsigned a = 0, b = 0, c = 0;
    int n = std::fscanf(f, "%u %u %u", &a, &b, &c);
    std::fclose(f);
    if (n != 3) return 1;
    p_ids[0] = a;
    p_ids[1] = b;
    p_ids[2] = c;
    return 0;
}
