// A chunk area in private memory with a layout of the test's choosing, and
// the item stream of an immediate recover written by hand.
#ifndef VDX_TESTS_CLIENT_ISAVE_TEST_UTIL_H
#define VDX_TESTS_CLIENT_ISAVE_TEST_UTIL_H

#include <stdint.h>

#include <cstring>
#include <string>

#include "client/isave.h"
#include "client/isave_int.h"

namespace isavetest {

struct Layout {
    uint32_t doff = 512, recsize = 1024, count = 4, rechdr = 16, chdr = 16;
};

// A private segment of len bytes whose header (at offset 0) holds the layout;
// record i is filled with bytes i*37 + j.
inline shmem_t *fake_area(uint32_t len, const Layout &l) {
    shmem_t *seg = nullptr;
    if (shmem_create(0, len, 256, 0, &seg) != nullptr)
        return nullptr;
    std::memset(seg->address, 0, len);
    auto *w = reinterpret_cast<uint32_t *>(seg->address);
    if (len >= 4 * ICHUNK_W_INUSE) {
        w[ICHUNK_W_ACTIVE] = 1;
        w[ICHUNK_W_DATAOFF] = l.doff;
        w[ICHUNK_W_RECSIZE] = l.recsize;
        w[ICHUNK_W_RECCOUNT] = l.count;
        w[ICHUNK_W_RECHDR] = l.rechdr;
        w[ICHUNK_W_CHUNKHDR] = l.chdr;
    }
    for (uint64_t i = l.doff; i < len; ++i) {
        uint64_t rec = (i - l.doff) / (l.recsize ? l.recsize : 1);
        seg->address[i] = static_cast<char>(rec * 37 + (i - l.doff) % (l.recsize ? l.recsize : 1));
    }
    return seg;
}

// Items of the reply stream, big-endian as on the wire.
struct Items {
    std::string bytes;
    Items &word(uint32_t v) {
        char b[4] = {char(v >> 24), char(v >> 16), char(v >> 8), char(v)};
        bytes.append(b, 4);
        return *this;
    }
    Items &chunk(uint32_t rec, uint32_t off, uint32_t len) {
        return word(1).word(0).word(IREC_CHUNK).word(0xFFFFFFFFu).word(rec).word(off).word(len);
    }
    Items &inline_data(const std::string &d) {
        word(1).word(0).word(IREC_INLINE).word(static_cast<uint32_t>(d.size()));
        bytes += d;
        bytes.append((4 - d.size() % 4) % 4, '\0');
        return *this;
    }
    Items &release() { return word(1).word(0).word(IREC_RELEASE); }
    Items &end() { return word(0); }
};

// An immediate recover stream over the items in wire (decoded through mem)
// that reads from seg, which it takes; null when the area is refused.
inline XDR *open_items(std::string &wire, XDR *mem, shmem_t *seg) {
    __zent_xdrmem_create(mem, wire.data(), static_cast<u_int>(wire.size()), XDR_DECODE);
    XDR *in = xdrimmediate_create(mem);
    ichunk_area a{};
    a.ia_seg = seg;
    std::string why;
    if (in == nullptr || !vdx::client::check_area(&a, 0, 0, false, &why) ||
        !vdx::client::irec_use_area(in, &a)) {
        vdx::client::unmap_area(&a);
        xdrimmediate_detach(in);
        return nullptr;
    }
    return in;
}

} // namespace isavetest

#endif
