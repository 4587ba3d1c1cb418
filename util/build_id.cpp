// Build identification lines of the library.
#include "util/vdx_api.h"

VDX_BEGIN_DECLS
VDX_API extern const char *const vdx_build_identification[];
const char *const vdx_build_identification[] = {
    "libvdxora for Linux x86-64",
    nullptr,
};
VDX_END_DECLS
