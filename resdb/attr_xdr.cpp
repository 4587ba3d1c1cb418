// Wire forms of value and attribute lists.
#include <cstdlib>
#include <cstring>

#include "resdb/attr.h"
#include "resdb/list_int.h"
#include "resdb/xdr_proc.h"
#include "rpc/xdr_codec.h"

namespace codec = vdx::rpc::codec;

namespace {

// Texts up to this length go straight into a node sized from the peeked
// length; longer ones are read through the stream filter first, which only
// reserves memory as the bytes arrive, so that a forged length cannot make
// the decoder allocate what the stream does not hold.
constexpr u_int kDirectMax = 64 * 1024;

enum class peek { ok, cannot, broken };

peek peek_word(XDR *xdrs, u_int *word) {
    if (xdrs->x_op != XDR_DECODE)
        return peek::cannot;
    u_int pos = XDR_GETPOS(xdrs);
    if (pos == ~0u)
        return peek::cannot;
    int32_t *buf = XDR_INLINE(xdrs, BYTES_PER_XDR_UNIT);
    if (buf == nullptr)
        return peek::cannot;
    *word = IXDR_GET_U_INT32(buf);
    // The word is consumed now; a stream that cannot go back cannot be read on.
    return XDR_SETPOS(xdrs, pos) ? peek::ok : peek::broken;
}

val *decode_val(XDR *xdrs) {
    u_int len = 0;
    peek pk = peek_word(xdrs, &len);
    if (pk == peek::broken)
        return nullptr;
    if (pk == peek::ok && len <= kDirectMax) {
        val *v = static_cast<val *>(malloc(offsetof(val, v_text) + len + 1));
        if (v == nullptr)
            return nullptr;
        v->v_next = nullptr;
        char *p = v->v_text;
        if (!__zent_xdr_string(xdrs, &p, len)) {
            free(v);
            return nullptr;
        }
        return v;
    }
    char *tmp = nullptr;
    if (!__zent_xdr_string(xdrs, &tmp, XDR_NOBOUND))
        return nullptr;
    size_t n = strlen(tmp);
    val *v = static_cast<val *>(malloc(offsetof(val, v_text) + n + 1));
    if (v != nullptr) {
        v->v_next = nullptr;
        memcpy(v->v_text, tmp, n + 1);
    }
    free(tmp);
    return v;
}

// An attribute: its name (into the node's own room), whether values follow,
// then the values. The name lives in the node, so freeing leaves it.
bool_t code_attr(XDR *xdrs, attr *a, u_int room) {
    if (xdrs->x_op == XDR_FREE) {
        a->a_values = vallist_free(a->a_values);
        return TRUE;
    }
    char *name = a->a_name;
    bool_t has = xdrs->x_op == XDR_ENCODE && a->a_values != nullptr;
    u_int max = xdrs->x_op == XDR_DECODE ? room : ATTR_WIRE_NAME_MAX;
    return __zent_xdr_string(xdrs, &name, max) && __zent_xdr_bool(xdrs, &has) &&
           (!has || xdr_vallist(xdrs, &a->a_values));
}

// Room for the next attribute's name: its peeked length where the stream
// allows, else the largest. Null when the name cannot fit or the stream broke.
attr *alloc_attr(XDR *xdrs, u_int *room) {
    u_int len = ATTR_WIRE_NAME_MAX;
    switch (peek_word(xdrs, &len)) {
    case peek::broken:
        return nullptr;
    case peek::cannot:
        len = ATTR_WIRE_NAME_MAX;
        break;
    case peek::ok:
        if (len > ATTR_WIRE_NAME_MAX)
            return nullptr;
        break;
    }
    attr *n = static_cast<attr *>(malloc(offsetof(attr, a_name) + len + 1));
    if (n == nullptr)
        return nullptr;
    n->a_next = nullptr;
    n->a_values = nullptr;
    n->a_name[0] = '\0';
    *room = len;
    return n;
}

} // namespace

bool_t xdr_peek_length(XDR *xdrs, u_int *length) {
    return length != nullptr && peek_word(xdrs, length) == peek::ok;
}

// A list headed by a pointer whose nodes are sized by their texts: walked
// here rather than by the kit's list, which fills a first node it is given.
bool_t xdr_vallist(XDR *xdrs, vallist *lst) {
    if (lst == nullptr)
        return FALSE;
    switch (xdrs->x_op) {
    case XDR_ENCODE: {
        if (*lst == nullptr)
            return FALSE;
        for (val *v = *lst; v != nullptr; v = v->v_next) {
            char *t = v->v_text;
            bool more = v->v_next != nullptr;
            if (!__zent_xdr_string(xdrs, &t, XDR_NOBOUND) || !codec::more_word(xdrs, &more))
                return FALSE;
        }
        return TRUE;
    }
    case XDR_DECODE: {
        *lst = nullptr;
        vallist *tail = lst;
        size_t limit = vdx::rpc::list_limit();
        bool more = false;
        for (size_t count = 1;; count++) {
            val *v = count <= limit ? decode_val(xdrs) : nullptr;
            if (v != nullptr) {
                *tail = v;
                tail = &v->v_next;
            }
            if (v == nullptr || !codec::more_word(xdrs, &more)) {
                *lst = vallist_free(*lst);
                return FALSE;
            }
            if (!more)
                return TRUE;
        }
    }
    case XDR_FREE:
        *lst = vallist_free(*lst);
        return TRUE;
    }
    return FALSE;
}

// A presence word, then the list (whose nodes the list allocates itself).
bool_t xdr_vallist_p(XDR *xdrs, vallist *lst) {
    if (lst == nullptr)
        return FALSE;
    if (xdrs->x_op == XDR_FREE)
        return xdr_vallist(xdrs, lst);
    if (xdrs->x_op == XDR_DECODE)
        *lst = nullptr;
    bool_t present = *lst != nullptr;
    return __zent_xdr_bool(xdrs, &present) && (!present || xdr_vallist(xdrs, lst));
}

bool_t xdr_attrlist(XDR *xdrs, attr *first) {
    if (first == nullptr)
        return xdrs->x_op == XDR_FREE;
    if (xdrs->x_op == XDR_DECODE) {
        // The caller's first block holds a name of the full length.
        first->a_next = nullptr;
        first->a_values = nullptr;
        first->a_name[0] = '\0';
    }
    u_int room = ATTR_WIRE_NAME_MAX;
    return codec::list(
        xdrs, first, &attr::a_next, [&room](XDR *x, attr *a) { return code_attr(x, a, room); },
        [&room](XDR *x) { return alloc_attr(x, &room); });
}

// The first block is larger than an attribute (room for the longest name).
bool_t xdr_attrlist_p(XDR *xdrs, attrlist *lst) {
    if (lst == nullptr)
        return FALSE;
    // Decoding always starts from a fresh first block: a list the caller
    // built has no room for a 64-character name.
    if (xdrs->x_op == XDR_DECODE)
        *lst = nullptr;
    return __zent_xdr_pointer(xdrs, reinterpret_cast<char **>(lst), ATTR_FIRST_SIZE,
                              vdx::resdb::as_proc(xdr_attrlist));
}

// The old form: a value's first byte only, into the caller's text.
bool_t bogus_xdr_vallist(XDR *xdrs, val *v) {
    if (v == nullptr)
        return xdrs->x_op == XDR_FREE;
    switch (xdrs->x_op) {
    case XDR_ENCODE:
        return __zent_xdr_opaque(xdrs, v->v_text, 1);
    case XDR_DECODE: {
        char c;
        if (!__zent_xdr_opaque(xdrs, &c, 1))
            return FALSE;
        // Only a text of at least one character has room for the byte.
        if (v->v_text[0] != '\0')
            v->v_text[0] = c;
        return TRUE;
    }
    case XDR_FREE:
        return TRUE;
    }
    return FALSE;
}

bool_t bogus_xdr_vallist_p(XDR *xdrs, vallist *lst) {
    return xdr_vallist_p(xdrs, lst);
}

// The old form: the values, then the name as a fixed block of bytes.
bool_t bogus_xdr_attrlist(XDR *xdrs, attr *a) {
    if (a == nullptr)
        return xdrs->x_op == XDR_FREE;
    if (!bogus_xdr_vallist_p(xdrs, &a->a_values))
        return FALSE;
    char name[ATTR_WIRE_NAME_MAX + 1] = {};
    switch (xdrs->x_op) {
    case XDR_ENCODE:
        memcpy(name, a->a_name, strnlen(a->a_name, sizeof name));
        return __zent_xdr_opaque(xdrs, name, sizeof name);
    case XDR_DECODE:
        // Into a block of ATTR_FIRST_SIZE bytes.
        if (!__zent_xdr_opaque(xdrs, name, sizeof name))
            return FALSE;
        name[ATTR_WIRE_NAME_MAX] = '\0';
        memcpy(a->a_name, name, strlen(name) + 1);
        return TRUE;
    case XDR_FREE:
        return TRUE;
    }
    return FALSE;
}
