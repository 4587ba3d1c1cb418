// File-data sections: writing a file's bytes with holes left out, and the
// handlers that put them back or compare them on recover and verify.
#include "savestream/filedata.h"

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <sys/stat.h>

#include "client/asdf_frame.h"
#include "client/isave.h"
#include "client/session.h"
#include "rpc/xdr_int.h"
#include "rpc/xdr_stream.h"
#include "savestream/asdf_engine.h"
#include "savestream/directive.h"
#include "savestream/fileops.h"
#include "savestream/walk.h"
#include "util/catalog.h"
#include "util/errinfo.h"
#include "util/print.h"

using namespace vdx::savestream;

int Skip_holes = 0;

namespace {

// A pending hole is carried on at once when it reaches this many bytes, so
// that it always fits the section's 32-bit hole word.
constexpr uint64_t hole_carry = uint64_t{1} << 31;
constexpr size_t io_unit = 65536;

using vdx::rpc::xdr::load_be32;
using vdx::rpc::xdr::store_be32;

int warn_status(const asm_recover_ctx *ctx) {
    return ctx != nullptr && ctx->strict ? ASM_STATUS_ERROR : ASM_STATUS_WARNING;
}

std::string num(zt_uint64_t v) {
    return std::to_string(v);
}

const char *state_name() {
    return asm_state()->Name;
}

void tables() {
    if (asm_read_func == nullptr || asm_write_func == nullptr || asm_lseek_func == nullptr)
        file_init();
}

// Counts a recover error once per file and raises the status.
void recover_failed(const asm_recover_ctx *ctx, asm_handle *h) {
    if (h->status == ASM_STATUS_WELL)
        incrRecovererrp();
    raise_status(h, warn_status(ctx));
}

// Offset of the first non-zero byte of p[0, n), or n; eight bytes a step.
size_t first_nonzero(const char *p, size_t n) {
    size_t i = 0;
    for (; i + 32 <= n; i += 32) {
        uint64_t w[4];
        std::memcpy(w, p + i, 32);
        if ((w[0] | w[1] | w[2] | w[3]) != 0)
            break;
    }
    for (; i < n; ++i)
        if (p[i] != 0)
            return i;
    return n;
}

bool all_zero(const char *p, size_t n) {
    return first_nonzero(p, n) == n;
}

// The hole word and data length of a file-data section; false when the
// section is too short to hold the hole word.
bool split_data(const asdf_hdr *section, const char *payload, zt_uint64_t offset, uint32_t *hole,
                size_t *n) {
    if (section->length < 4) {
        printerr(asm_cat(19, "internal error: expected %lu bytes, but got %lu\n"), 4UL,
                 (unsigned long)section->length);
        return false;
    }
    *hole = load_be32(payload);
    *n = section->length - 4;
    if (*hole > 0)
        dprintf(3, "rel offset %lu before data block of %lu bytes ending at offset %s\n",
                (unsigned long)*hole, (unsigned long)*n, num(offset + *hole + *n).c_str());
    return true;
}

// One 0x0100 section: the hole word goes into the 4 bytes in front of run.
// deferred is ASDF_BODY_IMMEDIATE when run lies in the shared chunk record.
bool output_run(asm_savectx *ctx, asm_handle *h, char *run, size_t length, uint32_t hole,
                void *deferred = nullptr) {
    store_be32(run - 4, hole);
    asdf_wrapper *chain = ctx->settings != nullptr ? ctx->settings->wrappers : nullptr;
    return asdf_output_section1(ctx->xdrs, run - 4, (uint32_t)length + 4, ASDF_FILEDATA, h, chain,
                                deferred) == 1;
}

// The pending hole as sections without data, down to below hole_carry.
bool carry_hole(asm_savectx *ctx, asm_handle *h, char *area, uint64_t *reloff) {
    while (*reloff >= hole_carry) {
        uint32_t part = *reloff > UINT32_MAX ? UINT32_MAX : (uint32_t)*reloff;
        dprintf(3, "reloff = %lu, output offset in empty asdf section.\n", (unsigned long)part);
        if (!output_run(ctx, h, area, 0, part))
            return false;
        *reloff -= part;
    }
    return true;
}

// The read side of a file's save: the buffer behind the reserve, the
// module's options applied for the file (the verbosity restored after), and
// reads through the save settings' read operation or the table's.
struct FileReader {
    asm_savectx *ctx;
    asm_handle *h;
    char *area = nullptr;
    size_t arealen = 0;
    int verbosity = Vflag;
    bool regular = false;

    FileReader(asm_savectx *c, asm_handle *hd) : ctx(c), h(hd) {
        unsigned int buflen = 0;
        char *buf = get_read_buf(h, &buflen, ASDF_READ_RESERVE);
        if (buf == nullptr) {
            raise_status(h, ASM_STATUS_ERROR);
            return;
        }
        area = buf + ASDF_READ_RESERVE;
        arealen = buflen - ASDF_READ_RESERVE;
        if (ctx->asmlist != nullptr && ctx->asmlist->next != nullptr)
            handle_internal_args(ctx->asmlist->next);
        regular = h->statp != nullptr && S_ISREG(h->statp->st.st_mode);
    }
    ~FileReader() { Vflag = verbosity; }
    FileReader(const FileReader &) = delete;
    FileReader &operator=(const FileReader &) = delete;

    ssize_t read() { return read_into(area, arealen); }
    ssize_t read_into(char *buf, size_t len) {
        savestate *ss = ctx->settings;
        ssize_t got;
        do {
            got = ss != nullptr && ss->read != nullptr ? ss->read(h, buf, (long)len)
                                                       : asm_read_func(h, buf, len);
        } while (got < 0 && errno == EINTR);
        return got;
    }
};

// Blocks of an immediate save read straight into the shared chunk record,
// behind room for the section headers, and committed there without a copy.
// A block has the size of the copying path's, so that the stream does not
// depend on the form that carries it; when the record cannot give that much
// even after a fresh one is taken, the block goes the copying way.
struct SharedBlocks {
    bool on = false;
    u_int headroom = 12;
    u_int wrapbytes = 0; // headers the in-place wrappers put in front
    size_t want = 0;
    char *buf = nullptr; // the held place in the record, nothing committed yet

    SharedBlocks(asm_savectx *ctx, asm_handle *h, size_t blocklen) : want(blocklen) {
        if (!is_immediate_save() || !h->bucketless || Noiread > 0 ||
            ctx->xdrs != &vdx_getsc()->sc_xdrs || blocklen == 0 || blocklen >= hole_carry)
            return;
        const asdf_wrapper *chain = ctx->settings != nullptr ? ctx->settings->wrappers : nullptr;
        for (const asdf_wrapper *w = chain; w != nullptr; w = w->next) {
            if (!w->inplace)
                return;
            wrapbytes += w->hdrbytes + w->extrabytes;
        }
        // A hole carried in front of a run must fit the zeros before it,
        // which are at least a minimum hole (chunk header + 69 bytes).
        if (2 * wrapbytes + 27 > 69)
            return;
        headroom = wrapbytes + (chain != nullptr ? 2 * Vdx_ichunk_headersz : 0) + 12;
        on = true;
    }

    // The held place, or a new one of the block size; null: copy instead.
    char *take() {
        if (!on || buf != nullptr)
            return buf;
        // A save-set cut-off writes the continuation's header where the
        // stream stands, over a block still waiting in the record: near the
        // cut-off, blocks are copied.
        vdx_t *vt = vdx_get_t();
        if (vt->vt_direct &&
            vt->vt_sc.sc_written + 2 * uint64_t{want} + 1024 >= vt->vt_sc.sc_cutoff)
            return nullptr;
        for (int tries = 0; tries < 2; ++tries) {
            char *b = nullptr;
            u_int len = (u_int)want;
            if (get_immediate_buf(&b, &len, headroom, 0) != 1)
                return nullptr;
            if (len >= want)
                return buf = b;
            // Too little left in this record: finish it and ask again.
            if (tries == 0 && xdrfr_flush(&vdx_getsc()->sc_xdrs) < 0)
                return nullptr;
        }
        return nullptr;
    }
    void *deferred(const char *block) const {
        return on && block != nullptr && block == buf ? ASDF_BODY_IMMEDIATE : nullptr;
    }
};

} // namespace

VDX_BEGIN_DECLS

int asdf_output_seek(asm_savectx *ctx, asm_handle *h, zt_uint64_t offset) {
    char mem[ASDF_PAYLOAD_HEADROOM + 8 + 8] = {};
    char *payload = mem + ASDF_PAYLOAD_HEADROOM;
    store_be32(payload, (uint32_t)(offset >> 32));
    store_be32(payload + 4, (uint32_t)offset);
    dprintf(3, "absolute seek offset of %s\n", num(offset).c_str());
    if (asdf_output_section1(ctx->xdrs, payload, 8, ASDF_SEEK, h, nullptr, nullptr) != 1) {
        raise_status(h, ASM_STATUS_ERROR);
        return 0;
    }
    return 1;
}

char *get_read_buf(asm_handle *h, unsigned int *length_out, unsigned int reserve) {
    asm_t *a = asm_state();
    if (a->Buf1allocp == nullptr || a->Buf1len < Vdx_read_size + ASDF_READ_RESERVE) {
        if (!alloc_buffer(Vdx_read_size + ASDF_READ_RESERVE, &a->Buf1allocp, &a->Buf1p,
                          &a->Buf1len)) {
            raise_status(h, ASM_STATUS_ERROR);
            if (length_out != nullptr)
                *length_out = 0;
            return nullptr;
        }
    } else {
        do_alignment(&a->Buf1allocp, &a->Buf1p);
    }
    unsigned int length = a->Buf1len;
    if (length > reserve && length - reserve > 8192)
        length = reserve + ((length - reserve) & ~8191u);
    if (length_out != nullptr)
        *length_out = length;
    return a->Buf1p;
}

void skip_zeroes(asm_handle *h, char *buffer, size_t n, zt_uint64_t offset, char **start_out,
                 size_t *length_out) {
    tables();
    uint64_t bs = 8192;
    if (h != nullptr && h->statp != nullptr && stat_get_stblksize_func != nullptr) {
        long b = stat_get_stblksize_func(h->statp);
        if (b > 0)
            bs = (uint64_t)b;
    }
    // A hole shorter than this is kept: splitting the run would cost more
    // than it saves, and an immediate save needs room for a chunk header.
    const size_t minhole = (size_t{Vdx_ichunk_headersz} + 72) & ~size_t{3};
    *start_out = nullptr;
    *length_out = 0;
    // The run starts at the first non-zero 32-bit word.
    size_t first = first_nonzero(buffer, n) & ~size_t{3};
    if (first >= n)
        return;
    size_t start = first < minhole ? 0 : first;
    // Block boundaries lie at file offsets that are multiples of bs.
    uint64_t at = offset + start;
    size_t pos = (size_t)((at / bs + 1) * bs - offset);
    while (pos < n) {
        size_t end = pos + minhole < n ? pos + minhole : n;
        if (all_zero(buffer + pos, end - pos))
            break;
        pos += (size_t)bs;
    }
    if (pos > n)
        pos = n;
    *start_out = buffer + start;
    *length_out = pos - start;
}

int asdf_save_data(asm_savectx *ctx, void *, asm_handle *h) {
    tables();
    savestate *ss = ctx->settings;
    const char *name = ctx->name != nullptr ? ctx->name : "";
    int strict_status = ctx->strict ? ASM_STATUS_ERROR : ASM_STATUS_WARNING;
    FileReader in(ctx, h);
    if (in.area == nullptr)
        return h->status;
    char *const area = in.area;
    const size_t arealen = in.arealen;
    SharedBlocks shared(ctx, h, arealen);
    const int holes = ss != nullptr ? ss->holes : 0;
    const bool scan = (holes == 1 && Skip_holes <= 0) || holes >= 2;
    const bool regular = in.regular;
    uint64_t reloff = 0;
    bool last = false;

    // A section without data bytes (or with the one closing zero byte),
    // placed in a fresh shared place when there is one, else copied.
    auto small_section = [&](uint32_t hole, size_t n) {
        char *at = shared.take();
        void *how = shared.deferred(at);
        shared.buf = nullptr;
        if (at == nullptr)
            at = area;
        at[0] = 0;
        return output_run(ctx, h, at, n, hole, how);
    };
    auto carry = [&]() {
        while (reloff >= hole_carry) {
            uint32_t part = reloff > UINT32_MAX ? UINT32_MAX : (uint32_t)reloff;
            dprintf(3, "reloff = %lu, output offset in empty asdf section.\n", (unsigned long)part);
            if (!small_section(part, 0))
                return false;
            reloff -= part;
        }
        return true;
    };

    while (!last && h->status != ASM_STATUS_ERROR) {
        bool skipped = false;
        if (asm_has_skip_holes_func != nullptr && asm_has_skip_holes_func() == 1 && holes > 0 &&
            Skip_holes >= 0 && asm_skip_holes_func != nullptr) {
            zt_uint64_t before = h->offset;
            size_t len = arealen;
            asm_skip_holes_func(h, area, arealen, &len);
            if (h->offset != before) {
                reloff += h->offset - before;
                skipped = true;
                dprintf(3, "starting off %s, current offset %s, new reloff %lu\n",
                        num(before).c_str(), num(h->offset).c_str(), (unsigned long)reloff);
                // A run at the very start of a shared place leaves no room
                // in front of it for a hole carried there.
                if (shared.on && !carry()) {
                    h->status = ASM_STATUS_ERROR;
                    break;
                }
            }
        }
        char *block = shared.take();
        if (block == nullptr) {
            // A copied section overwrites the record at the stream's place.
            shared.buf = nullptr;
            block = area;
        }
        void *how = shared.deferred(block);
        ssize_t got = in.read_into(block, arealen);
        if (got < 0) {
            ztperror(name);
            raise_status(h, strict_status);
            break;
        }
        if (got == 0) {
            if (skipped)
                continue;
            break;
        }
        size_t n = (size_t)got;
        if (regular && n < arealen)
            last = true;
        std::memset(block + n, 0, ((n + 3) & ~size_t{3}) - n);
        zt_uint64_t at = h->offset;
        h->offset += n;
        bool committed = false;
        if (!scan) {
            if (!output_run(ctx, h, block, n, (uint32_t)reloff, how)) {
                dprintf(1, "output of file data failed for `%s'\n", name);
                h->status = ASM_STATUS_ERROR;
                break;
            }
            shared.buf = nullptr;
            reloff = 0;
            continue;
        }
        char *p = block;
        size_t left = n;
        while (left > 0) {
            char *start = nullptr;
            size_t rl = 0;
            skip_zeroes(h, p, left, at + (zt_uint64_t)(p - block), &start, &rl);
            if (rl == 0) {
                reloff += left;
                if (p == block) {
                    dprintf(5, "skipped all %lu bytes, reloff now at %lu\n", (unsigned long)left,
                            (unsigned long)reloff);
                    if (how != nullptr)
                        dprintf(5, "reusing buffer of size %u at 0x%lx\n", (unsigned)arealen,
                                (unsigned long)(uintptr_t)block);
                }
                break;
            }
            reloff += (uint64_t)(start - p);
            if (reloff >= hole_carry) {
                bool ok;
                if (how != nullptr) {
                    // In the zeros in front of the run, behind what is
                    // already committed: start - p is at least a minimum
                    // hole here, which holds both sections' headers.
                    uint32_t part = (uint32_t)reloff;
                    dprintf(3, "reloff = %lu, output offset in empty asdf section.\n",
                            (unsigned long)part);
                    ok = output_run(ctx, h, start - 12 - shared.wrapbytes, 0, part, how);
                    reloff -= part;
                } else {
                    ok = carry_hole(ctx, h, block, &reloff);
                }
                if (!ok) {
                    h->status = ASM_STATUS_ERROR;
                    break;
                }
                committed = true;
            }
            dprintf(3, "%lu bytes at relative offset %lu ending at offset %s\n", (unsigned long)rl,
                    (unsigned long)reloff, num(at + (zt_uint64_t)(start - block) + rl).c_str());
            if (!output_run(ctx, h, start, rl, (uint32_t)reloff, how)) {
                dprintf(1, "output of file data failed for `%s'\n", name);
                h->status = ASM_STATUS_ERROR;
                break;
            }
            committed = true;
            reloff = 0;
            left -= (size_t)(start - p) + rl;
            p = start + rl;
        }
        // An all-zero block keeps its shared place for the next read.
        if (committed || how == nullptr)
            shared.buf = nullptr;
        if (h->status != ASM_STATUS_ERROR && !carry())
            h->status = ASM_STATUS_ERROR;
    }
    if (reloff > 0 && h->status != ASM_STATUS_ERROR) {
        // One zero byte at the end gives the recovered file its length.
        dprintf(3, "final 0 byte at relative offset %lu ending at offset %s\n",
                (unsigned long)reloff, num(h->offset).c_str());
        if (!small_section((uint32_t)(reloff - 1), 1)) {
            dprintf(1, "final output file data failed for `%s'\n", name);
            h->status = ASM_STATUS_ERROR;
        }
    }
    return h->status;
}

int non_asdf_save_data(asm_savectx *ctx, void *, asm_handle *h) {
    tables();
    const char *name = ctx->name != nullptr ? ctx->name : "";
    FileReader in(ctx, h);
    if (in.area == nullptr)
        return h->status;
    char *area = in.area;
    asm_filter_op filter = ctx->settings != nullptr ? ctx->settings->filter : nullptr;
    for (;;) {
        ssize_t got = in.read();
        if (got < 0) {
            int e = errno;
            printerr(asm_cat(76, "read failed on %s: %s\n"), name, zent_strerror(e));
            raise_status(h, ctx->strict ? ASM_STATUS_ERROR : ASM_STATUS_WARNING);
            break;
        }
        if (got == 0)
            break;
        h->offset += (zt_uint64_t)got;
        bool sent = true;
        for (size_t at = 0; at < (size_t)got && sent; at += 8192) {
            u_int n = (u_int)((size_t)got - at < 8192 ? (size_t)got - at : 8192);
            bool_t more = TRUE;
            char *piece = area + at;
            if (filter != nullptr) {
                // The module's filter writes the piece in its own form.
                int r = filter(ctx->xdrs, piece, n, ctx);
                if (r >= ASM_STATUS_ERROR) {
                    h->status = ASM_STATUS_ERROR;
                    return h->status;
                }
                continue;
            }
            sent =
                __zent_xdr_bool(ctx->xdrs, &more) && __zent_xdr_bytes(ctx->xdrs, &piece, &n, 8192);
        }
        if (!sent) {
            printerr(asm_cat(75, "xdr_bytes failed for %s data\n"), name);
            h->status = ASM_STATUS_ERROR;
            break;
        }
        if (in.regular && (size_t)got < in.arealen)
            break;
    }
    if (filter != nullptr && filter(ctx->xdrs, nullptr, 0, ctx) >= ASM_STATUS_ERROR)
        h->status = ASM_STATUS_ERROR;
    return h->status;
}

void verify_hole(asm_handle *h, zt_uint64_t length, const char *name) {
    tables();
    std::unique_ptr<char[]> buf(new (std::nothrow) char[io_unit]);
    if (!buf) {
        printerr(asm_cat(22, "out of memory verifying hole: %s\n"), name);
        h->data_differs = h->skip = 1;
        raise_status(h, ASM_STATUS_WARNING);
        return;
    }
    while (length > 0) {
        size_t want = length < io_unit ? (size_t)length : io_unit;
        ssize_t got = asm_read_func(h, buf.get(), want);
        if (got < 0 && errno == EINTR)
            continue;
        if (got < 0) {
            int e = errno;
            printerr(asm_cat(23, "Error reading from %s: %s"), name, zent_strerror(e));
            h->data_differs = h->skip = 1;
            raise_status(h, ASM_STATUS_WARNING);
            return;
        }
        if (got == 0) {
            h->data_differs = h->skip = 1;
            return;
        }
        h->offset += (zt_uint64_t)got;
        if (!all_zero(buf.get(), (size_t)got)) {
            h->data_differs = h->skip = 1;
            return;
        }
        length -= (zt_uint64_t)got;
    }
}

int file_skip_holes(asm_handle *, char *, size_t, size_t *) {
    // Large-file calls are always present here: zero scanning stands in.
    Skip_holes = -1;
    return 0;
}

void asdf_recover_data(asm_recover_ctx *ctx, sfhead *, void *, asm_handle *h, asdf_hdr *section,
                       char *payload) {
    tables();
    const char *name = state_name();
    uint32_t hole = 0;
    size_t n = 0;
    if (!split_data(section, payload, h->offset, &hole, &n)) {
        recover_failed(ctx, h);
        return;
    }
    dprintf(3, "xhsm null.\n");
    if (hole > 0) {
        if (asm_lseek_func(h, (zt_off64_t)hole - 1, SEEK_CUR) < 0) {
            int e = errno;
            printerr(asm_cat(14, "lseek failed on file %s: %s\n"), name, zent_strerror(e));
            recover_failed(ctx, h);
            return;
        }
        char zero = 0;
        ssize_t w;
        do
            w = asm_write_func(h, &zero, 1);
        while (w < 0 && errno == EINTR);
        if (w != 1) {
            int e = w < 0 ? errno : EIO;
            printerr(asm_cat(13, "write failed to %s: %s\n"), name, zent_strerror(e));
            recover_failed(ctx, h);
            return;
        }
        h->offset += hole;
    }
    const char *p = payload + 4;
    while (n > 0) {
        ssize_t w = asm_write_func(h, p, n);
        if (w < 0 && errno == EINTR)
            continue;
        if (w <= 0) {
            int e = w < 0 ? errno : EIO;
            printerr(asm_cat(13, "write failed to %s: %s\n"), name, zent_strerror(e));
            recover_failed(ctx, h);
            return;
        }
        h->offset += (zt_uint64_t)w;
        p += w;
        n -= (size_t)w;
    }
}

void asdf_verify_data(asm_recover_ctx *ctx, sfhead *, void *, asm_handle *h, asdf_hdr *section,
                      char *payload) {
    tables();
    const char *name = state_name();
    uint32_t hole = 0;
    size_t n = 0;
    if (!split_data(section, payload, h->offset, &hole, &n)) {
        raise_status(h, warn_status(ctx));
        h->skip = 1;
        return;
    }
    if (hole > 0) {
        verify_hole(h, hole, name);
        if (h->status == ASM_STATUS_WARNING && ctx != nullptr && ctx->strict)
            h->status = ASM_STATUS_ERROR;
        if (h->skip)
            return;
    }
    size_t cap = Vdx_read_size != 0 ? Vdx_read_size : io_unit;
    std::unique_ptr<char[]> buf(new (std::nothrow) char[cap]);
    if (!buf) {
        printerr(asm_cat(16, "out of memory: %s\n"), name);
        return;
    }
    const char *p = payload + 4;
    while (n > 0) {
        size_t want = n < io_unit ? n : io_unit;
        if (want > cap)
            want = cap;
        ssize_t got = asm_read_func(h, buf.get(), want);
        if (got < 0 && errno == EINTR)
            continue;
        if (got < 0) {
            int e = errno;
            printerr(asm_cat(17, "read failed from %s: %s\n"), name, zent_strerror(e));
            raise_status(h, warn_status(ctx));
            h->skip = 1;
            return;
        }
        if (got == 0 || std::memcmp(buf.get(), p, (size_t)got) != 0) {
            h->data_differs = h->skip = 1;
            return;
        }
        h->offset += (zt_uint64_t)got;
        p += got;
        n -= (size_t)got;
    }
}

namespace {

// The target of a seek section, or false (status raised) when it is bad.
bool seek_target(asm_recover_ctx *ctx, asm_handle *h, const asdf_hdr *section, const char *payload,
                 zt_uint64_t *target) {
    const char *name = state_name();
    if (h->fd < 0) {
        printerr(asm_cat(18, "`%s' not open, skipping seek operation\n"), name);
        raise_status(h, warn_status(ctx));
        return false;
    }
    if (section->length != 8) {
        printerr(asm_cat(19, "internal error: expected %lu bytes, but got %lu\n"), 8UL,
                 (unsigned long)section->length);
        raise_status(h, warn_status(ctx));
        return false;
    }
    // Files here take 64-bit offsets: the high word is used, not refused.
    *target = (zt_uint64_t)load_be32(payload) << 32 | load_be32(payload + 4);
    if (*target > (zt_uint64_t)INT64_MAX) {
        printerr(asm_cat(20, "cannot handle files larger than 32 bits on this system,\nskipping "
                             "position operation for `%s'\n"),
                 name);
        raise_status(h, warn_status(ctx));
        return false;
    }
    dprintf(3, "got absolute seek offset of %s\n", num(*target).c_str());
    return true;
}

} // namespace

void asdf_recover_seek(asm_recover_ctx *ctx, sfhead *, void *, asm_handle *h, asdf_hdr *section,
                       char *payload) {
    tables();
    zt_uint64_t target = 0;
    if (!seek_target(ctx, h, section, payload, &target))
        return;
    if (asm_lseek_func(h, (zt_off64_t)target, SEEK_SET) < 0) {
        ztperror(state_name());
        raise_status(h, warn_status(ctx));
        return;
    }
    h->offset = target;
}

void asdf_verify_seek(asm_recover_ctx *ctx, sfhead *, void *, asm_handle *h, asdf_hdr *section,
                      char *payload) {
    tables();
    zt_uint64_t target = 0;
    if (!seek_target(ctx, h, section, payload, &target))
        return;
    if (target > h->offset)
        verify_hole(h, target - h->offset, state_name());
    else if (target < h->offset)
        h->data_differs = h->skip = 1;
    if (h->status == ASM_STATUS_WARNING && ctx != nullptr && ctx->strict)
        h->status = ASM_STATUS_ERROR;
}

void asdf_recover_logasm(asm_recover_ctx *, sfhead *, void *, asm_handle *h, asdf_hdr *, char *) {
    h->logfile = 1;
}

VDX_END_DECLS
