// libtirpc side of the wire checks: only libtirpc's XDR is seen here. Its
// headers are named by full path so that the library's own rpc/xdr.h (same
// name) is never picked up.
#include "/usr/include/tirpc/rpc/types.h"
#include "/usr/include/tirpc/rpc/xdr.h"

#include <cstdlib>
#include <cstring>

#include "wire_ref.h"

namespace wref {
namespace {

// Upper limit of one encoding: a record that needs more than 1 MiB makes the filter fail, and the
// encoder returns false.
constexpr u_int kBuf = 1 << 20;

// A memory stream writing into its own buffer. x keeps a raw pointer into buf, so a copied Enc
// would still write to the first one's bytes; use it in place.
struct Enc {
    XDR x;
    Bytes buf = Bytes(kBuf);
    Enc() { xdrmem_create(&x, reinterpret_cast<char *>(buf.data()), kBuf, XDR_ENCODE); }
    ~Enc() { xdr_destroy(&x); }
    // Leaves *out untouched on failure; otherwise the stream position is the number of bytes
    // written and trims the buffer to them.
    bool done(bool ok, Bytes *out) {
        if (!ok)
            return false;
        out->assign(buf.begin(), buf.begin() + xdr_getpos(&x));
        return true;
    }
};

bool put_bool(XDR *x, bool v) {
    bool_t b = v;
    return xdr_bool(x, &b);
}

// The filter only reads through p when encoding, so the const_cast changes nothing. Length is
// found by strlen, so a string with an embedded NUL is cut there. "abc" takes 8 bytes: length 3,
// three characters, one of padding.
bool put_string(XDR *x, const std::string &s, u_int max) {
    char *p = const_cast<char *>(s.c_str());
    return xdr_string(x, &p, max);
}

// Each value is followed by a flag telling whether another comes: {"a", "b"} gives "a", 1, "b", 0,
// 24 bytes in all. An empty vector writes nothing and still succeeds.
bool put_vallist(XDR *x, const std::vector<std::string> &v) {
    for (size_t i = 0; i < v.size(); i++)
        if (!put_string(x, v[i], ~0u) || !put_bool(x, i + 1 < v.size()))
            return false;
    return true;
}

// Here has_values, not the size of values, decides whether a value list is written, so callers
// must keep the two in step. A name over 64 bytes is refused.
bool put_attrlist(XDR *x, const Attrs &a) {
    for (size_t i = 0; i < a.size(); i++) {
        if (!put_string(x, a[i].name, 64) || !put_bool(x, a[i].has_values))
            return false;
        if (a[i].has_values && !put_vallist(x, a[i].values))
            return false;
        if (!put_bool(x, i + 1 < a.size()))
            return false;
    }
    return true;
}

bool put_id(XDR *x, const std::array<uint8_t, 32> &key, uint32_t seq) {
    std::array<uint8_t, 32> k = key;
    u_int s = seq;
    return xdr_opaque(x, reinterpret_cast<char *>(k.data()), 32) && xdr_u_int(x, &s);
}

bool put_resource(XDR *x, const Res &r) {
    if (!put_bool(x, r.has_attrs))
        return false;
    if (r.has_attrs && !put_attrlist(x, r.attrs))
        return false;
    return put_id(x, r.key, r.seq);
}

bool get_bool(XDR *x, bool *v) {
    bool_t b;
    if (!xdr_bool(x, &b))
        return false;
    *v = b;
    return true;
}

// The null pointer makes xdr_string allocate the text, which must be freed once copied.
bool get_string(XDR *x, std::string *s, u_int max) {
    char *p = nullptr;
    if (!xdr_string(x, &p, max))
        return false;
    s->assign(p);
    free(p);
    return true;
}

// Reads at least one attribute, since the continuation flag comes after an entry. Entries are
// appended to *out, and those read before a failure stay there.
bool get_attrlist(XDR *x, Attrs *out) {
    bool more = true;
    while (more) {
        Attr a;
        if (!get_string(x, &a.name, 64) || !get_bool(x, &a.has_values))
            return false;
        // A separate variable, so that the flags after the values do not overwrite has_values.
        bool vmore = a.has_values;
        while (vmore) {
            std::string v;
            if (!get_string(x, &v, ~0u) || !get_bool(x, &vmore))
                return false;
            a.values.push_back(v);
        }
        if (!get_bool(x, &more))
            return false;
        out->push_back(a);
    }
    return true;
}

bool get_id(XDR *x, std::array<uint8_t, 32> *key, uint32_t *seq) {
    u_int s;
    if (!xdr_opaque(x, reinterpret_cast<char *>(key->data()), 32) || !xdr_u_int(x, &s))
        return false;
    *seq = s;
    return true;
}

// Succeeds only if f consumes the input exactly: a single id entry is 32 + 4 + 4 = 40 bytes, so 44
// bytes fail. The 4 bytes of slack give even empty input a real buffer; the stream's limit stays
// in.size(), so they are not decoded.
template <class F> bool decode_all(const Bytes &in, F f) {
    XDR x;
    Bytes copy = in;
    copy.resize(in.size() + 4);
    xdrmem_create(&x, reinterpret_cast<char *>(copy.data()), static_cast<u_int>(in.size()),
                  XDR_DECODE);
    bool ok = f(&x) && xdr_getpos(&x) == in.size();
    xdr_destroy(&x);
    return ok;
}

} // namespace

bool encode_vallist(const std::vector<std::string> &values, Bytes *out) {
    Enc e;
    return e.done(put_vallist(&e.x, values), out);
}

bool encode_attrlist(const Attrs &attrs, Bytes *out) {
    Enc e;
    return e.done(put_attrlist(&e.x, attrs), out);
}

// A null pointer becomes a lone FALSE word, and the short circuit keeps it from being
// dereferenced.
bool encode_attrlist_p(const Attrs *attrs, Bytes *out) {
    Enc e;
    bool ok = put_bool(&e.x, attrs != nullptr) && (attrs == nullptr || put_attrlist(&e.x, *attrs));
    return e.done(ok, out);
}

bool encode_resource(const Res &res, Bytes *out) {
    Enc e;
    return e.done(put_resource(&e.x, res), out);
}

// An empty list yields true and zero bytes, which decode_reslist rejects because it expects an
// entry.
bool encode_reslist(const std::vector<Res> &list, Bytes *out) {
    Enc e;
    bool ok = true;
    for (size_t i = 0; ok && i < list.size(); i++)
        ok = put_resource(&e.x, list[i]) && put_bool(&e.x, i + 1 < list.size());
    return e.done(ok, out);
}

bool encode_residlist(const std::vector<Id> &list, Bytes *out) {
    Enc e;
    bool ok = true;
    for (size_t i = 0; ok && i < list.size(); i++)
        ok = put_id(&e.x, list[i].key, list[i].seq) && put_bool(&e.x, i + 1 < list.size());
    return e.done(ok, out);
}

bool decode_attrlist(const Bytes &in, Attrs *out) {
    return decode_all(in, [&](XDR *x) { return get_attrlist(x, out); });
}

bool decode_reslist(const Bytes &in, std::vector<Res> *out) {
    return decode_all(in, [&](XDR *x) {
        bool more = true;
        while (more) {
            Res r;
            if (!get_bool(x, &r.has_attrs))
                return false;
            if (r.has_attrs && !get_attrlist(x, &r.attrs))
                return false;
            if (!get_id(x, &r.key, &r.seq) || !get_bool(x, &more))
                return false;
            out->push_back(r);
        }
        return true;
    });
}

// Mirrors encode_residlist: an id is kept only once its continuation flag has been read too.
bool decode_residlist(const Bytes &in, std::vector<Id> *out) {
    return decode_all(in, [&](XDR *x) {
        bool more = true;
        while (more) {
            Id id;
            if (!get_id(x, &id.key, &id.seq) || !get_bool(x, &more))
                return false;
            out->push_back(id);
        }
        return true;
    });
}

} // namespace wref
