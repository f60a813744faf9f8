/*
 * Runs measurements on the touch controller by writing hexadecimal text commands to one sysfs
 * attribute and collecting reports from another. A detached reader thread cuts the incoming text
 * into whole reports and pushes them into a ring. Test and information requests, serialised by
 * test_mu, send a command and wait on the ring for the report id they expect. The first test run
 * also sends the panel configuration. A test then sums or compares raw frames in static buffers
 * and appends comma-separated numbers to the caller's text, which is emptied on failure.
 */
#include "touch_max11876/touch_max11876.h"

#include <fcntl.h>
#include <poll.h>
#include <pthread.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <thread>

#include "cfg/cfg.h"
#include "os/os.h"
#include "scf/scf.h"
#include "tmr/tmr.h"

namespace {

constexpr uint32_t SEND_PAUSE_US = 50000;
constexpr uint32_t READER_START_US = 800;
// After this much silence the reader thread ends; the next command starts a new one.
constexpr int READER_IDLE_MS = 2000;
constexpr int ATTEMPTS = 10;
constexpr int SLEEP_ROUNDS = 10;
// The ring's waits return this number for a timeout, whatever value ETIMEDOUT has on the host.
constexpr int TIMEDOUT = 110;
constexpr uint32_t CFG_ID_TPK = 18;

// ---- the ring ----------------------------------------------------------------

struct {
    pthread_mutex_t mu = PTHREAD_MUTEX_INITIALIZER;
    pthread_cond_t cv;
    bool made = false;
    char slot[TOUCH_RING_SLOTS][TOUCH_REPORT_MAX + 1];
    // Equal indices mean empty, so one slot stays unused and the ring holds TOUCH_RING_SLOTS - 1
    // reports.
    unsigned rd = 0, wr = 0;
} report_queue;

bool ring_made()
{
    pthread_mutex_lock(&report_queue.mu);
    // Made on first use under the mutex, so two first callers cannot both initialise it. A failed
    // attempt is repeated by the next caller.
    bool ok = report_queue.made || (report_queue.made = os_cond_init(&report_queue.cv) == 0);
    pthread_mutex_unlock(&report_queue.mu);
    return ok;
}

timespec deadline(uint32_t wait_us)
{
    timespec t;
    os_clock_gettime(CLOCK_MONOTONIC, &t);
    // Widened first, since a 32-bit product would overflow above about 4.29 seconds. With
    // 900000000 ns on the clock and a wait of 200000 us, the sum 1100000000 carries one second and
    // leaves 100000000 ns.
    uint64_t ns = static_cast<uint64_t>(t.tv_nsec) + static_cast<uint64_t>(wait_us) * 1000;
    t.tv_sec += static_cast<time_t>(ns / 1000000000);
    t.tv_nsec = static_cast<long>(ns % 1000000000);
    return t;
}

// Waits for a report at the front; copies it, and removes it when asked.
int front_wait(char* buf, uint32_t wait_us, bool remove)
{
    if (!ring_made())
        return EINVAL;
    // Fixed once, so that spurious wake-ups do not lengthen the wait.
    const timespec end = deadline(wait_us);
    pthread_mutex_lock(&report_queue.mu);
    int r = 0;
    while (report_queue.rd == report_queue.wr && r == 0)
        r = os_cond_timedwait(&report_queue.cv, &report_queue.mu, &end);
    // The ring decides, not the wait's result: a report that arrived just as the time ran out is
    // still delivered.
    if (report_queue.rd != report_queue.wr) {
        r = 0;
        // Copies a whole slot, so a buffer needs TOUCH_REPORT_MAX + 1 bytes however short the
        // report is.
        if (buf)
            memcpy(buf, report_queue.slot[report_queue.rd], TOUCH_REPORT_MAX + 1);
        if (remove)
            report_queue.rd = (report_queue.rd + 1) % TOUCH_RING_SLOTS;
    } else if (r == ETIMEDOUT) {
        r = TIMEDOUT;
    }
    pthread_mutex_unlock(&report_queue.mu);
    return r;
}

// ---- the attributes and the reader -------------------------------------------

std::atomic<bool> report_thread{false};
// One exchange with the controller at a time: a second console's test or
// information request waits for the running one (they share the ring).
std::mutex test_mu;
int configured;

bool dev_path(char* out, size_t size, const char* attr)
{
    cfg_item* it = cfg_find("touch_max1187x", "i2c_address");
    if (!it || it->type != CFG_TYPE_STR || !it->data)
        return false;
    snprintf(out, size, "%s%s%s", "/sys/bus/i2c/devices/", reinterpret_cast<const char*>(it->data), attr);
    return true;
}

void push(const char* report) { report_queue_push_back(report); }

// Ends on silence, on a read failure or when the framing refuses a raw report. The flag is cleared
// last, after the close, because a successor uses the same static buffer.
void do_report_thread()
{
    char path[128];
    int fd = dev_path(path, sizeof path, "/report") ? os_open(path, O_RDONLY) : -1;
    static char buf[TOUCH_REPORT_MAX + 1];  // this thread's; one runs at a time
    size_t held = 0;
    while (fd >= 0) {
        pollfd p = {fd, POLLIN, 0};
        if (os_poll(&p, 1, READER_IDLE_MS) <= 0)
            break;
        // Appends behind the unfinished report; the limit leaves one byte for the terminator that
        // the framing writes.
        ssize_t n = os_read(fd, buf + held, TOUCH_REPORT_MAX - held);
        if (n <= 0)
            break;
        // The last two bytes of a read are not counted as report text: a read of 14 bytes adds 12.
        // The next read overwrites them.
        if (n >= 2)
            held += static_cast<size_t>(n) - 2;
        if (!touch_max11876_frame(buf, &held, push))
            break;
    }
    if (fd >= 0)
        os_close(fd);
    report_thread = false;
}

void send_command(const char* text)
{
    char path[128];
    if (!dev_path(path, sizeof path, "/command"))
        return;
    int fd = os_open(path, O_WRONLY);
    if (fd >= 0) {
        (void)os_write(fd, text, strlen(text));  // write errors are not reported
        os_close(fd);
    }
    tmr_usleep(SEND_PAUSE_US);
}

int command_report(const char* text, char* buf)
{
    if (!text)
        return -1;
    char path[128];
    if (!dev_path(path, sizeof path, "/report"))
        return -1;
    // The exchange lets one caller start the reader. If the thread cannot be created the flag must
    // drop again, or later commands would wait for a reader that does not exist.
    if (!report_thread.exchange(true)) {
        try {
            std::thread(do_report_thread).detach();
        } catch (...) {
            report_thread = false;
            return -1;
        }
        // Gives the new thread time to open the report attribute before the command can cause a
        // report.
        tmr_usleep(READER_START_US);
    }
    // A result of 0 means only that the command was issued; a lost write shows up later as a
    // missing report.
    send_command(text);
    if (!buf)
        return 0;
    return report_queue_pop_front_wait(buf);
}

// Sends the command up to 10 times and looks at up to 10 reports after each. Reports with another
// id are removed. The matching one is removed only when buf is given; otherwise it stays at the
// front for the next reader. A null id accepts the first report.
int command_report_expect_retry(const char* text, char* buf, const char* id, uint32_t wait_ms)
{
    static char front[TOUCH_REPORT_MAX + 1];  // under test_mu
    for (int attempt = 0; attempt < ATTEMPTS; attempt++) {
        if (int r = command_report(text, nullptr))
            return r;
        int r = report_queue_front_timedwait(front, wait_ms * 1000);
        for (int k = 0; r == 0 && k < ATTEMPTS; k++) {
            if (!id || strncmp(front, id, 4) == 0) {
                // No wait is needed, since the report was just seen at the front.
                if (buf)
                    report_queue_pop_front_timedwait(buf, 0);
                return 0;
            }
            report_queue_pop_front_timedwait(nullptr, 0);
            r = report_queue_front_timedwait(front, wait_ms * 1000);
        }
        // A timeout leads to another send; other errors end the exchange at once.
        if (r != 0 && r != TIMEDOUT)
            return r;
    }
    return TIMEDOUT;
}

// Builds id, word count and words, four digits each: "0030" with 8 words starts "00300008",
// followed by 32 digits. The longest table row, 74 words, needs 304 digits and a newline, which
// fits the line.
int command_report_from_data(const char* id, const uint16_t* words, uint32_t count, char* buf)
{
    char line[8 + 4 * 80 + 2];
    int len = snprintf(line, sizeof line, "%s%.4X", id, count);
    for (uint32_t i = 0; i < count && len + 6 < static_cast<int>(sizeof line); i++)
        len += snprintf(line + len, sizeof line - static_cast<size_t>(len), "%.4hX", words[i]);
    snprintf(line + len, sizeof line - static_cast<size_t>(len), "\n");
    return command_report(line, buf);
}

// Removes reports until one carries the id, within one bounded wait.
int get_next_report_expect(char* buf, const char* id)
{
    // Each wait gets only the time that remains, so a stream of unrelated reports cannot stretch
    // the total.
    const uint64_t end = tmr_get64() + TOUCH_MAX_REPORT_WAIT_MS * 1000ull;
    for (;;) {
        uint64_t now = tmr_get64();
        if (now >= end)
            return TIMEDOUT;
        if (int r = report_queue_pop_front_timedwait(buf, static_cast<uint32_t>(end - now)))
            return r;
        if (strncmp(buf, id, 4) == 0)
            return 0;
    }
}

int set_report_mode(const char* text)
{
    // The text selects the reply to expect. No buffer is passed, so that reply remains in the
    // ring.
    return command_report_expect_retry(text, nullptr, strcmp(text, "001800010000\n") == 0 ? "0800" : "01B1", 50);
}

void set_sleep_mode()
{
    // Half a second without a report counts as asleep. After 10 noisy rounds it gives up without
    // reporting an error.
    for (int i = 0; i < SLEEP_ROUNDS; i++) {
        command_report("002000010000\n", nullptr);
        report_queue_empty();
        if (report_queue_pop_front_timedwait(nullptr, 500000) != 0)
            return;
    }
}

int chip_reset() { return command_report("00E90000\n", nullptr); }

// The header takes 8 characters, so word 1 is read from characters 12 to 15.
int word(const char* report, int n) { return static_cast<int>(hatoui4(report + 8 + 4 * n)); }

// A test run: every step after the first failure is skipped.
struct run {
    bool ok = true;
    char rep[TOUCH_REPORT_MAX + 1];
    void send(const char* text)
    {
        if (ok && command_report(text, nullptr) != 0)
            ok = false;
    }
    void expect(const char* text, const char* id, uint32_t wait_ms, char* buf = nullptr)
    {
        if (ok && command_report_expect_retry(text, buf, id, wait_ms) != 0)
            ok = false;
    }
    void mode(const char* text)
    {
        if (ok && set_report_mode(text) != 0)
            ok = false;
    }
    int scan_frequency()
    {
        expect("00020000\n", "0102", 50, rep);
        if (!ok)
            return -1;
        char line[16];
        // Word 46 of the reply plus 10 is sent back: 0x0050 becomes "00410001005A". The result is
        // word 0 of the report that follows.
        snprintf(line, sizeof line, "%s%04X\n", "00410001", static_cast<unsigned>(word(rep, 46) + 10));
        send(line);
        expect("00420000\n", nullptr, 50, rep);
        return ok ? word(rep, 0) : -1;
    }
    // A raw frame whose counter differs from *counter.
    bool frame(int* counter)
    {
        while (ok) {
            // Each wait is bounded, and a timeout marks the whole run as failed. A frame with an
            // unchanged counter is a repeat and is skipped.
            if (get_next_report_expect(rep, "0800") != 0)
                ok = false;
            else if (word(rep, 1) != *counter) {
                *counter = word(rep, 1);
                return true;
            }
        }
        return false;
    }
    // Pixels start at word 2, behind the counter in word 1, and are signed: FFFE reads as -2.
    int16_t pixel(int i) const { return static_cast<int16_t>(word(rep, 2 + i)); }
    // Two frames discarded, then n new ones, each handed to `take`.
    template <typename F>
    void frames(int n, F take)
    {
        // No 16-bit word reads as -1, so the first frame always counts as new.
        int counter = -1;
        frame(&counter);
        frame(&counter);
        for (int k = 0; k < n && frame(&counter);)
            take(*this), k++;
    }
    void accumulate(int32_t* sum, int n)
    {
        // Cleared even when the run has already failed. After a failure midway the sums are
        // partial, so test ok before dividing them.
        std::fill(sum, sum + TOUCH_PIXELS, 0);
        frames(n, [sum](const run& r) { touch_max11876_raw_add(r.rep, sum); });
    }
};

// ---- panel configuration --------------------------------------------------------

struct panel_row {
    const char* id;
    const uint16_t* words;
    uint32_t count;
};
struct panel_set {
    const char* chip;
    const char* file;
    const char* date;
    const char* tool;
    const panel_row* rows;
};

// Placeholder rows of the vendors' sizes: the configuration words are the
// panel vendors' data and belong in the product build.
template <uint16_t First, size_t N>
constexpr std::array<uint16_t, N> placeholder()
{
    std::array<uint16_t, N> a{};
    a[0] = First;
    return a;
}
constexpr auto auo_cfg = placeholder<0x10, 65>(), tpk_cfg = placeholder<0x12, 65>();
constexpr auto cal = placeholder<0, 74>();
constexpr auto priv = placeholder<0, 34>();
constexpr auto lut = placeholder<0, 8>();

const panel_row command_auo[] = {
    {"0001", auo_cfg.data(), 65}, {"0010", cal.data(), 74}, {"0003", priv.data(), 34},
    {"0030", lut.data(), 8},      {"0030", lut.data(), 8},  {nullptr, nullptr, 0},
};
const panel_row command_tpk[] = {
    {"0001", tpk_cfg.data(), 65}, {"0010", cal.data(), 74}, {"0003", priv.data(), 34},
    {"0030", lut.data(), 8},      {"0030", lut.data(), 8},  {nullptr, nullptr, 0},
};
const panel_set auo_command_set = {"Max11876p8", "AUO_0010_1.03.B12_ID000300.mxm", "Wednesday, May 15, 2013",
                                   "TTS 1.6.114b2603", command_auo};
const panel_set tpk_command_set = {"Max11876p8", "TPK_0012_1.03.B12_ID000300.mxm", "Wednesday, May 15, 2013",
                                   "TTS 1.6.114b2603", command_tpk};

int config_panel(const panel_set& set)
{
    set_sleep_mode();
    // The null id ends the rows, and the first error stops the sequence.
    for (const panel_row* r = set.rows; r->id; r++)
        if (int e = command_report_from_data(r->id, r->words, r->count, nullptr))
            return e;
    return command_report("002000010002\n", nullptr);
}

// ---- tests -----------------------------------------------------------------------

struct min_max {
    int32_t min, max, imin, imax;
};
struct summary {
    int32_t min, max, imin, imax, avg;
    float r_low, r_high;
};

int32_t pix_offsets[TOUCH_PIXELS], raw_pixels[TOUCH_PIXELS];
int32_t drive_offsets[TOUCH_PIXELS], drive_values[TOUCH_PIXELS];
int32_t sense_offsets[TOUCH_PIXELS], sense_values[TOUCH_PIXELS];
summary drive_sum, sense_sum;
int32_t noise[TOUCH_PIXELS], pixel_diff[TOUCH_PIXELS];

// Strict comparisons keep the lowest index among equal values.
min_max process_min_max_values(const int32_t* v)
{
    min_max m = {v[0], v[0], 0, 0};
    for (int i = 1; i < TOUCH_PIXELS; i++) {
        if (v[i] < m.min)
            m.min = v[i], m.imin = i;
        if (v[i] > m.max)
            m.max = v[i], m.imax = i;
    }
    return m;
}

// Divides in place, truncating toward zero: -7 over 2 frames gives -3. The callers make sure that
// n is not 0.
void average_pixels(int32_t* v, int n)
{
    for (int i = 0; i < TOUCH_PIXELS; i++)
        v[i] /= n;
}

// Turns both sums into averages in place, then leaves the differences in values. The two ratios
// are the distances of the extremes from the average: with minimum 150, average 200 and maximum
// 260 they are 0.25 and 0.3.
void process_pixels(int32_t* values, int32_t* offsets, int n, summary* s)
{
    average_pixels(values, n);
    average_pixels(offsets, n);
    // Wide enough that adding up all the pixels cannot overflow.
    int64_t sum = 0;
    for (int i = 0; i < TOUCH_PIXELS; i++) {
        values[i] -= offsets[i];
        sum += values[i];
    }
    min_max m = process_min_max_values(values);
    s->min = m.min;
    s->max = m.max;
    s->imin = m.imin;
    s->imax = m.imax;
    s->avg = static_cast<int32_t>(sum / TOUCH_PIXELS);
    // An average of 0 gives what float division gives.
    s->r_low = static_cast<float>(static_cast<int64_t>(s->avg) - s->min) / static_cast<float>(s->avg);
    s->r_high = static_cast<float>(static_cast<int64_t>(s->max) - s->avg) / static_cast<float>(s->avg);
}

// Sums n frames taken in the given mode as the baseline. It ends with the reset command and waits
// for its "01A0" report, so callers set the frequency and the modes again before measuring.
void capture_offsets(run& r, const char* mode_text, int32_t* offsets, int n)
{
    r.scan_frequency();
    for (const char* t : {"002800010000\n", "002000010003\n", "002600010505\n", "002000010003\n"})
        r.send(t);
    r.expect("00480000\n", "01B1", 50);
    r.mode("001800010000\n");
    r.mode(mode_text);
    // Drops reports left over from the mode changes, so that they do not enter the sums.
    report_queue_empty();
    r.accumulate(offsets, n);
    r.send("002000010000\n");
    r.send("001800010002\n");
    r.send("001800010002\n");
    r.expect("00E90000\n", "01A0", 500);
}

// The 105-character mode text of the offset capture: "00140018" and 96 zeros.
const char* raw_offset_mode()
{
    static char text[106];
    // Filled on first use; the static array's last byte is already the terminator.
    if (!text[0]) {
        memset(text, '0', 104);
        memcpy(text, "00140018", 8);
        text[104] = '\n';
    }
    return text;
}

void get_raw_pixel_matrix(run& r, int32_t* dst, int n)
{
    // With no frames nothing is measured, and the copy below returns the matrix of the previous
    // run, or zeros before any.
    if (n > 0) {
        capture_offsets(r, raw_offset_mode(), pix_offsets, n);
        r.scan_frequency();
        for (const char* t : {"002800010000\n", "002000010003\n", "002600010505\n"})
            r.send(t);
        r.mode("001800010000\n");
        r.accumulate(raw_pixels, n);
        r.send("002000010003\n");
        // Partial sums are not averaged; a failed run copies them out, but test_mode empties its
        // text.
        if (r.ok) {
            average_pixels(raw_pixels, n);
            average_pixels(pix_offsets, n);
            for (int i = 0; i < TOUCH_PIXELS; i++)
                raw_pixels[i] -= pix_offsets[i];
        }
        r.send("001800010002\n");
        r.send("002800010000\n");
    }
    memcpy(dst, raw_pixels, sizeof raw_pixels);
}

// The result per pixel is its spread over the frames: readings of 5, -3 and 9 give 12.
void do_noise_test(run& r, int32_t* out, min_max* mm, int n)
{
    int32_t lo[TOUCH_PIXELS], hi[TOUCH_PIXELS];
    std::fill(lo, lo + TOUCH_PIXELS, INT32_MAX);
    std::fill(hi, hi + TOUCH_PIXELS, INT32_MIN);
    r.mode("001800010000\n");
    r.send("002000010003\n");
    r.frames(n, [&](const run& f) {
        for (int i = 0; i < TOUCH_PIXELS; i++) {
            lo[i] = std::min<int32_t>(lo[i], f.pixel(i));
            hi[i] = std::max<int32_t>(hi[i], f.pixel(i));
        }
    });
    r.send("001800010002\n");
    r.send("002000010003\n");
    // Without frames the start values give 1 (the 32-bit difference wraps).
    for (int i = 0; i < TOUCH_PIXELS; i++)
        out[i] = static_cast<int32_t>(static_cast<uint32_t>(hi[i]) - static_cast<uint32_t>(lo[i]));
    *mm = process_min_max_values(out);
}

// Replaces each pixel by the size of a difference of differences with its right and lower
// neighbours: 10, 4 above 7, 3 gives 6 - 4 = 2. Working in place is sound because a step reads
// only pixels not yet replaced. The last row and column keep their raw values.
void do_pixel_test(run& r, int32_t* v, int n)
{
    get_raw_pixel_matrix(r, v, n);
    for (int row = 0; row < TOUCH_ROWS - 1; row++)
        for (int c = 0; c < TOUCH_COLS - 1; c++) {
            int32_t* p = v + row * TOUCH_COLS + c;
            int64_t d = (static_cast<int64_t>(p[0]) - p[1]) - (static_cast<int64_t>(p[TOUCH_COLS]) - p[TOUCH_COLS + 1]);
            p[0] = static_cast<int32_t>(d < 0 ? -d : d);
        }
}

void open_short_half(run& r, const char* mode_text, int32_t* offsets, int32_t* values, bool negate, summary* s,
                     int n)
{
    capture_offsets(r, mode_text, offsets, n);
    r.scan_frequency();
    for (const char* t : {"002800010000\n", "002000010003\n", "002600010505\n"})
        r.send(t);
    r.mode("001800010000\n");
    // The reset at the end of the offset capture makes it necessary to send the mode again.
    r.mode(mode_text);
    r.accumulate(values, n);
    for (const char* t : {"002000010003\n", "001800010002\n", "002000010003\n"})
        r.send(t);
    if (r.ok) {
        // Values and offsets change sign together, so only the sign of their difference turns: a
        // value of -50 with offset -10 gives 40.
        if (negate)
            for (int i = 0; i < TOUCH_PIXELS; i++)
                offsets[i] = -offsets[i], values[i] = -values[i];
        process_pixels(values, offsets, n, s);
    }
    // Leftover frames must not be taken for the next half's replies.
    report_queue_empty();
}

void do_open_shorts_test(run& r, int n)
{
    // Keeps the averages from dividing by zero; the results of the last run stay in place and are
    // what gets printed.
    if (n == 0)
        return;
    open_short_half(r, "002000010004\n", drive_offsets, drive_values, false, &drive_sum, n);
    open_short_half(r, "0020000500050AAA0AAA05550555\n", sense_offsets, sense_values, true, &sense_sum, n);
}

// Appends to the caller's buffer; never past its end.
struct out_buf {
    char* p;
    size_t size;
    size_t len = 0;
    void add(const char* fmt, ...) __attribute__((format(printf, 2, 3)))
    {
        if (!p || len + 1 >= size)
            return;
        va_list ap;
        va_start(ap, fmt);
        int n = vsnprintf(p + len, size - len, fmt, ap);
        va_end(ap);
        // vsnprintf returns the length it wanted, so it is capped. In a buffer of 8 with 5 used,
        // "123," asks for 9, only "12" fits, and len becomes 7, which stops later additions.
        len = n < 0 ? len : std::min(size - 1, len + static_cast<size_t>(n));
    }
    void values(const int32_t* v, int count)
    {
        for (int i = 0; i < count; i++)
            add("%ld,", static_cast<long>(v[i]));
    }
    void sum(const summary& s)
    {
        add("%ld,%f,%f,%ld,%ld,%ld,%ld,", static_cast<long>(s.avg), static_cast<double>(s.r_low),
            static_cast<double>(s.r_high), static_cast<long>(s.min), static_cast<long>(s.imin),
            static_cast<long>(s.max), static_cast<long>(s.imax));
    }
};

const touch_co touch_co_tab = {
    nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
    touch_max11876_test_mode, touch_max11876_get_extra_info,
};

} // namespace

void touch_max11876_init() { touch_co_attach(&touch_co_tab, TOUCH_FLAG_POLL); }

// Reads up to four hexadecimal digits: "00F5" gives 245, and text that is no number gives 0. The
// copy keeps the scan inside those four characters.
uint32_t hatoui4(const char* p)
{
    char d[5] = {};
    memcpy(d, p, strnlen(p, 4));
    unsigned v = 0;
    return sscanf(d, "%4x", &v) == 1 ? v : 0;
}

// Adds one frame's signed pixels to the sums and returns its counter.
int touch_max11876_raw_add(const char* report, int32_t* sum)
{
    for (int i = 0; i < TOUCH_PIXELS; i++)
        sum[i] += static_cast<int16_t>(word(report, 2 + i));
    return word(report, 1);
}

// Cuts complete reports off the front of buf and keeps the rest for the next read. "0102" with
// count "0002" needs 8 + 8 = 16 characters, so of 20 held, 16 are pushed and 4 remain. True asks
// for more data, false ends the reader.
bool touch_max11876_frame(char* buf, size_t* held, void (*push_fn)(const char* report))
{
    buf[*held] = 0;
    for (;;) {
        if (*held < 8)
            return true;
        const uint32_t count = hatoui4(buf + 4);
        // A raw frame of another size would not match the pixel layout that the tests index.
        if (strncmp(buf, "0800", 4) == 0 && count != TOUCH_RAW_COUNT)
            return false;
        const size_t need = 8 + 4 * static_cast<size_t>(count);
        if (need > TOUCH_REPORT_MAX) {
            *held = 0;  // cannot fit: drop what is held and start afresh
            buf[0] = 0;
            return true;
        }
        if (*held < need)
            return true;
        char report[TOUCH_REPORT_MAX + 1];
        memcpy(report, buf, need);
        report[need] = 0;
        push_fn(report);
        // The regions can overlap, hence memmove.
        memmove(buf, buf + need, *held - need);
        *held -= need;
        buf[*held] = 0;
    }
}

bool touch_max11876_reader_running() { return report_thread; }

int report_queue_init()
{
    if (!ring_made())
        return -1;
    report_queue_empty();
    return 0;
}

void report_queue_empty()
{
    pthread_mutex_lock(&report_queue.mu);
    // Only the index moves; the slots keep their old text until they are overwritten.
    report_queue.rd = report_queue.wr;
    pthread_mutex_unlock(&report_queue.mu);
}

void report_queue_push_back(const char* report)
{
    if (!ring_made())
        return;
    pthread_mutex_lock(&report_queue.mu);
    unsigned next = (report_queue.wr + 1) % TOUCH_RING_SLOTS;
    if (next == report_queue.rd)
        report_queue.rd = (report_queue.rd + 1) % TOUCH_RING_SLOTS;  // the oldest goes
    snprintf(report_queue.slot[report_queue.wr], TOUCH_REPORT_MAX + 1, "%s", report);
    report_queue.wr = next;
    // Signalled after wr has moved, so the woken waiter finds the report.
    pthread_cond_signal(&report_queue.cv);
    pthread_mutex_unlock(&report_queue.mu);
}

int report_queue_pop_front_wait(char* buf)
{
    return front_wait(buf, TOUCH_MAX_REPORT_WAIT_MS * 1000, true);
}

int report_queue_pop_front_timedwait(char* buf, uint32_t wait_us) { return front_wait(buf, wait_us, true); }

int report_queue_front_timedwait(char* buf, uint32_t wait_us) { return front_wait(buf, wait_us, false); }

int touch_max11876_get_extra_info(char* buf, uint32_t which, uint32_t)
{
    // The caller's buffer must hold 256 bytes; clearing it first leaves an empty string on every
    // failure.
    memset(buf, 0, 256);
    struct info_row {
        const char* cmd;
        const char* id;
        int first, count;
    };
    // The first row takes words 54 and 55 of its report, the second words 0 to 5; a larger count
    // would overrun w.
    static const info_row rows[] = {{"00020000\n", "0102", 54, 2}, {"00080000\n", "0108", 0, 6}};
    if (which >= std::size(rows))
        return 0;
    const info_row& row = rows[which];
    std::lock_guard<std::mutex> l(test_mu);
    static char rep[TOUCH_REPORT_MAX + 1];
    if (command_report_expect_retry(row.cmd, rep, row.id, 50) != 0)
        return 0;
    uint16_t w[6];
    for (int i = 0; i < row.count; i++)
        w[i] = static_cast<uint16_t>(word(rep, row.first + i));
    scf_bin_to_hexstr(buf, 256, w, row.count, 2, ',');
    return 1;
}

int touch_max11876_test_mode(touch_test_mode_rec* rec)
{
    std::lock_guard<std::mutex> l(test_mu);
    if (report_queue_init() != 0) {
        rec->status = -1;
        return 0;
    }
    // A negative count means 10 frames. 0 stays 0, and the matrix and open-short modes then print
    // earlier results.
    const int n = rec->frames < 0 ? 10 : rec->frames;
    if (!configured) {
        // Zeroed, so if the information request fills nothing in, the id does not match and the
        // second set is chosen.
        touch_hw_info info = {};
        touch_fmid(&info);
        config_panel(info.cfg_id == CFG_ID_TPK ? tpk_command_set : auo_command_set);
        configured = 1;
    }
    static run r;  // under test_mu, as the result buffers
    // The run object is static, so an earlier failure must be cleared or every step would be
    // skipped.
    r.ok = true;
    out_buf out{rec->buf, rec->size};
    if (out.p && out.size)
        out.p[0] = 0;
    switch (rec->mode) {
    case 0: r.ok = chip_reset() == 0; break;
    case 1:
    case 2: {
        min_max mm;
        do_noise_test(r, noise, &mm, n);
        if (rec->mode == 1)
            out.add("%ld,%ld,", static_cast<long>(mm.max), static_cast<long>(mm.imax));
        else
            out.values(noise, TOUCH_PIXELS);
        break;
    }
    case 3:
    case 4: {
        int32_t v[TOUCH_PIXELS];
        get_raw_pixel_matrix(r, v, n);
        if (rec->mode == 3) {
            min_max mm = process_min_max_values(v);
            out.add("%ld,%ld,%ld,%ld,", static_cast<long>(mm.min), static_cast<long>(mm.imin),
                    static_cast<long>(mm.max), static_cast<long>(mm.imax));
        } else {
            out.values(v, TOUCH_PIXELS);
        }
        break;
    }
    case 6:
        do_pixel_test(r, pixel_diff, n);
        // Row by row without the last column, because the last row and column hold no differences.
        for (int row = 0; row < TOUCH_ROWS - 1; row++)
            out.values(pixel_diff + row * TOUCH_COLS, TOUCH_COLS - 1);
        break;
    case 7:
    case 8:
    case 9:
    case 10:
        // All four modes run both halves; the mode only selects which result is printed.
        do_open_shorts_test(r, n);
        if (rec->mode == 7)
            out.sum(drive_sum);
        else if (rec->mode == 8)
            out.values(drive_values, TOUCH_PIXELS);
        else if (rec->mode == 9)
            out.sum(sense_sum);
        else
            out.values(sense_values, TOUCH_PIXELS);
        break;
    default: r.ok = false;
    }
    // Text from a run that failed midway is discarded, so the caller never gets numbers together
    // with status -1.
    if (!r.ok && out.p && out.size)
        out.p[0] = 0;
    rec->status = r.ok ? 0 : -1;
    return r.ok ? 1 : 0;
}
