/* File data on the save stream: a file's bytes as 0x0100 sections (a hole
 * word, then the data), runs of zeros left out as holes; the read buffer and
 * the zero scanner behind it; the recover and verify handlers of file-data,
 * seek and log-marker sections. */
#ifndef VDX_SAVESTREAM_FILEDATA_H
#define VDX_SAVESTREAM_FILEDATA_H

#include <stddef.h>

#include "savestream/asdf.h"
#include "savestream/asmstate.h"
#include "savestream/savectx.h"
#include "util/vdx_api.h"
#include "util/ztypes.h"

/* Bytes of headroom the save keeps in front of every read block. */
#define ASDF_READ_RESERVE 56

VDX_BEGIN_DECLS

/* 0 untested, 1 the allocation map works, -1 not used on this system. */
VDX_API extern int Skip_holes;

/* Writes one absolute seek section; 0 (status 5) on failure. */
VDX_API int asdf_output_seek(asm_savectx *ctx, asm_handle *handle, zt_uint64_t offset);

/* Writes the open file's data; the outcome is the handle's status, which is
 * also returned. attributes: the file's client attributes (unused here). In
 * an immediate save of a bucketless file with in-place wrappers only, blocks
 * are read straight into the shared chunk record and committed there. */
VDX_API int asdf_save_data(asm_savectx *ctx, void *attributes, asm_handle *handle);

/* Writes the open file's data in the older chunked form: {TRUE, at most
 * 8192 bytes} per piece; the handle's finisher ends it with FALSE. */
VDX_API int non_asdf_save_data(asm_savectx *ctx, void *attributes, asm_handle *handle);

/* The module state's first buffer, at least Vdx_read_size + 56 bytes; the
 * length handed back leaves a multiple of 8192 behind the reserve. Null
 * (status 5) when no memory. */
VDX_API char *get_read_buf(asm_handle *handle, unsigned int *length_out, unsigned int reserve);

/* The next data run in buffer[0, length) whose first byte lies at file
 * offset offset: *start_out null and *length_out 0 when all is zero. */
VDX_API void skip_zeroes(asm_handle *handle, char *buffer, size_t length, zt_uint64_t offset,
                         char **start_out, size_t *length_out);

/* Reads length bytes of the file and requires them all zero. */
VDX_API void verify_hole(asm_handle *handle, zt_uint64_t length, const char *name);

/* Moves the file position past unallocated space; without an allocation
 * map on this system it marks Skip_holes -1 and leaves everything alone. */
VDX_API int file_skip_holes(asm_handle *handle, char *buffer, size_t length, size_t *length_io);

VDX_API void asdf_recover_data(asm_recover_ctx *ctx, sfhead *file, void *attrs, asm_handle *handle,
                               asdf_hdr *section, char *payload);
VDX_API void asdf_verify_data(asm_recover_ctx *ctx, sfhead *file, void *attrs, asm_handle *handle,
                              asdf_hdr *section, char *payload);
VDX_API void asdf_recover_seek(asm_recover_ctx *ctx, sfhead *file, void *attrs, asm_handle *handle,
                               asdf_hdr *section, char *payload);
VDX_API void asdf_verify_seek(asm_recover_ctx *ctx, sfhead *file, void *attrs, asm_handle *handle,
                              asdf_hdr *section, char *payload);
VDX_API void asdf_recover_logasm(asm_recover_ctx *ctx, sfhead *file, void *attrs,
                                 asm_handle *handle, asdf_hdr *section, char *payload);

VDX_END_DECLS

#endif
