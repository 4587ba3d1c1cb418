// The recover side of the swap, raw and synthetic-data modules: swap files
// come back full of zeros (or sparse), raw data goes onto an existing target
// only, and synthetic data is checked, never written.
#include "savestream/recover.h"
#include "savestream/directive_int.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <unistd.h>
#include <vector>

#include "client/cattr.h"
#include "client/names.h"
#include "savestream/asdf_engine.h"
#include "savestream/fileops.h"
#include "savestream/hlink.h"
#include "savestream/specialasm.h"
#include "util/print.h"

using namespace vdx::savestream;

namespace {

// A record without a name yields an empty string, so callers can format the result without a null
// test.
const char *name_of(const sfhead *header) {
    return header->sf_sr.sr_name != nullptr ? header->sf_sr.sr_name : "";
}

// The first word in ar_args is the module's own name, so the options start at the second. A header
// without a record or without words gives nullptr, which rawasm_length takes as no "-L".
idasm *module_options(const sfhead *header) {
    const asmrec *ar = header->sf_sr.sr_ar;
    return ar != nullptr && ar->ar_args != nullptr ? ar->ar_args->next : nullptr;
}

// errno is copied first because the message look-up and name escaping that follow could change it.
// The error count goes up only while the handle is still at WELL, so a file that already has a
// problem is not counted twice.
void write_failed(asm_handle *h, const char *name) {
    int e = errno;
    printerr(asm_cat(13, "write failed to %s: %s\n"), esc_name(name).c_str(), strerror(e));
    if (h->status == ASM_STATUS_WELL)
        incrRecovererrp();
    raise_status(h, ASM_STATUS_WARNING);
}

// One buffer lives for the whole process and is handed out by reference. It keeps its size between
// files, and two raw recovers running at once would overwrite each other's data.
std::vector<char> &raw_buffer() {
    static std::vector<char> buf;
    return buf;
}

constexpr size_t raw_buffer_size = 65536;

// The synthetic-data check of one 0x1F00 section.
void bigasm_section(asm_recover_ctx *ctx, sfhead *, void *, asm_handle *h, asdf_hdr *section,
                    char *payload) {
    // The expected bytes depend on the position in the file, so the check needs the handle's
    // running offset as well as the payload.
    if (!bigasm_check_block(reinterpret_cast<const unsigned char *>(payload), section->length,
                            h->offset)) {
        printerr("\n");
        raise_status(h, recover_warn_status(ctx));
    }
    // The offset advances after a mismatch too, so the next section is compared with the data of
    // its own position and one bad section does not make the following ones fail.
    h->offset += section->length;
}

// Reads the wrapped form: a boolean that announces a chunk, then the chunk, until the boolean is
// false. Decoding trouble is an ERROR, because the position in the stream is then lost; wrong data
// is only a WARNING.
int bigasm_recover_data(asm_recover_ctx *ctx, asm_handle *h) {
    char scratch[9000];
    for (;;) {
        bool_t more = FALSE;
        if (!__zent_xdr_bool(ctx->xdrs, &more)) {
            raise_status(h, ASM_STATUS_ERROR);
            return h->status;
        }
        if (!more)
            return h->status;
        u_int len = sizeof scratch;
        // The returned pointer may lie outside scratch, so the check has to use p. On return len
        // holds the chunk's real size.
        char *p = xdr_fastbytes(ctx->xdrs, scratch, &len);
        if (p == nullptr) {
            raise_status(h, ASM_STATUS_ERROR);
            return h->status;
        }
        if (!bigasm_check_block(reinterpret_cast<const unsigned char *>(p), len, h->offset)) {
            printerr("\n");
            raise_status(h, ASM_STATUS_WARNING);
            // Checking stops at the first bad chunk, but the file's remaining chunks must still be
            // read so that the stream stands at the next file.
            if (!consume_filedata(ctx->xdrs, 0, 0))
                raise_status(h, ASM_STATUS_ERROR);
            return h->status;
        }
        h->offset += len;
    }
}

} // namespace

VDX_BEGIN_DECLS

int swapasm_recover(asm_recover_ctx *ctx, sfhead *header, uca *ca) {
    // A file that is not recovered still has its data in the stream, so the early exits for a
    // failed directory, a refused file or a bad handle go through recover_skip. If skipping fails,
    // the result is ERROR whatever the first reason was.
    recover_tables();
    saverec *sr = &header->sf_sr;
    int created = createdirs(sr->sr_name);
    if (created < 0)
        return recover_skip(ctx, header) ? ASM_STATUS_WARNING : ASM_STATUS_ERROR;
    // Being turned down by checkfile is a normal outcome and gives WELL, while a directory that
    // could not be made gives WARNING. The check runs only when createdirs returned 0.
    if (created == 0 && !ca_is_dir_func(ca) && checkfile(sr, ca) < 0)
        return recover_skip(ctx, header) ? ASM_STATUS_WELL : ASM_STATUS_ERROR;
    if (ca_is_hardlink_func(ca))
        return hlink_create_func(ctx, header, ca);
    asm_handle h;
    init_recover_handle_op()(ctx, header, ca, &h);
    if (h.status != ASM_STATUS_WELL)
        return recover_skip(ctx, header) ? h.status : ASM_STATUS_ERROR;
    const char *name = name_of(header);
    // A handle can be WELL and still have no descriptor. Filling is then left out, but the stream
    // is read and the handle finished as usual.
    if (h.fd < 0) {
        if (Vflag > 1)
            ztfprintf(stderr, asm_cat(318, "%s: skipping filling of %s%s\n"), Swapasmname,
                      esc_name(name).c_str(), "");
    } else {
        zt_uint64_t size = ca_size_func(ca), blocks = ca_blocks_func(ca);
        uint32_t allocated = (uint32_t)(blocks * 512u);
        // The saved block count decides the form. A size of 1048576 with 2048 blocks gives 1048576
        // allocated bytes, so real zeros are written; with 8 blocks only 4096 were allocated, so
        // the file is made sparse.
        if (size < (zt_uint64_t{1} << 32) && size <= allocated) {
            if (Vflag > 1)
                ztfprintf(stderr, asm_cat(319, "%s: filling in %s bytes for %s\n"), Swapasmname,
                          std::to_string(size).c_str(), esc_name(name).c_str());
            std::vector<char> zeros(8192, 0);
            // Writes whole 8192-byte pieces and then the rest: 20000 bytes become 8192, 8192 and
            // 3616. A size of 0 writes nothing.
            for (zt_uint64_t left = size; left > 0;) {
                size_t n = left < zeros.size() ? (size_t)left : zeros.size();
                if (!recover_write_all(&h, zeros.data(), n)) {
                    write_failed(&h, name);
                    break;
                }
                left -= n;
            }
        } else if (size > 0) {
            if (Vflag > 1)
                ztfprintf(stderr, asm_cat(320, "%s: creating %s zero bytes for %s\n"), Swapasmname,
                          std::to_string(size).c_str(), esc_name(name).c_str());
            char zero = 0;
            // Writing one byte at the last position sets the file's length, and the gap before it
            // reads as zeros. For 1048576 bytes the seek goes to 1048575. The branch requires size
            // above 0, as size - 1 would wrap otherwise.
            if (asm_lseek_func(&h, (zt_off64_t)(size - 1), SEEK_SET) < 0 ||
                !recover_write_all(&h, &zero, 1))
                write_failed(&h, name);
            else
                h.offset = size;
        }
    }
    // The file's part of the stream has to be used up in either format before the next header can
    // be read, even when filling failed.
    if (header->sf_magic != SF_MAGIC_WRAPPED)
        asdf_recover(ctx, header, ca, &h);
    else if (!consume_filedata(ctx->xdrs, 0, 0))
        raise_status(&h, ASM_STATUS_ERROR);
    h.logfile = 1;
    fini_recover_handle_op()(ctx, header, ca, &h, created);
    return h.status;
}

int rawasm_recover(asm_recover_ctx *ctx, sfhead *header, uca *ca) {
    recover_tables();
    const char *name = name_of(header);
    asm_handle h;
    // The handle is set up by hand because the target is opened here without O_CREAT: a missing
    // target is reported and skipped, never created.
    asm_handle_reset(&h);
    h.bucketless = header->sf_magic != SF_MAGIC_WRAPPED;
    // Only data changes on the target: never its owner, mode or times.
    h.logfile = h.skip_mode = h.skip_owner = h.skip_times = h.touch_nothing = 1;
    // Rawasm_length is global, so it must be set for this file before the loop and the final size
    // check use it.
    rawasm_length(module_options(header), name);
    std::vector<char> &buf = raw_buffer();
    if (!h.bucketless && buf.empty())
        buf.resize(raw_buffer_size);
    // A target that this recover made a symbolic link is never written through.
    h.fd = asm_open_func(name, O_WRONLY | (recover_is_recovered_link(name) ? O_NOFOLLOW : 0), 0);
    if (h.fd < 0) {
        int e = errno;
        if (e == ENOENT)
            printerr(asm_cat(37, "`%s' doesn't already exist, skipping recover\n"),
                     esc_name(name).c_str());
        else
            printerr(asm_cat(38, "Unable to open `%s' for write: %s\n"), esc_name(name).c_str(),
                     strerror(e));
        return recover_skip(ctx, header) ? ASM_STATUS_WARNING : ASM_STATUS_ERROR;
    }
    if (Vflag > 1)
        ztfprintf(stderr, asm_cat(39, "rawasm recover on %s [Length=%lu]%s\n"),
                  esc_name(name).c_str(), (unsigned long)Rawasm_length, "");
    if (h.bucketless) {
        asdf_recover(ctx, header, ca, &h);
    } else {
        bool done = false;
        while (!done && h.status < ASM_STATUS_ERROR) {
            // Each round gathers chunks into one large write. With 8192-byte chunks, the eighth
            // still fits because 8192 bytes are free after seven, and the write is 65536 bytes.
            size_t have = 0;
            // Gather chunks while a whole one still fits.
            while (buf.size() - have > 8191) {
                bool_t more = FALSE;
                if (!__zent_xdr_bool(ctx->xdrs, &more)) {
                    printerr("%s", asm_cat(40, "unable to decode more -- bad save stream\n"));
                    raise_status(&h, ASM_STATUS_ERROR);
                    break;
                }
                if (!more) {
                    done = true;
                    break;
                }
                u_int len = (u_int)(buf.size() - have);
                if (len > 9000)
                    len = 9000;
                char *p = xdr_fastbytes(ctx->xdrs, buf.data() + have, &len);
                if (p == nullptr) {
                    printerr("%s", asm_cat(41, "xdr_bytes failed -- bad save stream\n"));
                    raise_status(&h, ASM_STATUS_ERROR);
                    break;
                }
                // The decoder may return the data at another address; it is then copied so that
                // the gathered bytes stay contiguous.
                if (p != buf.data() + have)
                    std::memcpy(buf.data() + have, p, len);
                have += len;
            }
            // After a decoding error, chunks gathered in this round are dropped unwritten.
            if (h.status >= ASM_STATUS_ERROR)
                break;
            // Cuts the write at the limit. With a length of 100000, an offset of 65536 and 65536
            // gathered bytes, 34464 are written. The rest of the file's data is drained unless its
            // end was already seen.
            if (Rawasm_length != 0 && h.offset + have > Rawasm_length) {
                have = (size_t)(Rawasm_length - h.offset);
                if (!done && !consume_filedata(ctx->xdrs, 0, 0))
                    raise_status(&h, ASM_STATUS_ERROR);
                done = true;
            }
            if (!recover_write_all(&h, buf.data(), have)) {
                write_failed(&h, name);
                if (!done && !consume_filedata(ctx->xdrs, 0, 0))
                    raise_status(&h, ASM_STATUS_ERROR);
                break;
            }
        }
    }
    // Sizes are compared only when nothing else went wrong, so an earlier failure is not followed
    // by a second message about a short file.
    if (h.status == ASM_STATUS_WELL && Rawasm_length != 0) {
        if (h.offset < Rawasm_length) {
            printerr(asm_cat(42, "unexpected save stream EOF for %s\n"), esc_name(name).c_str());
            raise_status(&h, ASM_STATUS_WARNING);
        } else if (h.offset > Rawasm_length) {
            printerr(asm_cat(43, "%s bigger than expected size of %lu bytes\n"),
                     esc_name(name).c_str(), (unsigned long)Rawasm_length);
            raise_status(&h, ASM_STATUS_WARNING);
        }
    }
    fini_recover_handle_op()(ctx, header, ca, &h, 0);
    return h.status;
}

int bigasm_recover(asm_recover_ctx *ctx, sfhead *header, uca *ca) {
    recover_tables();
    const char *name = name_of(header);
    asm_handle h;
    asm_handle_reset(&h);
    h.bucketless = header->sf_magic != SF_MAGIC_WRAPPED;
    h.skip_mode = h.skip_owner = h.skip_times = h.touch_nothing = 1;
    if (h.bucketless) {
        asm_t *a = asm_state();
        // The handler goes to the front of the shared chain for this one call. It is a local
        // object, so it has to be unlinked before the function returns or the chain would point
        // into a dead stack frame.
        asdf_handler mine{ASDF_BIGASM, bigasm_section, bigasm_section, a->Handlers};
        a->Handlers = &mine;
        asdf_recover(ctx, header, ca, &h);
        a->Handlers = mine.next;
    } else {
        bigasm_recover_data(ctx, &h);
    }
    if (h.status == ASM_STATUS_ERROR) {
        printerr(asm_cat(84, "bad save stream for %s\n"), esc_name(name).c_str());
    } else if (Vflag > 0) {
        char amount[VDX_AMOUNT_SIZE];
        ztfprintf(stderr, asm_cat(85, "%s: verified %s for %s\n"), Bigasmname,
                  vdx_amount_bytes(h.offset, amount), esc_name(name).c_str());
    }
    fini_recover_handle_op()(ctx, header, ca, &h, 0);
    return h.status;
}

asmrfunc Swaprfuncs = {&Atimerfuncs, "swapasm", swapasm_recover, nullptr, nullptr};
// The first field links to the next module's entry: Rawrfuncs leads to Bigrfuncs, whose nullptr
// ends this chain.
asmrfunc Rawrfuncs = {&Bigrfuncs, "rawasm", rawasm_recover, nullptr, nullptr};
asmrfunc Bigrfuncs = {nullptr, "bigasm", bigasm_recover, bigasm_recover, nullptr};

VDX_END_DECLS
