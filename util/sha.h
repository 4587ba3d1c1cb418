/* SHA-1 digests (FIPS 180-1). */
#ifndef VDX_UTIL_SHA_H
#define VDX_UTIL_SHA_H

#include <stddef.h>
#include <stdint.h>
#include <stdio.h>

#include "util/vdx_api.h"

#define SHA_DIGEST_LEN 20
/* Text form: five groups of eight hexadecimal digits and four blanks. */
#define SHA_STRING_LEN 45

/* A digest: the five chaining words, big-endian. */
typedef unsigned char sha_digest[SHA_DIGEST_LEN];

typedef struct sha_ctx {
    uint32_t digest[5];     /* chaining words */
    uint32_t count_lo;      /* bit count, low word */
    uint32_t count_hi;      /* bit count, high word */
    unsigned char data[64]; /* pending block */
    int32_t local;          /* bytes pending in data */
} sha_ctx;

VDX_BEGIN_DECLS
VDX_API void sha_init(sha_ctx *ctx);
VDX_API void sha_update(sha_ctx *ctx, const void *buffer, size_t length);
VDX_API unsigned char *sha_final(unsigned char *digest, sha_ctx *ctx);
VDX_API unsigned char *sha_stream(sha_ctx *ctx, FILE *stream, unsigned char *digest);
VDX_API char *sha_to_string(const unsigned char *digest, char *text);
VDX_END_DECLS

#endif
