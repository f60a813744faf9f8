/*
 * Exercises the file layer on real files: streams, text writing, path items, directory listings,
 * the path length limit and the asserts on null handles. The fixture gives each of its tests a new
 * directory and removes it with its contents afterwards, and at() builds paths inside it. Expected
 * sizes and positions follow from the short texts the tests write themselves.
 */
#include "file_linux/file_linux.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <string>

#include "os/os.h"

namespace {

// A fresh directory under the test temp dir, on the libc back end.
struct FileLinux : ::testing::Test {
    std::string dir;
    void SetUp() override
    {
        // The counter separates tests within one process, and the process id separates runs that
        // share the temp directory.
        static int n = 0;
        dir = ::testing::TempDir() + "fyx_file_" + std::to_string(getpid()) + "_" + std::to_string(n++);
        ASSERT_EQ(file_mkdir(dir.c_str()), 1);
    }
    void TearDown() override { std::filesystem::remove_all(dir); }
    std::string at(const std::string& name) const { return dir + "/" + name; }
};

TEST_F(FileLinux, StreamReadSeekAndLength)
{
    const std::string p = at("f.txt");
    ASSERT_EQ(file_write_string(p.c_str(), "one\ntwo\n"), 1);
    file_hnd* h = file_open(p.c_str(), "rb");
    ASSERT_NE(h, nullptr);
    EXPECT_EQ(std::string(h->path), p);
    EXPECT_STREQ(h->item.name, "f.txt");
    // "one\ntwo\n" is 4 + 4 = 8 bytes.
    EXPECT_EQ(h->item.size, 8u);

    ASSERT_EQ(file_seek(h, 5, 0), 0);
    EXPECT_EQ(file_seek(h, 1, 3), 1);  // unknown origin: no move
    EXPECT_EQ(file_tell(h), 5);
    EXPECT_EQ(file_length(h), 8);
    EXPECT_EQ(file_tell(h), 0);  // back at the start, wherever it was

    char line[16];
    ASSERT_NE(file_gets(line, sizeof line, h), nullptr);
    EXPECT_STREQ(line, "one\n");
    // Length 3 leaves room for two characters and the zero, so the line is split and the position
    // stops at 4 + 2 = 6.
    ASSERT_NE(file_gets(line, 3, h), nullptr);  // at most length - 1
    EXPECT_STREQ(line, "tw");
    // Two back from the end is 8 - 2 = 6, so the read below asks for eight single bytes and gets
    // the last two.
    EXPECT_EQ(file_seek(h, -2, 2), 0);
    EXPECT_EQ(file_read(line, 1, 8, h), 2u);
    EXPECT_EQ(file_gets(line, sizeof line, h), nullptr);
    file_rewind(h);
    // Eight bytes hold two whole items of four, so the third one asked for is not counted.
    EXPECT_EQ(file_read(line, 4, 3, h), 2u);  // whole items only
    EXPECT_EQ(file_close(h), 1);

    EXPECT_EQ(file_open(at("missing").c_str(), "rb"), nullptr);
}

TEST_F(FileLinux, WriteStringResults)
{
    file_hnd* h = file_open(at("w.bin").c_str(), "wb");
    ASSERT_NE(h, nullptr);
    // The result counts items, not bytes: two items of three bytes make the size of 6 checked
    // below.
    EXPECT_EQ(file_write("abcdef", 3, 2, h), 2u);
    file_close(h);
    file_item it{};
    ASSERT_EQ(file_exist(at("w.bin").c_str(), &it), 1);
    EXPECT_EQ(it.size, 6u);

    ASSERT_EQ(file_write_string(at("w.bin").c_str(), "xy"), 1);  // truncates
    ASSERT_EQ(file_exist(at("w.bin").c_str(), &it), 1);
    EXPECT_EQ(it.size, 2u);
    EXPECT_EQ(file_write_string(at("empty").c_str(), ""), 1);
    ASSERT_EQ(file_exist(at("empty").c_str(), &it), 1);
    EXPECT_EQ(it.size, 0u);
    EXPECT_EQ(file_write_string(at("no/such/dir").c_str(), "x"), 0);
    // The device does not exist on every system, so this part runs only where it can be examined.
    if (file_exist("/dev/full", &it)) {  // the write fails only when flushed
        EXPECT_EQ(file_write_string("/dev/full", "x"), 0);
    }
}

TEST_F(FileLinux, ItemNameExtensionAndAttribute)
{
    ASSERT_EQ(file_mkdir(at("dir.d").c_str()), 1);
    // A directory that already exists counts as a failure.
    EXPECT_EQ(file_mkdir(at("dir.d").c_str()), 0);
    ASSERT_EQ(file_write_string(at("dir.d/file").c_str(), "abc"), 1);
    ASSERT_EQ(file_write_string(at("dir.d/a.tar.gz").c_str(), "1"), 1);
    struct Case {
        std::string path;
        uint8_t attribute;
        const char* name;
        const char* extension;
        uint32_t size;
    };
    // The first case has a dot only in its directory, which must not become the file's extension.
    const Case cases[] = {
        {at("dir.d/file"), 0, "file", "", 3},
        {at("dir.d/a.tar.gz"), 0, "a.tar.gz", "gz", 1},
        {at("dir.d"), '@', "dir.d", "d", 0},
    };
    for (const auto& c : cases) {
        file_item it{};
        ASSERT_EQ(file_item_cp(c.path.c_str(), &it), 1) << c.path;
        EXPECT_EQ(it.attribute, c.attribute) << c.path;
        EXPECT_STREQ(it.name, c.name);
        EXPECT_STREQ(it.extension, c.extension);
        // The file system decides what size a directory reports, so the table's 0 is not compared
        // for it.
        if (c.attribute == 0) {
            EXPECT_EQ(it.size, c.size);
        }
        EXPECT_EQ(it.size_high, 0u);
    }
    file_item it{};
    EXPECT_EQ(file_exist(at("nothing").c_str(), &it), 0);
    EXPECT_EQ(file_rm(at("dir.d/file").c_str()), 1);
    EXPECT_EQ(file_rm(at("dir.d/file").c_str()), 0);
    EXPECT_EQ(file_free_sp(dir.c_str()), 0u);
    EXPECT_EQ(file_tot_sp(dir.c_str()), 0u);
}

TEST_F(FileLinux, DirectoryListing)
{
    ASSERT_EQ(file_write_string(at("a.txt").c_str(), "12345"), 1);
    ASSERT_EQ(file_mkdir(at("sub").c_str()), 1);
    // The link's target does not exist, so the entry is listed but cannot be examined.
    ASSERT_EQ(os_symlink("nowhere", at("dangling").c_str()), 0);
    // With and without the final slash, the joined entry paths must lead to the same items.
    for (const std::string& d : {dir, dir + "/"}) {
        std::map<std::string, file_item> seen;
        file_item it{};
        file_flf* f = file_fnd_first(d.c_str(), &it);
        ASSERT_NE(f, nullptr);
        do {
            seen[it.name] = it;
            // Poison the item: the next entry must not keep any of it.
            std::fill_n(reinterpret_cast<char*>(&it), sizeof it, 'Z');
        } while (file_fnd_next(f, &it));
        // The five entries are ".", "..", a.txt, sub and dangling.
        EXPECT_EQ(f->count, 5);
        EXPECT_EQ(file_fnd_close(f), 1);
        ASSERT_EQ(seen.size(), 5u);
        EXPECT_EQ(seen["a.txt"].size, 5u);
        EXPECT_STREQ(seen["a.txt"].extension, "txt");
        EXPECT_EQ(seen["sub"].attribute, '@');
        // "." is a directory, yet its attribute stays 0 because only its name is filled in.
        EXPECT_EQ(seen["."].attribute, 0);
        EXPECT_EQ(seen[".."].size, 0u);
        // Cannot be examined: only the name.
        EXPECT_EQ(seen["dangling"].attribute, 0);
        EXPECT_EQ(seen["dangling"].size, 0u);
        EXPECT_STREQ(seen["dangling"].extension, "");
    }
    file_item it{};
    EXPECT_EQ(file_fnd_first(at("missing").c_str(), &it), nullptr);
}

TEST_F(FileLinux, OverlongPathsFail)
{
    std::string long_dir = dir;
    // Each round adds 11 characters, so a start below 240 ends between 240 and 250, leaving 10 to
    // 20 characters for the entry name.
    while (long_dir.size() < 240) {
        long_dir += "/dddddddddd";
        ASSERT_EQ(file_mkdir(long_dir.c_str()), 1);
    }
    // Entry paths over 253 characters are not examined, not cut to another name.
    const std::string entry(260 - long_dir.size(), 'e');
    // The full path has len + 1 + (260 - len) = 261 characters whatever the directory's length.
    // file_write_string sets no limit of its own, so it can create a file that the listing will
    // not examine.
    ASSERT_EQ(file_write_string((long_dir + "/" + entry).c_str(), "abc"), 1);
    file_item it{};
    file_flf* f = file_fnd_first(long_dir.c_str(), &it);
    ASSERT_NE(f, nullptr);
    bool found = false;
    do {
        // The name alone must still be reported; size 0 instead of 3 shows that the file was not
        // examined.
        if (entry == it.name) {
            found = true;
            EXPECT_EQ(it.size, 0u);
        }
    } while (file_fnd_next(f, &it));
    file_fnd_close(f);
    EXPECT_TRUE(found);

    const std::string over = long_dir + "/" + entry;  // over 254
    ASSERT_GT(over.size(), 254u);
    EXPECT_EQ(file_open(over.c_str(), "rb"), nullptr);
    EXPECT_EQ(file_hnd_alloc(over.c_str()), nullptr);
    EXPECT_EQ(file_fnd_first((over + "/x").c_str(), &it), nullptr);
    // Exactly 254 characters is the longest path that fits, and it must be kept whole.
    file_hnd* h = file_hnd_alloc(std::string(254, 'p').c_str());
    ASSERT_NE(h, nullptr);
    EXPECT_EQ(std::string(h->path), std::string(254, 'p'));
    // This handle never had a stream, so file_close does not apply.
    std::free(h);
}

TEST(FileLinuxContract, MissingHandleEndsTheProcess)
{
    // Each call runs in a child process, where the assert is expected to exit with code 1.
    EXPECT_EXIT(file_seek(nullptr, 0, 0), ::testing::ExitedWithCode(1), "");
    EXPECT_EXIT(file_tell(nullptr), ::testing::ExitedWithCode(1), "");
    EXPECT_EXIT(file_rewind(nullptr), ::testing::ExitedWithCode(1), "");
}

}  // namespace
