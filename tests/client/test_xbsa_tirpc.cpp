// libtirpc side of the client records' wire tests: only libtirpc's XDR is
// seen here. Its headers are named by full path so that the library's own
// rpc/xdr.h (same name) is not picked up.
#include "/usr/include/tirpc/rpc/types.h"
#include "/usr/include/tirpc/rpc/xdr.h"

#include <cstdlib>
#include <cstring>

#include "client/test_xbsa_ref.h"

namespace cref {
namespace {

constexpr unsigned kBuf = 1 << 16;

// Handles both directions. Encoding lends the string's own buffer to xdr_string, which measures it
// up to the first NUL; decoding lets libtirpc allocate, copies the text into s and releases the
// allocation.
bool str(XDR *x, std::string &s, u_int max) {
    if (x->x_op == XDR_ENCODE) {
        char *p = const_cast<char *>(s.c_str());
        return xdr_string(x, &p, max);
    }
    char *p = nullptr;
    bool ok = xdr_string(x, &p, max);
    if (ok)
        s = p;
    // Runs after a failure as well, because xdr_string may have allocated the buffer before it
    // found the input too short.
    xdr_free((xdrproc_t)xdr_wrapstring, &p);
    return ok;
}

// The value passes through a local of the exact type the primitive expects, and is written back in
// both directions; when encoding this changes nothing.
bool u32(XDR *x, uint32_t &v) {
    u_int t = v;
    bool ok = xdr_u_int(x, &t);
    v = t;
    return ok;
}

bool i32(XDR *x, int32_t &v) {
    int t = v;
    bool ok = xdr_int(x, &t);
    v = t;
    return ok;
}

bool en(XDR *x, int32_t &v) {
    enum_t t = v;
    bool ok = xdr_enum(x, &t);
    v = t;
    return ok;
}

// The order of the calls is the wire order, and one function serves both directions so that they
// can't drift apart. A failure stops at once and leaves the later fields as they were.
bool bsa(XDR *x, Bsa &b) {
    if (!u32(x, b.version) || !str(x, b.bsa_owner, 64) || !str(x, b.app_owner, 64) ||
        !str(x, b.objectspacename, 1024) || !str(x, b.pathname, 1024))
        return false;
    // A 32-bit time goes as a long.
    long t = b.createtime;
    if (!xdr_long(x, &t))
        return false;
    b.createtime = (int32_t)t;
    if (!en(x, b.copytype) || !u32(x, b.copyid_left) || !u32(x, b.copyid_right) ||
        !str(x, b.lgname, 31) || !str(x, b.cgname, 31) || !u32(x, b.size_left) ||
        !u32(x, b.size_right) || !str(x, b.resourcetype, 31) || !en(x, b.objecttype) ||
        !en(x, b.status) || !str(x, b.description, 256) || !str(x, b.objectinfo, 512))
        return false;
    char *p = x->x_op == XDR_ENCODE ? const_cast<char *>(b.privatedata.data()) : nullptr;
    u_int n = (u_int)b.privatedata.size();
    // The limit of ~0u leaves the length bounded only by the stream. When decoding, the null p
    // makes xdr_bytes allocate, and n is overwritten with the received count.
    bool ok = xdr_bytes(x, &p, &n, ~0u);
    if (x->x_op == XDR_DECODE) {
        if (ok)
            b.privatedata.assign(p ? p : "", n);
        free(p);
    }
    return ok;
}

// Names form a chain in which a word after each one tells whether another follows: "A" and "B" go
// out as present 1, "A", 1, "B", 0.
bool dos(XDR *x, Dos &d) {
    if (!u32(x, d.attrib) || !i32(x, d.time1) || !i32(x, d.time2))
        return false;
    bool_t present = d.has_names;
    if (!xdr_bool(x, &present))
        return false;
    d.has_names = present;
    if (!present)
        return true;
    if (x->x_op == XDR_ENCODE) {
        for (size_t i = 0; i < d.names.size(); i++) {
            if (!str(x, d.names[i], 1561))
                return false;
            u_int more = i + 1 < d.names.size();
            if (!xdr_u_int(x, &more))
                return false;
        }
        return true;
    }
    d.names.clear();
    for (;;) {
        std::string s;
        if (!str(x, s, 1561))
            return false;
        d.names.push_back(s);
        u_int more;
        if (!xdr_u_int(x, &more))
            return false;
        if (more == 0)
            return true;
    }
}

template <class T, class F> bool enc(T &v, Bytes &out, F f) {
    std::vector<char> buf(kBuf);
    XDR x;
    xdrmem_create(&x, buf.data(), kBuf, XDR_ENCODE);
    bool ok = f(&x, v);
    if (ok)
        out.assign(buf.begin(), buf.begin() + xdr_getpos(&x));
    xdr_destroy(&x);
    return ok;
}

template <class T, class F> bool dec(const Bytes &in, T &v, F f) {
    std::vector<char> buf(in.begin(), in.end());
    XDR x;
    xdrmem_create(&x, buf.data(), (u_int)buf.size(), XDR_DECODE);
    bool ok = f(&x, v);
    xdr_destroy(&x);
    return ok;
}

} // namespace

bool enc_bsa(const Bsa &b, Bytes &out) {
    // The filters take a modifiable record because they also decode, so encoding works on a copy.
    Bsa c = b;
    return enc(c, out, bsa);
}
bool dec_bsa(const Bytes &in, Bsa &b) {
    return dec(in, b, bsa);
}
bool enc_dos(const Dos &d, Bytes &out) {
    Dos c = d;
    return enc(c, out, dos);
}
bool dec_dos(const Bytes &in, Dos &d) {
    return dec(in, d, dos);
}

Bytes enc_bytes(const std::string &s) {
    Bytes out;
    std::string c = s;
    enc(c, out, [](XDR *x, std::string &v) {
        char *p = v.data();
        u_int n = (u_int)v.size();
        return (bool)xdr_bytes(x, &p, &n, ~0u);
    });
    return out;
}

Bytes enc_fixed14(const char *p) {
    Bytes out;
    // Reads exactly 14 bytes from p, whatever they contain, so the caller must supply that many.
    // XDR pads them to 16.
    std::string c(p, 14);
    enc(c, out, [](XDR *x, std::string &v) { return (bool)xdr_opaque(x, v.data(), 14); });
    return out;
}

} // namespace cref
