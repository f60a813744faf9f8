// The log facility and the counted allocator.
#include <android/log.h>
#include <unistd.h>

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "modrelay/modrelay.h"
#include "os/os.h"

void (*modrelay_log_hook)(int level, const char* line) = nullptr;

namespace {

pthread_mutex_t alloc_mutex = PTHREAD_MUTEX_INITIALIZER;
int alloc_count = 0;

void write_line(int level, const msg_const_type* rec, const char* line)
{
    if (modrelay_adb_on) {
        if (level == MODRELAY_LOG_INFO)
            __android_log_print(ANDROID_LOG_DEBUG, "QC-QMI", "modrelay: %s", line);
        else if (level == MODRELAY_LOG_ERR || level == 16)
            __android_log_print(ANDROID_LOG_ERROR, "QC-QMI", "modrelay: %s", line);
    }
    msg_sprintf(rec, line);
}

// Lines made under a hold wait here, in the order they were made, for the
// log thread; every other line first writes what waits, then itself. One
// writer at a time under write_mu (taken before queue_mu), so the record
// keeps the order of the lines. The buffers keep their room, so a steady
// stream of requests allocates nothing here.
struct line_queue {
    struct line {
        int level;
        const msg_const_type* rec;
        size_t at; // offset in text
    };
    std::vector<line> lines;
    std::vector<char> text; // the lines, each ending in 0

    void add(int level, const msg_const_type* rec, const char* s, size_t n)
    {
        lines.push_back({level, rec, text.size()});
        text.insert(text.end(), s, s + n + 1);
    }
    void write_all()
    {
        for (const auto& l : lines)
            write_line(l.level, l.rec, text.data() + l.at);
        lines.clear();
        text.clear();
    }
};

// Past this many bytes waiting, a held line is written by its own thread.
constexpr size_t k_queue_max = 64 * 1024;
// After writing, the log thread looks again this often before it sleeps
// for good: a stream of requests wakes it by the clock, not once a request.
constexpr long k_linger_ns = 2 * 1000 * 1000;
constexpr int k_linger_rounds = 4;

pthread_mutex_t write_mu = PTHREAD_MUTEX_INITIALIZER;
pthread_mutex_t queue_mu = PTHREAD_MUTEX_INITIALIZER;
pthread_cond_t queue_cv;
// Never destroyed: the log thread outlives main.
line_queue& waiting = *new line_queue;
line_queue& spare = *new line_queue; // under write_mu
bool writer_asleep = false;          // the log thread waits without a deadline
bool writer_running = false;
bool writer_stopping = false, writer_stopped = false; // at the process's end
pthread_once_t writer_once = PTHREAD_ONCE_INIT;
thread_local int t_depth = 0;
thread_local char t_prefix[16];
thread_local size_t t_prefix_len = 0;

// Writes what waits; with write_mu held.
void drain_locked()
{
    pthread_mutex_lock(&queue_mu);
    std::swap(spare, waiting);
    pthread_mutex_unlock(&queue_mu);
    spare.write_all();
}

void* log_thread(void*)
{
    int idle_rounds = 0;
    for (;;) {
        pthread_mutex_lock(&queue_mu);
        while (waiting.lines.empty() || writer_stopping) {
            if (writer_stopping) {
                // The process ends: out of every wait before its statics go.
                writer_stopped = true;
                pthread_cond_broadcast(&queue_cv);
                pthread_mutex_unlock(&queue_mu);
                return nullptr;
            }
            if (idle_rounds >= k_linger_rounds) {
                writer_asleep = true;
                pthread_cond_wait(&queue_cv, &queue_mu);
                writer_asleep = false;
                continue;
            }
            timespec at{};
            os_clock_gettime(CLOCK_MONOTONIC, &at);
            at.tv_nsec += k_linger_ns;
            if (at.tv_nsec >= 1000000000) {
                at.tv_sec += 1;
                at.tv_nsec -= 1000000000;
            }
            os_cond_timedwait(&queue_cv, &queue_mu, &at);
            if (waiting.lines.empty())
                ++idle_rounds;
        }
        idle_rounds = 0;
        pthread_mutex_unlock(&queue_mu);
        pthread_mutex_lock(&write_mu);
        drain_locked();
        pthread_mutex_unlock(&write_mu);
    }
}

// A process that ends stops the log thread and writes what still waits;
// lines after that are written by their own threads.
void write_waiting_at_exit()
{
    pthread_mutex_lock(&queue_mu);
    writer_stopping = true;
    pthread_cond_broadcast(&queue_cv);
    while (writer_running && !writer_stopped)
        pthread_cond_wait(&queue_cv, &queue_mu);
    writer_running = false;
    pthread_mutex_unlock(&queue_mu);
    pthread_mutex_lock(&write_mu);
    drain_locked();
    pthread_mutex_unlock(&write_mu);
}

// A fork takes the log's locks, so the child's are free; the child has no
// log thread, and writes its lines itself.
void before_fork()
{
    pthread_mutex_lock(&write_mu);
    pthread_mutex_lock(&queue_mu);
}
void after_fork_parent()
{
    pthread_mutex_unlock(&queue_mu);
    pthread_mutex_unlock(&write_mu);
}
void after_fork_child()
{
    writer_running = false;
    writer_asleep = false;
    t_prefix_len = 0; // the child's thread has an id of its own
    after_fork_parent();
}

pthread_once_t fork_once = PTHREAD_ONCE_INIT;
void watch_forks() { pthread_atfork(before_fork, after_fork_parent, after_fork_child); }

void start_writer()
{
    os_cond_init(&queue_cv);
    atexit(write_waiting_at_exit);
    pthread_once(&fork_once, watch_forks);
    pthread_attr_t a;
    pthread_attr_init(&a);
    pthread_attr_setdetachstate(&a, PTHREAD_CREATE_DETACHED);
    pthread_t t;
    pthread_mutex_lock(&queue_mu);
    writer_running = pthread_create(&t, &a, log_thread, nullptr) == 0;
    pthread_mutex_unlock(&queue_mu);
    pthread_attr_destroy(&a);
}

} // namespace

modrelay_log_held::modrelay_log_held()
{
    if (t_depth++ == 0)
        pthread_once(&writer_once, start_writer);
}

modrelay_log_held::~modrelay_log_held()
{
    if (--t_depth > 0)
        return;
    // After the frame went out: a sleeping log thread is woken for this
    // hold's lines; a lingering one finds them by itself.
    pthread_mutex_lock(&queue_mu);
    if (writer_asleep && !waiting.lines.empty())
        pthread_cond_signal(&queue_cv);
    pthread_mutex_unlock(&queue_mu);
}

void modrelay_log(int level, const msg_const_type* rec, const char* func, const char* fmt, ...)
{
    // On the caller's stack; a longer line is cut.
    char line[512];
    // "[tid] func: ": the thread's part is made once a thread.
    if (!t_prefix_len) {
        pthread_once(&fork_once, watch_forks);
        t_prefix_len = static_cast<size_t>(snprintf(t_prefix, sizeof t_prefix, "[%d] ", static_cast<int>(gettid())));
    }
    const char* f = func ? func : "";
    size_t flen = strlen(f);
    int n;
    if (t_prefix_len + flen + 2 < sizeof line) {
        std::memcpy(line, t_prefix, t_prefix_len);
        std::memcpy(line + t_prefix_len, f, flen);
        std::memcpy(line + t_prefix_len + flen, ": ", 3);
        n = static_cast<int>(t_prefix_len + flen + 2);
    } else {
        n = snprintf(line, sizeof line, "%s%s: ", t_prefix, f);
        if (n < 0)
            return;
    }
    if (static_cast<size_t>(n) < sizeof line) {
        va_list ap;
        va_start(ap, fmt);
        vsnprintf(line + n, sizeof line - static_cast<size_t>(n), fmt, ap);
        va_end(ap);
    }
    // One line each way: the message's own line end goes.
    size_t len = strlen(line);
    while (len && line[len - 1] == '\n')
        line[--len] = 0;
    bool queued = false;
    if (t_depth > 0) {
        pthread_mutex_lock(&queue_mu);
        queued = writer_running && waiting.text.size() < k_queue_max;
        if (queued)
            waiting.add(level, rec, line, len);
        pthread_mutex_unlock(&queue_mu);
    }
    if (!queued) {
        pthread_mutex_lock(&write_mu);
        drain_locked();
        write_line(level, rec, line);
        pthread_mutex_unlock(&write_mu);
    }
    if (modrelay_log_hook)
        modrelay_log_hook(level, line);
}

void* modrelay_malloc(size_t size)
{
    if (size == 0) {
        MR_ERR("%s: Invalid buffer size 0\n", __func__);
        return nullptr;
    }
    void* p = calloc(1, size);
    if (!p) {
        MR_ERR("%s: Fail to allocate buffer from heap\n", __func__);
        return nullptr;
    }
    pthread_mutex_lock(&alloc_mutex);
    int count = ++alloc_count;
    pthread_mutex_unlock(&alloc_mutex);
    if (modrelay_mem_debug)
        MR_INFO("%s: allocated memory, count = %d, address = %u \n", __func__, count,
                static_cast<unsigned>(reinterpret_cast<uintptr_t>(p)));
    return p;
}

void modrelay_free(void** pp)
{
    if (!pp || !*pp) {
        MR_ERR("%s: NULL paramter passed\n", __func__);
        return;
    }
    pthread_mutex_lock(&alloc_mutex);
    int count = --alloc_count;
    pthread_mutex_unlock(&alloc_mutex);
    if (modrelay_mem_debug)
        MR_INFO("%s: freeing the allocated memory, count = %d, address = %u\n", __func__, count,
                static_cast<unsigned>(reinterpret_cast<uintptr_t>(*pp)));
    free(*pp);
    *pp = nullptr;
}

int modrelay_alloc_count()
{
    pthread_mutex_lock(&alloc_mutex);
    int n = alloc_count;
    pthread_mutex_unlock(&alloc_mutex);
    return n;
}
