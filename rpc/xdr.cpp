// XDR memory and counting streams, the standard and the library's own
// filters, and the copy routine every stream kind moves its bytes with.
#include "rpc/xdr.h"

#include <errno.h>
#include <limits.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <fcntl.h>
#include <unistd.h>

#include "rpc/xdr_int.h"
#include "rpc/xdr_rec.h"
#include "util/env.h"
#include "util/utf8.h"
#include "util/vdxdirs.h"

using namespace vdx::rpc::xdr;

namespace {

const char xdr_zero[BYTES_PER_XDR_UNIT] = {0, 0, 0, 0};

// Bytes needed to reach the next multiple of 4. For n = 5 it is (4 - 1) & 3 = 3; for n = 8 it is 4
// & 3 = 0, which the outer mask is there for.
inline u_int pad_of(size_t n) {
    return (u_int)((4 - (n & 3)) & 3);
}

// ---- memory stream ----

bool_t mem_getlong(XDR *xdrs, int32_t *lp) {
    // x_handy counts the bytes left and is lowered before the test. After a failure it stays
    // reduced, and once negative it makes later word reads fail too, so running off the end is not
    // forgotten.
    if ((xdrs->x_handy -= 4) < 0)
        return FALSE;
    *lp = (int32_t)load_be32(xdrs->x_private);
    xdrs->x_private += 4;
    return TRUE;
}

bool_t mem_putlong(XDR *xdrs, const int32_t *lp) {
    if ((xdrs->x_handy -= 4) < 0)
        return FALSE;
    store_be32(xdrs->x_private, (uint32_t)*lp);
    xdrs->x_private += 4;
    return TRUE;
}

// The subtraction is done in long, which on a 64-bit build holds the full u_int range, so a huge
// len gives a negative remainder instead of wrapping. Nothing is copied on failure.
bool_t mem_getbytes(XDR *xdrs, char *addr, u_int len) {
    if ((xdrs->x_handy -= (long)len) < 0)
        return FALSE;
    xdrcopy(xdrs->x_private, addr, len);
    xdrs->x_private += len;
    return TRUE;
}

bool_t mem_putbytes(XDR *xdrs, const char *addr, u_int len) {
    if (len == 0)
        return TRUE;
    if ((xdrs->x_handy -= (long)len) < 0)
        return FALSE;
    xdrcopy(addr, xdrs->x_private, len);
    xdrs->x_private += len;
    return TRUE;
}

u_int mem_getpos(XDR *xdrs) {
    return (u_int)(uintptr_t)(xdrs->x_private - xdrs->x_base);
}

// Moves within the buffer while keeping its end fixed: last is that end, and x_handy becomes the
// distance to it. In a 100-byte buffer at position 40, going to 10 sets x_handy to 90; position
// 100 is allowed and 101 is not. A stream that has already overrun is refused.
bool_t mem_setpos(XDR *xdrs, u_int pos) {
    uintptr_t base = (uintptr_t)xdrs->x_base;
    uintptr_t cur = (uintptr_t)xdrs->x_private;
    if (xdrs->x_handy < 0)
        return FALSE;
    uintptr_t last = cur + (uintptr_t)xdrs->x_handy;
    uintptr_t want = base + pos;
    if (want < base || want > last)
        return FALSE;
    xdrs->x_private = xdrs->x_base + pos;
    xdrs->x_handy = (long)(last - want);
    return TRUE;
}

// Hands out len bytes of the buffer for direct access and steps past them. When it returns null
// nothing has been consumed, so the caller can go on with the ordinary operations.
int32_t *mem_inline(XDR *xdrs, int len) {
    if (len < 0 || xdrs->x_handy < len)
        return nullptr;
    // Callers read the buffer as 32-bit words.
    if (((uintptr_t)xdrs->x_private & 3) != 0)
        return nullptr;
    int32_t *buf = (int32_t *)(void *)xdrs->x_private;
    xdrs->x_handy -= len;
    xdrs->x_private += len;
    return buf;
}

void mem_destroy(XDR *) {}

const struct xdr_ops xdrmem_ops = {mem_getlong, mem_putlong, mem_getbytes, mem_putbytes,
                                   mem_getpos,  mem_setpos,  mem_inline,   mem_destroy};

// ---- counting stream ----

bool_t cnt_getlong(XDR *, int32_t *) {
    return FALSE;
}
// The counting stream keeps no data: x_private points at the caller's 64-bit counter, and each put
// adds the size it would have written. Reads, positioning and inline access fail, so filters are
// forced through the put operations.
bool_t cnt_putlong(XDR *xdrs, const int32_t *) {
    *(uint64_t *)(void *)xdrs->x_private += 4;
    return TRUE;
}
bool_t cnt_getbytes(XDR *, char *, u_int) {
    return FALSE;
}
bool_t cnt_putbytes(XDR *xdrs, const char *, u_int len) {
    *(uint64_t *)(void *)xdrs->x_private += len;
    return TRUE;
}
// The position is the low 32 bits of the counter. For totals beyond that, read the 64-bit counter
// itself.
u_int cnt_getpos(XDR *xdrs) {
    return (u_int) * (uint64_t *)(void *)xdrs->x_private;
}
bool_t cnt_setpos(XDR *, u_int) {
    return FALSE;
}
int32_t *cnt_inline(XDR *, int) {
    return nullptr;
}
void cnt_destroy(XDR *) {}

const struct xdr_ops xdrcount_ops = {cnt_getlong, cnt_putlong, cnt_getbytes, cnt_putbytes,
                                     cnt_getpos,  cnt_setpos,  cnt_inline,   cnt_destroy};

// ---- helpers of the filters ----

inline bool valid_op(const XDR *xdrs) {
    return xdrs->x_op == XDR_ENCODE || xdrs->x_op == XDR_DECODE || xdrs->x_op == XDR_FREE;
}

// One 32-bit word in either direction.
inline bool_t code_word(XDR *xdrs, uint32_t *w) {
    switch (xdrs->x_op) {
    case XDR_ENCODE: {
        int32_t v = (int32_t)*w;
        return XDR_PUTLONG(xdrs, &v);
    }
    case XDR_DECODE: {
        int32_t v;
        if (!XDR_GETLONG(xdrs, &v))
            return FALSE;
        *w = (uint32_t)v;
        return TRUE;
    }
    case XDR_FREE:
        return TRUE;
    }
    return FALSE;
}

// Widens through int32_t so that the sign is kept: a short of -2 travels as 0xfffffffe. Decoding
// narrows to T without a range check, so a word that does not fit loses its high bits. The target
// is written on decode only.
template <typename T> bool_t code_signed(XDR *xdrs, T *p) {
    uint32_t w = (uint32_t)(int32_t)*p;
    if (!code_word(xdrs, &w))
        return FALSE;
    if (xdrs->x_op == XDR_DECODE)
        *p = (T)(int32_t)w;
    return TRUE;
}

template <typename T> bool_t code_unsigned(XDR *xdrs, T *p) {
    uint32_t w = (uint32_t)*p;
    if (!code_word(xdrs, &w))
        return FALSE;
    if (xdrs->x_op == XDR_DECODE)
        *p = (T)w;
    return TRUE;
}

// Sends the high word first, so 0x0000000100000002 goes as the words 1 and 2. Both words must
// arrive before the target is changed.
template <typename T> bool_t code_64(XDR *xdrs, T *p) {
    uint64_t v = (uint64_t)*p;
    uint32_t hi = (uint32_t)(v >> 32), lo = (uint32_t)v;
    if (!code_word(xdrs, &hi) || !code_word(xdrs, &lo))
        return FALSE;
    if (xdrs->x_op == XDR_DECODE)
        *p = (T)(((uint64_t)hi << 32) | lo);
    return TRUE;
}

// Moves a size_t count of bytes through the 32-bit byte operations.
constexpr size_t kChunk = (size_t)1 << 30;

// Lengths are split into pieces of at most 1 GiB because the byte operation takes a 32-bit count.
// A failure may leave the earlier pieces in dst.
bool get_big(XDR *xdrs, char *dst, size_t len) {
    while (len > 0) {
        u_int n = (u_int)(len < kChunk ? len : kChunk);
        if (!XDR_GETBYTES(xdrs, dst, n))
            return false;
        dst += n;
        len -= n;
    }
    return true;
}

// Reads nread bytes into a new allocation of nalloc (>= nread) bytes. The
// allocation only grows as bytes actually arrive when the stream cannot
// promise them, so a length word from a peer never reserves more memory than
// it sends. Returns null on allocation or read failure (nothing is kept).
constexpr size_t kFirstChunk = 64 * 1024;

char *alloc_read(XDR *xdrs, size_t nread, size_t nalloc) {
    if (nread > avail(xdrs))
        return nullptr; // cannot arrive: refuse before allocating
    // Small reads, and reads whose bytes are already at hand, get their full allocation at once.
    // malloc is asked for at least 1 byte, so a null result can only mean failure.
    if (nread <= kFirstChunk || nread <= ready(xdrs)) {
        char *p = (char *)malloc(nalloc ? nalloc : 1);
        if (p == nullptr)
            return nullptr;
        if (!get_big(xdrs, p, nread)) {
            free(p);
            return nullptr;
        }
        return p;
    }
    size_t cap = kFirstChunk;
    char *p = (char *)malloc(cap);
    if (p == nullptr)
        return nullptr;
    size_t got = 0;
    // Doubles the buffer only after it has been filled. For 200000 bytes the capacity goes 65536,
    // 131072, 200000, so a sender that stops early costs little more than twice what it sent.
    while (got < nread) {
        if (got == cap) {
            size_t ncap = cap * 2 < nalloc ? cap * 2 : nalloc;
            char *q = (char *)realloc(p, ncap);
            if (q == nullptr) {
                free(p);
                return nullptr;
            }
            p = q;
            cap = ncap;
        }
        size_t n = (cap < nread ? cap : nread) - got;
        if (!get_big(xdrs, p + got, n)) {
            free(p);
            return nullptr;
        }
        got += n;
    }
    // The loop stops once nread bytes are in, which can leave the buffer short of nalloc. A text
    // of 131072 bytes has nalloc 131075 and ends with a capacity of 131072; without this step its
    // terminator would fall outside.
    if (cap < nalloc) {
        char *q = (char *)realloc(p, nalloc);
        if (q == nullptr) {
            free(p);
            return nullptr;
        }
        p = q;
    }
    return p;
}

bool_t code_length(XDR *xdrs, u_int *len) {
    uint32_t w = *len;
    if (!code_word(xdrs, &w))
        return FALSE;
    *len = w;
    return TRUE;
}

} // namespace

// Bytes that can be read right now. For an unknown kind of stream the answer is 0, which makes
// alloc_read and the array filter reserve cautiously.
size_t vdx::rpc::xdr::ready(XDR *xdrs) {
    if (xdrs->x_ops == &xdrmem_ops)
        return xdrs->x_handy < 0 ? 0 : (size_t)xdrs->x_handy;
    if (xdrrec_is_rec(xdrs))
        return rec_ready(xdrs);
    return 0;
}

// Upper bound on what can still arrive, used to refuse impossible lengths early. An unknown stream
// gives SIZE_MAX, so nothing is refused there. For a memory stream the bound is exact and equals
// ready.
size_t vdx::rpc::xdr::avail(XDR *xdrs) {
    if (xdrs->x_ops == &xdrmem_ops)
        return xdrs->x_handy < 0 ? 0 : (size_t)xdrs->x_handy;
    if (xdrrec_is_rec(xdrs))
        return rec_avail(xdrs);
    return SIZE_MAX;
}

VDX_BEGIN_DECLS

XDR __xdr = {XDR_FREE, nullptr, nullptr, nullptr, nullptr, 0};

// Sets up a stream over the caller's buffer without allocating or copying. The buffer must outlive
// the stream and stays the caller's, since mem_destroy does nothing.
void __zent_xdrmem_create(XDR *xdrs, char *addr, u_int size, enum xdr_op op) {
    xdrs->x_op = op;
    xdrs->x_ops = &xdrmem_ops;
    xdrs->x_public = nullptr;
    xdrs->x_private = xdrs->x_base = addr;
    xdrs->x_handy = (long)size;
}

// The counter is not reset, so sizes add to the value it already holds. The caller sets it to 0
// first unless a running total over several objects is wanted.
void xdrcount_create(XDR *xdrs, zt_uint64_t *counter) {
    xdrs->x_op = XDR_ENCODE;
    xdrs->x_ops = &xdrcount_ops;
    xdrs->x_public = nullptr;
    xdrs->x_private = (char *)(void *)counter;
    xdrs->x_base = nullptr;
    xdrs->x_handy = 0;
}

bool_t __zent_xdr_void(XDR *, void *) {
    return TRUE;
}

bool_t __zent_xdr_int(XDR *xdrs, int *ip) {
    return code_signed(xdrs, ip);
}
bool_t __zent_xdr_u_int(XDR *xdrs, u_int *up) {
    return code_unsigned(xdrs, up);
}
// long and u_long travel as one 32-bit word; the high half of an LP64 value
// is not sent (as on the 32-bit platform it came from).
bool_t __zent_xdr_long(XDR *xdrs, long *lp) {
    return code_signed(xdrs, lp);
}
bool_t __zent_xdr_u_long(XDR *xdrs, u_long *ulp) {
    return code_unsigned(xdrs, ulp);
}
bool_t __zent_xdr_nlong_t(XDR *xdrs, nlong_t *lp) {
    return code_signed(xdrs, lp);
}
bool_t __zent_xdr_nulong_t(XDR *xdrs, nulong_t *ulp) {
    return code_unsigned(xdrs, ulp);
}
bool_t __zent_xdr_time_t(XDR *xdrs, time_t *tp) {
    return code_signed(xdrs, tp);
}
bool_t __zent_xdr_enum(XDR *xdrs, enum_t *ep) {
    return code_signed(xdrs, ep);
}
bool_t __zent_xdr_short(XDR *xdrs, short *sp) {
    return code_signed(xdrs, sp);
}
bool_t __zent_xdr_u_short(XDR *xdrs, u_short *usp) {
    return code_unsigned(xdrs, usp);
}
bool_t __zent_xdr_char(XDR *xdrs, char *cp) {
    // char is signed here; encode widens with the sign as the platform's did.
    signed char c = (signed char)*cp;
    if (!code_signed(xdrs, &c))
        return FALSE;
    *cp = (char)c;
    return TRUE;
}
bool_t __zent_xdr_u_char(XDR *xdrs, u_char *ucp) {
    return code_unsigned(xdrs, ucp);
}

// Any nonzero value is sent as 1, and any nonzero word is decoded as 1, so callers can compare
// results with TRUE.
bool_t __zent_xdr_bool(XDR *xdrs, bool_t *bp) {
    uint32_t w = *bp ? 1u : 0u;
    if (!code_word(xdrs, &w))
        return FALSE;
    if (xdrs->x_op == XDR_DECODE)
        *bp = w != 0;
    return TRUE;
}

bool_t __zent_xdr_float(XDR *xdrs, float *fp) {
    static_assert(sizeof(float) == 4);
    uint32_t w;
    // The bit pattern is moved through an integer with memcpy. This keeps NaNs and signed zeros
    // intact and avoids reading a float through a pointer of another type.
    memcpy(&w, fp, 4);
    if (!code_word(xdrs, &w))
        return FALSE;
    if (xdrs->x_op == XDR_DECODE)
        memcpy(fp, &w, 4);
    return TRUE;
}

bool_t __zent_xdr_double(XDR *xdrs, double *dp) {
    static_assert(sizeof(double) == 8);
    uint64_t v;
    memcpy(&v, dp, 8);
    // The word with sign and exponent goes first, whatever the byte order of the machine, because
    // the split is made on the integer value and not on memory.
    uint32_t hi = (uint32_t)(v >> 32), lo = (uint32_t)v;
    if (!code_word(xdrs, &hi) || !code_word(xdrs, &lo))
        return FALSE;
    if (xdrs->x_op == XDR_DECODE) {
        v = ((uint64_t)hi << 32) | lo;
        memcpy(dp, &v, 8);
    }
    return TRUE;
}

// Moves exactly cnt bytes plus the padding to a multiple of 4; no length goes on the wire, so both
// sides must agree on it. Five bytes take 8 on the stream. Padding read is dropped into scratch,
// so cp needs room for cnt bytes only.
bool_t __zent_xdr_opaque(XDR *xdrs, char *cp, u_int cnt) {
    if (cnt == 0)
        return valid_op(xdrs);
    u_int pad = pad_of(cnt);
    switch (xdrs->x_op) {
    case XDR_DECODE: {
        char scratch[BYTES_PER_XDR_UNIT];
        if (!XDR_GETBYTES(xdrs, cp, cnt))
            return FALSE;
        return pad == 0 || XDR_GETBYTES(xdrs, scratch, pad);
    }
    case XDR_ENCODE:
        if (!XDR_PUTBYTES(xdrs, cp, cnt))
            return FALSE;
        return pad == 0 || XDR_PUTBYTES(xdrs, xdr_zero, pad);
    case XDR_FREE:
        return TRUE;
    }
    return FALSE;
}

// Variable-length bytes: a length word, then the data as opaque. Decoding into a null pointer
// allocates and XDR_FREE releases. A pointer that is already set must have room for maxsize bytes,
// because the length comes from the stream.
bool_t __zent_xdr_bytes(XDR *xdrs, char **cpp, u_int *sizep, u_int maxsize) {
    switch (xdrs->x_op) {
    case XDR_DECODE: {
        u_int len;
        if (!code_length(xdrs, &len) || len > maxsize)
            return FALSE;
        *sizep = len;
        // With length 0 nothing is allocated, so a null pointer stays null after a successful
        // decode. Users of the result have to look at the size first.
        if (len == 0)
            return TRUE;
        // The padding is read into the allocation together with the data, which saves a second
        // read. The sum is made in size_t so that a length near the 32-bit limit does not wrap.
        size_t total = (size_t)len + pad_of(len);
        if (*cpp == nullptr) {
            char *p = alloc_read(xdrs, total, total);
            if (p == nullptr)
                return FALSE;
            *cpp = p;
            return TRUE;
        }
        return __zent_xdr_opaque(xdrs, *cpp, len);
    }
    case XDR_ENCODE: {
        u_int len = *sizep;
        if (len > maxsize || !code_length(xdrs, &len))
            return FALSE;
        return __zent_xdr_opaque(xdrs, *cpp, len);
    }
    case XDR_FREE:
        if (*cpp != nullptr) {
            free(*cpp);
            *cpp = nullptr;
        }
        return TRUE;
    }
    return FALSE;
}

bool_t __zent_xdr_string(XDR *xdrs, char **cpp, u_int maxsize) {
    switch (xdrs->x_op) {
    case XDR_ENCODE: {
        // A null text goes as the empty string (length 0).
        size_t n = *cpp ? strlen(*cpp) : 0;
        // The second test keeps len plus up to 3 bytes of padding within a u_int, which matters
        // when maxsize is unbounded.
        if (n > maxsize || n > UINT_MAX - 3)
            return FALSE;
        u_int len = (u_int)n;
        if (!code_length(xdrs, &len))
            return FALSE;
        if (len == 0)
            return TRUE;
        u_int pad = pad_of(len);
        // One byte of padding: the text's own terminator is that byte.
        if (pad == 1)
            return XDR_PUTBYTES(xdrs, *cpp, len + 1);
        if (!XDR_PUTBYTES(xdrs, *cpp, len))
            return FALSE;
        return pad == 0 || XDR_PUTBYTES(xdrs, xdr_zero, pad);
    }
    case XDR_DECODE: {
        u_int len;
        if (!code_length(xdrs, &len) || len > maxsize)
            return FALSE;
        size_t n = len;
        u_int pad = pad_of(n);
        if (*cpp == nullptr) {
            // Reads text and padding in one go. The 3 spare bytes cover the largest padding and
            // also the terminator, which needs its own byte when the length is a multiple of 4.
            char *p = alloc_read(xdrs, n + pad, n + 3);
            if (p == nullptr)
                return FALSE;
            p[n] = '\0';
            *cpp = p;
            return TRUE;
        }
        char *p = *cpp;
        // A caller's buffer is expected to hold the text and its terminator. One padding byte fits
        // in the terminator's place and can be read along; 2 or 3 would run past it and go to
        // scratch.
        if (pad == 1) {
            if (!get_big(xdrs, p, n + 1))
                return FALSE;
        } else {
            char scratch[BYTES_PER_XDR_UNIT];
            if (!get_big(xdrs, p, n) || (pad != 0 && !XDR_GETBYTES(xdrs, scratch, pad)))
                return FALSE;
        }
        p[n] = '\0';
        return TRUE;
    }
    case XDR_FREE:
        if (*cpp != nullptr) {
            free(*cpp);
            *cpp = nullptr;
        }
        return TRUE;
    }
    return FALSE;
}

bool_t __zent_xdr_wrapstring(XDR *xdrs, char **cpp) {
    return __zent_xdr_string(xdrs, cpp, XDR_NOBOUND);
}

bool_t __zent_xdr_netobj(XDR *xdrs, struct netobj *np) {
    return __zent_xdr_bytes(xdrs, &np->n_bytes, &np->n_len, MAX_NETOBJ_SZ);
}

#if defined(__clang__)
__attribute__((no_sanitize("function")))
#endif
bool_t
__zent_xdr_array(XDR *xdrs, char **addrp, u_int *sizep, u_int maxsize, u_int elsize,
                 xdrproc_t elproc) {
    u_int count = *sizep;
    if (!code_length(xdrs, &count))
        return FALSE;
    // The bound is not applied when freeing, so an array with an excessive count is still released
    // instead of leaked.
    if (count > maxsize && xdrs->x_op != XDR_FREE)
        return FALSE;
    char *arr = *addrp;
    size_t have = count; // elements the array holds
    if (arr == nullptr) {
        switch (xdrs->x_op) {
        case XDR_DECODE: {
            *sizep = count;
            if (count == 0)
                return TRUE;
            if (elsize == 0)
                return FALSE;
            // An element takes at least one word on the wire unless its
            // filter moves nothing; reserve no more than what is at hand and
            // grow with what actually decodes.
            size_t first = count;
            if ((size_t)count * elsize > kFirstChunk) {
                // For 1000000 elements of 100 bytes with 4000 bytes ready, at_hand is 1000 and
                // floor is 655, so 1000 elements are reserved first, not 100 MB.
                size_t at_hand = ready(xdrs) / 4;
                size_t floor = kFirstChunk / elsize ? kFirstChunk / elsize : 1;
                first = at_hand > floor ? at_hand : floor;
                if (first > count)
                    first = count;
            }
            arr = (char *)calloc(first, elsize);
            if (arr == nullptr) {
                errno = ENOMEM;
                return FALSE;
            }
            *addrp = arr;
            have = first;
            break;
        }
        case XDR_FREE:
            return TRUE;
        case XDR_ENCODE:
            if (count == 0)
                return TRUE;
            return FALSE;
        }
    }
    if (xdrs->x_op == XDR_DECODE)
        *sizep = count;
    bool_t ok = TRUE;
    for (u_int i = 0; i < count && ok; i++) {
        // Grows before the element filter touches slot i, at most doubling and never beyond count.
        // For an array given by the caller have equals count, so this branch is not entered and
        // its memory is not reallocated.
        if (i == have) {
            size_t nhave = have * 2 < count ? have * 2 : count;
            char *q = (char *)realloc(arr, nhave * elsize);
            if (q == nullptr) {
                errno = ENOMEM;
                ok = FALSE;
                break;
            }
            // New slots are cleared because element filters take a null pointer as a request to
            // allocate; leftover bytes would be used as addresses. It also lets a later XDR_FREE
            // pass over elements that were not decoded.
            memset(q + have * elsize, 0, (nhave - have) * elsize);
            arr = q;
            *addrp = arr;
            have = nhave;
        }
        ok = (*elproc)(xdrs, arr + (size_t)i * elsize);
    }
    // A short array after a failed decode: its count says what can be freed.
    if (xdrs->x_op == XDR_DECODE && have < count)
        *sizep = (u_int)have;
    // The array goes after its elements, which have been freed through elproc by now, and it goes
    // even if one of them reported failure.
    if (xdrs->x_op == XDR_FREE) {
        free(*addrp);
        *addrp = nullptr;
    }
    return ok;
}

#if defined(__clang__)
__attribute__((no_sanitize("function")))
#endif
bool_t
__zent_xdr_vector(XDR *xdrs, char *basep, u_int nelem, u_int elemsize, xdrproc_t xdr_elem) {
    if (!valid_op(xdrs))
        return FALSE;
    for (u_int i = 0; i < nelem; i++)
        if (!(*xdr_elem)(xdrs, basep + (size_t)i * elemsize))
            return FALSE;
    return TRUE;
}

#if defined(__clang__)
__attribute__((no_sanitize("function")))
#endif
bool_t
__zent_xdr_union(XDR *xdrs, enum_t *dscmp, char *unp, const struct xdr_discrim *choices,
                 xdrproc_t dfault) {
    if (!__zent_xdr_enum(xdrs, dscmp))
        return FALSE;
    enum_t d = *dscmp;
    // The table ends at the entry with a null proc; without that entry the search would run past
    // it. The same discriminant also selects the arm when freeing, so it must not change between
    // decode and free.
    for (; choices->proc != nullptr; choices++)
        if (choices->value == d)
            return (*choices->proc)(xdrs, unp);
    return dfault ? (*dfault)(xdrs, unp) : FALSE;
}

#if defined(__clang__)
__attribute__((no_sanitize("function")))
#endif
bool_t
__zent_xdr_reference(XDR *xdrs, char **pp, u_int size, xdrproc_t proc) {
    if (!valid_op(xdrs))
        return FALSE;
    char *p = *pp;
    if (p == nullptr) {
        switch (xdrs->x_op) {
        case XDR_FREE:
            return TRUE;
        case XDR_DECODE:
            // Zeroed memory makes nested pointers start as null, so inner filters allocate them.
            // The new object is stored in *pp before its contents are decoded, so after a failure
            // the caller can still free it.
            p = (char *)calloc(1, size ? size : 1);
            if (p == nullptr)
                return FALSE;
            *pp = p;
            break;
        default:
            return FALSE; // nothing to encode
        }
    }
    bool_t ok = (*proc)(xdrs, p);
    if (xdrs->x_op == XDR_FREE) {
        free(p);
        *pp = nullptr;
    }
    return ok;
}

// An optional object: a word telling whether it is present, then the object through
// __zent_xdr_reference. A null pointer thus costs 4 bytes on the wire, and a chain of such
// pointers recurses once per element.
bool_t __zent_xdr_pointer(XDR *xdrs, char **objpp, u_int objsize, xdrproc_t xdr_obj) {
    switch (xdrs->x_op) {
    case XDR_DECODE: {
        int32_t more;
        if (!XDR_GETLONG(xdrs, &more))
            return FALSE;
        if (more == 0) {
            *objpp = nullptr;
            return TRUE;
        }
        return __zent_xdr_reference(xdrs, objpp, objsize, xdr_obj);
    }
    case XDR_ENCODE: {
        int32_t more = *objpp != nullptr;
        if (!XDR_PUTLONG(xdrs, &more))
            return FALSE;
        if (!more)
            return TRUE;
        return __zent_xdr_reference(xdrs, objpp, objsize, xdr_obj);
    }
    case XDR_FREE:
        if (*objpp != nullptr)
            __zent_xdr_reference(xdrs, objpp, objsize, xdr_obj);
        return TRUE;
    }
    return FALSE;
}

bool_t xdr_zt_uint64_t(XDR *xdrs, zt_uint64_t *p) {
    return code_64(xdrs, p);
}
bool_t xdr_zt_time64_t(XDR *xdrs, zt_time64_t *p) {
    return code_64(xdrs, p);
}
bool_t xdr_zt_off64_t(XDR *xdrs, zt_off64_t *p) {
    return code_64(xdrs, p);
}

// Takes 20 bytes on the wire: the type word, then four big-endian words moved as one opaque block.
// On decode the fields are set only after everything has arrived, so a failure leaves *id
// unchanged.
bool_t xdr_ztui_t(XDR *xdrs, ztui_t *id) {
    uint32_t type = id->ztui_type;
    if (!code_word(xdrs, &type))
        return FALSE;
    unsigned char b[16];
    const uint32_t *w[4] = {&id->ztui_private, &id->ztui_time, &id->ztui_cnttime, &id->ztui_addr};
    if (xdrs->x_op == XDR_ENCODE)
        for (int i = 0; i < 4; i++)
            store_be32(b + 4 * i, *w[i]);
    if (!__zent_xdr_opaque(xdrs, (char *)b, sizeof b))
        return FALSE;
    if (xdrs->x_op == XDR_DECODE) {
        id->ztui_type = type;
        id->ztui_private = load_be32(b);
        id->ztui_time = load_be32(b + 4);
        id->ztui_cnttime = load_be32(b + 8);
        id->ztui_addr = load_be32(b + 12);
    }
    return TRUE;
}

bool_t xdr_sha_digest(XDR *xdrs, sha_digest digest) {
    return __zent_xdr_opaque(xdrs, (char *)digest, SHA_DIGEST_LEN);
}

#if defined(__clang__)
__attribute__((no_sanitize("function")))
#endif
void __zent_xdr_free(xdrproc_t proc, void *objp) {
    if (objp != nullptr) {
        // The shared __xdr has no operations table, so a filter has to check x_op before it calls
        // a stream operation. This releases what the object owns, not the object itself.
        __xdr.x_op = XDR_FREE;
        (*proc)(&__xdr, objp);
    }
}

#if defined(__clang__)
__attribute__((no_sanitize("function")))
#endif
void __zent_xdr_free_pointer(xdrproc_t proc, void *objp) {
    if (objp != nullptr) {
        __xdr.x_op = XDR_FREE;
        (*proc)(&__xdr, objp);
        // Besides its contents the object itself is released, so it must come from malloc or
        // calloc and not be a local or a member.
        free(objp);
    }
}

VDX_END_DECLS

// ---- copying ----

bool vdx::rpc::xdr::moves_doubles = false;
static bool copy_calibrated = false;

namespace {

// Fixed-size moves: the compiler turns these into single wide loads/stores.
template <size_t N> inline void move_block(const unsigned char *s, unsigned char *d) {
    __builtin_memcpy(d, s, N);
}

} // namespace

void xdrcopy(const void *src, void *dst, size_t len) {
    const unsigned char *s = (const unsigned char *)src;
    unsigned char *d = (unsigned char *)dst;
    if (len < 16) {
        // Short copies: two overlapping moves cover every length (the areas
        // themselves never overlap).
        if (len >= 8) {
            // For 11 bytes the two moves cover bytes 0 to 7 and 3 to 10. The bytes in the middle
            // are written twice with the same values, which avoids a loop.
            move_block<8>(s, d);
            move_block<8>(s + len - 8, d + len - 8);
        } else if (len >= 4) {
            move_block<4>(s, d);
            move_block<4>(s + len - 4, d + len - 4);
        } else {
            while (len--)
                *d++ = *s++;
        }
        return;
    }
    // Both addresses are tested at once: a low bit set in either one survives the OR. Runs not
    // aligned to words are left to the C library.
    if ((((uintptr_t)s | (uintptr_t)d) & 3) != 0) {
        memcpy(d, s, len);
        return;
    }
    if (moves_doubles && len > 320) {
        // Large runs where wide moves pay: the C library's copy uses the
        // widest moves the processor offers (unaligned ones cost nothing
        // extra here, so the two addresses need not agree modulo 8).
        memcpy(d, s, len);
        return;
    }
    // Up to 320 bytes (and the rest after whole blocks of 160): two
    // overlapping wide moves cover each range of lengths.
    while (len > 320) {
        move_block<160>(s, d);
        s += 160;
        d += 160;
        len -= 160;
    }
    // At this point len is at least 16 and at most 320. A copy of 1000 bytes has moved five blocks
    // of 160 and has 200 left, done as two blocks of 160 that start at offsets 0 and 40 of the
    // rest.
    if (len <= 32) {
        if (len >= 16) {
            move_block<16>(s, d);
            move_block<16>(s + len - 16, d + len - 16);
        } else {
            xdrcopy(s, d, len);
        }
    } else if (len <= 64) {
        move_block<32>(s, d);
        move_block<32>(s + len - 32, d + len - 32);
    } else if (len <= 128) {
        move_block<64>(s, d);
        move_block<64>(s + len - 64, d + len - 64);
    } else if (len <= 160) {
        // From 129 to 160 bytes the tail beyond the first 128 is at most 32, so a smaller second
        // move is enough. For 150 bytes it covers 118 to 149.
        move_block<128>(s, d);
        move_block<32>(s + len - 32, d + len - 32);
    } else {
        move_block<160>(s, d);
        move_block<160>(s + len - 160, d + len - 160);
    }
}

std::string vdx::rpc::xdr::debug_dir_now() {
    return vdx::util::debug_dir();
}

// Decides once how xdrcopy handles large runs. The environment variable comes first, then a file
// of the same name in the debug directory, then the pointer size of the build. Both ways of
// copying give the same bytes, so the choice affects speed only.
void calibrate_xdrcopy(int probe) {
    static const char name[] = "VDX_MOVES_DOUBLES";
    if (copy_calibrated)
        return;
    const char *v = ztgetenv(name);
    if (v != nullptr) {
        moves_doubles = (*v == 'Y' || *v == 'y');
        copy_calibrated = true;
        return;
    }
    // Without probe the question is left open: copy_calibrated stays false, so a later call with
    // probe set can still look at the file.
    if (!probe)
        return;
    char path[4096];
    snprintf(path, sizeof path, "%s/%s", debug_dir_now().c_str(), name);
    int fd = open(path, O_RDONLY | O_CLOEXEC);
    if (fd >= 0) {
        char c = 0;
        ssize_t n = read(fd, &c, 1);
        close(fd);
        // Only a first byte of Y or y turns wide moves on. An empty or unreadable file counts as
        // no, because n is then not 1.
        moves_doubles = n == 1 && (c == 'Y' || c == 'y');
    } else {
        // Every 64-bit processor this builds for moves double words at least
        // as fast as words: no timing run is needed to decide.
        moves_doubles = sizeof(void *) == 8;
    }
    copy_calibrated = true;
    // Published for later calls and for children ("%s=%c").
    static char entry[sizeof name + 2];
    // sizeof name already includes the terminator, so the 2 extra bytes hold the equals sign and
    // the letter. The buffer is static and stays valid after this function returns.
    snprintf(entry, sizeof entry, "%s=%c", name, moves_doubles ? 'Y' : 'n');
    ztputenv(entry);
}
