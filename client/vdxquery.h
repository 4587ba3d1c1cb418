/*
 * Operations of a session besides its start and end: a save stream sent
 * through the server daemon, look-ups and versions of a file, the volumes
 * that hold saved versions, retrieves through the daemon, a direct index
 * connection and the set-up of an NDMP index walk.
 */
#ifndef VDX_CLIENT_VDXQUERY_H
#define VDX_CLIENT_VDXQUERY_H

#include "client/session.h"
#include "client/vdxd_xdr.h"
#include "util/errinfo.h"
#include "util/vdx_api.h"

/* Writes the whole save stream of vdx_save onto a stream. */
typedef bool_t (*vdx_save_writer_t)(XDR *xdrs, save_request *req);

VDX_BEGIN_DECLS

VDX_API errinfo *vdx_save(vdx_save_writer_t writer);
VDX_API errinfo *vdx_lookup(vdx_key *key, vdx_qtime *when, mlookup_reply *result);
VDX_API errinfo *vdx_retrieve(rlist32_t *rlist, retrieve_results *result);
VDX_API errinfo *vdx_versions(vdx_key *key, uint32_t when, u_int count, mversions_reply *reply);
VDX_API errinfo *build_mversions_reply(saverec **recs, u_int count, mversions_reply *reply);
VDX_API errinfo *vdx_volumes(ssreqa *reqs, volumes_reply *reply);
VDX_API int vdx_volumes_supported(void);
VDX_API errinfo *vdx_direct_index_setup(vdx_t *vt, int stype);
VDX_API errinfo *vdx_ndmp_setup_walk(const char *server, const char *client, uint32_t savetime);
VDX_API int getlr(const char *path, uint32_t when, mlookup_reply *reply);

VDX_END_DECLS

#endif
