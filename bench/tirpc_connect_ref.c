/* The reference of the discovery benchmark: libtirpc's TCP client
 * connecting to a program at 127.0.0.1:port and making one NULL call. */
#include <arpa/inet.h>
#include <rpc/rpc.h>
#include <string.h>

int ref_connect_null(unsigned short port, unsigned long prog, unsigned long vers) {
    struct sockaddr_in a;
    memset(&a, 0, sizeof a);
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(port);
    int sock = RPC_ANYSOCK;
    CLIENT *c = clnttcp_create(&a, prog, vers, &sock, 0, 0);
    if (c == NULL)
        return -1;
    struct timeval t = {25, 0};
    xdrproc_t none = (xdrproc_t)(void (*)(void))xdr_void;
    enum clnt_stat st = clnt_call(c, NULLPROC, none, NULL, none, NULL, t);
    clnt_destroy(c);
    return st == RPC_SUCCESS ? 0 : -1;
}
