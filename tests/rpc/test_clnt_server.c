/*
 * A libtirpc server of the test program (echo, sink, count, who-am-i) and of
 * an empty port mapper (every look-up answers 0), on loopback ports chosen by
 * the system (and the test program under a second number when one is given). Prints "<tcp port>
 * <udp port> <mapper port>\n" and serves until its parent exits. Written against libtirpc only: it
 * is the independent peer.
 */
#include <netinet/in.h>
#include <rpc/rpc.h>
#include <rpc/pmap_prot.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include "rpc_testprog.h"

void vdxtestprog_1(struct svc_req *rqstp, SVCXPRT *transp);

static unsigned int sink_calls;

vdxt_blob *vdxt_echo_1_svc(vdxt_blob *arg, struct svc_req *rq) {
    static vdxt_blob r;
    (void)rq;
    r = *arg;
    return &r;
}

/* No reply: the calls come batched or one-way. */
void *vdxt_sink_1_svc(vdxt_blob *arg, struct svc_req *rq) {
    (void)arg;
    (void)rq;
    sink_calls++;
    return NULL;
}

u_int *vdxt_count_1_svc(void *arg, struct svc_req *rq) {
    static u_int n;
    (void)arg;
    (void)rq;
    n = sink_calls;
    return &n;
}

vdxt_who *vdxt_whoami_1_svc(void *arg, struct svc_req *rq) {
    static vdxt_who w;
    static char empty[1];
    (void)arg;
    memset(&w, 0, sizeof(w));
    w.machine = empty;
    w.flavor = rq->rq_cred.oa_flavor;
    w.credlen = rq->rq_cred.oa_length;
    if (rq->rq_cred.oa_flavor == AUTH_SYS && rq->rq_clntcred != NULL) {
        struct authunix_parms *p = (struct authunix_parms *)rq->rq_clntcred;
        w.uid = p->aup_uid;
        w.gid = p->aup_gid;
        w.ngroups = p->aup_len;
        w.machine = p->aup_machname;
    }
    return &w;
}

static void empty_mapper(struct svc_req *rq, SVCXPRT *xprt) {
    struct pmap m;
    u_long port = 0;
    bool_t no = FALSE;
    switch (rq->rq_proc) {
    case PMAPPROC_NULL:
        svc_sendreply(xprt, (xdrproc_t)xdr_void, NULL);
        return;
    case PMAPPROC_GETPORT:
        memset(&m, 0, sizeof(m));
        if (!svc_getargs(xprt, (xdrproc_t)xdr_pmap, (caddr_t)&m)) {
            svcerr_decode(xprt);
            return;
        }
        svc_sendreply(xprt, (xdrproc_t)xdr_u_long, (caddr_t)&port);
        return;
    case PMAPPROC_SET:
    case PMAPPROC_UNSET:
        memset(&m, 0, sizeof(m));
        if (!svc_getargs(xprt, (xdrproc_t)xdr_pmap, (caddr_t)&m)) {
            svcerr_decode(xprt);
            return;
        }
        svc_sendreply(xprt, (xdrproc_t)xdr_bool, (caddr_t)&no);
        return;
    default:
        svcerr_noproc(xprt);
        return;
    }
}

static int loopback_socket(int type) {
    struct sockaddr_in a;
    int s = socket(AF_INET, type, 0);
    if (s < 0)
        return -1;
    memset(&a, 0, sizeof(a));
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (bind(s, (struct sockaddr *)&a, sizeof(a)) != 0)
        return -1;
    return s;
}

int main(int argc, char **argv) {
    int ts, us, ms;
    /* A program number of the calling test, served beside the test program. */
    u_long extra = argc > 1 ? strtoul(argv[1], NULL, 0) : 0;
    SVCXPRT *t, *u, *m;
    prctl(PR_SET_PDEATHSIG, SIGTERM);
    signal(SIGPIPE, SIG_IGN);
    ts = loopback_socket(SOCK_STREAM);
    us = loopback_socket(SOCK_DGRAM);
    ms = loopback_socket(SOCK_STREAM);
    if (ts < 0 || us < 0 || ms < 0 || listen(ts, 64) != 0 || listen(ms, 64) != 0)
        return 1;
    t = svctcp_create(ts, 0, 0);
    u = svcudp_create(us);
    m = svctcp_create(ms, 0, 0);
    if (t == NULL || u == NULL || m == NULL)
        return 1;
    if (!svc_register(t, VDXTESTPROG, VDXTESTVERS, vdxtestprog_1, 0) ||
        !svc_register(u, VDXTESTPROG, VDXTESTVERS, vdxtestprog_1, 0) ||
        !svc_register(m, PMAPPROG, PMAPVERS, empty_mapper, 0))
        return 1;
    if (extra != 0 && (!svc_register(t, extra, VDXTESTVERS, vdxtestprog_1, 0) ||
                       !svc_register(u, extra, VDXTESTVERS, vdxtestprog_1, 0)))
        return 1;
    printf("%u %u %u\n", (unsigned)t->xp_port, (unsigned)u->xp_port, (unsigned)m->xp_port);
    fflush(stdout);
    svc_run();
    return 0;
}
