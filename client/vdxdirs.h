/* The product's directory layout lives in the common utilities; this header
 * stays for the includes that still name it here. */
#ifndef VDX_CLIENT_VDXDIRS_H
#define VDX_CLIENT_VDXDIRS_H

#include "util/vdxdirs.h"

#endif
