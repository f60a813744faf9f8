/*
 * Merges settings into one static table that keeps only the pointers, so the caller's strings must
 * stay alive.
 */
#include "bcm4339_wlan_linux/bcm4339_wlan_linux.h"

namespace {
wlan_files files;
}

void bcm4339_wlan_linux_set_fw_nvram(const wlan_files* tab)
{
    if (!tab)
        return;
    // An empty entry keeps the previous setting.
    if (tab->firmware)
        files.firmware = tab->firmware;
    if (tab->nvram)
        files.nvram = tab->nvram;
    if (tab->module)
        files.module = tab->module;
    if (tab->tool)
        files.tool = tab->tool;
}

// Never null itself, but entries not yet set are.
const wlan_files* bcm4339_wlan_linux_files() { return &files; }
