/* Directive files (".vdx"), prototype sources and ASMINHERIT: the rules that
 * decide which module (ASM) saves each file and with which settings. */
#ifndef VDX_SAVESTREAM_DIRECTIVE_H
#define VDX_SAVESTREAM_DIRECTIVE_H

#include <stddef.h>
#include <stdio.h>
#include <time.h>

#include "util/print.h"
#include "client/names.h"
#include "savestream/asdf.h"
#include "savestream/savectx.h"
#include "util/vdx_api.h"
#include "util/ztypes.h"

/* One ASM specification: name list (ASM name, then its options) and the
 * file patterns (may be null). */
typedef struct asm_spec {
    idasm *asmlist;
    idasm *files;
    struct asm_spec *next;
} asm_spec;

/* Work queued for one ASM: its name list (shared with the ASM specification)
 * and the file names, newest first. */
typedef struct asm_work {
    idasm *asmlist;
    idasm *files;
    struct asm_work *next;
} asm_work;

/* A directive set. Specifications form one list: local (' '), then those
 * subdirectories inherit ('+'), then inherited ones ('I'). first_inherit is
 * null while the 'I' group is empty; first_plus equals first_inherit while
 * the '+' group is empty. */
typedef struct asm_da {
    struct asm_da *older;
    asm_spec *first;
    asm_spec *first_plus;
    asm_spec *first_inherit;
    asm_work *work;
} asm_da;

/* The prototype specification of one directory. */
typedef struct asm_psp {
    struct asm_psp *next; /* in its bucket */
    char *path;           /* owned, ends in '/' */
    char *lastp;          /* the path's last character */
    asm_da *sets;         /* newest first */
} asm_psp;

struct asmsfunc;
struct uca;

/* A module's operations on one file: the query takes the status record; the
 * count and the save take the file's client attributes and status record. */
typedef int (*asm_query_op)(struct asm_savectx *, void *);
typedef int (*asm_file_op)(struct asm_savectx *, struct uca *, zt_stat_t *);
/* A filter of the chunked data form: one piece of the file's data (length 0
 * ends the file), written onto the stream; its asm_status. The file record
 * names the file (the save context on save). */
typedef int (*asm_filter_op)(XDR *, char *, u_int, void *);

/* Save settings of the module in force. */
typedef struct savestate {
    asm_query_op query;
    asm_file_op count;
    asm_file_op save;
    int (*save_data)(struct asm_savectx *, void *, void *);
    asm_filter_op filter;
    int filter_percent;
    long (*read)(void *, void *, long);
    struct asdf_wrapper *wrappers;
    int sections;
    int since; /* 32-bit time: 0 selects every file */
    int holes;
    int stdrecover;
    int log;
    int atime;
    int skip;
    int null;
} savestate;

/* A built-in save ASM. */
typedef struct asmsfunc {
    struct asmsfunc *next;
    const char *name;
    asm_query_op query;
    asm_file_op count;
    asm_file_op save;
    int (*save_data)(struct asm_savectx *, void *, void *);
    asm_filter_op filter;
    int filter_percent;
    long (*read)(void *, void *, long);
    asdf_wrapper *wrapper;
    int stdrecover;
    int sections;
    int since_ctl;
    int holes_ctl;
    int log_ctl;
    int atime_ctl;
    int skip_ctl;
    int null_ctl;
    int ninth;
} asmsfunc;

/* A directory directive (ignore, allow, forget). */
typedef struct sdirfunc {
    struct sdirfunc *next;
    const char *name;
    int (*handler)(idasm *asmlist, asm_da *set, int phase);
} sdirfunc;

VDX_BEGIN_DECLS

/* Name of directive files. */
VDX_API extern const char *Vdx;
/* Built-in save ASMs and directory directives (lists). */
VDX_API extern asmsfunc *Asmsfuncs;
VDX_API extern sdirfunc *Sdirfuncs;

VDX_API int asm_parse(FILE *stream);
VDX_API int protofile(const char *path);
VDX_API int protomem(const char *text, const char *source);
VDX_API int protomem_nochdir(const char *text, const char *source);
VDX_API char *fgets_mem(char *buffer, int size, const char **cursor);
VDX_API void initda(asm_savectx *ctx);
VDX_API void readda(asm_savectx *ctx);
VDX_API void freeda(asm_da *set, asm_spec *keep);
VDX_API void initdap(asm_da *set);
VDX_API void initpsp(const char *directory);
VDX_API void addap(int kind, asm_spec *spec);
VDX_API asm_psp *asm_pslookup(const char *path, const char *lastp);
VDX_API int isnewasm(asm_savectx *ctx, const char *file, asmsfunc **entry_out, idasm **asmlist_out);
VDX_API int addasmwork(asm_da *set, const char *file, idasm *asmlist);
VDX_API int saveasms(asm_savectx *ctx);
VDX_API void apply_savestate(asm_savectx *ctx, asmsfunc *entry);
VDX_API int handle_internal_args(idasm *options);
VDX_API char *setasminherit(asm_da *set);
/* Finds the program of an external module in the product's program
 * directories (buffer of 1024 bytes); 1 when found, with the path in the
 * buffer and handed back through path_out when given. */
VDX_API int mkexecpath(const char *name, char *buffer, char **path_out);
VDX_API int getasminherit(asm_da *set);

VDX_END_DECLS

#ifdef __cplusplus
namespace vdx::savestream {

/* Stand-ins for the parts of the save that live elsewhere; null means the
 * default (execpath for the program, nothing for the rest). */
typedef int (*directive_exec_hook_t)(const char *name);
typedef int (*directive_extern_hook_t)(asm_savectx *ctx, asm_work *entry);
typedef int (*directive_walk_hook_t)(asm_savectx *ctx);
void directive_set_hooks(directive_exec_hook_t exec, directive_extern_hook_t ext,
                         directive_walk_hook_t walk);
/* The kind letter of a specification within its set. */
int directive_kind(const asm_da *set, const asm_spec *spec);
/* Frees a set (specifications and work list) and the set itself. */
void directive_free_set(asm_da *set);
/* The set of a subdirectory: copies of the rules the parent passes down
 * (its '+' and inherited ones, in order, all inherited), made current. The
 * parent set is left as it is. */
asm_da *directive_push(asm_da *parent);

} // namespace vdx::savestream
#endif

#endif
