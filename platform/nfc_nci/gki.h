// The NFC stack's task kernel (GKI), as the NFC driver calls it. Each task
// is a thread of the kernel's own; a task may hand a condition and its mutex
// to be signalled once it runs.
#pragma once

#include <pthread.h>
#include <stdint.h>

extern "C" {

using gki_task_fn = void (*)(uint32_t param);

constexpr uint8_t GKI_SUCCESS = 0;
constexpr uint8_t GKI_FAILURE = 1;

void GKI_init(void);
void GKI_enable(void);
// Starts task_id (0 to 7) running entry. The kernel runs its tasks on stacks
// of its own: stack and stack_size are ignored (NULL, 0). When start_cond is
// given, the kernel signals it under start_mutex once the task runs.
uint8_t GKI_create_task(gki_task_fn entry, uint8_t task_id, const char* name, uint16_t* stack,
                        uint16_t stack_size, pthread_cond_t* start_cond, pthread_mutex_t* start_mutex);
// Runs the kernel's timer loop on the calling task; does not return.
void GKI_run(void* param);
// Marks the task ended; the caller returns from its entry afterwards.
void GKI_exit_task(uint8_t task_id);
// The calling task's id, or 0xff outside a task.
uint8_t GKI_get_taskid(void);

// The stack's own task, run as task 3 by its user.
void nfc_task(uint32_t param);

}  // extern "C"
