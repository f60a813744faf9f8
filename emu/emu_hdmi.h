// The HDMI transmitter and its sink (emu/models/display/emu_hdmi.cpp): the
// graphics class attributes of fb1 (hpd, connected, cec, cec_wr_frame, the
// last frame kept), the transmitter's "/sys/fyx/fyx-hdmi/" (edid, hdcp, pwr,
// tmds) and "/sys/fyx-hdmi/hdcp/" (hdcp; ddctest is the MHL bridge's, see
// emu/models/display/emu_sii8620.cpp), and the bridge's two kernel modules
// sii8620drv and sii8620spidrv. Each attribute file is one line of text;
// "echo V > PATH" of the shell writes them. connected reads 1 while a sink
// is plugged and hot-plug detection is on.
//
// Console (help hdmi): hdmi sink on|off; hdmi edid valid|NUM... (the
// numbers after the file's first one; fewer than 256 make a short file);
// hdmi hdcp B0..B5; hdmi state. Faults: fault hdmi badsum (the extension
// block's checksum is wrong), and the node faults of every path.
//
// Thread-safe; the model's lock is a leaf.
#pragma once

// A sink is plugged (the bridge's HPD line follows it when not forced).
bool emu_hdmi_sink();
