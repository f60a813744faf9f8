// The memory card's driver: the kernel's block device, the mount calls and
// the platform's dd, newfs_msdos and fsck_msdos, run as argv without a shell.
//
// Configuration ("sdcard_de"): "mmc_detcard_sysfs" non-zero detects through
// the debugfs file, else through logical input 13; "mmc_dev" names the
// card's block device, else the first "mmcblk" entry of /dev/block/ is used
// (never for erase and format: that entry may be the internal storage).
// Card names are confined beneath the mount point, symbolic links included.
#pragma once

#include <cstdint>

#include "sdcard/sdcard.h"

constexpr const char* SDCARD_DE_DET_FILE = "/sys/kernel/debug/mmc2/sd_det_fyx";
constexpr uint32_t SDCARD_DE_DET_PIN = 13;
constexpr const char* SDCARD_DE_DEV_DIR = "/dev/block/";
constexpr unsigned long SDCARD_DE_MS_SYNCHRONOUS = 16;

extern const sdcard_co sdcard_co_functions;

void sdcard_de_init();  // drivers phase: attaches sdcard_co_functions

int sdcard_de_detect_card();  // 1 present, 0 absent, -1 cannot tell
uint32_t sdcard_de_get_dev_size();
int sdcard_de_get_path(char* p_txt, uint32_t size);
int sdcard_de_list_dir_info(const char* folder, char* p_txt, uint32_t size);
int sdcard_de_read_file(const char* name, char* p_buf, uint32_t size);
int sdcard_de_write_file(const char* name, const char* p_data, uint32_t len);
int sdcard_de_erase();
int sdcard_de_delete_file(const char* name);
int sdcard_de_format();

// The FAT size newfs_msdos gets for a card of this many MB; 0 refuses it.
int sdcard_de_fat_type(uint32_t mb);
