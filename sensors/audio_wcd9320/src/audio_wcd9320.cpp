/*
 * Fills the ALSA table for the chosen loudspeaker wiring, puts this codec's handlers into the
 * shared callout record, and reaches the codec by writing text to its register file and searching
 * the text read back. Init must come first, since it sets the callout pointer and table that
 * reset, record and play use. Those three switch mixer lists by table slot. Register reads and the
 * dump share one text buffer. ANC calibration keeps a gain per channel in memory, turns it into
 * filter coefficients written through indexed register ports, and goes to trim storage only for
 * certain operations.
 */
#include "audio_wcd9320/audio_wcd9320.h"

#include <cmath>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <sys/wait.h>

#include "cfg/cfg.h"
#include "os/os.h"
#include "tmr/tmr.h"
#include "trim/trim.h"

namespace {

// Rows: B boolean, I integer, E enumerated (one value for default, current
// and on, or three), G a gain row with its ten steps.
constexpr int16_t NO = -32768;
constexpr alsa_ctl_row row(uint32_t type, uint32_t numid, int16_t d, int16_t c, int16_t on, int16_t off)
{
    return {alsa_kind(type, ALSA_ROW_PLAIN), 0, numid, 0, {d, c, on, NO, 0, 0, 0, 0, 0, 0}, off};
}
constexpr alsa_ctl_row B(uint32_t n, int16_t v, int16_t off = 0) { return row(1, n, v, v, v, off); }
constexpr alsa_ctl_row B(uint32_t n, int16_t d, int16_t c, int16_t on, int16_t off = 0) { return row(1, n, d, c, on, off); }
constexpr alsa_ctl_row I(uint32_t n, int16_t v, int16_t off = 0) { return row(2, n, v, v, v, off); }
constexpr alsa_ctl_row I(uint32_t n, int16_t d, int16_t c, int16_t on, int16_t off = 0) { return row(2, n, d, c, on, off); }
constexpr alsa_ctl_row E(uint32_t n, int16_t v, int16_t off = 0) { return row(3, n, v, v, v, off); }
constexpr alsa_ctl_row E(uint32_t n, int16_t d, int16_t c, int16_t on, int16_t off = 0) { return row(3, n, d, c, on, off); }
// Takes ten steps and then an optional off value, so in G(43, 54, ..., -1, 1, 84) the 1 is the
// tenth step and 84 is off. Leaving out the eleventh value makes off 0.
constexpr alsa_ctl_row G(uint32_t n, int16_t s0, int16_t s1, int16_t s2, int16_t s3, int16_t s4, int16_t s5, int16_t s6,
                         int16_t s7, int16_t s8, int16_t s9, int16_t off = 0)
{
    return {alsa_kind(2, ALSA_ROW_GAIN), 0, n, 0, {s0, s1, s2, s3, s4, s5, s6, s7, s8, s9}, off};
}
// The lists are handed on as bare pointers without a length, so this all-zero row must stay last
// in each of them.
constexpr alsa_ctl_row END = {0, 0, 0, 0, {}, 0};

alsa_ctl_row alsa_cfg_spkr_lineout[] = {B(401, 0, 0, 1), E(647, 0), I(34, 0, 0, 93), I(36, 0, 0, 93), END};
alsa_ctl_row alsa_cfg_spkr_lineout_no_tgen[] = {E(495, 2), E(445, 5), E(518, 3), I(25, 0), I(34, 84), I(19, 12), END};
alsa_ctl_row alsa_cfg_spkr_drv[] = {B(375, 0, 0, 1), END};
alsa_ctl_row alsa_cfg_spkr_drv_no_tgen[] = {B(277, 0, 0, 1), B(162, 0, 0, 1), B(128, 0, 0, 1), B(482, 0, 0, 1),
                                            E(648, 0),       E(449, 12),      E(495, 2),
                                            G(43, 85, 85, 85, 85, 85, 85, 85, 85, 85, 1), I(25, 12), END};
alsa_ctl_row alsa_cfg_spkr_drv_gain_no_tgen[] = {G(43, 54, 60, 78, 66, 72, 78, 81, 84, -1, 1, 84), END};
alsa_ctl_row alsa_cfg_spkr_drv_gain[] = {I(510, 5), G(38, 70, 70, 70, 75, 80, 90, -1, -1, -1, 1), END};
alsa_ctl_row alsa_cfg_spkr_right_no_tgen[] = {E(495, 2), E(445, 5), E(518, 3), I(25, 0),
                                              I(34, 84), I(19, 12), I(21, 12), END};
alsa_ctl_row alsa_cfg_spkr_left_no_tgen[] = {E(495, 2), E(445, 5), E(516, 3), I(25, 0),
                                             I(35, 84), I(20, 12), I(22, 12), END};
alsa_ctl_row alsa_cfg_spkr_lo_right_gain[] = {E(518, 5), G(19, 0, 0, 3, 6, 9, 12, -1, -1, -1, 1),
                                              G(21, 0, 0, 3, 6, 9, 12, -1, -1, -1, 1), END};
alsa_ctl_row alsa_cfg_spkr_lo_right_gain_no_tgen[] = {G(43, 84, 72, 78, 81, 84, 90, 93, 96, -1, 1, 84), END};
alsa_ctl_row alsa_cfg_spkr_lo_left_gain_no_tgen[] = {G(43, 84, 72, 78, 81, 84, 90, 93, 96, -1, 1, 84), END};
alsa_ctl_row alsa_cfg_spkr_lo_left_1_2_gain[] = {E(516, 5), E(512, 6), G(20, 0, 0, 3, 6, 9, 12, -1, -1, -1, 1), END};
alsa_ctl_row alsa_cfg_spkr_lo_left_1_3_gain[] = {E(514, 5), E(512, 6), G(21, 0, 0, 3, 6, 9, 12, -1, -1, -1, 1), END};
alsa_ctl_row alsa_cfg_spkr_lo_left_1_4_gain[] = {E(514, 6), E(512, 5), G(22, 0, 0, 3, 6, 9, 12, -1, -1, -1, 1), END};
alsa_ctl_row alsa_cfg_spkr_lo_left_2_4_gain[] = {E(516, 5), G(20, 0, 0, 3, 6, 9, 12, -1, -1, -1, 1),
                                                 G(22, 0, 0, 3, 6, 9, 12, -1, -1, -1, 1), END};
// Control 58 is listed twice, with off value 1 near the end and off value 0 in the last row, so
// rows can't be merged or looked up by control number alone.
alsa_ctl_row alsa_cfg_anc[] = {B(531, 0, 0, 1),
                               B(530, 0, 0, 1),
                               E(647, 0, 0, 1),
                               E(523, 5),
                               E(520, 5),
                               E(500, 1),
                               B(524, 1),
                               G(18, 20, 20, 20, 19, 18, 17, -1, -1, -1, 1),
                               G(17, 20, 20, 20, 19, 18, 17, -1, -1, -1, 1),
                               I(26, 5),
                               I(25, 5),
                               G(32, 81, 81, 81, 81, 81, 81, 81, 81, 81, 1),
                               G(33, 81, 81, 81, 81, 81, 81, 81, 81, 81, 1),
                               E(58, 0, 0, 1, 1),
                               E(57, 0),
                               E(487, 0, 0, 1),
                               E(489, 3),
                               E(488, 2),
                               E(58, 0, 0, 1),
                               END};
alsa_ctl_row alsa_cfg_ear[] = {B(401, 0, 0, 1), B(531, 0, 0, 1), E(647, 0), E(500, 1), B(532, 0, 0, 1), END};
alsa_ctl_row alsa_cfg_ear_no_tgen[] = {E(495, 2), E(445, 5), E(523, 3),   I(25, 0),
                                       E(500, 1), I(32, 93), E(16, 4, 1), B(532, 1), END};
alsa_ctl_row alsa_cfg_ear_gain[] = {E(523, 5), G(32, 69, 0, 75, 81, 87, 93, -1, -1, -1, 1), END};
alsa_ctl_row alsa_cfg_ear_gain_no_tgen[] = {G(43, 84, 72, 78, 81, 84, 90, 93, 96, -1, 1, 84), END};
alsa_ctl_row alsa_cfg_plug[] = {B(401, 0, 0, 1), B(531, 0, 0, 1), E(647, 0), END};
alsa_ctl_row alsa_cfg_plug_left_gain[] = {E(523, 5), E(500, 1), B(524, 1), G(32, 80, 80, 80, 80, 80, 80, 80, 80, 80, 1),
                                          G(17, 0, 8, 11, 14, 17, 20, -1, -1, -1, 1, 20), END};
alsa_ctl_row alsa_cfg_plug_right_gain[] = {E(520, 5), E(500, 1), G(33, 80, 80, 80, 80, 80, 80, 80, 80, 80, 1),
                                           G(18, 0, 8, 11, 14, 17, 20, -1, -1, -1, 1, 20), END};
alsa_ctl_row alsa_cfg_mic[] = {B(350, 0, 0, 1), B(482, 0, 0, 1), E(648, 0), END};
alsa_ctl_row alsa_cfg_mic1_no_auan[] = {E(497, 2), I(27, 4), E(443, 3), E(520, 4), I(33, 96), I(18, 16, 20), END};
alsa_ctl_row alsa_cfg_mic2_no_auan[] = {E(494, 2), I(24, 4), E(443, 6), E(520, 4), I(33, 96), I(18, 16, 20), END};
alsa_ctl_row alsa_cfg_hs_mic_no_auan[] = {E(495, 2), I(25, 5),  E(443, 5),     E(523, 4),
                                          E(500, 1), I(32, 96), I(17, 20, 20), B(524, 1), END};
alsa_ctl_row alsa_cfg_amic1_gain[] = {E(449, 10), E(497, 2), G(41, 97, 97, 97, 97, 97, 100, -1, -1, -1, 1, 97),
                                      G(27, 0, 0, 4, 8, 12, 12, -1, -1, -1, 1), END};
alsa_ctl_row alsa_cfg_amic1_gain_no_auan[] = {G(41, 84, 84, 90, 96, 108, -1, -1, -1, -1, 1, 84), END};
alsa_ctl_row alsa_cfg_amic2_gain[] = {E(449, 13), E(494, 2), G(44, 97, 97, 97, 97, 97, 100, -1, -1, -1, 1, 97),
                                      G(24, 0, 0, 4, 8, 12, 12, -1, -1, -1, 1), END};
alsa_ctl_row alsa_cfg_amic2_gain_no_auan[] = {G(44, 84, 84, 90, 96, 108, -1, -1, -1, -1, 1, 84), END};
alsa_ctl_row alsa_cfg_amic3_gain[] = {E(449, 9), E(498, 2), G(40, 97, 97, 97, 97, 97, 100, -1, -1, -1, 1, 97),
                                      G(28, 0, 0, 4, 8, 12, 12, -1, -1, -1, 1), END};
alsa_ctl_row alsa_cfg_amic4_gain[] = {E(449, 8), E(499, 2), G(39, 97, 97, 97, 97, 97, 100, -1, -1, -1, 1, 97),
                                      G(29, 0, 0, 4, 8, 12, 12, -1, -1, -1, 1), END};
alsa_ctl_row alsa_cfg_hs_mic_gain[] = {E(449, 12), E(495, 2), G(43, 85, 85, 85, 85, 85, 85, 85, 85, 85, 1), I(25, 12),
                                       END};
alsa_ctl_row alsa_cfg_hs_mic_gain_no_auan[] = {G(43, 84, 84, 90, 96, 108, -1, -1, -1, -1, 1, 84), END};
alsa_ctl_row alsa_cfg_line_in_left_gain[] = {E(449, 9), E(498, 2), G(40, 83, 83, 83, 83, 83, 83, 83, 83, 83, 1),
                                             G(28, 12, 12, 12, 12, 12, 12, 12, 12, 12, 1), END};
alsa_ctl_row alsa_cfg_line_in_right_gain[] = {E(449, 14), E(493, 4), G(45, 83, 83, 83, 83, 83, 83, 83, 83, 83, 1),
                                              G(29, 12, 12, 12, 12, 12, 12, 12, 12, 12, 1), END};
alsa_ctl_row alsa_cfg_fm[] = {B(350, 0, 0, 1), B(482, 0, 0, 1), E(648, 0), END};
alsa_ctl_row alsa_cfg_fm_gain[] = {E(449, 9), E(498, 2), G(40, 97, 97, 97, 97, 97, 100, -1, -1, -1, 1, 97),
                                   G(28, 0, 0, 4, 8, 12, 12, -1, -1, -1, 1), END};
alsa_ctl_row alsa_cfg_fm_right_gain[] = {E(449, 8), E(499, 2), G(39, 97, 97, 97, 97, 97, 100, -1, -1, -1, 1, 97),
                                         G(29, 0, 0, 4, 8, 12, 12, -1, -1, -1, 1), END};

// The initialisers are positional and must follow the field order of alsa_pcm_cfg. This record is
// also the one init passes to pcm_generate_wavebuf.
alsa_pcm_cfg alsa_output = {"default", 0, 2, 48000, 1, 0, 0, 1000, 6000, 1, nullptr, nullptr, 4096, 0, 512, 0, 0};
alsa_pcm_cfg alsa_input = {"default", 1, 2, 48000, 2, 80, 80, 1000, 0, 1, nullptr, nullptr, 0, 0, 0, 0, 0};
// Both hostless records name the same device; reset in mode 3 stops the pair when an external
// amplifier is configured.
alsa_pcm_cfg alsa_hostless_output = {"hw:0,25", 0, 2, 48000, 1, 0, 0, 0, 0, 1, nullptr, nullptr, 4096, 1024, 0, 0, 0};
alsa_pcm_cfg alsa_hostless_input = {"hw:0,25", 1, 2, 48000, 1, 0, 0, 0, 0, 1, nullptr, nullptr, 4096, 1024, 0, 0, 0};

int loudspeaker_main_config = 0, loudspeaker_stereo_config = 0;
alsa_cfg_table _alsa_cfg;
// Null until audio_wcd9320_init has run; reset and audio_wcd9320_set_hac_amp use it without a
// check.
audio_platform_co_t* audio_co = nullptr;
const char* codec_reg = WCD9320_CODEC_REG;
constexpr int BUF_LEN = 7000;
// Must be zeroed before each read, because read_buffer adds no terminator and the text is then
// searched as a C string.
char buffer[BUF_LEN];
// 8192 is unity: db_of gives 0 dB for it, and the ANC coefficients are used at their table size.
const uint16_t default_gain[2] = {8192, 8192};
// Zero means no gain has been loaded or set since start, and the default then stands in for it.
uint16_t calibrated_gain[2] = {0, 0};
// One row per channel; audio_wcd9320_update_anc uses only entries 7 to 14.
const int32_t anc_ff_coeff[2][15] = {
    {-4968, -3382, 559, 0, 0, 0, 0, 4890, -1740, -38, -2626, 0, 0, 0, 0},
    {-4968, -3382, 559, 0, 0, 0, 0, 4890, -1740, -38, -2626, 0, 0, 0, 0},
};
constexpr int REG_WAIT_MS = 4500, REG_RETRY_MS = 50;
// Channel 1 uses this id and channel 2 the next one, 50.
constexpr uint32_t TRIM_ANC1 = 49;

void set_list(int i, alsa_ctl_row* l) { _alsa_cfg[i].list = l; }

// A missing configuration item counts as not differential.
bool differential()
{
    cfg_item* it = cfg_find("audio_wcd9320", "differential");
    return it != nullptr && it->data != 0;
}

void fill_table()
{
    // Clears the slots first, so those this configuration doesn't fill, such as 10 with main
    // configuration 5, are null and can be skipped by play.
    for (alsa_cfg_entry& e : _alsa_cfg)
        e.any = nullptr;
    _alsa_cfg[0].pcm = &alsa_output;
    _alsa_cfg[1].pcm = &alsa_input;
    _alsa_cfg[2].pcm = &alsa_hostless_output;
    _alsa_cfg[3].pcm = &alsa_hostless_input;
    // Configuration 5 uses the speaker driver lists, 6 leaves slots 4 to 11 empty, and other
    // values get the line-out lists.
    if (loudspeaker_main_config == 5) {
        set_list(4, alsa_cfg_spkr_drv);
        set_list(5, alsa_cfg_spkr_drv_no_tgen);
        set_list(8, alsa_cfg_spkr_drv_gain);
        set_list(9, alsa_cfg_spkr_drv_gain_no_tgen);
    } else if (loudspeaker_main_config != 6) {
        const bool diff = differential();
        set_list(4, alsa_cfg_spkr_lineout);
        // Differential wiring has separate left and right lists in slots 6 and 7 and leaves 5
        // empty; otherwise 5 is filled and 6 and 7 stay empty.
        if (diff) {
            set_list(6, alsa_cfg_spkr_left_no_tgen);
            set_list(7, alsa_cfg_spkr_right_no_tgen);
            set_list(8, alsa_cfg_spkr_lo_left_2_4_gain);
        } else {
            set_list(5, alsa_cfg_spkr_lineout_no_tgen);
            alsa_ctl_row* by_stereo[] = {alsa_cfg_spkr_lo_left_1_2_gain, alsa_cfg_spkr_lo_left_1_3_gain,
                                         alsa_cfg_spkr_lo_left_1_4_gain};
            // Stereo values 2 to 4 index the array from 0, so 3 picks the 1_3 list. Another value
            // leaves slot 8 empty.
            if (loudspeaker_stereo_config >= 2 && loudspeaker_stereo_config <= 4)
                set_list(8, by_stereo[loudspeaker_stereo_config - 2]);
        }
        set_list(9, alsa_cfg_spkr_lo_left_gain_no_tgen);
        set_list(10, alsa_cfg_spkr_lo_right_gain);
        set_list(11, alsa_cfg_spkr_lo_right_gain_no_tgen);
    }
    // These slots don't depend on the loudspeaker configuration. Slots 20 and 32 share one
    // microphone list.
    const std::pair<int, alsa_ctl_row*> fixed[] = {
        {12, alsa_cfg_ear},         {13, alsa_cfg_ear_no_tgen},         {14, alsa_cfg_ear_gain},
        {15, alsa_cfg_ear_gain_no_tgen}, {16, alsa_cfg_plug},           {17, alsa_cfg_plug_left_gain},
        {18, alsa_cfg_plug_right_gain}, {20, alsa_cfg_mic},             {21, alsa_cfg_mic1_no_auan},
        {23, alsa_cfg_mic2_no_auan}, {25, alsa_cfg_hs_mic_no_auan},     {26, alsa_cfg_amic1_gain},
        {27, alsa_cfg_amic1_gain_no_auan}, {28, alsa_cfg_amic2_gain},   {29, alsa_cfg_amic2_gain_no_auan},
        {30, alsa_cfg_amic3_gain},  {31, alsa_cfg_amic4_gain},          {32, alsa_cfg_mic},
        {33, alsa_cfg_hs_mic_gain}, {34, alsa_cfg_hs_mic_gain_no_auan}, {35, alsa_cfg_line_in_right_gain},
        {36, alsa_cfg_line_in_left_gain}, {37, alsa_cfg_fm},            {38, alsa_cfg_fm_gain},
        {39, alsa_cfg_fm_right_gain}, {46, alsa_cfg_anc},
    };
    for (const auto& [i, l] : fixed)
        set_list(i, l);
}

// Returns the number of bytes read, or -1 if the file can't be opened. A read error ends the loop
// like end of file, so the text so far is still returned.
int read_buffer(char* buf)
{
    int fd = os_open(codec_reg, O_RDONLY);
    // The file may not be there yet, so the open is retried every 50 ms, at most 90 times. A
    // caller can therefore block for about 4.5 seconds.
    for (int budget = REG_WAIT_MS; fd < 0 && budget >= 1; budget -= REG_RETRY_MS) {
        tmr_msleep(REG_RETRY_MS);
        fd = os_open(codec_reg, O_RDONLY);
    }
    if (fd < 0)
        return -1;
    int got = 0;
    // One read may give only part of the text, so it loops until end of file. Stopping at BUF_LEN
    // - 1 keeps the last byte of the zeroed buffer as terminator.
    while (got < BUF_LEN - 1) {
        const ssize_t n = os_read(fd, buf + got, static_cast<size_t>(BUF_LEN - 1 - got));
        if (n <= 0)
            break;
        got += static_cast<int>(n);
    }
    os_close(fd);
    return got;
}

// The codec's debugfs write: "REG VALUE" in hex, opened and written here
// rather than through a shell line.
void reg_put(uint16_t reg, uint16_t value)
{
    // Register 0x1B4 with value 0x27 becomes "0x1b4 0x27" and a newline. Two full 16-bit values
    // need 14 characters, so the line always fits.
    char line[32];
    const int n = snprintf(line, sizeof line, "0x%03x 0x%02x\n", reg, value);
    const int fd = os_open(codec_reg, O_WRONLY);
    // Failure to open or write isn't reported from here; callers that must know read the register
    // back.
    if (fd < 0)
        return;
    os_write(fd, line, static_cast<size_t>(n));
    os_close(fd);
}

// Index and data ports for the ANC coefficients, 0x203 and 0x204 for the first channel, 0x283 and
// 0x284 for the second. audio_wcd9320_write doesn't read these back.
bool is_anc_port(uint16_t reg) { return reg == 0x203 || reg == 0x204 || reg == 0x283 || reg == 0x284; }

// Each text line of the register file is one kernel-log record.
void kmsg_lines(const char* text)
{
    const int fd = os_open("/dev/kmsg", O_WRONLY);
    if (fd < 0)
        return;
    const char* p = text;
    while (*p != '\0') {
        const char* e = strchr(p, '\n');
        // A last line without a newline runs to the end of the string. Empty lines have length 0
        // and are skipped.
        const size_t n = e != nullptr ? static_cast<size_t>(e - p) : strlen(p);
        if (n > 0)
            os_write(fd, p, n);
        p += n + (e != nullptr ? 1 : 0);
    }
    os_close(fd);
}

// Gives the command's exit code, or -1 if it couldn't be run or didn't exit normally, for example
// when killed by a signal.
int shell_status(const char* line)
{
    const int st = os_system(line);
    if (st < 0)
        return -1;
    return WIFEXITED(st) ? WEXITSTATUS(st) : -1;
}

// Returns 1 with the word filled in, or 0 with it untouched when the item isn't exactly four bytes
// or can't be read whole. Checking the size first keeps a larger item from overrunning the local
// array.
int trim_word(uint32_t id, uint32_t* word)
{
    const uint32_t size = trim_get_size(id);
    if (size != 4)
        return 0;
    // Bytes are stored lowest first: 00 20 00 00 reads as 8192. The top byte is widened to
    // unsigned before the shift so that it can't overflow an int.
    uint8_t b[4] = {};
    if (trim_rd(id, b) != 4)
        return 0;
    *word = static_cast<uint32_t>(b[0] | b[1] << 8 | b[2] << 16 | static_cast<uint32_t>(b[3]) << 24);
    return 1;
}

// Writes the layout trim_word reads, with the upper two bytes zero. Callers take a result of 0 as
// failure.
int trim_put(uint32_t id, uint16_t gain)
{
    const uint8_t b[4] = {static_cast<uint8_t>(gain), static_cast<uint8_t>(gain >> 8), 0, 0};
    return trim_wr(id, b, 4);
}

// Gain relative to 8192: 16384 gives about 6.02 dB. The gain must be above zero, which callers
// ensure by replacing 0 with the default.
double db_of(double g) { return 20 * log10(g / 8192); }

} // namespace

int audio_wcd9320_init(int main_cfg, int stereo_cfg)
{
    memset(buffer, 0, sizeof buffer);
    loudspeaker_main_config = main_cfg;
    loudspeaker_stereo_config = stereo_cfg;
    // The record is shared with the audio layer. Only the slots set below belong to this driver;
    // reset also calls amp_enable and hac_amp if something has filled them.
    audio_co = audio_get_platform_callout();
    audio_co->reset = audio_wcd9320_reset;
    audio_co->external_bias = audio_wcd9320_external_bias;
    audio_co->record = audio_wcd9320_record;
    audio_co->play = audio_wcd9320_play;
    audio_co->dump = audio_wcd9320_dump;
    audio_co->write_register = audio_wcd9320_write;
    audio_co->read_register = audio_wcd9320_read;
    audio_co->calibrate = audio_wcd9320_calibrate;
    // Needs the loudspeaker values stored above, and the table is complete before it is attached.
    fill_table();
    alsa_cfg_attach(_alsa_cfg);
    return pcm_generate_wavebuf(&alsa_output);
}

// Keeps the pointer, not a copy, so the string must stay valid as long as registers are accessed.
void audio_wcd9320_conf(const char* path) { codec_reg = path; }

namespace {
int enable_hac_amp(int) { return 0; }
} // namespace
// Call only after audio_wcd9320_init, which sets audio_co.
void audio_wcd9320_set_hac_amp() { audio_co->hac_amp = enable_hac_amp; }

int audio_wcd9320_external_bias(int) { return 1; }

// Mode 0 switches off the regular lists and mode 3 the no_tgen and no_auan ones. A null record
// becomes 0xffff, which matches neither, so only the amplifier and bias steps run. Returns 1 on
// success and 0 on failure, unlike the register functions.
int audio_wcd9320_reset(const audio_mode_rec* rec, uintptr_t, uintptr_t)
{
    const uint16_t mode = rec != nullptr ? rec->mode : 0xffff;
    int fails = 0;
    if (mode == 0) {
        // Running tone output and analysis are stopped before the mixer controls under them are
        // switched off.
        if (get_tgen_cfg() != nullptr)
            alsa_tgen_stop();
        if (get_auan_cfg() != nullptr)
            alsa_auan_stop();
        for (int i : {4, 8, 10, 12, 14, 16, 17, 18, 20, 26, 28, 32, 33, 36, 35})
            fails += alsa_ctl_set_off(_alsa_cfg[i].list) != 0;
    } else if (mode == 3) {
        // Only the presence of the item matters here, not its value.
        if (cfg_find("audio", "external_amp") != nullptr) {
            alsa_pcm_stop(_alsa_cfg[2].pcm);
            alsa_pcm_stop(_alsa_cfg[3].pcm);
        }
        for (int i : {5, 6, 7, 9, 11, 13, 15, 21, 23, 25, 27, 29, 34})
            fails += alsa_ctl_set_off(_alsa_cfg[i].list) != 0;
        // The result of this write doesn't affect the return value of the reset.
        audio_wcd9320_write(0x1B4, 0x27);
    }
    if (audio_co->hac_amp != nullptr)
        audio_co->hac_amp(0);
    if (audio_co->amp_enable != nullptr) {
        audio_co->amp_enable(1, 0);
        audio_co->amp_enable(2, 0);
    }
    cfg_item* mb = cfg_find("audio_wcd9320", "internal_micbias");
    // A missing item counts as 0, so the external bias is switched off unless the item is exactly
    // 1.
    if ((mb != nullptr ? mb->data : 0) != 1)
        audio_wcd9320_external_bias(0);
    return fails == 0 ? 1 : 0;
}

// Reads exactly two characters, lower-case hex as in the register file: "2f" gives 47. A character
// outside 0-9 and a-f counts as 0.
int hex_char_to_int(const char* two)
{
    auto digit = [](char c) {
        if (c >= '0' && c <= '9')
            return c - '0';
        if (c >= 'a' && c <= 'f')
            return c - 'a' + 10;
        return 0;
    };
    return digit(two[0]) * 16 + digit(two[1]);
}

// Reads the whole register file anew and finds the register by its four-digit lower-case address.
// Returns 0 with the value, or -1 with the output untouched.
int audio_wcd9320_read(uint16_t reg, uint16_t* out)
{
    char key[8];
    snprintf(key, sizeof key, "%04x", reg);
    memset(buffer, 0, sizeof buffer);
    if (read_buffer(buffer) < 0)
        return -1;
    const char* at = strstr(buffer, key);
    // For a line such as "01b4: 27" the value starts six characters in, after the address, colon
    // and space. All eight characters must be present, or the two digits would be read past the
    // end of the text.
    if (at == nullptr || strnlen(at, 8) < 8)
        return -1;
    *out = static_cast<uint16_t>(hex_char_to_int(at + 6));
    return 0;
}

// Writes, reads back, and writes once more if the value differs; returns 0 when it matches, else
// -1. The read gives two hex digits, so a value above 0xff can't match.
int audio_wcd9320_write(uint16_t reg, uint16_t value, uint16_t)
{
    reg_put(reg, value);
    if (is_anc_port(reg))
        return 0;
    uint16_t got = 0;
    if (audio_wcd9320_read(reg, &got) == 0 && got == value)
        return 0;
    reg_put(reg, value);
    return audio_wcd9320_read(reg, &got) == 0 && got == value ? 0 : -1;
}

// Like audio_wcd9320_write, but lets the codec settle before each check: 6 ms after the first
// write and 14 ms after the second. Success costs a further 2 ms, so the shortest call sleeps 8
// ms.
int audio_wcd9320_write_with_delay(uint16_t reg, uint16_t value)
{
    reg_put(reg, value);
    tmr_msleep(6);
    uint16_t got = 0;
    if (audio_wcd9320_read(reg, &got) != 0 || got != value) {
        reg_put(reg, value);
        tmr_msleep(14);
        if (audio_wcd9320_read(reg, &got) != 0 || got != value)
            return -1;
    }
    tmr_msleep(2);
    return 0;
}

// The output parameters are left untouched and the result is 0 even when the read fails; the
// outcome is seen only in the kernel log.
int audio_wcd9320_dump(int*, uint8_t**, uint8_t**)
{
    memset(buffer, 0, sizeof buffer);
    const int n = read_buffer(buffer);
    // An empty file is reported the same way as one that couldn't be opened.
    if (n >= 1) {
        kmsg_lines(buffer);
    } else {
        char line[160];
        snprintf(line, sizeof line, "Read error, could not find file %s", codec_reg);
        kmsg_lines(line);
    }
    return 0;
}

int audio_wcd9320_record(uint8_t mic, uintptr_t, uint8_t)
{
    alsa_ctl_row* on = _alsa_cfg[20].list;
    // Microphones 1 and 2 have a gain list; another number selects none.
    alsa_ctl_row* gain = mic == 1 ? _alsa_cfg[26].list : mic == 2 ? _alsa_cfg[28].list : nullptr;
    int sum = 0;
    sum += alsa_ctl_set_on(on);
    sum += alsa_ctl_set_no_change(gain);
    sum += shell_status("arec -D hw:0,0 -C 1 -R 48000 -T 5 /system/testfile.wav");
    // Runs whether or not the recording worked, so the microphone path isn't left on after a
    // failure.
    sum += alsa_ctl_set_off(on);
    sum += alsa_ctl_set_off(gain);
    return sum != 0 ? -10 : 0;
}

// A list the configuration leaves empty (the right speaker's on this
// product) is skipped, not counted as a failed step.
int audio_wcd9320_play(uint8_t sel, uintptr_t, uint8_t)
{
    // First row for selector 0, the loudspeaker, second for 1, the plug: each has the path list,
    // then two gain lists.
    static const int lists[2][3] = {{4, 8, 10}, {16, 17, 18}};
    alsa_ctl_row* l[3] = {};
    // With another selector the pointers stay null, so the file is played without switching a path
    // on.
    if (sel == 0 || sel == 1)
        for (int i = 0; i < 3; ++i)
            l[i] = _alsa_cfg[lists[sel][i]].list;
    int sum = 0;
    if (l[0] != nullptr)
        sum += alsa_ctl_set_on(l[0]);
    for (int i : {1, 2})
        if (l[i] != nullptr)
            sum += alsa_ctl_set_no_change(l[i]);
    sum += shell_status("aplay /system/testfile.wav");
    for (alsa_ctl_row* x : l)
        sum += alsa_ctl_set_off(x);
    return sum != 0 ? -10 : 0;
}

// Scales the coefficients of channel 0 or 1 by gain / 8192 and sends them to the codec. Gains from
// 2057 to 32613 are accepted, which covers calibration's limits: -12 dB rounds to 2058 and 12 dB
// to 32613. A return of 0 means the arguments were accepted; the port writes aren't read back.
int audio_wcd9320_update_anc(int ch, uint32_t gain)
{
    if ((ch != 0 && ch != 1) || gain <= 2056 || gain >= 32614)
        return -1;
    const uint16_t addr = static_cast<uint16_t>(0x203 + 0x80 * ch), data = static_cast<uint16_t>(0x204 + 0x80 * ch);
    for (int k = 7; k <= 14; ++k) {
        // Table values are divided by 16 to fit 12 signed bits. At unity gain 4890 becomes 306, or
        // 0x132, sent as 0x32 and 0x01; -1740 becomes -109, sent as 0x93 and 0x0f.
        const auto v = static_cast<int32_t>(std::round(anc_ff_coeff[ch][k] * (gain / 8192.0) / 16));
        // Each coefficient takes two port indexes, low byte first: entry 7 goes to 14 and 15,
        // entry 14 to 28 and 29. The index must be written before its data.
        const auto n = static_cast<uint16_t>(14 + 2 * (k - 7));
        audio_wcd9320_write(addr, n);
        audio_wcd9320_write(data, static_cast<uint16_t>(v & 0xff));
        audio_wcd9320_write(addr, static_cast<uint16_t>(n + 1));
        audio_wcd9320_write(data, static_cast<uint16_t>((v >> 8) & 0x0f));
    }
    return 0;
}

// Operations: 1 applies the stored gain, 2 changes it by decibels, 3 reads the trim word, 4 saves
// the gain in use, 5 goes back to the default. Channels count from 1 here and from 0 in
// audio_wcd9320_update_anc. Returns 0, or -10 on failure.
int audio_wcd9320_calibrate(audio_cal_rec* rec)
{
    if (rec == nullptr || (rec->channel != 1 && rec->channel != 2) || rec->op < 1 || rec->op > 5)
        return -10;
    const int ch = rec->channel - 1;
    const uint32_t id = TRIM_ANC1 + static_cast<uint32_t>(ch);
    const uint16_t g = calibrated_gain[ch] != 0 ? calibrated_gain[ch] : default_gain[ch];
    switch (rec->op) {
    case 1: {
        // Trim is read only while no gain is held in memory, so a gain set by operation 2 isn't
        // overwritten.
        if (calibrated_gain[ch] == 0) {
            uint32_t w = 0;
            // A unit without a stored gain isn't an error here; the codec is left as it is.
            // Operation 3 does report it.
            if (!trim_word(id, &w))
                return 0;
            calibrated_gain[ch] = static_cast<uint16_t>(w);
        }
        if (calibrated_gain[ch] != default_gain[ch] && audio_wcd9320_update_anc(ch, calibrated_gain[ch]) != 0)
            return -10;
        return 0;
    }
    case 2: {
        // Zero is a query: it reports the present level and changes nothing.
        if (rec->db_in == 0.0f) {
            rec->db_out = static_cast<float>(db_of(g));
            return 0;
        }
        // The step is relative to the gain in use, so repeated steps add up. From 8192, 6 dB gives
        // 16345; a second 6 dB step comes to just under 12 and passes, a third is refused.
        const auto d = static_cast<float>(rec->db_in + db_of(g));
        if (d > 12.0f || d < -12.0f)
            return -10;
        const auto ng = static_cast<uint32_t>(std::round(pow(10.0, d / 20.0) * 8192));
        calibrated_gain[ch] = static_cast<uint16_t>(ng);
        // Worked out from the rounded gain, so it shows the level really set, not the one asked
        // for. The new gain isn't in trim until operation 4.
        rec->db_out = static_cast<float>(db_of(ng));
        return audio_wcd9320_update_anc(ch, ng) != 0 ? -10 : 0;
    }
    case 3: {
        uint32_t w = 0;
        if (!trim_word(id, &w))
            return -10;
        rec->ta_word = w;
        return 0;
    }
    case 4:
        return trim_put(id, g) == 0 ? -10 : 0;
    default:
        // Trim is written first; if that fails, the gain in memory and the codec keep their
        // present values.
        if (trim_put(id, default_gain[ch]) == 0)
            return -10;
        calibrated_gain[ch] = default_gain[ch];
        return audio_wcd9320_update_anc(ch, calibrated_gain[ch]) != 0 ? -10 : 0;
    }
}
