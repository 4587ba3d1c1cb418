// Resources, resource lists and resource identifiers.
#include "resdb/resource.h"

#include <climits>
#include <cstdlib>
#include <cstring>
#include <netinet/in.h>
#include <unistd.h>

#include "resdb/attrprint.h"
#include "resdb/list_int.h"
#include "resdb/textbuf.h"
#include "resdb/xdr_proc.h"
#include "rpc/xdr_codec.h"
#include "util/hostid.h"
#include "util/print.h"
#include "util/utf8.h"
#include "util/ztinit.h"

using namespace vdx::resdb;

namespace {

// Creates, copies, compares, prints and encodes resources and their identifiers. The constructors
// take over the attribute list they are given and the dup functions copy it first, so a node owns
// its list and the matching free function releases both; a null identifier becomes all zeros.
// Adding, merging and intersecting identifier lists goes by the 32-byte key alone, so two versions
// of one resource count as the same entry. resid_set makes new keys, resid_string and string_resid
// convert to and from text, and the xdr functions handle the wire form.
void copy_id(resid *dst, const resid *src) {
    if (src != nullptr)
        memcpy(dst, src, sizeof *dst);
    else
        memset(dst, 0, sizeof *dst);
}

} // namespace

// ---- resources ----

resource *res_new(const resid *id, attrlist attrs) {
    resource *r = static_cast<resource *>(xcalloc(1, sizeof *r));
    // Taken over, not copied: the caller must not free attrs afterwards.
    r->res_attrs = attrs;
    copy_id(&r->res_id, id);
    return r;
}

resource *res_dup(const resource *res) {
    if (res == nullptr)
        return nullptr;
    return res_new(&res->res_id, attrlist_dup(res->res_attrs));
}

// dst may be uninitialised: it is overwritten without freeing anything, so a list it already owns
// must be released first. A null src leaves it untouched.
void res_dup2(const resource *src, resource *dst) {
    if (src == nullptr || dst == nullptr)
        return;
    dst->res_id = src->res_id;
    dst->res_attrs = attrlist_dup(src->res_attrs);
}

void res_free(resource *res) {
    if (res == nullptr)
        return;
    attrlist_free(res->res_attrs);
    free(res);
}

reslist *reslist_new(const resid *id, attrlist attrs) {
    reslist *n = static_cast<reslist *>(xcalloc(1, sizeof *n));
    n->rl_res.res_attrs = attrs;
    copy_id(&n->rl_res.res_id, id);
    return n;
}

reslist *reslist_dup(const reslist *lst) {
    return dup(lst, [](const reslist *n) {
        return reslist_new(&n->rl_res.res_id, attrlist_dup(n->rl_res.res_attrs));
    });
}

reslist *reslist_free(reslist *lst) {
    return release(lst, [](reslist *n) {
        // The resource is embedded in the node, so only its attribute list needs a separate free;
        // res_free on it would free an address inside the node.
        attrlist_free(n->rl_res.res_attrs);
        free(n);
    });
}

// Any version matches, since only the key is compared. The result is the node inside lst, not a
// copy.
reslist *reslist_find(reslist *lst, const void *key) {
    if (key == nullptr)
        return nullptr;
    for (; lst != nullptr; lst = lst->rl_next)
        if (memcmp(lst->rl_res.res_id.rid_key, key, RESID_KEYSIZE) == 0)
            return lst;
    return nullptr;
}

void res_print(FILE *stream, const resource *res) {
    if (res == nullptr)
        return;
    attrlist_print(stream, res->res_attrs);
    ztfprintf(stream, "%*s: %s;\n", ATTR_PRINT_NAMEWIDTH, "resource identifier",
              resid_string(&res->res_id));
}

void reslist_print(FILE *stream, const reslist *lst) {
    for (; lst != nullptr; lst = lst->rl_next)
        res_print(stream, &lst->rl_res);
}

// ---- identifiers ----

namespace {

// The process's key source: filled on the first key, then only the counter
// moves.
struct key_source {
    bool filled;
    uint16_t counter;
    uint16_t pid;
    uint32_t time;
    unsigned char addr[4];
};

void *resid_p_init(varp_clean_t *) {
    // Zeroed memory makes filled start out false, which resid_set needs to set the source up on
    // first use.
    return xcalloc(1, sizeof(key_source));
}

// Stores the high byte first whatever the host's byte order: 4660 (0x1234) becomes the bytes 18
// and 52.
void put16(unsigned char *p, uint16_t v) {
    p[0] = static_cast<unsigned char>(v >> 8);
    p[1] = static_cast<unsigned char>(v);
}

void put32(unsigned char *p, uint32_t v) {
    put16(p, static_cast<uint16_t>(v >> 16));
    put16(p + 2, static_cast<uint16_t>(v));
}

} // namespace

// Bytes 0-1 hold the counter, 2-3 the process id, 4-7 the time and 8-11 the address; the rest are
// zero. The first key of process 4660 therefore begins 0, 1, 18, 52.
void resid_set(resid *id) {
    if (id == nullptr)
        return;
    key_source *k = static_cast<key_source *>(P_GetDataAreaPtr(resid_p_init));
    if (!k->filled) {
        struct sockaddr_in sin;
        memset(&sin, 0, sizeof sin);
        __zent_get_myaddress(&sin);
        memcpy(k->addr, &sin.sin_addr.s_addr, 4); // already in network order
        k->counter = 1;
        // Only the low 16 bits fit in the key: 70000 is kept as 4464.
        k->pid = static_cast<uint16_t>(getpid());
        k->time = static_cast<uint32_t>(zt_time(nullptr));
        k->filled = true;
    } else {
        k->counter = static_cast<uint16_t>(k->counter + 1);
        if (k->counter == 0) {
            // The counter went round: a later time keeps the keys unique.
            uint32_t now = static_cast<uint32_t>(zt_time(nullptr));
            // If the stored time is 1000 and the clock has not passed it, 1001 is used, so counter
            // 1 cannot meet the old time again. The counter skips 0, giving 65535 keys per time
            // value.
            k->time = now > k->time ? now : k->time + 1;
            k->counter = 1;
        }
    }
    memset(id->rid_key, 0, sizeof id->rid_key);
    put16(id->rid_key, k->counter);
    put16(id->rid_key + 2, k->pid);
    put32(id->rid_key + 4, k->time);
    memcpy(id->rid_key + 8, k->addr, 4);
    // A number the caller has already set is kept.
    if (id->rid_seq == 0)
        id->rid_seq = 1;
}

residlist *resid_new(const resid *id) {
    residlist *n = static_cast<residlist *>(xcalloc(1, sizeof *n));
    copy_id(&n->ril_id, id);
    return n;
}

residlist *resid_dup(const residlist *node) {
    if (node == nullptr)
        return nullptr;
    return resid_new(&node->ril_id);
}

void resid_free(residlist *node) {
    free(node);
}

// Bytes compare as signed values: 200 reads as -56 and sorts before 1. The list operations use
// this same order through resid_cmpnum, so replacing it with memcmp would change how lists are
// ordered.
int resnum_cmp(const void *a, const void *b) {
    const signed char *x = static_cast<const signed char *>(a);
    const signed char *y = static_cast<const signed char *>(b);
    for (int i = 0; i < RESID_KEYSIZE; i++)
        if (x[i] != y[i])
            return x[i] - y[i];
    return 0;
}

int resid_cmp(const resid *a, const resid *b) {
    int c = resnum_cmp(a->rid_key, b->rid_key);
    if (c != 0)
        return c;
    // The difference, kept inside int so that its sign is always right.
    long long d = static_cast<long long>(a->rid_seq) - static_cast<long long>(b->rid_seq);
    // Versions 4294967295 and 1 differ by 4294967294, which a plain conversion to int would turn
    // into -2; the caller gets INT_MAX.
    if (d > INT_MAX)
        return INT_MAX;
    if (d < -INT_MAX)
        return -INT_MAX;
    return static_cast<int>(d);
}

int resid_cmpnum(const void *a, const void *b) {
    return resnum_cmp(static_cast<const residlist *>(a)->ril_id.rid_key,
                      static_cast<const residlist *>(b)->ril_id.rid_key);
}

// Trailing zero bytes are left out: a key of 1, 0, 5 and then zeros, at version 7, prints as
// 1.0.5(7). An all-zero key still prints a single 0, because last starts at index 0.
char *resid_string(const resid *id) {
    char *buf = res_textbuf(RESID_STRSIZE);
    int last = 0;
    for (int i = RESID_KEYSIZE - 1; i > 0; i--) {
        if (id->rid_key[i] != 0) {
            last = i;
            break;
        }
    }
    char *p = buf;
    for (int i = 0; i <= last; i++)
        p += snprintf(p, RESID_STRSIZE - static_cast<size_t>(p - buf), i < last ? "%u." : "%u",
                      static_cast<unsigned>(id->rid_key[i]));
    snprintf(p, RESID_STRSIZE - static_cast<size_t>(p - buf), "(%lu)",
             static_cast<unsigned long>(id->rid_seq));
    return buf;
}

namespace {

// A run of decimal digits, kept modulo 2^32 (the low bits of the number).
const char *decimal(const char *p, uint32_t *out) {
    uint32_t v = 0;
    // Text without a digit gives 0 and leaves p where it was; 4294967297 gives 1.
    while (*p >= '0' && *p <= '9')
        v = v * 10u + static_cast<uint32_t>(*p++ - '0');
    *out = v;
    return p;
}

} // namespace

// Reads what resid_string writes: 1.0.5(7) sets the first three key bytes, leaves the other 29
// zero and sets version 7. Without a parenthesis the version is 0. id may be null, and is zeroed
// even when text is null.
const char *string_resid(const char *text, resid *id) {
    if (id != nullptr)
        memset(id, 0, sizeof *id);
    if (text == nullptr)
        return nullptr;
    resid tmp;
    memset(&tmp, 0, sizeof tmp);
    const char *p = text;
    for (int i = 0; i < RESID_KEYSIZE; i++) {
        uint32_t n;
        p = decimal(p, &n);
        // Keeps the low byte only: 258 is stored as 2.
        tmp.rid_key[i] = static_cast<unsigned char>(n);
        if (*p != '.' || i == RESID_KEYSIZE - 1)
            break;
        p++;
    }
    const char *end = p;
    if (*p == '(') {
        uint32_t seq;
        decimal(p + 1, &seq);
        tmp.rid_seq = seq;
    }
    if (id != nullptr)
        *id = tmp;
    // Never past the end of the text.
    return *end != '\0' ? end + 1 : end;
}

void resid_print(FILE *stream, const residlist *node) {
    if (node != nullptr)
        ztfprintf(stream, "%s ", resid_string(&node->ril_id));
}

void residlist_print(FILE *stream, const residlist *lst) {
    for (; lst != nullptr; lst = lst->ril_next)
        resid_print(stream, lst);
    ztfputs("\n", stream);
}

residlist *residlist_free(residlist *lst) {
    return release(lst, [](residlist *n) { free(n); });
}

residlist *residlist_dup(const residlist *lst) {
    return dup(lst, [](const residlist *n) { return resid_dup(n); });
}

void residlist_add(residlist **lst, const void *key, uint32_t seq) {
    if (lst == nullptr || key == nullptr)
        return;
    residlist *n = static_cast<residlist *>(xcalloc(1, sizeof *n));
    memcpy(n->ril_id.rid_key, key, RESID_KEYSIZE);
    n->ril_id.rid_seq = seq;
    residlist *found = nullptr;
    // If the key is already listed, found names the existing node; that node takes the new number,
    // higher or lower, and the new node is freed.
    addelem(n, lst, &found, resid_cmpnum);
    if (found != nullptr) {
        found->ril_id.rid_seq = seq;
        free(n);
    }
}

void residlist_merge(residlist **src, residlist **dst) {
    if (src == nullptr || dst == nullptr)
        return;
    // Merging a copy leaves *src and its nodes with the caller. Nodes the merge displaces come
    // back in replaced and are freed.
    residlist *copy = residlist_dup(*src);
    residlist *replaced = nullptr;
    addlist(&copy, dst, &replaced, resid_cmpnum);
    residlist_free(replaced);
}

void residlist_intersect(residlist **keys, residlist **lst) {
    if (lst == nullptr)
        return;
    residlist *removed = nullptr;
    // A null keys counts as an empty list. Entries taken out of *lst are collected in removed and
    // freed, so pointers to them must not be kept.
    intersect(keys ? *keys : nullptr, lst, &removed, resid_cmpnum);
    residlist_free(removed);
}

// ---- wire forms ----

namespace codec = vdx::rpc::codec;
using codec::fields;
using codec::opaque;
using codec::word;

bool_t xdr_resid(XDR *xdrs, resid *id) {
    // The key travels as opaque bytes, so byte order matters only for the number after it. A null
    // id fails the coding.
    return id != nullptr && fields(xdrs, opaque(id->rid_key), word(id->rid_seq));
}

bool_t xdr_residlist(XDR *xdrs, residlist *first) {
    return codec::list(xdrs, first, &residlist::ril_next,
                       [](XDR *x, residlist *n) { return xdr_resid(x, &n->ril_id); });
}

// The attribute list's first block is larger than an attribute (room for
// the longest name), so its presence word and body are coded here.
bool_t xdr_resource(XDR *xdrs, resource *res) {
    if (res == nullptr)
        return FALSE;
    // The struct may hold anything before decoding, so the pointer is cleared first; a list
    // already there would be lost, not freed.
    if (xdrs->x_op == XDR_DECODE)
        res->res_attrs = nullptr;
    // Attributes come before the identifier on the wire, and a failure in the first skips the
    // second.
    return __zent_xdr_pointer(xdrs, reinterpret_cast<char **>(&res->res_attrs), ATTR_FIRST_SIZE,
                              as_proc(xdr_attrlist)) &&
           xdr_resid(xdrs, &res->res_id);
}

bool_t xdr_reslist(XDR *xdrs, reslist *first) {
    return codec::list(xdrs, first, &reslist::rl_next,
                       [](XDR *x, reslist *n) { return xdr_resource(x, &n->rl_res); });
}
