/* libtirpc clients of the test program served by the library's server (plain C interface). */
#ifndef VDX_TESTS_RPC_TEST_SVC_PEER_H
#define VDX_TESTS_RPC_TEST_SVC_PEER_H

#ifdef __cplusplus
extern "C" {
#endif

struct peer_result {
    int stat;           /* libtirpc's clnt_stat */
    int why;            /* authentication reason */
    unsigned low, high; /* version range of a mismatch */
};

struct peer_who {
    int flavor;
    unsigned uid, gid, ngroups;
    char machine[256];
    unsigned credlen;
};

/* proto 6 TCP, 17 UDP. auth: 0 none, 1 AUTH_UNIX of (machine, uid, gid, ngroups of gids). */
void *peer_client(int proto, unsigned short port, unsigned long prog, unsigned long vers);
void peer_set_unix(void *client, const char *machine, int uid, int gid, int ngroups,
                   const int *gids);
void peer_destroy(void *client);
/* NULL procedure or any procedure with void arguments and results. */
int peer_void(void *client, unsigned long proc, struct peer_result *res);
/* Echo: out receives up to cap bytes, *outlen the length returned. */
int peer_echo(void *client, const char *data, unsigned len, char *out, unsigned cap,
              unsigned *outlen);
int peer_whoami(void *client, struct peer_who *who);
/* Port mapper queries of a mapper at 127.0.0.1:port. */
unsigned short peer_pmap_getport(unsigned short port, unsigned long prog, unsigned long vers,
                                 unsigned proto);
/* The list as "prog vers proto port;" entries; count returned, -1 on failure. */
int peer_pmap_getmaps(unsigned short port, char *out, unsigned cap);

#ifdef __cplusplus
}
#endif

#endif
