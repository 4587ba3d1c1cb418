// Record-marked XDR streams: fragments of a 32-bit header (top bit: last
// fragment of the record, low 31 bits: length) and data, over callbacks of
// three kinds per direction.
#include "rpc/xdr_rec.h"

#include <errno.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include "rpc/xdr_int.h"
#include "rpc/xdr_stream.h"
#include "util/print.h"

using namespace vdx::rpc::xdr;

// Turns XDR calls into record-marked fragments and back. Output gathers behind a reserved header
// word until flush_out fills that word in and passes the buffer to the write callback. Input comes
// through fill_input, while set_input_fragment reads the headers and fbtbc holds how much of the
// fragment is left. Each stream keeps its state in a rec_state behind x_private; the _Rec_
// counters are shared by all streams. A writer ends each record with __zent_xdrrec_endofrecord,
// and a reader must call __zent_xdrrec_skiprecord between records, since gets stop at a record's
// end.
VDX_BEGIN_DECLS
u_int _Rec_fast, _Rec_fastbytes, _Rec_slow, _Rec_slowbytes, _Delayed_flushes;
// When not 0, the empty last fragment after a direct send leaves at once instead of waiting for
// the next flush. The "nodelayeor" marker sets it.
int X_nodelayeor;
VDX_END_DECLS

namespace {

constexpr uint32_t kLastFrag = 0x80000000u;
constexpr u_int kFastPut = 1500;   // puts of this size leave from the caller's memory
constexpr u_int kDirectRead = 200; // reads above this go straight to the caller
// Largest data of one direct send: the fragment length must stay in 31 bits
// and the callbacks' lengths in an int.
constexpr u_int kMaxDirect = 1u << 30;
constexpr u_int kMaxBuf = 1u << 30;

// On output, out_base to out_hdr holds fragments already closed, out_hdr is the open fragment's
// header, and its data runs from out_hdr + 4 to out_pos. On input, in_pos to in_end is what has
// been read but not used; it may reach past the current fragment into later headers, so both it
// and fbtbc must be respected.
struct rec_state {
    int out_type, in_type;
    void *handle;
    zt_uint64_t *counter;
    union xdrrec_cb writeit;
    char *out_alloc, *out_base, *out_pos, *out_end;
    char *out_hdr;
    u_int sendsize;
    // Part of the current record has already left, so its end cannot simply be treated as a small
    // record still whole in the buffer.
    bool frag_sent;
    // A position is only an offset into the buffer. These two numbers show whether the buffer was
    // sent after the position was taken; fills and fills_at_getpos do the same for input.
    u_int flushes, flushes_at_getpos;
    union xdrrec_cb readit;
    u_int recvsize;
    char *in_alloc, *in_base, *in_pos, *in_end;
    long fbtbc; // bytes left in the current input fragment
    bool last_frag;
    bool fresh; // no fragment header read yet: the first get reads one
    u_int fills, fills_at_getpos;
    u_long fragmax;
    xdrrec_overflow_t overflow;
    void *ovctx;
    u_long recmax; // largest input record, headers included (0: no limit)
    u_long rec_in; // bytes of the current input record announced so far
    xdrrec_overflow_t rec_overflow;
    void *rec_ovctx;
};

inline rec_state *st(XDR *xdrs) {
    return (rec_state *)(void *)xdrs->x_private;
}
inline size_t room(const char *a, const char *b) {
    return (size_t)(b - a);
}
// Only record data is counted; fragment headers are not.
inline void count(rec_state *rs, size_t n) {
    if (rs->counter)
        *rs->counter += n;
}
// The current input fragment is the record's last (its header has been read).
inline bool in_last_fragment(const rec_state *rs) {
    return rs->last_frag && !rs->fresh;
}

// Size rule of own buffers: below 100 means 4000, else a multiple of 4.
u_int fix_size(u_int s) {
    if (s < 100)
        return 4000;
    // Limited before rounding, so the sum below cannot overflow and the size still fits the int
    // passed to the callbacks.
    if (s > kMaxBuf)
        s = kMaxBuf;
    return (s + 3) & ~3u;
}

// ---- output ----

bool flush_out(rec_state *rs, bool eor, const char *data, u_int dlen) {
    // The length covers the open fragment only, plus data sent from the caller's memory: 8
    // buffered bytes and a dlen of 1500 give 1508. What is written starts at out_base, however, so
    // closed records waiting in front go out in the same call.
    uint32_t fraglen = (uint32_t)room(rs->out_hdr + 4, rs->out_pos) + dlen;
    store_be32(rs->out_hdr, (eor ? kLastFrag : 0) | fraglen);
    int len = (int)room(rs->out_base, rs->out_pos);
    switch (rs->out_type) {
    case XDRREC_CLASSIC:
        // A short count is a failure, not a reason to try again. The pointers are then left as
        // they were. This kind needs a second call for the caller's data, while the extended kind
        // takes both pieces in one.
        if ((*rs->writeit.classic)(rs->handle, rs->out_base, len) != len)
            return false;
        if (dlen && (*rs->writeit.classic)(rs->handle, (char *)data, (int)dlen) != (int)dlen)
            return false;
        break;
    case XDRREC_EXTENDED:
        if ((long)(*rs->writeit.wext)(rs->handle, rs->out_base, len, (char *)data, (int)dlen) !=
            (long)len + dlen)
            return false;
        break;
    case XDRREC_EXTERNAL: {
        if (dlen) {
            dprintf(0, "flush_out: Bcopy optimization attempted on external buffer.\n");
            return false;
        }
        // The callback takes the full buffer and stores the next one in nb, which may be a
        // different block. All pointers must therefore be set again from it, and it has to be
        // aligned to 4.
        char *nb = rs->out_base;
        if ((*rs->writeit.xbuf)(XDRREC_XBUF_PUT, rs->handle, &nb, len) != len || nb == nullptr ||
            ((uintptr_t)nb & 3) != 0)
            return false;
        rs->out_base = nb;
        rs->out_end = nb + rs->sendsize;
        break;
    }
    default:
        return false;
    }
    rs->out_hdr = rs->out_base;
    rs->out_pos = rs->out_base + 4;
    rs->flushes++;
    return true;
}

bool_t rec_putlong(XDR *xdrs, const int32_t *lp) {
    rec_state *rs = st(xdrs);
    // If 1 to 3 bytes are left they stay unused: the fragment is sent short and the word goes
    // whole into the next one.
    if (room(rs->out_pos, rs->out_end) < 4) {
        rs->frag_sent = true;
        if (!flush_out(rs, false, nullptr, 0))
            return FALSE;
    }
    store_be32(rs->out_pos, (uint32_t)*lp);
    rs->out_pos += 4;
    count(rs, 4);
    return TRUE;
}

bool put_slow(rec_state *rs, const char *src, u_int len) {
    while (len > 0) {
        // n is 0 when an earlier put or rec_inline filled the buffer exactly. Nothing is copied
        // then, and the test at the end of the loop sends the buffer before the next round.
        size_t n = room(rs->out_pos, rs->out_end);
        if (n > len)
            n = len;
        if (n == 4 && ((uintptr_t)rs->out_pos & 3) == 0 && ((uintptr_t)src & 3) == 0)
            memcpy(rs->out_pos, src, 4);
        else
            xdrcopy(src, rs->out_pos, n);
        rs->out_pos += n;
        src += n;
        len -= (u_int)n;
        _Rec_slowbytes += (u_int)n;
        count(rs, n);
        // Sent as soon as it is full, so there is room behind out_pos when the function returns
        // after copying data.
        if (rs->out_pos == rs->out_end) {
            rs->frag_sent = true;
            if (!flush_out(rs, false, nullptr, 0))
                return false;
        }
    }
    return true;
}

bool_t rec_putbytes(XDR *xdrs, const char *src, u_int len) {
    rec_state *rs = st(xdrs);
    if (rs->out_type != XDRREC_EXTERNAL) {
        // Whole words go out straight from the caller's memory and the rest through the buffer: of
        // 1503 bytes, 1500 leave directly and 3 are buffered. Bytes already waiting go ahead in
        // the same fragment, which keeps the order. External buffers never come here, as flush_out
        // refuses extra data for them.
        if (len >= kFastPut) {
            u_int direct = len & ~3u;
            _Rec_fast++;
            _Rec_fastbytes += direct;
            while (direct > 0) {
                u_int n = direct < kMaxDirect ? direct : kMaxDirect;
                if (!flush_out(rs, false, src, n))
                    return FALSE;
                rs->frag_sent = true;
                rs->flushes++;
                count(rs, n);
                src += n;
                len -= n;
                direct -= n;
            }
        } else {
            _Rec_slow++;
        }
    }
    return put_slow(rs, src, len);
}

// Ends the record without sending it and opens the next header right behind, so several small
// records can leave in one flush. The caller must have made sure of 4 free bytes.
void close_in_buffer(rec_state *rs) {
    store_be32(rs->out_hdr, kLastFrag | (uint32_t)room(rs->out_hdr + 4, rs->out_pos));
    rs->out_hdr = rs->out_pos;
    rs->out_pos += 4;
}

// ---- input ----

// Refills the input buffer, or with dst reads straight into the caller's
// memory (the buffer may take a surplus). Returns the bytes that went to dst,
// 0 when only the buffer was filled, -1 on failure.
long fill_input(rec_state *rs, char *dst, u_int dlen) {
    // Counted even if the read fails, which makes every position taken earlier invalid for
    // rec_setpos.
    rs->fills++;
    if (rs->in_type == XDRREC_EXTERNAL) {
        char *nb = rs->in_base;
        int n = (*rs->readit.xbuf)(XDRREC_XBUF_FILL, rs->handle, &nb, (int)rs->recvsize);
        // An empty refill would leave a reader spinning: taken as failure.
        if (n <= 0 || nb == nullptr)
            return -1;
        rs->in_base = nb;
        rs->in_pos = nb;
        rs->in_end = nb + n;
        // The caller wanted only the buffer filled. Otherwise up to dlen bytes are copied out at
        // once and the surplus stays for the next read.
        if (dst == nullptr)
            return 0;
        size_t k = (size_t)n < dlen ? (size_t)n : dlen;
        xdrcopy(rs->in_pos, dst, k);
        rs->in_pos += k;
        return (long)k;
    }
    // Keep the data's alignment: refill at the base plus the position's
    // offset modulo 4 (after the bytes read directly).
    u_int off = (u_int)(((uintptr_t)rs->in_pos + (dst ? dlen : 0)) & 3);
    // The buffer refilled at where with n of at most blen bytes.
    auto filled = [rs](char *where, int n, int blen) -> long {
        if (n <= 0 || n > blen)
            return -1;
        rs->in_pos = where;
        rs->in_end = where + n;
        return 0;
    };
    // With in_pos at offset 2 modulo 4 and 300 bytes read directly, off is (2 + 300) & 3 = 2. The
    // refill then starts 2 bytes into the buffer and may take recvsize - 2 bytes.
    char *where = rs->in_base + off;
    int blen = (int)(rs->recvsize - off);
    if (rs->in_type == XDRREC_CLASSIC) {
        if (dst != nullptr) {
            u_int got = 0;
            // This callback has no second area for a surplus, so the loop asks for exactly what is
            // missing until dst is full. The buffer ends up empty, but at the right offset.
            while (got < dlen) {
                int n = (*rs->readit.classic)(rs->handle, dst + got, (int)(dlen - got));
                if (n <= 0 || (u_int)n > dlen - got)
                    return -1;
                got += (u_int)n;
            }
            rs->in_pos = rs->in_end = where;
            return (long)got;
        }
        return filled(where, (*rs->readit.classic)(rs->handle, where, blen), blen);
    }
    if (dst != nullptr) {
        char *old = rs->in_pos;
        int n = (*rs->readit.rext)(rs->handle, dst, (int)dlen, where, blen);
        if (n <= 0 || (long)n > (long)dlen + blen)
            return -1;
        // A short read never reached the buffer. The offset is worked out again from the n bytes
        // that came, since off assumed all dlen bytes.
        if ((u_int)n <= dlen) {
            rs->in_pos = rs->in_end = rs->in_base + (((uintptr_t)old + (u_int)n) & 3);
            return n;
        }
        rs->in_pos = where;
        rs->in_end = where + (n - (long)dlen);
        return (long)dlen;
    }
    return filled(where, (*rs->readit.rext)(rs->handle, where, blen, nullptr, 0), blen);
}

// Takes len bytes through the buffer (directly into dst for large reads).
bool get_input_bytes(rec_state *rs, char *dst, size_t len) {
    // Knows nothing of fragments: callers pass at most fbtbc bytes, or the 4 of a header. Buffered
    // bytes are used up first, and only then may a large rest be read directly. A direct read may
    // return less than asked, so the loop goes round again.
    while (len > 0) {
        size_t have = room(rs->in_pos, rs->in_end);
        if (have == 0) {
            long n;
            if (len > kDirectRead)
                n = fill_input(rs, dst, (u_int)(len < kMaxDirect ? len : kMaxDirect));
            else
                n = fill_input(rs, nullptr, 0);
            if (n < 0)
                return false;
            dst += n;
            len -= (size_t)n;
            continue;
        }
        size_t n = have < len ? have : len;
        if (n == 4 && (((uintptr_t)rs->in_pos | (uintptr_t)dst) & 3) == 0)
            memcpy(dst, rs->in_pos, 4);
        else
            xdrcopy(rs->in_pos, dst, n);
        rs->in_pos += n;
        dst += n;
        len -= n;
    }
    return true;
}

bool skip_input_bytes(rec_state *rs, size_t cnt) {
    while (cnt > 0) {
        size_t have = room(rs->in_pos, rs->in_end);
        if (have == 0) {
            if (fill_input(rs, nullptr, 0) < 0)
                return false;
            continue;
        }
        size_t n = have < cnt ? have : cnt;
        rs->in_pos += n;
        cnt -= n;
    }
    return true;
}

// Call it only with the current fragment used up, because the next 4 input bytes are taken as a
// header.
bool set_input_fragment(rec_state *rs) {
    char h[4];
    if (!get_input_bytes(rs, h, 4))
        return false;
    uint32_t header = load_be32(h);
    rs->fresh = false;
    rs->last_frag = (header & kLastFrag) != 0;
    rs->fbtbc = (long)(header & ~kLastFrag);
    // Headers count too, so that a run of empty fragments cannot go on for ever.
    u_long announced = 4 + (u_long)rs->fbtbc;
    // Compared by subtraction so that the sum cannot overflow. With recmax 1000 and rec_in 904, a
    // fragment of 100 bytes announces 104, more than the 96 left, and the callback is told 1008.
    if (rs->recmax != 0 && (rs->rec_in > rs->recmax || announced > rs->recmax - rs->rec_in)) {
        u_long total = rs->rec_in + announced;
        // Leaves the stream at the end of a record, so later gets fail instead of taking the
        // refused data for a header.
        rs->fbtbc = 0;
        rs->last_frag = true;
        if (rs->rec_overflow)
            (*rs->rec_overflow)(rs->rec_ovctx, total);
        return false;
    }
    rs->rec_in += announced;
    if (rs->fragmax != 0 && (u_long)rs->fbtbc > rs->fragmax) {
        // The marker is looked up only once a fragment is too large. If it is there, the fragment
        // is accepted with a message and the overflow callback is not called.
        if (!x_noabortconn()) {
            if (rs->overflow)
                (*rs->overflow)(rs->ovctx, (u_long)rs->fbtbc);
            return false;
        }
        dprintf(0, "pid %u got record frag of %lu bytes\n", (unsigned)getpid(), (u_long)rs->fbtbc);
    }
    return true;
}

// Makes a fragment with bytes left current unless the record has ended.
bool current_fragment(rec_state *rs) {
    // A loop, because fragments may be empty. At the end of the record it returns true with fbtbc
    // still 0, so callers must check the length themselves.
    while (rs->fbtbc == 0 && !in_last_fragment(rs))
        if (!set_input_fragment(rs))
            return false;
    return true;
}

bool_t rec_getbytes(XDR *xdrs, char *addr, u_int len) {
    rec_state *rs = st(xdrs);
    while (len > 0) {
        if (rs->fbtbc == 0) {
            // A get never runs into the next record. Bytes copied before the failure stay
            // consumed.
            if (in_last_fragment(rs) || !set_input_fragment(rs))
                return FALSE;
            continue;
        }
        u_int n = (u_long)rs->fbtbc < len ? (u_int)rs->fbtbc : len;
        if (!get_input_bytes(rs, addr, n))
            return FALSE;
        addr += n;
        rs->fbtbc -= n;
        len -= n;
        count(rs, n);
    }
    return TRUE;
}

bool_t rec_getlong(XDR *xdrs, int32_t *lp) {
    rec_state *rs = st(xdrs);
    // Taken only if the word lies whole in both the fragment and the buffer. A word split over
    // either goes through rec_getbytes, which joins the parts.
    if (rs->fbtbc >= 4 && room(rs->in_pos, rs->in_end) >= 4) {
        *lp = (int32_t)load_be32(rs->in_pos);
        rs->in_pos += 4;
        rs->fbtbc -= 4;
        count(rs, 4);
        return TRUE;
    }
    char b[4];
    if (!rec_getbytes(xdrs, b, 4))
        return FALSE;
    *lp = (int32_t)load_be32(b);
    return TRUE;
}

// Skips the rest of the current record.
bool skip_record(rec_state *rs) {
    while (rs->fbtbc > 0 || !rs->last_frag) {
        if (!skip_input_bytes(rs, (size_t)rs->fbtbc))
            return false;
        rs->fbtbc = 0;
        if (!rs->last_frag && !set_input_fragment(rs))
            return false;
    }
    // Makes the next get read a new header. It also means that a second skip with no read between
    // drops the whole next record.
    rs->last_frag = false;
    rs->rec_in = 0;
    return true;
}

u_int rec_getpos(XDR *xdrs) {
    rec_state *rs = st(xdrs);
    // rec_setpos does not correct the counter, so positions are not offered while one is set.
    if (rs->counter)
        return ~0u;
    switch (xdrs->x_op) {
    case XDR_ENCODE:
        rs->flushes_at_getpos = rs->flushes;
        return (u_int)room(rs->out_base, rs->out_pos);
    case XDR_DECODE:
        // Reads a pending header first. The position then lies behind it, and going back there
        // cannot make the header be read as data.
        if (!current_fragment(rs))
            return ~0u;
        rs->fills_at_getpos = rs->fills;
        return (u_int)room(rs->in_base, rs->in_pos);
    default:
        return ~0u;
    }
}

bool_t rec_setpos(XDR *xdrs, u_int pos) {
    rec_state *rs = st(xdrs);
    if (rs->counter || pos == ~0u)
        return FALSE;
    switch (xdrs->x_op) {
    case XDR_ENCODE:
        if (rs->flushes != rs->flushes_at_getpos)
            return FALSE;
        // Positions in front of the open fragment's data are refused, which protects its header
        // and the records already closed before it.
        if (pos < room(rs->out_base, rs->out_hdr) + 4 || pos > room(rs->out_base, rs->out_end))
            return FALSE;
        rs->out_pos = rs->out_base + pos;
        return TRUE;
    case XDR_DECODE: {
        if (rs->fills != rs->fills_at_getpos || pos > room(rs->in_base, rs->in_end))
            return FALSE;
        // Positive when moving forward. With fbtbc 20, going back 8 leaves 28, while going forward
        // 24 would pass the fragment's end and is refused.
        long delta = (long)pos - (long)room(rs->in_base, rs->in_pos);
        if (rs->fbtbc - delta < 0)
            return FALSE;
        rs->in_pos = rs->in_base + pos;
        rs->fbtbc -= delta;
        return TRUE;
    }
    default:
        return FALSE;
    }
}

int32_t *rec_inline(XDR *xdrs, int len) {
    rec_state *rs = st(xdrs);
    if (len < 0)
        return nullptr;
    int32_t *buf = nullptr;
    switch (xdrs->x_op) {
    case XDR_DECODE:
        if (!current_fragment(rs))
            return nullptr;
        // The bytes must lie in one fragment, be buffered already and be aligned, because the
        // caller gets a pointer into the buffer itself. It holds only until the next refill. Null
        // tells the caller to use the ordinary gets.
        if (rs->fbtbc < len || room(rs->in_pos, rs->in_end) < (size_t)len ||
            ((uintptr_t)rs->in_pos & 3) != 0)
            return nullptr;
        buf = (int32_t *)(void *)rs->in_pos;
        rs->in_pos += len;
        rs->fbtbc -= len;
        break;
    case XDR_ENCODE:
        // Does not flush to make room. The caller must fill the returned space before the next
        // flush, since out_pos has already moved past it.
        if (room(rs->out_pos, rs->out_end) < (size_t)len)
            return nullptr;
        buf = (int32_t *)(void *)rs->out_pos;
        rs->out_pos += len;
        break;
    default:
        return nullptr;
    }
    count(rs, (size_t)len);
    return buf;
}

// A side's buffer goes back to its callback when external, else is freed.
void release_side(rec_state *rs, int type, union xdrrec_cb cb, char **base, char *alloc) {
    if (type == XDRREC_EXTERNAL) {
        // A null base means there is no buffer to hand back.
        if (*base)
            (*cb.xbuf)(XDRREC_XBUF_RELEASE, rs->handle, base, -1);
    } else {
        free(alloc);
    }
}

void release_buffers(rec_state *rs) {
    release_side(rs, rs->out_type, rs->writeit, &rs->out_base, rs->out_alloc);
    release_side(rs, rs->in_type, rs->readit, &rs->in_base, rs->in_alloc);
}

void rec_destroy(XDR *xdrs) {
    rec_state *rs = st(xdrs);
    // Buffered output is dropped, not sent, so a writer has to flush first. Clearing the XDR
    // afterwards also makes xdrrec_is_rec return false for it.
    if (rs != nullptr) {
        release_buffers(rs);
        memset(rs, 0, sizeof *rs);
        free(rs);
    }
    free(xdrs->x_base);
    memset(xdrs, 0, sizeof *xdrs);
}

const struct xdr_ops xdrrec_ops = {rec_getlong, rec_putlong, rec_getbytes, rec_putbytes,
                                   rec_getpos,  rec_setpos,  rec_inline,   rec_destroy};

// One side of creation; false after printing the reason.
bool setup_side(rec_state *rs, bool out, int type, u_int size, union xdrrec_cb cb) {
    const char *dir = out ? "output" : "input";
    char **alloc = out ? &rs->out_alloc : &rs->in_alloc;
    char *base = nullptr;
    switch (type) {
    case XDRREC_CLASSIC:
    case XDRREC_EXTENDED:
        if (cb.classic == nullptr) {
            dprintf(0, "xdrrec2_create: Invalid %s buffer type\n", out ? "send" : "receive");
            return false;
        }
        // Own buffers have their size adjusted, whereas external sizes are checked and refused:
        // 102 becomes 104 here but is an error there.
        size = fix_size(size);
        *alloc = (char *)calloc(1, (size_t)size + 4);
        if (*alloc == nullptr) {
            errno = ENOMEM;
            return false;
        }
        // Moves up by at most 3 bytes, which the 4 extra bytes allocated allow for. The original
        // pointer stays in *alloc for free.
        base = (char *)(((uintptr_t)*alloc + 3) & ~(uintptr_t)3);
        break;
    case XDRREC_EXTERNAL:
        if (size % 4 != 0 || size < 100 || size > kMaxBuf || cb.xbuf == nullptr) {
            dprintf(0, "xdrrec2_create: Invalid %s buffer size.\n", dir);
            return false;
        }
        if ((*cb.xbuf)(XDRREC_XBUF_GET, rs->handle, &base, (int)size) == -1 || base == nullptr) {
            dprintf(0, "xdrrec2_create: Can't get initial %s buffer.\n", dir);
            return false;
        }
        if (((uintptr_t)base & 3) != 0) {
            dprintf(0, "xdrrec2_create: %s buffer improperly aligned\n", dir);
            (*cb.xbuf)(XDRREC_XBUF_RELEASE, rs->handle, &base, -1);
            return false;
        }
        break;
    default:
        dprintf(0, "xdrrec2_create: Invalid %s buffer type\n", out ? "send" : "receive");
        return false;
    }
    if (out) {
        rs->out_type = type;
        rs->writeit = cb;
        rs->sendsize = size;
        rs->out_base = rs->out_hdr = base;
        rs->out_pos = base + 4;
        rs->out_end = base + size;
    } else {
        rs->in_type = type;
        rs->readit = cb;
        rs->recvsize = size;
        rs->in_base = base;
        // An empty buffer positioned at its end: the first read has to refill, and the aligned
        // position makes that refill start at offset 0.
        rs->in_pos = rs->in_end = base + size;
    }
    return true;
}

// Both sides of one callback kind (the callbacks are the caller's to set).
xdrrec2_parms both_sides(void *handle, int type, u_int sendsize, u_int recvsize) {
    xdrrec2_parms p{};
    p.handle = handle;
    p.out_type = p.in_type = type;
    p.sendsize = sendsize;
    p.recvsize = recvsize;
    return p;
}

} // namespace

size_t vdx::rpc::xdr::rec_avail(XDR *xdrs) {
    rec_state *rs = st(xdrs);
    // Until the last fragment's header has been read, more data may follow, so no bound can be
    // given. After that fbtbc is exact.
    if (xdrs->x_op != XDR_DECODE || !in_last_fragment(rs))
        return SIZE_MAX;
    return (size_t)rs->fbtbc;
}

size_t vdx::rpc::xdr::rec_ready(XDR *xdrs) {
    rec_state *rs = st(xdrs);
    if (xdrs->x_op != XDR_DECODE)
        return 0;
    // Buffered bytes may belong to later fragments, so the smaller of the two amounts counts.
    size_t have = room(rs->in_pos, rs->in_end);
    return (size_t)rs->fbtbc < have ? (size_t)rs->fbtbc : have;
}

VDX_BEGIN_DECLS

bool_t xdrrec_is_rec(const XDR *xdrs) {
    return xdrs != nullptr && xdrs->x_ops == &xdrrec_ops;
}

bool_t xdrrec2_create(XDR *xdrs, const xdrrec2_parms *parms) {
    rec_state *rs = (rec_state *)calloc(1, sizeof(rec_state));
    if (rs == nullptr) {
        errno = ENOMEM;
        return FALSE;
    }
    rs->handle = parms->handle;
    // Mark both sides external-free until set up, for the release below.
    rs->out_type = rs->in_type = XDRREC_CLASSIC;
    if (!setup_side(rs, true, parms->out_type, parms->sendsize, parms->writeit)) {
        free(rs->out_alloc);
        free(rs);
        return FALSE;
    }
    if (!setup_side(rs, false, parms->in_type, parms->recvsize, parms->readit)) {
        // setup_side stores the type only on success, so the input side still counts as classic
        // here and freeing its null in_alloc does nothing. An external output buffer goes back
        // through its callback.
        release_buffers(rs);
        free(rs);
        return FALSE;
    }
    // Together these let the first get read a header, while a __zent_xdrrec_skiprecord before any
    // read finds nothing to skip and takes no input.
    rs->last_frag = true;
    rs->fresh = true;
    xdrs->x_ops = &xdrrec_ops;
    xdrs->x_private = (char *)rs;
    xdrs->x_base = nullptr;
    xdrs->x_public = nullptr;
    xdrs->x_handy = 0;
    // These totals are shared, so each new stream also resets what the others have added.
    _Rec_fast = _Rec_fastbytes = _Rec_slow = _Rec_slowbytes = 0;
    return TRUE;
}

void __zent_xdrrec_create(XDR *xdrs, u_int sendsize, u_int recvsize, void *handle,
                          xdrrec_io_t readit, xdrrec_io_t writeit) {
    xdrrec2_parms p = both_sides(handle, XDRREC_CLASSIC, sendsize, recvsize);
    p.writeit.classic = writeit;
    p.readit.classic = readit;
    // There is no return value, so a failure shows only in the cleared XDR.
    if (!xdrrec2_create(xdrs, &p))
        memset(xdrs, 0, sizeof *xdrs);
}

bool_t xdrrecw2_create(XDR *xdrs, u_int sendsize, u_int recvsize, void *handle,
                       xdrrec_rext_t readit, xdrrec_wext_t writeit) {
    xdrrec2_parms p = both_sides(handle, XDRREC_EXTENDED, sendsize, recvsize);
    p.writeit.wext = writeit;
    p.readit.rext = readit;
    return xdrrec2_create(xdrs, &p);
}

bool_t __zent_xdrrec_endofrecord(XDR *xdrs, bool_t sendnow) {
    if (!xdrrec_is_rec(xdrs))
        return FALSE;
    rec_state *rs = st(xdrs);
    // After a direct send the empty last fragment may wait for the next
    // flush (it needs its own word of room in the buffer).
    if (!sendnow && rs->frag_sent && X_nodelayeor == 0 && rs->out_pos == rs->out_hdr + 4 &&
        room(rs->out_pos, rs->out_end) >= 4) {
        // frag_sent stays set on purpose: if the next record has data in the buffer at its end, it
        // is flushed then and takes this empty fragment along.
        _Delayed_flushes++;
        close_in_buffer(rs);
        return TRUE;
    }
    // The whole record is still buffered and may wait as long as more than a sixteenth of the
    // buffer is free: with 4000 bytes, more than 250. That also leaves room for the next header
    // word.
    if (!sendnow && !rs->frag_sent &&
        (uintptr_t)rs->out_pos + rs->sendsize / 16 < (uintptr_t)rs->out_end) {
        close_in_buffer(rs);
        return TRUE;
    }
    // Cleared for the record that follows, before the final fragment of this one is sent.
    rs->frag_sent = false;
    return flush_out(rs, true, nullptr, 0);
}

bool_t __zent_xdrrec_skiprecord(XDR *xdrs) {
    if (!xdrrec_is_rec(xdrs))
        return FALSE;
    rec_state *rs = st(xdrs);
    if (!skip_record(rs))
        return FALSE;
    // Checked after the skip, so the record is already gone when this fails. A record whose length
    // is no multiple of 4 can lead here.
    if (((uintptr_t)rs->in_pos & 3) != 0) {
        dprintf(0, "xdrrec_skiprecord unaligned input pointer\n");
        return FALSE;
    }
    return TRUE;
}

bool_t __zent_xdrrec_eof(XDR *xdrs) {
    if (!xdrrec_is_rec(xdrs))
        return TRUE;
    rec_state *rs = st(xdrs);
    // TRUE means that no complete record is buffered, not that the connection has closed. The rest
    // of the current record is skipped on the way, which may call the read callback.
    if (rs->in_pos == rs->in_end)
        return TRUE;
    if (!skip_record(rs))
        return TRUE;
    if (rs->in_pos == rs->in_end)
        return TRUE;
    // Walk the headers already buffered: is a whole record there?
    size_t left = room(rs->in_pos, rs->in_end);
    size_t at = 0;
    // Only looks, without moving in_pos. A fragment of 8 bytes and a last one of 4 need 4 + 8 + 4
    // + 4 = 20 buffered bytes for FALSE; with fewer the answer is TRUE.
    while (left - at >= 4) {
        uint32_t h = load_be32(rs->in_pos + at);
        size_t flen = h & ~kLastFrag;
        at += 4;
        if (flen > left - at)
            return TRUE;
        at += flen;
        if (h & kLastFrag)
            return FALSE;
    }
    return TRUE;
}

bool_t xdrrec_flush(XDR *xdrs) {
    if (!xdrrec_is_rec(xdrs))
        return FALSE;
    rec_state *rs = st(xdrs);
    // An open fragment without data is still sent, as an empty one that does not end the record,
    // but it does not count as part of the record having left.
    if (rs->out_pos != rs->out_hdr + 4)
        rs->frag_sent = true;
    return flush_out(rs, false, nullptr, 0);
}

bool_t xdrrec_outputbufempty(XDR *xdrs) {
    if (!xdrrec_is_rec(xdrs))
        return TRUE;
    rec_state *rs = st(xdrs);
    // Looks at the open fragment only. Closed records may still be waiting in front of out_hdr
    // when this is true.
    return rs->out_pos == rs->out_hdr + 4;
}

void xdrrec_count(XDR *xdrs, zt_uint64_t *counter) {
    // The pointer is kept, so the counter must live as long as it is set. While it is set,
    // rec_getpos and rec_setpos refuse to work; null ends both effects.
    if (xdrrec_is_rec(xdrs))
        st(xdrs)->counter = counter;
}

void xdrrec_set_fragmax(XDR *xdrs, u_long fragmax, xdrrec_overflow_t overflow, void *ctx) {
    if (!xdrrec_is_rec(xdrs))
        return;
    rec_state *rs = st(xdrs);
    rs->fragmax = fragmax;
    rs->overflow = overflow;
    rs->ovctx = ctx;
}

void xdrrec_set_recmax(XDR *xdrs, u_long recmax, xdrrec_overflow_t overflow, void *ctx) {
    if (!xdrrec_is_rec(xdrs))
        return;
    rec_state *rs = st(xdrs);
    // Tested when a header is read, so a fragment already begun is not affected. What the current
    // record has announced so far still counts.
    rs->recmax = recmax;
    rs->rec_overflow = overflow;
    rs->rec_ovctx = ctx;
}

void *xdrrec_get_handle(XDR *xdrs) {
    return xdrrec_is_rec(xdrs) ? st(xdrs)->handle : nullptr;
}

VDX_END_DECLS

namespace {

const char kZeros[4096] = {};

bool put_zeros(XDR *dst, size_t n) {
    while (n > 0) {
        u_int k = (u_int)(n < sizeof kZeros ? n : sizeof kZeros);
        if (!XDR_PUTBYTES(dst, kZeros, k))
            return false;
        n -= k;
    }
    return true;
}

// Moves total bytes of src's current record into dst; with once, stops after
// the first piece. Returns false when the record ended or a read failed
// (moved tells how far it got).
bool splice_core(XDR *src, XDR *dst, size_t total, bool once, size_t *moved_out) {
    rec_state *rs = st(src);
    size_t moved = 0;
    bool ok = true;
    while (moved < total) {
        if (rs->fbtbc == 0) {
            // Skips empty fragments, and stops at the end of the record even if total asks for
            // more.
            if (in_last_fragment(rs) || !set_input_fragment(rs)) {
                ok = false;
                break;
            }
            continue;
        }
        size_t n = total - moved;
        if ((size_t)rs->fbtbc < n)
            n = (size_t)rs->fbtbc;
        if (n > kMaxDirect)
            n = kMaxDirect;
        size_t have = room(rs->in_pos, rs->in_end);
        size_t got = 0;
        // Buffered bytes come before anything still unread, so they must go first to keep the
        // order.
        if (have > 0) {
            got = have < n ? have : n;
            if (!XDR_PUTBYTES(dst, rs->in_pos, (u_int)got))
                return *moved_out = moved, false;
            rs->in_pos += got;
        } else if (rs->in_type == XDRREC_EXTENDED) {
            // Assumes that all n bytes will be moved, so that a surplus landing in the buffer
            // keeps the data's alignment, as in fill_input.
            u_int off = (u_int)(((uintptr_t)rs->in_pos + n) & 3);
            u_int slen = rs->recvsize - off;
            got = xdrfr_splice_out(dst, (u_int)n, rs->readit.rext, rs->handle, rs->in_base + off,
                                   &slen);
            if (got > 0) {
                rs->fills++;
                // With no surplus the buffer is empty, and its offset follows the bytes really
                // moved. With one, the data starts at the offset passed in.
                char *where = rs->in_base + (((uintptr_t)rs->in_pos + got) & 3);
                if (slen > 0)
                    where = rs->in_base + off;
                rs->in_pos = where;
                rs->in_end = where + slen;
            }
        }
        // Nothing was moved directly, so the buffer is filled the ordinary way and the next round
        // copies from it.
        if (got == 0) {
            if (have == 0 && fill_input(rs, nullptr, 0) < 0) {
                ok = false;
                break;
            }
            continue;
        }
        rs->fbtbc -= (long)got;
        moved += got;
        count(rs, got);
        if (once)
            break;
    }
    *moved_out = moved;
    return ok;
}

} // namespace

VDX_BEGIN_DECLS

bool_t xdrrec_splice(XDR *src, XDR *dst, u_int len) {
    // Includes the XDR padding: a len of 5 moves 8 bytes.
    size_t total = RNDUP(len);
    if (!xdrrec_is_rec(src)) {
        if (len == 0)
            return TRUE;
        char buf[8192];
        size_t left = len;
        while (left > 0) {
            u_int k = (u_int)(left < sizeof buf ? left : sizeof buf);
            if (!XDR_GETBYTES(src, buf, k) || !XDR_PUTBYTES(dst, buf, k))
                return FALSE;
            left -= k;
        }
        u_int pad = (u_int)(total - len);
        char scratch[4];
        // The source's padding is read and thrown away, and zeros are written in its place.
        // Between record streams the padding is moved as it came.
        return pad == 0 || (XDR_GETBYTES(src, scratch, pad) && XDR_PUTBYTES(dst, kZeros, pad));
    }
    size_t moved = 0;
    if (splice_core(src, dst, total, false, &moved))
        return TRUE;
    // Fills up what was promised, so dst still holds as many bytes as the length written before it
    // says. FALSE tells the caller that the tail is filler.
    put_zeros(dst, total - moved);
    return FALSE;
}

bool_t xdrrec_splice2(XDR *src, XDR *dst, u_int *lenp) {
    size_t total = RNDUP(*lenp);
    if (total > 0xfffffffcu)
        return FALSE;
    if (total != *lenp)
        *lenp = (u_int)total;
    // Other kinds of stream move everything at once, so *lenp stays at the rounded length.
    if (!xdrrec_is_rec(src))
        return xdrrec_splice(src, dst, (u_int)total);
    size_t moved = 0;
    if (!splice_core(src, dst, total, true, &moved)) {
        put_zeros(dst, total - moved);
        return FALSE;
    }
    // Tells how far one piece got. A length of 10 is first raised to 12; if 8 bytes were moved
    // *lenp becomes 8, and the caller has 4 more to ask for.
    if (moved < total)
        *lenp = (u_int)moved;
    return TRUE;
}

VDX_END_DECLS
