// Trace facility: modules register trace clients with a name and a level
// mask; lines go by the selected output mode to a memory buffer, the print
// hook, a trace file rotated into a gzip archive, the kernel log, the trace
// socket device or user hooks. Built in, but the product never starts it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>

#include <zlib.h>

#include "dlnk/dlnk.h"

// Level bits: error lines carry "file:line: error ", kernel-log lines go
// straight to /dev/kmsg. Other bits are plain levels.
constexpr uint32_t TRC_LVL_ERROR = 1;
constexpr uint32_t TRC_LVL_KMSG = 8;

enum : int {
    TRC_MODE_BUF = 0,   // memory buffer given to trc_init; lines that do not fit are dropped
    TRC_MODE_PRINT = 1, // print hook
    TRC_MODE_FILE = 2,  // /system/trclog.txt, rotated into /system/trclog.gz
    TRC_MODE_KMSG = 3,  // /dev/kmsg
    TRC_MODE_SOCK = 4,  // /dev/trcsocket
    TRC_MODE_PRINT2 = 5,
    TRC_MODE_USER = 6,  // user-mode hooks
    TRC_MODE_LAST = 7,
};

struct trc_client {
    const char* name;
    uint32_t mask;
};

// One per tracing module, a static of that module.
struct trc_node {
    dlnk lnk;
    trc_client* p_client;
};

using trc_print_fn = void (*)(const char* text, size_t length);

struct trc_usermode_if {
    int (*open)();  // 1 or more: opened
    void (*close)();
    void (*write)(const char* text, size_t length);
};

void trc_init(char* p_buf, size_t size);
void trc_start();
void trc_cmd_init();
int trc_poll();
int trc_pref_filter();
int trc_pref_get();

void trc_reg(trc_client* p_client, trc_node* p_node);
void trc_dereg(trc_node* p_node);
dlnk* trc_client_list();
// Both return the previous global mask.
uint32_t trc_mask_filter(uint32_t mask);
uint32_t trc_mask_filter_all(uint32_t mask);
// Sets the mask of every client in the list whose name begins with prefix.
void trc_do_set(int ignored, dlnk* p_list, const char* p_prefix, uint32_t mask);

void trc_mode_set(int mode);
int trc_mode_get();
char* trc_get_buf_start();
void trc_get_buf_sz(size_t* p_used, size_t* p_free);
void trc_clear_buf();

trc_print_fn trc_print_co_attach(trc_print_fn hook);
void trc_print_def(const char* text, size_t length);
void trc_usermode_if_attach(const trc_usermode_if* p_hooks);

// Length of the line, or 0 when the client's mask has none of the level's bits.
int trc_trace(trc_node* p_node, uint32_t level, const char* p_file, int line, const char* p_fmt,
              ...) __attribute__((format(printf, 5, 6)));
// Hex dump in lines of 16 bytes; total length output, or 0 as above.
int trc_trace_binary(trc_node* p_node, uint32_t level, const void* p_bytes, size_t length);
void trc_out(const char* text, size_t length);

// Archive helpers of the trace file rotation. compress appends one gzip member
// (level 9) and returns the archive's size afterwards, 0 on failure;
// uncompress returns the target's size, 0 on failure.
long file_compress(const char* p_source, const char* p_archive);
long file_uncompress(const char* p_archive, const char* p_target);
// 1 on success, 0 on failure; both close the stream and the archive.
int gz_compress(FILE* p_in, gzFile out);
int gz_uncompress(gzFile in, FILE* p_out);
// The whole source in one write: 1 done, 0 cannot be mapped, -1 write failed.
// Closes nothing.
int gz_compress_mmap(FILE* p_in, gzFile out);
