/*
 * Turns the values of mstt into calls on the memory card. do_card_mstt chooses by how many values
 * came: one_value, two_values and three_values read the first two as action and sub-action, and
 * the four-value form, which writes a file, is handled in place. File and folder names pass
 * card_name before any card call. A combination no branch knows is DCP_SYNTAX, and a failed card
 * operation is DCP_ERROR without an answer line.
 */
#include "f_card/f_card.h"

#include <cstdio>
#include <cstring>
#include <memory>
#include <new>

#include "core/core_assert.h"
#include "sdcard/sdcard.h"

namespace {

const dcp_cmd_row f_card_cmd_tab[] = {
    {"mstt", "(0-0xFF)[,(0-0xFF)[,(...)]]", "%v,%v,%s,%s", "mstt(act,sub_act,path,txt)", do_card_mstt,
     DCP_GRP_PRODUCTION},
    DCP_CMD_END,
};
dcp_cmd_lnk f_card_cmd_lnk;

constexpr const char* NAME = "mstt";

std::unique_ptr<char[]> area()
{
    // The trailing () zeroes the area, so it is an empty string even if the card layer writes
    // nothing into it.
    std::unique_ptr<char[]> a(new (std::nothrow) char[SDCARD_AREA_SIZE]());
    FYX_ASSERT(a != nullptr);
    return a;
}

// A station's name: quoted, not empty, and confined to the card.
const char* card_name(const char* p)
{
    // Null stands for a refused name as well as a missing one; the callers turn both into
    // DCP_SYNTAX.
    return p != nullptr && p[0] != 0 && sdcard_name_ok(p) ? p : nullptr;
}

int blank_ok(int id, int ok)
{
    if (!ok) return DCP_ERROR;
    return dcp_answer(id, NAME, DCP_OK, DCP_BLANK);
}

// "MSTT:", then the text and a comma, as one line with the result word.
int pieces(int id, const char* txt)
{
    // The raw printer must be in place before the first piece and the default one back before
    // returning, or the answers of later commands would go out raw too.
    dcp_printf_add(dcp_printf_sdcard);
    dcp_printf(id, NAME, "MSTT:");
    // The card's text is an argument and not the format, so a percent sign in a file is shown as
    // it is.
    dcp_printf(id, NAME, "%s,", txt);
    dcp_printf_add(nullptr);
    return DCP_OK;
}

int one_value(int id, uint32_t a)
{
    if (a == 0) {
        dcp_printf(id, NAME, "0x%x", sdcard_detect_sd());
        return DCP_OK;
    }
    if (a == 1) {
        dcp_printf(id, NAME, "%d", static_cast<int>(sdcard_get_size()));
        return DCP_OK;
    }
    return DCP_SYNTAX;
}

int two_values(int id, uint32_t a, uint32_t b)
{
    // The pairs 1,0 and 1,1 are longer spellings of the single values 0 and 1.
    if (a == 1 && b <= 1) return one_value(id, b);
    if (a == 4 && b == 2) return blank_ok(id, sdcard_erase() == 1);
    if (a == 4 && b == 3) return blank_ok(id, sdcard_format() == 1);
    if (a == 5 && b == 0) {
        sdcard_unmount();
        return dcp_answer(id, NAME, DCP_OK);
    }
    if (a == 5 && b == 1) {
        if (sdcard_mount() != 1) return DCP_ERROR;
        return dcp_answer(id, NAME, DCP_OK);
    }
    return DCP_SYNTAX;
}

int three_values(int id, uint32_t a, uint32_t b, const char* p)
{
    if (p == nullptr) return DCP_SYNTAX;
    if (a == 2 && (b == 2 || b == 3)) {
        auto buf = area();
        int ok = b == 2 ? sdcard_list_folder_inf(p, buf.get(), SDCARD_AREA_SIZE)
                        : sdcard_read_file(p, buf.get(), SDCARD_AREA_SIZE);
        return ok == 1 ? pieces(id, buf.get()) : DCP_ERROR;
    }
    if (a == 4 && b == 1) return blank_ok(id, sdcard_delete_file(p) == 1);
    return DCP_SYNTAX;
}

}  // namespace

void f_card_init() { dcp_cmd_add(f_card_cmd_tab, &f_card_cmd_lnk); }

int dcp_printf_sdcard(int id, const char* /*name*/, const char* fmt, va_list ap)
{
    std::unique_ptr<char[]> txt(new (std::nothrow) char[MAX_DCP_OUTPUT_BUF_SIZE]());
    FYX_ASSERT(txt != nullptr);
    va_list ap2;
    va_copy(ap2, ap);
    int n = std::vsnprintf(txt.get(), MAX_DCP_OUTPUT_BUF_SIZE, fmt, ap2);
    va_end(ap2);
    // vsnprintf returns the length it needed, so n equal to the buffer size already means a cut
    // text. The longest piece from mstt is 1023 characters and a comma, 1024 of the 1151 that fit.
    FYX_ASSERT(n >= 0 && n < MAX_DCP_OUTPUT_BUF_SIZE);
    return dcp_resp_dspl(id, DCP_DSPL_RAW, 0, txt.get());
}

int do_card_mstt(int id, unsigned action, int count, dcp_val* p_val)
{
    if (action == DCP_HELP) return dcp_help(id, NAME, {"uSD test"});
    uint32_t a = dcp_uint(count, p_val, 0);
    uint32_t b = dcp_uint(count, p_val, 1);
    switch (count) {
        case 0:
            dcp_printf(id, NAME, "%s", "MSTT - uSD test command");
            return DCP_OK;
        case 1: return one_value(id, a);
        case 2: return two_values(id, a, b);
        case 3: return three_values(id, a, b, card_name(dcp_text(count, p_val, 2)));
        case 4: {
            const char* p = card_name(dcp_text(count, p_val, 2));
            if (a != 3 || b != 1 || p == nullptr) return DCP_SYNTAX;
            // A text given without quotes writes an empty file.
            const char* t = dcp_text(count, p_val, 3);
            if (t == nullptr) t = "";
            return blank_ok(id, sdcard_write_file(p, t, static_cast<uint32_t>(std::strlen(t))) == 1);
        }
        default: return DCP_SYNTAX;
    }
}
