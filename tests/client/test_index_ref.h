/* Fixtures of the client file index wire tests, shared by the library side
 * and the rpcgen side (test_index_rpcgen.c). */
#ifndef TEST_INDEX_REF_H
#define TEST_INDEX_REF_H
#include <stddef.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Names the sample records and fixes their field values, so that two sets of coding routines can
   build the same record and compare bytes. A fixture number picks both the record and its routine.
   The two calls pass only plain buffers, which keeps each side's record types out of the other. */
enum idxref_fixture {
    IREF_START_ARGS,
    IREF_START_RES_OK,
    IREF_START_RES_ERR,
    IREF_END_ARGS,
    IREF_STORE_ARGS,
    IREF_STORE_6_ARGS,
    IREF_STORE_6_NULL,
    IREF_DELETE_ARGS,
    IREF_DELETE_SS_ARGS,
    IREF_DELETE_SS_6_ARGS,
    IREF_UPDATE_ARGS,
    IREF_LOOKUP_ARGS,
    IREF_LOOKUP_6_RANGE,
    IREF_LOOKUP_6_TIME,
    IREF_MANAGE_ARGS,
    IREF_MANAGE_6_ARGS,
    IREF_INFO_ARGS,
    IREF_INFO_6_ARGS,
    IREF_LOOKUP_RES,
    IREF_LOOKUP_6_RES,
    IREF_LOOKUP_RES_ERR,
    IREF_INFO_RES,
    IREF_INFO_6_RES,
    IREF_SESSIONS_RES,
    /* Must stay last: it sizes the routine tables on both sides and bounds the loops over the
       fixtures. */
    IREF_COUNT
};

size_t idxref_encode(int fixture, unsigned char *buf, size_t cap);
size_t idxref_recode(int fixture, const unsigned char *in, size_t n, unsigned char *out, size_t cap,
                     size_t *used);

#ifdef __cplusplus
}
#endif

#define IREF_CLIENT "alpha.example"
#define IREF_TOKEN "\x01\x02\x03tok"
#define IREF_TOKEN_LEN 6
#define IREF_NAME "/db/piece_07"
#define IREF_FID "\xde\xad\xbe\xef\x05"
#define IREF_FID_LEN 5
#define IREF_CA "cattr-bytes"
#define IREF_MOD "oracle-module"
#define IREF_ERRCODE 23003
#define IREF_ERRTEXT "index busy"
#define IREF_NS 25u
#define IREF_ID 0x12345678u
#define IREF_SIZE 0x9abcdef0u
#define IREF_TIME 1700000000u
#define IREF_T64 0x123456789aLL
#define IREF_T64N (-5LL)

#endif
