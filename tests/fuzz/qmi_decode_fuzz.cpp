// Outside bytes into the QMI decoder: byte 0 picks the service object, byte 1
// the message type, bytes 2-3 the message id, the rest are the TLVs. The
// structure is exactly as long as the IDL says, so a write past it shows;
// what decodes must encode and decode back to the same structure.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "qmi/qmi_idl_lib.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 4)
        return 0;
    qmi_idl_service_object_type objs[] = {
        dms_get_service_object_internal_v01(1, 35, 6),
        nas_get_service_object_internal_v01(1, 105, 6),
        wms_get_service_object_internal_v01(1, 18, 6),
    };
    qmi_idl_service_object_type obj = objs[data[0] % 3];
    auto type = static_cast<qmi_idl_type_of_message_type>(data[1] % 3);
    uint16_t id = static_cast<uint16_t>(data[2] | data[3] << 8);
    uint32_t len = 0;
    if (qmi_idl_get_message_c_struct_len(obj, type, id, &len) != 0)
        __builtin_trap();
    std::vector<uint8_t> c(len), back(len);
    if (qmi_idl_message_decode(obj, type, id, data + 4, static_cast<uint32_t>(size - 4), c.data(), len) != 0)
        return 0;
    uint32_t max = 0, n = 0;
    qmi_idl_get_max_message_len(obj, type, id, &max);
    std::vector<uint8_t> buf(max);
    if (qmi_idl_message_encode(obj, type, id, c.data(), len, buf.data(), max, &n) != 0)
        __builtin_trap();
    if (qmi_idl_message_decode(obj, type, id, buf.data(), n, back.data(), len) != 0 || back != c)
        __builtin_trap();
    return 0;
}
