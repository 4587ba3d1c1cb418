// The recover side of the built-in filter, log, mail and holey modules, and
// their rows of the recover-module table.
#include "rpc/xdr_int.h"
#include "savestream/recover.h"
#include "savestream/directive_int.h"

#include <cerrno>
#include <cstring>
#include <string>
#include <unistd.h>

#include "client/cattr.h"
#include "savestream/asdf_engine.h"
#include "savestream/asdf_wrap.h"
#include "savestream/builtins.h"
#include "savestream/fileops.h"
#include "util/compress.h"
#include "util/print.h"

using namespace vdx::savestream;
using vdx::rpc::xdr::load_be32;
using vdx::rpc::xdr::store_be32;

namespace {

constexpr u_int kItemMax = 9000;
// A compressed item: the form byte and at most this many bytes behind it.
constexpr u_int kCompressedItemMax = 9016;

const char *name_of(const sfhead *header) {
    return header->sf_sr.sr_name != nullptr ? header->sf_sr.sr_name : "";
}

// Damaged data: the rest of the file's data is passed over so that the walk
// stays in step with the stream.
void discard_rest(asm_recover_ctx *ctx, asm_handle *h, int status) {
    raise_status(h, status);
    if (!consume_filedata(ctx->xdrs, 0, 0))
        raise_status(h, ASM_STATUS_ERROR);
}

bool write_or_report(asm_recover_ctx *ctx, asm_handle *h, const char *name, const char *p,
                     size_t n) {
    if (recover_write_all(h, p, n))
        return true;
    int e = errno;
    printerr(asm_cat(13, "write failed to %s: %s\n"), esc_name(name).c_str(), strerror(e));
    if (h->status == ASM_STATUS_WELL)
        incrRecovererrp();
    discard_rest(ctx, h, recover_warn_status(ctx));
    return false;
}

asm_writer_t sections_or(const uca *ca, asm_writer_t chunked) {
    return ca_is_asdf_func(const_cast<uca *>(ca)) ? asdf_recover : chunked;
}

// The log module's file may have changed while it was saved: its size is
// not checked when it is finished.
int log_sections(asm_recover_ctx *ctx, sfhead *header, void *attrs, asm_handle *h) {
    h->logfile = 1;
    return asdf_recover(ctx, header, attrs, h);
}

int log_chunks(asm_recover_ctx *ctx, sfhead *header, void *attrs, asm_handle *h) {
    h->logfile = 1;
    return uasm_recover_data(ctx, header, attrs, h);
}

// The filters as the table holds them: the file record is the file's header.
int xlate_rfilter(XDR *out, char *bytes, u_int length, sfhead *header) {
    return xlate_filter(out, bytes, length, header);
}

int compress_rfilter(XDR *out, char *bytes, u_int length, sfhead *header) {
    return compress_filter(out, bytes, length, header);
}

// What one item of chunked data becomes; n < 0: the item is damaged (and
// was reported).
struct Piece {
    const char *data;
    int n;
};

// Reads a file's items, writing what each becomes; damage or a failed
// write passes over the rest of the file's data.
template <class Expand>
int each_item(asm_recover_ctx *ctx, const sfhead *header, asm_handle *h, char *scratch, u_int max,
              Expand expand) {
    const char *name = name_of(header);
    for (;;) {
        char *p = nullptr;
        u_int len = 0;
        int got = recover_next_item(ctx, h, scratch, max, &p, &len);
        if (got < 0) {
            discard_rest(ctx, h, ASM_STATUS_ERROR);
            return h->status;
        }
        if (got == 0)
            return h->status;
        Piece piece = expand(p, len);
        if (piece.n < 0) {
            discard_rest(ctx, h, recover_warn_status(ctx));
            return h->status;
        }
        if (!write_or_report(ctx, h, name, piece.data, static_cast<size_t>(piece.n)))
            return h->status;
    }
}

} // namespace

VDX_BEGIN_DECLS

asmrfunc Xlaterfuncs = {&Compressrfuncs, "xlateasm", xlate_recover, nullptr, xlate_rfilter};
asmrfunc Compressrfuncs = {&Logrfuncs, "compressasm", compress_recover, nullptr, compress_rfilter};
asmrfunc Logrfuncs = {&Holeyrfuncs, "logasm", logasm_recover, nullptr, nullptr};
asmrfunc Holeyrfuncs = {&Mailrfuncs, "holey", holey_recover, nullptr, nullptr};
asmrfunc Mailrfuncs = {&Swaprfuncs, "mailasm", mailasm_recover, nullptr, nullptr};
asmrfunc Atimerfuncs = {&Rawrfuncs, "atimeasm", default_recover, nullptr, nullptr};

int compress_recover(asm_recover_ctx *ctx, sfhead *header, uca *ca) {
    recover_tables();
    return unix_recover(ctx, header, ca, sections_or(ca, compress_recover_data));
}

int compress_recover_data(asm_recover_ctx *ctx, sfhead *header, void *, asm_handle *h) {
    recover_tables();
    char scratch[kCompressedItemMax];
    // Room for what an item may expand to, beyond the limit that is checked.
    char out[18000];
    return each_item(ctx, header, h, scratch, sizeof scratch, [&](char *p, u_int len) {
        const unsigned form = len > 0 ? static_cast<unsigned char>(p[0]) : 0x100u;
        Piece piece{nullptr, -1};
        if (form == 0x7F || form == 0x7E) {
            // '~' is the form the filter writes; it is expanded as the
            // filter's own recover mode does.
            piece.n = form == 0x7F ? dcmprss(p + 1, static_cast<int>(len - 1), out, sizeof out)
                                   : cv_decompress(p + 1, static_cast<int>(len - 1), out, 9512);
            piece.data = out;
            if (piece.n > static_cast<int>(kItemMax)) {
                printerr(asm_cat(102, "decompress jackpot %d > %d\n"), piece.n,
                         static_cast<int>(kItemMax));
                piece.n = -1;
                return piece;
            }
        } else if (form == 0x00) {
            piece = {p + 1, static_cast<int>(len - 1)};
        }
        if (piece.n < 0)
            printerr(asm_cat(103, "decompress bad header %x\n"), form & 0xFFu);
        return piece;
    });
}

int xlate_recover(asm_recover_ctx *ctx, sfhead *header, uca *ca) {
    recover_tables();
    // Data in sections carries its translation in wrapped sections.
    return unix_recover(ctx, header, ca, sections_or(ca, xlate_recover_data));
}

int xlate_recover_data(asm_recover_ctx *ctx, sfhead *header, void *, asm_handle *h) {
    recover_tables();
    char scratch[kItemMax], out[kItemMax];
    return each_item(ctx, header, h, scratch, sizeof scratch, [&](char *p, u_int len) {
        // The item may lie in the stream's own buffer: translate a copy.
        for (u_int i = 0; i < len; ++i)
            out[i] = static_cast<char>(p[i] ^ xlate_key.byte);
        return Piece{out, static_cast<int>(len)};
    });
}

int logasm_recover(asm_recover_ctx *ctx, sfhead *header, uca *ca) {
    recover_tables();
    return unix_recover(ctx, header, ca, ca_is_asdf_func(ca) ? log_sections : log_chunks);
}

int holey_recover(asm_recover_ctx *ctx, sfhead *header, uca *ca) {
    recover_tables();
    return unix_recover(ctx, header, ca, sections_or(ca, holey_old_recover));
}

int holey_old_recover(asm_recover_ctx *ctx, sfhead *header, void *attrs, asm_handle *h) {
    recover_tables();
    const char *name = name_of(header);
    auto *ca = static_cast<uca *>(attrs);
    const char *me = "holey";
    if (Vflag > 1)
        printerr(asm_cat(151, "%s: recovering old style holey file `%s'%s\n"), me,
                 esc_name(name).c_str(), "");
    char scratch[kItemMax];
    int status = ASM_STATUS_WELL;
    zt_uint64_t end = 0; // where the previous item ended
    for (;;) {
        bool_t more = FALSE;
        if (!__zent_xdr_bool(ctx->xdrs, &more)) {
            printerr("%s", asm_cat(152, "xdr bool failed - bad save stream\n"));
            status = ASM_STATUS_ERROR;
            break;
        }
        if (!more)
            break;
        u_int len = sizeof scratch;
        char *p = xdr_fastbytes(ctx->xdrs, scratch, &len);
        if (p == nullptr || len < 4) {
            // An item too short for its offset word is as bad as none.
            printerr("%s", asm_cat(153, "xdr bytes failed - bad save stream\n"));
            status = ASM_STATUS_ERROR;
            break;
        }
        const zt_uint64_t at = load_be32(p);
        const u_int n = len - 4;
        if (Vflag > 1)
            printerr(asm_cat(154, "%s -r: %u bytes at offset %lu\n"), me, n,
                     static_cast<unsigned long>(at));
        if (at != end) {
            if (asm_lseek_func(h, static_cast<zt_off64_t>(at), SEEK_SET) < 0) {
                int e = errno;
                printerr(asm_cat(155, "lseek to %lu failed on %s: %s\n"),
                         static_cast<unsigned long>(at), esc_name(name).c_str(), strerror(e));
                status = ASM_STATUS_WARNING;
                break;
            }
            h->offset = at;
        }
        if (!recover_write_all(h, p + 4, n)) {
            int e = errno;
            printerr(asm_cat(13, "write failed to %s: %s\n"), esc_name(name).c_str(), strerror(e));
            if (h->status == ASM_STATUS_WELL)
                incrRecovererrp();
            status = ASM_STATUS_WARNING;
            break;
        }
        end = at + n;
    }
    if (status == ASM_STATUS_WARNING && !consume_filedata(ctx->xdrs, 0, 0))
        status = ASM_STATUS_ERROR;
    const zt_uint64_t size = ca != nullptr ? ca_size_func(ca) : 0;
    if (status == ASM_STATUS_WELL && end < size) {
        // A hole at the end still gives the file its length.
        if (Vflag > 1)
            printerr(asm_cat(156, "%s -r: writing zero at %lu [last offset %lu]\n"), me,
                     static_cast<unsigned long>(size - 1), static_cast<unsigned long>(end));
        const char zero = 0;
        if (asm_lseek_func(h, static_cast<zt_off64_t>(size - 1), SEEK_SET) < 0 ||
            (h->offset = size - 1, !recover_write_all(h, &zero, 1))) {
            int e = errno;
            printerr(asm_cat(157, "lseek and write to %lu failed on %s: %s\n"),
                     static_cast<unsigned long>(size - 1), esc_name(name).c_str(), strerror(e));
            if (h->status == ASM_STATUS_WELL)
                incrRecovererrp();
            status = ASM_STATUS_WARNING;
        }
    }
    raise_status(h, status);
    return h->status;
}

int mailasm_recover(asm_recover_ctx *ctx, sfhead *header, uca *ca) {
    recover_tables();
    if ((ca_type_func(ca) & CA_TYPE_MASK) != CA_TYPE_REG || ca_is_hardlink_func(ca))
        return default_recover(ctx, header, ca);
    char lock[MAIL_LOCK_SIZE];
    int fd = mail_lock(name_of(header), lock, nullptr);
    int r = default_recover(ctx, header, ca);
    mail_unlock(lock, fd);
    return r;
}

VDX_END_DECLS
