/* HSM stub state shared by the stub wrapper, its unwrapper and the stub
 * save and recover: the stub record, the data block that points at it, and
 * the data-management (XDSM) operations the host may supply. */
#ifndef VDX_SAVESTREAM_HSM_H
#define VDX_SAVESTREAM_HSM_H

#include <stddef.h>
#include <stdint.h>

#include "util/vdx_api.h"
#include "util/ztypes.h"

/* Bytes of a stub record in a 0x4400 section. */
#define HSM_STUB_RECORD_SIZE 545
#define HSM_STUB_TEXT_SIZE 256

/* The stub record in memory; the texts are zero-terminated. */
typedef struct hsm_bfid {
    char hb_text1[HSM_STUB_TEXT_SIZE + 1]; /* section offset 0 */
    char hb_text2[HSM_STUB_TEXT_SIZE + 1]; /* section offset 256 */
    uint32_t hb_words[3];                  /* section offsets 512, 516, 520 */
    zt_uint64_t hb_regsize;                /* section offset 528 */
    zt_uint64_t hb_regoff;                 /* section offset 536 */
} hsm_bfid;

/* The managed region as the XDSM interface fills it. */
typedef struct hsm_region {
    zt_uint64_t rg_offset;
    zt_uint64_t rg_size;
    unsigned int rg_flags;
} hsm_region;

/* The HSM data block a handle points at while a stub is handled. */
typedef struct hsm_data {
    hsm_bfid *bfid;
    int filled; /* the region was filled */
    zt_uint64_t sid;
    void *hanp;
    size_t hlen;
    hsm_region region;
} hsm_data;

VDX_BEGIN_DECLS

VDX_API extern hsm_bfid Hbfid;
VDX_API extern hsm_data Hsmhandle;
/* XDSM operations; null unless the host supplies them. */
VDX_API extern int (*xhsm_fill_region)(hsm_region *region, zt_uint64_t offset);

VDX_END_DECLS

#endif
