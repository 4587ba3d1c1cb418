// libtirpc side of the save-record wire tests: only libtirpc's XDR is seen
// here. Its headers are named by full path so that the library's own
// rpc/xdr.h (same name) is not picked up.
#include "/usr/include/tirpc/rpc/types.h"
#include "/usr/include/tirpc/rpc/xdr.h"

#include <cstdlib>
#include <cstring>

#include "client/test_saverec_ref.h"

namespace srref {
namespace {

constexpr unsigned kBuf = 1 << 18;

// One function serves both directions, chosen by x_op. When decoding, the null pointer makes
// xdr_string allocate the text, which is copied into s only on success and then given back through
// xdr_free; that also works on a pointer still null after a failure.
bool str(XDR *x, std::string &s, u_int max) {
    if (x->x_op == XDR_ENCODE) {
        char *p = const_cast<char *>(s.c_str());
        return xdr_string(x, &p, max);
    }
    char *p = nullptr;
    bool ok = xdr_string(x, &p, max);
    if (ok)
        s = p;
    xdr_free((xdrproc_t)xdr_wrapstring, (char *)&p);
    return ok;
}

bool bytes(XDR *x, std::string &s, u_int max) {
    if (x->x_op == XDR_ENCODE) {
        char *p = const_cast<char *>(s.data());
        u_int n = (u_int)s.size();
        return xdr_bytes(x, &p, &n, max);
    }
    char *p = nullptr;
    u_int n = 0;
    bool ok = xdr_bytes(x, &p, &n, max);
    if (ok)
        s.assign(p, n);
    std::free(p);
    return ok;
}

bool u32(XDR *x, uint32_t &v) {
    u_int t = v;
    bool ok = xdr_u_int(x, &t);
    v = t;
    return ok;
}

bool flag(XDR *x, bool &b) {
    bool_t t = b;
    bool ok = xdr_bool(x, &t);
    b = t != 0;
    return ok;
}

// A true flag opens a non-empty list, and each module and each argument is followed by a flag that
// tells whether another comes: arguments -a, "" and -z are followed by true, true and false. When
// encoding, has_args needs at least one argument, since the loop reads args[0] before it looks at
// the size.
bool modules(XDR *x, std::vector<Module> &m) {
    bool present = !m.empty();
    if (!flag(x, present))
        return false;
    if (!present)
        return true;
    size_t i = 0;
    for (bool more = true; more; i++) {
        if (x->x_op == XDR_DECODE)
            m.emplace_back();
        Module &mod = m[i];
        if (!flag(x, mod.has_args))
            return false;
        if (mod.has_args) {
            size_t j = 0;
            for (bool amore = true; amore; j++) {
                if (x->x_op == XDR_DECODE)
                    mod.args.emplace_back();
                if (!str(x, mod.args[j], ~0u))
                    return false;
                amore = j + 1 < mod.args.size();
                if (!flag(x, amore))
                    return false;
            }
        }
        if (!flag(x, mod.has_name))
            return false;
        if (mod.has_name && !str(x, mod.name, 1024))
            return false;
        // This value matters for encoding. When decoding it is false at this point, and flag()
        // overwrites it with the one from the stream.
        more = i + 1 < m.size();
        if (!flag(x, more))
            return false;
    }
    return true;
}

bool body(XDR *x, Rec &r) {
    return str(x, r.name, 1024) && bytes(x, r.fid, 1024) && modules(x, r.modules) &&
           u32(x, r.catype) && bytes(x, r.cattr, 8192);
}

bool hyper(XDR *x, uint64_t &v) {
    u_quad_t t = v;
    bool ok = xdr_u_hyper(x, &t);
    v = t;
    return ok;
}

// Encoding drops the high word and decoding zero-extends: 0x123456789 goes out as 0x23456789 and
// comes back as that.
bool low(XDR *x, uint64_t &v) {
    uint32_t t = (uint32_t)v;
    bool ok = u32(x, t);
    v = t;
    return ok;
}

bool numbers(XDR *x, Rec &r, bool wide) {
    uint64_t t = (uint64_t)r.savetime;
    bool ok = wide ? hyper(x, r.id) && hyper(x, r.size) && hyper(x, t)
                   : low(x, r.id) && low(x, r.size) && low(x, t);
    r.savetime = (int64_t)t;
    return ok;
}

template <typename F> bool encode(Bytes &out, F f) {
    std::vector<char> buf(kBuf);
    XDR x;
    xdrmem_create(&x, buf.data(), kBuf, XDR_ENCODE);
    bool ok = f(&x);
    // Copied on failure too, so out then holds the bytes written before the filter stopped.
    out.assign(buf.begin(), buf.begin() + xdr_getpos(&x));
    xdr_destroy(&x);
    return ok;
}

} // namespace

bool enc_body(const Rec &r, Bytes &out) {
    // The filters take a non-const record because the same code decodes into it, so encoding works
    // on a copy.
    Rec c = r;
    return encode(out, [&](XDR *x) { return body(x, c); });
}

bool enc_saverec(const Rec &r, bool wide, Bytes &out) {
    Rec c = r;
    return encode(out,
                  [&](XDR *x) { return numbers(x, c, wide) && u32(x, c.appid) && body(x, c); });
}

bool enc_sfhead(uint32_t magic, uint32_t reserved, const Rec &r, Bytes &out) {
    Rec c = r;
    return encode(out, [&](XDR *x) {
        bool more = true;
        if (!flag(x, more) || !u32(x, magic) || !u32(x, reserved))
            return false;
        // The wrapped form encodes the body in a stream of its own and sends it as counted opaque
        // data of at most 16384 bytes, after 32-bit numbers. No application id is sent.
        if (magic == kWrapped) {
            Bytes b;
            if (!enc_body(c, b))
                return false;
            std::string s(b.begin(), b.end());
            return numbers(x, c, false) && bytes(x, s, 16384);
        }
        return numbers(x, c, magic == kMagic64) && u32(x, c.appid) && body(x, c);
    });
}

bool dec_sfhead(const Bytes &in, bool &more, uint32_t &magic, uint32_t &reserved, Rec &r) {
    std::vector<char> buf(in.begin(), in.end());
    XDR x;
    xdrmem_create(&x, buf.data(), (u_int)buf.size(), XDR_DECODE);
    r = Rec{};
    bool ok = flag(&x, more);
    // On a false more-flag nothing else is read: r is already reset, while magic and reserved keep
    // what the caller passed in.
    if (ok && more) {
        ok = u32(&x, magic) && u32(&x, reserved) && numbers(&x, r, magic == kMagic64);
        if (ok && magic == kWrapped) {
            std::string s;
            ok = bytes(&x, s, 16384);
            if (ok) {
                XDR y;
                std::vector<char> b(s.begin(), s.end());
                xdrmem_create(&y, b.data(), (u_int)b.size(), XDR_DECODE);
                ok = body(&y, r);
                xdr_destroy(&y);
            }
        } else if (ok) {
            ok = u32(&x, r.appid) && body(&x, r);
        }
    }
    xdr_destroy(&x);
    return ok;
}

} // namespace srref
