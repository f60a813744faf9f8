/*
 * Runs the vibrator motor directly for vibc and measures its vibration on one worker thread for
 * vibt. A start claims test_status and launches the worker, which measures, keeps the latest
 * result and prints it; a stop raises worker_quit and joins. Where both locks are needed, ctl_mu
 * is taken before mu. mu must be released before a join, because the worker needs it to finish.
 */
#include "f_vibrator/f_vibrator.h"

#include <atomic>
#include <cstdio>
#include <fcntl.h>
#include <pthread.h>
#include <thread>

#include "os/os.h"
#include "vibrator/vibrator.h"

namespace {

const dcp_cmd_row f_vibrator_cmd_tab[] = {
    {"vibc", "(0-2)[(1-2)[,(-6320-6320)[,(0-65535),(0-65535)]]]", "%v,%v,%v,%v,%v", "vibc()", do_vibc,
     DCP_GRP_PRODUCTION},
    {"vibt", "(1-4)[,(0-65535)]", "%d,%d", "vibr test", do_vibt, DCP_GRP_PRODUCTION},
    DCP_CMD_END,
};
dcp_cmd_lnk f_vibrator_cmd_lnk;

constexpr const char* VIBC = "vibc";
constexpr const char* VIBT = "vibt";
constexpr unsigned PAUSE_MS = 500;

// A single pass returns to IDLE by itself. LOOP stays set even after its worker has returned,
// until vibr_test_stop or f_vibrator_exit has joined the thread.
enum status : int { IDLE = 0, LOOP = 1, SINGLE = 2 };

// Starts and stops of the worker, one at a time (they join threads).
pthread_mutex_t ctl_mu = PTHREAD_MUTEX_INITIALIZER;
// The worker state below; the worker's pause waits on quit_cv.
pthread_mutex_t mu = PTHREAD_MUTEX_INITIALIZER;
pthread_cond_t quit_cv;
// Both f_vibrator_init and f_vibrator_exit go through this, so quit_cv is ready for the broadcast
// even when exit is called first.
pthread_once_t cv_once = PTHREAD_ONCE_INIT;
int test_status = IDLE;       // mu
bool worker_quit = false;     // mu
vibt_result_t vibt_result{};  // mu
// Never destroyed: a worker may still run when the process exits.
std::thread& vibr_thread = *new std::thread;  // ctl_mu
std::atomic<int> dcp_id{DCP_CLNT_DEF};  // the client of the latest vibt

void cv_init() { os_cond_init(&quit_cv); }

bool quit_requested()
{
    pthread_mutex_lock(&mu);
    const bool q = worker_quit;
    pthread_mutex_unlock(&mu);
    return q;
}

// The pause between cycles; false when a stop ended it.
bool pause_or_quit()
{
    timespec until;
    os_clock_gettime(CLOCK_MONOTONIC, &until);
    // Carries whole seconds over: 700000000 plus 500000000 ns becomes one more second and
    // 200000000 ns. The sum stays below 1.5 billion, which fits a 32-bit long. The deadline is
    // absolute, so an early wakeup waits just for the rest.
    until.tv_nsec += static_cast<long>(PAUSE_MS) * 1000000L;
    until.tv_sec += until.tv_nsec / 1000000000L;
    until.tv_nsec %= 1000000000L;
    pthread_mutex_lock(&mu);
    // The flag is tested before the wait, so a stop that arrived during the measurement ends the
    // pause at once.
    while (!worker_quit)
        if (os_cond_timedwait(&quit_cv, &mu, &until) != 0)
            break;
    const bool go_on = !worker_quit;
    pthread_mutex_unlock(&mu);
    return go_on;
}

void cycle(int fd, int32_t level)
{
    vibt_result_t r{};
    // A failed measurement leaves the previous vibt_result and the file as they were, and does not
    // end the loop.
    if (!vibr_measure(&r, level)) {
        dcp_printf(dcp_id.load(), VIBT, "viberator test FAILED!\n");
        return;
    }
    // The measurement filled a local copy, so mu is held just for the assignment and vibt=4 need
    // not wait for a whole cycle.
    pthread_mutex_lock(&mu);
    vibt_result = r;
    pthread_mutex_unlock(&mu);
    char line[100];
    const int n = snprintf(line, sizeof line, "v=%d, freq=%.6f, amplX=%1.6f, amplY=%1.6f, amplZ=%1.6f\n", level,
                           r.freq, r.ampl_x, r.ampl_y, r.ampl_z);
    // snprintf returns the length the full text needs; 99 characters plus the terminator fill the
    // buffer. A longer line still reaches the client whole, but is not written to the file.
    if (n >= 1 && n <= 99) {
        dcp_printf(dcp_id.load(), VIBT, "%s", line);
        (void)os_write(fd, line, static_cast<size_t>(n));
    } else {
        dcp_printf(dcp_id.load(), VIBT, "v=%d, freq=%.6f, amplX=%1.6f, amplY=%1.6f, amplZ=%1.6f\n", level, r.freq,
                   r.ampl_x, r.ampl_y, r.ampl_z);
    }
}

void vibr_test_worker(int mode, int32_t level)
{
    // Each worker empties the file when it opens it. If the open fails, nothing is measured.
    const int fd = os_open(VIBT_RESULT_FILE, O_RDWR | O_CREAT | O_TRUNC, 0644);
    if (fd >= 0) {
        if (vibr_measure_init()) {
            while (!quit_requested()) {
                cycle(fd, level);
                if (mode == SINGLE || !pause_or_quit())
                    break;
            }
            vibr_measure_exit();
        }
        os_close(fd);
    }
    // Goes idle after the measurement is released and the file is closed, so the next start cannot
    // truncate or prepare them while this pass still uses them.
    if (mode == SINGLE) {
        pthread_mutex_lock(&mu);
        test_status = IDLE;
        pthread_mutex_unlock(&mu);
    }
}

// With ctl_mu held: waits for an ended single pass or a stopped loop.
void join_locked()
{
    if (vibr_thread.joinable())
        vibr_thread.join();
}

int vibr_test_start(int mode, int32_t level)
{
    pthread_mutex_lock(&ctl_mu);
    pthread_mutex_lock(&mu);
    const bool idle = test_status == IDLE;
    if (idle) {
        // Claimed before the thread exists: a pass that ends at once then writes IDLE after this
        // and not before it. worker_quit may still be true from an earlier stop.
        test_status = mode;
        worker_quit = false;
    }
    pthread_mutex_unlock(&mu);
    int rc = DCP_ERROR;
    if (idle) {
        // Assigning over a joinable std::thread would call std::terminate, so the old one has to
        // be joined first.
        join_locked();  // a single pass that ended by itself
        try {
            vibr_thread = std::thread(vibr_test_worker, mode, level);
            rc = DCP_OK;
        } catch (const std::system_error&) {
            // No thread was created, so nothing else would set the state back and later starts
            // would be refused.
            pthread_mutex_lock(&mu);
            test_status = IDLE;
            pthread_mutex_unlock(&mu);
        }
    }
    pthread_mutex_unlock(&ctl_mu);
    return rc;
}

int vibr_test_stop()
{
    pthread_mutex_lock(&ctl_mu);
    pthread_mutex_lock(&mu);
    const bool loop = test_status == LOOP;
    if (loop) {
        // Set and signalled under mu, so the worker either sees the flag before it waits or is
        // already waiting and gets woken.
        worker_quit = true;
        pthread_cond_broadcast(&quit_cv);
    }
    pthread_mutex_unlock(&mu);
    if (loop) {
        join_locked();  // also a loop that ended early by itself
        pthread_mutex_lock(&mu);
        test_status = IDLE;
        pthread_mutex_unlock(&mu);
    }
    pthread_mutex_unlock(&ctl_mu);
    return loop ? DCP_OK : DCP_ERROR;
}

} // namespace

void f_vibrator_init()
{
    pthread_once(&cv_once, cv_init);
    dcp_cmd_add(f_vibrator_cmd_tab, &f_vibrator_cmd_lnk);
}

void f_vibrator_exit()
{
    pthread_once(&cv_once, cv_init);
    pthread_mutex_lock(&ctl_mu);
    pthread_mutex_lock(&mu);
    // Raised whatever the state, unlike in vibr_test_stop. A single pass that is already measuring
    // finishes its cycle before the join returns.
    worker_quit = true;
    pthread_cond_broadcast(&quit_cv);
    pthread_mutex_unlock(&mu);
    join_locked();
    pthread_mutex_lock(&mu);
    test_status = IDLE;
    vibt_result = {};
    pthread_mutex_unlock(&mu);
    pthread_mutex_unlock(&ctl_mu);
}

int do_vibc(int id, unsigned action, int count, dcp_val* p_val)
{
    if (action == DCP_QUERY || action == DCP_HELP)
        return dcp_help(id, VIBC, {"Vibrator Test"});
    const uint8_t act = static_cast<uint8_t>(dcp_uint(count, p_val, 0));
    const uint32_t sel = dcp_uint(count, p_val, 1) & 0xFF;
    const int32_t level = dcp_int(count, p_val, 2);
    const uint32_t on = dcp_uint(count, p_val, 3) & 0xFFFF, off = dcp_uint(count, p_val, 4) & 0xFFFF;
    // Stays negative when no branch fits count and act. A negative driver result is answered as a
    // syntax error too; 0 is success.
    int rc = -1;  // SYNTAX
    switch (count) {
    case 1:
        if (act == 0)
            rc = vibrator_stop();
        else if (act == 1)
            rc = vibrator_start();
        break;
    case 2:
        // No level given: the motor runs at the level now set.
        if (act == 1)
            rc = vibrator_start();
        break;
    case 3:
        if (act == 1)
            rc = vibrator_start_with_level(sel, level);
        else if (act == 2)
            rc = vibrator_set_level(sel, level);
        break;
    case 4:
    case 5:
        if (act == 1)
            rc = vibrator_start_interval_test(sel, level, on, count == 4 ? 0 : off);
        break;
    default:
        break;
    }
    if (rc < 0)
        return dcp_answer(id, VIBC, DCP_SYNTAX, DCP_BLANK);
    return dcp_answer(id, VIBC, dcp_ok_if(rc == 0), DCP_BLANK);
}

int do_vibt(int id, unsigned action, int count, dcp_val* p_val)
{
    // Set before any check, so even a help request or a refused start moves a running loop's lines
    // to this client.
    dcp_id = id;
    if (action == DCP_QUERY || action == DCP_HELP)
        return dcp_help(id, VIBT, {"Test the amplitude & frequency of Vibrator"});
    // Any other count gives action 0, which ends in DCP_ERROR.
    const uint8_t act = count == 1 || count == 2 ? static_cast<uint8_t>(dcp_uint(count, p_val, 0)) : 0;
    // No level given: measure at the level now set.
    const int32_t level = dcp_int(count, p_val, 1, VIBRATOR_LEVEL_NOW);
    switch (act) {
    case 1:
        return vibr_test_start(SINGLE, level);
    case 2:
        return vibr_test_start(LOOP, level);
    case 3:
        return vibr_test_stop();
    case 4: {
        // Copied under mu so that the four numbers come from the same cycle; before the first good
        // measurement they are zeros.
        pthread_mutex_lock(&mu);
        const vibt_result_t r = vibt_result;
        pthread_mutex_unlock(&mu);
        dcp_printf(id, VIBT, "freq=%3.6f      amplX=%1.6f       amplY=%1.6f       amplZ=%1.6f", r.freq, r.ampl_x,
                   r.ampl_y, r.ampl_z);
        return DCP_OK;
    }
    default:
        return DCP_ERROR;
    }
}
