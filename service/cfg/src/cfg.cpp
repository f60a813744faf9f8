// Values are written during start-up while other threads already run, so
// writers take the lock exclusively and a node is linked only once complete.
#include "cfg/cfg.h"

#include <atomic>
#include <cstring>
#include <mutex>
#include <new>
#include <shared_mutex>

#include "core/core_assert.h"

namespace {

slnk cfg_head;
std::shared_mutex cfg_lock;

// Valid because lnk is the first member of cfg_item.
cfg_item* as_item(slnk* p) { return reinterpret_cast<cfg_item*>(p); }

// Negative, zero or positive as with strcmp; the key counts only when the modules are equal.
int order(const cfg_item* p, const char* module, const char* key)
{
    int c = strcmp(p->module, module);
    return c ? c : strcmp(p->key, key);
}

// The caller holds cfg_lock, shared or exclusive.
cfg_item* find_locked(const char* module, const char* key)
{
    for (slnk* p = cfg_head.p_next; p; p = p->p_next)
        if (strcmp(as_item(p)->module, module) == 0 && strcmp(as_item(p)->key, key) == 0)
            return as_item(p);
    return nullptr;
}

char* copy_text(const char* s)
{
    size_t n = strlen(s) + 1;
    char* p = new (std::nothrow) char[n];
    if (p)
        memcpy(p, s, n);
    return p;
}

// Only text belongs to the store; a stored pointer stays the caller's to free.
void free_data(cfg_item* p)
{
    if (p->type == CFG_TYPE_STR)
        delete[] reinterpret_cast<char*>(p->data);
}

} // namespace

// Empties the store, which ends the life of every item pointer handed out before.
void cfg_init()
{
    std::unique_lock lock(cfg_lock);
    slnk* p = cfg_head.p_next;
    cfg_head.p_next = nullptr;
    while (p) {
        slnk* p_next = p->p_next;
        free_data(as_item(p));
        delete as_item(p);
        p = p_next;
    }
}

// Adds an item or replaces its value in place, so the node keeps its address. An item's type is
// fixed by its first set.
void cfg_set(const char* module, const char* key, int type, uintptr_t value)
{
    FYX_ASSERT(module && key);
    FYX_ASSERT(type >= 0 && type < CFG_TYPE_LAST);
    FYX_ASSERT(type != CFG_TYPE_STR || value != 0);
    std::unique_lock lock(cfg_lock);
    cfg_item* p_cfg = find_locked(module, key);
    uintptr_t data = value;
    if (type == CFG_TYPE_STR) {
        // Copied before the old text is freed, so value may even be the item's own current text.
        data = reinterpret_cast<uintptr_t>(copy_text(reinterpret_cast<const char*>(value)));
        FYX_ASSERT(data != 0);
    }
    if (p_cfg) {
        FYX_ASSERT(p_cfg->type == type);
        uintptr_t old = p_cfg->data;
        std::atomic_ref<uintptr_t>(p_cfg->data).store(data, std::memory_order_release);
        if (type == CFG_TYPE_STR)
            delete[] reinterpret_cast<char*>(old);
        return;
    }
    p_cfg = new (std::nothrow) cfg_item;
    FYX_ASSERT(p_cfg != nullptr);
    p_cfg->type = type;
    p_cfg->module = module;
    p_cfg->key = key;
    p_cfg->data = data;
    slnk* p_prv = &cfg_head;
    // Stops at the first item that sorts after the new one: "ear_leftspeaker" goes between
    // "debug_fs_plug_detect" and "external_amp". No equal item exists, as the search above ran
    // under the same lock.
    while (p_prv->p_next && order(as_item(p_prv->p_next), module, key) < 0)
        p_prv = p_prv->p_next;
    p_cfg->lnk.p_next = p_prv->p_next;
    // Publish last: a walker without the lock sees the whole item or none.
    std::atomic_ref<slnk*>(p_prv->p_next).store(&p_cfg->lnk, std::memory_order_release);
}

// Returns null when nothing matches. The item stays valid after the lock is released, until
// cfg_init.
cfg_item* cfg_find(const char* module, const char* key)
{
    FYX_ASSERT(module && key);
    std::shared_lock lock(cfg_lock);
    return find_locked(module, key);
}

cfg_item* cfg_get_first_item()
{
    std::shared_lock lock(cfg_lock);
    return as_item(cfg_head.p_next);
}
