// Fuzz target: sections read from untrusted bytes in either framing (first
// byte: framing, inline and allowance choice), each read section encoded
// again and read back to the same header and body.
#include <stddef.h>
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include <vector>

#include "client/asdf_frame.h"

namespace {

// Owns raw alone; aligned is not freed separately. The reader gets all three fields by address, so
// one Buf can serve several sections.
struct Buf {
    char *raw = nullptr;
    char *aligned = nullptr;
    u_int size = 0;
    ~Buf() { free(raw); }
};

void check_again(const asdf_hdr &h, const char *body, int bucketless, u_int allowance) {
    // Room in front for piece prefixes and behind for padding.
    std::vector<char> sec(16 + 8 + (size_t)h.length + 8);
    // The header sits at offset 16 and the body at 24, directly behind its 8 bytes, as the writer
    // takes only the header's address.
    asdf_hdr *out = reinterpret_cast<asdf_hdr *>(sec.data() + 16);
    *out = h;
    if (h.length != 0)
        memcpy(sec.data() + 24, body, h.length);
    // Leaves 16 bytes for each piece of 8192 and some spare: a body of 20000 gets 20000 + 64 + 16
    // * 4 = 20128 bytes.
    std::vector<char> wire((size_t)h.length + 64 + 16 * ((size_t)h.length / 8192 + 2));
    XDR e;
    __zent_xdrmem_create(&e, wire.data(), (u_int)wire.size(), XDR_ENCODE);
    if (!asdf_write_section(&e, bucketless ? 0 : allowance, out, nullptr))
        __builtin_trap();
    u_int used = XDR_GETPOS(&e);
    XDR d;
    __zent_xdrmem_create(&d, wire.data(), used, XDR_DECODE);
    Buf b;
    asdf_hdr *hp = nullptr;
    if (!asdf_read_section(&d, bucketless, 0, &hp, &b.raw, &b.aligned, &b.size))
        __builtin_trap();
    // Besides the same header, the reader must consume exactly the bytes written, padding
    // included.
    if (hp->type != h.type || hp->length != h.length || XDR_GETPOS(&d) != used)
        __builtin_trap();
    if (h.length != 0 && memcmp(b.aligned, body, h.length) != 0)
        __builtin_trap();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size);

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size == 0)
        return 0;
    int bucketless = data[0] & 1;
    int inl = (data[0] >> 1) & 1;
    // Gives multiples of four from 8 to 68. A first byte of 0x0B means bucketless, inline allowed
    // and an allowance of 16.
    u_int allowance = 8u + 4u * ((data[0] >> 2) & 15);
    std::vector<char> in(data + 1, data + size);
    XDR x;
    __zent_xdrmem_create(&x, in.data(), (u_int)in.size(), XDR_DECODE);
    Buf b;
    // b is kept across the rounds, so later sections meet a buffer left by earlier ones; 64 rounds
    // bound the work per input.
    for (int n = 0; n < 64; ++n) {
        asdf_hdr *hp = nullptr;
        char *body = nullptr;
        u_int first = 0;
        // Refused input is an ordinary end; only a section that was accepted must survive
        // check_again().
        if (!asdf_read_section_header(&x, bucketless, &first, &hp, &b.raw, &b.aligned, &b.size))
            break;
        body = b.aligned;
        if (!asdf_read_section_body(&x, bucketless, first, inl, &hp, &body))
            break;
        asdf_hdr h = *hp;
        if (h.length > 0 && body == nullptr)
            __builtin_trap();
        check_again(h, body, bucketless, allowance);
        // With buckets, an empty section of type 0 ends the run, after it too has been checked.
        if (h.type == 0 && h.length == 0 && !bucketless)
            break;
    }
    return 0;
}
