/*
 * The rpcgen side of the wire tests of the media manager's clone-start,
 * clone recover start and hand-off records. Plain C types only.
 */
#ifndef VDX_TEST_MM_CLONE_REF_H
#define VDX_TEST_MM_CLONE_REF_H

#include <stddef.h>

#ifdef __cplusplus
extern "C" {
#endif

enum mmclone_fixture {
    MMCLONE_CLONESTART_ARGS, /* attrs {pool: Default, Other} */
    MMCLONE_CLONESTART_NONE, /* no list */
    MMCLONE_CRSTART_A_ARGS,  /* {ssid 7, savetime 100}, "clone1", {pool: Default} */
    MMCLONE_HANDOFF_TAIL,    /* cmd 3, info {1, 2, 2^40 + 5, 9}: what follows the id */
    MMCLONE_HANDOFF_OK,      /* reply: info {1, 2, 2^40 + 5, 9} */
    MMCLONE_COUNT
};

/* The fixture's bytes; 0 when the encoder fails or cap is too small. */
size_t mmclone_encode(int fixture, unsigned char *buf, size_t cap);
/* Hand-off arguments decoded and encoded again by rpcgen; 0 on failure. */
size_t mmclone_recode_handoff(const unsigned char *in, size_t n, unsigned char *out, size_t cap);

#ifdef __cplusplus
}
#endif

#endif
