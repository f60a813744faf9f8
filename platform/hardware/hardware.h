// Hardware modules: a shared object per module, holding its record under
// the symbol HAL_MODULE_INFO_SYM_AS_STR; hw_get_module finds it by its id.
#pragma once

#include <stdint.h>

extern "C" {

#define HAL_MODULE_INFO_SYM HMI
#define HAL_MODULE_INFO_SYM_AS_STR "HMI"
constexpr uint32_t HARDWARE_MODULE_TAG = 0x48574d54;  // "HWMT"
constexpr uint32_t HARDWARE_DEVICE_TAG = 0x48574454;  // "HWDT"

struct hw_module_t;
struct hw_device_t;

struct hw_module_methods_t {
    // 0 and *device set, or a negative errno.
    int (*open)(const hw_module_t* module, const char* name, hw_device_t** device);
};

struct hw_module_t {
    uint32_t tag;
    uint16_t module_api_version;
    uint16_t hal_api_version;
    const char* id;
    const char* name;
    const char* author;
    hw_module_methods_t* methods;
    void* dso;
};

struct hw_device_t {
    uint32_t tag;
    uint32_t version;
    hw_module_t* module;
    int (*close)(hw_device_t* device);
};

// 0 and *module set, or a negative errno (-ENOENT: no such module).
int hw_get_module(const char* id, const hw_module_t** module);
using hw_get_module_fn = int (*)(const char* id, const hw_module_t** module);

}  // extern "C"
