/*
 * rpcgen's side of the media database benchmark: a save-set reply decoded
 * and freed by the routines rpcgen makes from the stand-in's definitions
 * (renamed at build time), on libtirpc's memory stream. rpcgen codes lists
 * by recursion, so the work runs on a thread with a stack deep enough for
 * the list.
 */
#include "bench_mmdb_ref.h"

#include <pthread.h>
#include <stdlib.h>
#include <string.h>

#include "mmdb.h"

struct job {
    const unsigned char *buf;
    unsigned len;
    long count;
};

static void *decode(void *arg) {
    struct job *j = arg;
    XDR x;
    ss_rslt r;
    memset(&r, 0, sizeof r);
    xdrmem_create(&x, (char *)j->buf, j->len, XDR_DECODE);
    j->count = -1;
    if (xdr_ss_rslt(&x, &r)) {
        j->count = 0;
        if (r.status == MMDB_RECORDS)
            for (ss_lst *l = r.ss_rslt_u.list; l != NULL; l = l->next)
                j->count++;
    }
    xdr_destroy(&x);
    xdr_free((xdrproc_t)xdr_ss_rslt, (char *)&r);
    return NULL;
}

long mmdbbench_rpcgen_ss_rslt(const unsigned char *buf, unsigned len) {
    struct job j = {buf, len, -1};
    pthread_attr_t a;
    pthread_attr_init(&a);
    pthread_attr_setstacksize(&a, (size_t)1 << 30);
    pthread_t t;
    if (pthread_create(&t, &a, decode, &j) != 0) {
        pthread_attr_destroy(&a);
        return -1;
    }
    pthread_join(t, NULL);
    pthread_attr_destroy(&a);
    return j.count;
}
