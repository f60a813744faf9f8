/*
 * Tests su at three levels: name lookup, parsing of the identity argument, and the whole program
 * started by different callers. The first two call the functions in this process and compare
 * results, errno and captured stderr. The SuRun tests build a temporary phone root with a probe in
 * place of the shell and commands, start a copy of su through su_launch, and compare exit status,
 * output and error text. They need root to take on other identities and are skipped without it.
 */
#include "su/su.h"

#include "os/os.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

namespace {

// ---- name lookup ----------------------------------------------------------

TEST(SuLookup, TableNamesAndAppUsers)
{
    // A null name means that the lookup must fail. The name may differ from text, because app-user
    // names are rebuilt from the id.
    struct Row {
        const char* text;
        uid_t uid;
        const char* name;
        const char* dir;
    };
    // "u10_i5" is 10 * 100000 + 99000 + 5 = 1099005. For user 0, 10000 + 40000 = 50000 falls in
    // the shared range and comes back as "all_a0", while "u0_a89999" reaches 99999 and comes back
    // as isolated 999. The last row is the highest id accepted.
    const Row rows[] = {
        {"root", 0, "root", "/"},
        {"system", 1000, "system", "/"},
        {"shell", 2000, "shell", "/"},
        {"nobody", 9999, "nobody", "/"},
        {"persist_rw", 2995, "persist_rw", "/"},
        {"u0_a12", 10012, "u0_a12", "/data"},
        {"u10_i5", 1099005, "u10_i5", "/data"},
        {"u1_radio", 101001, "u1_radio", "/"},
        {"u0_audio", 0, nullptr, nullptr}, // app id 1005 is below 10000: nothing
        {"u0_a40000", 50000, "all_a0", "/data"},
        {"u2_a40000", 250000, "u2_a40000", "/data"},
        {"u0_a89999", 99999, "u0_i999", "/data"},
        {"u1000_i999", 100099999, "u1000_i999", "/data"},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.text);
        // Cleared so that ENOENT can only come from this lookup.
        errno = 0;
        passwd* pw = su_getpwnam(r.text);
        if (!r.name) {
            EXPECT_EQ(pw, nullptr);
            EXPECT_EQ(errno, ENOENT);
            continue;
        }
        ASSERT_NE(pw, nullptr);
        EXPECT_STREQ(pw->pw_name, r.name);
        EXPECT_EQ(pw->pw_uid, r.uid);
        EXPECT_EQ(pw->pw_gid, r.uid);
        EXPECT_STREQ(pw->pw_dir, r.dir);
        EXPECT_STREQ(pw->pw_shell, "/system/bin/sh");
    }
}

TEST(SuLookup, UnknownNamesGiveNothing)
{
    // "u0_radio" parses to 1001 but is below 10000; "u0_a90000" and "u0_i1000" both reach 100000,
    // one above the limit. In 64 bits, 10000 + 18446744073709541617 would wrap to 1, and
    // 42949672960 cut to 32 bits would be user 0.
    const char* names[] = {
        "", "Root", "root ", "radio:x", "u0_radio", "u0_root", "u0_a", "u0_a12x", "u0a12",
        "u_a1", "ux_a1", "u1001_a1", "u0_a90000", "u0_i1000", "u0_bogus", "u0_", "u0_a-1",
        // long numbers must not wrap into range
        "u99999999999999999999_a1", "u0_a18446744073709541617", "u0_i18446744073709486617",
        "u42949672960_a1",
    };
    for (const char* n : names) {
        SCOPED_TRACE(n);
        errno = 0;
        EXPECT_EQ(su_getpwnam(n), nullptr);
        EXPECT_EQ(errno, ENOENT);
    }
}

TEST(SuLookup, RecordIsPerThreadAndReused)
{
    passwd* a = su_getpwnam("radio");
    ASSERT_NE(a, nullptr);
    passwd* other = nullptr;
    std::string other_name;
    std::thread t([&] {
        other = su_getpwnam("u0_a7");
        // The name is copied inside the thread, because its record is freed when the thread ends.
        // After the join, other serves only for comparing addresses.
        other_name = other ? other->pw_name : "";
    });
    t.join();
    EXPECT_NE(other, a);
    EXPECT_EQ(other_name, "u0_a7");
    EXPECT_STREQ(a->pw_name, "radio");
    // The same address comes back, and the text that a points to changes with it.
    EXPECT_EQ(su_getpwnam("inet"), a); // the thread's next lookup overwrites
    EXPECT_STREQ(a->pw_name, "inet");
}

TEST(SuLookup, AppUserNames)
{
    struct Row {
        unsigned app, user;
        const char* name;
    };
    // Calls the naming function directly, so ids that the lookup refuses, such as 1001 for user 0,
    // still get a name. Id 1022 has no table row and gives an empty text. 60000 is "all_a10000"
    // for user 0 but "u1_a50000" for user 1.
    const Row rows[] = {
        {99005, 10, "u10_i5"},  {99000, 0, "u0_i0"},        {50000, 0, "all_a0"},
        {60000, 0, "all_a10000"}, {60000, 1, "u1_a50000"},  {49999, 0, "u0_a39999"},
        {10012, 0, "u0_a12"},   {1001, 0, "u0_radio"},      {1001, 7, "u7_radio"},
        {0, 3, "u3_root"},      {1022, 0, ""},              {99999, 4294967295u, "u4294967295_i999"},
    };
    for (const Row& r : rows) {
        char buf[32];
        // Filled with non-zero bytes so that a missing terminator shows, above all in the row that
        // expects an empty text.
        memset(buf, 'x', sizeof buf);
        su_app_user_name(r.app, r.user, buf);
        EXPECT_STREQ(buf, r.name) << r.app << " " << r.user;
    }
}

// ---- identity argument ----------------------------------------------------

TEST(SuParseIds, Identities)
{
    struct Row {
        const char* text;
        uid_t uid;
        gid_t gid;
        std::vector<gid_t> groups;
    };
    // An empty element means 0 wherever it stands: in "system,,inet,net_raw" it replaces group
    // 1000 by 0, and a trailing comma adds a supplementary 0. 4294967294 is the highest id
    // accepted. The last row has 2 + 10 elements, which fills the list exactly and must not warn.
    const Row rows[] = {
        {nullptr, 0, 0, {}},
        {"", 0, 0, {}},
        {"system", 1000, 1000, {}},
        {"1000", 1000, 1000, {}},
        {"system,,inet,net_raw", 1000, 0, {3003, 3004}},
        {",1000", 0, 1000, {}},
        {"u0_a12,inet", 10012, 3003, {}},
        {"shell,u0_a12,u10_i5,7,", 2000, 10012, {1099005, 7, 0}},
        {"4294967294,0", 4294967294u, 0, {}},
        {"0,0,1,2,3,4,5,6,7,8,9,10", 0, 0, {1, 2, 3, 4, 5, 6, 7, 8, 9, 10}},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.text ? r.text : "(none)");
        // 77 is in no expected result, so an output that was not written would be noticed.
        uid_t uid = 77;
        gid_t gid = 77;
        gid_t groups[SU_MAX_GROUPS];
        // Goes in as the capacity and comes out as the count, so it has to be set again for each
        // row.
        int n = SU_MAX_GROUPS;
        testing::internal::CaptureStderr();
        EXPECT_EQ(su_parse_ids(r.text, &uid, &gid, groups, &n), 0);
        EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
        EXPECT_EQ(uid, r.uid);
        EXPECT_EQ(gid, r.gid);
        EXPECT_EQ(std::vector<gid_t>(groups, groups + n), r.groups);
    }
}

// The first two elements are user and group, so ten supplementary ids end at index 11. Index 12
// reaches 2 + 10, which prints the warning and stops the loop, still with result 0.
TEST(SuParseIds, MoreThanTenGroupsWarnAndKeepTen)
{
    // What follows the tenth is not looked at, so a bad name there is harmless.
    for (const char* text : {"0,0,1,2,3,4,5,6,7,8,9,10,11", "0,0,1,2,3,4,5,6,7,8,9,10,bogus,12"}) {
        SCOPED_TRACE(text);
        uid_t uid;
        gid_t gid;
        gid_t groups[SU_MAX_GROUPS];
        int n = SU_MAX_GROUPS;
        testing::internal::CaptureStderr();
        EXPECT_EQ(su_parse_ids(text, &uid, &gid, groups, &n), 0);
        EXPECT_EQ(testing::internal::GetCapturedStderr(), "too many group ids\n");
        EXPECT_EQ(std::vector<gid_t>(groups, groups + n),
                  (std::vector<gid_t>{1, 2, 3, 4, 5, 6, 7, 8, 9, 10}));
    }
    // The capacity given is the limit.
    gid_t groups[2];
    uid_t uid;
    gid_t gid;
    // With capacity 2 the loop stops at index 4, so 5 and 6 are kept and 7 is dropped.
    int n = 2;
    testing::internal::CaptureStderr();
    EXPECT_EQ(su_parse_ids("0,0,5,6,7", &uid, &gid, groups, &n), 0);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "too many group ids\n");
    EXPECT_EQ(n, 2);
}

// An element that names nothing is refused instead of meaning root.
TEST(SuParseIds, UnknownElementsAreRefused)
{
    // bad is the one element that the message must name, not the whole argument.
    struct Row {
        const char* text;
        const char* bad;
    };
    // Signs, blanks and trailing letters are refused because an id must consist of digits alone.
    // 4294967295 is (uid_t)-1, which the identity calls read as "no change". The later rows put
    // valid or empty elements first, to show that each element is checked; "Inet" fails because
    // names are compared with case.
    const Row rows[] = {
        {"radio:x", "radio:x"},       {"u0_radio", "u0_radio"},   {"1000abc", "1000abc"},
        {"-1", "-1"},                 {" 1000", " 1000"},         {"+1000", "+1000"},
        {"4294967295", "4294967295"}, {"99999999999", "99999999999"},
        {"system,radio:x", "radio:x"}, {"system,inet,bogus", "bogus"}, {"system,,1,2,Inet", "Inet"},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.text);
        uid_t uid = 77;
        gid_t gid = 77;
        gid_t groups[SU_MAX_GROUPS] = {};
        int n = SU_MAX_GROUPS;
        testing::internal::CaptureStderr();
        EXPECT_EQ(su_parse_ids(r.text, &uid, &gid, groups, &n), -1);
        EXPECT_EQ(testing::internal::GetCapturedStderr(),
                  std::string("su: unknown user or group ") + r.bad + "\n");
        // The outputs keep their values even when earlier elements were good, since results are
        // gathered in locals and copied out only on success.
        EXPECT_EQ(uid, 77u);
        EXPECT_EQ(gid, 77u);
        EXPECT_EQ(n, SU_MAX_GROUPS);
        EXPECT_EQ(groups[0], 0u);
    }
}

TEST(SuResolveId, EitherOutputMayBeAbsent)
{
    uid_t uid = 5;
    gid_t gid = 5;
    EXPECT_EQ(su_resolve_id("system", nullptr, &gid), 0);
    EXPECT_EQ(gid, 1000u);
    EXPECT_EQ(su_resolve_id("u0_a3", &uid, nullptr), 0);
    EXPECT_EQ(uid, 10003u);
    // The empty text has no table row and no digits to reject, so its value stays 0.
    EXPECT_EQ(su_resolve_id("", &uid, &gid), 0);
    EXPECT_EQ(uid, 0u);
    EXPECT_EQ(gid, 0u);
    EXPECT_EQ(su_resolve_id("nope", nullptr, nullptr), -1);
}

// ---- the program, run by real callers ---------------------------------------

std::string read_file(const std::string& path)
{
    std::string s;
    int fd = os_open(path.c_str(), O_RDONLY);
    // A marker instead of an empty text, so that a run that never created its output cannot pass
    // for one that printed nothing.
    if (fd < 0)
        return "<missing " + path + ">";
    char buf[4096];
    ssize_t n;
    while ((n = os_read(fd, buf, sizeof buf)) > 0)
        s.append(buf, static_cast<size_t>(n));
    os_close(fd);
    return s;
}

bool copy_file(const char* from, const std::string& to, mode_t mode)
{
    int in = os_open(from, O_RDONLY);
    int out = os_open(to.c_str(), O_WRONLY | O_CREAT | O_TRUNC, mode);
    bool ok = in >= 0 && out >= 0;
    char buf[65536];
    ssize_t n;
    while (ok && (n = os_read(in, buf, sizeof buf)) > 0)
        ok = os_write(out, buf, static_cast<size_t>(n)) == n;
    // Each descriptor is closed on its own, since one open may have failed while the other
    // succeeded.
    if (in >= 0)
        os_close(in);
    if (out >= 0)
        os_close(out);
    // The umask can take bits from the mode given to open, so the mode is set again here.
    return ok && os_chmod(to.c_str(), mode) == 0;
}

struct Result {
    // Stays -1 when the program did not exit normally, for example when su_launch's alarm ended
    // it.
    int status = -1;
    std::string out, err;
};

// A temporary emulated phone whose shell and commands are the probe, and a
// copy of su that every caller may run.
class SuRun : public testing::Test {
protected:
    void SetUp() override
    {
        // su_launch changes user and groups, which an ordinary user may not do.
        if (getuid() != 0)
            GTEST_SKIP() << "su's identity tests need root (id -u is not 0)";
        static int seq = 0;
        // The process id keeps parallel runs apart, and the counter keeps the tests of one process
        // apart.
        dir_ = "/tmp/su_test." + std::to_string(getpid()) + "." + std::to_string(seq++);
        root_ = dir_ + "/root";
        work_ = dir_ + "/work";
        // Parents come before their children, as mkdir needs; TearDown relies on this order too.
        for (const std::string& d : {dir_, root_, root_ + "/system", root_ + "/system/bin", work_})
            make_dir(d);
        for (const char* name : {"sh", "id", "ls"})
            install(SU_PROBE_PATH, root_ + "/system/bin/" + name, 0755);
        // Without any execute bit, exec fails with EACCES even for root.
        install(SU_PROBE_PATH, root_ + "/system/bin/noexec", 0644);
        install(SU_PATH, dir_ + "/su", 0755);
    }

    void TearDown() override
    {
        // Files go first because rmdir needs empty directories, which are then removed children
        // first. Results are ignored, so a file listed twice or already gone does no harm.
        for (const std::string& f : files_)
            os_unlink(f.c_str());
        for (auto d = dirs_.rbegin(); d != dirs_.rend(); ++d)
            os_rmdir(d->c_str());
    }

    void make_dir(const std::string& d)
    {
        ASSERT_EQ(os_mkdir(d.c_str(), 0755), 0) << d;
        // Makes the mode exact whatever the umask is; other users must be able to enter the
        // directories to reach su and the probe.
        ASSERT_EQ(os_chmod(d.c_str(), 0755), 0) << d;
        dirs_.push_back(d);
    }

    void install(const char* from, const std::string& to, mode_t mode)
    {
        ASSERT_TRUE(copy_file(from, to, mode)) << to;
        files_.push_back(to);
    }

    Result run(const char* as, const std::vector<std::string>& args, bool with_root = true)
    {
        // These variables are set in the test process and pass by inheritance through su_launch
        // and su to the probe.
        if (with_root)
            setenv("FYX_EMU_ROOT", root_.c_str(), 1);
        else
            unsetenv("FYX_EMU_ROOT");
        setenv("PATH", "/system/bin", 1);
        setenv("SU_TEST_MARK", "kept", 1);

        const std::string out = dir_ + "/out", err = dir_ + "/err", su = dir_ + "/su";
        files_.push_back(out);
        files_.push_back(err);
        // In su_launch's order: AS, OUT, ERR, CWD, PATH and ARG0, so that args become su's own
        // arguments from argv[1] on. The pointers borrow from the strings above and from args,
        // which outlive the spawn.
        std::vector<const char*> argv = {SU_LAUNCH_PATH, as, out.c_str(), err.c_str(), work_.c_str(),
                                         su.c_str(), "su"};
        for (const std::string& a : args)
            argv.push_back(a.c_str());
        argv.push_back(nullptr);

        Result r;
        int st = os_spawn(argv.data());
        // su_launch and su each replace themselves by exec, so this is the status of whichever
        // program ran last.
        r.status = st >= 0 && WIFEXITED(st) ? WEXITSTATUS(st) : -1;
        r.out = read_file(out);
        r.err = read_file(err);
        return r;
    }

    // What the probe prints when su started it.
    std::string probe(const char* uid, const char* gid, const char* groups,
                      const std::vector<std::string>& args) const
    {
        // Real, effective and saved ids must all be the new one; a leftover saved id would let the
        // command switch back.
        std::string s = std::string("uid ") + uid + " " + uid + " " + uid + "\n";
        s += std::string("gid ") + gid + " " + gid + " " + gid + "\n";
        // The probe prints its groups sorted, so groups must be given in ascending order.
        s += std::string("groups") + (*groups ? " " : "") + groups + "\n";
        for (const std::string& a : args)
            s += "arg " + a + "\n";
        return s + "cwd " + work_ + "\nfd3 open\nmark kept\n";
    }

    std::string dir_, root_, work_;
    std::vector<std::string> dirs_, files_;
};

TEST_F(SuRun, Callers)
{
    struct Row {
        // The caller, in the form su_launch takes: a known word or a user id.
        const char* as;
        std::vector<std::string> args;
        int status;
        // the probe's identity; uid null when nothing was started
        const char* uid;
        const char* gid;
        const char* groups;
        std::vector<std::string> probe_args;
        const char* err;
    };
    // Without supplementary ids the caller's own groups remain, so root shows 3001 3002 and shell
    // shows 1004 1007 3003. A failed command returns -errno, of which the exit status keeps the
    // low 8 bits: ENOENT is 2, giving 254. "powerless" fails at setgid when no groups are given,
    // but already at setgroups when they are. Callers 1234 and 10045 are turned away before their
    // arguments are read.
    const Row rows[] = {
        {"root", {}, 0, "0", "0", "3001 3002", {"sh"}, ""},
        {"shell", {}, 0, "0", "0", "1004 1007 3003", {"sh"}, ""},
        {"shell", {"system,,inet,net_raw", "id"}, 0, "1000", "0", "3003 3004", {"id"}, ""},
        {"shell", {"1000", "ls", "-l", "/data"}, 0, "1000", "1000", "1004 1007 3003",
         {"ls", "-l", "/data"}, ""},
        {"shell", {"u0_a12,u10_i5", "/system/bin/id", "x"}, 0, "10012", "1099005", "1004 1007 3003",
         {"/system/bin/id", "x"}, ""},
        {"root", {"shell,shell"}, 0, "2000", "2000", "3001 3002", {"sh"}, ""},
        {"shell", {"0,0,1,2,3,4,5,6,7,8,9,10,11", "id"}, 0, "0", "0", "1 2 3 4 5 6 7 8 9 10", {"id"},
         "too many group ids\n"},
        {"root", {"root", "nosuchcommand"}, 254, nullptr, nullptr, nullptr, {},
         "su: exec failed for nosuchcommand Error:No such file or directory\n"},
        {"root", {"0", "noexec"}, 256 - EACCES, nullptr, nullptr, nullptr, {},
         "su: exec failed for noexec Error:Permission denied\n"},
        // names that are not there no longer mean root
        {"shell", {"radio:x", "id"}, 1, nullptr, nullptr, nullptr, {},
         "su: unknown user or group radio:x\n"},
        {"shell", {"u0_radio"}, 1, nullptr, nullptr, nullptr, {}, "su: unknown user or group u0_radio\n"},
        {"shell", {"system,1000abc", "id"}, 1, nullptr, nullptr, nullptr, {},
         "su: unknown user or group 1000abc\n"},
        {"powerless", {}, 1, nullptr, nullptr, nullptr, {}, "su: permission denied\n"},
        {"powerless", {"0,0,3003"}, 1, nullptr, nullptr, nullptr, {}, "su: failed to set groups\n"},
        {"1234", {}, 1, nullptr, nullptr, nullptr, {}, "su: uid 1234 not allowed to su\n"},
        {"10045", {"0", "id"}, 1, nullptr, nullptr, nullptr, {}, "su: uid 10045 not allowed to su\n"},
    };
    for (const Row& r : rows) {
        std::string what = std::string(r.as) + ":";
        for (const std::string& a : r.args)
            what += " " + a;
        SCOPED_TRACE(what);
        Result res = run(r.as, r.args);
        EXPECT_EQ(res.status, r.status);
        EXPECT_EQ(res.err, r.err);
        // When su started nothing, its standard output must be empty, as its messages go to
        // stderr.
        EXPECT_EQ(res.out, r.uid ? probe(r.uid, r.gid, r.groups, r.probe_args) : "");
    }
}

TEST_F(SuRun, NoShell)
{
    ASSERT_EQ(os_unlink((root_ + "/system/bin/sh").c_str()), 0);
    Result r = run("root", {"system"});
    // A shell that cannot be started gives a plain 1, unlike a command, whose errno is returned.
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "su: exec failed\n");
    EXPECT_EQ(r.out, "");
}

// A link of the phone names a phone path, not one of the host.
TEST_F(SuRun, PhoneLinksResolveUnderTheRoot)
{
    const std::string sh = root_ + "/system/bin/sh";
    // The probe moves to mksh and sh becomes an absolute link to it. If the link were followed as
    // a host path, it would miss the copy under root_.
    ASSERT_EQ(os_rename(sh.c_str(), (root_ + "/system/bin/mksh").c_str()), 0);
    // Listed so that TearDown removes it; the link takes over the entry that sh already has.
    files_.push_back(root_ + "/system/bin/mksh");
    ASSERT_EQ(os_symlink("/system/bin/mksh", sh.c_str()), 0);
    Result r = run("root", {"0,0,3003"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, "");
    // The argument is still "sh", because resolving the path does not change argv.
    EXPECT_EQ(r.out, probe("0", "0", "3003", {"sh"}));
}

// Without an emulated phone the host's own programs are never run.
TEST_F(SuRun, NothingRunsWithoutEmulatedRoot)
{
    Result r = run("root", {"0", "id"}, false);
    // The refused exec sets ENOENT, so the command path ends as for a missing command: 256 - 2 =
    // 254.
    EXPECT_EQ(r.status, 254);
    EXPECT_EQ(r.err, "su: FYX_EMU_ROOT is not set: no emulated phone to run on\n"
                     "su: exec failed for id Error:No such file or directory\n");
    // Without a command the shell branch is taken, which must be refused as well and returns 1.
    r = run("root", {}, false);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "");
}

} // namespace
