// The switch-user tool: runs a shell or a command under another user, group
// and set of supplementary groups. Only the superuser and the shell user may
// use it, without a password. Names are looked up in a fixed table, never
// through the host's name services.
#pragma once

#include <pwd.h>
#include <sys/types.h>

constexpr int SU_MAX_GROUPS = 10;

// The program: returns its exit status, or does not return when the shell or
// the command replaced it.
int su_main(int argc, char** argv);

// "user[,group[,supplementary...]]". count enters as the capacity of groups
// and leaves as the number of supplementary ids read. An element that is no
// name, no app-user name and no whole decimal id prints a message and gives
// -1 with the outputs untouched; otherwise 0.
int su_parse_ids(const char* text, uid_t* uid, gid_t* gid, gid_t* groups, int* count);

// One element; either output may be null. 0, or -1 for an unknown element.
int su_resolve_id(const char* text, uid_t* uid, gid_t* gid);

// The lookup's per-thread record: the entry and the texts it points to.
struct su_pw_record {
    struct passwd pw;
    char name[32];
    char dir[8];
    char shell[16];
};

// The entry of a table name or app-user name, in the calling thread's record
// (overwritten by its next lookup); null with errno ENOENT when unknown,
// ENOMEM when the record cannot be made.
struct passwd* su_getpwnam(const char* name);

// "u<user>_a<n>", "u<user>_i<n>" or "u<user>_<table name>" to its user id;
// 0 with errno ENOENT otherwise.
uid_t su_parse_app_user(const char* name);

// The entry of an app user (user id above 9999) in rec, or null (ENOENT).
struct passwd* su_app_passwd(uid_t uid, su_pw_record* rec);

// An app user's name, at most 31 characters, into buf (32 bytes).
void su_app_user_name(unsigned app_id, unsigned user, char* buf);
