/*
 * libtirpc as the independent reference, behind a plain C interface: its
 * XDR and CLIENT types clash with the library's by name, so only
 * test_clnt_tirpc_ref.c includes its headers.
 */
#ifndef VDX_TESTS_RPC_TIRPC_REF_H
#define VDX_TESTS_RPC_TIRPC_REF_H

#ifdef __cplusplus
extern "C" {
#endif

struct ref_call {
    unsigned xid, rpcvers, prog, vers, proc;
    int cred_flavor;
    unsigned cred_len;
    unsigned char cred[400];
    int verf_flavor;
    unsigned verf_len;
};

struct ref_reply {
    unsigned xid;
    int reply_stat; /* 0 accepted, 1 denied */
    int stat;       /* accept or reject status */
    int verf_flavor;
    unsigned low, high;
    int why;
    unsigned result; /* one unsigned word of a successful reply */
};

/* 1 when libtirpc's xdr_callmsg decodes the buffer. */
int ref_decode_callmsg(const void *buf, unsigned len, struct ref_call *out);
/* Length of libtirpc's encoding, 0 on failure. */
unsigned ref_encode_callmsg(void *buf, unsigned cap, const struct ref_call *in);
/* Reply of one unsigned result (accepted success), or the statuses given. */
unsigned ref_encode_replymsg(void *buf, unsigned cap, const struct ref_reply *in);
int ref_decode_replymsg(const void *buf, unsigned len, struct ref_reply *out);

/* authunix_create's credential and verifier as marshalled; the stamp it used. */
unsigned ref_authunix_marshal(void *buf, unsigned cap, const char *machname, int uid, int gid,
                              int len, const int *gids, unsigned long *stamp);

/* A libtirpc TCP client of the test program at 127.0.0.1:port, or null. */
void *ref_client(unsigned short port);
int ref_null_call(void *client);
/* One-way batched sink call of len bytes (zero time-out, no reply filter). */
int ref_sink_batched(void *client, const char *data, unsigned len);
/* Count of sink calls the server saw (flushes the batch). */
int ref_count(void *client, unsigned *count);
int ref_fd(void *client);
void ref_destroy(void *client);

#ifdef __cplusplus
}
#endif

#endif
