/*
 * Implements the station's camera commands as handlers that check their parameters, call the
 * camera layer and print or answer the result. f_camera_init registers the table through which the
 * dispatcher reaches them. The handlers share state under camera_mu: camv stores the size
 * configuration and rotation that cams=0 needs to release a snapshot, and the cwbc steps build up
 * one set of calibration values. Apart from the auto-focus start, a handler takes the lock before
 * it calls the camera layer, and holds it until that call's result is in.
 */
#include "f_camera/f_camera.h"

#include <cstdio>
#include <cstring>
#include <mutex>
#include <string>

#include "camconf/camconf.h"
#include "camera/camera.h"
#include "camera_traceability/camera_traceability.h"
#include "cio_v2/cio.h"
#include "core/core_assert.h"
#include "scf/scf.h"
#include "ta/ta.h"
#include "trim/trim.h"

namespace {

// The format column fixes what a handler finds at each index: cams has "%v,%t", so its parameter 0
// is a number and parameter 1 is text. A change there has to be matched by the dcp_uint, dcp_int
// and dcp_text calls in the handler. DCP_CMD_END closes the table.
const dcp_cmd_row f_camera_cmd_tab[] = {
    {"camv", "(0-1)[,(0)]", "%v,%v,%v", "start/stop, sizeconfig", do_camv, DCP_GRP_PRODUCTION},
    {"caml", "(0-2)", "%v", "load/unload", do_caml, DCP_GRP_PRODUCTION},
    {"cams", "(0,1,2,4)[,(0x0-0x63)][,a...z]", "%v,%t", "action, sizeconfig, filename", do_cams, DCP_GRP_PRODUCTION},
    {"caaf", "(0-1)", "%v", "auto focus operation", do_caaf, DCP_GRP_PRODUCTION},
    {"camf", "(5-6)[(0-65535),(0-65535),(0-65535),(0-65535)]", "%v,%v,%v,%v,%v", "auto focus test", do_camf,
     DCP_GRP_PRODUCTION},
    {"camb", "8[,...]", "%v,%v,%v,%v,%v,%v,%v,%v,%v,%v,%v,%v,%v", "blemish test, parameters...", do_camb,
     DCP_GRP_PRODUCTION},
    {"camc", "(0-2)[,(0x1-0xFFFFFFFF)]", "%v,%v", "connection test", do_camc, DCP_GRP_PRODUCTION},
    {"caii", "", "%v,%v", "", do_caii, DCP_GRP_PRODUCTION},
    {"ispd", "", "%v,%t", "Load ISP Firmware", do_ispd, DCP_GRP_PRODUCTION},
    {"cwbc", "(1-4,7-8)", "%v,%v,%v,%v,%v", "White balance calibration", do_cwbc, DCP_GRP_PRODUCTION},
    {"crom", "(0-1)", "%v", "dump and check eeprom", do_crom, DCP_GRP_PRODUCTION},
    {"camg", "[(0-255)[,(0-65535)]]", "%v,%v", "test/set param/get param", do_camg, DCP_GRP_PRODUCTION},
    {"cama", "(0-65535),(0-65535)", "%v,%v", "camera alignment test", do_cama, DCP_GRP_PRODUCTION},
    {"caid", "(0-3),[(0-1)]", "%v,%v", "read data ID info(EEPROM) and sensor production date(OTP)", do_caid,
     DCP_GRP_PRODUCTION},
    DCP_CMD_END,
};
dcp_cmd_lnk f_camera_cmd_node;

constexpr uint32_t TRIM_WB_CAL = 27;
const char* const FIRMWARE_PATH = "/system/ifs/settings/camera/firmware.bin";

// The one camera lock; the auto-lock wait is the only camera call outside it.
std::mutex camera_mu;
// Written when camv starts the viewfinder and read again by cams=0, which hands it back to the
// camera layer along with the rotation below.
sizeconfig active_sizeconfig;
int32_t current_viewfinder_rotation;
// Cleared by cwbc=1, filled by cwbc=4, printed by cwbc=3 and saved to the trim area by cwbc=2. It
// lives only in memory, so a measurement has to be followed by cwbc=2 to be kept.
uint32_t calibration_settings[4];

using guard = std::lock_guard<std::mutex>;

// DCP_HELP is the highest action a handler accepts; a larger value is a broken contract, not a
// syntax error to answer.
void check_action(unsigned action) { FYX_ASSERT(action <= DCP_HELP); }

// Station paths: absolute, without "..", a sane length.
bool path_ok(const char* p)
{
    size_t n = std::strlen(p);
    if (n < 2 || n > 400 || p[0] != '/')
        return false;
    // Only a whole ".." component is refused. In "/a/../b" the dots have a slash on both sides and
    // the path fails, while "/a..b" passes. Looking at s[2] stays inside the string, since at
    // worst it is the terminator.
    for (const char* s = p; (s = std::strstr(s, "..")) != nullptr; s += 2)
        if ((s == p || s[-1] == '/') && (s[2] == '/' || s[2] == '\0'))
            return false;
    return true;
}

// The snapshot size id: hexadecimal when the text has x or X.
uint32_t size_id(const char* text)
{
    if (!text)
        return 0;
    // "0x1F" gives 31 and "12" gives 12. The result is cut to its low byte, so "0x163" selects id
    // 0x63, and missing text selects id 0.
    bool hex = std::strchr(text, 'x') || std::strchr(text, 'X');
    uint32_t v = static_cast<uint32_t>(std::strtoul(text, nullptr, hex ? 16 : 10));
    return v & 0xff;
}

} // namespace

void f_camera_init() { dcp_cmd_add(f_camera_cmd_tab, &f_camera_cmd_node); }

int do_camv(int id, unsigned action, int count, dcp_val* p_val)
{
    check_action(action);
    if (action == DCP_HELP)
        return DCP_OK;
    if (count < 1 || count > 3)
        return DCP_SYNTAX;
    // A missing third parameter means 0 turns, which is why the range is checked only when count
    // is 3. Doubling the value gives the camera layer's rotation, so 3 turns become 6.
    int32_t turns = dcp_int(count, p_val, 2, 0);
    if (count == 3 && !dcp_in(turns, 0, 3))
        return DCP_SYNTAX;
    int32_t rotation = 2 * turns;
    uint32_t size = dcp_uint(count, p_val, 1, 0) & 0xff;
    guard l(camera_mu);
    current_viewfinder_rotation = rotation;
    if (action != DCP_SET)
        return DCP_OK;
    int r;
    if (dcp_uint(count, p_val, 0) != 0) {
        // Resolved into the shared record and not a local one, because cams=0 later releases the
        // snapshot with this same configuration.
        camconf_sizeconfig_resolve(size, &active_sizeconfig);
        r = camera_start_viewfinder(&active_sizeconfig, rotation);
    } else {
        r = camera_stop_viewfinder();
    }
    return dcp_answer(id, "camv", dcp_ok_if(r == 1));
}

int do_caml(int id, unsigned action, int count, dcp_val* p_val)
{
    check_action(action);
    if (count == 2) {
        dcp_printf(id, "caml", " Not implemented!");
        return DCP_ERROR;
    }
    if (count != 1 || action != DCP_SET)
        return DCP_SYNTAX;
    int32_t camera = dcp_int(count, p_val, 0);
    guard l(camera_mu);
    int r;
    if (camera > 0) {
        // The size map is switched to the new camera before that camera starts. Zero or a negative
        // number unloads instead.
        camconf_sizeconfig_set_map(static_cast<uint32_t>(camera));
        r = camera_start(static_cast<uint32_t>(camera));
    } else {
        r = camera_stop();
    }
    return dcp_answer(id, "caml", dcp_ok_if(r == 1));
}

namespace {
// Takes a snapshot with the size configuration named by the text. An unknown id, or one that does
// not resolve, returns 0 before the camera is touched, and do_cams reports that as a failure. The
// caller must hold camera_mu and have set the flash already.
int snapshot(const char* text)
{
    uint32_t sid = size_id(text);
    sizeconfig row{};
    if (!camconf_sizeconfig_exist(sid) || !camconf_sizeconfig_resolve(sid, &row))
        return 0;
    return camera_take_snapshot(&row);
}
} // namespace

int do_cams(int id, unsigned action, int count, dcp_val* p_val)
{
    check_action(action);
    guard l(camera_mu);
    // Without parameters the command lists the size configurations, whatever the action is.
    if (count == 0) {
        char list[CAMCONF_LIST_LEN];
        camconf_get_sizeconfigs(list);
        dcp_printf(id, "cams", "%s", list);
        return DCP_OK;
    }
    if (count > 2)
        return DCP_SYNTAX;
    if (action != DCP_SET)
        return DCP_OK;
    char* text = dcp_text(count, p_val, 1);
    int ok = 0;
    switch (dcp_uint(count, p_val, 0)) {
    case 0:
        camera_set_flash(0);
        // Uses the configuration and rotation remembered by the last camv, not parameters of this
        // command. The flash setting is cleared first.
        ok = camera_release_snapshot(&active_sizeconfig, current_viewfinder_rotation);
        break;
    case 1:
        ok = snapshot(text);
        break;
    case 2:
        camera_set_flash(1);
        ok = snapshot(text);
        break;
    case 4:
    case 6: {
        if (count != 2 || !text)
            return DCP_SYNTAX;
        // The quotes have to go before path_ok runs, since it demands a leading slash and would
        // refuse a path that still opens with a quote.
        scf_clean(text, "\"");
        if (!path_ok(text))
            return DCP_SYNTAX;
        ok = dcp_uint(count, p_val, 0) == 4 ? camera_save_snapshot(text) : camera_load_snapshot(text);
        break;
    }
    case 5: {
        // One text carries three decimal numbers: width, height and format. Fewer than three is a
        // syntax error. Width and height keep their low 16 bits, so a width of 66176 is stored as
        // 640. Without the text, the current values are read and printed instead.
        if (count == 2) {
            int32_t v[3] = {};
            if (!text || scf_str_to_int32(v, 3, text, 10) != 3)
                return DCP_SYNTAX;
            sizeconfig row{0, static_cast<uint16_t>(v[0]), static_cast<uint32_t>(v[1]) & 0xffff,
                           static_cast<uint32_t>(v[2])};
            ok = camera_set_sizeconf(&row);
        } else {
            sizeconfig row{};
            ok = camera_get_sizeconf(&row);
            dcp_printf(id, "cams", "%d,%d,%d", row.width, static_cast<int>(row.height), static_cast<int>(row.format));
        }
        break;
    }
    default:
        return dcp_answer(id, "cams", DCP_SYNTAX);
    }
    return dcp_answer(id, "cams", dcp_ok_if(ok == 1));
}

int do_caaf(int id, unsigned action, int count, dcp_val* p_val)
{
    check_action(action);
    if (count == 0) {
        int st;
        {
            // The inner scope drops the lock once the status is read, so printing does not hold up
            // other camera commands.
            guard l(camera_mu);
            st = camera_get_autofocus_status();
        }
        dcp_printf(id, "caaf", "%d", st);
        return DCP_OK;
    }
    if (count > 1)
        return DCP_SYNTAX;
    if (action != DCP_SET)
        return DCP_OK;
    switch (dcp_uint(count, p_val, 0)) {
    case 1:
        // Waits for the lock without the camera lock (see the header).
        return dcp_answer(id, "caaf", dcp_ok_if(camera_start_autofocus() == 1));
    case 0: {
        // Cancelling does take the lock. That works only because case 1 does not hold it while
        // waiting; otherwise the cancel would queue behind the very wait it is meant to end.
        guard l(camera_mu);
        return dcp_answer(id, "caaf", dcp_ok_if(camera_stop_autofocus() == 1));
    }
    default:
        return dcp_answer(id, "caaf", DCP_SYNTAX);
    }
}

int do_camf(int id, unsigned action, int count, dcp_val* p_val)
{
    check_action(action);
    if (action == DCP_HELP)
        return DCP_OK;
    // Either the test type alone or the type with all four test parameters. With the type alone,
    // dcp_uint supplies its own default for indices 1 to 4.
    if (count != 1 && count != 5)
        return DCP_SYNTAX;
    if (action != DCP_SET)
        return DCP_OK;
    uint32_t type = dcp_uint(count, p_val, 0);
    if (type != 5 && type != 6)
        return DCP_SYNTAX;
    uint32_t res[3] = {};
    guard l(camera_mu);
    if (camera_run_focus_test(type, dcp_uint(count, p_val, 1), dcp_uint(count, p_val, 2), dcp_uint(count, p_val, 3),
                              dcp_uint(count, p_val, 4), res) <= 0)
        return DCP_ERROR;
    dcp_printf(id, "camf", "%lu,%lu,%lu", static_cast<unsigned long>(res[0]), static_cast<unsigned long>(res[1]),
               static_cast<unsigned long>(res[2]));
    return DCP_OK;
}

int do_camb(int id, unsigned action, int count, dcp_val* p_val)
{
    check_action(action);
    if (action == DCP_HELP)
        return DCP_OK;
    if (count != 1 && count != 4 && count != 13 && count != 16)
        return DCP_SYNTAX;
    uint32_t config[12] = {};
    // The type alone takes the camera layer's default configuration. With 13 parameters, the 12
    // after the type are used, so parameter 1 lands in config[0] and parameter 12 in config[11].
    if (count == 1)
        camera_initialize_blemish_config(config);
    else if (count == 13)
        for (int i = 0; i < 12; i++)
            config[i] = dcp_uint(count, p_val, i + 1);
    else
        dcp_printf(id, "camb", " Not implemented!");
    if (action != DCP_SET)
        return DCP_OK;
    if (dcp_uint(count, p_val, 0) != 8) {
        dcp_printf(id, "camb", "Old test type, not implemented!");
        return DCP_ERROR;
    }
    uint32_t r[6] = {};
    guard l(camera_mu);
    if (camera_run_blemish_test(config, r, 0) <= 0)
        return DCP_ERROR;
    dcp_printf(id, "camb", "0x%02X,0x%02X,0x%02X,0x%02X,0x%02X,0x%02X", r[0], r[1], r[2], r[3], r[4], r[5]);
    return DCP_OK;
}

int do_camc(int id, unsigned action, int count, dcp_val* p_val)
{
    check_action(action);
    if (action == DCP_HELP)
        return DCP_OK;
    // The limit depends on the type unless it is given. No parameters, or type 0 alone, means 640;
    // type 1 or 2 alone means 0xFFFFFFFF, the largest value. With "1,100" the limit is 100.
    uint32_t type = dcp_uint(count, p_val, 0, 0), limit = 640;
    if (count == 1) {
        if (type == 1 || type == 2)
            limit = 0xFFFFFFFF;
        else if (type != 0)
            return DCP_SYNTAX;
    } else if (count == 2) {
        limit = dcp_uint(count, p_val, 1);
    } else if (count > 2) {
        return DCP_SYNTAX;
    }
    if (action != DCP_SET)
        return DCP_OK;
    uint32_t first = 0, second = 0;
    guard l(camera_mu);
    if (camera_run_connection_test(type, limit, &first, &second) <= 0)
        return DCP_ERROR;
    // Type 0 reports both results, types 1 and 2 only the first.
    if (type == 0)
        dcp_printf(id, "camc", "0x%02X,0x%02X", first, second);
    else if (type == 1 || type == 2)
        dcp_printf(id, "camc", "0x%02X", first);
    return DCP_OK;
}

int do_caii(int id, unsigned action, int count, dcp_val* p_val)
{
    check_action(action);
    // These defaults stand for omitted parameters: channel 1 and threshold 255.
    uint32_t channel = 1, threshold = 255;
    if (count == 1 || count == 2)
        channel = dcp_uint(count, p_val, 0);
    if (count == 2)
        threshold = dcp_uint(count, p_val, 1);
    if (action == DCP_HELP)
        return DCP_OK;
    if (action == DCP_QUERY)
        return DCP_ERROR;
    if (channel > 3) {
        dcp_printf(id, "caii", " No valid channel");
        return DCP_ERROR;
    }
    uint32_t average = 0, n = 0;
    guard l(camera_mu);
    if (camera_get_average_image_intensity(threshold, channel, &average, &n) <= 0)
        return DCP_ERROR;
    // The number of parameters decides which result is sent. "2" answers the average of channel 2
    // at threshold 255, while "2,100" answers the second output, n, measured with threshold 100.
    dcp_printf(id, "caii", " 0x%X", count >= 2 ? n : average);
    return DCP_OK;
}

int do_ispd(int id, unsigned action, int count, dcp_val* p_val)
{
    check_action(action);
    if (action == DCP_HELP)
        return DCP_OK;
    if (count != 1 && count != 2)
        return DCP_SYNTAX;
    // Falls back to the built-in path when the second parameter is absent or has no text. Only
    // operation 1 uses the path.
    const char* path = count == 2 && dcp_text(count, p_val, 1) ? dcp_text(count, p_val, 1) : FIRMWARE_PATH;
    if (action != DCP_SET)
        return DCP_OK;
    guard l(camera_mu);
    uint32_t v;
    switch (dcp_uint(count, p_val, 0)) {
    case 1:
        return dcp_answer(id, "ispd", dcp_ok_if(camera_load_firmware(path) == 1));
    case 2:
        v = camera_get_firmware_version();
        break;
    case 3:
        v = camera_get_isp_version();
        break;
    default:
        return DCP_SYNTAX;
    }
    // Both version reads share this exit, where 0 counts as a failed read and is not printed.
    if (v == 0)
        return DCP_ERROR;
    dcp_printf(id, "ispd", "0x%X", v);
    return DCP_OK;
}

int do_cwbc(int id, unsigned action, int count, dcp_val* p_val)
{
    check_action(action);
    if (action == DCP_HELP) {
        dcp_printf(id, "cwbc", "White balance calibration.");
        return DCP_OK;
    }
    if (count < 1 || count > 5)
        return dcp_answer(id, "cwbc", DCP_SYNTAX);
    guard l(camera_mu);
    switch (dcp_uint(count, p_val, 0)) {
    case 1:
        std::memset(calibration_settings, 0, sizeof calibration_settings);
        return dcp_answer(id, "cwbc", DCP_OK);
    case 2: {
        uint8_t rec[16];
        for (int i = 0; i < 4; i++)
            for (int b = 0; b < 4; b++)
                rec[i * 4 + b] = static_cast<uint8_t>(calibration_settings[i] >> (8 * b));
        dcp_empty(id, "cwbc");
        // The status is tested first, so trim_wr is not called when ta_if_get_status returns 0.
        return dcp_ok_if(ta_if_get_status() != 0 && trim_wr(TRIM_WB_CAL, rec, sizeof rec) == 1);
    }
    case 3:
        dcp_printf(id, "cwbc", "%d,%d,%d,%d", static_cast<int>(calibration_settings[0]),
                   static_cast<int>(calibration_settings[1]), static_cast<int>(calibration_settings[2]),
                   static_cast<int>(calibration_settings[3]));
        return DCP_OK;
    case 4:
        return dcp_answer(id, "cwbc", dcp_ok_if(camera_read_rgby(calibration_settings) == 1));
    case 7: {
        // The value is printed before the result is judged. If the camera layer leaves the preset
        // untouched, the station sees 0xFFFFFFFF followed by the failure. Without a second
        // parameter, 1 is passed to the read.
        int32_t value = -1;
        int r = camera_read_luminance(dcp_uint(count, p_val, 1, 1) & 0xff, &value);
        dcp_printf(id, "cwbc", "0x%05X", static_cast<unsigned>(value));
        return dcp_ok_if(r == 1);
    }
    case 8:
        dcp_empty(id, "cwbc");
        // The window needs all four values, each cut to 16 bits. Here any result from 0 upwards is
        // a success, unlike the other camera calls in this handler, which must return 1.
        if (count != 5)
            return DCP_ERROR;
        return dcp_ok_if(camera_set_ae_wb_window(dcp_uint(count, p_val, 1) & 0xffff, dcp_uint(count, p_val, 2) & 0xffff,
                                                 dcp_uint(count, p_val, 3) & 0xffff,
                                                 dcp_uint(count, p_val, 4) & 0xffff) >= 0);
    default:
        return dcp_answer(id, "cwbc", DCP_SYNTAX);
    }
}

int do_crom(int id, unsigned action, int count, dcp_val* p_val)
{
    check_action(action);
    if (action == DCP_HELP) {
        dcp_printf(id, "crom", "Dump and check eeprom in camera module.");
        return DCP_OK;
    }
    if (count > 1)
        return dcp_answer(id, "crom", DCP_SYNTAX);
    guard l(camera_mu);
    switch (dcp_uint(count, p_val, 0, 0)) {
    case 0: {
        // Static, which keeps the whole EEPROM image off the stack. The lock taken above keeps two
        // dumps from sharing it at once.
        static uint8_t buf[CAMERA_EEPROM_BYTES];
        uint32_t size = 0;
        int r = camera_read_eeprom(&size, buf);
        if (r == 1) {
            // Both calls change a console setting for the dump and return the old one packed into
            // a word, first argument in the low byte. An old s4 of 0x030201 is put back as (1, 2,
            // 3). A return added between here and the restoring calls would leave the console
            // changed.
            uint32_t s3 = cio_s3_set(13, 0), s4 = cio_s4_set(10, 0, 0);
            dcp_resp_dspl(id, DCP_DSPL_LINE, 1, "[EEPROM   ]  0  1  2  3  4  5  6  7  8  9  A  B  C  D  E  F");
            dcp_hex_dspl(id, 0, buf, 1, size);
            cio_s3_set(static_cast<uint8_t>(s3), static_cast<uint8_t>(s3 >> 8));
            cio_s4_set(static_cast<uint8_t>(s4), static_cast<uint8_t>(s4 >> 8), static_cast<uint8_t>(s4 >> 16));
        }
        return dcp_answer(id, "crom", dcp_ok_if(r == 1));
    }
    case 1:
        // The check's result is the printed number itself; the command answers DCP_OK whatever it
        // is.
        dcp_printf(id, "crom", "%d", camera_check_eeprom());
        return DCP_OK;
    default:
        return dcp_answer(id, "crom", DCP_SYNTAX);
    }
}

int do_camg(int id, unsigned action, int count, dcp_val* p_val)
{
    check_action(action);
    if (action == DCP_HELP) {
        dcp_printf(id, "camg", "Camera general test.");
        return DCP_OK;
    }
    if (count > 2)
        return DCP_SYNTAX;
    guard l(camera_mu);
    // The parameter count selects the operation: none runs the general test, "5" reads parameter
    // 5, and "5,10" sets parameter 5 to 10.
    if (count == 0) {
        uint32_t r[5] = {};
        if (camera_run_general_test(r) != 1)
            return dcp_answer(id, "camg", DCP_ERROR);
        dcp_printf(id, "camg", "0x%x,0x%x,0x%x,0x%x,0x%x", r[0], r[1], r[2], r[3], r[4]);
        return DCP_OK;
    }
    if (count == 1) {
        uint32_t v = 0;
        if (camera_get_general_param(dcp_uint(count, p_val, 0), &v) != 1)
            return dcp_answer(id, "camg", DCP_ERROR);
        dcp_printf(id, "camg", "0x%x", v);
        return DCP_OK;
    }
    return dcp_answer(id, "camg",
                      dcp_ok_if(camera_set_general_param(dcp_uint(count, p_val, 0), dcp_uint(count, p_val, 1)) == 1));
}

int do_cama(int id, unsigned action, int count, dcp_val* p_val)
{
    check_action(action);
    if (action == DCP_HELP) {
        dcp_printf(id, "cama", "Camera Alignment Test");
        return DCP_OK;
    }
    if (count < 3)
        return DCP_SYNTAX;
    // A query with enough parameters is accepted without running the test.
    if (action == DCP_QUERY)
        return DCP_OK;
    // The third value is narrowed to a byte, so 257 arrives as 1. Parameters beyond the third are
    // ignored.
    camera_align_cfg cfg{dcp_uint(count, p_val, 0), dcp_uint(count, p_val, 1),
                         static_cast<uint8_t>(dcp_uint(count, p_val, 2))};
    camera_align_result r{};
    guard l(camera_mu);
    if (camera_run_alignment_test(&cfg, &r) != 1)
        return DCP_ERROR;
    dcp_printf(id, "cama", "%.2f,%d,%d,%d,%d,%d,%d,%d,%d", r.tilt, r.v[0], r.v[1], r.v[2], r.v[3], r.v[4], r.v[5],
               r.v[6], r.v[7]);
    return DCP_OK;
}

int do_caid(int id, unsigned action, int count, dcp_val* p_val)
{
    check_action(action);
    if (action == DCP_HELP) {
        dcp_printf(id, "caid", "read camera module eeprom/sensor info");
        return DCP_OK;
    }
    uint32_t type = dcp_uint(count, p_val, 0), flag = dcp_uint(count, p_val, 1, 0);
    if ((count != 1 && count != 2) || flag > 1 || type > 3)
        return dcp_answer(id, "caid", DCP_SYNTAX);
    static uint8_t buf[CAMERA_EEPROM_BYTES];
    std::memset(buf, 0, sizeof buf);
    uint32_t size = 0;
    guard l(camera_mu);
    if (camera_traceability(type, &size, buf) != 1)
        return DCP_ERROR;
    // For type 2 the record of interest starts 64 bytes into the EEPROM image; types 1 and 3 print
    // from the start of the buffer.
    const uint8_t* d = type == 2 ? buf + 64 : buf;
    char line[MAX_LINE_LEN];
    int n = 0;
    // Flag 1 asks for readable text. Type 1 then shows three characters with unprintable bytes as
    // dots, so 41 00 42 hex prints as "A.B". With flag 0 the same bytes print as 0x41,0x0,0x42.
    if (type == 1 && flag == 1) {
        for (int i = 0; i < 3; i++)
            line[i] = d[i] >= 0x20 && d[i] < 0x7f ? static_cast<char>(d[i]) : '.';
        line[3] = '\0';
    } else if (type == 1) {
        std::snprintf(line, sizeof line, "0x%x,0x%x,0x%x", d[0], d[1], d[2]);
    } else if (type == 2 && flag == 1) {
        std::snprintf(line, sizeof line, "%02d/%02d/%02d %02d:%02d:%02d 0x%02X 0x%02X", d[0], d[1], d[2], d[3], d[4],
                      d[5], d[6], d[7]);
    } else {
        // Handles type 2 with flag 0, and type 3 with either flag. Each pass appends at offset n,
        // and only the first item lacks a comma. Sixteen items take at most 4 + 15 * 5 = 79
        // characters, which line must hold along with its terminator.
        int items = type == 2 ? 8 : 16;
        for (int i = 0; i < items; i++)
            n += std::snprintf(line + n, sizeof line - n, i ? ",0x%x" : "0x%x", d[i]);
    }
    dcp_printf(id, "caid", "%s", line);
    return DCP_OK;
}
