// The emulated card's mixer controls for alsa-lib (a ctl_ext plugin):
// elements by number, 1 to the card's count, one value each.
#include <alsa/asoundlib.h>
#include <alsa/control_external.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "sndcard/fyx_snd.h"

namespace {

// One per open control handle. private_data in ext points back to this object, which is how the
// callbacks find the card; the card is borrowed, not owned.
struct fyx_ctl {
    snd_ctl_ext_t ext{};
    fyx_snd_card* card = nullptr;
};

fyx_snd_card* card_of(snd_ctl_ext_t* ext) { return static_cast<fyx_ctl*>(ext->private_data)->card; }

int cb_elem_count(snd_ctl_ext_t* ext) { return static_cast<int>(card_of(ext)->elem_count()); }

// offset counts from 0 and elements from 1, so offset 0 is "Element 1". cb_find_elem parses this
// same format, so the two must change together.
int cb_elem_list(snd_ctl_ext_t*, unsigned int offset, snd_ctl_elem_id_t* id)
{
    char name[32];
    snprintf(name, sizeof name, "Element %u", offset + 1);
    snd_ctl_elem_id_set_interface(id, SND_CTL_ELEM_IFACE_MIXER);
    snd_ctl_elem_id_set_name(id, name);
    return 0;
}

snd_ctl_ext_key_t cb_find_elem(snd_ctl_ext_t* ext, const snd_ctl_elem_id_t* id)
{
    unsigned numid = snd_ctl_elem_id_get_numid(id);
    // A numid of 0 means the caller gave no number, so it is taken from the name: "Element 7"
    // gives 7.
    if (numid == 0) {
        const char* name = snd_ctl_elem_id_get_name(id);
        if (name == nullptr || sscanf(name, "Element %u", &numid) != 1)
            return SND_CTL_EXT_KEY_NOT_FOUND;
    }
    // The key handed out is the element number itself. The callbacks below pass it to the card
    // without checking it again, so this is where the range is enforced.
    if (numid < 1 || numid > card_of(ext)->elem_count())
        return SND_CTL_EXT_KEY_NOT_FOUND;
    return numid;
}

int cb_get_attribute(snd_ctl_ext_t* ext, snd_ctl_ext_key_t key, int* type, unsigned int* acc, unsigned int* count)
{
    // Zeroed first, so the fields have defined values even if the card fills in nothing; any type
    // other than bool or enum is reported as an integer.
    fyx_snd_elem e{};
    card_of(ext)->elem_info(static_cast<unsigned>(key), &e);
    *type = e.type == FYX_SND_BOOL   ? SND_CTL_ELEM_TYPE_BOOLEAN
            : e.type == FYX_SND_ENUM ? SND_CTL_ELEM_TYPE_ENUMERATED
                                     : SND_CTL_ELEM_TYPE_INTEGER;
    *acc = SND_CTL_EXT_ACCESS_READWRITE;
    *count = 1;
    return 0;
}

int cb_get_integer_info(snd_ctl_ext_t* ext, snd_ctl_ext_key_t key, long* imin, long* imax, long* istep)
{
    fyx_snd_elem e{};
    card_of(ext)->elem_info(static_cast<unsigned>(key), &e);
    *imin = e.min;
    *imax = e.max;
    *istep = 1;
    return 0;
}

int cb_get_enumerated_info(snd_ctl_ext_t* ext, snd_ctl_ext_key_t key, unsigned int* items)
{
    fyx_snd_elem e{};
    card_of(ext)->elem_info(static_cast<unsigned>(key), &e);
    *items = e.items;
    return 0;
}

int cb_get_enumerated_name(snd_ctl_ext_t*, snd_ctl_ext_key_t, unsigned int item, char* name, size_t name_max_len)
{
    snprintf(name, name_max_len, "Item %u", item);
    return 0;
}

int cb_read_integer(snd_ctl_ext_t* ext, snd_ctl_ext_key_t key, long* value)
{
    *value = card_of(ext)->elem_get(static_cast<unsigned>(key));
    return 0;
}

int cb_write_integer(snd_ctl_ext_t* ext, snd_ctl_ext_key_t key, long* value)
{
    return card_of(ext)->elem_set(static_cast<unsigned>(key), *value);
}

int cb_read_enumerated(snd_ctl_ext_t* ext, snd_ctl_ext_key_t key, unsigned int* items)
{
    *items = static_cast<unsigned>(card_of(ext)->elem_get(static_cast<unsigned>(key)));
    return 0;
}

int cb_write_enumerated(snd_ctl_ext_t* ext, snd_ctl_ext_key_t key, unsigned int* items)
{
    // Each element holds one value, so only items[0] is read; the card's 0 or -errno goes back as
    // the result.
    return card_of(ext)->elem_set(static_cast<unsigned>(key), static_cast<long>(items[0]));
}

// No change events are produced: -EAGAIN says none is waiting, which goes with the poll_fd of -1
// set at open.
int cb_read_event(snd_ctl_ext_t*, snd_ctl_elem_id_t*, unsigned int*) { return -EAGAIN; }

// Frees the whole fyx_ctl, including the ext passed in, so nothing may touch ext afterwards. The
// card lives on.
void cb_close(snd_ctl_ext_t* ext) { delete static_cast<fyx_ctl*>(ext->private_data); }

// Each open handle keeps a pointer to this table, so it has static lifetime.
const snd_ctl_ext_callback_t callbacks = {
    .close = cb_close,
    .elem_count = cb_elem_count,
    .elem_list = cb_elem_list,
    .find_elem = cb_find_elem,
    .get_attribute = cb_get_attribute,
    .get_integer_info = cb_get_integer_info,
    .get_enumerated_info = cb_get_enumerated_info,
    .get_enumerated_name = cb_get_enumerated_name,
    .read_integer = cb_read_integer,
    .read_enumerated = cb_read_enumerated,
    .write_integer = cb_write_integer,
    .write_enumerated = cb_write_enumerated,
    .read_event = cb_read_event,
};

} // namespace

// The macro supplies the parameters, among them handlep, name and mode. The card is looked up at
// each open and the pointer kept until close, so the card must outlive its open handles.
extern "C" SND_CTL_PLUGIN_DEFINE_FUNC(fyx)
{
    (void)root;
    (void)conf;
    fyx_snd_card* card = fyx_snd_card_get();
    if (card == nullptr || !card->present())
        return -ENODEV;
    auto* c = new fyx_ctl;
    c->card = card;
    c->ext.version = SND_CTL_EXT_VERSION;
    c->ext.card_idx = 0;
    // ext starts zeroed and the copy stops one byte short of the array, so the string stays
    // terminated; the same holds for the four below.
    strncpy(c->ext.id, "fyx", sizeof c->ext.id - 1);
    strncpy(c->ext.driver, "fyx", sizeof c->ext.driver - 1);
    strncpy(c->ext.name, "fyx emulated card", sizeof c->ext.name - 1);
    strncpy(c->ext.longname, "fyx emulated card", sizeof c->ext.longname - 1);
    strncpy(c->ext.mixername, "fyx", sizeof c->ext.mixername - 1);
    c->ext.poll_fd = -1;
    c->ext.callback = &callbacks;
    c->ext.private_data = c;
    const int err = snd_ctl_ext_create(&c->ext, name, mode);
    // Until creation succeeds c is still ours to free; afterwards cb_close deletes it.
    if (err < 0) {
        delete c;
        return err;
    }
    *handlep = c->ext.handle;
    return 0;
}

// Exports the version symbol alsa-lib checks when it loads the plugin.
SND_CTL_PLUGIN_SYMBOL(fyx);
