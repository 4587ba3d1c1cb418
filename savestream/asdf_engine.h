/*
 * The section engine: a payload becomes a section, passes a caller-given
 * chain of wrappers and goes to the framing; on input every known wrapper is
 * stripped and the innermost section goes to the handler of its type. Also
 * the size estimate of data on the stream and a lazy reader that hands out a
 * section's data a piece at a time.
 */
#ifndef VDX_SAVESTREAM_ASDF_ENGINE_H
#define VDX_SAVESTREAM_ASDF_ENGINE_H

#include <stdint.h>

#include "rpc/xdr.h"
#include "savestream/asdf.h"
#include "savestream/asmstate.h"
#include "savestream/savectx.h"
#include "util/vdx_api.h"
#include "util/ztypes.h"

/* Nodes of Default_handler_list. */
#define ASDF_DEFAULT_HANDLERS 15

VDX_BEGIN_DECLS

/* Set when a section could not be written; from then on every output call
 * fails at once. It belongs to one save: whoever starts a save or a backup
 * piece sets it to 0 before the first section. */
VDX_API extern int Quit;

/* The handler list every module state starts with. Nodes whose operation is
 * not part of this build carry a null operation, which counts as no handler:
 * such a section is reported, never silently dropped. */
VDX_API extern asdf_handler Default_handler_list[ASDF_DEFAULT_HANDLERS];

/* Writes one section of the payload (56 writable bytes in front of it)
 * through the chain (null: none); 1 written, 0 not (Quit is set). deferred:
 * null (the bytes are in the payload), ASDF_BODY_IMMEDIATE (they lie in the
 * immediate save's chunk area), or the caller's bytes not yet copied into the
 * payload; they are copied only when a wrapper needs them there. */
VDX_API int asdf_output_section1(XDR *xdrs, char *payload, uint32_t length, typevers type,
                                 asm_handle *handle, asdf_wrapper *chain, void *deferred);
VDX_API int asdf_output_section(XDR *xdrs, char *payload, uint32_t length, typevers type,
                                asm_handle *handle, asdf_wrapper *chain);

/* Strips every wrapper it knows; *payload_io goes from the section's payload
 * to the innermost one. Null when an unwrap failed: the handle's status is 5
 * then. The result lives in the state's buffers until the next section. */
VDX_API asdf_hdr *asdf_unwrap_section(asdf_hdr *section, asm_handle *handle, char **payload_io,
                                      asm_t *state);
VDX_API asdf_unwrapper *asdf_find_unwrapper(typevers type);
/* The recover operation in mode 'r', else the verify operation; null: none. */
VDX_API asdf_handler_op asdf_find_handler(typevers type, asm_t *state);
VDX_API void asdf_null_handler(asm_recover_ctx *ctx, sfhead *file, void *attrs, asm_handle *handle,
                               asdf_hdr *section, char *payload);

/* Reads and dispatches one file's sections up to its end marker; returns the
 * handle's status, where the outcome is. */
VDX_API int asdf_recover(asm_recover_ctx *ctx, sfhead *file, void *attrs, asm_handle *handle);

/* Stream bytes that size bytes of data written in chunks of chunk bytes,
 * each with per_chunk bytes of overhead, will take through the context's
 * wrapper chain. */
VDX_API zt_uint64_t asdf_count(asm_savectx *ctx, zt_uint64_t size, uint32_t chunk,
                               uint32_t per_chunk, asm_handle *handle);

/* Lazy read: one section into the cache (an end marker gives its header and
 * no payload); a bucketless section without wrappers stays on the stream and
 * is pulled by asdf_get_more_data. 0 on a read or unwrap failure. */
VDX_API int asdf_read_and_unwrap_section(XDR *xdrs, asm_handle *handle, asdf_restore_cache *cache,
                                         asdf_hdr **section_out, char **payload_out);
/* Up to len bytes of the cached section; 0 at its end or on failure. */
VDX_API u_int asdf_get_more_data(XDR *xdrs, char *dst, u_int len, asdf_restore_cache *cache);
VDX_API int asdf_restore_cache_is_empty(asdf_restore_cache *cache);
VDX_API void asdf_clear_restore_cache(asdf_restore_cache *cache);

VDX_END_DECLS

#endif
