// Wire forms of value and attribute lists.
#include <cstdlib>
#include <cstring>

#include "resdb/attr.h"
#include "resdb/list_impl.h"
#include "resdb/xdr_proc.h"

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

bool_t code_more(XDR *xdrs, bool_t *more) {
    return __zent_xdr_bool(xdrs, more);
}

} // namespace

bool_t xdr_peek_length(XDR *xdrs, u_int *length) {
    return length != nullptr && peek_word(xdrs, length) == peek::ok;
}

bool_t xdr_vallist(XDR *xdrs, vallist *lst) {
    if (lst == nullptr)
        return FALSE;
    switch (xdrs->x_op) {
    case XDR_ENCODE: {
        if (*lst == nullptr)
            return FALSE;
        for (val *v = *lst; v != nullptr; v = v->v_next) {
            char *t = v->v_text;
            bool_t more = v->v_next != nullptr;
            if (!__zent_xdr_string(xdrs, &t, XDR_NOBOUND) || !code_more(xdrs, &more))
                return FALSE;
        }
        return TRUE;
    }
    case XDR_DECODE: {
        *lst = nullptr;
        vallist *tail = lst;
        bool_t more;
        do {
            val *v = decode_val(xdrs);
            if (v == nullptr)
                return FALSE;
            *tail = v;
            tail = &v->v_next;
            more = FALSE;
            if (!code_more(xdrs, &more))
                return FALSE;
        } while (more);
        return TRUE;
    }
    case XDR_FREE:
        *lst = vallist_free(*lst);
        return TRUE;
    }
    return FALSE;
}

bool_t xdr_vallist_p(XDR *xdrs, vallist *lst) {
    if (lst == nullptr)
        return FALSE;
    switch (xdrs->x_op) {
    case XDR_ENCODE: {
        bool_t present = *lst != nullptr;
        if (!__zent_xdr_bool(xdrs, &present))
            return FALSE;
        return !present || xdr_vallist(xdrs, lst);
    }
    case XDR_DECODE: {
        bool_t present = FALSE;
        *lst = nullptr;
        if (!__zent_xdr_bool(xdrs, &present))
            return FALSE;
        return !present || xdr_vallist(xdrs, lst);
    }
    case XDR_FREE:
        return xdr_vallist(xdrs, lst);
    }
    return FALSE;
}

bool_t xdr_attrlist(XDR *xdrs, attr *first) {
    if (first == nullptr)
        return xdrs->x_op == XDR_FREE;
    switch (xdrs->x_op) {
    case XDR_ENCODE:
        for (attr *a = first; a != nullptr; a = a->a_next) {
            char *name = a->a_name;
            bool_t has = a->a_values != nullptr;
            bool_t more = a->a_next != nullptr;
            if (!__zent_xdr_string(xdrs, &name, ATTR_WIRE_NAME_MAX) ||
                !__zent_xdr_bool(xdrs, &has) || (has && !xdr_vallist(xdrs, &a->a_values)) ||
                !code_more(xdrs, &more))
                return FALSE;
        }
        return TRUE;
    case XDR_DECODE: {
        attr *a = first;
        u_int room = ATTR_WIRE_NAME_MAX;
        a->a_next = nullptr;
        a->a_values = nullptr;
        a->a_name[0] = '\0';
        for (;;) {
            char *name = a->a_name;
            bool_t has = FALSE;
            if (!__zent_xdr_string(xdrs, &name, room) || !__zent_xdr_bool(xdrs, &has))
                return FALSE;
            if (has && !xdr_vallist(xdrs, &a->a_values))
                return FALSE;
            bool_t more = FALSE;
            if (!code_more(xdrs, &more))
                return FALSE;
            if (!more)
                return TRUE;
            u_int len = ATTR_WIRE_NAME_MAX;
            switch (peek_word(xdrs, &len)) {
            case peek::broken:
                return FALSE;
            case peek::cannot:
                len = ATTR_WIRE_NAME_MAX;
                break;
            case peek::ok:
                if (len > ATTR_WIRE_NAME_MAX)
                    return FALSE;
                break;
            }
            attr *n = static_cast<attr *>(malloc(offsetof(attr, a_name) + len + 1));
            if (n == nullptr)
                return FALSE;
            n->a_next = nullptr;
            n->a_values = nullptr;
            n->a_name[0] = '\0';
            a->a_next = n;
            a = n;
            room = len;
        }
    }
    case XDR_FREE:
        first->a_values = vallist_free(first->a_values);
        first->a_next = attrlist_free(first->a_next);
        return TRUE;
    }
    return FALSE;
}

bool_t xdr_attrlist_p(XDR *xdrs, attrlist *lst) {
    if (lst == nullptr)
        return FALSE;
    // Decoding always starts from a fresh first block: a list the caller
    // built has no room for a 64-character name.
    if (xdrs->x_op == XDR_DECODE)
        *lst = nullptr;
    return __zent_xdr_pointer(xdrs, reinterpret_cast<char **>(lst), ATTR_FIRST_SIZE,
                              resdb::as_proc(xdr_attrlist));
}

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
