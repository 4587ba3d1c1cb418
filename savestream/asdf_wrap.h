/*
 * Section wrappers: translation (0x1400), compression (0x1600, and the older
 * 0x1300 on input), checksum (0x1700) and HSM stub (0x4400). A wrapped
 * section is a complete inner section, header included, inside the payload
 * of the outer one. Headers of the sections handed around in memory are in
 * host order; everything inside a payload is in wire order (big-endian).
 */
#ifndef VDX_SAVESTREAM_ASDF_WRAP_H
#define VDX_SAVESTREAM_ASDF_WRAP_H

#include <stdint.h>

#include "savestream/asdf.h"
#include "savestream/asmstate.h"
#include "util/vdx_api.h"

/* The translation key: the word XORed into every payload word by the
 * translation wrapper, and the byte the translation module's filters use. */
typedef struct asdf_xlate_key {
    uint32_t word;
    unsigned char byte;
} asdf_xlate_key;

VDX_BEGIN_DECLS

/* The built-in key; a caller may set another word before a save or restore
 * (the same word must read what it wrote). */
VDX_API extern asdf_xlate_key xlate_key;

/* The four wrappers; a caller links the ones it uses through next. */
VDX_API extern asdf_wrapper Xlate_wrapper;
VDX_API extern asdf_wrapper Compress_wrapper;
VDX_API extern asdf_wrapper PosixCRC_wrapper;
VDX_API extern asdf_wrapper Hsmstub;

VDX_API asdf_hdr *asdf_xlate_wrap(asdf_hdr *section, asdf_hdr *out, asm_handle *handle,
                                  void **deferred);
VDX_API asdf_hdr *asdf_compress_wrap(asdf_hdr *section, asdf_hdr *out, asm_handle *handle,
                                     void **deferred);
VDX_API asdf_hdr *asdf_posixcrc_wrap(asdf_hdr *section, asdf_hdr *out, asm_handle *handle,
                                     void **deferred);
VDX_API asdf_hdr *asdf_hsmstub_wrap(asdf_hdr *section, asdf_hdr *out, asm_handle *handle,
                                    void **deferred);

VDX_API asdf_hdr *asdf_xlate_unwrap(asdf_hdr *section, char *payload, asdf_hdr *out,
                                    asm_handle *handle);
VDX_API asdf_hdr *asdf_cvcompress_unwrap(asdf_hdr *section, char *payload, asdf_hdr *out,
                                         asm_handle *handle);
VDX_API asdf_hdr *asdf_lzcompress_unwrap(asdf_hdr *section, char *payload, asdf_hdr *out,
                                         asm_handle *handle);
VDX_API asdf_hdr *asdf_posixcrc_unwrap(asdf_hdr *section, char *payload, asdf_hdr *out,
                                       asm_handle *handle);
VDX_API asdf_hdr *asdf_hsmstub_unwrap(asdf_hdr *section, char *payload, asdf_hdr *out,
                                      asm_handle *handle);

VDX_END_DECLS

/* Largest inner length a compressed payload of clen bytes of this type can
 * decompress to; a stated length above it cannot be genuine. */
uint64_t asdf_inner_limit(typevers type, uint64_t clen);

#endif
