// libtirpc side of the client-attribute wire tests: only libtirpc's XDR is
// seen here. Its headers are named by full path so that the library's own
// rpc/xdr.h (same name) is not picked up.
#include "/usr/include/tirpc/rpc/types.h"
#include "/usr/include/tirpc/rpc/xdr.h"

#include <cstdlib>
#include <cstring>

#include "client/test_cattr_ref.h"

namespace caref {
namespace {

// One mebibyte is the whole room an encoding gets in enc. A record that does not fit makes the XDR
// primitives return false, and enc passes that on.
constexpr unsigned kBuf = 1 << 20;

// The stream's x_op decides the direction, so this one function both writes v and reads it. The
// local u_int gives libtirpc the pointer type it wants, and v is stored back either way.
bool u32(XDR *x, uint32_t &v) {
    u_int t = v;
    bool ok = xdr_u_int(x, &t);
    v = t;
    return ok;
}

// Encoding takes the length with strlen, so a NUL inside s would end the string early. In both
// directions a length above max makes xdr_string fail.
bool str(XDR *x, std::string &s, u_int max) {
    if (x->x_op == XDR_ENCODE) {
        char *p = const_cast<char *>(s.c_str());
        return xdr_string(x, &p, max);
    }
    // A null pointer asks xdr_string to allocate the text while decoding.
    char *p = nullptr;
    bool ok = xdr_string(x, &p, max);
    if (ok)
        s = p;
    // Runs on failure as well, because xdr_string may have allocated before the bytes ran out. A
    // pointer that is still null is accepted.
    xdr_free((xdrproc_t)xdr_wrapstring, (char *)&p);
    return ok;
}

bool more(XDR *x, bool &m) {
    bool_t b = m;
    bool ok = xdr_bool(x, &b);
    m = b != 0;
    return ok;
}

// The continuation flag follows each node instead of preceding it: two nodes travel as node, 1,
// node, 0. The form has no way to say "empty", so ext sends a presence flag first, and a caller
// that sets it must supply at least one node.
template <typename T, typename F> bool list(XDR *x, std::vector<T> &v, F node) {
    if (x->x_op == XDR_ENCODE) {
        for (size_t i = 0; i < v.size(); i++) {
            bool m = i + 1 < v.size();
            if (!node(x, v[i]) || !more(x, m))
                return false;
        }
        return true;
    }
    v.clear();
    for (;;) {
        T t{};
        bool m = false;
        if (!node(x, t) || !more(x, m))
            return false;
        v.push_back(t);
        if (!m)
            return true;
    }
}

// The type word comes first and selects the body, and type 0 has none. An unknown type fails in
// both directions; when encoding, its word is already in the buffer by then, but enc drops the
// buffer.
bool ext(XDR *x, Ext &e) {
    enum_t t = e.type;
    if (!xdr_enum(x, &t))
        return false;
    e.type = t;
    switch (t) {
    case 0:
        return true;
    case 1:
    case 4:
    case 5: {
        // With the flag at 0 the encoding ends here, whatever the vectors or fentry hold.
        bool p = e.present;
        if (!more(x, p))
            return false;
        e.present = p;
        if (!p)
            return true;
        if (t == 1)
            return list(x, e.odir, [](XDR *xx, std::pair<std::string, std::array<uint32_t, 4>> &n) {
                if (!str(xx, n.first, 255))
                    return false;
                for (uint32_t &w : n.second)
                    if (!u32(xx, w))
                        return false;
                return true;
            });
        if (t == 4)
            return list(x, e.dir, [](XDR *xx, std::pair<std::string, uint32_t> &n) {
                return str(xx, n.first, 255) && u32(xx, n.second);
            });
        return u32(x, e.fentry[0]) && u32(x, e.fentry[1]);
    }
    case 2:
    case 3:
        return str(x, e.path, 1024);
    case 6: {
        u_quad_t q = e.size64;
        bool ok = xdr_u_hyper(x, &q);
        e.size64 = q;
        return ok;
    }
    // The path precedes the size on the wire, and the && keeps that order. If the path fails, q
    // still holds the old size, so size64 is unchanged.
    case 7: {
        u_quad_t q = e.size64;
        bool ok = str(x, e.path, 1024) && xdr_u_hyper(x, &q);
        e.size64 = q;
        return ok;
    }
    default:
        return false;
    }
}

bool unix_(XDR *x, Unix &u) {
    for (uint32_t &w : u.w)
        if (!u32(x, w))
            return false;
    return ext(x, u.ext);
}

// The UNIX part goes out whole, extension included, before the file-system type. Type 3 has the
// longest body: 2 + 1 + 23 + 23 = 49 words, or 196 bytes.
bool fs(XDR *x, Fs &f) {
    if (!unix_(x, f.u))
        return false;
    enum_t t = f.fstype;
    if (!xdr_enum(x, &t))
        return false;
    f.fstype = t;
    switch (t) {
    case 0:
    case 1:
        return true;
    case 2:
        return u32(x, f.two[0]) && u32(x, f.two[1]);
    case 3:
        if (!u32(x, f.two[0]) || !u32(x, f.two[1]) || !u32(x, f.word))
            return false;
        for (uint32_t &w : f.a)
            if (!u32(x, w))
                return false;
        for (uint32_t &w : f.b)
            if (!u32(x, w))
                return false;
        return true;
    default:
        return false;
    }
}

bool mac(XDR *x, Mac &m) {
    for (uint32_t &w : m.w)
        if (!u32(x, w))
            return false;
    // XDR widens a short to a four-byte unit, so the extension starts at byte 11 * 4 + 4 = 48.
    u_short s = m.s;
    if (!xdr_u_short(x, &s))
        return false;
    m.s = s;
    return ext(x, m.ext);
}

// The coders take their record by non-const reference because they also decode, hence the copy of
// v. On failure out keeps its former contents.
template <typename T, typename F> bool enc(const T &v, Bytes &out, F code) {
    std::vector<char> buf(kBuf);
    XDR x;
    xdrmem_create(&x, buf.data(), kBuf, XDR_ENCODE);
    T copy = v;
    bool ok = code(&x, copy);
    if (ok)
        out.assign(buf.begin(), buf.begin() + xdr_getpos(&x));
    xdr_destroy(&x);
    return ok;
}

// Success requires that the coder consumed the input to its last byte, so trailing bytes count as
// an error. v is reset first and may be left partly filled after a failure.
template <typename T, typename F> bool dec(const Bytes &in, T &v, F code) {
    std::vector<char> buf(in.begin(), in.end());
    XDR x;
    xdrmem_create(&x, buf.data(), (u_int)buf.size(), XDR_DECODE);
    v = T{};
    bool ok = code(&x, v) && xdr_getpos(&x) == buf.size();
    xdr_destroy(&x);
    return ok;
}

} // namespace

bool enc_unix(const Unix &u, Bytes &out) {
    return enc(u, out, unix_);
}
bool enc_fs(const Fs &f, Bytes &out) {
    return enc(f, out, fs);
}
bool enc_mac(const Mac &m, Bytes &out) {
    return enc(m, out, mac);
}
bool dec_unix(const Bytes &in, Unix &u) {
    return dec(in, u, unix_);
}
bool dec_fs(const Bytes &in, Fs &f) {
    return dec(in, f, fs);
}
bool dec_mac(const Bytes &in, Mac &m) {
    return dec(in, m, mac);
}

} // namespace caref
