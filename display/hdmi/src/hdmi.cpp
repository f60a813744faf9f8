/*
 * Routes each HDMI request through one table pointer: co() asserts that a table is set, and the
 * slot's result goes back unchanged. hdmi_init clears the pointer, so it has to run before
 * hdmi_co_attach, which keeps the address and not a copy; the table must outlive its use.
 */
#include "hdmi/hdmi.h"

#include "core/core_assert.h"

namespace {
const hdmi_co* p_co = nullptr;

const hdmi_co& co()
{
    const hdmi_co* hdmi_co = p_co;
    FYX_ASSERT(hdmi_co != ((void*)0));
    return *hdmi_co;
}

// 0x101 becomes 1.
uint8_t u8(uint32_t v) { return static_cast<uint8_t>(v & 0xFF); }
} // namespace

void hdmi_init() { p_co = nullptr; }
void hdmi_co_attach(const hdmi_co* table) { p_co = table; }
int hdmi_start() { return co().start(); }
int hdmi_stop() { return co().stop(); }
int hdmi_set_output_video(uint32_t pattern, uint32_t mode) { return co().set_output_video(u8(pattern), u8(mode)); }
int hdmi_set_output_sine_tone(uint32_t on) { return co().set_output_sine_tone(u8(on)); }
int hdmi_sink_detection(int count, uint32_t argument) { return co().sink_detection(count, u8(argument)); }
int hdmi_read_edid(uint8_t* buffer) { return co().read_edid(buffer); }
int hdmi_send_cec(uint32_t opcode) { return co().send_cec(u8(opcode)); }
int hdmi_tmds_test(uint32_t on) { return co().tmds_test(u8(on)); }
int hdmi_read_hdcp(uint8_t* buffer) { return co().read_hdcp(buffer); }
int hdmi_firmware_download() { return co().firmware_download(); }
