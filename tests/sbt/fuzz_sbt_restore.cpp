// Fuzz target: the restore of a stored piece as the media manager would
// return it, read through the prologue check and the 2.0 read entry from a
// memory stream. Either the raw bytes, or a well-formed piece (prologue,
// blocks through a chosen wrapper chain, end section) then damaged. Every
// read delivers a whole block or fails with the end of data or a
// media-management error recorded for sbterror; an undamaged piece reads
// back whole, and a checksummed one never yields a block it did not hold.
#include <stddef.h>
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include <string>
#include <vector>

#include "client/asdf_frame.h"
#include "client/session.h"
#include "savestream/asdf_engine.h"
#include "savestream/asdf_wrap.h"
#include "sbt/sbt.h"
#include "sbt/sbterr.h"
#include "sbt/sbtio.h"
#include "sbt/vdxsd.h"
#include "util/vdxdirs.h"

using namespace vdx::sbt;

namespace {

std::string g_home;

void remove_home() {
    std::string cmd = "rm -rf '" + g_home + "'";
    if (system(cmd.c_str()) != 0)
        g_home.clear();
}

// A private product home: the error log of the failures goes there.
void setup_once() {
    if (!g_home.empty())
        return;
    const char *tmp = getenv("TMPDIR");
    std::string t = std::string(tmp != nullptr && *tmp != '\0' ? tmp : "/tmp") + "/vdxfuzzXXXXXX";
    if (mkdtemp(t.data()) == nullptr)
        abort();
    g_home = t;
    clu_set_specified_vdxdir(g_home.c_str());
    _vdx_set_errfallback_dir((g_home + "/").c_str());
    atexit(remove_home);
    unsetenv("VDX_DEBUG_FILE");
    yrk_dummy_init(nullptr);
    API_clnt_vsn = SBT_API_VERSION_20;
}

struct Outcome {
    std::vector<std::vector<char>> blocks;
    bool ended = false; // the end of data, as opposed to a failure
};

// Opens the stream as a piece for reading and reads it to its end.
Outcome restore(std::vector<char> &wire, int bs) {
    Outcome out;
    sbterr_t err = {0, 0};
    vdxsd_t *sd = nullptr;
    if (vdxora_sd_init(&err, "fuzzed piece", bs, VDXSD_READING, &sd) != 0)
        abort();
    sbt_io_reset();
    XDR x;
    __zent_xdrmem_create(&x, wire.data(), static_cast<u_int>(wire.size()), XDR_DECODE);
    long magic = 0;
    if (readprologue(&x, &magic) == 0) {
        bool v1 = static_cast<unsigned long>(magic) == VDXORA_MAGIC_V1;
        sd->sections = v1 ? 0 : 1;
        sd->section.bucketless = v1 ? 0 : 1;
        sd->xdrs = &x;
        sd->status = VDXSD_OPEN;
        sbtctx_t ctx = {};
        ctx.handle = 0;
        // Exactly the block size: a read past it is an overrun.
        std::vector<char> block(static_cast<size_t>(bs));
        for (int n = 0; n < 100000; n++) {
            clean_errmsg();
            if (sbtread2(&ctx, 0, block.data()) == 0) {
                out.blocks.push_back(block);
                continue;
            }
            int code = 0;
            char *native = nullptr, *utf8 = nullptr;
            if (sbterror(&ctx, 0, &code, &native, &utf8) != 0)
                __builtin_trap(); // a failed read leaves an error for Oracle
            if (code != SBT_ERROR_EOF && code != SBT_ERROR_MM)
                __builtin_trap();
            out.ended = code == SBT_ERROR_EOF;
            // Every further read fails as well.
            if (sbtread2(&ctx, 0, block.data()) != -1)
                __builtin_trap();
            break;
        }
    }
    XDR_DESTROY(&x);
    _vdx_sdfree(0);
    return out;
}

// A well-formed piece of the blocks: prologue, one section each through the
// chain, the end section.
std::vector<char> make_piece(const std::vector<std::vector<char>> &blocks, int bs,
                             asdf_wrapper *chain) {
    std::vector<char> out(64 * 1024 + blocks.size() * (static_cast<size_t>(bs) * 2 + 256));
    XDR e;
    __zent_xdrmem_create(&e, out.data(), static_cast<u_int>(out.size()), XDR_ENCODE);
    vdx_sc *sc = vdx_getsc();
    sc->sc_savetime = 1000;
    sc->sc_ssid = 77;
    sc->sc_written = 12;
    sc->sc_appid = 25;
    sc->sc_sfstart = nullptr;
    if (writeprologue(&e, "fuzzed piece", 1000) != 0)
        __builtin_trap();
    asm_handle h;
    init_section_state(&h);
    std::vector<char> payload(VDXSD_HEADROOM + static_cast<size_t>(bs) + 64);
    Quit = 0;
    for (const auto &b : blocks) {
        if (!asdf_output_section1(&e, payload.data() + VDXSD_HEADROOM, static_cast<uint32_t>(bs),
                                  0x3200, &h, chain, const_cast<char *>(b.data())))
            __builtin_trap();
    }
    char endbuf[32] = {};
    if (!asdf_write_section(&e, 0, reinterpret_cast<asdf_hdr *>(endbuf + 8), nullptr))
        __builtin_trap();
    out.resize(XDR_GETPOS(&e));
    XDR_DESTROY(&e);
    return out;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size);

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size < 4)
        return 0;
    setup_once();
    // Block sizes of 512 to 8192 bytes.
    int bs = 512 * (1 + (data[1] & 15));
    if ((data[0] & 1) == 0) {
        std::vector<char> wire(data + 2, data + size);
        restore(wire, bs);
        return 0;
    }
    // A chain from bits 1-3 in the order a backup piece uses, blocks of
    // generated bytes (the input cannot smuggle sections into them), then
    // damage.
    asdf_wrapper *chain = nullptr;
    bool summed = (data[0] & 2) != 0;
    if (summed) {
        PosixCRC_wrapper.next = nullptr;
        chain = &PosixCRC_wrapper;
    }
    if (data[0] & 4) {
        Compress_wrapper.next = chain;
        chain = &Compress_wrapper;
    }
    if (data[0] & 8) {
        Xlate_wrapper.next = chain;
        chain = &Xlate_wrapper;
    }
    size_t nblocks = 1 + (data[2] & 3);
    std::vector<std::vector<char>> blocks(nblocks, std::vector<char>(static_cast<size_t>(bs)));
    uint64_t x = 0x9E3779B97F4A7C15ull ^ (uint64_t(data[2]) << 8 | data[3]);
    for (auto &b : blocks)
        for (size_t i = 0; i < b.size(); i++) {
            x ^= x << 13;
            x ^= x >> 7;
            x ^= x << 17;
            // Runs of zeros give the compressor something to do.
            b[i] = (data[0] & 0x10) != 0 && (i / 64) % 2 == 0 ? 0 : static_cast<char>(x);
        }
    std::vector<char> wire = make_piece(blocks, bs, chain);

    // Damage past the prologue's first word: bit flips, then a cut.
    bool damaged = false;
    for (size_t i = 4; i + 2 < size && i < 4 + 3 * 6; i += 3) {
        size_t pos =
            4 + ((static_cast<size_t>(data[i]) << 8 | data[i + 1]) * 31) % (wire.size() - 4);
        char bit = static_cast<char>(1u << (data[i + 2] & 7));
        if ((data[i + 2] & 0x80) == 0)
            continue;
        wire[pos] ^= bit;
        damaged = true;
    }
    if (data[3] & 1) {
        wire.resize(wire.size() - 1 - (data[3] >> 1) % wire.size());
        damaged = true;
    }
    Outcome got = restore(wire, bs);
    if (!damaged && (!got.ended || got.blocks != blocks))
        __builtin_trap(); // an undamaged piece reads back whole
    // A checksummed block read as good is the one written, but for its last
    // 8 bytes, which the stored format leaves outside the checksum (behind a
    // compressor they may be anywhere in the block).
    bool compressed = (data[0] & 4) != 0;
    for (size_t k = 0; summed && !compressed && k < got.blocks.size(); k++)
        if (k >= blocks.size() ||
            memcmp(got.blocks[k].data(), blocks[k].data(), static_cast<size_t>(bs) - 8) != 0)
            __builtin_trap();
    return 0;
}
