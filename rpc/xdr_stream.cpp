// Buffer-at-a-time streams (whole buffers to and from caller callbacks, or a
// descriptor), standard-I/O streams and xdr_flush.
#include "rpc/xdr_stream.h"

#include <errno.h>
#include <signal.h>
#include <stdlib.h>
#include <string.h>
#include <sys/uio.h>
#include <unistd.h>

#include "rpc/xdr_int.h"
#include "util/catalog.h"
#include "util/print.h"
#include "util/sha.h"

using namespace vdx::rpc::xdr;

// Implements XDR streams over whole buffers swapped with callbacks, and over standard I/O, each
// behind a table of xdr_ops. Puts fill the current output buffer and gets drain the current input
// buffer; when one runs out, fr_flush_data or fr_fill trades it through the callback for the next.
// Descriptor streams are the same machinery with fd_reader and fd_writer as callbacks and one
// buffer reused each time. The address of the operations table identifies a stream's kind, which
// the public functions test before they touch its private state.
VDX_BEGIN_DECLS
u_int _Fixed_fast, _Fixed_fastbytes, _Fixed_slow, _Fixed_slowbytes;
VDX_END_DECLS

namespace {

// Puts of at least this many bytes may go to the output callback straight from the caller's
// memory; shorter ones are copied into the buffer.
constexpr u_int kFastPut = 1501;

inline xdrfr_state *fst(XDR *xdrs) {
    return (xdrfr_state *)(void *)xdrs->x_private;
}
// The subtraction is unsigned, so out_pos must stay between out_base and out_base + out_size; a
// wrapped result would pass for a huge amount of room. left_in relies on the same rule for input.
inline size_t room_out(const xdrfr_state *s) {
    return s->out_size - (size_t)(s->out_pos - s->out_base);
}
inline size_t left_in(const xdrfr_state *s) {
    return s->in_len - (size_t)(s->in_pos - s->in_base);
}
// Counts bytes as they enter or leave the stream's buffers, not when a descriptor is read or
// written. Without a counter it does nothing.
inline void fcount(xdrfr_state *s, size_t n) {
    if (s->counter)
        *s->counter += n;
}

// Hands the filled bytes (and data) to the output callback; the returned
// buffer becomes the output buffer. Returns its size, or -1.
int fr_flush_data(XDR *xdrs, const char *data, u_int dlen) {
    xdrfr_state *s = fst(xdrs);
    u_int len = (u_int)(s->out_pos - s->out_base);
    // Shrinking the size to the filled part leaves room_out at 0 while the callback runs. The
    // variable len carries the filled length in and the next buffer's size out.
    s->out_size = len;
    char *nb;
    if (s->out2) {
        nb = (*s->out2)(xdrs, s->out_base, &len, (char *)data, dlen);
    } else {
        nb = (*s->out)(xdrs, s->out_base, &len);
        // A callback that takes one buffer at a time needs two calls: the first sends the filled
        // buffer, the second passes the caller's data as if it were a buffer. The buffer from the
        // first call is recorded so that out_base is current if the second one fails.
        if (nb != nullptr && dlen != 0) {
            s->out_base = s->out_pos = nb;
            s->out_size = len;
            len = dlen;
            nb = (*s->out)(xdrs, (char *)data, &len);
        }
    }
    if (nb == nullptr) {
        // After a failure the stream has no room and no pending bytes, so the next put calls the
        // callback again with length 0.
        s->out_size = 0;
        s->out_pos = s->out_base;
        return -1;
    }
    s->out_base = s->out_pos = nb;
    s->out_size = len;
    return (int)len;
}

// Passes the old input buffer to the callback and starts at the beginning of the one returned. An
// empty buffer counts as success here, so callers must check left_in again; on failure nothing is
// left to read.
bool fr_fill(XDR *xdrs) {
    xdrfr_state *s = fst(xdrs);
    u_int len = 0;
    char *nb = (*s->in)(xdrs, s->in_base, &len);
    if (nb == nullptr) {
        s->in_len = 0;
        s->in_pos = s->in_base;
        return false;
    }
    s->in_base = s->in_pos = nb;
    s->in_len = len;
    return true;
}

bool_t fr_putbytes(XDR *xdrs, const char *src, u_int len) {
    xdrfr_state *s = fst(xdrs);
    // The direct path needs a buffer filled to a multiple of 4 and sends a multiple of 4 itself,
    // which keeps the output in whole XDR units. A put of 1503 bytes sends 1500 directly, then the
    // loop below copies the last 3 into the new buffer.
    if (s->bypass && len >= kFastPut && ((s->out_pos - s->out_base) & 3) == 0) {
        u_int direct = len & ~3u;
        _Fixed_fast++;
        _Fixed_fastbytes += direct;
        if (fr_flush_data(xdrs, src, direct) < 0)
            return FALSE;
        fcount(s, direct);
        src += direct;
        len -= direct;
    } else {
        _Fixed_slow++;
    }
    while (len > 0) {
        size_t r = room_out(s);
        // Also how a callback stream gets its first buffer: its state starts zeroed, so the first
        // put finds no room and flushes a null buffer of length 0.
        if (r == 0) {
            if (fr_flush_data(xdrs, nullptr, 0) < 0)
                return FALSE;
            continue;
        }
        size_t n = r < len ? r : len;
        if (n == 4 && (((uintptr_t)s->out_pos | (uintptr_t)src) & 3) == 0)
            memcpy(s->out_pos, src, 4);
        else
            xdrcopy(src, s->out_pos, n);
        s->out_pos += n;
        src += n;
        len -= (u_int)n;
        _Fixed_slowbytes += (u_int)n;
        fcount(s, n);
    }
    return TRUE;
}

bool_t fr_getbytes(XDR *xdrs, char *dst, u_int len) {
    xdrfr_state *s = fst(xdrs);
    // Counts fills in a row that brought no data. Two are tried, then the get fails; any byte
    // received resets the count.
    int empty = 0;
    while (len > 0) {
        size_t have = left_in(s);
        if (have == 0) {
            // An input that keeps handing back empty buffers has ended.
            if (empty++ == 2 || !fr_fill(xdrs))
                return FALSE;
            continue;
        }
        empty = 0;
        size_t n = have < len ? have : len;
        if (n == 4 && (((uintptr_t)s->in_pos | (uintptr_t)dst) & 3) == 0)
            memcpy(dst, s->in_pos, 4);
        else
            xdrcopy(s->in_pos, dst, n);
        s->in_pos += n;
        dst += n;
        len -= (u_int)n;
        fcount(s, n);
    }
    return TRUE;
}

// Reads in place when an aligned word is at hand. Otherwise fr_getbytes gathers the 4 bytes,
// possibly across two buffers, and does the counting itself, so nothing is counted twice.
bool_t fr_getlong(XDR *xdrs, int32_t *lp) {
    xdrfr_state *s = fst(xdrs);
    if (left_in(s) >= 4 && ((uintptr_t)s->in_pos & 3) == 0) {
        *lp = (int32_t)load_be32(s->in_pos);
        s->in_pos += 4;
        fcount(s, 4);
        return TRUE;
    }
    char b[4];
    if (!fr_getbytes(xdrs, b, 4))
        return FALSE;
    *lp = (int32_t)load_be32(b);
    return TRUE;
}

bool_t fr_putlong(XDR *xdrs, const int32_t *lp) {
    xdrfr_state *s = fst(xdrs);
    if (room_out(s) >= 4 && ((uintptr_t)s->out_pos & 3) == 0) {
        store_be32(s->out_pos, (uint32_t)*lp);
        s->out_pos += 4;
        fcount(s, 4);
        return TRUE;
    }
    char b[4];
    store_be32(b, (uint32_t)*lp);
    return fr_putbytes(xdrs, b, 4);
}

// The position is an offset in the current buffer, not in the whole stream, so it loses its
// meaning once the buffer is replaced. When decoding at the end of a buffer, the next one is
// fetched first; ~0u reports failure.
u_int fr_getpos(XDR *xdrs) {
    xdrfr_state *s = fst(xdrs);
    switch (xdrs->x_op) {
    case XDR_ENCODE:
        return (u_int)(s->out_pos - s->out_base);
    case XDR_DECODE:
        if (left_in(s) == 0 && !fr_fill(xdrs))
            return ~0u;
        return (u_int)(s->in_pos - s->in_base);
    default:
        return ~0u;
    }
}

bool_t fr_setpos(XDR *xdrs, u_int pos) {
    xdrfr_state *s = fst(xdrs);
    // Moving the position would put the byte count out of step with the data, so a counted stream
    // refuses it. ~0u is refused because fr_getpos returns it for failure.
    if (s->counter || pos == ~0u)
        return FALSE;
    switch (xdrs->x_op) {
    case XDR_ENCODE:
        if (pos > s->out_size)
            return FALSE;
        s->out_pos = s->out_base + pos;
        return TRUE;
    case XDR_DECODE:
        if (pos > s->in_len)
            return FALSE;
        s->in_pos = s->in_base + pos;
        return TRUE;
    case XDR_FREE:
        return TRUE;
    }
    return FALSE;
}

// Lends out len bytes of the buffer itself and moves past them. The span must be aligned and lie
// within one buffer: with 6 bytes left, a request for 8 returns null and consumes nothing, and the
// caller must fall back on the ordinary gets or puts. Encoding does not flush to make room.
int32_t *fr_inline(XDR *xdrs, int len) {
    xdrfr_state *s = fst(xdrs);
    // A negative length would become a huge size_t in the comparisons below.
    if (len < 0)
        return nullptr;
    int32_t *buf = nullptr;
    switch (xdrs->x_op) {
    case XDR_DECODE:
        if (left_in(s) == 0 && !fr_fill(xdrs))
            return nullptr;
        if (((uintptr_t)s->in_pos & 3) != 0 || left_in(s) < (size_t)len)
            return nullptr;
        buf = (int32_t *)(void *)s->in_pos;
        s->in_pos += len;
        break;
    case XDR_ENCODE:
        if (((uintptr_t)s->out_pos & 3) != 0 || room_out(s) < (size_t)len)
            return nullptr;
        buf = (int32_t *)(void *)s->out_pos;
        s->out_pos += len;
        break;
    default:
        return nullptr;
    }
    fcount(s, (size_t)len);
    return buf;
}

void fr_destroy(XDR *xdrs) {
    xdrfr_state *s = fst(xdrs);
    if (s != nullptr) {
        // Only descriptor streams set buf, so a stream over caller callbacks must be flushed by
        // its owner before this. The result of the flush here is dropped; a caller that needs it
        // calls xdrfr_flush first. The descriptor stays open.
        if (s->buf != nullptr) {
            if (xdrs->x_op == XDR_ENCODE && s->out_pos != s->out_base)
                fr_flush_data(xdrs, nullptr, 0);
            if (s->flags & XDRFR_OWNBUF)
                free(s->buf);
        }
        // The flags live in the state being cleared, so they are saved to decide whether it is
        // freed.
        int flags = s->flags;
        memset(s, 0, sizeof *s);
        if (flags & XDRFR_OWNSTATE)
            free(s);
    }
    memset(xdrs, 0, sizeof *xdrs);
}

// The entries are matched to the fields of xdr_ops by position, so their order matters.
const struct xdr_ops xdrfr_ops = {fr_getlong, fr_putlong, fr_getbytes, fr_putbytes,
                                  fr_getpos,  fr_setpos,  fr_inline,   fr_destroy};

inline bool is_fr(const XDR *xdrs) {
    return xdrs != nullptr && xdrs->x_ops == &xdrfr_ops;
}

// ---- descriptor callbacks ----

char *fd_reader(XDR *xdrs, char *, u_int *lenp) {
    xdrfr_state *s = fst(xdrs);
    if (s->bufsize == 0)
        return nullptr; // end of file was reported already
    ssize_t n;
    do
        n = read(s->fd, s->buf, s->bufsize);
    while (n < 0 && errno == EINTR);
    if (n < 0)
        return nullptr;
    if (n == 0)
        s->bufsize = 0;
    *lenp = (u_int)n;
    return s->buf;
}

// Keeps a write to a pipe or socket whose reader has gone from raising
// SIGPIPE in the host process: the write fails with EPIPE instead. The signal
// is blocked in the calling thread for the write, and one that the write
// raised is taken back before the mask is restored (one already pending is
// left alone).
class sigpipe_guard {
  public:
    sigpipe_guard() {
        sigemptyset(&pipe_);
        sigaddset(&pipe_, SIGPIPE);
        sigset_t pending;
        sigemptyset(&pending);
        sigpending(&pending);
        // Must be sampled before the write: pending signals of this kind merge into one, so
        // afterwards an older SIGPIPE could not be told from a new one.
        was_pending_ = sigismember(&pending, SIGPIPE) == 1;
        pthread_sigmask(SIG_BLOCK, &pipe_, &old_);
    }
    ~sigpipe_guard() {
        if (broken_ && !was_pending_) {
            // A zero timeout takes the signal if it is there and never waits. errno is kept across
            // the call so that the caller of fd_writer still sees EPIPE.
            const struct timespec none = {0, 0};
            int e = errno;
            while (sigtimedwait(&pipe_, nullptr, &none) < 0 && errno == EINTR) {
            }
            errno = e;
        }
        pthread_sigmask(SIG_SETMASK, &old_, nullptr);
    }
    void broken() { broken_ = true; }
    sigpipe_guard(const sigpipe_guard &) = delete;
    sigpipe_guard &operator=(const sigpipe_guard &) = delete;

  private:
    sigset_t pipe_, old_;
    bool was_pending_ = false;
    bool broken_ = false;
};

char *fd_writer(XDR *xdrs, char *buf, u_int *lenp, char *data, u_int dlen) {
    xdrfr_state *s = fst(xdrs);
    u_int len = *lenp;
    // The digest takes the buffer and then the data, the order in which they are written. It is
    // updated before the write, so it includes these bytes even if the write fails.
    if (s->digest != nullptr) {
        if (len)
            sha_update((sha_ctx *)s->digest, buf, len);
        if (dlen)
            sha_update((sha_ctx *)s->digest, data, dlen);
    }
    struct iovec iov[2] = {{buf, len}, {data, dlen}};
    struct iovec *v = iov;
    int cnt = dlen ? 2 : 1;
    // Skips the empty buffer entry; with no data either, cnt becomes 0 and nothing is written.
    if (len == 0) {
        v++;
        cnt--;
    }
    sigpipe_guard guard;
    while (cnt > 0) {
        ssize_t n = cnt == 1 ? write(s->fd, v->iov_base, v->iov_len) : writev(s->fd, v, cnt);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            if (errno == EPIPE)
                guard.broken();
            return nullptr;
        }
        size_t done = (size_t)n;
        // Resumes after a partial write. With 100 buffered bytes and 1500 of data, a result of 300
        // finishes the first entry and moves the second on by 200, leaving 1300 for a plain write.
        while (cnt > 0 && done >= v->iov_len) {
            done -= v->iov_len;
            v++;
            cnt--;
        }
        if (cnt > 0) {
            v->iov_base = (char *)v->iov_base + done;
            v->iov_len -= done;
        }
    }
    *lenp = s->bufsize;
    return s->buf;
}

// ---- standard I/O ----

inline FILE *sfile(XDR *xdrs) {
    return (FILE *)(void *)xdrs->x_private;
}

bool_t stdio_getlong(XDR *xdrs, int32_t *lp) {
    char b[4];
    if (fread(b, 4, 1, sfile(xdrs)) != 1)
        return FALSE;
    *lp = (int32_t)load_be32(b);
    return TRUE;
}
bool_t stdio_putlong(XDR *xdrs, const int32_t *lp) {
    char b[4];
    store_be32(b, (uint32_t)*lp);
    return fwrite(b, 4, 1, sfile(xdrs)) == 1;
}
bool_t stdio_getbytes(XDR *xdrs, char *addr, u_int len) {
    // fread with a size of 0 returns 0, which would look like a failure, so an empty get succeeds
    // without it. The put below does likewise.
    return len == 0 || fread(addr, len, 1, sfile(xdrs)) == 1;
}
bool_t stdio_putbytes(XDR *xdrs, const char *addr, u_int len) {
    return len == 0 || fwrite(addr, len, 1, sfile(xdrs)) == 1;
}
u_int stdio_getpos(XDR *xdrs) {
    // A failing ftell returns -1, which becomes ~0u, the same failure value as in fr_getpos.
    return (u_int)ftell(sfile(xdrs));
}
bool_t stdio_setpos(XDR *xdrs, u_int pos) {
    return fseek(sfile(xdrs), (long)pos, SEEK_SET) == 0;
}
// Standard I/O offers no buffer to lend, so callers always take the ordinary gets and puts.
int32_t *stdio_inline(XDR *, int) {
    return nullptr;
}
// Writes out buffered output but leaves the FILE open for its owner to close.
void stdio_destroy(XDR *xdrs) {
    if (sfile(xdrs))
        fflush(sfile(xdrs));
}

const struct xdr_ops xdrstdio_ops = {stdio_getlong, stdio_putlong, stdio_getbytes, stdio_putbytes,
                                     stdio_getpos,  stdio_setpos,  stdio_inline,   stdio_destroy};

// A stream of these operations over priv.
void stream_init(XDR *xdrs, const struct xdr_ops *ops, char *priv, enum xdr_op op) {
    xdrs->x_op = op;
    xdrs->x_ops = ops;
    xdrs->x_public = nullptr;
    xdrs->x_private = priv;
    xdrs->x_base = nullptr;
    xdrs->x_handy = 0;
}

void fr_init(XDR *xdrs, xdrfr_state *s, enum xdr_op op) {
    stream_init(xdrs, &xdrfr_ops, (char *)s, op);
}

} // namespace

VDX_BEGIN_DECLS

bool_t xdrfr_create(XDR *xdrs, xdrfr_in_t in, xdrfr_out_t out, int bypass) {
    xdrfr_state *s = (xdrfr_state *)calloc(1, sizeof *s);
    if (s == nullptr) {
        errno = ENOMEM;
        return FALSE;
    }
    s->bypass = bypass;
    s->out = out;
    s->in = in;
    s->fd = -1;
    s->flags = XDRFR_OWNSTATE;
    // The stream starts as an encoder even if only in is given. Gets work regardless, but
    // position, inline and remaining-bytes calls follow x_op, so a caller that decodes must set
    // it.
    fr_init(xdrs, s, XDR_ENCODE);
    return TRUE;
}

bool_t xdrfrw2_create(XDR *xdrs, xdrfr_in_t in, xdrfr_out2_t out2) {
    if (!xdrfr_create(xdrs, in, nullptr, 1))
        return FALSE;
    // fr_flush_data tests out2 before out, so the null out is never called.
    fst(xdrs)->out2 = out2;
    return TRUE;
}

// A null buf or state is allocated here and flagged for fr_destroy to free; those supplied by the
// caller stay the caller's and must outlive the stream. A bufsize of 0 selects the default, and a
// supplied buf must hold bufsize bytes.
bool_t xdrfdbuf_create(XDR *xdrs, int fd, char *buf, u_int bufsize, xdrfr_state *state,
                       sha_ctx *digest, enum xdr_op op) {
    if (bufsize == 0)
        bufsize = XDRFD_BUFSIZE;
    int flags = 0;
    if (buf == nullptr) {
        buf = (char *)malloc(bufsize);
        if (buf == nullptr) {
            errno = ENOMEM;
            return FALSE;
        }
        flags |= XDRFR_OWNBUF;
    }
    xdrfr_state *s = state;
    if (s == nullptr) {
        s = (xdrfr_state *)malloc(sizeof *s);
        if (s == nullptr) {
            if (flags & XDRFR_OWNBUF)
                free(buf);
            errno = ENOMEM;
            return FALSE;
        }
        flags |= XDRFR_OWNSTATE;
    }
    memset(s, 0, sizeof *s);
    s->bypass = 1;
    s->in = fd_reader;
    s->out2 = fd_writer;
    s->fd = fd;
    s->bufsize = bufsize;
    s->buf = buf;
    s->flags = flags;
    s->digest = digest;
    // Both directions share the one buffer, and x_op says which is in use. Output can start at
    // once with the full size, while in_len of 0 makes the first get read the descriptor.
    s->out_base = s->out_pos = buf;
    s->out_size = bufsize;
    s->in_base = s->in_pos = buf;
    s->in_len = 0;
    fr_init(xdrs, s, op);
    return TRUE;
}

bool_t xdrfd_create(XDR *xdrs, int fd, enum xdr_op op) {
    return xdrfdbuf_create(xdrs, fd, nullptr, 0, nullptr, nullptr, op);
}

// Adds to the caller's counter without resetting it, and from then on fr_setpos fails. A null
// counter turns counting off.
void xdrfr_count(XDR *xdrs, zt_uint64_t *counter) {
    if (is_fr(xdrs))
        fst(xdrs)->counter = counter;
}

// Returns the size of the next output buffer, so 0 is not a failure; only -1 is.
int xdrfr_flush(XDR *xdrs) {
    if (!is_fr(xdrs))
        return -1;
    return fr_flush_data(xdrs, nullptr, 0);
}

// Moves to a new input buffer even if the current one still has unread bytes. Returns the new
// length, which may be 0, or -1.
int xdrfr_refill(XDR *xdrs) {
    if (!is_fr(xdrs) || !fr_fill(xdrs))
        return -1;
    return (int)fst(xdrs)->in_len;
}

u_int xdrfr_remaining(XDR *xdrs) {
    if (!is_fr(xdrs))
        return 0;
    xdrfr_state *s = fst(xdrs);
    switch (xdrs->x_op) {
    case XDR_ENCODE:
        return (u_int)room_out(s);
    case XDR_DECODE:
        return (u_int)left_in(s);
    default:
        return 0;
    }
}

// Lets readit write directly into the free space of dst, avoiding a copy. At most one buffer's
// room is filled per call, so the result can be below len and the caller must loop. On entry
// surplus_len holds the capacity of surplus, on return the bytes stored there. With room for 600,
// len 1000 and 700 bytes read, it returns 600 and sets the surplus to 100.
u_int xdrfr_splice_out(XDR *dst, u_int len, xdrrec_rext_t readit, void *handle, char *surplus,
                       u_int *surplus_len) {
    u_int cap = surplus_len ? *surplus_len : 0;
    if (surplus_len)
        *surplus_len = 0;
    if (!is_fr(dst) || dst->x_op != XDR_ENCODE)
        return 0;
    xdrfr_state *s = fst(dst);
    if (room_out(s) == 0 && fr_flush_data(dst, nullptr, 0) < 0)
        return 0;
    size_t r = room_out(s);
    u_int n = (u_int)(r < len ? r : len);
    if (n == 0)
        return 0;
    // Surplus is accepted only if dst ends on a 4-byte boundary after these n bytes.
    bool give =
        surplus != nullptr && cap > 0 && n % 4 == 0 && ((s->out_pos - s->out_base) & 3) == 0;
    int got = (*readit)(handle, s->out_pos, (int)n, give ? surplus : nullptr, give ? (int)cap : 0);
    if (got <= 0)
        return 0;
    // readit fills dst before surplus, so whatever exceeds n went to surplus and is not counted
    // for dst.
    u_int to_dst = (u_int)got < n ? (u_int)got : n;
    if ((u_int)got > n && surplus_len)
        *surplus_len = (u_int)got - n;
    s->out_pos += to_dst;
    fcount(s, to_dst);
    return to_dst;
}

void __zent_xdrstdio_create(XDR *xdrs, FILE *file, enum xdr_op op) {
    stream_init(xdrs, &xdrstdio_ops, (char *)(void *)file, op);
}

// Picks the flush by the stream's operations table; a stream of another kind gets a message on
// stderr and FALSE.
bool_t xdr_flush(XDR *xdrs) {
    if (is_fr(xdrs))
        return xdrfr_flush(xdrs) != -1;
    if (xdrrec_is_rec(xdrs))
        return xdrrec_flush(xdrs);
    if (xdrs != nullptr && xdrs->x_ops == &xdrstdio_ops)
        return fflush(sfile(xdrs)) == 0;
    ztfprintf(stderr, "%s", ztcatgets(Catd, 21, 163, "xdr_flush: unknown xdr type to flush\n"));
    return FALSE;
}

VDX_END_DECLS
