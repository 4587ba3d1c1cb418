// Fuzz target: the lazy section reader over a memory stream. Either raw
// untrusted bytes (any read must deliver exactly the length it announces), or
// a block written through a fuzz-chosen wrapper chain, then damaged (bit
// flips past the outer header, truncation): a block read back as good from a
// checksummed section must be the block that was written.
#include <stddef.h>
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include <vector>

#include "client/asdf_frame.h"
#include "savestream/asdf_engine.h"
#include "savestream/asdf_wrap.h"

using namespace vdx::savestream;

namespace {

struct Cache {
    asdf_restore_cache c{};
    ~Cache() {
        free(c.Buf1allocp);
        free(c.Buf2allocp);
    }
};

// Reads sections until the end, an error or the limit; returns the first
// 0x3200 block that came back whole (or nothing).
bool read_all(std::vector<char> &wire, int bucketless, std::vector<char> *block) {
    XDR x;
    __zent_xdrmem_create(&x, wire.data(), (u_int)wire.size(), XDR_DECODE);
    asm_handle h;
    asm_handle_reset(&h);
    h.bucketless = bucketless;
    Cache cache;
    bool got = false;
    for (int n = 0; n < 16; ++n) {
        asdf_hdr *sec = nullptr;
        char *payload = nullptr;
        if (!asdf_read_and_unwrap_section(&x, &h, &cache.c, &sec, &payload))
            break;
        if (sec->type < 0x100)
            break;
        uint32_t len = sec->length;
        typevers type = sec->type;
        std::vector<char> data;
        char piece[4096];
        while (u_int k = asdf_get_more_data(&x, piece, sizeof piece, &cache.c))
            data.insert(data.end(), piece, piece + k);
        if (data.size() > len)
            __builtin_trap();
        if (data.size() < len)
            break; // the stream ended inside the body
        if (!got && type == ASDF_DBDATA) {
            *block = data;
            got = true;
        }
    }
    return got;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size);

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size < 6)
        return 0;
    int bucketless = data[0] & 1;
    if ((data[0] & 2) == 0) {
        std::vector<char> wire(data + 1, data + size);
        std::vector<char> block;
        read_all(wire, bucketless, &block);
        return 0;
    }
    // A chain from bits 2-4 (checksum, when chosen, outermost), a block from
    // the rest of the input repeated, then damage.
    asdf_wrapper *picked[3];
    int n = 0;
    if (data[0] & 4)
        picked[n++] = &Xlate_wrapper;
    if (data[0] & 8)
        picked[n++] = &Compress_wrapper;
    bool summed = (data[0] & 16) != 0;
    if (summed)
        picked[n++] = &PosixCRC_wrapper;
    for (int i = 0; i < n; ++i)
        picked[i]->next = i + 1 < n ? picked[i + 1] : nullptr;
    size_t len = ((size_t)data[1] << 8 | data[2]) * 4 + (data[3] & 3);
    std::vector<char> payload(64 + len + 16);
    for (size_t i = 0; i < len; ++i)
        payload[64 + i] = (char)(data[4 + (i / 7) % (size - 4)] & (i & 0xF0));
    std::vector<char> original(payload.begin() + 64, payload.begin() + 64 + (long)len);

    std::vector<char> out(len * 2 + 1024);
    XDR e;
    __zent_xdrmem_create(&e, out.data(), (u_int)out.size(), XDR_ENCODE);
    asm_handle h;
    asm_handle_reset(&h);
    h.bucketless = bucketless;
    Quit = 0;
    if (!asdf_output_section(&e, payload.data() + 64, (uint32_t)len, ASDF_DBDATA, &h,
                             n ? picked[0] : nullptr))
        __builtin_trap();
    asdf_hdr end{0, 0};
    char endbuf[32] = {};
    memcpy(endbuf + 8, &end, sizeof end);
    if (!asdf_write_section(&e, bucketless ? 0 : 8, reinterpret_cast<asdf_hdr *>(endbuf + 8),
                            nullptr))
        __builtin_trap();
    size_t used = XDR_GETPOS(&e);
    std::vector<char> wire(out.begin(), out.begin() + (long)used);

    // Damage: flips only in the bucketless form (piece prefixes would shift
    // positions), never in the outer header, nor in the 8 bytes the checksum
    // leaves uncovered, nor in padding.
    bool damaged = false;
    uint32_t outer = 0;
    memcpy(&outer, wire.data() + 4, 4);
    outer = ntohl(outer);
    for (size_t i = 4; bucketless && i + 1 < size && i < 4 + 2 * 8; i += 2) {
        size_t pos = 8 + (((size_t)data[i] << 8 | data[i + 1]) % (outer ? outer : 1));
        if (pos + 8 >= 8 + (size_t)outer || pos >= used)
            continue;
        wire[pos] ^= (char)(1u << (data[i] & 7));
        damaged = true;
    }
    if (data[size - 1] & 1) {
        wire.resize(wire.size() - (data[size - 1] >> 1) % (wire.size() + 1));
        damaged = true;
    }
    std::vector<char> block;
    bool got = read_all(wire, bucketless, &block);
    if (!damaged && (!got || block != original))
        __builtin_trap(); // an undamaged stream reads back whole
    if (got && summed && block != original)
        __builtin_trap(); // a checksummed block read as good is the one written
    return 0;
}
