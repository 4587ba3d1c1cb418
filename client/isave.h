/* Immediate saves and recovers: the save stream written straight into the
 * shared chunk area of a media manager on this host, and recovered data read
 * in place from such an area. */
#ifndef VDX_CLIENT_ISAVE_H
#define VDX_CLIENT_ISAVE_H

#include <stdint.h>

#include "client/mm.h"
#include "client/session.h"
#include "client/shmem.h"
#include "rpc/xdr.h"
#include "util/vdx_api.h"

/* Descriptors waiting to be sent, and the count past which a flush is forced
 * (room for the two a mark or a gap adds). */
#define ISAVE_MAXCHUNKS 128
#define ISAVE_FLUSHAT 125
/* The files word of a descriptor of stream data. */
#define ICHUNK_DATA 0xFFFFFFFFu

/* Word indexes of the chunk area header. */
#define ICHUNK_W_ACTIVE 1
#define ICHUNK_W_DATAOFF 2
#define ICHUNK_W_RECSIZE 3
#define ICHUNK_W_RECCOUNT 4
#define ICHUNK_W_RECHDR 5
#define ICHUNK_W_CHUNKHDR 6
#define ICHUNK_W_LASTIDX 40
#define ICHUNK_W_WAIT 41
#define ICHUNK_W_INUSE 42

/* A mapped chunk area with its layout, read once and checked against the
 * mapping; the shared header is never trusted for it again. */
typedef struct ichunk_area {
    shmem_t *ia_seg;
    uint32_t *ia_header; /* shared: only the active, index, wait and in-use words are read */
    char *ia_data;       /* record 0 */
    uint32_t ia_recsize;
    uint32_t ia_count;
    uint32_t ia_rechdr;
    uint32_t ia_chunkhdr;
} ichunk_area;

/* The immediate state of one save session. */
typedef struct isave_state {
    ichunk_area is_area;
    uint32_t is_marklen;                 /* bytes of one file mark */
    uint32_t is_ssid;                    /* owner word of the records this save claims */
    char *is_current;                    /* where the stream's current buffer starts */
    int is_rec;                          /* the record it lies in, -1 none */
    int is_sent;                         /* descriptors of that record went out */
    uint32_t is_count;                   /* pending descriptors */
    ichunk_t is_chunks[ISAVE_MAXCHUNKS]; /* waiting to be sent */
} isave_state;

VDX_BEGIN_DECLS

/* First sleep between tries for a record or the lock (VDX_ISNOOZE_MS). */
VDX_API extern unsigned int Ms_isnooze;
/* Milliseconds slept before the media manager is prodded (VDX_MAX_MSWAIT). */
VDX_API extern unsigned long Max_mswait;
/* Chunk header size of the current area. */
VDX_API extern unsigned int Vdx_ichunk_headersz;
/* Touch inline recover data before handing it out, into Bogus_sum. */
VDX_API extern int Do_bogus_sum;
VDX_API extern unsigned char Bogus_sum;

/* 1 when the session's immediate path is ready for the save set. */
VDX_API int isave_setup(uint32_t ssid);
/* Output callback of an immediate save stream: finishes the buffer at buf
 * (*lenp bytes written) and returns the next one with its room in *lenp. */
VDX_API char *vdx_ichunk(XDR *xdrs, char *buf, u_int *lenp);
/* A place in the current record for *lenp bytes (at least the read size)
 * behind hlen header bytes, aligned to align; 1 with *bufp and *lenp set. */
VDX_API int get_immediate_buf(char **bufp, u_int *lenp, u_int hlen, u_int align);
/* Makes the len bytes at buf, already placed in the current record, part of
 * the stream; 1 on success, 0 (chunk-error flag set) otherwise. */
VDX_API int set_immediate_buf(char *buf, unsigned int len);
/* 1 when p lies inside the records of the session's area. */
VDX_API int is_immediate_buf(const char *p);
/* Places a file mark into the stream of an immediate save. */
VDX_API void immediate_mark(vdx_t *vt);
/* Releases what the save still holds, detaches the area, frees the state. */
VDX_API void isave_cleanup(vdx_t *vt);

/* The reply stream of an immediate retrieve from a media manager on this
 * host, or null (the caller then takes the network form). */
VDX_API mmretrieve_reply *immediate_retrieve(u_int recover_id, mm_handle *h,
                                             mmretrieve_reply *reply);
/* The stream to read recovered data from (the given one unless decoding). */
VDX_API XDR *xdrimmediate_create(XDR *reply);
/* Releases a stream made by xdrimmediate_create; others are left alone. */
VDX_API void xdrimmediate_detach(XDR *xdrs);

VDX_END_DECLS

#endif
