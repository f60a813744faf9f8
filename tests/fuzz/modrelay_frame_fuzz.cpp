// Outside bytes as one relay connection's input, in chunks of sizes the
// input chooses: every frame taken is whole and within the limits, the
// frames taken are the stream's own bytes in order, and after a bad header
// the stream is given up.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "modrelay/modrelay_client.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 1 || size > 65536)
        return 0;
    // The first byte sets the chunk size, the rest is the stream.
    size_t chunk = data[0] % 64 + 1;
    const uint8_t* s = data + 1;
    size_t n = size - 1;
    modrelay_frame_reader r;
    std::vector<uint8_t> seen;
    bool bad = false;
    for (size_t at = 0; at < n && !bad; at += chunk) {
        size_t k = n - at < chunk ? n - at : chunk;
        modrelay_frame_feed(&r, s + at, k);
        for (;;) {
            qmux_hdr h;
            std::vector<uint8_t> pl;
            int rc = modrelay_frame_take(&r, &h, &pl);
            if (rc == MODRELAY_FRAME_BAD) {
                bad = true;
                break;
            }
            if (rc == MODRELAY_FRAME_MORE)
                break;
            if (rc != MODRELAY_FRAME_READY || h.if_type != QMUX_IF_TYPE || h.length <= 5 ||
                pl.size() != h.length - 5u || pl.size() > QMUX_MAX_PAYLOAD)
                __builtin_trap();
            std::vector<uint8_t> f = qmux_frame(h.flags, h.service, h.client_id, pl.data(), pl.size());
            seen.insert(seen.end(), f.begin(), f.end());
        }
        // What waits is never more than one frame's worth beyond a chunk.
        if (!bad && r.buf.size() > QMUX_HDR_SIZE + QMUX_MAX_PAYLOAD + chunk)
            __builtin_trap();
    }
    if (seen.size() > n || !std::equal(seen.begin(), seen.end(), s))
        __builtin_trap();
    return 0;
}
