/*
 * Server-side authentication of every request: AUTH_NONE, AUTH_UNIX, AUTH_SHORT
 * and the product's flavour 30013 with its sessions, and the naming of a
 * request's client host.
 */
#ifndef VDX_RPC_SVC_AUTH_H
#define VDX_RPC_SVC_AUTH_H

#include "rpc/auth.h"
#include "rpc/rpc_msg.h"
#include "rpc/svc.h"
#include "util/vdx_api.h"

VDX_BEGIN_DECLS

/* Live sessions before the least recently used one is taken over; their lifetime. */
#define SVCAUTH_ZENT_MAXSESSIONS 128
#define SVCAUTH_ZENT_LIFETIME 3600

VDX_API enum auth_stat __zent_authenticate(struct svc_req *rqstp, struct rpc_msg *msg);
VDX_API enum auth_stat _svcauth_zent(struct svc_req *rqstp, struct rpc_msg *msg);
VDX_API enum auth_stat __zent_svcauth_unix(struct svc_req *rqstp, struct rpc_msg *msg);
VDX_API enum auth_stat __zent_svcauth_short(struct svc_req *rqstp, struct rpc_msg *msg);
VDX_API bool_t svc_req_client(struct svc_req *rqstp, char *buf);

VDX_END_DECLS

/* Internal, for tests: the number of sessions held, and dropping them all. */
int svcauth_zent_count(void);
void svcauth_zent_reset(void);
/* Internal, for tests and fuzzing: where new session ids come from (null: the random source). */
typedef uint32_t (*svcauth_zent_idfn)(void);
void svcauth_zent_set_idsource(svcauth_zent_idfn fn);

#endif
