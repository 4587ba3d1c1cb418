/*
 * The session with the server daemon: connecting, starting a session
 * (direct to a media manager and the client file index, or through the
 * daemon), ending and committing it, recover starts and the binding to the
 * media manager a recover is served from. Everything works on the calling
 * thread's session record; errors are the thread's current error records.
 */
#ifndef VDX_CLIENT_VDXSESS_H
#define VDX_CLIENT_VDXSESS_H

#include <stdint.h>

#include "client/index.h"
#include "client/mm.h"
#include "client/session.h"
#include "client/vdxd_clnt.h"
#include "resdb/attr.h"
#include "util/catalog.h"
#include "util/errinfo.h"
#include "util/vdx_api.h"

/* Size of the server daemon's send and receive buffers. */
#define VDX_SENDSIZE 30720
#define VDX_RECVSIZE 10240
/* Size of the chunk buffer of a direct save. */
#define VDX_CHUNKSIZE 10240

VDX_BEGIN_DECLS

/* 1: try direct sessions. */
VDX_API extern int Use_direct;
/* Set from the server's answers; used by the immediate (shared-memory) form. */
VDX_API extern int Use_immediate;
VDX_API extern int Recv_immediate;
/* Total time a busy server may keep one operation waiting, in milliseconds
 * of the clock hook; then the busy error is returned. */
VDX_API extern unsigned long Vdx_busy_deadline_ms;

VDX_API errinfo *vdx_init(const char *server);
VDX_API errinfo *vdx_start(const char *client, const char *name, uint32_t appid, int mode,
                           int priority, uint32_t expiry, uint32_t *savetime, uint32_t *esize,
                           int level, attrlist attrs, int index_flag, int *direct);
VDX_API errinfo *vdx_end(ctxstatus *status);
VDX_API errinfo *vdx_index_end(void);
VDX_API void vdx_exit(void);
VDX_API errinfo *vdx_rstart(rlist_t *rlist, u_int count, rstart_reply *reply);
VDX_API rstart_reply *vdx_rstart_call(int32_t sessid, rlist_t **rlist, u_int count, CLIENT *clnt,
                                      rstart_reply *reply);
VDX_API errinfo *vdx_bind_recov_mm(rs_info *info, int authenticated, const char *server,
                                   const char *client, unsigned long index_ns);
VDX_API void vdx_set_callout(clnt_waitfn_t func, void *arg, int32_t sec, int32_t usec);
VDX_API void set_do_not_use_immediate(int flag);

VDX_API errinfo *vdx_direct_index_connect(vdx_t *vt, attrlist attrs, int stype);

/* Internal, shared with the queries and the save connection. */
errinfo *vdx_no_connection(void);
/* The deadline of a retry loop that has not met a busy error yet. */
#define VDX_NO_DEADLINE (~0ull)
/* 1 when a busy error may be retried: the first one starts the loop's
 * deadline in *since, which then lasts Vdx_busy_deadline_ms. */
int vdx_retry_busy(const errinfo *e, unsigned long long *since);
errinfo *vdx_rpc_error(CLIENT *clnt);
int vdx_busy_code(int code);
void vdx_install_callout(CLIENT *clnt);
void vdx_destroy_client(CLIENT **clnt);
void vdx_index_destroy(vdx_sc *sc);
/* 0 when every offset, length and save-set id of the list fits in the 32
 * bits the wire carries, else the error record of the refusal. */
errinfo *vdx_rlist_check32(const rlist_t *rlist);

VDX_END_DECLS

/* A catalogue text used as a format: the compiler checks the arguments
 * against the built-in text, which the catalogue's texts must match. */
__attribute__((format_arg(3))) static inline const char *vdx_catfmt(int set, int number,
                                                                    const char *deflt) {
    return ztcatgets(Catd, set, number, deflt);
}

#endif
