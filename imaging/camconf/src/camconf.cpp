/*
 * Keeps pointers to the product's camera tables and answers lookups in them. Setup calls
 * camconf_init and then the setters; the tables are not copied, so they must outlive their use
 * here, and the flag calls write into the caller's product rows. Values for one camera go through
 * loaded(), which wants a row carrying the loaded flag, and a fixed fallback is returned until
 * there is one. Size lookups work on one active map, which camconf_sizeconfig_set_map picks from
 * the map table, so they find nothing before that call.
 */
#include "camconf/camconf.h"

#include <atomic>
#include <cstdio>
#include <cstring>

#include "core/core_assert.h"

namespace {
constexpr int MARKS = 4;
constexpr uint32_t CAMB_DEFAULTS[12] = {30, 100, 5, 30, 30, 170, 2, 2, 4, 4, 0, 0};

struct {
    const sizeconfig* const* size_maps;
    uint32_t size_map_count;
    const sizeconfig* map;
    cam_prd_spec* prd_spec;
    uint32_t prd_spec_count;
    const camera_focus_cfg* focus;
    const yuv_thumbnail_dim* thumb;
    const camera_mem_cfg* mem;
    const cam_reg_seq* otp;
    const cam_reg_seq* thrm;
} st;

// The marks and the flags are read on the frame thread too (the rotation
// lookup of every frame shown) while a probe or a lookup writes them.
std::atomic<bool> marked[MARKS];
std::atomic<bool> found_first;

// atomic_ref needs a non-const object, hence the cast; the load writes nothing. The flag calls
// change the same word through atomic_ref, so a reader on another thread sees either the old or
// the new value.
uint32_t flags_of(const cam_prd_spec& r) { return std::atomic_ref<uint32_t>(const_cast<uint32_t&>(r.flags)).load(); }
bool has(const cam_prd_spec& r, uint32_t bits) { return (flags_of(r) & bits) == bits; }

// Only the low 8 bits of the ids are compared, and the first match wins. The end row is recognised
// by its full id before that comparison, so an id with the same low byte can't return it.
const sizeconfig* find_size(uint32_t id)
{
    if (!st.map)
        return nullptr;
    for (const sizeconfig* r = st.map; r->id != CAMCONF_MAP_END; ++r)
        if ((r->id & 0xff) == (id & 0xff))
            return r;
    return nullptr;
}

void mark(uint32_t i)
{
    // Rows past the marks can be found but leave no mark; without the test the write would run off
    // the array.
    if (i < MARKS)
        marked[i] = true;
}
} // namespace

void camconf_init()
{
    st = {};
    for (auto& m : marked)
        m = false;
    found_first = false;
}

void camconf_sizeconfig_set_map_tab(const sizeconfig* const* tab, uint32_t count)
{
    FYX_ASSERT(tab);
    st.size_maps = tab;
    st.size_map_count = count;
}

void camconf_set_prd_spec(cam_prd_spec* tab, uint32_t count)
{
    st.prd_spec = tab;
    st.prd_spec_count = count;
}

void camconf_set_camf_config(const camera_focus_cfg* cfg) { st.focus = cfg; }
void camconf_set_yuv_thumbnail_dim(const yuv_thumbnail_dim* dim) { st.thumb = dim; }
void camconf_set_mem_config(const camera_mem_cfg* cfg) { st.mem = cfg; }
void camconf_set_otp_config(const cam_reg_seq* rows) { st.otp = rows; }
void camconf_set_thrm_config(const cam_reg_seq* row) { st.thrm = row; }

const sizeconfig* const* camconf_sizeconfig_get_map_tab(uint32_t* count)
{
    if (count)
        *count = st.size_map_count;
    return st.size_maps;
}

cam_prd_spec* camconf_get_prd_spec(uint32_t* count)
{
    if (count)
        *count = st.prd_spec_count;
    return st.prd_spec;
}

int camconf_get_prd_spec(cam_prd_spec** tab, uint32_t* count)
{
    if (!st.prd_spec)
        return 0;
    *tab = st.prd_spec;
    *count = st.prd_spec_count;
    return 1;
}

const camera_focus_cfg* camconf_get_camf_config() { return st.focus; }
const yuv_thumbnail_dim* camconf_get_yuv_thumbnail_dim() { return st.thumb; }
const camera_mem_cfg* camconf_get_mem_config() { return st.mem; }
const cam_reg_seq* camconf_get_otp_config() { return st.otp; }
const cam_reg_seq* camconf_get_thrm_config() { return st.thrm; }

int camconf_camera_exists(uint32_t camera)
{
    for (uint32_t i = 0; st.prd_spec && i < st.prd_spec_count; i++)
        if (st.prd_spec[i].camera_no == camera)
            return 1;
    return 0;
}

int camconf_camera_is_module(uint32_t camera)
{
    for (uint32_t i = 0; st.prd_spec && i < st.prd_spec_count; i++)
        if (st.prd_spec[i].camera_no == camera && has(st.prd_spec[i], CAMCONF_MODULE))
            return 1;
    return 0;
}

cam_prd_spec* camconf_cam_prd_spec_get(uint32_t spec_id)
{
    for (uint32_t i = 0; st.prd_spec && i < st.prd_spec_count; i++)
        if (st.prd_spec[i].spec_id == spec_id)
            return &st.prd_spec[i];
    return nullptr;
}

// Rows that name every wanted bit first; then rows that do without bit 1.
cam_prd_spec* camconf_cam_prd_spec_get_first(uint32_t camera, uint32_t wanted)
{
    marked[0] = false;
    const uint32_t passes[2] = {wanted, wanted & ~CAMCONF_PROBED};
    for (uint32_t want : passes)
        for (uint32_t i = 0; st.prd_spec && i < st.prd_spec_count; i++)
            if (st.prd_spec[i].camera_no == camera && has(st.prd_spec[i], want)) {
                mark(i);
                return &st.prd_spec[i];
            }
    return nullptr;
}

cam_prd_spec* camconf_cam_prd_spec_get_next()
{
    // A missing table counts as zero rows, and the scan is capped at MARKS so that the index fits
    // marked.
    uint32_t rows = st.prd_spec ? st.prd_spec_count : 0, n = rows < MARKS ? rows : MARKS;
    uint32_t count = 0, first = n;
    for (uint32_t i = 0; i < n; i++)
        if (marked[i]) {
            count++;
            if (first == n)
                first = i;
        }
    uint32_t camera = 0;
    if (!found_first && count) {
        camera = st.prd_spec[first].camera_no;
        found_first = true;
    }
    if (!count)
        return nullptr;
    if (count == n) {
        found_first = false;
        return nullptr;
    }
    for (uint32_t i = 0; i < n; i++)
        if (!marked[i] && st.prd_spec[i].camera_no == camera) {
            marked[i] = true;
            return &st.prd_spec[i];
        }
    return nullptr;
}

// Applies to each row with this spec_id, not just the first. The result is 0 whether or not a row
// matched.
int camconf_cam_prd_spec_set_flag(uint32_t spec_id, uint32_t bits)
{
    for (uint32_t i = 0; st.prd_spec && i < st.prd_spec_count; i++)
        if (st.prd_spec[i].spec_id == spec_id)
            std::atomic_ref<uint32_t>(st.prd_spec[i].flags).fetch_or(bits);
    return 0;
}

int camconf_cam_prd_spec_unset_flag(uint32_t spec_id, uint32_t bits)
{
    for (uint32_t i = 0; st.prd_spec && i < st.prd_spec_count; i++)
        if (st.prd_spec[i].spec_id == spec_id)
            std::atomic_ref<uint32_t>(st.prd_spec[i].flags).fetch_and(~bits);
    return 0;
}

namespace {
// The search also marks the row it finds, so the plain getters below can write shared state.
const cam_prd_spec* loaded(uint32_t camera) { return camconf_cam_prd_spec_get_first(camera, CAMCONF_LOADED); }
} // namespace

int32_t camconf_get_snapshot_rotation(uint32_t camera)
{
    const cam_prd_spec* r = loaded(camera);
    return r ? static_cast<int32_t>(r->snap_rotation) : -1;
}

int32_t camconf_get_snapshot_yuv_format(uint32_t camera)
{
    const cam_prd_spec* r = loaded(camera);
    // 4 is none of the byte orders that camera.cpp lays out (0, 1, 2), so its plane lookups fail
    // until a row is loaded.
    return r ? static_cast<int32_t>(r->snap_yuv_format) : 4;
}

const char* camconf_get_i2c_user_interface(uint32_t camera)
{
    const cam_prd_spec* r = loaded(camera);
    return r ? r->i2c_dev : nullptr;
}

uint8_t camconf_get_i2c_address(uint32_t camera)
{
    const cam_prd_spec* r = loaded(camera);
    return r ? r->i2c_addr : 0;
}

uint32_t camconf_get_device_number(uint32_t camera)
{
    const cam_prd_spec* r = loaded(camera);
    return r ? r->dev_number : 0;
}

// Two mirrors cancel out.
int32_t camconf_adjust_rotation(uint32_t camera, int32_t rotation)
{
    const cam_prd_spec* row = loaded(camera);
    if (!row || row->vf_rotation > 7)
        return -1;
    int32_t r = static_cast<int32_t>(row->vf_rotation);
    // The low bit of a rotation is the mirror. With both odd, vf_rotation 3 and rotation 1 give (0
    // + 2) % 8 = 2; otherwise the two just add, as 3 + 2 = 5.
    if ((rotation & 1) && (r & 1))
        return (rotation - 1 + r - 1) % 8;
    return (rotation + r) % 8;
}

void camconf_sizeconfig_set_map(uint32_t camera)
{
    FYX_ASSERT(st.size_maps != nullptr);
    // Index 0 of the map table belongs to camera 1. Any other camera number leaves the active map
    // as it was.
    if ((camera == 1 || camera == 2) && camera <= st.size_map_count)
        st.map = st.size_maps[camera - 1];
}

int camconf_sizeconfig_exist(uint32_t id) { return find_size(id) ? 1 : 0; }

int camconf_sizeconfig_resolve(uint32_t id, sizeconfig* out)
{
    const sizeconfig* r = find_size(id);
    if (!r)
        return 0;
    *out = *r;
    return 1;
}

// out must have room for CAMCONF_LIST_LEN bytes. With no map the list is an empty string and the
// result is still 1.
int camconf_get_sizeconfigs(char* out)
{
    FYX_ASSERT(out != nullptr);
    out[0] = '\0';
    if (!st.map)
        return 1;
    int n = std::snprintf(out, CAMCONF_LIST_LEN, "\n\rConfig\tWidth\tHeight\tFormat\n\r");
    // snprintf returns the length it wanted to write, so n can pass the buffer size once a row is
    // cut short. The check on n stops there; otherwise the remaining length would go negative and
    // turn into a huge size_t.
    for (const sizeconfig* r = st.map; r && r->id != CAMCONF_MAP_END && n < CAMCONF_LIST_LEN; ++r)
        n += std::snprintf(out + n, CAMCONF_LIST_LEN - n, "%d,\t%d,\t%d\t%s\n\r", r->id, r->width,
                           static_cast<int>(r->height), r->format == 2 ? "JPEG" : "YUV");
    return 1;
}

int camconf_get_camb_config(uint32_t* config)
{
    // Copies all 12 words, so config must have room for 48 bytes.
    std::memcpy(config, CAMB_DEFAULTS, sizeof CAMB_DEFAULTS);
    return 1;
}
