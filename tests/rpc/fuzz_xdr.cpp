// Fuzz target: every filter decodes untrusted bytes from a memory stream;
// whatever was decoded (fully or partly) is then re-encoded and freed.
#include "common/fuzz_roundtrip.h"
#include <stddef.h>
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include <vector>

#include "rpc/xdr.h"

namespace {

// Decodes the input into one rec behind an optional pointer, with nested filters for its string,
// list, union and array fields. A record that decodes completely is measured by a counting stream
// and then encoded into a buffer of that size; a refusal or a different length aborts. The free
// pass also runs after a decode that stopped midway, so the record pointer starts null and has to
// be null again afterwards. The shared round-trip helper and a bounded string decode then start
// again from the first input byte.
struct node {
    int v;
    char *name;
    node *next;
};

// Recurses through the pointer filter once per list element, until a false presence flag leaves
// next null.
bool_t xdr_node(XDR *x, node *n) {
    return __zent_xdr_int(x, &n->v) && __zent_xdr_string(x, &n->name, 300) &&
           __zent_xdr_pointer(x, (char **)&n->next, sizeof(node), (xdrproc_t)xdr_node);
}

// kind selects the live member of u, and has to agree with the filters in kArms.
struct arm {
    int kind;
    union {
        int i;
        char *s;
        double d;
    } u;
};

bool_t xdr_arm_string(XDR *x, char **s) {
    return __zent_xdr_wrapstring(x, s);
}

// The null filter ends the table, so kind 0 is no arm of its own and goes to the default, as kind
// 9 does.
const xdr_discrim kArms[] = {{1, (xdrproc_t)__zent_xdr_int},
                             {2, (xdrproc_t)xdr_arm_string},
                             {3, (xdrproc_t)__zent_xdr_double},
                             {0, nullptr}};

// Everything one record can hold.
struct rec {
    int i;
    u_int ui;
    long l;
    u_long ul;
    short s;
    u_short us;
    char c;
    u_char uc;
    bool_t b;
    float f;
    double d;
    zt_uint64_t u64;
    zt_off64_t off;
    zt_time64_t t64;
    time_t t;
    ztui_t id;
    sha_digest digest;
    char fixed[7];
    char *str;
    char *bytes;
    u_int nbytes;
    netobj obj;
    int *ints;
    u_int nints;
    char **strs;
    u_int nstrs;
    short vec[3];
    node *list;
    arm un;
    double *ref;
};

bool_t xdr_str(XDR *x, char **s) {
    return __zent_xdr_wrapstring(x, s);
}

// The chain stops at the first field that fails. i has to come before the union, because its low
// bit picks the default arm: with i = 3 an unlisted kind passes as void, with i = 2 it is refused.
bool_t xdr_rec(XDR *x, rec *r) {
    return __zent_xdr_int(x, &r->i) && __zent_xdr_u_int(x, &r->ui) && __zent_xdr_long(x, &r->l) &&
           __zent_xdr_u_long(x, &r->ul) && __zent_xdr_short(x, &r->s) &&
           __zent_xdr_u_short(x, &r->us) && __zent_xdr_char(x, &r->c) &&
           __zent_xdr_u_char(x, &r->uc) && __zent_xdr_bool(x, &r->b) &&
           __zent_xdr_float(x, &r->f) && __zent_xdr_double(x, &r->d) &&
           xdr_zt_uint64_t(x, &r->u64) && xdr_zt_off64_t(x, &r->off) &&
           xdr_zt_time64_t(x, &r->t64) && __zent_xdr_time_t(x, &r->t) && xdr_ztui_t(x, &r->id) &&
           xdr_sha_digest(x, r->digest) && __zent_xdr_opaque(x, r->fixed, sizeof r->fixed) &&
           __zent_xdr_wrapstring(x, &r->str) && __zent_xdr_bytes(x, &r->bytes, &r->nbytes, ~0u) &&
           __zent_xdr_netobj(x, &r->obj) &&
           __zent_xdr_array(x, (char **)&r->ints, &r->nints, ~0u, sizeof(int),
                            (xdrproc_t)__zent_xdr_int) &&
           __zent_xdr_array(x, (char **)&r->strs, &r->nstrs, 1000, sizeof(char *),
                            (xdrproc_t)xdr_str) &&
           __zent_xdr_vector(x, (char *)r->vec, 3, sizeof(short), (xdrproc_t)__zent_xdr_short) &&
           __zent_xdr_pointer(x, (char **)&r->list, sizeof(node), (xdrproc_t)xdr_node) &&
           __zent_xdr_union(x, &r->un.kind, (char *)&r->un.u, kArms,
                            (r->i & 1) ? (xdrproc_t)__zent_xdr_void : nullptr) &&
           __zent_xdr_reference(x, (char **)&r->ref, sizeof(double), (xdrproc_t)__zent_xdr_double);
}

bool_t xdr_rec_list(XDR *x, rec **rp) {
    return __zent_xdr_pointer(x, (char **)rp, sizeof(rec), (xdrproc_t)xdr_rec);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    std::vector<char> in(data, data + size);
    XDR x;
    __zent_xdrmem_create(&x, in.data(), (u_int)in.size(), XDR_DECODE);
    rec *r = nullptr;
    bool ok = xdr_rec_list(&x, &r);
    if (ok && r != nullptr) {
        // A decoded record encodes again, into exactly its counted size.
        zt_uint64_t n = 0;
        XDR c;
        xdrcount_create(&c, &n);
        if (!xdr_rec_list(&c, &r))
            abort();
        // With exactly n bytes of room, an encoder that writes more than was counted runs out of
        // space, and one that writes less is caught by the position check.
        std::vector<char> out((size_t)n);
        XDR e;
        __zent_xdrmem_create(&e, out.data(), (u_int)out.size(), XDR_ENCODE);
        if (!xdr_rec_list(&e, &r) || XDR_GETPOS(&e) != n)
            abort();
    }
    __zent_xdr_free((xdrproc_t)xdr_rec_list, &r);
    if (r != nullptr)
        abort();
    vdxfuzz::roundtrip(xdr_rec_list, data, size);
    // Single strings and byte arrays with their maxima.
    __zent_xdrmem_create(&x, in.data(), (u_int)in.size(), XDR_DECODE);
    char *s = nullptr;
    __zent_xdr_string(&x, &s, size ? data[0] : 0);
    // The free pass hands a filter only the stream and the object, so the two-argument xdr_str
    // stands in for the string filter with its maximum.
    __zent_xdr_free((xdrproc_t)xdr_str, &s);
    return 0;
}
