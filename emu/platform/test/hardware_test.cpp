// libhardware.so and the PN547 module as the phone's /system/lib holds them:
// the module is found by its id, and the console reaches the very instance
// hw_get_module hands out.
#include <dlfcn.h>

#include <cerrno>
#include <cstring>

#include "emu/test/emu_fixture.h"
#include "hardware/nfc.h"

namespace {

struct Hardware : EmuPhone {
    hw_get_module_fn get = nullptr;
    void SetUp() override
    {
        EmuPhone::SetUp();
        // The full path under emu_root() picks the emulated phone's library, not one the loader
        // would find by name.
        void* lib = ::dlopen((emu_root() + "/system/lib/libhardware.so").c_str(), RTLD_NOW);  // FYX_SEAM_OK
        ASSERT_NE(lib, nullptr);
        get = reinterpret_cast<hw_get_module_fn>(::dlsym(lib, "hw_get_module"));  // FYX_SEAM_OK
        ASSERT_NE(get, nullptr);
    }
    // Runs one console line that must succeed; on failure its last output line, if there is one,
    // goes into the message.
    static void con(const std::string& line)
    {
        std::vector<std::string> out;
        EXPECT_TRUE(emu_console_run(line, out)) << line << ": " << (out.empty() ? "" : out.back());
    }
};

TEST_F(Hardware, ModuleFoundByIdAndItsDeviceIsTheConsolesInstance)
{
    const hw_module_t* m = nullptr;
    // An unknown id is not found, while an id with a path in it or an empty one is refused as
    // invalid.
    struct {
        const char* id;
        int rc;
    } refused[] = {{"nfc_nci_pn548", -ENOENT}, {"../lib/libhardware", -EINVAL}, {"", -EINVAL}};
    for (const auto& c : refused) EXPECT_EQ(get(c.id, &m), c.rc) << c.id;

    ASSERT_EQ(get("nfc_nci_pn547", &m), 0);
    EXPECT_STREQ(m->id, "nfc_nci_pn547");
    hw_device_t* dev = nullptr;
    EXPECT_EQ(m->methods->open(m, "other", &dev), -EINVAL);
    ASSERT_EQ(m->methods->open(m, NFC_NCI_CONTROLLER, &dev), 0);
    auto* nfc = reinterpret_cast<nfc_nci_device_t*>(dev);
    con("nfc id 01020304");
    EXPECT_EQ(nfc->chip_id(nfc), 0x01020304u);
    // The fault is used up by one call: the first swp_test returns 1, the next 0.
    con("fault nfc swp 1");
    EXPECT_EQ(nfc->swp_test(nfc, 1), 1);
    EXPECT_EQ(nfc->swp_test(nfc, 1), 0);

    con("fault nfc open");
    EXPECT_EQ(m->methods->open(m, NFC_NCI_CONTROLLER, &dev), -EIO);
    con("fault nfc module");
    EXPECT_EQ(get("nfc_nci_pn547", &m), -ENOENT);  // also while loaded
    // Clears both faults: the module is found again and its open, which gave -EIO above, succeeds
    // too.
    con("fault nfc none");
    EXPECT_EQ(get("nfc_nci_pn547", &m), 0);
    EXPECT_EQ(m->methods->open(m, NFC_NCI_CONTROLLER, &dev), 0);
}

}  // namespace
