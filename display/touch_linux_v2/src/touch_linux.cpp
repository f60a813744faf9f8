/*
 * Start walks the product's rows for the requested id, loads the kernel module once, checks the
 * control device and keeps the first input node that reports both keys and absolute axes. The poll
 * drains that node until a report fits the mode, then asks the kernel for the coordinates. Tests,
 * module information and firmware downloads use the control device instead, opened anew for each
 * request. A download first settles the file path, then may place a link to it in the firmware
 * directory, and last runs a shell command or sends the base name.
 */
#include "touch_linux_v2/touch_linux.h"

#include <fcntl.h>
#include <linux/input.h>
#include <sys/stat.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <mutex>

#include "core/core.h"
#include "core/core_assert.h"
#include "os/os.h"
#include "tmr/tmr.h"

namespace {

constexpr int CTRL_RETRIES = 5;
constexpr uint32_t CTRL_RETRY_MS = 100;
constexpr int MAX_NODES = 16;

// A stop from another console may come while a test runs: operations read
// the row once and fail without one (rows live for the process).
std::atomic<uint32_t> started;
std::atomic<touch_config*> active_cfg;

std::mutex fd_mu;  // stop and the poll
int fd_touch = -1;

core_rcc evt_client;

// Self-test types 0 to 7, in request order.
const unsigned long selftest_req[] = {
    TOUCH_IOC_SELFTEST0, TOUCH_IOC_SELFTEST1, TOUCH_IOC_SELFTEST2, TOUCH_IOC_SELFTEST3,
    TOUCH_IOC_SELFTEST4, TOUCH_IOC_SELFTEST5, TOUCH_IOC_SELFTEST6, TOUCH_IOC_SELFTEST7,
};

// The last two slots stay null; the table in touch_max11876.cpp fills just those two.
const touch_co touch_co_tab = {
    touch_linux_start, touch_linux_stop, touch_linux_start_evt_hnd, touch_linux_stop_evt_hnd,
    touch_linux_poll,  touch_linux_selftest, touch_linux_fmdn, touch_linux_fmid,
    touch_linux_test_mode, nullptr, nullptr,
};

// One request on the control device, opened for this call only.
int ctrl_ioctl(unsigned long req, void* arg)
{
    const touch_config* cfg = active_cfg;
    if (!cfg || !cfg->ctrl_dev) {
        // Set by hand, since no system call has failed at this point.
        errno = ENODEV;
        return -1;
    }
    int fd = os_open(cfg->ctrl_dev, O_RDONLY | O_NONBLOCK);
    if (fd < 0)
        return -1;
    int r = os_ioctl(fd, req, arg);
    os_close(fd);
    return r;
}

// The control device opens within the start's shared retries.
bool ctrl_ready(const char* path, int* retries)
{
    for (;;) {
        int fd = os_open(path, O_RDONLY);
        if (fd >= 0) {
            os_close(fd);
            return true;
        }
        // Tested after the open, so a row gets one try even when earlier rows used up the retries.
        if (*retries <= 0)
            return false;
        --*retries;
        tmr_msleep(CTRL_RETRY_MS);
    }
}

// A module name takes precedence over a load command. A row with neither needs no load and
// succeeds without being marked.
bool load_module(touch_config* row)
{
    char cmd[256];
    if (row->module)
        snprintf(cmd, sizeof cmd, "%s%s%s", "insmod ", "/system/modules/", row->module);
    else if (row->load_cmd)
        snprintf(cmd, sizeof cmd, "%s\n", row->load_cmd);
    else
        return true;
    // A failed load is tried again at the next start.
    if (os_system(cmd) != 0)
        return false;
    row->loaded = 1;
    return true;
}

touch_config* find_row(slnk* head, uint32_t id)
{
    // One budget for all rows with this id: a start sleeps at most 5 times 100 ms here.
    int retries = CTRL_RETRIES;
    for (slnk* p = slnk_next(head); p; p = slnk_next(p)) {
        // The cast relies on the list link being the first member of the row.
        auto* row = reinterpret_cast<touch_config*>(p);
        if (row->id != id)
            continue;
        if (!row->loaded && !load_module(row))
            continue;
        if (row->ctrl_dev && !ctrl_ready(row->ctrl_dev, &retries))
            continue;
        return row;
    }
    return nullptr;
}

// Returns an open descriptor that the caller owns, or -1. The scan ends at the first node that
// does not open, so with event0, event1 and event3 present, event3 is not reached.
int find_node()
{
    for (int n = 0; n < MAX_NODES; n++) {
        char name[32];
        snprintf(name, sizeof name, "/dev/input/event%d", n);
        int fd = os_open(name, O_RDONLY | O_NONBLOCK);
        if (fd < 0)
            return -1;
        uint8_t bits[4] = {};
        if (os_ioctl(fd, EVIOCGBIT(0, sizeof bits), bits) < 0) {
            os_close(fd);
            return -1;
        }
        // Both bits lie in the first byte: EV_KEY is 1 and EV_ABS is 3, so the mask is 0x0A.
        if ((bits[0] & (1u << EV_KEY)) && (bits[0] & (1u << EV_ABS)))
            return fd;
        os_close(fd);
    }
    return -1;
}

bool matches(uint32_t mode, const input_event& ev)
{
    switch (mode) {
    // This mode wants the value 1, while the contact mode below takes press and release alike.
    case TOUCH_POLL_DOWN: return ev.type == EV_KEY && ev.code == BTN_TOUCH && ev.value == 1;
    case TOUCH_POLL_PRESSURE: return ev.type == EV_ABS && ev.code == ABS_PRESSURE;
    case TOUCH_POLL_CONTACT: return ev.type == EV_KEY && ev.code == BTN_TOUCH;
    default: return false;
    }
}

void touch_fdevent(uintptr_t, uintptr_t mode)
{
    touch_event ev = {};
    if (touch_linux_poll(static_cast<uint32_t>(mode), &ev))
        touch_evt(&ev);
}

const char* base_name(const char* path)
{
    const char* s = strrchr(path, '/');
    return s ? s + 1 : path;
}

// The firmware path for a download without a file: from the module-id
// table, by the device's id or the requested one.
bool table_path(const touch_config* cfg, const touch_hw_info* req, char* path, size_t size)
{
    // Same layout as the table's ids: chip 0x75 with configuration 0x0109 gives 0x750109.
    uint32_t want = static_cast<uint32_t>(req->chip_id) << 16 | req->cfg_id;
    uint32_t info[2];
    if (!get_modinfo(info))
        return false;
    uint32_t id;
    // A device that knows its configuration id decides, and the request may only be 0 or agree.
    // When the low half is 0, the request must supply the id.
    if ((info[1] & 0xFFFF) != 0) {
        if (want != 0 && want != info[1])
            return false;
        id = info[1];
    } else {
        if (want == 0)
            return false;
        id = want;
    }
    for (const touch_modid* m = cfg->modid; m->file; m++)
        if (m->id == id) {
            snprintf(path, size, "%s%s", cfg->fw_dir, m->file);
            return true;
        }
    return true;  // no row: the path stays empty
}

// Replaces the link at `link` with one to `target`.
bool relink(const char* link, const char* target)
{
    // symlink fails on an existing name, so the old link goes first; a missing one is no error.
    os_unlink(link);
    return os_symlink(target, link) == 0;
}

} // namespace

void touch_linux_init() { touch_co_attach(&touch_co_tab, TOUCH_FLAG_POLL); }

int touch_linux_start(slnk* head, uint32_t id)
{
    if (started)
        return 1;
    touch_config* row = find_row(head, id);
    if (!row)
        return 0;
    // Set before the node search and kept if that fails, so control requests can work while
    // started is still 0.
    active_cfg = row;
    int fd = find_node();
    if (fd >= 0) {
        std::lock_guard<std::mutex> l(fd_mu);
        fd_touch = fd;
        started = 1;
    }
    return static_cast<int>(started);
}

void touch_linux_stop()
{
    if (!started)
        return;
    {
        // The poll holds this lock across its reads and requests, so it sees either an open
        // descriptor or -1.
        std::lock_guard<std::mutex> l(fd_mu);
        if (fd_touch >= 0)
            os_close(fd_touch);
        fd_touch = -1;
    }
    started = 0;
    active_cfg = nullptr;
}

int touch_linux_poll(uint32_t mode, touch_event* event)
{
    std::lock_guard<std::mutex> l(fd_mu);
    if (fd_touch < 0)
        return 0;
    input_event ev;
    for (;;) {
        // The node is non-blocking: an empty queue ends the loop with 0. Reports that do not match
        // the mode are consumed and lost.
        if (os_read(fd_touch, &ev, sizeof ev) != static_cast<ssize_t>(sizeof ev))
            return 0;
        if (matches(mode, ev))
            break;
    }
    input_absinfo ax = {}, ay = {};
    // These are the axes' values at the time of this call, not those at the matched report.
    if (os_ioctl(fd_touch, EVIOCGABS(ABS_X), &ax) < 0 || os_ioctl(fd_touch, EVIOCGABS(ABS_Y), &ay) < 0)
        return 0;
    *event = {ax.value, ay.value, ax.value, ay.value, ev.value, ev.code};
    return 1;
}

int touch_linux_start_evt_hnd(uint32_t mode, uint32_t)
{
    // The descriptor is copied, so call this after a successful start, and again after a restart.
    evt_client.fd = fd_touch;
    evt_client.cb = touch_fdevent;
    evt_client.arg1 = 0;
    evt_client.arg2 = mode;
    core_add_rd_cb_client(&evt_client);
    return 1;
}

void touch_linux_stop_evt_hnd() { core_rm_rd_cb_client(&evt_client); }

int touch_linux_selftest(touch_selftest_rec* rec)
{
    FYX_ASSERT(rec);
    if (rec->type > 7)
        return 0;
    // Three words are the 12 bytes encoded in the request numbers. They start at zero, so a failed
    // request normally leaves zeros in the record.
    uint32_t words[3] = {};
    int r = ctrl_ioctl(selftest_req[rec->type], words);
    memcpy(rec->res, words, sizeof words);
    return r < 0 ? 0 : 1;
}

int touch_linux_fmid(touch_hw_info* info)
{
    FYX_ASSERT(info);
    return ctrl_ioctl(TOUCH_IOC_MODINFO, info) < 0 ? 0 : 1;
}

int get_modinfo(uint32_t out[2])
{
    touch_hw_info info = {};
    if (!touch_fmid(&info))
        return 0;
    out[0] = info.fw_ver;
    out[1] = static_cast<uint32_t>(info.chip_id) << 16 | info.cfg_id;
    return 1;
}

int touch_linux_fmdn(touch_hw_info* requested, const char* file)
{
    FYX_ASSERT(requested);
    const touch_config* cfg = active_cfg;
    if (!cfg || cfg->fw_method == 0)
        return 0;
    // An empty path is a valid outcome when no table exists or no row matches; the open check is
    // then skipped.
    char path[256] = "";
    if (file) {
        // The station's file: only a regular file is linked and sent.
        struct stat st;
        if (strlen(file) > TOUCH_FW_PATH_MAX || os_stat(file, &st) != 0 || !S_ISREG(st.st_mode))
            return 0;
        snprintf(path, sizeof path, "%s", file);
    } else if (cfg->modid && cfg->fw_dir) {
        if (!table_path(cfg, requested, path, sizeof path))
            return 0;
    }
    if (*path) {
        // Proves the file readable before an existing link is replaced.
        FILE* f = os_fopen(path, "r");
        if (!f)
            return 0;
        fclose(f);
    }
    // Points into path, which must therefore outlive the download request below.
    const char* base = base_name(path);
    touch_hw_info dev = {};
    if (!touch_fmid(&dev))
        return 0;
    uint16_t cfg_id = dev.cfg_id;
    const char* dir = cfg->fw_dir ? cfg->fw_dir : "";
    char link[256];
    if (dev.vendor == 1) {
        // A device without a configuration id takes the requested one, for the link name as well
        // as for the forced command.
        if (cfg_id == 0 && requested->cfg_id != 0)
            cfg_id = requested->cfg_id;
        // The width is a minimum: 0x0109 gives "touch_module_id_0x109.img".
        snprintf(link, sizeof link, "%stouch_module_id_0x%02x.img", dir, cfg_id);
        os_unlink(link);
        // If the name still opens, the old entry could not be removed, and going on would offer
        // its contents.
        if (FILE* f = os_fopen(link, "r")) {
            fclose(f);
            return 0;
        }
        if (os_symlink(path, link) != 0)
            return 0;
    } else if (dev.vendor == 2 && strncmp(path, dir, 4) != 0) {
        // The request carries a base name without a directory, so a file from elsewhere is reached
        // through a fixed name in the firmware directory.
        snprintf(link, sizeof link, "%s%s", dir, TOUCH_FW_LINK_NAME);
        if (!relink(link, path))
            return 0;
        base = TOUCH_FW_LINK_NAME;
    }
    if (cfg->fw_method == 3 && cfg->fw_cmd) {
        char cmd[256];
        snprintf(cmd, sizeof cmd, "%s force 0x%02x", cfg->fw_cmd, cfg_id);
        return os_system(cmd) == 0 ? 1 : 0;
    }
    if (cfg->fw_method == 2)
        return ctrl_ioctl(TOUCH_IOC_FWDN, &base) < 0 ? 0 : 1;
    return 0;
}

int touch_linux_test_mode(touch_test_mode_rec* rec)
{
    FYX_ASSERT(rec);
    touch_ioc_test_mode t = {};
    // Mode 3 under test mode 6 is sent as 103.
    t.mode = rec->mode + (rec->test_mode == 6 ? 100 : 0);
    t.min = rec->min;
    t.max = rec->max;
    t.buf = rec->buf;
    t.size = rec->size;
    int r = ctrl_ioctl(TOUCH_IOC_TESTMODE, &t);
    // Copied back on failure too; fields the driver left alone keep the values sent.
    rec->status = t.status;
    rec->min = t.min;
    rec->max = t.max;
    rec->buf = t.buf;
    rec->size = t.size;
    return r < 0 ? 0 : 1;
}
