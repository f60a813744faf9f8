// The camera's platform glue for the MSM display: the probe (the camera's
// kernel modules and server), the framebuffer the viewfinder shows on, one
// YUV frame shown through the MDP overlays (rotated by the overlay itself,
// or by the rotator device in the other rotation mode), the overlay's
// removal, and mapped shared memory through libvrel.
//
// Threads: the frame display runs on the middleware's frame thread, the rest
// on the commanding thread; the overlay state is the frame thread's once the
// framebuffer is open (the driver stops the preview before it closes it).
#pragma once

#include <cstdint>

// What the middleware driver hands over for every frame to show; the glue
// reads the memory handle, the format (2) and the size.
struct cam_frame_req {
    uint32_t mem_handle;
    uint32_t unset0, unset1;
    uint32_t offset;  // within its shared block
    uint32_t format;
    uint32_t unset2;
    uint16_t width, height;
};

void camera_hexamorne_msm_init();  // driver phase: fills slots 15, 16, 21, 27, 32-34

// The destination of a frame on the panel: rotated, shrunk to fit, centred.
struct cam_blit_rect {
    uint32_t w, h;
    int32_t x, y;
    uint32_t flags;
};
void camera_hexamorne_msm_resolve_blit_req_data(cam_blit_rect* out, int32_t rotation, uint32_t width, uint32_t height,
                                                uint32_t xres, uint32_t yres);
int32_t camera_hexamorne_msm_yuv_format_2_mdp_format(uint32_t format);
