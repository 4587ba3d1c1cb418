// Immediate recovers: the media manager places the data in records of a
// shared area and sends items that point into them; the stream handed to
// the caller reads the data in place.
#include <cstdlib>
#include <cstring>

#include "client/isave.h"
#include "client/isave_int.h"
#include "client/vdxsess.h"
#include "rpc/pmap.h"
#include "rpc/stub.h"
#include "rpc/xdr_stream.h"
#include "util/env.h"
#include "util/print.h"

namespace vdx::client {
// Reads a recover's data where the media manager put it, in a shared area. immediate_retrieve
// checks that the media manager is local and offers an area, then starts the retrieve;
// xdrimmediate_create wraps the reply in a new stream. Reads on that outer stream pass to an inner
// one, which calls item_reader for its next run of bytes. item_reader takes items from the reply,
// maps the area on a setup item and gives records back on release items. One irec_state ties the
// streams together and holds them both.
bool irec_map_allowed = true;
} // namespace vdx::client

using namespace vdx::client;

namespace {

struct irec_state {
    // ia_header is null until a setup item has been mapped; chunk items that come before that are
    // refused.
    ichunk_area area;
    int current;      // record being read, -1 none
    char *inline_buf; // data that came inside an item, owned
    bool ended;       // the end word was handed out
    XDR *reply;       // the retrieve reply's stream
    XDR inner;        // buffer at a time, fed by the item reader
    XDR outer;        // handed to the caller
};

void release_record(irec_state *st) {
    // The in-use word lies in the area itself, so this must run before unmap_area. The release
    // order makes our reads of the record complete before another process can see it as free.
    if (st->current >= 0 && st->area.ia_header != nullptr)
        __atomic_store_n(&st->area.ia_header[ICHUNK_W_INUSE + st->current], 0u, __ATOMIC_RELEASE);
    st->current = -1;
}

char *end_of_data(u_int *lenp) {
    *lenp = 0;
    return nullptr;
}

// The next run of recovered bytes, from the items of the reply stream.
char *item_reader(XDR *inner, char *, u_int *lenp) {
    auto *st = reinterpret_cast<irec_state *>(inner->x_public);
    // The run returned last time may be this buffer, so inline data stays valid only until the
    // next call.
    std::free(st->inline_buf);
    st->inline_buf = nullptr;
    if (st->ended)
        return end_of_data(lenp);
    for (;;) {
        bool_t more = FALSE;
        if (!__zent_xdr_bool(st->reply, &more))
            return end_of_data(lenp);
        if (!more) {
            release_record(st);
            unmap_area(&st->area);
            st->ended = true;
            // After the last item the caller gets four zero bytes, which XDR decodes as the number
            // 0; the call after that reports the end of the data.
            static uint32_t zero_word = 0;
            *lenp = 4;
            return reinterpret_cast<char *>(&zero_word);
        }
        ichunk_recitem it;
        std::memset(&it, 0, sizeof it);
        if (!xdr_ichunk_recitem(st->reply, &it))
            return end_of_data(lenp);
        switch (it.item.type) {
        case IREC_SETUP_RESULTS: {
            release_record(st);
            unmap_area(&st->area);
            errinfo *e = nullptr;
            // The mark length of 0 and save set to false make map_area leave out the layout rules
            // that matter to a writer.
            if (!irec_map_allowed)
                e = err_setstr(ERR_TYPE_SYSTEM, EPERM, "mapping disabled");
            else
                e = map_area(&it.item.u.setup, 0, false, &st->area);
            if (e != nullptr) {
                dprintf(1, "failed to map `%s' for ichunk file: %s\n",
                        it.item.u.setup.name != nullptr ? it.item.u.setup.name : "",
                        e->text != nullptr ? e->text : "");
                __zent_xdr_free(vdx::rpc::as_proc(xdr_ichunk_recitem), &it);
                return end_of_data(lenp);
            }
            __zent_xdr_free(vdx::rpc::as_proc(xdr_ichunk_recitem), &it);
            continue;
        }
        case IREC_CHUNK: {
            const ichunk_t c = it.item.u.chunk;
            const ichunk_area &a = st->area;
            // The offset is tested first so that the subtraction cannot wrap. With records of 1000
            // bytes, offset 900 and length 200 are refused, as 200 is more than the 100 left.
            if (a.ia_header == nullptr || c.rec >= a.ia_count || c.off > a.ia_recsize ||
                c.len > a.ia_recsize - c.off) {
                dprintf(1, "immediate recover item <recidx %u, off %u, len %u> outside the area\n",
                        c.rec, c.off, c.len);
                return end_of_data(lenp);
            }
            // Set before the length test, so that an item of length 0 still names the record that
            // a release item gives back.
            st->current = static_cast<int>(c.rec);
            if (c.len == 0)
                continue;
            *lenp = c.len;
            return a.ia_data + uint64_t{c.rec} * a.ia_recsize + c.off;
        }
        case IREC_INLINE:
            if (it.item.u.data.chunk_t_len == 0) {
                __zent_xdr_free(vdx::rpc::as_proc(xdr_ichunk_recitem), &it);
                continue;
            }
            // Ownership of the bytes moves from the item to the state, so the item is not freed
            // here.
            st->inline_buf = it.item.u.data.chunk_t_val;
            *lenp = it.item.u.data.chunk_t_len;
            return st->inline_buf;
        case IREC_RELEASE:
            release_record(st);
            continue;
        default:
            __zent_xdr_free(vdx::rpc::as_proc(xdr_ichunk_recitem), &it);
            return end_of_data(lenp);
        }
    }
}

char *no_output(XDR *, char *, u_int *lenp) {
    *lenp = 0;
    return nullptr;
}

irec_state *of(XDR *x) {
    return reinterpret_cast<irec_state *>(x->x_private);
}

bool_t imm_getlong(XDR *x, int32_t *lp) {
    return XDR_GETLONG(&of(x)->inner, lp);
}
bool_t imm_putlong(XDR *, const int32_t *) {
    return FALSE;
}
bool_t imm_getbytes(XDR *x, char *p, u_int n) {
    return XDR_GETBYTES(&of(x)->inner, p, n);
}
bool_t imm_putbytes(XDR *, const char *, u_int) {
    return FALSE;
}
u_int imm_getpos(XDR *x) {
    return XDR_GETPOS(&of(x)->inner);
}
bool_t imm_setpos(XDR *x, u_int pos) {
    return XDR_SETPOS(&of(x)->inner, pos);
}

bool sum_checked = false;

int32_t *imm_inline(XDR *x, int len) {
    int32_t *p = XDR_INLINE(&of(x)->inner, len);
    if (!sum_checked) {
        sum_checked = true;
        if (vdx::util::getenv_utf8("NO_REFERENCE_IMMEDIATE_INLINE"))
            Do_bogus_sum = 0;
    }
    if (p != nullptr && len > 0 && Do_bogus_sum) {
        const auto *b = reinterpret_cast<const unsigned char *>(p);
        // Touches both ends of the run. The sum is cut to one byte: 250 + 10 + 5 is 265 and is
        // stored as 9.
        Bogus_sum = static_cast<unsigned char>(Bogus_sum + b[0] + b[len - 1]);
    }
    return p;
}

void free_state(irec_state *st) {
    // The inner stream is part of st, so it is destroyed before st is freed. The outer stream goes
    // with st too, and the caller's pointer to it is dead afterwards.
    XDR_DESTROY(&st->inner);
    unmap_area(&st->area);
    std::free(st->inline_buf);
    std::free(st);
}

// The reply stream belongs to the media manager's client, which goes on
// using it (the recover end): it is left alone here.
void imm_destroy(XDR *x) {
    free_state(of(x));
}

const struct xdr_ops ximm_ops = {imm_getlong, imm_putlong, imm_getbytes, imm_putbytes,
                                 imm_getpos,  imm_setpos,  imm_inline,   imm_destroy};

bool recover_marker_checked = false;

} // namespace

namespace vdx::client {

// Hands a mapped area over to the stream. The caller's struct is cleared after the copy, so the
// stream alone unmaps the area; when the answer is false the caller still owns it.
bool irec_use_area(XDR *xdrs, ichunk_area *a) {
    if (xdrs == nullptr || xdrs->x_ops != &ximm_ops || a == nullptr)
        return false;
    irec_state *st = of(xdrs);
    release_record(st);
    unmap_area(&st->area);
    st->area = *a;
    std::memset(a, 0, sizeof *a);
    return true;
}

} // namespace vdx::client

VDX_BEGIN_DECLS

mmretrieve_reply *immediate_retrieve(u_int recover_id, mm_handle *h, mmretrieve_reply *reply) {
    if (!recover_marker_checked) {
        recover_marker_checked = true;
        if (debug_marker("noimmediate"))
            Recv_immediate = 0;
    }
    if (!Recv_immediate) {
        dprintf(3, "skipping attempt to use immediate recovers\n");
        return nullptr;
    }
    if (h == nullptr || h->client == nullptr || reply == nullptr ||
        (h->host != nullptr && !is_myname(h->host, nullptr)))
        return nullptr;
    ichunk_setup_results r;
    if (clntmm_irec_setup_5(recover_id, MM_ICHUNK_LAYOUT, h->client, &r) == nullptr)
        return nullptr;
    // A daemon that has no area for the recover says so with an empty name.
    const bool offered = r.name != nullptr && r.name[0] != '\0' && r.size != 0;
    // This frees r.name, so offered has to be worked out before it.
    __zent_xdr_free(vdx::rpc::as_proc(xdr_ichunk_setup_results), &r);
    if (!offered)
        return nullptr;
    return clntmm_iretrieve_5(recover_id, h->client, reply);
}

XDR *xdrimmediate_create(XDR *reply) {
    // A stream that is not decoding comes back unchanged. xdrimmediate_detach ignores such a
    // stream, since its operations are not ximm_ops.
    if (reply == nullptr || reply->x_op != XDR_DECODE)
        return reply;
    auto *st = static_cast<irec_state *>(std::calloc(1, sizeof(irec_state)));
    if (st == nullptr)
        return nullptr;
    st->current = -1;
    st->reply = reply;
    if (!xdrfr_create(&st->inner, item_reader, no_output, 0)) {
        std::free(st);
        return nullptr;
    }
    st->inner.x_op = XDR_DECODE;
    // item_reader finds the state through this word, while the imm_ functions find it through the
    // outer stream's x_private.
    st->inner.x_public = reinterpret_cast<char *>(st);
    st->outer.x_op = XDR_DECODE;
    st->outer.x_ops = &ximm_ops;
    st->outer.x_private = reinterpret_cast<char *>(st);
    st->outer.x_public = reply->x_public;
    return &st->outer;
}

void xdrimmediate_detach(XDR *xdrs) {
    if (xdrs == nullptr || xdrs->x_ops != &ximm_ops)
        return;
    free_state(of(xdrs));
}

VDX_END_DECLS
