// How libnembra.so and libtrobix.so reach the store: they load
// libta_store.so from their own directory by its full path, so every
// emulated phone (root) gets its own store, also when one process has
// attached several phones one after another.
#pragma once

#include <dlfcn.h>

#include <string>

#include "ta_store/ta_store.h"

struct ta_store_api {
    int (*ready)();
    int (*size)(int, uint32_t, uint32_t*);
    int (*get)(int, uint32_t, void*, uint32_t*);
    int (*put)(int, uint32_t, const void*, uint32_t);
    int (*del)(int, uint32_t);
    int (*erase)(int);
    int (*next)(int, uint32_t, int, uint32_t*, uint32_t*);
};

// `self` is any address inside the calling library. False when the store
// library or one of its functions is missing.
inline bool ta_store_bind(const void* self, ta_store_api* api)
{
    Dl_info info{};
    if (dladdr(self, &info) == 0 || info.dli_fname == nullptr) return false;
    std::string path = info.dli_fname;
    path = path.substr(0, path.rfind('/') + 1) + "libta_store.so";
    void* h = dlopen(path.c_str(), RTLD_NOW);
    if (h == nullptr) return false;
    struct {
        const char* name;
        void** slot;
    } syms[] = {
        {"ta_store_ready", reinterpret_cast<void**>(&api->ready)},
        {"ta_store_size", reinterpret_cast<void**>(&api->size)},
        {"ta_store_get", reinterpret_cast<void**>(&api->get)},
        {"ta_store_put", reinterpret_cast<void**>(&api->put)},
        {"ta_store_del", reinterpret_cast<void**>(&api->del)},
        {"ta_store_erase", reinterpret_cast<void**>(&api->erase)},
        {"ta_store_next", reinterpret_cast<void**>(&api->next)},
    };
    for (auto& s : syms)
        if ((*s.slot = dlsym(h, s.name)) == nullptr) return false;
    return true;
}
