// The section engine: wrapped output through the two module buffers, unwrap
// on input, the handler and unwrapper lists, the per-file recover loop, the
// stream size estimate and the lazy reader.
#include "rpc/xdr_int.h"
#include "savestream/asdf_engine.h"

#include <cstdint>
#include <cstring>
#include <utility>

#include "client/asdf_frame.h"
#include "savestream/asdf_wrap.h"
#include "savestream/extras.h"
#include "savestream/filedata.h"
#include "savestream/directive.h"
#include "util/catalog.h"
#include "util/print.h"

using namespace vdx::savestream;
using vdx::rpc::xdr::load_be32;
using vdx::rpc::xdr::store_be32;

namespace {

// Rounds up to the four-byte XDR unit: 5 becomes 8 and 8 stays 8. The 64-bit arithmetic keeps
// lengths near 4 GiB from wrapping to a small number.
inline uint64_t round4(uint64_t n) {
    return (n + 3) & ~uint64_t{3};
}

// Rounds the quotient up, so a started unit counts in full: 10 by 4 gives 3. A zero divisor
// returns a unchanged instead of dividing.
inline uint64_t ceil_div(uint64_t a, uint64_t b) {
    return b == 0 ? a : (a + b - 1) / b;
}

// The unwrapper list, head first.
asdf_unwrapper unwrappers[] = {
    {"compressasm", 0, ASDF_COMPRESS, 0, 512, asdf_cvcompress_unwrap, &unwrappers[1]},
    {"compressasm", 0, ASDF_LZCOMPRESS, 0, 0, asdf_lzcompress_unwrap, &unwrappers[2]},
    {"hsmstub", 0, ASDF_HSMSTUB, 1, 0, asdf_hsmstub_unwrap, &unwrappers[3]},
    {"posixcrcasm", 0, ASDF_POSIXCRC, 1, 0, asdf_posixcrc_unwrap, &unwrappers[4]},
    {"xlateasm", 0, ASDF_XLATE, 1, 0, asdf_xlate_unwrap, nullptr},
};

inline bool verbose() {
    return Vflag > 1 || Debug > 0;
}

// Whether [p, p + n) lies inside the allocation of a buffer.
bool inside(const char *p, uint64_t n, const char *alloc, u_int len) {
    if (alloc == nullptr || p == nullptr)
        return false;
    // The addresses are compared as integers, because p may belong to an unrelated object and
    // ordering such pointers has no defined meaning.
    auto a = reinterpret_cast<uintptr_t>(alloc);
    auto q = reinterpret_cast<uintptr_t>(p);
    uint64_t end = (uint64_t)len + Vdx_read_align;
    // The offset is checked before it is subtracted, and n is compared with what remains, so
    // neither an address below alloc nor a huge n can wrap the test.
    return q >= a && q - a <= end && n <= end - (q - a);
}

// Both the module state and the lazy reader's cache carry the two buffers
// under the same names.
template <class R> void swap_buffers(R *r) {
    // No bytes move, so pointers into either buffer stay valid; what was just written to the
    // second buffer is now held by the first, and the second is free for the next output.
    std::swap(r->Buf1allocp, r->Buf2allocp);
    std::swap(r->Buf1p, r->Buf2p);
    std::swap(r->Buf1len, r->Buf2len);
}

// Makes the second buffer at least need bytes long, reusing it when it is large enough. Callers
// write fresh output there afterwards, so nothing they still need may lie in it.
template <class R> bool second_buffer_holds(R *r, uint64_t need) {
    // The buffer length is a 32-bit value; a larger need would be cut by the cast below and pass
    // as a small request.
    if (need > UINT32_MAX - 3)
        return false;
    if (r->Buf2allocp == nullptr || r->Buf2len < need)
        return alloc_buffer((u_int)need, &r->Buf2allocp, &r->Buf2p, &r->Buf2len) != 0;
    do_alignment(&r->Buf2allocp, &r->Buf2p);
    return true;
}

// A warning: 4, or 5 under a strict context.
void raise_warning(asm_handle *h, const asm_recover_ctx *ctx) {
    raise_status(h, ctx != nullptr && ctx->strict == 1 ? ASM_STATUS_ERROR : ASM_STATUS_WARNING);
}

// Peels wrappers off until the section type has no unwrapper. payload_io carries the current
// payload in and the innermost one out; it is passed apart from the section because the two need
// not be adjacent on entry. On failure it stays unchanged, the handle's status is raised to error
// and null is returned.
template <class R>
asdf_hdr *unwrap_in(R *r, asdf_hdr *cur, asm_handle *h, char **payload_io, const char *name) {
    char *payload = *payload_io;
    while (asdf_unwrapper *uw = asdf_find_unwrapper(cur->type)) {
        if (verbose() && !uw->announced && name != nullptr && name[0] != '\0') {
            ztfprintf(stderr, "[%s -r %s]\n", uw->name, name);
            uw->announced = 1;
        }
        asdf_hdr *next;
        if (uw->inplace) {
            next = uw->unwrap(cur, payload, nullptr, h);
        } else {
            // The inner length sizes the output area: it must be one the
            // outer payload can really hold.
            if (cur->length < ASDF_HDR_SIZE) {
                next = nullptr;
            } else {
                // The wrapped payload starts with the inner section's header, whose length word
                // sits at offset 4. Kept in 64 bits, the sum below cannot wrap: an inner length of
                // 1000 under ASDF_COMPRESS needs 1000 + 512 plus one header.
                uint64_t inner = load_be32(payload + 4);
                uint64_t need = inner + uw->extra + ASDF_HDR_SIZE;
                if (inner > asdf_inner_limit(uw->type, cur->length - ASDF_HDR_SIZE) ||
                    !second_buffer_holds(r, need)) {
                    next = nullptr;
                } else {
                    auto *out = reinterpret_cast<asdf_hdr *>(r->Buf2p);
                    // On entry to unwrap, the length field tells how many payload bytes the output
                    // area can take.
                    out->length = r->Buf2len - ASDF_HDR_SIZE;
                    next = uw->unwrap(cur, payload, out, h);
                    // After the swap the inner section lies in the first buffer, so a further
                    // wrapper layer can be expanded into the second without overwriting its own
                    // input.
                    if (next != nullptr)
                        swap_buffers(r);
                }
            }
        }
        if (next == nullptr) {
            raise_status(h, ASM_STATUS_ERROR);
            // Leaving the loop here is also what ends it: the type still matches an unwrapper, so
            // another pass would meet the same section again.
            return nullptr;
        }
        // An unwrapper that hands its section back has used it up.
        if (next == cur)
            break;
        cur = next;
        payload = reinterpret_cast<char *>(cur) + ASDF_HDR_SIZE;
    }
    *payload_io = payload;
    return cur;
}

// Reads and drops sections up to the file's end marker.
bool discard_sections(XDR *xdrs, int bucketless, asm_t *a) {
    for (;;) {
        asdf_hdr *hp = nullptr;
        char *aligned = a->Buf1p;
        if (!asdf_read_section(xdrs, bucketless, 1, &hp, &a->Buf1allocp, &aligned, &a->Buf1len))
            return false;
        // Type words below 0x100 have kind zero and mark the end of a file's sections, so the
        // stream now stands at whatever follows this file.
        if (hp->type < 0x100)
            return true;
    }
}

// Delivered bytes of a body still on the stream, kept in the position word.
inline uint64_t stream_offset(const asdf_restore_cache *c) {
    // Valid while start is null: pos then holds a number, not an address, and must not be
    // dereferenced. A cleared record thus starts at offset 0.
    return reinterpret_cast<uintptr_t>(c->pos);
}

} // namespace

VDX_BEGIN_DECLS

int Quit = 0;

// Lookup follows the next links from the head and takes the first match. ASDF_SOLARIS_EXT has a
// null recover operation, so in recover mode it is treated like an unknown type, while verify
// accepts it silently.
asdf_handler Default_handler_list[ASDF_DEFAULT_HANDLERS] = {
    {ASDF_FILEDATA, asdf_recover_data, asdf_verify_data, &Default_handler_list[1]},
    {ASDF_HSMSTUB, asdf_null_handler, asdf_null_handler, &Default_handler_list[2]},
    {ASDF_LOGASM, asdf_recover_logasm, asdf_recover_logasm, &Default_handler_list[3]},
    {ASDF_SEEK, asdf_recover_seek, asdf_verify_seek, &Default_handler_list[4]},
    {ASDF_PTX_ACL, asdf_recover_ptx_acl, asdf_null_handler, &Default_handler_list[5]},
    {ASDF_PTX_DFLT_ACL, asdf_recover_ptx_dflt_acl, asdf_null_handler, &Default_handler_list[6]},
    {ASDF_SOLARIS_ACL, asdf_recover_solaris_acl, asdf_null_handler, &Default_handler_list[7]},
    {ASDF_AIX_ACL, asdf_recover_aix_acl, asdf_null_handler, &Default_handler_list[8]},
    {ASDF_HPUX_ACL, asdf_recover_hpux_acl, asdf_null_handler, &Default_handler_list[9]},
    {ASDF_DECOSF_ACL, asdf_recover_decosf_acl, asdf_null_handler, &Default_handler_list[10]},
    {ASDF_SOLARIS_EXT, nullptr, asdf_null_handler, &Default_handler_list[11]},
    {ASDF_DECOSF_QUOTA, asdf_recover_decosf_quotadata, asdf_null_handler,
     &Default_handler_list[12]},
    {ASDF_DECOSF_METADATA, asdf_recover_decosf_metadata, asdf_null_handler,
     &Default_handler_list[13]},
    {ASDF_DGUX_METADATA, asdf_recover_dgux_metadata, asdf_null_handler, &Default_handler_list[14]},
    {ASDF_MPE_METADATA, asdf_recover_mpe_metadata, asdf_null_handler, nullptr},
};

// Marks a section type as known but needing no work: its sections are dropped without the warning
// that a missing handler causes.
void asdf_null_handler(asm_recover_ctx *, sfhead *, void *, asm_handle *, asdf_hdr *, char *) {}

// The whole type word must match, version byte included. A wrapper kind with a nonzero version is
// therefore not unwrapped and goes on to the handler lookup.
asdf_unwrapper *asdf_find_unwrapper(typevers type) {
    for (asdf_unwrapper *u = unwrappers; u != nullptr; u = u->next)
        if (u->type == type)
            return u;
    return nullptr;
}

asdf_handler_op asdf_find_handler(typevers type, asm_t *state) {
    // Null means either that the type is not listed or that its entry has no operation for this
    // mode; asdf_recover warns in both cases. Modes other than 'r' select verify.
    for (asdf_handler *n = state->Handlers; n != nullptr; n = n->next)
        if (n->type == type)
            return state->Mode == 'r' ? n->recover : n->verify;
    return nullptr;
}

// Sends one section through the wrapper chain and writes the result. A null deferred means the
// bytes are already at payload; a pointer other than ASDF_BODY_IMMEDIATE means they are still at
// that address, and payload must have room for length bytes in case they are copied in. Returns 1
// on success, 0 on failure.
int asdf_output_section1(XDR *xdrs, char *payload, uint32_t length, typevers type,
                         asm_handle *handle, asdf_wrapper *chain, void *deferred) {
    // Quit is sticky: a failure below sets it, and later calls then return 0 without touching the
    // stream.
    if (Quit)
        return 0;
    asm_t *a = asm_state();
    // The header is written directly before the payload, so the caller must provide the headroom;
    // in-place wrappers extend further down into it.
    auto *cur = reinterpret_cast<asdf_hdr *>(payload - ASDF_HDR_SIZE);
    cur->type = type;
    cur->length = length;
    asdf_hdr *const first = cur;
    u_int allowance = ASDF_HDR_SIZE;
    // Wrappers with an output area write to the second buffer. A payload that already lies there
    // is moved to the first role by the swap, or it would be overwritten while being read.
    if (chain != nullptr && inside(payload, length, a->Buf2allocp, a->Buf2len))
        asm_swap_buffers(a);
    for (asdf_wrapper *w = chain; w != nullptr; w = w->next) {
        if (cur->length < w->minlength)
            continue;
        // A wrapper that only read the caller's bytes (the checksum) left
        // them apart; the next one is given a section whose payload they are.
        if (cur != first && deferred != nullptr && deferred != ASDF_BODY_IMMEDIATE) {
            if (length != 0)
                std::memcpy(payload, deferred, length);
            deferred = nullptr;
        }
        asdf_hdr *r;
        if (w->inplace) {
            r = w->wrap(cur, nullptr, handle, &deferred);
        } else {
            // A length of 1000 with 110 percent and 20 extra bytes gives 1120. The product is
            // formed in 64 bits, since length times percent can exceed 32.
            uint64_t n = (uint64_t)cur->length * w->sizepercent / 100 + w->extrabytes;
            if (!second_buffer_holds(a, n + 72)) {
                Quit = 1;
                return 0;
            }
            // The output section starts past the headroom, leaving space in front for headers that
            // later in-place wrappers add.
            auto *out = reinterpret_cast<asdf_hdr *>(a->Buf2p + ASDF_HEADROOM);
            // Tells the wrapper its output capacity; the test keeps a small n from wrapping to a
            // huge one.
            out->length = n > 48 ? (uint32_t)(n - 48) : 0;
            r = w->wrap(cur, out, handle, &deferred);
        }
        // The wrapper declined, so its header bytes must not join the allowance and the buffers
        // keep their roles.
        if (r == cur)
            continue;
        allowance += w->hdrbytes;
        cur = r;
        // Swaps when another wrapper follows and the new section sits in the second buffer, so
        // that the next output area does not cover its input.
        if (!w->inplace && w->next != nullptr &&
            inside(reinterpret_cast<char *>(cur), (uint64_t)cur->length + ASDF_HDR_SIZE,
                   a->Buf2allocp, a->Buf2len))
            asm_swap_buffers(a);
    }
    bool apart = deferred != nullptr && deferred != ASDF_BODY_IMMEDIATE;
    if (handle->bucketless) {
        allowance = 0;
        // The bytes still apart follow the headers in front of the payload.
        if (apart) {
            // Counts the bytes from the outermost header up to the payload. They are written
            // first, then the body straight from the caller's memory, which saves a copy.
            auto head = (u_int)(payload - reinterpret_cast<char *>(cur));
            if (!asdf_write_section_split(xdrs, cur, head, static_cast<const char *>(deferred))) {
                Quit = 1;
                return 0;
            }
            return 1;
        }
    } else {
        if (type == ASDF_FILEDATA)
            allowance += 4;
        // Pieces are cut from one run: bytes still held apart join it first.
        if (apart) {
            if (length != 0)
                std::memcpy(payload, deferred, length);
            deferred = nullptr;
        }
    }
    if (!asdf_write_section(xdrs, allowance, cur, deferred)) {
        Quit = 1;
        return 0;
    }
    return 1;
}

int asdf_output_section(XDR *xdrs, char *payload, uint32_t length, typevers type,
                        asm_handle *handle, asdf_wrapper *chain) {
    return asdf_output_section1(xdrs, payload, length, type, handle, chain, nullptr);
}

asdf_hdr *asdf_unwrap_section(asdf_hdr *section, asm_handle *handle, char **payload_io,
                              asm_t *state) {
    return unwrap_in(state, section, handle, payload_io, state->Name);
}

int asdf_recover(asm_recover_ctx *ctx, sfhead *file, void *attrs, asm_handle *h) {
    asm_t *a = asm_state();
    // Clearing the flags lets each unwrapper print its trace line once more for this file.
    if (verbose())
        for (asdf_unwrapper *u = unwrappers; u != nullptr; u = u->next)
            u->announced = 0;
    bool bad = false, stopped = false;
    for (;;) {
        // Tested before each read, so a skip set while a section is handled drops the remainder of
        // the file and still consumes its end marker.
        if (h->skip) {
            bad = !discard_sections(ctx->xdrs, h->bucketless, a);
            break;
        }
        asdf_hdr *hp = nullptr;
        char *payload = a->Buf1p;
        if (!asdf_read_section(ctx->xdrs, h->bucketless, 1, &hp, &a->Buf1allocp, &payload,
                               &a->Buf1len)) {
            dprintf(1, "error decoding ASDF section\n");
            // Even after a failed read the loop tries to reach the end marker, so that the next
            // file can be read from its proper start.
            discard_sections(ctx->xdrs, h->bucketless, a);
            bad = true;
            break;
        }
        // The read got a copy of the aligned pointer and may have replaced the allocation; Buf1p
        // is derived again from the current one.
        do_alignment(&a->Buf1allocp, &a->Buf1p);
        if (hp->type < 0x100)
            break;
        if (verbose() && file != nullptr && file->sf_sr.sr_name != nullptr) {
            std::strncpy(a->Name, file->sf_sr.sr_name, sizeof a->Name - 1);
            a->Name[sizeof a->Name - 1] = '\0';
        }
        asdf_hdr *inner = asdf_unwrap_section(hp, h, &payload, a);
        if (inner == nullptr) {
            discard_sections(ctx->xdrs, h->bucketless, a);
            bad = true;
            break;
        }
        asdf_handler_op op = asdf_find_handler(inner->type, a);
        if (op == nullptr) {
            printerr(ztcatgets(Catd, CAT_SET_ASM, 27,
                               "Warning: ASDF type 0x%lx version %lu not recognized\n"),
                     (unsigned long)ASDF_KIND(inner->type),
                     (unsigned long)ASDF_VERSION(inner->type));
            raise_warning(h, ctx);
        } else {
            op(ctx, file, attrs, h, inner, payload);
        }
        // Handlers report through the handle's status. Under a strict context a warning becomes an
        // error, and the file's remaining sections are drained before stopping.
        if (h->status == ASM_STATUS_WARNING && ctx->strict) {
            h->status = ASM_STATUS_ERROR;
            discard_sections(ctx->xdrs, h->bucketless, a);
            dprintf(1, "stopping on warning\n");
            // The separate flag suppresses the bad-stream message, because here the stream itself
            // was readable.
            bad = stopped = true;
            break;
        }
    }
    if (bad) {
        if (!stopped)
            dprintf(1, "bad save stream\n");
        h->status = ASM_STATUS_ERROR;
    }
    return h->status;
}

// Estimates the bytes a body of this size takes on the stream: section headers first, then each
// wrapper's effect in chain order, then the framing.
zt_uint64_t asdf_count(asm_savectx *ctx, zt_uint64_t size, uint32_t chunk, uint32_t per_chunk,
                       asm_handle *h) {
    // An empty body still costs one per_chunk. Padding affects the chunk count but is not added:
    // size 10, chunk 4 and per_chunk 8 give 10 + 3 * 8 = 34.
    uint64_t total = size == 0 ? per_chunk : size + ceil_div(round4(size), chunk) * per_chunk;
    asdf_wrapper *chain =
        ctx != nullptr && ctx->settings != nullptr ? ctx->settings->wrappers : nullptr;
    uint64_t k = 0;
    for (asdf_wrapper *w = chain; w != nullptr; w = w->next) {
        if (w->minlength > total)
            continue;
        ++k;
        // Splits off the tail after the last full chunk. If it is shorter than minlength it passes
        // unwrapped: total 2500, chunk 1000 and minlength 600 wrap 2000 bytes and carry 500 over.
        uint64_t whole = chunk != 0 ? total - total % chunk : 0;
        uint64_t rest = total - whole;
        bool partial = rest < w->minlength;
        uint64_t wrapped = partial ? whole : total;
        uint64_t est = wrapped * w->estpercent / 100;
        uint64_t headers = w->hdrbytes;
        if (est > 0) {
            // k counts the wrappers applied so far, so the first has m = 0. Continuing the example
            // at 50 percent with 8 header bytes: est is 1000, one header suffices for 1008, and
            // total becomes 1000 + 8 + 500 = 1508.
            uint64_t m = (k - 1) * ((uint64_t)w->estpercent * 8) / 100;
            headers = ceil_div(round4(est), (uint64_t)chunk + m + 8) * w->hdrbytes;
        }
        total = est + headers + (partial ? rest : 0);
    }
    if (h != nullptr && h->bucketless)
        return total;
    // Framed streams are padded to four bytes and pay 8 more for each piece, a started one
    // included; bucketless streams returned above without either.
    uint64_t t = round4(total);
    return t + 8 * ceil_div(t, ASDF_PIECE_SIZE);
}

void asdf_clear_restore_cache(asdf_restore_cache *c) {
    // The two section buffers are kept, so the next section can reuse their memory.
    c->start = nullptr;
    c->pos = nullptr;
    c->length = 0;
}

int asdf_restore_cache_is_empty(asdf_restore_cache *c) {
    if (c->length == 0)
        return 1;
    // Progress is a pointer distance for a body in memory and a plain count for one on the stream.
    uint64_t done = c->start != nullptr ? (uint64_t)(c->pos - c->start) : stream_offset(c);
    return done >= c->length;
}

// Reads the next section for piecewise delivery. Returns 0 when the stream fails; with 1, a null
// payload means an end marker or a body still on the stream, to be fetched with
// asdf_get_more_data.
int asdf_read_and_unwrap_section(XDR *xdrs, asm_handle *h, asdf_restore_cache *c,
                                 asdf_hdr **section_out, char **payload_out) {
    asdf_clear_restore_cache(c);
    *payload_out = nullptr;
    u_int first = 0;
    asdf_hdr *hp = nullptr;
    char *aligned = c->Buf1p;
    if (!asdf_read_section_header(xdrs, h->bucketless, &first, &hp, &c->Buf1allocp, &aligned,
                                  &c->Buf1len))
        return 0;
    c->Buf1p = aligned;
    *section_out = hp;
    if (hp->type < 0x100)
        return 1;
    // With no wrapper to strip, the body can stay on the stream and just its length is recorded.
    // It must be drained before the next header is read, since its bytes come first.
    if (h->bucketless && asdf_find_unwrapper(hp->type) == nullptr) {
        c->length = hp->length;
        return 1;
    }
    char *payload = aligned;
    if (!asdf_read_section_body(xdrs, h->bucketless, first, 0, &hp, &payload))
        return 0;
    // The empty name keeps unwrap_in from printing trace lines.
    asdf_hdr *inner = unwrap_in(c, hp, h, &payload, "");
    if (inner == nullptr)
        return h->status == ASM_STATUS_WELL || h->status == ASM_STATUS_WARNING;
    *section_out = inner;
    *payload_out = payload;
    c->start = c->pos = payload;
    c->length = inner->length;
    return 1;
}

// Copies up to len bytes of the current body and returns the count, which is smaller near the end:
// with 2 bytes left, a request for 5 yields 2. Zero is returned both at the end and on a stream
// failure.
u_int asdf_get_more_data(XDR *xdrs, char *dst, u_int len, asdf_restore_cache *c) {
    if (c->length == 0)
        return 0;
    if (c->start != nullptr) {
        uint64_t left = c->length - (uint64_t)(c->pos - c->start);
        u_int n = (u_int)(len < left ? len : left);
        if (n != 0)
            std::memcpy(dst, c->pos, n);
        c->pos += n;
        return n;
    }
    uint64_t off = stream_offset(c);
    uint64_t left = c->length - off;
    u_int n = (u_int)(len < left ? len : left);
    // Returning before the stream is touched also keeps a call after the last byte from reading
    // the padding a second time.
    if (n == 0)
        return 0;
    if (!XDR_GETBYTES(xdrs, dst, n)) {
        // Clearing makes the record count as empty, so no later call continues from a broken
        // position.
        asdf_clear_restore_cache(c);
        return 0;
    }
    off += n;
    c->pos = reinterpret_cast<char *>(static_cast<uintptr_t>(off));
    // The padding is consumed together with the last byte, leaving the stream at the next header:
    // a body of 10 bytes is followed by 2. If that read fails the call returns 0, although dst was
    // filled.
    if (off == c->length) {
        char pad[4];
        u_int p = (u_int)(round4(off) - off);
        if (p != 0 && !XDR_GETBYTES(xdrs, pad, p)) {
            asdf_clear_restore_cache(c);
            return 0;
        }
    }
    return n;
}

VDX_END_DECLS
