// Thin file layer over standard streams and directories, through the OS seam.
// Results: 1 success, 0 failure, unless said otherwise. Paths longer than a
// handle holds (254 characters) fail rather than name another file.
#pragma once

#include <dirent.h>

#include <cstdint>
#include <cstdio>

constexpr int FILE_PATH_MAX = 254;  // characters, without the terminating zero
constexpr int FILE_NAME_SIZE = 255;

struct file_item {
    uint8_t attribute;  // '@' for a directory, 0 otherwise
    char name[FILE_NAME_SIZE];       // final component of the path
    char extension[FILE_NAME_SIZE];  // after its last '.', or empty
    uint32_t size;                   // wraps above 4 GiB
    uint32_t size_high;              // always 0
};

struct file_hnd {
    char path[FILE_PATH_MAX + 1];
    file_item item;  // of the path when it was opened
    FILE* p_file;
};

struct file_flf {
    char path[FILE_PATH_MAX + 1];
    int count;  // entries read so far
    DIR* p_dir;
};

void file_init();

// Standard mode text ("rb", "wt"); null when the file does not open.
file_hnd* file_open(const char* p_path, const char* p_mode);
int file_close(file_hnd* p_hnd);
// Whole items done.
size_t file_read(void* p_buf, size_t size, size_t count, file_hnd* p_hnd);
size_t file_write(const void* p_buf, size_t size, size_t count, file_hnd* p_hnd);
// One line of at most length - 1 characters; null at the end of the file.
char* file_gets(char* p_buf, int length, file_hnd* p_hnd);
// Origin 0 start, 1 current, 2 end: 0 on success. Another origin: 1, no move.
int file_seek(file_hnd* p_hnd, long offset, int origin);
long file_tell(file_hnd* p_hnd);
void file_rewind(file_hnd* p_hnd);
// The length; the stream is at the start afterwards.
long file_length(file_hnd* p_hnd);

// Creates or truncates the file and writes the text without its zero.
int file_write_string(const char* p_path, const char* p_text);
// 1 and the item filled when the path can be examined.
int file_exist(const char* p_path, file_item* p_item);
int file_item_cp(const char* p_path, file_item* p_item);
int file_rm(const char* p_path);
// Permissions 0777 before the process's file-creation mask.
int file_mkdir(const char* p_path);

// Directory listing. first: null when the directory does not open; the item
// gets the first entry. next: 0 when there is none. For "." and ".." (and an
// entry that cannot be examined) only the item's name is set.
file_flf* file_fnd_first(const char* p_dir, file_item* p_item);
int file_fnd_next(file_flf* p_flf, file_item* p_item);
int file_fnd_close(file_flf* p_flf);

// Not supported: always 0.
uint32_t file_free_sp(const char* p_path);
uint32_t file_tot_sp(const char* p_path);

// A handle holding a copy of the path; null when it does not fit or no memory.
file_hnd* file_hnd_alloc(const char* p_path);
