/*
 * Client of the client file index: index sessions (start, store, delete,
 * end), look-ups, the purge list and the table of index name spaces. Every
 * operation speaks version 6 unless the session record says the connected
 * index speaks version 5. Errors are returned as error records, null on
 * success.
 */
#ifndef VDX_CLIENT_INDEX_H
#define VDX_CLIENT_INDEX_H

#include "client/index_clnt.h"
#include "client/vdxd_xdr.h"
#include "resdb/zauth.h"
#include "util/errinfo.h"
#include "util/vdx_api.h"
#include "util/ztypes.h"

/* One index session. */
typedef struct index_handle {
    CLIENT *client;     /* not owned */
    vdxfx_handle token; /* the session token, owned */
} index_handle;

#define INDEX_PURGE_MAX 100

/* Save-set times to purge, per index; nodes of one name lie together. */
typedef struct index_purgenode {
    char *name; /* owned */
    uint32_t count;
    zt_int64_t times[INDEX_PURGE_MAX];
    struct index_purgenode *next;
} index_purgenode;

VDX_BEGIN_DECLS

VDX_API errinfo *index_connect(const char *server, CLIENT **out, int tries);
VDX_API errinfo *index_pconn(zentsvc_parms *svc, zentauth_ocred *cred, CLIENT **out);
VDX_API errinfo *index_start(CLIENT *clnt, char *client, uint32_t ns, vdxfx_stype stype, int wait,
                             index_handle **out);
VDX_API errinfo *index_store(index_handle *h, saverec *rec, int wait);
VDX_API errinfo *index_delete_ss(index_handle *h, u_int count, zt_time64_t *times, int wait);
VDX_API errinfo *index_delete(index_handle *h, vdxfx_query *query, int wait);
VDX_API errinfo *index_update(index_handle *h, vdxfx_query *query, v5idxrec *rec);
VDX_API errinfo *index_lookup(index_handle *h, vdxfx_last **last, vdxfx_query *query,
                              uint32_t *count, saverec ***recs);
VDX_API errinfo *index_lookup_1(index_handle *h, vdxfx_query *query, saverec **rec);
VDX_API void index_setquery(vdxfx_query *query, const vdx_key *key, const vdx_qtime *when);
VDX_API errinfo *index_end(index_handle *h, vdxfx_endop op);
VDX_API void index_free_handle(index_handle *h);

VDX_API errinfo *index_rmhost(char *client, CLIENT *clnt);
VDX_API errinfo *index_crossck(char *name, bool_t b1, int word, bool_t b2, CLIENT *clnt);
VDX_API errinfo *index_info(char *name, uint32_t ns, vdxfx_query *query, CLIENT *clnt,
                            zt_uint64_t counters[3]);
VDX_API errinfo *index_sessions(CLIENT *clnt, vdxfx_sessions *out);
VDX_API errinfo *index_flush(char *name, CLIENT *clnt);

VDX_API void index_purgelist(index_purgenode **head, const char *name, long savetime);
VDX_API void index_purgelist_free(index_purgenode *list);
/* Purges every listed save set; an index that is missing or fails is
 * skipped and reported, and the first such failure is returned. */
VDX_API errinfo *index_purge(index_purgenode *list);

VDX_API char *itoitype(int number);
VDX_API int itypetoi(const char *name);

VDX_END_DECLS

#endif
