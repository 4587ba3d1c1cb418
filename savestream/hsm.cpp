// HSM stub state: the process's stub record and data block, and the XDSM
// operation pointers, which only a host with a data-management service fills.
#include "savestream/hsm.h"

VDX_BEGIN_DECLS

hsm_bfid Hbfid;
hsm_data Hsmhandle;
int (*xhsm_fill_region)(hsm_region *, zt_uint64_t) = nullptr;

VDX_END_DECLS
