/*
 * The rpcgen side of the media manager wire tests: fixtures built with the
 * routines generated from the stand-in's protocol definitions. Plain C
 * types only, so that both sides can include it.
 */
#ifndef VDX_TEST_MM_REF_H
#define VDX_TEST_MM_REF_H

#include <stddef.h>

#ifdef __cplusplus
extern "C" {
#endif

enum mmref_fixture {
    MMREF_SSTART_ARGS,
    MMREF_SSTART_OK,
    MMREF_SSTART_BUSY,
    MMREF_REPLY_OK,
    MMREF_REPLY_ERR,
    MMREF_CHUNK_ARGS,
    MMREF_CHUNK_EMPTY,
    MMREF_MARK_ARGS,
    MMREF_SEND_ARGS,
    MMREF_RSTART_ARGS,
    MMREF_RSTART_NULL,
    MMREF_CHECK_ARGS,
    MMREF_ICHUNK_SETUP_ARGS,
    MMREF_ICHUNK_SETUP_RESULTS,
    MMREF_ONE_ICHUNK_ARGS,
    MMREF_HOST_DEVICE,
    MMREF_ICHUNK_ARGS,
    MMREF_IREC_SETUP_ARGS,
    MMREF_RECITEM_SETUP,
    MMREF_RECITEM_CHUNK,
    MMREF_RECITEM_INLINE,
    MMREF_RECITEM_RELEASE,
    MMREF_COUNT
};

size_t mmref_encode(int fixture, unsigned char *buf, size_t cap);
size_t mmref_recode(int fixture, const unsigned char *in, size_t n, unsigned char *out, size_t cap,
                    size_t *used);

#ifdef __cplusplus
}
#endif

#define MMREF_SSID 0x80000017u
#define MMREF_NOW 1700000100u
#define MMREF_SAVETIME 1700000042u
#define MMREF_ERRCODE 23013
#define MMREF_ERRTEXT "media manager busy"
#define MMREF_DATA "save stream bytes!" /* 18 bytes: padded on the wire */
#define MMREF_HOST "mm.example"
#define MMREF_AREA "/vdx/tmp/ichunk.7"

#endif
