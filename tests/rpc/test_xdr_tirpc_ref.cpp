// libtirpc side of the wire-compatibility tests: only libtirpc's XDR is seen
// here. Its headers are named by full path so that the library's own
// rpc/xdr.h (same name) is not picked up.
#include "/usr/include/tirpc/rpc/types.h"
#include "/usr/include/tirpc/rpc/xdr.h"

#include <cstdlib>
#include <cstring>
#include <unistd.h>

#include "rpc/test_xdr_ref.h"

namespace tref {
namespace {

// Scratch size that the non-benchmark encoders allocate: 1 << 20 is 1048576 bytes. The memory
// stream refuses to write past it, so a value too big for it makes the encoder fail instead of
// growing the buffer.
constexpr unsigned kBuf = 1 << 20;

// Runs one filter in the direction held in x->x_op. Scalars go through a local of the exact C type
// the filter points at and are copied back afterwards, so v can be narrowed even when encoding.
// Only Bytes and String use max; only decoding Opaque uses opaque_len.
bool run(XDR *x, F f, V &v, unsigned max, unsigned opaque_len) {
    switch (f) {
    case F::Int: {
        int t = (int)v.i;
        bool ok = xdr_int(x, &t);
        v.i = t;
        return ok;
    }
    case F::UInt: {
        u_int t = (u_int)v.u;
        bool ok = xdr_u_int(x, &t);
        v.u = t;
        return ok;
    }
    case F::Long: {
        long t = (long)v.i;
        bool ok = xdr_long(x, &t);
        v.i = t;
        return ok;
    }
    case F::ULong: {
        u_long t = (u_long)v.u;
        bool ok = xdr_u_long(x, &t);
        v.u = t;
        return ok;
    }
    case F::Short: {
        short t = (short)v.i;
        bool ok = xdr_short(x, &t);
        v.i = t;
        return ok;
    }
    case F::UShort: {
        u_short t = (u_short)v.u;
        bool ok = xdr_u_short(x, &t);
        v.u = t;
        return ok;
    }
    case F::Char: {
        char t = (char)v.i;
        bool ok = xdr_char(x, &t);
        // Plain char may be signed or unsigned depending on the platform; the cast makes byte 0xFF
        // read as -1 on either.
        v.i = (signed char)t;
        return ok;
    }
    case F::UChar: {
        u_char t = (u_char)v.u;
        bool ok = xdr_u_char(x, &t);
        v.u = t;
        return ok;
    }
    case F::Bool: {
        bool_t t = (bool_t)v.i;
        bool ok = xdr_bool(x, &t);
        v.i = t;
        return ok;
    }
    case F::Enum: {
        enum_t t = (enum_t)v.i;
        bool ok = xdr_enum(x, &t);
        v.i = t;
        return ok;
    }
    case F::Float: {
        float t = v.f;
        bool ok = xdr_float(x, &t);
        v.f = t;
        return ok;
    }
    case F::Double: {
        double t = v.d;
        bool ok = xdr_double(x, &t);
        v.d = t;
        return ok;
    }
    case F::Hyper: {
        quad_t t = (quad_t)v.i;
        bool ok = xdr_hyper(x, &t);
        v.i = t;
        return ok;
    }
    case F::UHyper: {
        u_quad_t t = (u_quad_t)v.u;
        bool ok = xdr_u_hyper(x, &t);
        v.u = t;
        return ok;
    }
    case F::Opaque: {
        // Fixed opaque data carries no length on the wire, so decoding needs the size from the
        // caller. The wire form is padded to a multiple of four: 5 bytes take 8.
        std::string t = x->x_op == XDR_ENCODE ? v.s : std::string(opaque_len, '\0');
        bool ok = xdr_opaque(x, t.data(), (u_int)t.size());
        v.s = t;
        return ok;
    }
    case F::Bytes: {
        // A null pointer on decode makes xdr_bytes allocate the buffer, which is then freed below.
        // On encode it points into v.s and must not be freed.
        char *p = x->x_op == XDR_ENCODE ? v.s.data() : nullptr;
        u_int n = (u_int)v.s.size();
        bool ok = xdr_bytes(x, &p, &n, max);
        if (x->x_op == XDR_DECODE) {
            // A decoded length of zero leaves p null, hence the empty fallback. On failure v.s
            // keeps its old value.
            if (ok)
                v.s.assign(p ? p : "", p ? n : 0);
            free(p);
        }
        return ok;
    }
    case F::String: {
        // xdr_string measures its input as a C string, so encoding stops at an embedded NUL:
        // "ab\0cd" is sent with length 2.
        char *p = x->x_op == XDR_ENCODE ? v.s.data() : nullptr;
        bool ok = xdr_string(x, &p, max);
        if (x->x_op == XDR_DECODE) {
            if (ok)
                v.s = p ? p : "";
            free(p);
        }
        return ok;
    }
    }
    // Reached only for a value of F that has no case above.
    return false;
}

} // namespace

// Works on a copy because run writes back into its value. On failure out still receives the bytes
// written before the filter gave up.
bool encode(F f, const V &v, Bytes &out, unsigned max) {
    std::vector<char> buf(kBuf);
    XDR x;
    xdrmem_create(&x, buf.data(), kBuf, XDR_ENCODE);
    V t = v;
    bool ok = run(&x, f, t, max, 0);
    out.assign(buf.begin(), buf.begin() + xdr_getpos(&x));
    xdr_destroy(&x);
    return ok;
}

// Copies the input because the memory stream wants a non-const buffer. Success does not mean that
// all of the input was consumed; leftover bytes go unreported.
bool decode(F f, const Bytes &in, V &v, unsigned max, unsigned opaque_len) {
    std::vector<char> buf(in.begin(), in.end());
    XDR x;
    xdrmem_create(&x, buf.data(), (u_int)buf.size(), XDR_DECODE);
    bool ok = run(&x, f, v, max, opaque_len);
    xdr_destroy(&x);
    return ok;
}

// Writes a count followed by the elements: {7, 9} becomes the words 2, 7, 9, or 12 bytes. An empty
// array still yields 4 bytes, so an empty result means failure.
Bytes enc_int_array(const std::vector<int> &a) {
    std::vector<char> buf(kBuf);
    XDR x;
    xdrmem_create(&x, buf.data(), kBuf, XDR_ENCODE);
    std::vector<int> t = a;
    char *p = (char *)t.data();
    u_int n = (u_int)t.size();
    if (!xdr_array(&x, &p, &n, ~0u, sizeof(int), (xdrproc_t)xdr_int))
        return {};
    return Bytes(buf.begin(), buf.begin() + xdr_getpos(&x));
}

bool dec_int_array(const Bytes &in, std::vector<int> &a) {
    std::vector<char> buf(in.begin(), in.end());
    XDR x;
    xdrmem_create(&x, buf.data(), (u_int)buf.size(), XDR_DECODE);
    // Starting from null makes xdr_array allocate the elements. With a count of zero it stays null
    // and a becomes empty.
    char *p = nullptr;
    u_int n = 0;
    bool ok = xdr_array(&x, &p, &n, ~0u, sizeof(int), (xdrproc_t)xdr_int);
    if (ok)
        a.assign((int *)p, (int *)p + n);
    // Also needed after a failure, since the array is allocated before its elements are decoded.
    free(p);
    return ok;
}

namespace {
struct node {
    int v;
    node *next;
};
bool_t xdr_node(XDR *x, node *n);
// Recurses through xdr_pointer, which puts a presence word before each node and a zero after the
// last. The list {5, 6} is sent as 1, 5, 1, 6, 0. Depth grows by one call per element.
bool_t xdr_node(XDR *x, node *n) {
    return xdr_int(x, &n->v) &&
           xdr_pointer(x, (char **)&n->next, sizeof(node), (xdrproc_t)xdr_node);
}
} // namespace

Bytes enc_list(const std::vector<int> &a) {
    // Sized up front because the nodes point at each other; growing the vector later would move
    // them and leave next dangling.
    std::vector<node> nodes(a.size());
    for (size_t i = 0; i < a.size(); i++) {
        nodes[i].v = a[i];
        nodes[i].next = i + 1 < a.size() ? &nodes[i + 1] : nullptr;
    }
    // A null head encodes as a single zero word, so an empty list gives 4 bytes and stays distinct
    // from the empty result of a failure.
    node *head = a.empty() ? nullptr : &nodes[0];
    std::vector<char> buf(kBuf);
    XDR x;
    xdrmem_create(&x, buf.data(), kBuf, XDR_ENCODE);
    if (!xdr_pointer(&x, (char **)&head, sizeof(node), (xdrproc_t)xdr_node))
        return {};
    return Bytes(buf.begin(), buf.begin() + xdr_getpos(&x));
}

bool dec_list(const Bytes &in, std::vector<int> &a) {
    std::vector<char> buf(in.begin(), in.end());
    XDR x;
    xdrmem_create(&x, buf.data(), (u_int)buf.size(), XDR_DECODE);
    // Null asks xdr_pointer to allocate each node. New nodes are zeroed before being filled, so
    // the chain ends in null even if decoding stops halfway.
    node *head = nullptr;
    bool ok = xdr_pointer(&x, (char **)&head, sizeof(node), (xdrproc_t)xdr_node);
    // The values are collected whatever ok says, so after a failure a holds the nodes reached so
    // far.
    a.clear();
    for (node *n = head; n; n = n->next)
        a.push_back(n->v);
    while (head) {
        // The link must be read before its node is freed.
        node *nx = head->next;
        free(head);
        head = nx;
    }
    return ok;
}

namespace {
// Fixes the length limit, because an arm is called through a generic pointer and xdr_string needs
// that third argument.
bool_t xdr_sarm(XDR *x, char **s) {
    return xdr_string(x, s, ~0u);
}
// Discriminant 1 selects an int and 2 a string. The entry with a null procedure ends the search
// and must stay last.
const struct xdr_discrim arms[] = {{1, (xdrproc_t)xdr_int}, {2, (xdrproc_t)xdr_sarm}, {0, nullptr}};
} // namespace

Bytes enc_union(int disc, int ival, const std::string &sval, bool with_default) {
    std::vector<char> buf(kBuf);
    XDR x;
    xdrmem_create(&x, buf.data(), kBuf, XDR_ENCODE);
    std::string s = sval;
    // xdr_union hands this one address to whichever arm matches, so the member set below has to
    // agree with the arms table.
    union {
        int i;
        char *s;
    } store;
    if (disc == 2)
        store.s = s.data();
    else
        store.i = ival;
    // Other discriminants use the default arm: 9 with ival 7 is sent as the words 9, 7. Without a
    // default the call fails and the result is empty.
    if (!xdr_union(&x, (enum_t *)&disc, (char *)&store, arms,
                   with_default ? (xdrproc_t)xdr_u_int : nullptr))
        return {};
    return Bytes(buf.begin(), buf.begin() + xdr_getpos(&x));
}

bool dec_union(const Bytes &in, int &disc, int &ival, std::string &sval, bool with_default) {
    std::vector<char> buf(in.begin(), in.end());
    XDR x;
    xdrmem_create(&x, buf.data(), (u_int)buf.size(), XDR_DECODE);
    union {
        int i;
        char *s;
    } store;
    // The string arm allocates only if it finds a null pointer here.
    store.s = nullptr;
    bool ok = xdr_union(&x, (enum_t *)&disc, (char *)&store, arms,
                        with_default ? (xdrproc_t)xdr_u_int : nullptr);
    // Only the output matching the discriminant is set. On failure sval and ival are untouched,
    // though disc may already have changed.
    if (ok && disc == 2) {
        sval = store.s;
        free(store.s);
    } else if (ok) {
        ival = store.i;
    }
    return ok;
}

// ---- benchmark workloads ----

namespace {
// The order of the chained calls is the wire order, in both directions. The hyper goes through a
// local because xdr_hyper takes a quad_t pointer.
bool small(XDR *x, Small &r) {
    quad_t e = r.e;
    bool ok = xdr_int(x, &r.a) && xdr_u_int(x, &r.b) && xdr_bool(x, &r.c) &&
              xdr_enum(x, (enum_t *)&r.d) && xdr_hyper(x, &e) && xdr_string(x, &r.s, 64) &&
              xdr_opaque(x, r.o, 8);
    r.e = e;
    return ok;
}
} // namespace

// Writes n records back to back and returns the bytes used; 0 means a record did not fit or was
// refused, or that n was 0.
size_t bench_encode_small(char *buf, unsigned size, const Small &r, int n) {
    XDR x;
    xdrmem_create(&x, buf, size, XDR_ENCODE);
    Small t = r;
    for (int i = 0; i < n; i++)
        if (!small(&x, t))
            return 0;
    return xdr_getpos(&x);
}

// A non-null r.s is decoded into directly, so it needs room for 65 bytes: 64 characters and the
// NUL.
bool bench_decode_small(char *buf, unsigned size, Small &r, int n) {
    XDR x;
    xdrmem_create(&x, buf, size, XDR_DECODE);
    for (int i = 0; i < n; i++)
        if (!small(&x, r))
            return false;
    return true;
}

// Each item takes a length word plus the padded data: len 5 costs 4 + 8 = 12 bytes.
size_t bench_encode_opaque(char *buf, unsigned size, char *data, unsigned len, int n) {
    XDR x;
    xdrmem_create(&x, buf, size, XDR_ENCODE);
    for (int i = 0; i < n; i++)
        if (!xdr_bytes(&x, &data, &len, ~0u))
            return 0;
    return xdr_getpos(&x);
}

// Decodes every item into the caller's data buffer, so nothing is allocated if data is non-null.
// Each call stores the decoded length in len, which then limits the next item; with items of equal
// length it stays constant.
bool bench_decode_opaque(char *buf, unsigned size, char *data, unsigned len, int n) {
    XDR x;
    xdrmem_create(&x, buf, size, XDR_DECODE);
    for (int i = 0; i < n; i++)
        if (!xdr_bytes(&x, &data, &len, len))
            return false;
    return true;
}

// ---- record streams ----

namespace {
int fd_read(void *h, void *buf, int len) {
    int fd = (int)(intptr_t)h;
    ssize_t n = read(fd, buf, (size_t)len);
    // End of file is turned into -1 as well, because the record layer takes only -1 as failure and
    // would treat 0 as a successful read.
    return n <= 0 ? -1 : (int)n;
}
int fd_write(void *h, void *buf, int len) {
    int fd = (int)(intptr_t)h;
    const char *p = (const char *)buf;
    int left = len;
    // A descriptor may accept less than asked: if 60 of 100 bytes go out, the next pass sends the
    // other 40. The record layer expects the full length back.
    while (left > 0) {
        ssize_t n = write(fd, p, (size_t)left);
        if (n <= 0)
            return -1;
        p += n;
        left -= (int)n;
    }
    return len;
}
} // namespace

struct RecWriter::Impl {
    XDR x;
};
RecWriter::RecWriter(int fd, unsigned sendsize) : impl_(new Impl) {
    // The descriptor itself travels as the opaque handle. The 0 leaves the unused receive buffer's
    // size to the library.
    xdrrec_create(&impl_->x, sendsize, 0, (void *)(intptr_t)fd, fd_read, fd_write);
    // xdrrec_create does not set the direction, so it has to be set here.
    impl_->x.x_op = XDR_ENCODE;
}
// Releases the stream's buffers but leaves the descriptor open for its owner.
RecWriter::~RecWriter() {
    xdr_destroy(&impl_->x);
}
bool RecWriter::putlong(int32_t v) {
    long l = v;
    return XDR_PUTLONG(&impl_->x, &l);
}
// Raw bytes: neither a length nor padding is added.
bool RecWriter::putbytes(const void *p, unsigned n) {
    return XDR_PUTBYTES(&impl_->x, (char *)p, n);
}
// With sendnow false the finished record may stay buffered and share a later write; true pushes it
// out at once.
bool RecWriter::endofrecord(bool sendnow) {
    return xdrrec_endofrecord(&impl_->x, sendnow);
}

struct RecReader::Impl {
    XDR x;
};
RecReader::RecReader(int fd, unsigned recvsize) : impl_(new Impl) {
    xdrrec_create(&impl_->x, 0, recvsize, (void *)(intptr_t)fd, fd_read, fd_write);
    impl_->x.x_op = XDR_DECODE;
}
RecReader::~RecReader() {
    xdr_destroy(&impl_->x);
}
// Goes through a long because the stream operation requires one. On failure v is unchanged.
bool RecReader::getlong(int32_t &v) {
    long l;
    if (!XDR_GETLONG(&impl_->x, &l))
        return false;
    v = (int32_t)l;
    return true;
}
bool RecReader::getbytes(void *p, unsigned n) {
    return XDR_GETBYTES(&impl_->x, (char *)p, n);
}
// Has to be called before reading each record, the first included, since a new stream starts out
// positioned at the end of a record.
bool RecReader::skiprecord() {
    return xdrrec_skiprecord(&impl_->x);
}
// Discards what remains of the current record before answering, so call it only between records.
bool RecReader::eof() {
    return xdrrec_eof(&impl_->x);
}

} // namespace tref
