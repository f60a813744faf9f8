// Memory-card layer: one operations table, attached by the card's driver.
// Each file operation mounts the card at SDCARD_MOUNT_POINT for its own
// duration.
#pragma once

#include <cstdint>

constexpr const char* SDCARD_MOUNT_POINT = "/sdcard";
// A card path (mount point and name) holds at most this many characters.
constexpr int SDCARD_PATH_MAX = 255;

struct sdcard_co {
    int (*detect)();                                             // 1 present, 0 absent, -1 cannot tell
    uint32_t (*size)();                                          // MB, 0 unmeasured
    int (*path)(char* p_txt, uint32_t size);                     // 1 and the mount point
    int (*list)(const char* folder, char* p_txt, uint32_t size); // 1 listed
    int (*read)(const char* name, char* p_buf, uint32_t size);   // 1 read
    int (*write)(const char* name, const char* p_data, uint32_t len);  // 1 written
    int (*erase)();                                              // 1 erased
    int (*del)(const char* name);                                // 1 deleted
    int (*mount)();                                              // 1 mounted
    int (*unmount)();                                            // 0 done, -1 failed
    int (*format)();                                             // 1 formatted and checked
};

void sdcard_init();  // layers phase
const sdcard_co* sdcard_cmd_co_attach(const sdcard_co* p_co);

int sdcard_detect_sd();  // 1 only when the driver is sure a card is there
uint32_t sdcard_get_size();
int sdcard_get_path(char* p_txt, uint32_t size);
int sdcard_list_folder_inf(const char* folder, char* p_txt, uint32_t size);
int sdcard_read_file(const char* name, char* p_buf, uint32_t size);
int sdcard_write_file(const char* name, const char* p_data, uint32_t len);
int sdcard_erase();
int sdcard_delete_file(const char* name);
int sdcard_mount();
int sdcard_unmount();
int sdcard_format();

// A station's file name is placed under the mount point ("/x" and "x" both
// give "/sdcard/x"). 1 when the name may be used: no ".." component, no
// control character, and the card path fits SDCARD_PATH_MAX.
int sdcard_name_ok(const char* name);
// Writes the card path of a valid name; 0 (nothing written) for a name
// sdcard_name_ok refuses or an area too small.
int sdcard_name_path(const char* name, char* p_path, uint32_t size);
