/* Unique identifiers of save sets and volumes (version-6 records). */
#ifndef VDX_UTIL_ZTUI_H
#define VDX_UTIL_ZTUI_H

#include <stdint.h>

#include "util/vdx_api.h"

/* Text form: checksum and five words, 53 characters. */
#define ZTUI_STRLEN 53

/* Five unsigned 32-bit words, in this order on the wire as well. */
typedef struct ztui {
    uint32_t ztui_type;    /* identifier type */
    uint32_t ztui_private; /* private word */
    uint32_t ztui_time;    /* seconds since 1970, low 32 bits */
    uint32_t ztui_cnttime; /* counter << 16 | time bits 32..47 */
    uint32_t ztui_addr;    /* host IPv4 address */
} ztui_t;

VDX_BEGIN_DECLS
VDX_API extern const ztui_t Zero_ztui;
VDX_API extern const ztui_t Not_ztui;

VDX_API ztui_t *ztui_create(ztui_t *id, uint32_t type, uint32_t priv);
VDX_API ztui_t *ztui_create_old(ztui_t *id, uint32_t type, uint32_t priv, uint32_t fourth,
                                uint32_t third);
VDX_API uint32_t ztui_get_idtype(const ztui_t *id);
VDX_API uint32_t ztui_get_private(const ztui_t *id);
VDX_API char *ztui_to_string(const ztui_t *id, char *buffer);
VDX_API int string_to_ztui(const char *text, ztui_t *id, char **end_out);
VDX_END_DECLS

#endif
