// The trim store's log: a torn last record is cut off, and a log that grows
// far past its live units is rewritten at load, so it stays bounded.
#include <sys/stat.h>

#include <fstream>

#include "emu/test/emu_fixture.h"

namespace {

struct TaStore : EmuPhone {
    static void con(const std::string& line)
    {
        std::vector<std::string> out;
        EXPECT_TRUE(emu_console_run(line, out)) << line << ": " << (out.empty() ? "" : out.back());
    }
    static std::string get(const std::string& part_unit)
    {
        std::vector<std::string> out;
        return emu_console_run("trim get " + part_unit, out) && !out.empty() ? out[0] : "none";
    }
    static off_t log_size()
    {
        struct stat sb {};
        return ::stat((emu_root() + "/.emu/trim/store").c_str(), &sb) == 0 ? sb.st_size : -1;  // FYX_SEAM_OK
    }
};

TEST_F(TaStore, TornRecordAtTheEndIsCutOff)
{
    con("trim put 1 7 0102");
    con("trim put 2 9 03");
    off_t good = log_size();
    {
        std::ofstream f(emu_root() + "/.emu/trim/store", std::ios::binary | std::ios::app);
        const char torn[] = {1, 1, 0, 0, 8, 0, 0, 0, 100, 0, 0, 0, 'a'};  // a put of 100 bytes, 1 there
        f.write(torn, sizeof torn);
    }
    EXPECT_EQ(get("1 7"), "0102");
    EXPECT_EQ(get("1 8"), "none");
    EXPECT_EQ(log_size(), good);
    con("trim put 1 8 04");
    EXPECT_EQ(get("1 8"), "04");
    EXPECT_EQ(get("2 9"), "03");
}

TEST_F(TaStore, RewrittenUnitKeepsTheLogBounded)
{
    // Each console use loads the log afresh, as a restart of the service does.
    for (int i = 0; i < 40; ++i) con("trim put 1 5 fill 4000");
    con("trim put 1 6 aa");
    EXPECT_LT(log_size(), 100000);  // 160 KB were written
    EXPECT_EQ(get("1 6"), "aa");
    EXPECT_EQ(get("1 5").size(), 8000u);
}

}  // namespace
