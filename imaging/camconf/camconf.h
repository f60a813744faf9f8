// Camera configuration store: keeps pointers to the product's camera tables
// (set once at start-up, never copied) and answers the per-camera lookups.
// Only the camera probe writes into a table (the loaded bit of a row).
// Threads: the tables are set before any channel opens; lookups run on the
// commanding threads, which the camera commands serialise.
#pragma once

#include <cstdint>

struct cam_prd_spec {
    uint32_t spec_id;
    uint32_t camera_no;
    const char* module;
    uint32_t flags;  // bit 0 module camera, bit 1 probe loads it, bit 2 loaded
    const char* module_dir;
    const char* video_dev;
    uint32_t vf_rotation;
    uint32_t snap_rotation;
    uint32_t snap_yuv_format;
    const char* i2c_dev;
    uint8_t i2c_addr;  // 8-bit form
    const char* node_name;
    uint32_t dev_number;
};

struct sizeconfig {
    uint16_t id;  // 0xffff ends a map
    uint16_t width;
    uint32_t height;
    uint32_t format;  // 0 YUV, 2 JPEG
};

struct camera_focus_cfg {
    uint32_t width;
    uint32_t height;
};

struct yuv_thumbnail_dim {
    uint16_t width;
    uint16_t height;
};

struct camera_mem_cfg {
    uint32_t mem_mode;
    uint32_t rotation_mode;
};

struct cam_sensor_cfg {
    uint32_t camera_no;
    uint32_t otp_type;
    uint8_t i2c_addr;  // 7-bit
    const char* subdev;
    uint32_t aux;
};

struct cam_reg_seq {
    const cam_sensor_cfg* sensor;
    uint16_t reg_a;
    uint8_t val_a;
    uint16_t reg_b;
    uint8_t val_b;
    uint8_t count;
    uint16_t read_reg;
};

enum { CAMCONF_OTP_ROWS = 2 };

void camconf_init();
void camconf_sizeconfig_set_map_tab(const sizeconfig* const* tab, uint32_t count);
void camconf_set_prd_spec(cam_prd_spec* tab, uint32_t count);
void camconf_set_camf_config(const camera_focus_cfg* cfg);
void camconf_set_yuv_thumbnail_dim(const yuv_thumbnail_dim* dim);
void camconf_set_mem_config(const camera_mem_cfg* cfg);
// Two rows, one per camera.
void camconf_set_otp_config(const cam_reg_seq* rows);
void camconf_set_thrm_config(const cam_reg_seq* row);

const sizeconfig* const* camconf_sizeconfig_get_map_tab(uint32_t* count);
cam_prd_spec* camconf_get_prd_spec(uint32_t* count);
const camera_focus_cfg* camconf_get_camf_config();
const yuv_thumbnail_dim* camconf_get_yuv_thumbnail_dim();
const camera_mem_cfg* camconf_get_mem_config();
const cam_reg_seq* camconf_get_otp_config();
const cam_reg_seq* camconf_get_thrm_config();

enum : uint32_t {
    CAMCONF_MODULE = 1u << 0,  // a module camera that needs the probe
    CAMCONF_PROBED = 1u << 1,  // the probe loads its kernel module
    CAMCONF_LOADED = 1u << 2,  // the probe has loaded it
};
constexpr uint16_t CAMCONF_MAP_END = 0xffff;
// The size listing of the product's maps fits this.
constexpr int CAMCONF_LIST_LEN = 256;

int camconf_get_prd_spec(cam_prd_spec** tab, uint32_t* count);  // 1, or 0 with no table
int camconf_camera_exists(uint32_t camera);
int camconf_camera_is_module(uint32_t camera);
cam_prd_spec* camconf_cam_prd_spec_get(uint32_t spec_id);
cam_prd_spec* camconf_cam_prd_spec_get_first(uint32_t camera, uint32_t wanted);
cam_prd_spec* camconf_cam_prd_spec_get_next();
// The probe marks a row loaded with the set; lookups on other threads see it.
int camconf_cam_prd_spec_set_flag(uint32_t spec_id, uint32_t bits);    // 0
int camconf_cam_prd_spec_unset_flag(uint32_t spec_id, uint32_t bits);  // 0

// From the camera's loaded row only, else the default (-1, 4, none, 0, 0).
int32_t camconf_get_snapshot_rotation(uint32_t camera);
int32_t camconf_get_snapshot_yuv_format(uint32_t camera);
const char* camconf_get_i2c_user_interface(uint32_t camera);
uint8_t camconf_get_i2c_address(uint32_t camera);
uint32_t camconf_get_device_number(uint32_t camera);
// The viewfinder's mounting rotation added to `rotation` (codes 0 to 7).
int32_t camconf_adjust_rotation(uint32_t camera, int32_t rotation);

// Size maps. Before any map is selected there is none: ids are not found.
void camconf_sizeconfig_set_map(uint32_t camera);
int camconf_sizeconfig_exist(uint32_t id);
int camconf_sizeconfig_resolve(uint32_t id, sizeconfig* out);
// Empty before any map is selected.
int camconf_get_sizeconfigs(char* out);  // out holds CAMCONF_LIST_LEN
int camconf_get_camb_config(uint32_t* config);  // twelve values
