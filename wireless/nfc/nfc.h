// NFC layer: the product's power-source select hook.
#pragma once

using nfc_select_fn = int (*)(int selection);

void nfc_init();
void nfc_select_attach(nfc_select_fn hook);
nfc_select_fn nfc_select_hook();
