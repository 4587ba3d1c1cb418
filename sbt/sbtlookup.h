/* The names and facts the SBT layer needs before a piece is opened, asked
 * about or removed: the client, the backup and administrative servers, and
 * the save set of a piece name (media database first, then the client file
 * index); the connection steps to both; the status line of a closed piece. */
#ifndef VDX_SBT_SBTLOOKUP_H
#define VDX_SBT_SBTLOOKUP_H

#include <stdint.h>

#include "client/index.h"
#include "client/saverec.h"
#include "client/vdxd_xdr.h"
#include "resdb/attr.h"
#include "rpc/clnt.h"
#include "sbt/sbt.h"
#include "util/errinfo.h"
#include "util/vdx_api.h"

/* getssinfo and findssid results. */
#define SSINFO_FOUND 0
#define SSINFO_NOTFOUND 1
#define SSINFO_NOINDEX 2
#define SSINFO_PERMISSION 3
#define SSINFO_NOPLACE 5

/* Save-set flag bits. */
#define SSF_STATE_MASK 0xF
#define SSF_FINISHED 4
#define SSF_VALIDBIT 0x100
#define SSF_PURGEDBIT 0x200
#define SSF_DEPURGEDBIT 0x400
#define SSF_RECYCLEBIT 0x1000
#define SSF_ABORTEDBIT 0x10000
#define SSF_CONTINUEDBIT 0x800000

/* Application ids of Oracle save records. */
#define VDXORA_APPID 25
#define VDXORA_APPID_ALT 31

VDX_BEGIN_DECLS

VDX_API char *getclient(void);
VDX_API char *getserver(const char *client);
VDX_API char *getadminserver(const char *client);
VDX_API int validhost(const char *name);
VDX_API int getssinfo(const char *name, const char *client, unsigned long *savetime,
                      unsigned long *size, unsigned long *ssid, int verbose);
VDX_API int v2_getssinfo(const char *name, const char *client, unsigned long *savetime,
                         unsigned long *size, unsigned long *ssid, int verbose);
VDX_API int validss(unsigned long id, unsigned long flags);
VDX_API int findssid(const char *name, const char *client, unsigned long *ssid);
VDX_API unsigned long valid_kvn_saverec(const saverec *rec);
VDX_API int mmdbconnect(sbterr_t *err, const char *server, int code);
VDX_API errinfo *vdxora_index_connect(const char *server, const char *client, index_handle **handle,
                                      CLIENT **clnt, int retries);
VDX_API errinfo *vdxora_index_pconn(const char *server, const char *client, CLIENT **clnt,
                                    int retries);
VDX_API attrlist get_save_attrs2(void);
VDX_API vallist add_ip_addresses(void);
VDX_API void printstatus(const char *label, const struct ctxstatus *status);

VDX_END_DECLS

#ifdef __cplusplus
/* Forget the cached client and server names (tests). */
void sbt_lookup_reset_for_tests(void);
#endif

#endif
