// System properties. Debian's libcutils lacks them; ours go through the seam.
#pragma once

#define PROPERTY_KEY_MAX 32
#define PROPERTY_VALUE_MAX 92

// Copies the value (or the default when absent) into value, which holds
// PROPERTY_VALUE_MAX bytes; returns its length.
int property_get(const char* key, char* value, const char* default_value);
// 0 on success, negative on failure.
int property_set(const char* key, const char* value);
