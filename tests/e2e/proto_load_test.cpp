// Ten thousand commands over four TCP consoles and the serial line at once:
// every answer arrives whole, in order, on the console that asked.
#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "station/fixture.h"

using station::conn;
using station::milliseconds;
using station::service;
using station::skip_startup_output;

namespace {

// Loads the service from five threads, one per console, and checks that no answer is lost, swapped
// or cut. Each thread runs drive() on its own connection, which writes a batch of lines, reads
// back as many answers and compares them with the same entries of mix. Counts and first mismatches
// are judged after the threads join.
struct exchange {
    const char* line;
    const char* answer;
};

const exchange mix[] = {
    {"CASE?", "CASE:false,OK\r\n"},
    {"S3?", "S3:0x2c, 0x0d,OK\r\n"},
    {"jurv", "JURV:3904-7162, s_jur_olvane_brantle_0_35_6,OK\r\n"},
    {"rev=\"space_num\"", "REV:space_num: 3904-7162,OK\r\n"},
    {"XYZ=1", "XYZ=1:,NOT FOUND\r\n"},
    {"", "\r\n"},
    {"stmp=abc,12", "STMP: ,OK\r\n"},
    {"list=\"s4\", 1", "s4        ,OK\r\n"},
    {"S4=?", "s4        0xB[,0xB[,0xB]]                                   s4(lt,final,prompt),OK\r\n"},
};
constexpr int n_mix = sizeof mix / sizeof mix[0];

// Sends the console's share in batches of lines, several per write, and
// checks each answer. Returns the number of wrong or missing answers.
int drive(conn& c, int count, int seed, std::string* p_first_bad)
{
    constexpr int batch = 10;
    int bad = 0;
    for (int done = 0; done < count; done += batch) {
        std::string out;
        const int n = std::min(batch, count - done);
        // The seed starts each console at another entry, and ten lines over nine entries shift the
        // start by one per batch: seed 1, done 10, i 3 gives 14 % 9 = 5, the empty line.
        for (int i = 0; i < n; ++i) out += std::string(mix[(seed + done + i) % n_mix].line) + "\r";
        if (!c.send(out)) return bad + count - done;
        for (int i = 0; i < n; ++i) {
            const exchange& e = mix[(seed + done + i) % n_mix];
            std::string a = c.read_answer(milliseconds(10000));
            if (a != e.answer) {
                if (bad++ == 0) *p_first_bad = std::string(e.line) + " -> " + a;
                // This mismatch is already in bad, so just the rest is added: at done 20, i 3 of
                // 2000 that is 1976. An empty command answers CR LF, so an empty string means no
                // answer.
                if (a.empty()) return bad + count - done - i - 1;
            }
        }
    }
    return bad;
}

TEST(ProtoLoad, TenThousandCommandsOverFiveConsoles)
{
    auto svc = service::start({.wait_tcp = true});
    ASSERT_TRUE(svc && svc->running());
    std::vector<std::unique_ptr<conn>> consoles;
    for (int i = 0; i < 4; ++i) {
        consoles.push_back(svc->tcp());
        ASSERT_TRUE(consoles.back());
    }
    consoles.push_back(svc->serial());
    ASSERT_TRUE(consoles.back());
    skip_startup_output(*consoles.back());

    constexpr int per_console = 2000;
    std::atomic<int> bad{0};
    // Sized before the threads start: each writes its own slot, so no lock is needed.
    std::vector<std::string> first_bad(consoles.size());
    std::vector<std::thread> threads;
    for (size_t i = 0; i < consoles.size(); ++i)
        threads.emplace_back([&, i] { bad += drive(*consoles[i], per_console, static_cast<int>(i), &first_bad[i]); });
    for (auto& t : threads) t.join();

    EXPECT_EQ(bad.load(), 0);
    for (size_t i = 0; i < first_bad.size(); ++i) EXPECT_EQ(first_bad[i], "") << "console " << i;
    EXPECT_TRUE(svc->running());
    EXPECT_EQ(svc->stop(), 0);
}

}  // namespace
