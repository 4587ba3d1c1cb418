/* The save-stream section header: every unit of a save stream is a section,
 * this header followed by its body. */
#ifndef VDX_CLIENT_ASDF_HDR_H
#define VDX_CLIENT_ASDF_HDR_H

#include <stdint.h>

/* Section type word: the kind in the upper 24 bits, the version in the low 8
 * (kind << 8 | version). A word below 0x100 ends one file's sections. */
typedef uint32_t typevers;

#define ASDF_TYPEVERS(kind, version) ((typevers)(((uint32_t)(kind) << 8) | ((version)&0xFFu)))
#define ASDF_KIND(tv) ((uint32_t)(tv) >> 8)
#define ASDF_VERSION(tv) ((uint32_t)(tv)&0xFFu)

/* In memory both words are in host order; on the wire big-endian. */
typedef struct asdf_hdr {
    typevers type;   /* section type word */
    uint32_t length; /* body length in bytes, without padding */
} asdf_hdr;

/* Bytes of the header on the wire. */
#define ASDF_HDR_SIZE 8

#endif
