/*
 * The rpcgen side of the server-daemon wire tests: fixtures built with the
 * routines generated from the stand-in's protocol definitions. Plain C types
 * only, so that both sides can include it. The values below are the ones
 * both sides fill in.
 */
#ifndef VDX_TEST_VDXD_REF_H
#define VDX_TEST_VDXD_REF_H

#include <stddef.h>

#ifdef __cplusplus
extern "C" {
#endif

enum vdxref_fixture {
    REF_START_ARGS,
    REF_START_POOLS_ARGS,
    REF_START_POOLS_NOATTR,
    REF_CTXINFO_OK,
    REF_CTXINFO_ERR,
    REF_CTXSTATUS,
    REF_RLIST,
    REF_RSTART_ARGS,
    REF_RSTART_NULL_ARGS,
    REF_RSTART_EMPTY_ARGS,
    REF_RSTART_REPLY,
    REF_RSTATUS_REPLY,
    REF_SSC_INFO,
    REF_LOOKUP_ARGS_NAME,
    REF_LOOKUP_ARGS_FID,
    REF_LOOKUP_ARGS_NONE,
    REF_LOOKUP_ARGS_NOKEY,
    REF_LOOKUP_REPLY,
    REF_VERSIONS_ARGS,
    REF_VERSIONS_REPLY,
    REF_VOLUMES_ARGS,
    REF_VOLUMES_REPLY,
    REF_SAVE_REPLY,
    REF_RETRIEVE_ARGS,
    REF_IDXREC6,
    REF_VDXFX_STAT,
    REF_VDXFX_TIMES,
    REF_COUNT
};

/* rpcgen's encoding of a fixture: its length, 0 on failure. */
size_t vdxref_encode(int fixture, unsigned char *buf, size_t cap);

/* Decodes bytes with rpcgen's routine of the fixture's record, encodes the
 * result again and frees it. Returns the new length, 0 when decoding fails;
 * *used receives the bytes decoding consumed. */
size_t vdxref_recode(int fixture, const unsigned char *in, size_t n, unsigned char *out, size_t cap,
                     size_t *used);

#ifdef __cplusplus
}
#endif

/* Shared values. */
#define REF_CLIENT "alpha.example"
#define REF_SSNAME "ORACLE:piece_01"
#define REF_MODE 2
#define REF_SIZE 123456u
#define REF_EXPIRY 0x7fff0000u
#define REF_SAVETIME 1700000000u
#define REF_LEVEL 12u
#define REF_ERRCODE 55001
#define REF_ERRTEXT "no such client"
#define REF_MMHOST "mm.example"

#endif
