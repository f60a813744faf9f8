// The memory card's file system, for the seam's mount calls: each returns
// -2 when the call is not the card's, so the caller goes on as before.
#pragma once

#include <sys/statfs.h>

int emu_sdcard_mount(const char* src, const char* target, const char* fstype, unsigned long flags,
                     const void* data);
int emu_sdcard_umount(const char* target);
int emu_sdcard_statfs(const char* path, struct statfs* st);
