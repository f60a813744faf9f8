/*
 * Turns a channel number and a mode into a reading from sysfs or the camera sensor.
 * adcr_tarvesk_init attaches the operations table to the numbered layer and counts the rows. A
 * read then passes through adcr_tarvesk_read, which rejects unknown modes, to read_channel, which
 * picks the name from the row and builds the path. Voltage ADC files give a converted and a raw
 * number, thermal zones a single one, and the coil channel a peak over many samples. No file stays
 * open between reads.
 */
#include "adcr_tarvesk/adcr_tarvesk.h"

#include <fcntl.h>

#include <cstdio>
#include <cstring>

#include "camera_sensor/camera_sensor.h"
#include "os/os.h"
#include "pin/pin.h"
#include "scf/scf.h"
#include "tmr/tmr.h"

// A row's position is its channel number, so a row moved or inserted here also calls for new CH_
// constants and a new ZONE_MASK.
const adcr_chan adcr_tarvesk_tab[ADCR_TARVESK_ROWS + 1] = {
    {"", "", ""},
    {"", "", ""},
    {"", "", ""},
    {"rf_id", "", "Band variant / RF-id"},
    {"", "", ""},
    {"", "", ""},
    {"", "", ""},
    {"vcoin", "", "Coin cell battery voltage"},
    {"usb_in", "", "USB input voltage"},
    {"vchg_sns", "", "Charger input voltage"},
    {"vbat_sns", "", "Battery voltage"},
    {"batt_therm_voltage", "batt_therm", "Battery thermistor"},
    {"", "", ""},
    {"", "die_temp", "PM8941 die thermistor"},
    {"", "", ""},
    {"", "", ""},
    {"", "", ""},
    {"", "", ""},
    {"", "pa_therm1", "PA thermistor 1"},
    {"", "0/temp", "MSM internal thermistor0"},
    {"", "xo_therm_pu2", "XO thermistor"},
    {"", "pa_therm0", "PA thermistor 0"},
    {"", "", ""},
    {"", "", ""},
    {"", "1/temp", "MSM internal thermistor1"},
    {"", "2/temp", "MSM internal thermistor2"},
    {"", "3/temp", "MSM internal thermistor3"},
    {"", "4/temp", "MSM internal thermistor4"},
    {"", "", ""},
    {"", "5/temp", "MSM internal thermistor5"},
    {"", "6/temp", "MSM internal thermistor6"},
    {"", "7/temp", "MSM internal thermistor7"},
    {"", "8/temp", "MSM internal thermistor8"},
    {"", "9/temp", "MSM internal thermistor9"},
    {"", "10/temp", "MSM internal thermistor10"},
    {"", "", ""},
    {"", "emmc_therm", "MSM external thermistor"},
    {"", "msm_therm", "PCB thermistor"},
    {"", "quiet_therm", "Backlight thermistor"},
    {"lcd_id", "", "LCD ID for LCD variant"},
    {"", "36/temp", "Camera thermistor"},
    {"", "wpc_therm", "COIL_TEMP"},
    {nullptr, nullptr, nullptr},
};

const int32_t temp_uv_tbl[TEMP_UV_TBL_LEN + 1] = {
    941000, 940800, 940700, 940500, 940400, 940200, 940000, 939800, 939600, 939400,
    939100, 938900, 938600, 938300, 938000, 937700, 937300, 937000, 936600, 936200,
    935800, 935400, 934900, 934400, 933900, 933300, 932700, 932100, 931500, 930800,
    930100, 929300, 928500, 927700, 926800, 925900, 925000, 924000, 922900, 921800,
    920700, 919500, 918200, 916900, 915500, 914000, 912500, 910900, 909300, 907600,
    905800, 903900, 902000, 899900, 897800, 895600, 893300, 891000, 888500, 885900,
    883200, 880500, 877700, 874700, 871600, 868400, 865100, 861700, 858200, 854600,
    850800, 846900, 842900, 838800, 834600, 830200, 825700, 821100, 816300, 811500,
    806500, 801300, 796100, 790700, 785100, 779500, 773700, 767800, 761800, 755700,
    749300, 743000, 736400, 729800, 723100, 716200, 709300, 702200, 695000, 687800,
    680400, 672900, 665400, 657800, 650200, 642300, 634500, 626700, 618700, 610700,
    602600, 594500, 586400, 578400, 570100, 561900, 553600, 545400, 537200, 529100,
    520900, 512600, 504400, 496200, 488100, 479900, 471900, 463800, 455800, 447900,
    440000, 432200, 424400, 416700, 409000, 401500, 394000, 386600, 379300, 372000,
    364800, 357800, 350800, 343900, 337100, 330400, 323700, 317200, 310800, 304500,
    298200, 292100, 286100, 280200, 274300, 268600, 263000, 257500, 252100, 246700,
    241500, 236400, 231400, 226400, 221600, 216900,
    0,
};

int32_t adc_max_channel = -1;

namespace {

const adcr_co adcr_tarvesk_co = {
    .read = adcr_tarvesk_read,
    .channel_info = adcr_tarvesk_channel_info,
    .cam_sens = adcr_tarvesk_cam_sens,
    .sdum_info = adcr_tarvesk_sdum_info,
};

constexpr int32_t CH_RF_ID = 3;
constexpr int32_t CH_BATT_THERM = 11;
constexpr int32_t CH_DIE_TEMP = 13;
constexpr int32_t CH_ZONE_FIRST = 19;
// A set bit marks a row whose name is a thermal zone: channel 24 has offset 5 and bit 5 is set,
// channel 20 has offset 1 and bit 1 is clear.
constexpr uint32_t ZONE_MASK = 0xFDE1;  // offsets from channel 19
constexpr int32_t CH_EMMC_THERM = 36;
constexpr int32_t CH_CAMERA = 40;
constexpr int32_t CH_COIL = 41;
constexpr uint32_t SIG_QLMSIMVDD = 154;
constexpr char VADC_PREFIX[] = "qpnp-vadc-";
constexpr int TEXT_MAX = 31;

bool is_thermal_zone(int32_t ch)
{
    int32_t off = ch - CH_ZONE_FIRST;
    return off >= 0 && off < 16 && (ZONE_MASK >> off) & 1;
}

// The voltage ADC's directory, looked up on every read.
bool vadc_dir(char* out, size_t size)
{
    DIR* d = os_opendir("/sys/devices");
    if (!d)
        return false;
    bool found = false;
    while (struct dirent* e = readdir(d)) {
        if (std::strncmp(e->d_name, VADC_PREFIX, sizeof VADC_PREFIX - 1) == 0) {
            std::snprintf(out, size, "%s/%s/", "/sys/devices", e->d_name);
            found = true;
            break;
        }
    }
    closedir(d);
    return found;
}

// One read of at most 31 characters from the current position.
bool read_text(int fd, char* text)
{
    // Clearing all 32 bytes keeps the text NUL-terminated even after a full read of 31 characters.
    std::memset(text, 0, TEXT_MAX + 1);
    return os_read(fd, text, TEXT_MAX) >= 0;
}

int32_t number(const char* p) { return scf_ascii_to_bin(&p, 10); }

// The coil peak: 50 samples 5 ms apart on one open attribute.
int coil_peak(int fd, int32_t* peak_conv, int32_t* peak_raw)
{
    *peak_conv = 0;
    *peak_raw = 0;
    char text[TEXT_MAX + 1];
    for (int i = 0; i < COIL_SAMPLES; i++) {
        // Without the rewind the next read would go on behind the text already read and give no
        // new sample.
        os_lseek(fd, 0, SEEK_SET);
        int32_t conv, raw;
        // One bad sample fails the whole reading. The descriptor is closed here and on success, so
        // the caller must not close it again.
        if (!read_text(fd, text) || !adcr_tarvesk_split(text, &conv, &raw)) {
            os_close(fd);
            return ADCR_FAIL;
        }
        // The two peaks are tracked apart and may come from different samples; both start at 0, so
        // negative samples never count.
        if (conv > *peak_conv)
            *peak_conv = conv;
        if (raw > *peak_raw)
            *peak_raw = raw;
        tmr_msleep(COIL_SAMPLE_MS);
    }
    os_close(fd);
    return ADCR_OK;
}

// Brings the converted number to whole degrees and drops the fraction: 38500 on channel 13 gives
// 38, -45 on channel 36 gives -4.
int32_t physical(int32_t ch, int32_t conv)
{
    if (ch == CH_DIE_TEMP)
        return conv / 1000;
    if (ch == CH_BATT_THERM || ch == CH_EMMC_THERM)
        return conv / 10;
    return conv;
}

int read_camera(int32_t* value)
{
    uint8_t raw = 0;
    // A sensor failure gives ADCR_INVALID, not ADCR_FAIL, and leaves value untouched, without a
    // reason code.
    if (camera_get_temp(&raw) != 1)
        return ADCR_INVALID;
    int32_t deg = 0;
    cam_raw2deg(&raw, &deg);
    *value = deg;
    return ADCR_OK;
}

int read_channel(int32_t ch, uint32_t mode, int32_t* value)
{
    // Comes before the name test, which would refuse modes 0 and 1 because row 40 has no node
    // name.
    if (ch == CH_CAMERA)
        return read_camera(value);
    // The maximum is -1 until adcr_tarvesk_init has counted the rows, which refuses all channels
    // but the camera's.
    if (ch < 0 || ch > adc_max_channel) {
        *value = ADCR_NO_CHANNEL;
        return ADCR_INVALID;
    }
    const adcr_chan& row = adcr_tarvesk_tab[ch];
    const char* name = mode == ADCR_PHYS ? row.alt : row.node;
    // On a refusal value carries the reason, so a caller must look at the result before using the
    // number.
    if (name[0] == '\0') {
        *value = mode == ADCR_PHYS ? ADCR_NO_ALT : ADCR_NO_NODE;
        return ADCR_INVALID;
    }
    char path[320];
    bool zone = is_thermal_zone(ch);
    if (zone) {
        std::snprintf(path, sizeof path, "/sys/class/thermal/thermal_zone%s", name);
    } else {
        if (ch == CH_RF_ID)
            pin_out_set(SIG_QLMSIMVDD, PIN_ACTIVE);
        char dir[288];
        if (!vadc_dir(dir, sizeof dir))
            return ADCR_FAIL;
        std::snprintf(path, sizeof path, "%s%s", dir, name);
    }
    int fd = os_open(path, O_RDONLY);
    if (fd < 0)
        return ADCR_FAIL;
    int32_t conv = 0, raw = 0;
    if (ch == CH_COIL) {
        if (coil_peak(fd, &conv, &raw) != ADCR_OK)
            return ADCR_FAIL;
        if (mode == ADCR_PHYS) {
            *value = coil_get_temperature(conv);
            return ADCR_OK;
        }
    } else {
        char text[TEXT_MAX + 1];
        bool ok = read_text(fd, text);
        // Closed before the result is tested, so a failed read leaks no descriptor.
        os_close(fd);
        if (!ok)
            return ADCR_FAIL;
        if (zone)
            conv = raw = number(text);
        else if (!adcr_tarvesk_split(text, &conv, &raw))
            return ADCR_FAIL;
    }
    if (mode == ADCR_RAW)
        *value = raw;
    else if (mode == ADCR_MV)
        *value = conv / 1000;
    else
        *value = physical(ch, conv);
    return ADCR_OK;
}

}  // namespace

void adcr_tarvesk_init()
{
    adcr_cmd_co_attach(&adcr_tarvesk_co);
    int32_t rows = 0;
    // Only the end row has a null node; absent names are empty strings and do not stop the count.
    // The 42 rows give 41.
    while (adcr_tarvesk_tab[rows].node != nullptr)
        rows++;
    adc_max_channel = rows - 1;
}

int adcr_tarvesk_read(int32_t channel, uint32_t mode, int32_t* value)
{
    // Refused ahead of the channel test, so value stays untouched and even the camera channel,
    // which ignores the mode, gives ADCR_FAIL.
    if (mode > ADCR_PHYS)
        return ADCR_FAIL;
    return read_channel(channel, mode, value);
}

const adcr_chan* adcr_tarvesk_channel_info() { return adcr_tarvesk_tab; }
int adcr_tarvesk_cam_sens(uint8_t* buf) { return camera_get_otp(buf); }
int adcr_tarvesk_sdum_info(uint8_t* buf) { return camera_get_sdum_info(buf); }

int32_t coil_get_temperature(int32_t peak_uv)
{
    // For 900000 the search stops at entry 53 (899900, 13 degrees); the peak lies above it, so the
    // entry before gives the result, 12 degrees. Entry 0 has none before it, hence its own case.
    for (int i = 0; i < TEMP_UV_TBL_LEN; i++) {
        if (peak_uv < temp_uv_tbl[i])
            continue;
        if (i == 0 || peak_uv == temp_uv_tbl[i])
            return i - 40;
        return i - 1 - 40;
    }
    return 125;
}

int adcr_tarvesk_split(const char* text, int32_t* converted, int32_t* raw)
{
    const char* first = std::strchr(text, ':');
    // The second search starts behind the first colon and is skipped when there is none; the
    // outputs are written only once both are found.
    const char* second = first ? std::strchr(first + 1, ':') : nullptr;
    if (!second)
        return 0;
    *converted = number(first + 1);
    *raw = number(second + 1);
    return 1;
}
