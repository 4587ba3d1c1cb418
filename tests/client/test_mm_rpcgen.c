/* rpcgen side of the media manager wire tests: the fixtures of
 * test_mm_ref.h built and coded by the generated routines (renamed at build
 * time so that they do not meet the library's). */
#include <stdlib.h>
#include <string.h>

#include "mm.h"

#include "test_mm_ref.h"

/* Builds each fixture as a C record and turns it into wire bytes, or reads wire bytes back and
   codes them again. A fixture number picks both a case in build and a routine in procs, so the two
   must agree on the union member. mmref_encode goes through build and then run; mmref_recode skips
   build, decodes into a zeroed record and hands that to run. Both return a byte count, with 0 for
   a number out of range or a failed coding. Built records point at literals and static data and
   are not freed; decoded ones own their memory and go through xdr_free. */
typedef union {
    MM_SSTART_args sstart;
    sstart_reply ssr;
    mm_reply mr;
    MM_CHUNK_args chunk;
    MM_MARK_args mark;
    MM_SEND_args send;
    MM_RSTART64_args rstart;
    MM_CHECK_args check;
    MM_ICHUNK_SETUP_args isa;
    ichunk_setup_results isr;
    MM_ONE_ICHUNK_args one;
    mm_host_device_reply hd;
    MM_ICHUNK_args ichunks;
    MM_IREC_SETUP_args irs;
    ichunk_recitem item;
} anyrec;

/* The second row has a first field with all 32 bits set, and also serves alone as the chunk of
   MMREF_RECITEM_CHUNK. test_mm_xdr.cpp repeats these rows, so a change here must be made there
   too. */
static ichunk_t g_ichunks[3] = {{0, 1, 32, 64}, {0xFFFFFFFFu, 1, 112, 4000}, {7, 2, 0, 64}};
static char g_inline[] = "inline bytes";

/* Indexed by fixture number. The designated initialisers keep each entry in place if the enum is
   reordered, but a fixture without an entry would leave a null pointer for run to call. */
static const xdrproc_t procs[MMREF_COUNT] = {
    [MMREF_SSTART_ARGS] = (xdrproc_t)xdr_MM_SSTART_args,
    [MMREF_SSTART_OK] = (xdrproc_t)xdr_sstart_reply,
    [MMREF_SSTART_BUSY] = (xdrproc_t)xdr_sstart_reply,
    [MMREF_REPLY_OK] = (xdrproc_t)xdr_mm_reply,
    [MMREF_REPLY_ERR] = (xdrproc_t)xdr_mm_reply,
    [MMREF_CHUNK_ARGS] = (xdrproc_t)xdr_MM_CHUNK_args,
    [MMREF_CHUNK_EMPTY] = (xdrproc_t)xdr_MM_CHUNK_args,
    [MMREF_MARK_ARGS] = (xdrproc_t)xdr_MM_MARK_args,
    [MMREF_SEND_ARGS] = (xdrproc_t)xdr_MM_SEND_args,
    [MMREF_RSTART_ARGS] = (xdrproc_t)xdr_MM_RSTART64_args,
    [MMREF_RSTART_NULL] = (xdrproc_t)xdr_MM_RSTART64_args,
    [MMREF_CHECK_ARGS] = (xdrproc_t)xdr_MM_CHECK_args,
    [MMREF_ICHUNK_SETUP_ARGS] = (xdrproc_t)xdr_MM_ICHUNK_SETUP_args,
    [MMREF_ICHUNK_SETUP_RESULTS] = (xdrproc_t)xdr_ichunk_setup_results,
    [MMREF_ONE_ICHUNK_ARGS] = (xdrproc_t)xdr_MM_ONE_ICHUNK_args,
    [MMREF_HOST_DEVICE] = (xdrproc_t)xdr_mm_host_device_reply,
    [MMREF_ICHUNK_ARGS] = (xdrproc_t)xdr_MM_ICHUNK_args,
    [MMREF_IREC_SETUP_ARGS] = (xdrproc_t)xdr_MM_IREC_SETUP_args,
    [MMREF_RECITEM_SETUP] = (xdrproc_t)xdr_ichunk_recitem,
    [MMREF_RECITEM_CHUNK] = (xdrproc_t)xdr_ichunk_recitem,
    [MMREF_RECITEM_INLINE] = (xdrproc_t)xdr_ichunk_recitem,
    [MMREF_RECITEM_RELEASE] = (xdrproc_t)xdr_ichunk_recitem,
};

/* A memory stream refuses to write past cap, so a buffer that is too small gives 0 and not a
   partial count, though buf may already hold some of the bytes. */
static size_t run(xdrproc_t proc, void *obj, unsigned char *buf, size_t cap) {
    XDR x;
    xdrmem_create(&x, (char *)buf, (u_int)cap, XDR_ENCODE);
    bool_t ok = proc(&x, obj);
    size_t n = ok ? xdr_getpos(&x) : 0;
    xdr_destroy(&x);
    return n;
}

/* At file scope because the record keeps their addresses after build returns, and run follows
   those pointers later. */
static vdxname g_host;
static rlistp_t g_nolist;

static void build(int f, anyrec *r) {
    /* The cases set little more than the fields that differ from zero and rely on this for the
       rest. MMREF_CHUNK_EMPTY, for example, sets just ssid and so gets length 0 and a null data
       pointer. */
    memset(r, 0, sizeof *r);
    switch (f) {
    case MMREF_SSTART_ARGS:
        r->sstart.ss = NULL;
        r->sstart.now = MMREF_NOW;
        r->sstart.ssid = MMREF_SSID;
        break;
    case MMREF_SSTART_OK:
        r->ssr.status = MM_OK;
        r->ssr.sstart_reply_u.ok.ssid = MMREF_SSID;
        r->ssr.sstart_reply_u.ok.savetime = (int)MMREF_SAVETIME;
        break;
    case MMREF_SSTART_BUSY:
        r->ssr.status = MM_BUSY;
        r->ssr.sstart_reply_u.err.code = MMREF_ERRCODE;
        r->ssr.sstart_reply_u.err.text = MMREF_ERRTEXT;
        break;
    case MMREF_REPLY_OK:
        r->mr.status = MM_OK;
        break;
    case MMREF_REPLY_ERR:
        r->mr.status = MM_ERROR;
        r->mr.mm_reply_u.err.code = MMREF_ERRCODE;
        r->mr.mm_reply_u.err.text = MMREF_ERRTEXT;
        break;
    case MMREF_CHUNK_ARGS:
        r->chunk.ssid = MMREF_SSID;
        /* The text's 18 bytes follow a 4-byte length word and are filled up with 2 zero bytes, so
           this field takes 24 bytes on the wire. */
        r->chunk.chunk.chunk_t_len = (u_int)strlen(MMREF_DATA);
        r->chunk.chunk.chunk_t_val = MMREF_DATA;
        break;
    case MMREF_CHUNK_EMPTY:
        r->chunk.ssid = 1;
        break;
    case MMREF_MARK_ARGS:
        r->mark.ssid = MMREF_SSID;
        r->mark.files = 0xfffffffeu;
        break;
    case MMREF_SEND_ARGS:
        r->send.ssid = MMREF_SSID;
        r->send.flag = 1;
        r->send.files = 77;
        break;
    case MMREF_RSTART_ARGS:
        g_host = MMREF_HOST;
        g_nolist = NULL;
        r->rstart.host = &g_host;
        /* The outer pointer is set while the list it leads to is empty. MMREF_RSTART_NULL covers
           the other form, where the outer pointers themselves are null. */
        r->rstart.rlist = &g_nolist;
        r->rstart.word = 3;
        break;
    case MMREF_RSTART_NULL:
        r->rstart.word = 0xffffffffu;
        break;
    case MMREF_CHECK_ARGS:
        r->check.s1 = "tape0";
        r->check.s2 = "";
        break;
    case MMREF_ICHUNK_SETUP_ARGS:
        r->isa.ssid = MMREF_SSID;
        r->isa.layout = 0x06148006u;
        break;
    case MMREF_ICHUNK_SETUP_RESULTS:
        r->isr.name = MMREF_AREA;
        r->isr.size = 1u << 20;
        r->isr.hdr_off = 64;
        r->isr.maparg = 5;
        r->isr.kept = 0xdeadbeefu;
        break;
    case MMREF_ONE_ICHUNK_ARGS:
        r->one.ssid = 9;
        r->one.chunk.files = 1;
        r->one.chunk.rec = 2;
        r->one.chunk.off = 3;
        r->one.chunk.len = 4;
        break;
    case MMREF_HOST_DEVICE:
        r->hd.s1 = "host";
        r->hd.s2 = "/dev/nst0";
        r->hd.s3 = "";
        break;
    case MMREF_ICHUNK_ARGS:
        r->ichunks.ssid = MMREF_SSID;
        r->ichunks.chunks.ichunks_t_len = 3;
        r->ichunks.chunks.ichunks_t_val = g_ichunks;
        break;
    case MMREF_IREC_SETUP_ARGS:
        r->irs.recover_id = 41;
        r->irs.layout = 0x06148006u;
        break;
    case MMREF_RECITEM_SETUP:
        r->item.word = 5;
        r->item.item.type = IREC_SETUP_RESULTS;
        r->item.item.imm_recitem_u.setup.name = MMREF_AREA;
        r->item.item.imm_recitem_u.setup.size = 1u << 20;
        r->item.item.imm_recitem_u.setup.hdr_off = 64;
        r->item.item.imm_recitem_u.setup.maparg = 5;
        r->item.item.imm_recitem_u.setup.kept = 64;
        break;
    case MMREF_RECITEM_CHUNK:
        r->item.item.type = IREC_CHUNK;
        r->item.item.imm_recitem_u.chunk = g_ichunks[1];
        break;
    case MMREF_RECITEM_INLINE:
        r->item.item.type = IREC_INLINE;
        /* Leaves out the terminating zero: 12 bytes, already a multiple of four, so no padding
           follows. */
        r->item.item.imm_recitem_u.data.chunk_t_len = sizeof g_inline - 1;
        r->item.item.imm_recitem_u.data.chunk_t_val = g_inline;
        break;
    case MMREF_RECITEM_RELEASE:
        r->item.word = 0xFFFFFFFFu;
        r->item.item.type = IREC_RELEASE;
        break;
    }
}

size_t mmref_encode(int f, unsigned char *buf, size_t cap) {
    if (f < 0 || f >= MMREF_COUNT)
        return 0;
    anyrec r;
    build(f, &r);
    return run(procs[f], &r, buf, cap);
}

size_t mmref_recode(int f, const unsigned char *in, size_t n, unsigned char *out, size_t cap,
                    size_t *used) {
    if (f < 0 || f >= MMREF_COUNT)
        return 0;
    /* Zeroed because the decoding routines allocate memory where they find a null pointer; a stray
       value there would be written through and later freed. */
    anyrec *r = (anyrec *)calloc(1, sizeof(anyrec));
    XDR x;
    xdrmem_create(&x, (char *)in, (u_int)n, XDR_DECODE);
    bool_t ok = procs[f](&x, r);
    /* Set after a failed decode too, and then tells how far the decoder got. It is left untouched
       when the fixture number is out of range. */
    if (used != NULL)
        *used = xdr_getpos(&x);
    xdr_destroy(&x);
    size_t m = ok ? run(procs[f], r, out, cap) : 0;
    /* Needed after a failed decode as well, since fields read before the failure may have been
       allocated. It releases what the record points to, so it must follow run; the record itself
       is freed separately. */
    xdr_free(procs[f], (char *)r);
    free(r);
    return m;
}
