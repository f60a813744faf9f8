// Stand-in libhardware.so: a module with id ID is the shared object
// hw/ID.so beside this library, its record under HAL_MODULE_INFO_SYM_AS_STR.
// A module once loaded stays loaded, as on the phone.
#include "hardware/hardware.h"

#include <dlfcn.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>

extern "C" int hw_get_module(const char* id, const hw_module_t** module)
{
    if (id == nullptr || module == nullptr || *id == '\0' || std::strchr(id, '/') != nullptr) return -EINVAL;
    Dl_info info{};
    if (dladdr(reinterpret_cast<const void*>(&hw_get_module), &info) == 0 || info.dli_fname == nullptr)
        return -ENOENT;
    std::string path = info.dli_fname;
    path = path.substr(0, path.rfind('/') + 1) + "hw/" + id + ".so";
    // dlopen of a path already loaded would not look at the file again.
    if (access(path.c_str(), R_OK) != 0) return -ENOENT;
    void* h = dlopen(path.c_str(), RTLD_NOW);
    if (h == nullptr) return -ENOENT;
    auto* rec = static_cast<hw_module_t*>(dlsym(h, HAL_MODULE_INFO_SYM_AS_STR));
    if (rec == nullptr || rec->tag != HARDWARE_MODULE_TAG || rec->id == nullptr || std::strcmp(rec->id, id) != 0) {
        dlclose(h);
        return -EINVAL;
    }
    rec->dso = h;
    *module = rec;
    return 0;
}
