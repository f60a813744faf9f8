#include "nfc/nfc.h"

namespace {
nfc_select_fn select_hook;
}

// The hook is product data set after phase 1, so init leaves it alone.
void nfc_init() {}
void nfc_select_attach(nfc_select_fn hook) { select_hook = hook; }
nfc_select_fn nfc_select_hook() { return select_hook; }
