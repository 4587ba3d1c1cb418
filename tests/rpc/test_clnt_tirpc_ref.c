/* The libtirpc side of the reference interface (see test_clnt_tirpc_ref.h). */
#include "test_clnt_tirpc_ref.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <rpc/rpc.h>
#include <string.h>

#include "rpc_testprog.h"

/* Encodes and decodes RPC messages with libtirpc and drives a libtirpc client, behind plain
   structs and void pointers that keep libtirpc's types away from the callers. The message
   functions hold no state and work on the caller's buffer: encoders return the number of bytes
   written or 0, decoders return 1 or 0. The client functions share the handle made by ref_client,
   which ref_destroy ends. Those that make a call return libtirpc's status as an int. */
int ref_decode_callmsg(const void *buf, unsigned len, struct ref_call *out) {
    XDR x;
    struct rpc_msg m;
    char cred[MAX_AUTH_BYTES], verf[MAX_AUTH_BYTES];
    int ok;
    memset(&m, 0, sizeof(m));
    /* Pointing the bodies at local arrays keeps the decoder from allocating. It refuses bodies
       longer than MAX_AUTH_BYTES, so they fit and nothing has to be freed. */
    m.rm_call.cb_cred.oa_base = cred;
    m.rm_call.cb_verf.oa_base = verf;
    xdrmem_create(&x, (char *)buf, len, XDR_DECODE);
    ok = xdr_callmsg(&x, &m);
    xdr_destroy(&x);
    if (!ok)
        return 0;
    out->xid = (unsigned)m.rm_xid;
    out->rpcvers = (unsigned)m.rm_call.cb_rpcvers;
    out->prog = (unsigned)m.rm_call.cb_prog;
    out->vers = (unsigned)m.rm_call.cb_vers;
    out->proc = (unsigned)m.rm_call.cb_proc;
    out->cred_flavor = m.rm_call.cb_cred.oa_flavor;
    out->cred_len = m.rm_call.cb_cred.oa_length;
    /* Only the credential body is copied out; for the verifier the caller gets flavour and length. */
    memcpy(out->cred, cred, out->cred_len);
    out->verf_flavor = m.rm_call.cb_verf.oa_flavor;
    out->verf_len = m.rm_call.cb_verf.oa_length;
    return 1;
}

unsigned ref_encode_callmsg(void *buf, unsigned cap, const struct ref_call *in) {
    XDR x;
    struct rpc_msg m;
    unsigned n;
    memset(&m, 0, sizeof(m));
    m.rm_xid = in->xid;
    m.rm_direction = CALL;
    m.rm_call.cb_rpcvers = in->rpcvers;
    m.rm_call.cb_prog = in->prog;
    m.rm_call.cb_vers = in->vers;
    m.rm_call.cb_proc = in->proc;
    m.rm_call.cb_cred.oa_flavor = in->cred_flavor;
    m.rm_call.cb_cred.oa_length = in->cred_len;
    m.rm_call.cb_cred.oa_base = (char *)in->cred;
    m.rm_call.cb_verf.oa_flavor = in->verf_flavor;
    /* The verifier goes out with an empty body whatever length the caller's struct holds; only its
       flavour is taken over. */
    m.rm_call.cb_verf.oa_length = 0;
    xdrmem_create(&x, buf, cap, XDR_ENCODE);
    /* The stream position after encoding is the message length. A buffer that is too small makes
       the encoder fail and gives 0. */
    n = xdr_callmsg(&x, &m) ? xdr_getpos(&x) : 0;
    xdr_destroy(&x);
    return n;
}

unsigned ref_encode_replymsg(void *buf, unsigned cap, const struct ref_reply *in) {
    XDR x;
    struct rpc_msg m;
    unsigned n;
    /* A local copy, because the encoder needs a writable pointer to the result while in is const. */
    u_int result = in->result;
    memset(&m, 0, sizeof(m));
    m.rm_xid = in->xid;
    m.rm_direction = REPLY;
    m.rm_reply.rp_stat = in->reply_stat;
    /* in->stat has two meanings: the accept status here and the reject status in the other branch.
       low and high are used only for the two mismatch cases, and why only for an authentication
       error. */
    if (in->reply_stat == MSG_ACCEPTED) {
        m.acpted_rply.ar_verf = _null_auth;
        m.acpted_rply.ar_verf.oa_flavor = in->verf_flavor;
        m.acpted_rply.ar_stat = in->stat;
        if (in->stat == SUCCESS) {
            m.acpted_rply.ar_results.where = (caddr_t)&result;
            m.acpted_rply.ar_results.proc = (xdrproc_t)xdr_u_int;
        } else if (in->stat == PROG_MISMATCH) {
            m.acpted_rply.ar_vers.low = in->low;
            m.acpted_rply.ar_vers.high = in->high;
        }
    } else {
        m.rjcted_rply.rj_stat = in->stat;
        if (in->stat == RPC_MISMATCH) {
            m.rjcted_rply.rj_vers.low = in->low;
            m.rjcted_rply.rj_vers.high = in->high;
        } else {
            m.rjcted_rply.rj_why = in->why;
        }
    }
    xdrmem_create(&x, buf, cap, XDR_ENCODE);
    n = xdr_replymsg(&x, &m) ? xdr_getpos(&x) : 0;
    xdr_destroy(&x);
    return n;
}

int ref_decode_replymsg(const void *buf, unsigned len, struct ref_reply *out) {
    XDR x;
    struct rpc_msg m;
    u_int result = 0;
    int ok;
    memset(&m, 0, sizeof(m));
    /* A null body pointer lets the decoder allocate the verifier if the reply carries one. */
    m.acpted_rply.ar_verf = _null_auth;
    m.acpted_rply.ar_results.where = (caddr_t)&result;
    m.acpted_rply.ar_results.proc = (xdrproc_t)xdr_u_int;
    xdrmem_create(&x, (char *)buf, len, XDR_DECODE);
    ok = xdr_replymsg(&x, &m);
    xdr_destroy(&x);
    if (!ok)
        return 0;
    memset(out, 0, sizeof(*out));
    out->xid = (unsigned)m.rm_xid;
    out->reply_stat = m.rm_reply.rp_stat;
    if (m.rm_reply.rp_stat == MSG_ACCEPTED) {
        out->stat = m.acpted_rply.ar_stat;
        out->verf_flavor = m.acpted_rply.ar_verf.oa_flavor;
        if (m.acpted_rply.ar_stat == PROG_MISMATCH) {
            out->low = (unsigned)m.acpted_rply.ar_vers.low;
            out->high = (unsigned)m.acpted_rply.ar_vers.high;
        }
        /* Still 0 unless the status was SUCCESS, since the result is decoded only then. */
        out->result = result;
        /* Releases the verifier body that the decoder may have allocated; its flavour was copied
           before. */
        xdr_free((xdrproc_t)xdr_opaque_auth, (char *)&m.acpted_rply.ar_verf);
    } else {
        out->stat = m.rjcted_rply.rj_stat;
        if (m.rjcted_rply.rj_stat == RPC_MISMATCH) {
            out->low = (unsigned)m.rjcted_rply.rj_vers.low;
            out->high = (unsigned)m.rjcted_rply.rj_vers.high;
        } else {
            out->why = m.rjcted_rply.rj_why;
        }
    }
    return 1;
}

unsigned ref_authunix_marshal(void *buf, unsigned cap, const char *machname, int uid, int gid,
                              int len, const int *gids, unsigned long *stamp) {
    XDR x;
    unsigned n;
    const unsigned char *b = buf;
    AUTH *a = authunix_create((char *)machname, uid, gid, len, (gid_t *)gids);
    if (a == NULL)
        return 0;
    xdrmem_create(&x, buf, cap, XDR_ENCODE);
    n = AUTH_MARSHALL(a, &x) ? xdr_getpos(&x) : 0;
    xdr_destroy(&x);
    AUTH_DESTROY(a);
    /* The marshalled credential starts with its flavour and body length, four bytes each, so the
       stamp is the big-endian word at bytes 8 to 11. With less output *stamp is left untouched. */
    if (n >= 12)
        *stamp = ((unsigned long)b[8] << 24) | ((unsigned long)b[9] << 16) |
                 ((unsigned long)b[10] << 8) | b[11];
    return n;
}

/* RPC_ANYSOCK makes libtirpc open and connect its own socket, which it also closes on destroy. The
   port must not be 0, or libtirpc would ask the port mapper. Returns null on failure. */
void *ref_client(unsigned short port) {
    struct sockaddr_in a;
    int sock = RPC_ANYSOCK;
    CLIENT *c;
    memset(&a, 0, sizeof(a));
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(port);
    c = clnttcp_create(&a, VDXTESTPROG, VDXTESTVERS, &sock, 0, 0);
    return c;
}

int ref_null_call(void *client) {
    struct timeval t = {25, 0};
    return clnt_call((CLIENT *)client, NULLPROC, (xdrproc_t)xdr_void, NULL, (xdrproc_t)xdr_void,
                     NULL, t);
}

/* A zero time-out without a result routine makes this a batched call, so the request may stay in
   libtirpc's buffer until a later ordinary call sends it. */
int ref_sink_batched(void *client, const char *data, unsigned len) {
    struct timeval t = {0, 0};
    vdxt_blob b;
    b.vdxt_blob_len = len;
    b.vdxt_blob_val = (char *)data;
    return clnt_call((CLIENT *)client, VDXT_SINK, (xdrproc_t)xdr_vdxt_blob, (caddr_t)&b, NULL, NULL,
                     t);
}

/* Waits for a reply, so it also flushes the batched calls queued before it on the same connection. */
int ref_count(void *client, unsigned *count) {
    struct timeval t = {25, 0};
    return clnt_call((CLIENT *)client, VDXT_COUNT, (xdrproc_t)xdr_void, NULL, (xdrproc_t)xdr_u_int,
                     (caddr_t)count, t);
}

/* Gives -1 if the request fails, as fd is then left at its initial value. */
int ref_fd(void *client) {
    int fd = -1;
    clnt_control((CLIENT *)client, CLGET_FD, (char *)&fd);
    return fd;
}

void ref_destroy(void *client) {
    clnt_destroy((CLIENT *)client);
}
