/*
 * The media manager client beyond the save and the network recover:
 * selecting a daemon and its host, the older ping, the wait callback, clone
 * starts, the device query, the hand-off and the buffer-done notice.
 */
#ifndef VDX_CLIENT_MM_MORE_H
#define VDX_CLIENT_MM_MORE_H

#include "client/mm.h"
#include "client/mm_clone_xdr.h"
#include "resdb/attr.h"
#include "util/vdx_api.h"

VDX_BEGIN_DECLS

VDX_API mm_handle *mm_version(mm_handle **hp, u_int version);
VDX_API errinfo *mm_server(mm_handle *h, const char *host);
VDX_API errinfo *mm_null_old(mm_handle *h);
VDX_API errinfo *mm_set_callback(mm_handle *h, clnt_waitfn_t func, void *arg);
VDX_API errinfo *mm_clonestart(mm_handle *h, attrlist attrs, ssid_t *ssid);
VDX_API errinfo *mm_crstart_a(mm_handle *h, rlist_t *rlist, const char *name, attrlist attrs,
                              crstart_reply *reply);
VDX_API errinfo *mm_get_device_and_host(mm_handle *h, char **s1, char **s2, char **s3);
VDX_API errinfo *mm_handoff(mm_handle *h, ssid_t ssid, handoff_cmd cmd, handoff_info *info);
VDX_API errinfo *mm_bufferdone(mm_handle *h);

VDX_END_DECLS

#endif
