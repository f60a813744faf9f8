// Name lookup over the platform's fixed ids, the product's groups and the
// app-user names. The host's name services are never asked: on the phone
// there are none, and on a host they would give the host's users.
#include "su/su.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <new>
#include <string_view>

namespace {

// One name and its id; fill() uses the id as both user and group.
struct fixed_id {
    const char* name;
    unsigned id;
};

// Searched in this order; the first equal name wins.
constexpr fixed_id fixed_id_table[] = {
    {"root", 0},           {"system", 1000},       {"radio", 1001},          {"bluetooth", 1002},
    {"graphics", 1003},    {"input", 1004},        {"audio", 1005},          {"camera", 1006},
    {"log", 1007},         {"compass", 1008},      {"mount", 1009},          {"wifi", 1010},
    {"adb", 1011},         {"install", 1012},      {"media", 1013},          {"dhcp", 1014},
    {"sdcard_rw", 1015},   {"vpn", 1016},          {"keystore", 1017},       {"usb", 1018},
    {"drm", 1019},         {"mdnsr", 1020},        {"gps", 1021},            {"media_rw", 1023},
    {"mtp", 1024},         {"drmrpc", 1026},       {"nfc", 1027},            {"sdcard_r", 1028},
    {"clat", 1029},        {"loop_radio", 1030},   {"mediadrm", 1031},       {"package_info", 1032},
    {"sdcard_pics", 1033}, {"sdcard_av", 1034},    {"sdcard_all", 1035},     {"shell", 2000},
    {"cache", 2001},       {"diag", 2002},         {"net_bt_admin", 3001},   {"net_bt", 3002},
    {"inet", 3003},        {"net_raw", 3004},      {"net_admin", 3005},      {"net_bw_stats", 3006},
    {"net_bw_acct", 3007}, {"net_bt_stack", 3008}, {"qcom_diag", 3009},      {"misc", 9998},
    {"rundel", 2988},      {"smartcard", 2989},    {"rundeldt", 2990},       {"smime_keystore", 2992},
    {"nobody", 9999},      {"plimmet", 2987},      {"removable_rw", 2991},   {"trimarea", 2993},
    {"audit", 2994},       {"persist_rw", 2995},
};
// Adding or removing a row means changing this count too.
static_assert(sizeof fixed_id_table / sizeof fixed_id_table[0] == 58);

// A user id is user * PER_USER + app id, so 1099005 is user 10 with app id 99005, the isolated id
// 5.
constexpr unsigned PER_USER = 100000;
constexpr unsigned FIRST_APP = 10000;
constexpr unsigned FIRST_ISOLATED = 99000;
constexpr unsigned FIRST_SHARED = 50000;
// One below PER_USER, so an app id can never carry over into the next user's range.
constexpr unsigned MAX_APP = 99999;
constexpr unsigned MAX_USER = 1000;

const fixed_id* find_name(std::string_view name)
{
    for (const auto& row : fixed_id_table)
        if (name == row.name)
            return &row;
    return nullptr;
}

// Null for ids without a row, such as 1022.
const fixed_id* find_id(unsigned id)
{
    for (const auto& row : fixed_id_table)
        if (row.id == id)
            return &row;
    return nullptr;
}

bool is_digit(char c) { return c >= '0' && c <= '9'; }

// Leading decimal digits of s, saturated above any id we accept so that a
// long number cannot wrap into range.
unsigned long long digits(const char*& s)
{
    unsigned long long v = 0;
    // Digits are still consumed once v has passed 0xffffffff, so that s ends behind the whole
    // number and the caller can check what follows. v stays at or below 42949672959.
    for (; is_digit(*s); ++s)
        if (v <= 0xffffffffULL)
            v = v * 10 + static_cast<unsigned>(*s - '0');
    return v;
}

// Made on a thread's first lookup and freed when the thread ends. A failed allocation gives null,
// and the next call tries again.
su_pw_record* thread_record()
{
    thread_local std::unique_ptr<su_pw_record> rec;
    if (!rec)
        rec.reset(new (std::nothrow) su_pw_record{});
    return rec.get();
}

// rec->name must be written before the call. The entry's pointers lead into rec itself, so they
// last only as long as rec does; fields not set here are cleared.
passwd* fill(su_pw_record* rec, uid_t uid, const char* dir)
{
    snprintf(rec->dir, sizeof rec->dir, "%s", dir);
    snprintf(rec->shell, sizeof rec->shell, "%s", "/system/bin/sh");
    rec->pw = passwd{};
    rec->pw.pw_name = rec->name;
    rec->pw.pw_uid = uid;
    rec->pw.pw_gid = uid;
    rec->pw.pw_dir = rec->dir;
    rec->pw.pw_shell = rec->shell;
    return &rec->pw;
}

} // namespace

uid_t su_parse_app_user(const char* name)
{
    const char* s = name;
    if (s[0] != 'u' || !is_digit(s[1])) {
        errno = ENOENT;
        return 0;
    }
    ++s;
    unsigned long long user = digits(s);
    // Starts above the limit, so a name without a valid part after the underscore fails the final
    // check.
    unsigned long long app = MAX_APP + 1;
    if (*s == '_') {
        ++s;
        // The letter counts only with a digit behind it; "u1_audio" therefore goes to the table
        // instead of being read as an app number.
        if ((s[0] == 'a' || s[0] == 'i') && is_digit(s[1])) {
            unsigned long long base = s[0] == 'a' ? FIRST_APP : FIRST_ISOLATED;
            ++s;
            app = base + digits(s);
        } else if (const fixed_id* row = find_name(s)) {
            app = row->id;
            s += strlen(s);
        }
    }
    // Refuses leftover text, as in "u0_a12x", and numbers out of range: "u0_a90000" gives 10000 +
    // 90000 = 100000, one too many.
    if (*s != 0 || user > MAX_USER || app > MAX_APP) {
        errno = ENOENT;
        return 0;
    }
    return static_cast<uid_t>(user * PER_USER + app);
}

void su_app_user_name(unsigned app_id, unsigned user, char* buf)
{
    constexpr size_t len = sizeof su_pw_record{}.name;
    // Must come before the shared test, since isolated ids are also above FIRST_SHARED.
    if (app_id >= FIRST_ISOLATED) {
        snprintf(buf, len, "u%u_i%u", user, app_id - FIRST_ISOLATED);
    } else if (user == 0 && app_id >= FIRST_SHARED) {
        snprintf(buf, len, "all_a%u", app_id - FIRST_SHARED);
    } else if (app_id < FIRST_APP) {
        const fixed_id* row = find_id(app_id);
        if (row)
            snprintf(buf, len, "u%u_%s", user, row->name);
        else
            buf[0] = 0;
    } else {
        snprintf(buf, len, "u%u_a%u", user, app_id - FIRST_APP);
    }
}

passwd* su_app_passwd(uid_t uid, su_pw_record* rec)
{
    // Catches the 0 of a failed parse and also ids that parsed well but are too low, such as 1001
    // from "u0_radio".
    if (uid < FIRST_APP) {
        errno = ENOENT;
        return nullptr;
    }
    unsigned app_id = uid % PER_USER;
    su_app_user_name(app_id, uid / PER_USER, rec->name);
    // Decided by the app id and not the whole uid: 101001 has app id 1001 and gets "/".
    return fill(rec, uid, app_id >= FIRST_APP ? "/data" : "/");
}

passwd* su_getpwnam(const char* name)
{
    su_pw_record* rec = thread_record();
    if (!rec) {
        errno = ENOMEM;
        return nullptr;
    }
    // The table goes first; only a name without a row is tried as an app-user name.
    if (const fixed_id* row = find_name(name)) {
        snprintf(rec->name, sizeof rec->name, "%s", row->name);
        return fill(rec, row->id, "/");
    }
    return su_app_passwd(su_parse_app_user(name), rec);
}
