/* Library initialisation for a host: the port ranges of its execution daemon. */
#ifndef VDX_CLIENT_VDXLIB_H
#define VDX_CLIENT_VDXLIB_H

#include "client/vdxports.h"

#endif
