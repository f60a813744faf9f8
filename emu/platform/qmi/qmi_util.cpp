// The standard TLV helpers, bounds checked.
#include <cstring>

#include "qmi/qmi.h"
#include "qmi/qmi_client.h"

// Takes one TLV off the front and moves the caller's pointer and size past it, so repeated calls
// walk a message. With 8 bytes left and a value of 2, it returns 5 and leaves 3. On an error
// nothing is changed; value points into the message itself.
int qmi_util_read_std_tlv(unsigned char** msg_buf, int* msg_buf_size, unsigned long* type, unsigned long* length,
                          unsigned char** value)
{
    if (!msg_buf || !*msg_buf || !msg_buf_size || !type || !length || !value || *msg_buf_size < 3)
        return QMI_INTERNAL_ERR;
    unsigned char* p = *msg_buf;
    unsigned long l = static_cast<unsigned long>(p[1] | p[2] << 8);
    if (l > static_cast<unsigned long>(*msg_buf_size - 3))
        return QMI_INTERNAL_ERR;
    *type = p[0];
    *length = l;
    *value = p + 3;
    int used = static_cast<int>(3 + l);
    *msg_buf += used;
    *msg_buf_size -= used;
    return used;
}

int qmi_util_write_std_tlv(unsigned char** msg_buf, int* msg_buf_size, unsigned long type, unsigned long length,
                           const void* value)
{
    // The test for fewer than 3 bytes must come before the cast of the size less 3, where a
    // negative number would turn into a huge unsigned room.
    if (!msg_buf || !*msg_buf || !msg_buf_size || *msg_buf_size < 3 || type > 0xff || length > 0xffff ||
        (length && !value) || length > static_cast<unsigned long>(*msg_buf_size - 3))
        return QMI_INTERNAL_ERR;
    unsigned char* p = *msg_buf;
    p[0] = static_cast<unsigned char>(type);
    p[1] = static_cast<unsigned char>(length);
    p[2] = static_cast<unsigned char>(length >> 8);
    if (length)
        std::memcpy(p + 3, value, length);
    // The cursor moves only after the whole TLV is written, so successive calls append and a
    // refused one leaves buffer and size as they were.
    int used = static_cast<int>(3 + length);
    *msg_buf += used;
    *msg_buf_size -= used;
    return used;
}
