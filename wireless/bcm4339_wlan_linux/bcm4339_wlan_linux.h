// WLAN driver's file settings, handed over by the product.
#pragma once

struct wlan_files {
    const char* id;  // identification text, not read
    const char* nvram;
    const char* tool;
    const char* module;
    const char* firmware;
};

void bcm4339_wlan_linux_set_fw_nvram(const wlan_files* tab);
const wlan_files* bcm4339_wlan_linux_files();
