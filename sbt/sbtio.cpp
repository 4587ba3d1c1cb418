// Writing and reading the blocks of a backup piece: one block becomes one
// section of database data; a read delivers exactly one block, assembled from
// as many sections (or older raw chunks) as it takes, the surplus kept.
#include "sbt/sbtio.h"

#include <cstring>
#include <unistd.h>

#include "client/asdf_frame.h"
#include "client/names.h"
#include "client/session.h"
#include "savestream/asdf_engine.h"
#include "savestream/asdf_wrap.h"
#include "sbt/sbterr.h"
#include "sbt/sbtwork.h"

using namespace vdx::sbt;

namespace {

// Section kind of database data.
constexpr typevers kOracleData = 0x3200;
// Largest chunk of the older raw stream.
constexpr u_int kV1Chunk = 9000;

// Surplus of the last section read. ptr is borrowed from the reader's memory and is not freed
// here; the surplus must be used up before another section is read, which may overwrite it. total
// adds up the bytes delivered to callers since it was last zeroed.
struct {
    char *ptr;
    int count;
    long long total;
} sbt_readcache = {nullptr, 0, 0};

// Passed to xdr_fastbytes for each older chunk. A cached surplus may point into it, so it has to
// keep its content between two reads.
char v1_buffer[kV1Chunk];

} // namespace

// The cache pointer is dropped, not freed, because it is borrowed. Quit is cleared since asdf_save
// raises it on a failure and does not lower it again.
void sbt_io_reset(void) {
    sbt_readcache.ptr = nullptr;
    sbt_readcache.count = 0;
    sbt_readcache.total = 0;
    Quit = 0;
    cs_flag = 0;
}

VDX_BEGIN_DECLS

int cs_flag = 0;

int cs_check(void) {
    return cs_flag;
}

// asdf_save, asdf_restore and v1_restore call this on entry, and each of their exits has to call
// cs_end, or cs_check would go on reporting a transfer. It is a plain flag, not a counter, so the
// pairs cannot be nested.
void cs_start(void) {
    cs_flag = 1;
}

void cs_end(void) {
    cs_flag = 0;
}

// Returns 0 or -1. The details of a failure go out with a local error record; do_sbtwrite then
// reports 7042 through the caller's own.
int asdf_save(void *block, vdxsd_t *sd) {
    cs_start();
    // Benchmark mode sends the raw block to benchfd, without a section header or wrappers.
    if (sd->benchmark) {
        ssize_t w = write(sd->benchfd, block, static_cast<size_t>(sd->blksize));
        (void)w;
        cs_end();
        return 0;
    }
    // The chain is built from its tail, each enabled wrapper going in front of those before it.
    // With all three on it reads Xlate, Compress, PosixCRC; with compression alone it is Compress
    // with a null next. The wrapper objects are shared, so next is set on each use and no link
    // from an earlier piece survives.
    asdf_wrapper *chain = nullptr;
    if (sd->checksum) {
        PosixCRC_wrapper.next = nullptr;
        chain = &PosixCRC_wrapper;
    }
    if (sd->compress) {
        Compress_wrapper.next = chain;
        chain = &Compress_wrapper;
    }
    if (sd->xlate) {
        Xlate_wrapper.next = chain;
        chain = &Xlate_wrapper;
    }
    int ok = asdf_output_section1(sd->xdrs, sd->payload, static_cast<uint32_t>(sd->blksize),
                                  kOracleData, &sd->section, chain, block);
    // Bytes that never reached the media manager make the piece incomplete:
    // the write fails now rather than the piece being reported good later.
    vdx_sc *sc = vdx_getsc();
    if (ok && !sc->sc_media_failed) {
        cs_end();
        return 0;
    }
    _vdx_debug("asdf_save: asdf_ouput_section failed");
    _vdx_debug("asdf_save: additional information: xdr=0x%p: bp=0x%p: send_len=%d: type=%lu: "
               "fhand=0x%p: wrapper=0x%p: directp=0x%p",
               static_cast<void *>(sd->xdrs), static_cast<void *>(sd->payload), sd->blksize,
               static_cast<unsigned long>(kOracleData), static_cast<void *>(&sd->section),
               static_cast<void *>(chain), block);
    sbterr_t local = {0, 0};
    _vdx_error(&local, SBT_ERROR_MM, 0,
               sbt_msg(136, "asdf_ouput_section() failed\nxdr=0x%p: bp=0x%p: send_len=%d: "
                            "type=%lu: fhand=0x%p: wrapper=0x%p: directp=0x%p"),
               static_cast<void *>(sd->xdrs), static_cast<void *>(sd->payload), sd->blksize,
               static_cast<unsigned long>(kOracleData), static_cast<void *>(&sd->section),
               static_cast<void *>(chain), block);
    Quit = 1;
    cs_end();
    return -1;
}

// Returns the data length with *payload set, 0 at the end of the data or -1 on an error; *payload
// is untouched in the last two cases. The data stays in memory of the save-stream layer, so the
// caller copies it and does not free it.
int asdf_restore(XDR *xdrs, char **payload, asm_handle *section) {
    cs_start();
    asm_t *a = vdx::savestream::asm_state();
    asdf_hdr *hp = nullptr;
    // Both calls below receive the address of body and may move it, so it points to the data only
    // after the unwrapping.
    char *body = a->Buf1p;
    int result;
    if (!asdf_read_section(xdrs, section->bucketless, 1, &hp, &a->Buf1allocp, &body, &a->Buf1len)) {
        _vdx_debug("asdf_restore: asdf_read_section error");
        _vdx_debug("asdf_restore: additional information: ");
        sbterr_t local = {0, 0};
        _vdx_error(&local, SBT_ERROR_MM, 0,
                   sbt_msg(124, "asdf_read_section error\nxdrs: 0x%p, f->bucketless: %d header: "
                                "0x%p, asm_t_varp->Buf1allocp: 0x%p bp: 0x%p, "
                                "asm_t_varp->Buf1len: 0x%x"),
                   static_cast<void *>(xdrs), section->bucketless, static_cast<void *>(hp),
                   static_cast<void *>(a->Buf1allocp), static_cast<void *>(body), a->Buf1len);
        cs_end();
        return -1;
    }
    // A section type below 0x100 marks the end of the stream and is no error; kOracleData, 0x3200,
    // lies above that limit.
    if (hp->type < 0x100) {
        _vdx_debug("asdf_restore: notice: asdf_unwrap_section: no more data");
        cs_end();
        return 0;
    }
    // The handle outlives this call, and the tests below take any other status as a failure of
    // this section, so it has to start from a known value.
    section->status = ASM_STATUS_WELL;
    asdf_hdr *inner = asdf_unwrap_section(hp, section, &body, a);
    // A checksum that does not match leaves a warning: the block is not
    // delivered as good data.
    if (inner != nullptr && section->status == ASM_STATUS_WELL) {
        if (inner->type == kOracleData) {
            _vdx_debug("asdf_restore: section length: %lu",
                       static_cast<unsigned long>(inner->length));
            *payload = body;
            result = static_cast<int>(inner->length);
        } else {
            _vdx_debug("asdf_restore: invalid section: typevers %lu expected %d",
                       static_cast<unsigned long>(inner->type), static_cast<int>(kOracleData));
            sbterr_t local = {0, 0};
            _vdx_error(&local, SBT_ERROR_MM, 0, sbt_msg(125, "%s: invalid data block type: %lu"),
                       "Sbtread", static_cast<unsigned long>(inner->type));
            result = -1;
        }
    } else if (inner == nullptr && section->status == ASM_STATUS_WELL) {
        _vdx_debug("asdf_restore: notice: asdf_unwrap_section: no more data");
        result = 0;
    } else {
        // Any bad status ends here, whether or not the unwrapping produced a section.
        _vdx_debug("asdf_restore: error: asdf_unwrap_section decode failed");
        sbterr_t local = {0, 0};
        _vdx_error(&local, SBT_ERROR_MM, 0, sbt_msg(53, "%s: error decoding section"), "Sbtread");
        result = -1;
    }
    cs_end();
    return result;
}

// Gives the same kinds of result as asdf_restore, so do_sbtread can use either one. In this stream
// a flag precedes each chunk: true announces a chunk, false ends the data.
int v1_restore(XDR *xdrs, char **payload) {
    cs_start();
    bool_t more = FALSE;
    int result;
    if (!__zent_xdr_bool(xdrs, &more)) {
        _vdx_debug("v1_restore: error: decoding more flag xdrs=0x%p", static_cast<void *>(xdrs));
        result = -1;
    } else if (!more) {
        _vdx_debug("v1_restore: notice: no more data");
        result = 0;
    } else {
        // Goes in as the largest length to accept and is read afterwards as the length of the
        // chunk.
        u_int len = kV1Chunk;
        char *p = xdr_fastbytes(xdrs, v1_buffer, &len);
        if (p == nullptr) {
            _vdx_debug("v1_restore: error: xdr_fastbytes failed xdrs=0x%p",
                       static_cast<void *>(xdrs));
            result = -1;
        } else {
            *payload = p;
            result = static_cast<int>(len);
        }
    }
    cs_end();
    return result;
}

// Checks the start-up, the handle, the block and the mode in that order, and hands the block to
// asdf_save only when all four pass. No length is passed: the block must hold the blksize bytes
// set in the descriptor.
int do_sbtwrite(sbterr_t *err, int handle, void *block) {
    _vdx_debug("%s: bs=%p, sd=%d, buf=%p", "Sbtwrite", static_cast<void *>(err), handle, block);
    if (yrk_init(err, "Sbtwrite", 7044) != 0)
        return -1;
    vdxsd_t *sd = _vdx_sdtovdxsd(handle);
    if (sd == nullptr) {
        _vdx_error(err, 7040, 0, sbt_msg(13, "%s: stream descriptor is invalid: %d"), "Sbtwrite",
                   handle);
        return -1;
    }
    if (block == nullptr) {
        _vdx_error(err, 7044, 0, sbt_msg(137, "%s: invalid NULL block"), "Sbtwrite");
        return -1;
    }
    if (sd->mode != VDXSD_WRITING) {
        _vdx_debug("%s: not open for writing: %d", "Sbtwrite", handle);
        _vdx_error(err, 7040, 0, sbt_msg(63, "%s: not open for writing"), "Sbtwrite");
        return -1;
    }
    if (asdf_save(block, sd) < 0) {
        _vdx_debug("%s: asdf_save() failed", "Sbtwrite");
        _vdx_error(err, 7042, 0, sbt_msg(64, "%s: asdf_save failed"), "Sbtwrite");
        return -1;
    }
    return 0;
}

// Fills block with exactly blksize bytes and returns 0, or returns -1. The cached surplus is used
// first, then sections or chunks are read until the block is full. After a -1 from the loop the
// block may already hold some bytes, which do not count as data.
int do_sbtread(sbterr_t *err, int handle, void *block) {
    if (yrk_init(err, "Sbtread", 7065) != 0)
        return -1;
    vdxsd_t *sd = _vdx_sdtovdxsd(handle);
    if (sd == nullptr) {
        _vdx_debug("%s: invalid backup file handle: %d", "Sbtread", handle);
        _vdx_error(err, 7060, 0, sbt_msg(126, "%s: invalid backup file handle: %d"), "Sbtread",
                   handle);
        return -1;
    }
    // Comes before the tests of block and mode, so a further read on an ended piece gives 7063,
    // while the read that met the end gave 7061.
    if (sd->status == VDXSD_ENDED) {
        // The code alone in the record; the 2.0 caller still gets an error
        // from sbterror rather than none.
        sbterr_t local = {7063, 0};
        if (err != nullptr)
            err->sbterrcode = 7063;
        sbt11_errcode_to_sbt20(&local);
        save_sbt11_errmsg("Sbtread: read after the end of data");
        return -1;
    }
    if (block == nullptr) {
        _vdx_error(err, 7065, 0, sbt_msg(127, "%s: invalid NULL block"), "Sbtread");
        return -1;
    }
    if (sd->mode != VDXSD_READING) {
        _vdx_error(err, 7060, 0, sbt_msg(55, "%s: %s not open for reading"), "Sbtread", sd->name);
        return -1;
    }
    char *out = static_cast<char *>(block);
    int b = sd->blksize;
    int n = 0;
    // The surplus precedes whatever the stream delivers next, so it has to go out first to keep
    // the bytes in order.
    if (sbt_readcache.ptr != nullptr && sbt_readcache.count > 0) {
        int k = sbt_readcache.count < b ? sbt_readcache.count : b;
        xdrcopy(sbt_readcache.ptr, out, static_cast<size_t>(k));
        sbt_readcache.total += k;
        // Strictly more than one block: with exactly b bytes left, the cache is emptied below, n
        // becomes b and the loop does not run.
        if (sbt_readcache.count > b) {
            sbt_readcache.count -= b;
            sbt_readcache.ptr += b;
            _vdx_debug("%s: %d bytes still cached", "Sbtread", sbt_readcache.count);
            return 0;
        }
        sbt_readcache.count = 0;
        sbt_readcache.ptr = nullptr;
        n = k;
    }
    while (n < b) {
        char *payload = nullptr;
        int h = sd->sections ? asdf_restore(sd->xdrs, &payload, &sd->section)
                             : v1_restore(sd->xdrs, &payload);
        if (h == 0) {
            // Makes later reads stop at the status test above instead of asking the stream again
            // past its end.
            sd->status = VDXSD_ENDED;
            sbt_readcache.total = 0;
            // Only an end on a block boundary is the normal end; it is reported by the code alone,
            // without a message.
            if (n == 0) {
                if (err != nullptr)
                    err->sbterrcode = 7061;
                return -1;
            }
            // The stream ended inside a block: the piece is short, not done.
            _vdx_debug("%s: end of data after %d of %d bytes", "Sbtread", n, b);
            _vdx_error(err, 7060, 0, sbt_msg(54, "%s: read section error"), "Sbtread");
            return -1;
        }
        if (h < 0) {
            sd->status = VDXSD_ENDED;
            _vdx_debug("%s: read section error", "Sbtread");
            _vdx_error(err, 7060, 0, sbt_msg(54, "%s: read section error"), "Sbtread");
            sbt_readcache.total = 0;
            return -1;
        }
        _vdx_debug("%s: bytes returned: %d", "Sbtread", h);
        // With b = 4096 and sections of 6000 bytes, the first read delivers 4096 and caches 1904.
        // The second takes those 1904, needs 2192 from the next section, and so caches 6000 - 2192
        // = 3808 starting at payload + 2192. The cache must be set before h is cut down to the
        // part that still fits.
        if (n + h > b) {
            sbt_readcache.ptr = payload + (b - n);
            sbt_readcache.count = n + h - b;
            _vdx_debug("%s: data needs to be cached: %d > %d", "Sbtread", n + h, b);
            h = b - n;
        }
        // xdrcopy takes the source first and the destination second, the reverse of memcpy.
        xdrcopy(payload, out + n, static_cast<size_t>(h));
        sbt_readcache.total += h;
        n += h;
    }
    _vdx_debug("%s: bytes read this call: %d", "Sbtread", n);
    return 0;
}

VDX_END_DECLS
