/* Block codecs of the save stream: the current compressor (LZRW3-A kind)
   and the decoder of the older LZW-compressed blocks. */
#ifndef VDX_UTIL_COMPRESS_H
#define VDX_UTIL_COMPRESS_H

#include "util/vdx_api.h"

VDX_BEGIN_DECLS
/* Compressed length, or -1 when the block is not worth compressing (34 bytes
   or less, capacity not above length + 34, or no shrink). */
VDX_API int cv_compress(const void *source, void *destination, int source_length,
                        int destination_capacity);
/* Decompressed length, or -1 when the output would come within 288 bytes of
   the capacity or the items do not end exactly at the end of the source. */
VDX_API int cv_decompress(const void *source, int source_length, void *destination,
                          int destination_capacity);
/* Bytes written (output stops at the capacity), 0 when the stream yields no
   first code, -1 when it holds a code that cannot occur (damaged data). */
VDX_API int dcmprss(const void *source, int source_length, void *destination,
                    int destination_capacity);
VDX_END_DECLS

#endif
