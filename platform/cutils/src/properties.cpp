/*
 * Forwards both property calls to the os layer, whose value size must match; a nonzero write
 * result becomes -1.
 */
#include "cutils/properties.h"

#include "os/os.h"

static_assert(PROPERTY_VALUE_MAX == OS_PROP_VALUE_MAX, "one value size for the phone");

int property_get(const char* key, char* value, const char* default_value)
{
    return os_property_get(key, value, default_value);
}

int property_set(const char* key, const char* value)
{
    return os_property_set(key, value) == 0 ? 0 : -1;
}
