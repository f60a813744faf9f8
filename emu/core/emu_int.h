// Shared between the emu's own units; not for models (they use emu/emu.h).
#pragma once

#include "emu/emu.h"
#include "emu/emu_path.h"

#include <dirent.h>
#include <stdio.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <termios.h>

#include <functional>
#include <mutex>
#include <string>

struct emu_state {
    std::string root;
    bool fresh = false; // made by emu_attach, removed by emu_detach
    int phone_port = 0; // the service's TCP port on the phone
    int port = 0;       // the host port it is bound to
    bool end_on_restart = false;
    std::function<int()> on_restart;  // set at attach, cleared at detach
    bool console = false; // this process hosts the console (and the models' servers)
    std::mutex cwd_mu;
    std::string cwd = "/";
};
emu_state& emu_st();

// Resolves a phone path against the emulated working directory.
int emu_resolve(const char* path, bool follow_last, emu_path* out);
// "emu: no model for WHAT" on stderr.
void emu_no_model(const std::string& what);

// Records kept under the root (one escaped record a line).
void emu_journal_add(const char* name, const std::string& rec);
std::vector<std::string> emu_journal_lines(const char* name);
std::string emu_escape(const std::string& s);

// The terminal settings as the kernel's TCGETS/TCSETS requests carry them.
struct emu_ktermios {
    tcflag_t c_iflag, c_oflag, c_cflag, c_lflag;
    cc_t c_line;
    cc_t c_cc[19];
};

// Nodes and their open descriptors.
int emu_node_open(const std::string& phone, int flags);
int emu_node_stat(const std::string& phone, struct stat* st);
DIR* emu_node_opendir(const std::string& phone);
FILE* emu_node_fopen(const std::string& phone, const char* mode);
bool emu_fd_is_node(int fd);
ssize_t emu_fd_read(int fd, void* buf, size_t len);
ssize_t emu_fd_write(int fd, const void* buf, size_t len);
int emu_fd_ioctl(int fd, unsigned long req, void* arg);
int emu_fd_close(int fd);
int emu_fd_tcgetattr(int fd, struct termios* t);
int emu_fd_tcsetattr(int fd, int when, const struct termios* t);
int emu_fd_tcflush(int fd, int queue);
void emu_nodes_clear();
// The node faults' console target ("/" and every path below).
void emu_node_builtin_init();

// The shell.
int emu_shell_system(const char* cmd);
FILE* emu_shell_popen(const char* cmd, const char* mode);
int emu_shell_pclose(FILE* f);
void emu_shell_clear();
void emu_shell_builtin_init();
// A program run by argv that a shell command of a model acts out (by its
// first word, recorded like a shell line): the wait status, or -2 when no
// model has it.
int emu_shell_spawn(const char* const argv[]);

// The console.
void emu_console_builtin_init();
void emu_console_clear();
int emu_console_start(); // the socket and its thread
void emu_console_stop();

// The serial line.
int emu_serial_start();
void emu_serial_stop();
void emu_serial_init();

// Uevents.
int emu_uevent_socket(int type);
bool emu_uevent_fd(int fd);
int emu_uevent_setsockopt(int fd, int level, int opt, const void* val, socklen_t len);
ssize_t emu_uevent_recvmsg(int fd, struct msghdr* msg, int flags);
int emu_uevent_getsockname(int fd, struct sockaddr* addr, socklen_t* len);
void emu_uevent_close(int fd);
void emu_uevent_clear();

// Properties.
int emu_prop_get(const char* key, char* value, const char* def);
int emu_prop_set(const char* key, const char* value);

// Time.
// inherit: take the clock of the phone already running on the root.
void emu_time_reset(bool inherit);
int emu_clock_gettime(clockid_t clk, struct timespec* ts);
int emu_nanosleep(const struct timespec* req, struct timespec* rem);
int emu_cond_timedwait(pthread_cond_t* c, pthread_mutex_t* m, const struct timespec* abs);

// Processes.
int emu_spawn(const char* const argv[]);
int emu_execv(const char* path, char* const argv[]);
int emu_sock_ioctl(int fd, unsigned long req, void* arg);
void emu_sock_ioctl_clear();

// Mounts, for the seam: mount and umount fail loudly where no model's file
// system serves them; statfs is false for paths on no mounted one.
int emu_mount_call(const char* src, const char* target, const char* fstype, unsigned long flags, const void* data);
int emu_umount_call(const char* target);
bool emu_mount_statfs(const char* path, struct statfs* st, int* result);
void emu_mount_clear();

// The board: model inits run at attach, in order.
void emu_board_init();
