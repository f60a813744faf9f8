/*
 * Answers the screen layer's id and frame-rate hooks from device files, a pin and an ADC channel,
 * keeping no state between calls. An id request is dispatched by mode: one path writes a command
 * to a debug file and parses the reply from a second one, the other looks a voltage up in the id
 * table. The frame-rate setter reads the rate first and writes only when it differs.
 */
#include "screen_tarvesk/screen_tarvesk.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "adcr/adcr.h"
#include "os/os.h"
#include "pin/pin.h"
#include "screen_linux/screen_linux.h"

namespace {

constexpr const char* DSI_READ = "/sys/kernel/debug/mdss_dsi_panel/read";
constexpr const char* DSI_RESULT = "/sys/kernel/debug/mdss_dsi_panel/result";
constexpr const char* CHANGE_FPS = "/sys/devices/mdss_dsi_panel/change_fps";
constexpr const char* DSI_CMD = "dcs 4 a1 00";
constexpr uint32_t LCD_ID_PIN = 72;
constexpr int32_t LCD_ID_ADC = 39;
constexpr uint32_t PIN_ACTIVE = 3;

// The sub mode is tested last, so the command goes out for other sub modes too; text is written on
// success alone.
uint32_t lcd_id_dsi(uint8_t sub_mode, char* text)
{
    if (os_access(DSI_READ, F_OK) != 0 || os_access(DSI_RESULT, F_OK) != 0)
        return 0;
    int fd = os_open(DSI_READ, O_WRONLY | O_TRUNC | O_CLOEXEC);
    if (fd < 0)
        return 0;
    size_t n = std::strlen(DSI_CMD);
    // A short write counts as a failure, and the descriptor is closed before the reply is read.
    bool ok = os_write(fd, DSI_CMD, n) == static_cast<ssize_t>(n);
    os_close(fd);
    uint8_t b[4];
    if (!ok || !screen_tarvesk_parse_res(DSI_RESULT, b, 4) || sub_mode != 0)
        return 0;
    std::snprintf(text, 256, "0x%02X%02X%02X%02X", b[0], b[1], b[2], b[3]);
    return 1;
}

// Without a matching row the text is still written, with id -1, and the result is 0.
uint32_t lcd_id_adc(char* text)
{
    int pin_active = pin_in_get(LCD_ID_PIN) == PIN_ACTIVE ? 1 : 0;
    int32_t mv = 0;
    if (adcr_read(LCD_ID_ADC, ADCR_MV, &mv) != ADCR_OK)
        return 0;
    int id = -1;
    for (int i = 0; i < SCREEN_TARVESK_LCDID_ROWS; ++i) {
        const screen_tarvesk_lcdid& r = screen_tarvesk_lcdid_map[i];
        if (r.min_mv <= mv && mv <= r.max_mv) {
            // With 1500 mV row 2 matches: an active pin gives id 2 and the text "1,1500,2", an
            // inactive one gives 11.
            int row_id = static_cast<int8_t>(r.id & 0xFF);
            id = pin_active ? row_id : row_id + 9;
            break;
        }
    }
    std::snprintf(text, 256, "%d,%d,%d", pin_active, static_cast<int>(mv), id);
    return id == -1 ? 0 : 1;
}

} // namespace

// The ranges have gaps, so 1650 mV matches nothing; the search stops before the closing row.
const screen_tarvesk_lcdid screen_tarvesk_lcdid_map[SCREEN_TARVESK_LCDID_ROWS + 1] = {
    {1, 1705, 1899}, {2, 1420, 1594}, {3, 1236, 1395}, {4, 1087, 1231}, {5, 801, 917},
    {6, 565, 653},   {7, 353, 414},   {8, 215, 256},   {9, 0, 57},      {255, -1, -1},
};

void screen_tarvesk_init()
{
    screen_linux_attach_lcd_id_co(screen_tarvesk_get_lcd_id);
    screen_linux_attach_lcd_set_framerate_co(screen_tarvesk_set_framerate);
    screen_linux_attach_lcd_get_framerate_co(screen_tarvesk_get_framerate);
}

uint32_t screen_tarvesk_get_lcd_id(uint8_t mode, uint8_t sub_mode, char* text)
{
    switch (mode) {
    case 4: return lcd_id_dsi(sub_mode, text);
    case 5: return lcd_id_adc(text);
    default: return 0;
    }
}

uint32_t screen_tarvesk_parse_res(const char* path, uint8_t* bytes, uint32_t count)
{
    FILE* f = os_fopen(path, "r");
    if (!f)
        return 0;
    char line[32];
    uint32_t stored = 0;
    while (std::fgets(line, sizeof line, f)) {
        int index = 0;
        unsigned value = 0;
        // The index must equal the number stored so far: "data[1]" ahead of "data[0]" is skipped,
        // and so are lines beyond count.
        if (std::strncmp(line, "data[", 5) == 0 && std::sscanf(line, "data[%d]=%x", &index, &value) == 2 &&
            stored < count && index == static_cast<int>(stored))
            bytes[stored++] = static_cast<uint8_t>(value);
    }
    std::fclose(f);
    return stored == count ? 1 : 0;
}

uint32_t screen_tarvesk_get_framerate(int32_t* result)
{
    FILE* f = os_fopen(CHANGE_FPS, "r");
    if (!f)
        return 0;
    char line[16];
    if (std::fgets(line, sizeof line, f))
        *result = std::atoi(line);
    std::fclose(f);
    return 1;
}

uint32_t screen_tarvesk_set_framerate(int32_t fps)
{
    int32_t now = 0;
    if (!screen_tarvesk_get_framerate(&now))
        return 0;
    if (now == fps)
        return 1;
    // "r+" neither creates nor truncates the attribute.
    FILE* f = os_fopen(CHANGE_FPS, "r+");
    if (!f)
        return 0;
    std::fprintf(f, "%d", static_cast<int>(fps));
    // The text is buffered, so a write refused by the driver shows up at fclose.
    bool ok = std::fclose(f) == 0;
    return ok ? 1 : 0;
}
