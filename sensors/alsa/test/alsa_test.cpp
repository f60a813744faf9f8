// The setting-list passes against the emulated card in this process: alsa-lib
// reaches it through the card's ctl_ext plugin, whose write log shows each
// element write.
#include <alsa/asoundlib.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "alsa/alsa.h"
#include "emu/emu_audio.h"
#include "emu/emu_fault.h"
#include "emu/test/emu_fixture.h"

namespace {

constexpr uint32_t PLAIN_B = alsa_kind(1, ALSA_ROW_PLAIN), GAIN = alsa_kind(2, ALSA_ROW_GAIN),
                   DELAY = alsa_kind(2, ALSA_ROW_DELAY);

class Alsa : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_EQ(emu_test_attach(), 0); }
    void TearDown() override { emu_detach(); }

    // A plain row, a gain row that lacks steps 6 to 8, a delay row.
    std::vector<alsa_ctl_row> list()
    {
        return {
            {PLAIN_B, 0, 401, 0, {0, 0, 1, -32768, 0, 0, 0, 0, 0, 0}, 0},
            {GAIN, 0, 38, 0, {70, 70, 70, 75, 80, 90, -1, -1, -1, 1}, 7},
            {DELAY, 0, 0, 0, {2, 0, 0, 0, 0, 0, 0, 0, 0, 0}, 0},
            {0, 0, 0, 0, {}, 0},
        };
    }
    static std::vector<std::string> writes()
    {
        std::vector<std::string> w = emu_audio_ctl_log();
        std::vector<std::string> out(w.begin() + static_cast<long>(seen), w.end());
        seen = w.size();
        return out;
    }
    void SetUpLog() { seen = emu_audio_ctl_log().size(); }
    inline static size_t seen = 0;
};

using W = std::vector<std::string>;

TEST_F(Alsa, SelectorsPickTheRowsValues)
{
    SetUpLog();
    struct pass {
        const char* what;
        int (*fn)(alsa_ctl_row*, int);
        int sel;
        int result;
        W wrote;
        int16_t remembered;  // value 1 of the gain row afterwards
    };
    const pass passes[] = {
        // Plain rows take at most the on value; gain rows the step.
        {"set 5", alsa_ctl_set, 5, 0, {"401=1", "38=90"}, 90},
        // A step past 9 ends the pass at the first gain row, with what it had.
        {"set 10", alsa_ctl_set, 10, 0, {"401=1"}, 70},
        // A step that is not available is written as it stands.
        {"gain 6", alsa_ctl_set_gain, 6, 0, {"38=-1"}, -1},
        {"no save 3", alsa_ctl_set_gain_no_save, 3, 0, {"38=75"}, 70},
    };
    for (const pass& p : passes) {
        std::vector<alsa_ctl_row> l = list();
        EXPECT_EQ(p.fn(l.data(), p.sel), p.result) << p.what;
        EXPECT_EQ(writes(), p.wrote) << p.what;
        EXPECT_EQ(l[1].values[1], p.remembered) << p.what;
    }
}

TEST_F(Alsa, OffPassAndStoredSelections)
{
    SetUpLog();
    std::vector<alsa_ctl_row> l = list();
    EXPECT_EQ(alsa_ctl_set_off(l.data()), 0);
    EXPECT_EQ(writes(), (W{"401=0", "38=7"}));
    EXPECT_EQ(alsa_ctl_set_off(nullptr), 0);
    EXPECT_EQ(alsa_ctl_set(nullptr, 1), -1);

    // Nothing written; a missing step counts and leaves value 1.
    EXPECT_EQ(alsa_ctl_set_gain_noapply(l.data(), 6), -1);
    EXPECT_EQ(l[1].values[1], 70);
    EXPECT_EQ(alsa_ctl_set_gain_noapply(l.data(), 4), 0);
    EXPECT_EQ(l[1].values[1], 80);
    EXPECT_EQ(alsa_ctl_set_noapply(l.data(), 10), -1);
    EXPECT_EQ(writes(), W{});
    // The stored step is applied by the next remembered-value pass.
    EXPECT_EQ(alsa_ctl_set_no_change(l.data()), 0);
    EXPECT_EQ(writes(), (W{"401=0", "38=80"}));
}

TEST_F(Alsa, FailedElementStopsThePass)
{
    SetUpLog();
    ASSERT_EQ(emu_fault_run({"audio", "ctl", "38"}), "");
    std::vector<alsa_ctl_row> l = list();
    EXPECT_LT(alsa_ctl_set_on(l.data()), 0);
    EXPECT_EQ(writes(), W{"401=1"});
    EXPECT_EQ(alsa_ctl_set_off(l.data()), -1);
    EXPECT_EQ(writes(), W{"401=0"});
}

TEST_F(Alsa, StopsWithoutAStart)
{
    EXPECT_EQ(alsa_auan_stop(), -10);
    EXPECT_EQ(alsa_tgen_stop(), 0);
    EXPECT_EQ(alsa_pcm_stop(nullptr), -10);
    EXPECT_EQ(alsa_pcm_start(nullptr), -10);
}

// The card grants the sizes asked for, also where the buffer is no whole
// number of periods (4096 frames of 96).
TEST_F(Alsa, PcmGrantsTheSizesAskedFor)
{
    struct ask {
        const char* device;
        snd_pcm_stream_t stream;
        unsigned channels;
        snd_pcm_uframes_t buffer, period;
    };
    for (const ask& a : {ask{"default", SND_PCM_STREAM_PLAYBACK, 1, 4096, 96},
                         ask{"default", SND_PCM_STREAM_CAPTURE, 2, 15360, 96},
                         ask{"hw:0,25", SND_PCM_STREAM_PLAYBACK, 1, 4096, 1024}}) {
        snd_pcm_t* h = nullptr;
        ASSERT_EQ(snd_pcm_open(&h, a.device, a.stream, 0), 0) << a.device;
        snd_pcm_hw_params_t* p = nullptr;
        snd_pcm_hw_params_malloc(&p);
        unsigned rate = 48000;
        snd_pcm_uframes_t buffer = a.buffer, period = a.period;
        EXPECT_GE(snd_pcm_hw_params_any(h, p), 0);
        EXPECT_EQ(snd_pcm_hw_params_set_access(h, p, SND_PCM_ACCESS_RW_INTERLEAVED), 0);
        EXPECT_EQ(snd_pcm_hw_params_set_format(h, p, SND_PCM_FORMAT_S16_LE), 0);
        EXPECT_EQ(snd_pcm_hw_params_set_rate_near(h, p, &rate, nullptr), 0);
        EXPECT_EQ(snd_pcm_hw_params_set_channels(h, p, a.channels), 0) << a.device;
        EXPECT_EQ(snd_pcm_hw_params_set_buffer_size_near(h, p, &buffer), 0);
        EXPECT_EQ(snd_pcm_hw_params_set_period_size_near(h, p, &period, nullptr), 0);
        EXPECT_EQ(snd_pcm_hw_params(h, p), 0);
        EXPECT_EQ(rate, 48000u);
        EXPECT_EQ(buffer, a.buffer) << a.device;
        EXPECT_EQ(period, a.period) << a.device;
        snd_pcm_hw_params_free(p);
        snd_pcm_close(h);
    }
}

TEST(AlsaFormat, BytesPerSample)
{
    const std::pair<uint32_t, int> cases[] = {{0, 1}, {1, 1}, {2, 2}, {5, 2}, {6, 4}, {13, 4}, {14, 1}, {99, 1}};
    for (const auto& [f, b] : cases)
        EXPECT_EQ(get_format_bytes(f), b) << f;
}

} // namespace
