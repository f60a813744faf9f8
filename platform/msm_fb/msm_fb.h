// The MSM framebuffer's overlay requests, as the camera's display glue uses
// them. Our own declaration.
#pragma once

#include <cstdint>
#include <linux/ioctl.h>

struct mdp_img {
    uint32_t width;
    uint32_t height;
    uint32_t format;
    uint32_t offset;
    int memory_id;
    uint32_t priv;
};

struct mdp_rect {
    uint32_t x, y, w, h;
};

struct mdp_overlay {
    mdp_img src;
    mdp_rect src_rect;
    mdp_rect dst_rect;
    uint32_t z_order;
    uint32_t is_fg;
    uint32_t alpha;
    uint32_t transp_mask;
    uint32_t flags;
    int32_t id;  // -1: a new overlay; the driver fills it
    uint32_t user_data[8];
};

struct msmfb_data {
    uint32_t offset;
    int memory_id;
    int id;
    uint32_t flags;
    uint32_t priv;
    uint32_t iova;
};

struct msmfb_overlay_data {
    uint32_t id;
    msmfb_data data;
    uint32_t version_key;
    msmfb_data plane1_data;
    msmfb_data plane2_data;
    msmfb_data dst_data;
};

enum : uint32_t {
    MDP_FLIP_LR = 0x1,
    MDP_FLIP_UD = 0x2,
    MDP_ROT_90 = 0x4,
    MDP_OV_ROTATE = 0x80,  // the overlay writes its rotated source to dst_data
};

enum : uint32_t {
    MDP_Y_CRCB_H2V2 = 2,  // Y plane, then V,U pairs for 2x2 pixels
    MDP_CBYCRY_H2V1 = 7,  // packed U Y V Y
};

#define MSMFB_OVERLAY_SET _IOWR('m', 135, mdp_overlay)
#define MSMFB_OVERLAY_UNSET _IOW('m', 136, unsigned int)
#define MSMFB_OVERLAY_PLAY _IOW('m', 137, msmfb_overlay_data)
