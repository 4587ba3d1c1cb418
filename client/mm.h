/*
 * The media manager client: one handle per connection to one daemon, the
 * save (start, chunks, marks, commit) and the network form of the recover.
 */
#ifndef VDX_CLIENT_MM_H
#define VDX_CLIENT_MM_H

#include <time.h>

#include "client/mm_clnt.h"
#include "resdb/zauth.h"
#include "util/errinfo.h"
#include "util/vdx_api.h"

typedef struct mm_handle {
    CLIENT *client;     /* null while not connected */
    char *host;         /* null: this host */
    u_int version;      /* 5 + 100 x daemon number */
    time_t lastcontact; /* last successful ping */
    int clone;          /* a clone save runs on this handle */
} mm_handle;

/* Daemon number of a protocol version, as messages print it. */
#define MM_DAEMON(version) ((int)(((u_int)(version)-5u) / 100u))

#define MM_BUFSIZE_SEND 18432
#define MM_BUFSIZE_RECV 10240

VDX_BEGIN_DECLS

VDX_API errinfo *mm_pconn(mm_handle **hp, zentsvc_parms *svc, zentauth_ocred *cred, int ping);
VDX_API errinfo *mm_init(mm_handle *h, int wait);
VDX_API errinfo *mm_null(mm_handle *h);
VDX_API void mm_exit(mm_handle **hp);
VDX_API errinfo *mm_sstart(mm_handle *h, ss_t *ss, uint32_t now, ssid_t *ssid);
VDX_API errinfo *mm_chunk(mm_handle *h, ssid_t ssid, chunk_t *chunk);
VDX_API errinfo *mm_chunk2(mm_handle *h, chunk2_t *chunk);
VDX_API errinfo *mm_mark(mm_handle *h, ssid_t ssid, u_int files);
VDX_API errinfo *mm_send(mm_handle *h, ssid_t ssid, int flag, u_int files);
VDX_API errinfo *mm_rstart(mm_handle *h, vdxname *host, rlist_t *rlist, u_int word,
                           rstart_reply *reply);
VDX_API errinfo *mm_retrieve(mm_handle *h, u_int recover_id, XDR **xdrsp);
VDX_API errinfo *mm_rend(mm_handle **hp, u_int recover_id, rstatus_reply *reply);
/* The shared chunk area of a save on this host (procedure 16); a reply
 * without a name or size is refused. */
VDX_API errinfo *mm_ichunk_setup(mm_handle *h, ssid_t ssid, ichunk_setup_results *reply);
/* Descriptors of filled records (procedure 17, send-only). */
VDX_API errinfo *mm_ichunk(mm_handle *h, ssid_t ssid, u_int count, ichunk_t *chunks);
/* One descriptor (procedure 27, batched). */
VDX_API errinfo *mm_one_ichunk(mm_handle *h, ssid_t ssid, ichunk_t *chunk);
/* Offers an area to a clone on this host (procedure 26): the daemon's bool, or 0. */
VDX_API int mm_iclone_setup(mm_handle *h, ichunk_setup_results *setup);

VDX_END_DECLS

#endif
