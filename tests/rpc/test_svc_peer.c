/* libtirpc clients of the test program served by the library's server. */
#include <arpa/inet.h>
#include <netinet/in.h>
#include <rpc/pmap_clnt.h>
#include <rpc/pmap_prot.h>
#include <rpc/rpc.h>
#include <stdio.h>
#include <string.h>

#include "rpc_testprog.h"
#include "test_svc_peer.h"

/* The port is taken in host byte order and converted here, so callers pass plain numbers such as
   111. */
static struct sockaddr_in loop_addr(unsigned short port) {
    struct sockaddr_in a;
    memset(&a, 0, sizeof(a));
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(port);
    return a;
}

void *peer_client(int proto, unsigned short port, unsigned long prog, unsigned long vers) {
    struct sockaddr_in a = loop_addr(port);
    /* RPC_ANYSOCK makes the library open the socket itself, and clnt_destroy then closes it. */
    int sock = RPC_ANYSOCK;
    /* Protocol 6 is TCP and anything else takes the UDP path. TCP connects here, so NULL can mean
       that nobody listens, while UDP creation sends nothing to a nonzero port. Port 0 would make
       the library ask the system portmapper first. */
    if (proto == 6)
        return clnttcp_create(&a, prog, vers, &sock, 0, 0);
    /* This is the UDP retry interval, not the total limit: each call passes its own 10 second
       timeout, within which a request may be resent. */
    struct timeval wait = {1, 0};
    return clntudp_create(&a, prog, vers, wait, &sock);
}

void peer_set_unix(void *client, const char *machine, int uid, int gid, int ngroups,
                   const int *gids) {
    CLIENT *c = (CLIENT *)client;
    /* The handle already holds credentials from its creation or an earlier call. They are released
       before the pointer is overwritten, or they would leak. */
    if (c->cl_auth != NULL)
        auth_destroy(c->cl_auth);
    c->cl_auth = authunix_create((char *)machine, uid, gid, ngroups, (gid_t *)gids);
}

void peer_destroy(void *client) {
    CLIENT *c = (CLIENT *)client;
    /* clnt_destroy does not release the credentials, so they go first, while the handle can still
       be read. */
    if (c->cl_auth != NULL)
        auth_destroy(c->cl_auth);
    c->cl_auth = NULL;
    clnt_destroy(c);
}

static void fill(CLIENT *c, int stat, struct peer_result *res) {
    if (res == NULL)
        return;
    struct rpc_err e;
    memset(&e, 0, sizeof(e));
    clnt_geterr(c, &e);
    res->stat = stat;
    /* The reason and the version range share a union in rpc_err, so stat decides which is read. A
       mismatch reporting versions 2 to 4 gives why 0, low 2, high 4. */
    res->why = stat == RPC_AUTHERROR ? (int)e.re_why : 0;
    res->low = stat == RPC_PROGVERSMISMATCH ? (unsigned)e.re_vers.low : 0;
    res->high = stat == RPC_PROGVERSMISMATCH ? (unsigned)e.re_vers.high : 0;
}

int peer_void(void *client, unsigned long proc, struct peer_result *res) {
    struct timeval t = {10, 0};
    CLIENT *c = (CLIENT *)client;
    int st = clnt_call(c, proc, (xdrproc_t)xdr_void, NULL, (xdrproc_t)xdr_void, NULL, t);
    fill(c, st, res);
    return st;
}

int peer_echo(void *client, const char *data, unsigned len, char *out, unsigned cap,
              unsigned *outlen) {
    struct timeval t = {10, 0};
    vdxt_blob a, r;
    a.vdxt_blob_len = len;
    a.vdxt_blob_val = (char *)data;
    /* A null value pointer tells the XDR decoder to allocate the reply buffer, which clnt_freeres
       releases after the copy. */
    memset(&r, 0, sizeof(r));
    CLIENT *c = (CLIENT *)client;
    int st = clnt_call(c, VDXT_ECHO, (xdrproc_t)xdr_vdxt_blob, (caddr_t)&a,
                       (xdrproc_t)xdr_vdxt_blob, (caddr_t)&r, t);
    if (st == RPC_SUCCESS) {
        *outlen = r.vdxt_blob_len;
        /* The copy is cut to cap but outlen keeps the full length: a 10 byte reply with cap 4
           copies 4 bytes and reports 10. */
        if (r.vdxt_blob_len > 0)
            memcpy(out, r.vdxt_blob_val, r.vdxt_blob_len < cap ? r.vdxt_blob_len : cap);
        clnt_freeres(c, (xdrproc_t)xdr_vdxt_blob, (caddr_t)&r);
    }
    return st;
}

int peer_whoami(void *client, struct peer_who *who) {
    struct timeval t = {10, 0};
    vdxt_who w;
    memset(&w, 0, sizeof(w));
    CLIENT *c = (CLIENT *)client;
    int st = clnt_call(c, VDXT_WHOAMI, (xdrproc_t)xdr_void, NULL, (xdrproc_t)xdr_vdxt_who,
                       (caddr_t)&w, t);
    if (st == RPC_SUCCESS) {
        who->flavor = w.flavor;
        who->uid = w.uid;
        who->gid = w.gid;
        who->ngroups = w.ngroups;
        /* The name is copied, cut to fit if needed, because the decoded string is freed below. */
        snprintf(who->machine, sizeof(who->machine), "%s", w.machine ? w.machine : "");
        who->credlen = w.credlen;
        clnt_freeres(c, (xdrproc_t)xdr_vdxt_who, (caddr_t)&w);
    }
    return st;
}

/* libtirpc's pmap_getport and pmap_getmaps always ask port 111: the same calls, to our port. */
unsigned short peer_pmap_getport(unsigned short port, unsigned long prog, unsigned long vers,
                                 unsigned proto) {
    CLIENT *c = peer_client(17, port, PMAPPROG, PMAPVERS);
    if (c == NULL)
        return 0;
    struct pmap m = {prog, vers, proto, 0};
    unsigned short res = 0;
    struct timeval t = {10, 0};
    /* A failed call and an unregistered program both give 0. */
    if (clnt_call(c, PMAPPROC_GETPORT, (xdrproc_t)xdr_pmap, (caddr_t)&m, (xdrproc_t)xdr_u_short,
                  (caddr_t)&res, t) != RPC_SUCCESS)
        res = 0;
    clnt_destroy(c);
    return res;
}

int peer_pmap_getmaps(unsigned short port, char *out, unsigned cap) {
    CLIENT *c = peer_client(6, port, PMAPPROG, PMAPVERS);
    if (c == NULL)
        return -1;
    /* The list must start as NULL so that the decoder allocates its nodes. */
    struct pmaplist *l = NULL;
    struct timeval t = {10, 0};
    int n = 0;
    size_t used = 0;
    out[0] = '\0';
    if (clnt_call(c, PMAPPROC_DUMP, (xdrproc_t)xdr_void, NULL, (xdrproc_t)xdr_pmaplist, (caddr_t)&l,
                  t) != RPC_SUCCESS) {
        clnt_destroy(c);
        return -1;
    }
    for (struct pmaplist *p = l; p != NULL; p = p->pml_next) {
        int w = snprintf(out + used, cap - used, "%lu %lu %lu %lu;", p->pml_map.pm_prog,
                         p->pml_map.pm_vers, p->pml_map.pm_prot, p->pml_map.pm_port);
        /* An entry that does not fit is counted but does not advance used, so the next one
           overwrites it. With cap 32, two entries of "100000 2 17 111;" (16 characters) return 2,
           but the second is left cut to 15 characters. */
        if (w > 0 && (size_t)w < cap - used)
            used += (size_t)w;
        n++;
    }
    clnt_freeres(c, (xdrproc_t)xdr_pmaplist, (caddr_t)&l);
    clnt_destroy(c);
    return n;
}
