/*
 * The session record: one per thread, in a per-thread data area. It holds the
 * connection to the server daemon, the identity and mode of the current
 * session and the save connection that keeps the books of a direct save.
 */
#ifndef VDX_CLIENT_SESSION_H
#define VDX_CLIENT_SESSION_H

#include <stdint.h>

#include "client/saverec.h"
#include "resdb/attr.h"
#include "rpc/clnt.h"
#include "rpc/xdr.h"
#include "util/vdx_api.h"
#include "util/ztinit.h"
#include "util/ztypes.h"

/* Handles of the services a session talks to. */
struct index_handle;
struct isave_state;
struct mm_handle;
struct resdb;

/* Longest server specification of the cached resource database. */
#define VDX_RDBSPEC_MAX 280
/* Size of the client and save-set name fields of a save connection. */
#define VDX_SC_NAMESIZE 64
/* Size of the text buffer of a continuation header's name. */
#define VDX_CONTNAME_SIZE 128
/* Save-set id of no save set. */
#define VDX_NO_SSID 0xFFFFFFFFu
/* Cut-off size given to every reset save connection, in bytes. */
#define VDX_DEFAULT_CUTOFF 2048000000u

/* The callout installed on every RPC client of a session. */
typedef struct vdx_callout {
    int32_t co_sec;
    int32_t co_usec;
    clnt_waitfn_t co_func;
    void *co_arg;
} vdx_callout;

/* The save connection: the books of a direct save. */
typedef struct vdx_sc {
    XDR sc_xdrs;            /* save stream; its x_public word is the save-set id */
    uint32_t sc_starttime;  /* session start time */
    int sc_storeindex;      /* 1: one index entry per saved file */
    uint32_t sc_estimate;   /* size estimate */
    uint32_t sc_expiry;     /* expiry time */
    int sc_level;           /* backup level */
    uint32_t sc_savetime;   /* the approved save time once started */
    uint32_t sc_ssid;       /* VDX_NO_SSID for none */
    uint32_t sc_contcount;  /* continuations so far */
    uint32_t sc_files;      /* files of the current part */
    zt_uint64_t sc_written; /* bytes written to the current part */
    uint32_t sc_prevfiles;  /* files of the earlier parts */
    uint32_t sc_prevkb;     /* kilobytes of the earlier parts */
    zt_uint64_t sc_cutoff;  /* cut-off size in bytes */
    int sc_index_failed;    /* an index store failed */
    int sc_media_failed;    /* the media manager failed (sticky) */
    sfhead sc_head;         /* copy of the current header: id and size of the current file */
    int (*sc_sfstart)(sfhead *head);   /* save-file start hook */
    int (*sc_sfend)(void);             /* save-file end hook */
    char *sc_chunkbuf;                 /* chunk buffer, owned */
    uint32_t sc_sincemark;             /* bytes since the last mark */
    int sc_incont;                     /* a continuation is in progress */
    uint32_t sc_appid;                 /* application id */
    CLIENT *sc_indexclnt;              /* client file index client */
    struct index_handle *sc_index;     /* index session */
    struct isave_state *sc_isave;      /* immediate-save state, null when not immediate */
    struct mm_handle *sc_mm;           /* media-manager handle */
    char sc_client[VDX_SC_NAMESIZE];   /* client name */
    char sc_origname[VDX_SC_NAMESIZE]; /* save-set name as started */
    char sc_ssname[VDX_SC_NAMESIZE];   /* current save-set name (differs after a cut-off) */
} vdx_sc;

/* The session record of a thread. */
typedef struct vdx_t {
    char *vt_workbuf;       /* work buffer, owned */
    int vt_ownclients;      /* set: the first slot below is not destroyed with the record */
    CLIENT *vt_clnt1;       /* destroyed with its authentication unless vt_ownclients */
    CLIENT *vt_clnt2;       /* always destroyed */
    int vt_inited;          /* 1 once made */
    CLIENT *vt_clnt;        /* server-daemon client; null without a session and in a direct save */
    int32_t vt_sessid;      /* -1 for none */
    char *vt_server;        /* server host name, owned */
    vdx_callout vt_callout; /* installed on every RPC client of the session */
    int vt_direct;          /* direct save or directly browsing recover */
    int vt_magic1;          /* the session goes through the server daemon */
    int vt_mode;            /* session mode (ctxmode) */
    int vt_volumes;         /* VOLUMES support: 0 unknown, 1 yes, -1 no */
    char vt_contname[VDX_CONTNAME_SIZE];  /* name of the current continuation header */
    vdx_sc vt_sc;                         /* the save connection */
    struct resdb *vt_rdb;                 /* cached resource database */
    char vt_rdbspec[VDX_RDBSPEC_MAX + 1]; /* the server specification it was opened for */
    vallist vt_bcast;                     /* answers of the server broadcast */
    XDR *vt_clonexdrs;                    /* clone stream */
    int vt_quiet;                         /* set_DisableCattrMess */
    int vt_lookup_server;    /* non-zero: vdx_lookup asks the server daemon even when direct */
    CLIENT *vt_execclnt;     /* execution-daemon client */
    char *vt_exechost;       /* its host, owned */
    zt_uint64_t vt_ndmp_off; /* NDMP index walk: offset */
    zt_uint64_t vt_ndmp_len; /* NDMP index walk: length */
    int vt_recov32;          /* the recover server is 32-bit */
    int vt_index5;           /* the index speaks version 5 */
    int vt_indextype;        /* index session type */
} vdx_t;

VDX_BEGIN_DECLS

/* The record made last. */
VDX_API extern vdx_t *Global_vdx_t_varp;
/* Copied into every reset save connection. */
extern uint32_t Default_cutoff_size;

VDX_API void *vdx_t_init(varp_clean_t *clean);
VDX_API void vdx_sc_init(vdx_sc *sc);
VDX_API vdx_sc *vdx_getsc(void);
VDX_API int is_magic1(void);
VDX_API int is_immediate_save(void);
VDX_API void vdx_get_callout(vdx_callout *callout);
VDX_API char *vdx_get_clientname(void);
VDX_API char *vdx_get_server(void);
VDX_API uint32_t vdx_get_sstime(void);
VDX_API void set_DisableCattrMess(int flag);
VDX_API char *index_vers_str(void);

/* The destructor of the record (with the session operations). */
VDX_API void vdx_t_free(vdx_t *vt);

VDX_END_DECLS

/* The calling thread's session record, made on first use. */
static inline vdx_t *vdx_get_t(void) {
    return (vdx_t *)T_GetDataAreaPtr(vdx_t_init);
}

#endif
