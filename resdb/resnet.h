/*
 * The network back end of the resource-database handle: a handle bound to
 * the resource database a resource location names, or one that works
 * through the local agent (each change made at the resource's own server,
 * then passed on to the agent). A change that meets a newer version of the
 * resource ("sequence number mismatch") is reported, never resent over it.
 */
#ifndef VDX_RESDB_RESNET_H
#define VDX_RESDB_RESNET_H

#include "resdb/rap.h"
#include "resdb/resdb.h"

/* Modes of resdb_net. */
#define RESNET_MODE_NEED_AGENT 1 /* without a location, fail when no local agent answers */

VDX_BEGIN_DECLS

/* Retries after sequence-number conflicts (none are made: kept for callers). */
VDX_API extern int _Retries_Rap_Seq_Err;

VDX_API errinfo *rap_bind(resource *location, CLIENT **clnt);
VDX_API errinfo *resdb_net(resource *location, int mode, rap_direction direction, resdb **db);
VDX_API errinfo *resdb_timeout(resdb *db, struct timeval *timeout);
VDX_API errinfo *resnet_refresh(resdb *db, resource *res);
VDX_API void *resnet_share_handle(resdb *db);

VDX_API errinfo *netdb_create(resdb *db, resource *res);
VDX_API errinfo *netdb_delete(resdb *db, resource *res);
VDX_API errinfo *netdb_update(resdb *db, resource *res);
VDX_API errinfo *netdb_delete_retry(resdb *db, resource *res);
VDX_API errinfo *netdb_update_retry(resdb *db, resource *res);
VDX_API errinfo *netdb_retrieve(resdb *db, resource *res);
VDX_API errinfo *netdb_retlist(resdb *db, residlist *ids, attrlist select, reslist **list);
VDX_API errinfo *netdb_getids(resdb *db, attrlist query, int max, residlist **ids);
VDX_API errinfo *netdb_modtime(resdb *db, time_t *when);
VDX_API errinfo *netdb_close(resdb *db);

VDX_END_DECLS

#endif
