// After the board configuration and the entry's own steps, the store holds
// exactly the product's 19 values, sorted by module and key.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "cfg/cfg.h"
#include "s_jur_olvane_brantle/s_jur_olvane_brantle.h"

// Compares the store item by item with a sorted list, so a missing, extra, misplaced or changed
// value makes it fail.
TEST(ProductConfig, StoreHoldsExactlyTheProductValues)
{
    cfg_init();
    s_cfg_init();
    // The same four steps as in s_entry; a step added there has to be added here too.
    for (int step : {13, 19, 27, 29})
        s_entry_values_set(step);

    struct want {
        const char *module, *key;
        // Written as bare numbers in the rows: 0 is an address, 1 a text and 2 an integer.
        int type;
        std::string text;  // strings
        uintptr_t value;   // integers
    };
    // Rows follow the order of the store, by module and then key. "audio" comes before
    // "audio_wcd9320" because a prefix sorts first.
    const std::vector<want> expected = {
        {"audio", "debug_fs_plug_detect", 1, "/sys/kernel/debug/wcd9xxx_plug_detect", 0},
        {"audio", "ear_leftspeaker", 2, "", 1},
        {"audio", "external_amp", 2, "", 1},
        {"audio_wcd9320", "internal_micbias", 2, "", 1},
        {"chg_type", "chg_type_path", 1, "/sys/kernel/debug/msm_otg/chg_type", 0},
        {"f_poff", "param1_delay", 2, "", 1},
        {"hdmi", "use_debugfs", 1, "/sys/fyx-hdmi/hdcp/", 0},
        {"light_linux_v2", "led_number", 2, "", 4},
        {"light_linux_v2", "led_table_pointer", 0, "", 0},
        {"luigi", "button_padding", 2, "", 30},
        {"luigi", "canvas_padding", 2, "", 8},
        {"luigi", "start_key", 1, "/system/scripts/start_tarvesk.lua", 0},
        {"luigi", "stop_key", 1, "/system/scripts/stop.lua", 0},
        {"mhl", "devname", 1, "/devices/f9967000.i2c/i2c-11/11-0039/mhl/sii-8620", 0},
        {"nfc_libnfc_nci", "libnfc-brcm-conf", 1, "libnfc-brcm_fessik_wump_brantle.conf", 0},
        {"nfc_libnfc_nci", "libnfc-nxp-conf", 1, "libnfc-nxp_olvane_brantle.conf", 0},
        {"sdcard_de", "mmc_detcard_sysfs", 2, "", 1},
        {"sdcard_de", "mmc_dev", 1, "/dev/block/mmcblk1p1", 0},
        {"touch_max1187x", "i2c_address", 1, "8-0048", 0},
    };
    size_t i = 0;
    // The link is cast straight back to its item, which holds only while lnk is the first member
    // of cfg_item.
    for (cfg_item* it = cfg_get_first_item(); it; it = reinterpret_cast<cfg_item*>(slnk_next(&it->lnk)), i++) {
        // Has to stop the test here, before expected[i] is read past its end.
        ASSERT_LT(i, expected.size()) << "extra key " << it->module << "/" << it->key;
        const want& w = expected[i];
        EXPECT_STREQ(it->module, w.module);
        EXPECT_STREQ(it->key, w.key);
        EXPECT_EQ(it->type, w.type) << w.key;
        // Texts are compared by content and integers by value; an address differs between builds,
        // so it only has to be non-zero.
        if (w.type == CFG_TYPE_STR)
            EXPECT_EQ(reinterpret_cast<const char*>(it->data), w.text);
        else if (w.type == CFG_TYPE_INT)
            EXPECT_EQ(it->data, w.value) << w.key;
        else
            EXPECT_NE(it->data, 0u);
    }
    // Catches missing values: the walk ends early and i stays below the size.
    EXPECT_EQ(i, expected.size());
    // A key that the product does not set must be reported as absent.
    EXPECT_EQ(cfg_find("usb_otg_vbus", "usb_otg_vbus_path"), nullptr);
}
