/*
 * The resource-database handle: an operation table over local resource
 * files or a remote resource database, and the queries every caller uses.
 *
 * Resource files are read once when they are added to a handle and written
 * back whole through a temporary copy that is renamed over the file. A
 * commit takes the file's lock first and, when another process changed the
 * file since it was read, applies this handle's changes to what is on disk;
 * a change that meets another writer's newer version of the same resource
 * fails with "sequence number mismatch" instead of overwriting it.
 */
#ifndef VDX_RESDB_RESDB_H
#define VDX_RESDB_RESDB_H

#include <time.h>

#include "resdb/attr.h"
#include "resdb/resource.h"
#include "util/errinfo.h"
#include "util/vdx_api.h"

struct resdb;

/* The eight operations, in table order; each returns null or the error. */
typedef struct resdb_ops {
    errinfo *(*rdb_create)(struct resdb *db, resource *res);
    errinfo *(*rdb_delete)(struct resdb *db, resource *res);
    errinfo *(*rdb_update)(struct resdb *db, resource *res);
    errinfo *(*rdb_retrieve)(struct resdb *db, resource *res);
    errinfo *(*rdb_retlist)(struct resdb *db, residlist *ids, attrlist select, reslist **list);
    errinfo *(*rdb_getids)(struct resdb *db, attrlist query, int max, residlist **ids);
    errinfo *(*rdb_modtime)(struct resdb *db, time_t *when);
    errinfo *(*rdb_close)(struct resdb *db);
} resdb_ops;

/* The first part of every back end's handle. */
typedef struct resdb {
    void *rdb_spare;
    const resdb_ops *rdb_ops;
    void *rdb_state; /* the handle itself */
} resdb;

/* Flags of resdb_file besides the open(2) flags. */
#define RESDB_F_ADD 0x8         /* add the files to the handle already in *db */
#define RESDB_F_TOLERANT 0x8000 /* skip bad records; keep going after a failing file */
#define RESDB_F_PRIVATE (RESDB_F_ADD | RESDB_F_TOLERANT)

/* Modification time of a file with changes a transaction holds back. */
#define RESDB_MTIME_DIRTY ((time_t)0x7FFFFFFF)

/* The largest count of a query that wants everything. */
#define RESDB_QUERY_ALL 134217727

VDX_BEGIN_DECLS

/* When non-zero, every resource-file write fails with this error number. */
VDX_API extern int Debug_resfile_errno;

VDX_API errinfo *resdb_query(resdb *db, attrlist query, attrlist select, int max, reslist **list);
VDX_API errinfo *resdb_querypat(resdb *db, attrlist query, attrlist select, int max,
                                reslist **list);
VDX_API vallist resdb_types(resdb *db);
VDX_API errinfo *resdb_oneres(resdb *db, const char *type, resource *res);
VDX_API errinfo *resdb_refresh(resdb *db, resource *res);

VDX_API errinfo *resdb_file(attrlist files, int flags, int mode, resdb **db);
VDX_API errinfo *resdb_btrans(resdb *db);
VDX_API errinfo *resdb_etrans(resdb *db);
VDX_API errinfo *resdb_noio(resdb *db, int flag);
VDX_API int resfile_relock(resdb *db);
VDX_API void set_resfile_cache_name(const char *path);

VDX_API errinfo *filedb_create(resdb *db, resource *res);
VDX_API errinfo *filedb_delete(resdb *db, resource *res);
VDX_API errinfo *filedb_update(resdb *db, resource *res);
VDX_API errinfo *filedb_retrieve(resdb *db, resource *res);
VDX_API errinfo *filedb_retlist(resdb *db, residlist *ids, attrlist select, reslist **list);
VDX_API errinfo *filedb_getids(resdb *db, attrlist query, int max, residlist **ids);
VDX_API errinfo *filedb_modtime(resdb *db, time_t *when);
VDX_API errinfo *filedb_close(resdb *db);

VDX_END_DECLS

/* Calls through a handle's table. */
static inline errinfo *resdb_create(resdb *db, resource *res) {
    return db->rdb_ops->rdb_create(db, res);
}
static inline errinfo *resdb_delete(resdb *db, resource *res) {
    return db->rdb_ops->rdb_delete(db, res);
}
static inline errinfo *resdb_update(resdb *db, resource *res) {
    return db->rdb_ops->rdb_update(db, res);
}
static inline errinfo *resdb_retrieve(resdb *db, resource *res) {
    return db->rdb_ops->rdb_retrieve(db, res);
}
static inline errinfo *resdb_retlist(resdb *db, residlist *ids, attrlist select, reslist **list) {
    return db->rdb_ops->rdb_retlist(db, ids, select, list);
}
static inline errinfo *resdb_getids(resdb *db, attrlist query, int max, residlist **ids) {
    return db->rdb_ops->rdb_getids(db, query, max, ids);
}
static inline errinfo *resdb_modtime(resdb *db, time_t *when) {
    return db->rdb_ops->rdb_modtime(db, when);
}
static inline errinfo *resdb_close(resdb *db) {
    return db->rdb_ops->rdb_close(db);
}

#ifdef __cplusplus
/* Tests only: called after the temporary copy is written and synced, just
 * before it is renamed over the file (null: nothing). */
extern void (*resfile_before_rename_hook)(const char *path);
#endif

#endif
