/* Internal entries of the authentication flavours (not exported). */
#ifndef VDX_RPC_AUTH_INT_H
#define VDX_RPC_AUTH_INT_H

#include "rpc/auth.h"

/* AUTH_UNIX with a given time stamp (__zent_authsys_create takes the current time). */
AUTH *authsys_create_stamped(u_long stamp, const char *machname, int uid, int gid, int len,
                             const int *aup_gids);

#endif
