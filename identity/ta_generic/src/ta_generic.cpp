/*
 * Serves the trim area through two libraries loaded at run time: main units go to the functions in
 * nb, misc units to those in tb. ta_generic_init must run first, since it loads both and attaches
 * the table. Main units then need ta_generic_open, which sets ta_status; misc units depend on the
 * option alone. The walk over unit numbers uses nb for both partitions, and the transfer bypasses
 * the libraries and asks the modem.
 */
#include "ta_generic/ta_generic.h"

#include <dlfcn.h>

#include <cstring>

#include "core/core_assert.h"
#include "ftm_linux/ftm_linux.h"
#include "nembra/nembra.h"
#include "os/os.h"
#include "tmr/tmr.h"
#include "trobix/trobix.h"

namespace {

constexpr int PART_MAIN = 1;
constexpr int PART_MISC = 2;
constexpr int MODE_READ = 1;
constexpr uint32_t NV_REQ_LEN = 16;
constexpr uint32_t NV_RSP_AREA = 80;
constexpr uint32_t NV_ECHO_LEN = 4;
constexpr uint32_t NV_STATUS_BYTE = 10;

// 1 from a successful open until the close. The main-unit functions test it before they call the
// library.
int ta_status = 0;
int option = TA_OPT_LOW;
uint8_t write_mode = 0;

// The fields are null until the library is loaded, so nothing here may be called before
// ta_generic_init.
struct nembra_fns {
    ta_open_fn open;
    ta_close_fn close;
    ta_getsize_fn getsize;
    ta_read_fn read;
    ta_write_fn write;
    ta_delete_fn del;
    ta_format_fn format;
    ta_getversion_fn getversion;
    ta_getmode_fn getmode;
    ta_getnextid_fn getnextid;
} nb;

struct trobix_fns {
    trobix_read_unit_fn read_unit;
    trobix_get_unit_size_fn get_unit_size;
    trobix_write_unit_fn write_unit;
    trobix_write_unit_critical_fn write_unit_critical;
    trobix_write_flush_fn write_flush;
} tb;

void* nembra_handle = nullptr;
void* trobix_handle = nullptr;

struct sym_row {
    const char* name;
    void** p_fn;  // where dlsym's result goes
};

// Pairs a symbol's name with the address of the field that takes it. dlsym gives an untyped
// pointer, hence the cast. A new field needs its row here, or it stays null.
#define SYM(tab, field, name) {name, reinterpret_cast<void**>(&tab.field)}
const sym_row nembra_syms[] = {
    SYM(nb, open, "ta_open"),       SYM(nb, close, "ta_close"),
    SYM(nb, getsize, "ta_getsize"), SYM(nb, read, "ta_read"),
    SYM(nb, write, "ta_write"),     SYM(nb, del, "ta_delete"),
    SYM(nb, format, "ta_format"),   SYM(nb, getversion, "ta_getversion"),
    SYM(nb, getmode, "ta_getmode"), SYM(nb, getnextid, "ta_getnextid"),
    {nullptr, nullptr},
};
const sym_row trobix_syms[] = {
    SYM(tb, read_unit, "trobix_read_unit"),
    SYM(tb, get_unit_size, "trobix_get_unit_size"),
    SYM(tb, write_unit, "trobix_write_unit"),
    SYM(tb, write_unit_critical, "trobix_write_unit_critical"),
    SYM(tb, write_flush, "trobix_write_flush"),
    {nullptr, nullptr},
};
#undef SYM

bool is_misc(uint32_t unit) { return (unit & TA_MISC_BIT) != 0; }
uint32_t misc_nr(uint32_t unit) { return unit & ~TA_MISC_BIT; }

// Misc units that the option lets a caller read.
bool misc_readable(uint32_t unit)
{
    // TA_OPT_NONE hides all misc units and TA_OPT_LOW those above TA_OPT_LOW_MAX; with another
    // option all are readable.
    if (option == TA_OPT_NONE) return false;
    return option != TA_OPT_LOW || misc_nr(unit) <= TA_OPT_LOW_MAX;
}

bool misc_writable(uint32_t unit)
{
    // Narrower than reading: an option other than TA_OPT_ALL and TA_OPT_LOW leaves misc units
    // read-only.
    return option == TA_OPT_ALL || (option == TA_OPT_LOW && misc_nr(unit) <= TA_OPT_LOW_MAX);
}

int64_t now_ms() { return static_cast<int64_t>(tmr_get64() / 1000); }

void ta_generic_unload_lib(void** p_handle)
{
    os_dlclose(*p_handle);
    *p_handle = nullptr;
}

int ta_generic_load_fnc(void* handle, const sym_row& row)
{
    *row.p_fn = os_dlsym(handle, row.name);
    return *row.p_fn != nullptr;
}

// All or nothing: one missing symbol closes the library again and clears the handle, so a handle
// that is set means a complete table. A second call with the library loaded changes nothing.
int ta_generic_load_lib(void** p_handle, const char* file, const sym_row* p_list)
{
    if (*p_handle != nullptr) return 1;
    // Flags 0 fail with this C library; bind everything now.
    *p_handle = os_dlopen(file, RTLD_NOW);
    if (*p_handle == nullptr) return 0;
    for (const sym_row* p = p_list; p->name != nullptr; ++p) {
        if (!ta_generic_load_fnc(*p_handle, *p)) {
            ta_generic_unload_lib(p_handle);
            return 0;
        }
    }
    return 1;
}

}  // namespace

const ta_if_co ta_generic_functions = {
    .open = ta_generic_open,
    .close = ta_generic_close,
    .format = ta_generic_format,
    .get_status = ta_generic_get_status,
    .set_tran = ta_generic_set_tran,
    .get_size = ta_generic_get_size,
    .get_next_id = ta_generic_get_next_id,
    .read = ta_generic_read,
    .write = ta_generic_write,
    .del = ta_generic_del,
    .xfer = ta_generic_xfer,
};

int ta_generic_get_write_mode() { return 2; }

void ta_generic_init(int opt)
{
    ta_if_cmd_co_attach(&ta_generic_functions);
    option = opt;
    write_mode = static_cast<uint8_t>(ta_generic_get_write_mode());
    FYX_ASSERT(ta_generic_load_lib(&nembra_handle, "libnembra.so", nembra_syms));
    FYX_ASSERT(ta_generic_load_lib(&trobix_handle, "libtrobix.so", trobix_syms));
}

int ta_generic_open(int write)
{
    // Write access includes reading: 2 | 1 gives mode 3, a plain open gives 1.
    int mode = write ? (write_mode | MODE_READ) : MODE_READ;
    if (nb.open(PART_MAIN, mode, 0) != 0) return 0;
    ta_status = 1;
    return 1;
}

int ta_generic_close()
{
    if (ta_status == 0) return 0;
    nb.close();
    ta_status = 0;
    return 1;
}

int ta_generic_format()
{
    // An open area is not formatted; the caller has to close it first.
    if (ta_status != 0) return 0;
    int r = nb.format(TA_FORMAT_ERASE, PART_MAIN);
    // The results are combined with or, so a failure of either partition makes the whole format
    // fail, and the misc partition is tried even after the main one failed.
    if (option == TA_OPT_ALL) r |= nb.format(TA_FORMAT_ERASE, PART_MISC);
    return r == 0 ? 1 : 0;
}

int ta_generic_get_status() { return ta_status; }

// Nothing to do in this back end, but the slot must be filled because the layer calls it
// unchecked.
void ta_generic_set_tran(int) {}

// 0 also stands for a closed area, a refused misc unit and a library error, so it does not prove
// an empty unit.
uint32_t ta_generic_get_size(uint32_t unit)
{
    uint32_t size = 0;
    if (!is_misc(unit)) {
        if (ta_status == 0 || nb.getsize(unit, &size) != 0) return 0;
        return size;
    }
    if (!misc_readable(unit) || tb.get_unit_size(misc_nr(unit), &size) != 0) return 0;
    return size;
}

uint32_t ta_generic_read(uint32_t unit, void* p_buf)
{
    if (!is_misc(unit)) {
        if (ta_status == 0) return 0;
        uint32_t size = ta_generic_get_size(unit);
        return nb.read(unit, p_buf, size) == 0 ? size : 0;
    }
    if (!misc_readable(unit)) return 0;
    uint32_t size = ta_generic_get_size(unit);
    // The size goes in by address, and the value returned is the one it holds after the call.
    return tb.read_unit(misc_nr(unit), p_buf, &size) == 0 ? size : 0;
}

int ta_generic_write(uint32_t unit, uint32_t size, const void* p_buf)
{
    if (!is_misc(unit)) {
        if (ta_status == 0) return 0;
        return nb.write(unit, p_buf, size) == 0 ? 1 : 0;
    }
    if (!misc_writable(unit)) return 0;
    return tb.write_unit(misc_nr(unit), p_buf, size) == 0 ? 1 : 0;
}

int ta_generic_del(uint32_t unit)
{
    // Misc units cannot be deleted, whatever the option says.
    if (is_misc(unit) || ta_status == 0) return 0;
    return nb.del(unit) == 0 ? 1 : 0;
}

uint32_t ta_generic_get_next_id()
{
    // A closed area gives 0 and not TA_END_ID, so a walk has to open the area first.
    if (ta_status == 0) return 0;
    uint8_t first = 0, partition = 0;
    uint32_t id = 0, other = 0;
    int r = 0;
    auto step = [&] {
        // Asked before the id, since the partition decides whether the id gets the misc bit.
        nb.getmode(&first, &partition);
        r = nb.getnextid(&id, &other);
    };
    step();
    if (r != 0 && partition == PART_MAIN && option != TA_OPT_NONE) {
        // Partition 1 is done: go on with the misc units, read-only.
        nb.close();
        // ta_status stays 1 over the switch, so later calls go on with the misc units and
        // ta_generic_close still closes the library.
        nb.open(PART_MISC, MODE_READ, 0);
        step();
    }
    while (option == TA_OPT_LOW && partition == PART_MISC && r == 0 && id > TA_OPT_LOW_MAX) step();
    if (r != 0) return TA_END_ID;
    // Misc unit 5 comes out as 0x80000005, which the read and size functions take as it is.
    return partition == PART_MISC ? (id | TA_MISC_BIT) : id;
}

int ta_generic_xfer_nv_to_ta()
{
    static const uint8_t req[NV_REQ_LEN] = {0x4b, 0x0b, 0x00, 0x80, 0x07, 0x00};
    uint8_t rsp[NV_RSP_AREA] = {};
    uint32_t rsp_len = 0;
    if (ftm_cmd(req, sizeof req, rsp, &rsp_len, sizeof rsp) == 0) return TA_XFER_ERROR;
    // A reply counts only with the full 16 bytes and the request's first four repeated at its
    // start.
    if (rsp_len != NV_REQ_LEN || std::memcmp(rsp, req, NV_ECHO_LEN) != 0) return TA_XFER_ERROR;
    int status = rsp[NV_STATUS_BYTE];
    // Values above 3 are folded into TA_XFER_ERROR, so a byte of 7 gives 3 and callers see 0 to 3
    // only.
    return status > TA_XFER_ERROR ? static_cast<int>(TA_XFER_ERROR) : status;
}

int ta_generic_xfer(uint32_t, uint32_t, int direction, int, int poll)
{
    if (direction != 1 || (poll != 0 && poll != 1)) return TA_XFER_ERROR;
    // One exchange without waiting; the result may be TA_XFER_BUSY, and the caller asks again.
    if (poll == 0) return ta_generic_xfer_nv_to_ta();
    int64_t deadline = now_ms() + TA_XFER_DEADLINE_MS;
    int status = ta_generic_xfer_nv_to_ta();
    while (status == TA_XFER_BUSY) {
        // Checked before the sleep, so the call can pass the deadline by one pause and one
        // exchange. A transfer that ends in that last exchange still returns its own status.
        if (now_ms() >= deadline) return TA_XFER_ERROR;
        tmr_msleep(TA_XFER_POLL_MS);
        status = ta_generic_xfer_nv_to_ta();
    }
    return status;
}

// Unloads both libraries and clears the function tables, whose pointers would otherwise lead into
// unloaded code. The next ta_generic_init loads them afresh; the table attached to the layer
// stays.
void ta_generic_test_reset()
{
    if (nembra_handle != nullptr) ta_generic_unload_lib(&nembra_handle);
    if (trobix_handle != nullptr) ta_generic_unload_lib(&trobix_handle);
    nb = {};
    tb = {};
    ta_status = 0;
    option = TA_OPT_LOW;
    write_mode = 0;
}
