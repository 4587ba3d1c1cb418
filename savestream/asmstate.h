/* The save-stream modules' per-thread state (asm_t, with its two reusable
 * section buffers and the settings of the current save or recover run) and
 * the per-file handle of a save, recover or verify (asm_handle). */
#ifndef VDX_SAVESTREAM_ASMSTATE_H
#define VDX_SAVESTREAM_ASMSTATE_H

#include <stdio.h>
#include <time.h>

#include "savestream/asdf.h"
#include "util/vdx_api.h"
#include "util/ztinit.h"
#include "util/ztypes.h"

struct asm_psp;

/* Status of one file; it only rises. */
#define ASM_STATUS_WELL 3
#define ASM_STATUS_WARNING 4
#define ASM_STATUS_ERROR 5

/* Sizes of the text fields of asm_t. */
#define ASM_NAME_SIZE 1279
#define ASM_HOME_SIZE 1025
#define ASM_SUFX_SIZE 12
#define ASM_KEY_SIZE 121
#define ASM_DIRPATH_SIZE 1024
#define ASM_PROTO_BUCKETS 16

/* A mount alias: the name a mount point is saved under (first) and the one
 * the file system shows (second). Both names belong to the node. */
typedef struct asm_alias {
    char *first;
    char *second;
    struct asm_alias *next;
} asm_alias;

typedef struct asm_t {
    ASDF_SECTION_BUFFERS

    int Freefds;      /* descriptors the directory walk may still keep open */
    int Opendirs;     /* directories the walk holds open */
    int Force_magic1; /* the session is not direct: bucketized save */
    int Bflg;
    int Nflg; /* report what would be done without doing it */
    int Nwarnings;
    int Logfd; /* -1 when none */
    char Mode; /* 's' save, 'r' recover, 'v' verify */
    int Fatal;
    char *Prepend; /* put in front of saved names */
    char Name[ASM_NAME_SIZE];
    char Home[ASM_HOME_SIZE];
    int Ignor;
    int Protoflag; /* prototype specifications are present */
    time_t When;   /* "since" time of an incremental save */
    int Xflg;
    int Eflg;
    char Sufx[ASM_SUFX_SIZE];                 /* suffix of renamed files on recover */
    struct asm_psp *Proto[ASM_PROTO_BUCKETS]; /* by (path length - 1) & 15 */
    int ResetArchiveBit;
    int Migrate_criteria;
    asm_alias *Aliases;
    void *Owned; /* freed with the state */
    int *Recovererrp;

    /* Directive parser. */
    void *Cur_dirset;
    void *Cur_proto;
    void *Tail_local;
    void *Tail_plus;
    void *Tail_inherit;
    void *Parse_input;
    char Dirpath[ASM_DIRPATH_SIZE];
    int Parse_trace;
    int Parsing;
    int Nochdir;
    int Lineno;

    char Iflg; /* interactive answer letter */
    char *Mapto;
    char *Mapfrom;
    int Mapfromlen;
    int Maptolen;
    FILE *Cfp; /* conflict answers come from here */
    int Perm;
    struct asdf_handler *Handlers;
    char Encryptedkey[ASM_KEY_SIZE];
    void *Compress_state;
    int Unconditional; /* passes "-u" to external modules */
} asm_t;

/* One file being saved, recovered or verified (and the Oracle layer's backup
 * piece). */
typedef struct asm_handle {
    int fd; /* -1 when none */
    zt_uint64_t offset;
    int status; /* ASM_STATUS_* */
    unsigned int checksum;
    int bucketless; /* 1: bucketless sections ending in an end section */
    int locked;
    int noshrink;   /* sections compression could not shrink, in a row */
    int nocompress; /* compression switched off */
    zt_stat_t *statp;
    char *attrbuf;
    unsigned int attrlen;
    int logfile; /* size not checked on recover */
    int skip_mode;
    int skip_owner;
    int skip_times;
    int skip; /* discard the rest of the file's data */
    int touch_nothing;
    int type_differs;
    int data_differs;
    int times_differ;
    int size_differs;
    int extent;
    int hsmstub_state; /* 0 unchecked ... 4 stub, 5 wrapped, 6 locked */
    void *hsmdata;
} asm_handle;

VDX_BEGIN_DECLS

/* The asm_t created last. */
VDX_API extern asm_t *Global_asm_t_varp;

VDX_API void *asm_t_init(varp_clean_t *clean);
VDX_API void asm_t_destroy(void *record);
VDX_API void asm_t_free_nodes(asm_alias *list);

VDX_API char *getMode(void);
VDX_API int *getNflg(void);
VDX_API int *getBflg(void);
VDX_API int *getXflg(void);
VDX_API time_t *getWhen(void);
VDX_API int *getEflg(void);
VDX_API int *getIgnor(void);
VDX_API char *getSufx(void);
VDX_API char *getIflg(void);
VDX_API FILE **getCfp(void);
VDX_API int *getPerm(void);
VDX_API char *getName(void);
VDX_API char *getHome(void);
VDX_API char *getEncryptedkey(void);
VDX_API char **getMapto(void);
VDX_API int *getMaptolen(void);
VDX_API char **getMapfrom(void);
VDX_API int *getMapfromlen(void);
VDX_API int *getFatal(void);
VDX_API int *getNwarnings(void);
VDX_API int *getLogfd(void);
VDX_API int *getResetArchiveBit(void);
VDX_API int *getMigrate_criteria(void);
VDX_API int **getRecovererrp(void);

/* With a path, Home becomes it (0 when it does not fit); without, an empty
 * Home is filled from the current directory, and a '/' is appended when
 * missing. 1 on success. */
VDX_API int setHome(const char *path);
VDX_API void clearEncryptedkey(void);
/* Keeps at most 120 characters. */
VDX_API void assignEncryptedkey(const char *text);
VDX_API void incrRecovererrp(void);

VDX_END_DECLS

#ifdef __cplusplus
namespace vdx::savestream {

/* The calling thread's state. */
asm_t *asm_state(void);
/* Swaps the two section buffers (each triple as a whole). */
void asm_swap_buffers(asm_t *state);
/* Zeroes a handle, then no descriptor and status well. */
void asm_handle_reset(asm_handle *handle);

/* Raises a handle's status (none: nothing); never lowers it. */
inline void raise_status(asm_handle *h, int status) {
    if (h != nullptr && h->status < status)
        h->status = status;
}

/* A text of the modules' message set. */
const char *asm_cat(int number, const char *text) __attribute__((format_arg(2)));

} // namespace vdx::savestream
#endif

#endif
