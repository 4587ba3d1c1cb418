/*
 * A server's resource database (program 390109 version 2) reached through
 * the network resource database, with one cached handle per thread for the
 * query, update and retrieve shortcuts of the client services.
 */
#ifndef VDX_CLIENT_SVCDB_H
#define VDX_CLIENT_SVCDB_H

#include "resdb/resnet.h"
#include "util/vdx_api.h"

#define VDX_RDB_PROG 390109
#define VDX_RDB_VERS 2
#define VDX_RDB2_PROG 390110
#define VDX_RDB2_VERS 1

VDX_BEGIN_DECLS

/* spec: host[:program[:version]], at most 280 characters. */
VDX_API errinfo *vdx_resdb_net2(const char *spec, resdb **db, resdb **db2);
VDX_API errinfo *vdx_resdb_net(const char *spec, resdb **db);
VDX_API errinfo *vdx_resdb_query_count(const char *spec, attrlist query, attrlist select, int max,
                                       reslist **list);
VDX_API errinfo *vdx_resdb_query(const char *spec, attrlist query, attrlist select, reslist **list);
VDX_API errinfo *vdx_resdb_update(const char *spec, resource *res);
VDX_API errinfo *vdx_resdb_retlist(const char *spec, residlist *ids, attrlist select,
                                   reslist **list);
VDX_API resdb *get_Svcdb(void);
VDX_API void Svcdb_cleanup(void);
VDX_API void set_recover_server_is_32bit(int flag);

VDX_END_DECLS

#endif
