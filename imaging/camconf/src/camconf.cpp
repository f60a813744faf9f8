#include "camconf/camconf.h"

#include "core/core_assert.h"

namespace {
struct {
    const sizeconfig* const* size_maps;
    uint32_t size_map_count;
    cam_prd_spec* prd_spec;
    uint32_t prd_spec_count;
    const camera_focus_cfg* focus;
    const yuv_thumbnail_dim* thumb;
    const camera_mem_cfg* mem;
    const cam_reg_seq* otp;
    const cam_reg_seq* thrm;
} st;
} // namespace

void camconf_init() { st = {}; }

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

const camera_focus_cfg* camconf_get_camf_config() { return st.focus; }
const yuv_thumbnail_dim* camconf_get_yuv_thumbnail_dim() { return st.thumb; }
const camera_mem_cfg* camconf_get_mem_config() { return st.mem; }
const cam_reg_seq* camconf_get_otp_config() { return st.otp; }
const cam_reg_seq* camconf_get_thrm_config() { return st.thrm; }
