/* rpcgen side of the client file index wire tests: the fixtures of
 * test_index_ref.h built and coded by the generated routines (renamed at
 * build time so that they do not meet the library's). */
#include <stdlib.h>
#include <string.h>

#include "vdxfx.h"

#include "test_index_ref.h"

/* Builds a fixture as a generated record and turns it into bytes, or decodes given bytes and
   encodes the result again. The fixture number drives both paths: build() fills one member of this
   union, and the table entry of the same number codes it. Built records point at string literals
   and at the file's static objects, which each build refills, so they are never passed to
   xdr_free. Decoded records own what the decoder allocated and are freed through the same table
   entry. */
typedef union {
    VDXFX_START_args start;
    vdxfx_start_res sres;
    VDXFX_END_args end;
    VDXFX_STORE_args store;
    VDXFX_STORE_6_args store6;
    VDXFX_DELETE_args del;
    VDXFX_DELETE_SS_args delss;
    VDXFX_DELETE_SS_6_args delss6;
    VDXFX_UPDATE_args upd;
    VDXFX_LOOKUP_args look;
    VDXFX_LOOKUP_6_args look6;
    VDXFX_MANAGE_args man;
    VDXFX_MANAGE_6_args man6;
    VDXFX_INFO_args info;
    VDXFX_INFO_6_args info6;
    vdxfx_lookup_res lres;
    vdxfx6_lookup_res lres6;
    vdxfx_info_res ires;
    vdxfx6_info_res ires6;
    vdxfx_sessions_res sess;
} anyrec;

/* Indexed by fixture number, so a new fixture needs an entry here as well as a case in build(). A
   slot left out would be a null pointer that the callers call without looking. Fixtures that
   differ only in content, such as the good and the failed start result, share a routine. */
static const xdrproc_t procs[IREF_COUNT] = {
    [IREF_START_ARGS] = (xdrproc_t)xdr_VDXFX_START_args,
    [IREF_START_RES_OK] = (xdrproc_t)xdr_vdxfx_start_res,
    [IREF_START_RES_ERR] = (xdrproc_t)xdr_vdxfx_start_res,
    [IREF_END_ARGS] = (xdrproc_t)xdr_VDXFX_END_args,
    [IREF_STORE_ARGS] = (xdrproc_t)xdr_VDXFX_STORE_args,
    [IREF_STORE_6_ARGS] = (xdrproc_t)xdr_VDXFX_STORE_6_args,
    [IREF_STORE_6_NULL] = (xdrproc_t)xdr_VDXFX_STORE_6_args,
    [IREF_DELETE_ARGS] = (xdrproc_t)xdr_VDXFX_DELETE_args,
    [IREF_DELETE_SS_ARGS] = (xdrproc_t)xdr_VDXFX_DELETE_SS_args,
    [IREF_DELETE_SS_6_ARGS] = (xdrproc_t)xdr_VDXFX_DELETE_SS_6_args,
    [IREF_UPDATE_ARGS] = (xdrproc_t)xdr_VDXFX_UPDATE_args,
    [IREF_LOOKUP_ARGS] = (xdrproc_t)xdr_VDXFX_LOOKUP_args,
    [IREF_LOOKUP_6_RANGE] = (xdrproc_t)xdr_VDXFX_LOOKUP_6_args,
    [IREF_LOOKUP_6_TIME] = (xdrproc_t)xdr_VDXFX_LOOKUP_6_args,
    [IREF_MANAGE_ARGS] = (xdrproc_t)xdr_VDXFX_MANAGE_args,
    [IREF_MANAGE_6_ARGS] = (xdrproc_t)xdr_VDXFX_MANAGE_6_args,
    [IREF_INFO_ARGS] = (xdrproc_t)xdr_VDXFX_INFO_args,
    [IREF_INFO_6_ARGS] = (xdrproc_t)xdr_VDXFX_INFO_6_args,
    [IREF_LOOKUP_RES] = (xdrproc_t)xdr_vdxfx_lookup_res,
    [IREF_LOOKUP_6_RES] = (xdrproc_t)xdr_vdxfx6_lookup_res,
    [IREF_LOOKUP_RES_ERR] = (xdrproc_t)xdr_vdxfx_lookup_res,
    [IREF_INFO_RES] = (xdrproc_t)xdr_vdxfx_info_res,
    [IREF_INFO_6_RES] = (xdrproc_t)xdr_vdxfx6_info_res,
    [IREF_SESSIONS_RES] = (xdrproc_t)xdr_vdxfx_sessions_res,
};

static fileid g_fid;
static vdxname g_modname;
static asmrec g_ar;
static v5idxrec g_v5[2];
static idxrec6 g_v6[2];
static v5idxrec *g_v5p[3];
static idxrec6 *g_v6p[3];
static vdxfx_last g_last;
static u_int g_t32[3];
static quad_t g_t64[3];
static vdxfx_sinfo g_si[2];

/* Runs at the start of every build, before any record copies g_fid or points at the other statics.
   The values must equal those the library side puts in its own store, or the byte comparison
   fails. */
static void fill_common(void) {
    g_fid.fileid_len = IREF_FID_LEN;
    g_fid.fileid_val = (char *)IREF_FID;
    g_modname = (char *)IREF_MOD;
    memset(&g_ar, 0, sizeof g_ar);
    g_ar.name = &g_modname;
    for (int i = 0; i < 32; i++)
        g_last[i] = (char)(i * 7 + 1);
    g_t32[0] = 1;
    /* The low word of 0x7ffffffff, which the library side holds in a 64-bit time; both have to
       give the same four bytes on the wire. */
    g_t32[1] = 0xffffffffu;
    g_t32[2] = IREF_TIME;
    g_t64[0] = IREF_T64;
    /* A negative time checks that the sign survives the 64-bit form. */
    g_t64[1] = IREF_T64N;
    g_t64[2] = IREF_TIME;
}

/* Fills a version 5 record. k is added to the id to tell two records apart and also decides the
   optional part: record 0 points at g_ar, record 1 carries a null pointer, so both forms get
   coded. */
static void v5(v5idxrec *r, u_int k) {
    memset(r, 0, sizeof *r);
    r->id = IREF_ID + k;
    r->size = IREF_SIZE;
    r->savetime = IREF_TIME;
    r->appid = IREF_NS;
    r->name = (char *)IREF_NAME;
    r->fid = g_fid;
    r->ar = k ? NULL : &g_ar;
    r->cakind = 3;
    r->ca.clientattr_len = (u_int)strlen(IREF_CA);
    r->ca.clientattr_val = (char *)IREF_CA;
}

/* The wide counterpart of v5(), with values that do not fit in 32 bits: the id for k = 1 is
   0x300000000 + 0x12345678 + 1 = 0x312345679. The optional ar goes the other way round here,
   present for k = 1 and null for k = 0. */
static void v6(idxrec6 *r, u_int k) {
    memset(r, 0, sizeof *r);
    r->id = 0x100000000ull * 3 + IREF_ID + k;
    r->size = 0x7ull << 40;
    r->savetime = IREF_T64N;
    r->appid = IREF_NS;
    r->name = (char *)IREF_NAME;
    r->fid = g_fid;
    r->ar = k ? &g_ar : NULL;
    r->cakind = 1;
    r->ca.clientattr_len = (u_int)strlen(IREF_CA);
    r->ca.clientattr_val = (char *)IREF_CA;
}

/* The token holds control bytes, so its length is given apart and not taken from a terminator. */
static void handle(vdxfx_handle *h) {
    h->vdxfx_handle_len = IREF_TOKEN_LEN;
    h->vdxfx_handle_val = (char *)IREF_TOKEN;
}

/* Selects by name and, when asked, by file id; without one the pointer is null. The time match
   starts as VDXFX_TM_SETQUERY, and a caller that wants another kind overwrites it afterwards. */
static void query(vdxfx_query *q, int withfid) {
    q->name = (char *)IREF_NAME;
    q->fid = withfid ? &g_fid : NULL;
    q->qtime.match = VDXFX_TM_SETQUERY;
    q->qtime.vdxfx_qtime_u.time = (int)IREF_TIME;
}

/* Clears the whole union first, so a field that a case leaves alone is zero and an optional
   pointer is absent. The record stays good only until the next build, which rewrites the statics
   it points into. */
static void build(int f, anyrec *r) {
    memset(r, 0, sizeof *r);
    fill_common();
    switch (f) {
    case IREF_START_ARGS:
        r->start.client = (char *)IREF_CLIENT;
        r->start.ns = IREF_NS;
        r->start.stype = VDXFX_ST_LOOKUP;
        break;
    case IREF_START_RES_OK:
        r->sres.status = VDX_OK;
        handle(&r->sres.vdxfx_start_res_u.handle);
        break;
    case IREF_START_RES_ERR:
    case IREF_LOOKUP_RES_ERR:
        /* Written through sres for both fixtures: the two results start with their status, so the
           same bytes serve lres. The error arms are set through their own members. */
        r->sres.status = VDX_ERROR;
        if (f == IREF_START_RES_ERR) {
            r->sres.vdxfx_start_res_u.err.code = IREF_ERRCODE;
            r->sres.vdxfx_start_res_u.err.text = (char *)IREF_ERRTEXT;
        } else {
            r->lres.vdxfx_lookup_res_u.err.code = IREF_ERRCODE;
            r->lres.vdxfx_lookup_res_u.err.text = (char *)IREF_ERRTEXT;
        }
        break;
    case IREF_END_ARGS:
        handle(&r->end.handle);
        r->end.op = VDXFX_END_COMMIT;
        break;
    case IREF_STORE_ARGS:
        handle(&r->store.handle);
        v5(&r->store.rec, 0);
        r->store.wait = 1;
        break;
    case IREF_STORE_6_ARGS:
    case IREF_STORE_6_NULL:
        handle(&r->store6.handle);
        r->store6.wait = 0;
        /* The null fixture skips this and keeps the pointer that memset cleared, which codes a
           store without a record. */
        if (f == IREF_STORE_6_ARGS) {
            v6(&g_v6[0], 1);
            r->store6.rec = &g_v6[0];
        }
        break;
    case IREF_DELETE_ARGS:
        handle(&r->del.handle);
        query(&r->del.query, 1);
        r->del.wait = 1;
        break;
    case IREF_DELETE_SS_ARGS:
        handle(&r->delss.handle);
        r->delss.times.vdxfx5_times_len = 3;
        r->delss.times.vdxfx5_times_val = g_t32;
        break;
    case IREF_DELETE_SS_6_ARGS:
        handle(&r->delss6.handle);
        r->delss6.times.vdxfx_times_len = 3;
        r->delss6.times.vdxfx_times_val = g_t64;
        break;
    case IREF_UPDATE_ARGS:
        handle(&r->upd.handle);
        query(&r->upd.query, 0);
        /* Replaces the match that query() has just set, so this has to come after the call. */
        r->upd.query.qtime.match = VDXFX_TM_NONE;
        v5(&r->upd.rec, 1);
        break;
    case IREF_LOOKUP_ARGS:
        handle(&r->look.handle);
        r->look.last = &g_last;
        query(&r->look.query, 1);
        r->look.count = 100;
        break;
    case IREF_LOOKUP_6_RANGE:
    case IREF_LOOKUP_6_TIME:
        handle(&r->look6.handle);
        r->look6.query.name = (char *)IREF_NAME;
        r->look6.query.ns = IREF_NS;
        /* The range fixture also leaves last and the file id null, while the time fixture sets
           both, so the two together cover the optional fields present and absent. */
        if (f == IREF_LOOKUP_6_RANGE) {
            r->look6.query.qtime.match = VDXFX_TM_RANGE;
            r->look6.query.qtime.vdxfx6_qtime_u.range.from = IREF_T64N;
            r->look6.query.qtime.vdxfx6_qtime_u.range.to = IREF_T64;
        } else {
            r->look6.last = &g_last;
            r->look6.query.fid = &g_fid;
            r->look6.query.qtime.match = VDXFX_TM_SETQUERY;
            r->look6.query.qtime.vdxfx6_qtime_u.time = IREF_T64N;
        }
        r->look6.count = 1;
        break;
    case IREF_MANAGE_ARGS:
        r->man.name = (char *)IREF_CLIENT;
        r->man.action = VDXFX_MANAGE_CROSSCHECK;
        r->man.b1 = 1;
        r->man.word = -2;
        r->man.b2 = 0;
        break;
    case IREF_MANAGE_6_ARGS:
        r->man6.name = (char *)IREF_CLIENT;
        r->man6.action = VDXFX_MANAGE_CROSSCHECK;
        break;
    case IREF_INFO_ARGS:
        r->info.name = (char *)IREF_CLIENT;
        r->info.word = 9;
        query(&r->info.query, 0);
        break;
    case IREF_INFO_6_ARGS:
        r->info6.name = (char *)IREF_CLIENT;
        r->info6.query.name = (char *)IREF_NAME;
        r->info6.query.ns = 4;
        r->info6.query.qtime.match = VDXFX_TM_NONE;
        break;
    case IREF_LOOKUP_RES:
        r->lres.status = VDX_OK;
        v5(&g_v5[0], 0);
        v5(&g_v5[1], 1);
        g_v5p[0] = &g_v5[0];
        /* A null between two records checks that the array codes each element as optional and goes
           on after a missing one. */
        g_v5p[1] = NULL;
        g_v5p[2] = &g_v5[1];
        r->lres.vdxfx_lookup_res_u.ok.last = &g_last;
        r->lres.vdxfx_lookup_res_u.ok.recs.sreca_len = 3;
        r->lres.vdxfx_lookup_res_u.ok.recs.sreca_val = g_v5p;
        break;
    case IREF_LOOKUP_6_RES:
        r->lres6.status = VDX_OK;
        v6(&g_v6[0], 0);
        v6(&g_v6[1], 1);
        g_v6p[0] = &g_v6[0];
        g_v6p[1] = &g_v6[1];
        r->lres6.vdxfx6_lookup_res_u.ok.recs.idxrec6a_len = 2;
        r->lres6.vdxfx6_lookup_res_u.ok.recs.idxrec6a_val = g_v6p;
        break;
    case IREF_INFO_RES:
        r->ires.status = VDX_OK;
        r->ires.vdxfx_info_res_u.stat.n1 = 1;
        /* The largest 32-bit count, which must not be taken for a negative number. */
        r->ires.vdxfx_info_res_u.stat.n2 = 0xffffffffu;
        r->ires.vdxfx_info_res_u.stat.n3 = 77;
        break;
    case IREF_INFO_6_RES:
        r->ires6.status = VDX_OK;
        r->ires6.vdxfx6_info_res_u.stat.n1 = 1ull << 40;
        r->ires6.vdxfx6_info_res_u.stat.n2 = 2;
        r->ires6.vdxfx6_info_res_u.stat.n3 = ~0ull;
        break;
    case IREF_SESSIONS_RES:
        r->sess.status = VDX_OK;
        /* g_si is static and the second entry never sets its word, so clearing it keeps that word
           zero on every build. */
        memset(g_si, 0, sizeof g_si);
        g_si[0].s1 = (char *)IREF_CLIENT;
        g_si[0].s2 = (char *)"backup";
        g_si[0].word = 3;
        g_si[0].stype = VDXFX_ST_SAVE;
        g_si[0].s3 = (char *)"";
        g_si[0].s4 = (char *)IREF_NAME;
        g_si[1].s1 = (char *)"b";
        g_si[1].s2 = (char *)"c";
        g_si[1].s3 = (char *)"d";
        g_si[1].s4 = (char *)"e";
        g_si[1].stype = VDXFX_ST_PURGE;
        r->sess.vdxfx_sessions_res_u.sessions.vdxfx_sessions_len = 2;
        r->sess.vdxfx_sessions_res_u.sessions.vdxfx_sessions_val = g_si;
        break;
    }
}

/* Encodes into buf and returns the bytes written, or 0 when the routine fails, for instance
   because cap is too small. The position is read before xdr_destroy ends the stream. */
static size_t run(xdrproc_t proc, void *obj, unsigned char *buf, size_t cap) {
    XDR x;
    xdrmem_create(&x, (char *)buf, (u_int)cap, XDR_ENCODE);
    bool_t ok = proc(&x, obj);
    size_t n = xdr_getpos(&x);
    xdr_destroy(&x);
    return ok ? n : 0;
}

/* A number outside the table gives 0, the same answer as a failed encoding. The record is not
   freed, since it points at literals and statics. */
size_t idxref_encode(int fixture, unsigned char *buf, size_t cap) {
    if (fixture < 0 || fixture >= IREF_COUNT)
        return 0;
    anyrec r;
    build(fixture, &r);
    return run(procs[fixture], &r, buf, cap);
}

/* Decodes n bytes, encodes the record again into out and returns the new length, or 0 on failure.
   The count in used tells the caller whether the decoder took the whole input. A number outside
   the table returns before used is written. */
size_t idxref_recode(int fixture, const unsigned char *in, size_t n, unsigned char *out, size_t cap,
                     size_t *used) {
    if (fixture < 0 || fixture >= IREF_COUNT)
        return 0;
    anyrec r;
    /* Null pointers make the decoder allocate what it reads; stray values would be taken for the
       caller's own buffers. */
    memset(&r, 0, sizeof r);
    XDR x;
    xdrmem_create(&x, (char *)in, (u_int)n, XDR_DECODE);
    bool_t ok = procs[fixture](&x, &r);
    *used = xdr_getpos(&x);
    xdr_destroy(&x);
    size_t len = ok ? run(procs[fixture], &r, out, cap) : 0;
    /* Comes after the second encoding, which still reads the decoded data, and runs after a failed
       decode too, to release whatever had been allocated by then. */
    xdr_free(procs[fixture], (char *)&r);
    return len;
}
