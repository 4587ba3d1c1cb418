// One direct save through the session and the section framing, shared by
// the benchmarks that save into the stand-in media manager.
#ifndef VDX_BENCH_BENCH_SAVE_H
#define VDX_BENCH_BENCH_SAVE_H

#include <cstddef>
#include <cstdint>
#include <vector>

#include "client/asdf_frame.h"
#include "client/savefile.h"
#include "client/vdxsess.h"

#ifdef VDX_BENCH_STANDIN
#include "bench_standin.h"
#endif

namespace vdxbench {

constexpr size_t kWrite = 256 * 1024;

// One piece of `total` bytes in sections of kWrite bytes; false on failure.
// *immediate tells whether the stream went through shared memory.
// A direct save session for the piece; null when it does not start.
inline vdx_sc *start_direct(const char *piece, bool *immediate) {
    if (vdx_init("localhost") != nullptr)
        return nullptr;
    uint32_t when = 0;
    int direct = 0;
    if (vdx_start("benchhost", piece, 25, CTX_SAVE, 0, 0x7FFFFFFF, &when, nullptr, 0, nullptr, 1,
                  &direct) != nullptr ||
        !direct) {
        vdx_exit();
        return nullptr;
    }
    vdx_sc *sc = vdx_getsc();
    if (immediate != nullptr)
        *immediate = sc->sc_isave != nullptr;
    return sc;
}

inline bool direct_save(size_t total, bool *immediate = nullptr) {
    vdx_sc *sc = start_direct("bench_piece", immediate);
    if (sc == nullptr)
        return false;
    sfhead h{};
    h.sf_magic = SF_MAGIC_32;
    h.sf_sr.sr_name = const_cast<char *>("bench_piece");
    bool ok = xdr_sfhead(&sc->sc_xdrs, &h);
    // One section buffer reused: header, body and the framing's slack.
    static std::vector<uint32_t> buf((8 + kWrite + 8) / 4, 0x5a5a5a5a);
    for (size_t done = 0; ok && done < total; done += kWrite) {
        auto *hdr = reinterpret_cast<asdf_hdr *>(buf.data());
        hdr->type = 0x3200;
        hdr->length = static_cast<uint32_t>(kWrite);
        ok = asdf_write_section(&sc->sc_xdrs, 0, hdr, nullptr) == 1;
    }
    ok = ok && savefile_fini(&sc->sc_xdrs, 1, nullptr);
    ctxstatus st{};
    errinfo *e = vdx_end(&st);
    return ok && e == nullptr;
}

} // namespace vdxbench

#endif
