/*
 * Checks the configuration store through its public calls and by walking its list from the first
 * item. The cases cover sorted order, text copied on set, values replaced in place, readers
 * running beside a writer, and the asserts that end the process. The store is global, so the
 * fixture empties it before and after each test. Module and key texts are kept by reference, so
 * they must outlive the items that point to them.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "cfg/cfg.h"

namespace {

using pair = std::pair<std::string, std::string>;

std::vector<pair> walk()
{
    std::vector<pair> out;
    for (slnk* p = reinterpret_cast<slnk*>(cfg_get_first_item()); p; p = slnk_next(p)) {
        auto* i = reinterpret_cast<cfg_item*>(p);
        out.emplace_back(i->module, i->key);
    }
    return out;
}

struct CfgTest : ::testing::Test {
    void SetUp() override { cfg_init(); }
    void TearDown() override { cfg_init(); }
};

} // namespace

TEST_F(CfgTest, ItemsComeOutSortedByModuleThenKey)
{
    const pair in[] = {
        {"audio_wcd9320", "internal_micbias"}, {"audio", "ear_leftspeaker"}, {"luigi", "stop_key"},
        {"audio", "debug_fs_plug_detect"},     {"audio", "external_amp"},    {"f_poff", "param1_delay"},
        {"luigi", "canvas_padding"},
    };
    static std::vector<std::string> texts;  // module and key are kept by reference
    texts.clear();
    // Room for all 14 strings up front: a reallocation would move them and could leave the stored
    // c_str() pointers dangling.
    texts.reserve(2 * std::size(in));
    for (const auto& p : in) {
        texts.push_back(p.first);
        const char* m = texts.back().c_str();
        texts.push_back(p.second);
        cfg_set(m, texts.back().c_str(), CFG_TYPE_INT, 1);
    }
    // "audio" sorts before "audio_wcd9320" because a prefix compares lower, whatever the keys are.
    EXPECT_EQ(walk(), (std::vector<pair>{
                          {"audio", "debug_fs_plug_detect"}, {"audio", "ear_leftspeaker"},
                          {"audio", "external_amp"},         {"audio_wcd9320", "internal_micbias"},
                          {"f_poff", "param1_delay"},        {"luigi", "canvas_padding"},
                          {"luigi", "stop_key"},
                      }));
    EXPECT_EQ(cfg_find("audio", "nothing"), nullptr);
    // A module that is only a prefix of a stored one must not match.
    EXPECT_EQ(cfg_find("audi", "external_amp"), nullptr);
}

TEST_F(CfgTest, StringIsCopiedAndReplaced)
{
    char buf[32];
    strcpy(buf, "/dev/block/mmcblk1p1");
    cfg_set("sdcard_de", "mmc_dev", CFG_TYPE_STR, reinterpret_cast<uintptr_t>(buf));
    // Overwriting the caller's buffer shows that the item holds its own copy.
    strcpy(buf, "changed");
    cfg_item* it = cfg_find("sdcard_de", "mmc_dev");
    ASSERT_NE(it, nullptr);
    EXPECT_EQ(it->type, CFG_TYPE_STR);
    EXPECT_STREQ(reinterpret_cast<const char*>(it->data), "/dev/block/mmcblk1p1");

    cfg_set("sdcard_de", "mmc_dev", CFG_TYPE_STR, reinterpret_cast<uintptr_t>("second"));
    // The same node comes back, so the pointer found earlier also reads the new text.
    EXPECT_EQ(cfg_find("sdcard_de", "mmc_dev"), it);
    EXPECT_STREQ(reinterpret_cast<const char*>(it->data), "second");
    EXPECT_EQ(walk().size(), 1u);
}

TEST_F(CfgTest, PointerAndIntegerStoredAsPassed)
{
    static int table[4];
    cfg_set("light_linux_v2", "led_table_pointer", CFG_TYPE_PTR, reinterpret_cast<uintptr_t>(table));
    cfg_set("light_linux_v2", "led_number", CFG_TYPE_INT, 4);
    cfg_set("light_linux_v2", "led_number", CFG_TYPE_INT, 5);
    EXPECT_EQ(cfg_find("light_linux_v2", "led_table_pointer")->data, reinterpret_cast<uintptr_t>(table));
    EXPECT_EQ(cfg_find("light_linux_v2", "led_number")->data, 5u);
    // Only the item is freed here; the static table behind the pointer value is untouched.
    cfg_init();
    EXPECT_EQ(cfg_get_first_item(), nullptr);
}

TEST_F(CfgTest, ReadersSeeCompleteItemsWhileWriting)
{
    static std::vector<std::string> keys;
    keys.clear();
    for (int i = 0; i < 500; i++)
        keys.push_back("k" + std::to_string(1000 + (i * 7919) % 500));
    std::atomic<bool> done{false};
    std::atomic<int> bad{0};
    auto reader = [&] {
        while (!done) {
            std::string prev;
            for (slnk* p = reinterpret_cast<slnk*>(cfg_get_first_item()); p; p = slnk_next(p)) {
                auto* i = reinterpret_cast<cfg_item*>(p);
                std::string k = i->key;
                // A half-filled item would show a wrong module or value; a misplaced or repeated
                // one would not sort after prev.
                if (std::string(i->module) != "m" || i->data != 1 || k <= prev)
                    bad++;
                prev = k;
            }
            (void)cfg_find("m", "k1250");
        }
    };
    std::thread r1(reader), r2(reader);
    for (const auto& k : keys)
        cfg_set("m", k.c_str(), CFG_TYPE_INT, 1);
    done = true;
    r1.join();
    r2.join();
    EXPECT_EQ(bad, 0);
    EXPECT_EQ(walk().size(), 500u);
}

TEST_F(CfgTest, BrokenContractsEndTheProcess)
{
    cfg_set("audio", "external_amp", CFG_TYPE_INT, 1);
    // EXPECT_EXIT runs the call in a child process, so the parent's store still holds the integer
    // item afterwards.
    EXPECT_EXIT(cfg_set("audio", "external_amp", CFG_TYPE_STR, reinterpret_cast<uintptr_t>("x")),
                ::testing::ExitedWithCode(1), "");
    // CFG_TYPE_LAST is the first value past the valid types, and -1 is the one just below them.
    EXPECT_EXIT(cfg_set("audio", "new", CFG_TYPE_LAST, 0), ::testing::ExitedWithCode(1), "");
    EXPECT_EXIT(cfg_set("audio", "new", -1, 0), ::testing::ExitedWithCode(1), "");
    EXPECT_EXIT(cfg_set("audio", "new", CFG_TYPE_STR, 0), ::testing::ExitedWithCode(1), "");
}
