/* The recover side of the file-system road: the walk over a save stream, the
 * standard recover of one file (parent directories, conflicts with existing
 * files, the data writers), creating and finishing recovered files, verify,
 * hard links, and the recover modules' table.
 *
 * Every name a stream carries is outside input. A recovered name never holds
 * a ".." component, never passes through a symbolic link that this process
 * recovered, and, while relocating, stays under the relocation target and
 * passes through no symbolic link below it. */
#ifndef VDX_SAVESTREAM_RECOVER_H
#define VDX_SAVESTREAM_RECOVER_H

#include <stdint.h>
#include <stdio.h>
#include <sys/types.h>

#include "client/saverec.h"
#include "rpc/xdr.h"
#include "savestream/asdf.h"
#include "savestream/asmstate.h"
#include "util/vdx_api.h"
#include "util/ztypes.h"

struct uca;

/* Longest answer line to a conflict question. */
#define ASM_ANSWER_MAX 256

/* A data writer of the standard recover: fills the open file from the
 * stream; the outcome is the handle's status, which it also returns. */
typedef int (*asm_writer_t)(asm_recover_ctx *ctx, sfhead *header, void *attributes,
                            asm_handle *handle);

/* A built-in recover module. */
typedef struct asmrfunc {
    struct asmrfunc *next;
    const char *name;
    int (*recover)(asm_recover_ctx *ctx, sfhead *header, struct uca *attributes);
    int (*verify)(asm_recover_ctx *ctx, sfhead *header, struct uca *attributes);
    /* Non-null: the file goes through an external module with this filter. */
    int (*filter)(XDR *out, char *bytes, u_int length, sfhead *header);
} asmrfunc;

/* The caller's credentials as the permission check sees them. */
typedef struct asm_creds {
    uid_t uid;
    gid_t gid;
    int ngroups;   /* 0 to 16 */
    gid_t *groups; /* null when there are none */
} asm_creds;

/* A renamed file with further hard links to come. */
typedef struct linkrec {
    struct linkrec *next;
    int count; /* links still to come, plus one */
    char *oldname;
    char *newname;
} linkrec;

VDX_BEGIN_DECLS

VDX_API extern const char *Asmname;
VDX_API extern asmrfunc Defaultrfuncs;
VDX_API extern asmrfunc Swaprfuncs;
VDX_API extern asmrfunc Rawrfuncs;
VDX_API extern asmrfunc Bigrfuncs;
VDX_API extern asmrfunc Xlaterfuncs;
VDX_API extern asmrfunc Compressrfuncs;
VDX_API extern asmrfunc Logrfuncs;
VDX_API extern asmrfunc Holeyrfuncs;
VDX_API extern asmrfunc Mailrfuncs;
VDX_API extern asmrfunc Atimerfuncs;
/* The built-in recover modules, Defaultrfuncs first. */
VDX_API extern asmrfunc *Asmrfuncs;
VDX_API extern const char *Conflict_prefix;
VDX_API extern asm_creds Asm_creds;

/* Handle operations of the Unix file module (installed by
 * svrc_recover_init into the recover slots of the handle table). */
VDX_API void file_init_recover_handle(asm_recover_ctx *ctx, sfhead *header, struct uca *attributes,
                                      asm_handle *handle);
VDX_API void file_open_recover_handle(asm_recover_ctx *ctx, sfhead *header, struct uca *attributes,
                                      asm_handle *handle);
VDX_API void file_fini_recover_handle(asm_recover_ctx *ctx, sfhead *header, struct uca *attributes,
                                      asm_handle *handle, int created);
VDX_API void file_init_verify_handle(asm_recover_ctx *ctx, sfhead *header, struct uca *attributes,
                                     asm_handle *handle);
VDX_API void file_open_verify_handle(asm_recover_ctx *ctx, sfhead *header, struct uca *attributes,
                                     asm_handle *handle);
VDX_API void verify_attributes(zt_stat_t *status, struct uca *attributes, asm_handle *handle);
VDX_API int settimes(const char *name, struct uca *attributes);
VDX_API zt_uint64_t get_filesize(uint32_t kind, struct uca *attributes);
/* Fills the recover and verify slots of the handle table (svrc_init's
 * part for them). */
VDX_API void svrc_recover_init(void);

/* The walk. prefixes: null-terminated; empty (or null) selects every file. */
VDX_API int asm_recover(asm_recover_ctx *ctx, char **prefixes);
VDX_API int recover_sr(asm_recover_ctx *ctx, sfhead *header, struct uca *attributes);
/* Relocates *path (is_name 1: a file's name, 0: a hard-link target) when it
 * lies under Mapfrom (at a '/' boundary); 1, or 0 when out of memory. */
VDX_API int map_recover_path(char **path, int is_name);
VDX_API int unix_recover(asm_recover_ctx *ctx, sfhead *header, struct uca *attributes,
                         asm_writer_t writer);
VDX_API int default_recover(asm_recover_ctx *ctx, sfhead *header, struct uca *attributes);
VDX_API int default_verify(asm_recover_ctx *ctx, sfhead *header, struct uca *attributes);
VDX_API int uasm_recover_data(asm_recover_ctx *ctx, sfhead *header, void *attributes,
                              asm_handle *handle);
/* 1 when the rest of the file's data (and its checksum with checksum 1)
 * was read, 0 on a stream error. */
VDX_API int consume_filedata(XDR *xdrs, int checksum, int bucketless);

/* -1 skip, 0 no such file, 1 go ahead; may rename sr->sr_name. */
VDX_API int checkfile(saverec *sr, struct uca *attributes);
VDX_API int file_do_checkfile(int created, struct uca *attributes, saverec *sr);
/* 0 parent exists, 1 parents created, -1 failure. */
VDX_API int createdirs(const char *path);
VDX_API char *file_renamefile(const char *name, zt_stat_t *status);
/* Up to and including the last '/', or "."; a static buffer of 1024 bytes
 * (longer paths give null). The argument is not changed. */
VDX_API char *dirname(char *path);
VDX_API int conflict_prompt(const char *name);
VDX_API int check_response(char *line);
VDX_API int interact_default_letter(void);
VDX_API int credcheck(uint32_t type, uint32_t owner, uint32_t group, uint32_t mode);
VDX_API int perm_check(asm_creds *creds, uint32_t wanted, uint32_t type, uint32_t owner,
                       uint32_t group, uint32_t mode);
VDX_API int groupmember(asm_creds *creds, gid_t group);
VDX_API int load_groups(void);

VDX_API int hl_create(void *ctx, sfhead *header, struct uca *attributes);
/* Takes over oldname; copies newname. */
VDX_API void lradd(char *oldname, const char *newname, int count);
VDX_API char *linkrec_take(const char *name);
VDX_API int linkrec_hash(const char *name);
VDX_API int probe_large_file(saverec *sr, struct uca *attributes);

/* The filter, log, mail and holey modules, and their data writers. */
VDX_API int xlate_recover(asm_recover_ctx *ctx, sfhead *header, struct uca *attributes);
VDX_API int compress_recover(asm_recover_ctx *ctx, sfhead *header, struct uca *attributes);
VDX_API int logasm_recover(asm_recover_ctx *ctx, sfhead *header, struct uca *attributes);
VDX_API int holey_recover(asm_recover_ctx *ctx, sfhead *header, struct uca *attributes);
VDX_API int mailasm_recover(asm_recover_ctx *ctx, sfhead *header, struct uca *attributes);
VDX_API int compress_recover_data(asm_recover_ctx *ctx, sfhead *header, void *attributes,
                                  asm_handle *handle);
VDX_API int xlate_recover_data(asm_recover_ctx *ctx, sfhead *header, void *attributes,
                               asm_handle *handle);
/* The older holey form: items of a 32-bit offset and the data there. */
VDX_API int holey_old_recover(asm_recover_ctx *ctx, sfhead *header, void *attributes,
                              asm_handle *handle);

/* The swap, raw and synthetic-data modules. */
VDX_API int swapasm_recover(asm_recover_ctx *ctx, sfhead *header, struct uca *attributes);
VDX_API int rawasm_recover(asm_recover_ctx *ctx, sfhead *header, struct uca *attributes);
VDX_API int bigasm_recover(asm_recover_ctx *ctx, sfhead *header, struct uca *attributes);

VDX_END_DECLS

#ifdef __cplusplus
#include <string>

namespace vdx::savestream {

/* The name with control bytes and backslashes escaped (\n, \t, \ooo, \\),
 * so that it always prints as one line that cannot pass for another. */
std::string esc_name(const char *name);
/* 1 when path equals prefix or continues it at a '/'. */
bool path_has_prefix(const char *path, const char *prefix, size_t length);
/* Confinement of a recovered name (see the header comment); prints why a
 * name is refused. */
bool recover_name_ok(const char *name, bool is_link_target);
/* A symbolic link this process recovered: later names may not pass it. */
void recover_note_symlink(const char *name);
bool recover_is_recovered_link(const char *name);
/* 1: the next regular file is created only when no file of its name exists;
 * an existing one leaves the handle untouched and makes the state 2. 0 ends
 * it. Returns the state before the call. */
int recover_exclusive_create(int state);
/* Forgets the recovered symbolic links, credentials and rename records. */
void recover_reset(void);
/* Installs the table's operations when empty (file_init, svrc_init, ca_init,
 * asm_hlink_init). */
void recover_tables(void);
int recover_warn_status(const asm_recover_ctx *ctx);
/* Skips the file's data; 1 when that worked. */
bool recover_skip(asm_recover_ctx *ctx, const sfhead *header);
/* Writes all n bytes to the handle's file (an interrupted write is repeated),
 * adding them to its offset; false with errno set when a write failed. */
bool recover_write_all(asm_handle *handle, const char *p, size_t n);
/* The next item of chunked data (a more-flag, then at most max bytes, read
 * into scratch unless the stream lends them): 1 with *p and *length, 0 at
 * the end of the file's data, -1 when the stream is bad (printed, and the
 * handle's status is 5). */
int recover_next_item(asm_recover_ctx *ctx, asm_handle *handle, char *scratch, u_int max, char **p,
                      u_int *length);

typedef void (*init_handle_fn)(asm_recover_ctx *, sfhead *, struct uca *, asm_handle *);
typedef void (*fini_handle_fn)(asm_recover_ctx *, sfhead *, struct uca *, asm_handle *, int);
typedef int (*do_checkfile_fn)(int, struct uca *, saverec *);
typedef char *(*renamefile_fn)(const char *, zt_stat_t *);

init_handle_fn init_recover_handle_op(void);
init_handle_fn open_recover_handle_op(void);
fini_handle_fn fini_recover_handle_op(void);
init_handle_fn init_verify_handle_op(void);
init_handle_fn open_verify_handle_op(void);
do_checkfile_fn do_checkfile_op(void);
renamefile_fn renamefile_op(void);

} // namespace vdx::savestream
#endif

#endif
