/* rpcgen side of the clone and hand-off wire tests (routines renamed at
 * build time so that they do not meet the library's). */
#include <string.h>

#include "mm.h"

#include "test_mm_clone_ref.h"

/* Runs one routine over a memory stream of cap bytes. A record that does not fit makes the routine
   fail, and the result is then 0. The position is read before the stream is destroyed. */
static size_t encode(xdrproc_t proc, void *rec, unsigned char *buf, size_t cap) {
    XDR x;
    xdrmem_create(&x, (char *)buf, (u_int)cap, XDR_ENCODE);
    size_t n = proc(&x, rec) ? xdr_getpos(&x) : 0;
    xdr_destroy(&x);
    return n;
}

/* The records are built from locals that point at each other, which is enough because encoding
   ends before the function returns. */
size_t mmclone_encode(int fixture, unsigned char *buf, size_t cap) {
    val other = {"Other", NULL};
    val def = {"Default", NULL};
    val def_other = {"Default", &other};
    attr pool2 = {"pool", &def_other, NULL};
    attr pool = {"pool", &def, NULL};
    attrlist_p list2 = &pool2;
    rlist_t rl;
    memset(&rl, 0, sizeof rl);
    rl.savetime = 100;
    rl.ssid = 7;
    rlistp_t rlp = &rl;
    handoff_info info = {1, 2, (1ull << 40) + 5, 9};
    switch (fixture) {
    case MMCLONE_CLONESTART_ARGS: {
        /* An XDR routine takes the address of the value it encodes, hence &pp although pp is
           itself a pointer. */
        attrlist_pp pp = &list2;
        return encode((xdrproc_t)xdr_attrlist_pp, &pp, buf, cap);
    }
    case MMCLONE_CLONESTART_NONE: {
        attrlist_pp pp = NULL;
        return encode((xdrproc_t)xdr_attrlist_pp, &pp, buf, cap);
    }
    case MMCLONE_CRSTART_A_ARGS: {
        MM_CRSTART_A_args a;
        a.rlist = &rlp;
        a.text = "clone1";
        a.attrs = &pool;
        return encode((xdrproc_t)xdr_MM_CRSTART_A_args, &a, buf, cap);
    }
    case MMCLONE_HANDOFF_TAIL: {
        XDR x;
        xdrmem_create(&x, (char *)buf, (u_int)cap, XDR_ENCODE);
        /* Two routines write to one stream here, so the position covers both; encode runs only
           one. A failure of either gives 0. */
        handoff_cmd cmd = (handoff_cmd)3;
        size_t n = xdr_handoff_cmd(&x, &cmd) && xdr_handoff_info(&x, &info) ? xdr_getpos(&x) : 0;
        xdr_destroy(&x);
        return n;
    }
    case MMCLONE_HANDOFF_OK: {
        mm_handoff_reply r;
        memset(&r, 0, sizeof r);
        r.status = MM_OK;
        /* The status selects which arm of the union is encoded, so info is sent only because
           status is MM_OK. */
        r.mm_handoff_reply_u.info = info;
        return encode((xdrproc_t)xdr_mm_handoff_reply, &r, buf, cap);
    }
    default:
        return 0;
    }
}

size_t mmclone_recode_handoff(const unsigned char *in, size_t n, unsigned char *out, size_t cap) {
    MM_HANDOFF_args a;
    /* Decoding allocates memory where it finds a null pointer and writes through any other, so the
       record must start out zeroed. */
    memset(&a, 0, sizeof a);
    XDR x;
    xdrmem_create(&x, (char *)in, (u_int)n, XDR_DECODE);
    /* The whole input must be used up; bytes left over count as failure, so a message that is too
       long is noticed. */
    int ok = xdr_MM_HANDOFF_args(&x, &a) && xdr_getpos(&x) == n;
    xdr_destroy(&x);
    return ok ? encode((xdrproc_t)xdr_MM_HANDOFF_args, &a, out, cap) : 0;
}
