/* The swap, raw and synthetic-data modules' selection, the raw module's
 * length option and bounded read, and the synthetic module's size option
 * and its data blocks. */
#ifndef VDX_SAVESTREAM_SPECIALASM_H
#define VDX_SAVESTREAM_SPECIALASM_H

#include <stddef.h>
#include <stdint.h>

#include "client/names.h"
#include "savestream/savectx.h"
#include "util/vdx_api.h"
#include "util/ztypes.h"

struct uca;

/* Section type of synthetic data. */
#define ASDF_BIGASM 0x1F00u

VDX_BEGIN_DECLS

VDX_API extern const char *Swapasmname;
VDX_API extern const char *Rawasmname;
VDX_API extern const char *Bigasmname;
/* 1: every synthetic word holds its offset; 0: only each block's first. */
VDX_API extern int Bigasm_checkall;
VDX_API extern int Bigasm_progress_KB;
/* Bytes of a raw file to save; 0 no limit. Set for each file from its
 * module's "-L" option. */
VDX_API extern zt_uint64_t Rawasm_length;

VDX_API int swapasm_query(asm_savectx *ctx, void *status);
VDX_API int rawasm_query(asm_savectx *ctx, void *status);
VDX_API int bigasm_query(asm_savectx *ctx, void *status);

/* Sets Rawasm_length from the options (the module's words after its name);
 * no "-L" means no limit. A refused value keeps the length in force and
 * returns 0. */
VDX_API int rawasm_length(idasm *options, const char *name);
/* Reads at most up to Rawasm_length from the handle's offset. */
VDX_API long rawasm_read(void *handle, void *buffer, long length);

/* Bytes of synthetic data for the file: "-S" in kilobytes, else the
 * regular file's size rounded up to a kilobyte (0 for other files). */
VDX_API zt_uint64_t bigasm_size(idasm *options, const zt_stat_t *status);
/* Fills a block of synthetic data that starts at the given offset. */
VDX_API void bigasm_fill_block(unsigned char *block, size_t length, zt_uint64_t offset);
/* 1 when the block holds the synthetic data of its offset, else 0. */
VDX_API int bigasm_check_block(const unsigned char *block, size_t length, zt_uint64_t offset);

/* When set, a raw save records the file under this name. */
VDX_API extern char *DestSv;

/* The save and count operations of the three modules (save context, client
 * attributes, status record); each returns the file's asm_status. */
VDX_API int swapasm_count(asm_savectx *ctx, struct uca *attributes, zt_stat_t *status);
VDX_API int swapasm_save(asm_savectx *ctx, struct uca *attributes, zt_stat_t *status);
VDX_API int rawasm_save(asm_savectx *ctx, struct uca *attributes, zt_stat_t *status);
VDX_API int bigasm_count(asm_savectx *ctx, struct uca *attributes, zt_stat_t *status);
VDX_API int bigasm_save(asm_savectx *ctx, struct uca *attributes, zt_stat_t *status);

VDX_END_DECLS

#endif
