// The legacy library's signal wait, on the phone's monotonic clock.
#include <cerrno>

#include "os/os.h"
#include "qmi/qmi.h"
#include "qmi/qmi_client.h"

// Keeps a flag guarded by a mutex and paired with a condition variable, so that one thread can
// wait a bounded time for another's signal. Init comes before any other call and destroy after the
// last; a waiter locks, then waits, and the wait itself unlocks.
void qmi_linux_init_signal_data(qmi_linux_signal_data_type* sig)
{
    pthread_mutex_init(&sig->mutex, nullptr);
    os_cond_init(&sig->cond);
    sig->signaled = 0;
}

void qmi_linux_destroy_signal_data(qmi_linux_signal_data_type* sig)
{
    pthread_cond_destroy(&sig->cond);
    pthread_mutex_destroy(&sig->mutex);
}

void qmi_linux_lock_signal(qmi_linux_signal_data_type* sig) { pthread_mutex_lock(&sig->mutex); }
void qmi_linux_unlock_signal(qmi_linux_signal_data_type* sig) { pthread_mutex_unlock(&sig->mutex); }

void qmi_linux_send_signal(qmi_linux_signal_data_type* sig)
{
    pthread_mutex_lock(&sig->mutex);
    sig->signaled = 1;
    pthread_cond_signal(&sig->cond);
    pthread_mutex_unlock(&sig->mutex);
}

// The caller must hold the mutex on entry and must not unlock it afterwards. The flag is consumed
// on return, so one signal ends one wait.
int qmi_linux_wait_for_sig_with_timeout(qmi_linux_signal_data_type* sig, int timeout_ms)
{
    timespec at{};
    os_clock_gettime(CLOCK_MONOTONIC, &at);
    // With 700000000 ns on the clock and a timeout of 2500 ms, ns is 1200000000: three seconds are
    // added and 200000000 ns remain.
    long long ns = at.tv_nsec + static_cast<long long>(timeout_ms % 1000) * 1000000;
    at.tv_sec += timeout_ms / 1000 + ns / 1000000000;
    at.tv_nsec = static_cast<long>(ns % 1000000000);
    int rc = QMI_NO_ERR;
    while (!sig->signaled) {
        if (os_cond_timedwait(&sig->cond, &sig->mutex, &at) == ETIMEDOUT) {
            rc = sig->signaled ? QMI_NO_ERR : QMI_TIMEOUT_ERR;
            break;
        }
    }
    sig->signaled = 0;
    pthread_mutex_unlock(&sig->mutex);
    return rc;
}
