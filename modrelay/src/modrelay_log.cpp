// The log facility and the counted allocator.
#include <android/log.h>
#include <unistd.h>

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "modrelay/modrelay.h"

void (*modrelay_log_hook)(int level, const char* line) = nullptr;

namespace {

pthread_mutex_t alloc_mutex = PTHREAD_MUTEX_INITIALIZER;
int alloc_count = 0;

} // namespace

void modrelay_log(int level, const msg_const_type* rec, const char* func, const char* fmt, ...)
{
    // On the caller's stack; a longer line is cut.
    char line[512];
    int n = snprintf(line, sizeof line, "[%d] %s: ", static_cast<int>(gettid()), func ? func : "");
    if (n < 0)
        return;
    if (static_cast<size_t>(n) < sizeof line) {
        va_list ap;
        va_start(ap, fmt);
        vsnprintf(line + n, sizeof line - static_cast<size_t>(n), fmt, ap);
        va_end(ap);
    }
    // One line each way: the message's own line end goes.
    for (size_t len = strlen(line); len && line[len - 1] == '\n';)
        line[--len] = 0;
    if (modrelay_adb_on) {
        if (level == MODRELAY_LOG_INFO)
            __android_log_print(ANDROID_LOG_DEBUG, "QC-QMI", "modrelay: %s", line);
        else if (level == MODRELAY_LOG_ERR || level == 16)
            __android_log_print(ANDROID_LOG_ERROR, "QC-QMI", "modrelay: %s", line);
    }
    msg_sprintf(rec, line);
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
