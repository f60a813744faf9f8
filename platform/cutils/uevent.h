// Kernel uevent socket helpers. Debian's libcutils lacks them; ours go
// through the seam.
#pragma once

#include <sys/types.h>

// A netlink uevent socket (a real descriptor); -1 on failure.
int uevent_open_socket(int buf_sz, bool passcred);
// Receives one datagram; only a message the kernel sent (sender port 0,
// credentials uid 0) is accepted. Returns its length, or -1 (errno EIO for
// a refused sender).
ssize_t uevent_kernel_multicast_recv(int socket, void* buffer, size_t length);
