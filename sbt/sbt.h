/* The System Backup to Tape interface of the library, versions 1.1 and 2.0:
 * the records Oracle's recovery manager shares with it and every exported
 * entry. Plain C: the recovery manager (and its stand-in) include it too. */
#ifndef VDX_SBT_SBT_H
#define VDX_SBT_SBT_H

#include <stddef.h>

#include "util/vdx_api.h"

VDX_BEGIN_DECLS

/* Oracle's 1.1 error record. */
typedef struct sbterr_t {
    int sbterrcode; /* 7000 to 7095, or 7500 to 7506 */
    int sbterrno;   /* system error number, 0 when none */
} sbterr_t;

#define SBT_PIECE_NAME_MAX 512

/* Oracle's 2.0 context: Oracle allocates the size announced in item 7. */
typedef struct sbtctx_t {
    int handle;                    /* 0 for the open piece, -1 after a failed open */
    int trace_level;               /* 0 off, 1 entry and exit, 2 with arguments */
    char name[SBT_PIECE_NAME_MAX]; /* set by sbtbackup and sbtrestore */
    int open_kind;                 /* SBT_OPEN_BACKUP or SBT_OPEN_RESTORE */
} sbtctx_t;

#define SBT_CONTEXT_SIZE 524
#define SBT_OPEN_RESTORE 1
#define SBT_OPEN_BACKUP 2

/* One element of an item list. */
typedef struct sbtitem_t {
    int type;
    void *value;
} sbtitem_t;

/* sbtinit input items; the list ends at SBTINIT_END. */
#define SBTINIT_END 1
#define SBTINIT_TRACE_NAME 2

/* sbtinit output items (each value points to what the comment says). */
#define SBTINIT_OUT_IDENTITY 2   /* sbt_identity_t */
#define SBTINIT_OUT_SBTVERSION 4 /* unsigned int, the interface version */
#define SBTINIT_OUT_MMSTRING 5   /* NUL-terminated media-management text */
#define SBTINIT_OUT_FPTRS 6      /* sbtfptrs_t */
#define SBTINIT_OUT_CTXSIZE 7    /* unsigned int, the context size */
#define SBTINIT_OUT_MMSVERSION 8 /* unsigned int, the module version */
#define SBTINIT_OUT_NONE 9       /* NULL */
#define SBTINIT_OUT_ZERO 10      /* int 0 */

/* sbtinit2 items; the list ends at SBTINIT2_END. */
#define SBTINIT2_TRACE_LEVEL 1 /* int */
#define SBTINIT2_API_VERSION 2 /* unsigned long, Oracle's interface version word */
#define SBTINIT2_NOTIFY 3
#define SBTINIT2_END 9999

/* sbtinfo2 list items; the list ends at SBTBFINFO_END. */
#define SBTBFINFO_NAME 1
#define SBTBFINFO_METHOD 2
#define SBTBFINFO_CRETIME 3
#define SBTBFINFO_EXPTIME 4
#define SBTBFINFO_LABEL 5
#define SBTBFINFO_SHARE 6
#define SBTBFINFO_ORDER 7
#define SBTBFINFO_NOTFOUND 8
#define SBTBFINFO_END 9999

/* Interface versions and 2.0 codes. */
#define SBT_VERSION_20 0x200
#define SBT_MMS_VERSION 0x03000000
#define SBT_API_VERSION_11 0x00000101UL
#define SBT_API_VERSION_20 0x00000200UL

#define SBT_ERROR_MM 7501
#define SBT_ERROR_NOTFOUND 7502
#define SBT_ERROR_EXISTS 7503
#define SBT_ERROR_EOF 7504

typedef struct sbtfptrs_t {
    int (*sbtbackup)(sbtctx_t *, unsigned long, char *, void *, size_t, size_t, unsigned int,
                     unsigned int);
    int (*sbtclose2)(sbtctx_t *, unsigned long);
    int (*sbtcommand)(sbtctx_t *, unsigned long, char *);
    int (*sbtend)(sbtctx_t *, unsigned long);
    int (*sbterror)(sbtctx_t *, unsigned long, int *, char **, char **);
    int (*sbtinfo2)(sbtctx_t *, unsigned long, char **, sbtitem_t **);
    int (*sbtinit2)(sbtctx_t *, unsigned long, sbtitem_t *);
    int (*sbtread2)(sbtctx_t *, unsigned long, void *);
    int (*sbtremove2)(sbtctx_t *, unsigned long, char **);
    int (*sbtrestore)(sbtctx_t *, unsigned long, char *, size_t);
    int (*sbtwrite2)(sbtctx_t *, unsigned long, void *);
    void (*reserved[10])(void); /* always NULL */
} sbtfptrs_t;

/* Output item 2. */
typedef struct sbt_identity_t {
    int kind; /* 13 */
    void *(*identity)(void *);
} sbt_identity_t;

/* Version 2.0 entries. */
VDX_API int sbtinit(sbterr_t *err, sbtitem_t *in, sbtitem_t **out);
VDX_API int sbtinit2(sbtctx_t *ctx, unsigned long flags, sbtitem_t *items);
VDX_API int sbtbackup(sbtctx_t *ctx, unsigned long flags, char *name, void *fileinfo,
                      size_t block_size, size_t max_size, unsigned int copy,
                      unsigned int media_pool);
VDX_API int sbtrestore(sbtctx_t *ctx, unsigned long flags, char *name, size_t block_size);
VDX_API int sbtwrite2(sbtctx_t *ctx, unsigned long flags, void *block);
VDX_API int sbtread2(sbtctx_t *ctx, unsigned long flags, void *block);
VDX_API int sbtclose2(sbtctx_t *ctx, unsigned long flags);
VDX_API int sbtinfo2(sbtctx_t *ctx, unsigned long flags, char **names, sbtitem_t **list);
VDX_API int sbtremove2(sbtctx_t *ctx, unsigned long flags, char **names);
VDX_API int sbtcommand(sbtctx_t *ctx, unsigned long flags, char *command);
VDX_API int sbtend(sbtctx_t *ctx, unsigned long flags);
VDX_API int sbterror(sbtctx_t *ctx, unsigned long flags, int *code, char **native, char **utf8);

/* Version 1.1 entries. */
VDX_API int sbtopen(sbterr_t *err, char *name, unsigned long mode, size_t block_size, void *object);
VDX_API int sbtwrite(sbterr_t *err, int handle, void *block);
VDX_API int sbtread(sbterr_t *err, int handle, void *block);
VDX_API int sbtclose(sbterr_t *err, int handle, unsigned long flags);
VDX_API char **sbtinfo(sbterr_t *err, char *name, void *object);
VDX_API int sbtremove(sbterr_t *err, char *name, void *object);

/* sbtopen modes. */
#define SBTOPEN_READ 1
#define SBTOPEN_WRITE 2
#define SBTOPEN_WRITE_ALT 6

/* sbtclose2 flag: remove the piece after closing a backup. */
#define SBTCLOSE2_REMOVE 1UL

/* Module functions. */
VDX_API int yrk_init(sbterr_t *err, const char *operation, int code);
VDX_API unsigned int yrk_getyrkversion(void);
VDX_API unsigned int yrk_getsbtversion(void);
VDX_API char *kvn_versionstring(char *buf, unsigned int version);
VDX_API char *yrk_getserver(char *client);
VDX_API char *yrk_getadminserver(char *client);
VDX_API char *yrk_dummy_init(char *trace_name);
VDX_API void *sbt_identity(void *arg);
VDX_API void yrk_getyrkfptrs(sbtfptrs_t *fptrs);

/* Oracle's interface version word (last two bytes 1, 1: the 1.1 log form). */
VDX_API extern unsigned long API_clnt_vsn;
/* Copy number of the current backup. */
VDX_API extern unsigned int ora_cp_nbr;

VDX_END_DECLS

#endif
