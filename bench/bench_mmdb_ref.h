/* rpcgen's decoder of a save-set reply, for the media database benchmark. */
#ifndef VDX_BENCH_BENCH_MMDB_REF_H
#define VDX_BENCH_BENCH_MMDB_REF_H

#ifdef __cplusplus
extern "C" {
#endif

/* Decodes and frees an ss_rslt: the number of records, -1 when it fails. */
long mmdbbench_rpcgen_ss_rslt(const unsigned char *buf, unsigned len);

#ifdef __cplusplus
}
#endif

#endif
