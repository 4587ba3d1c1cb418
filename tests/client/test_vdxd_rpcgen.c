/* rpcgen side of the server-daemon wire tests: the fixtures of
 * test_vdxd_ref.h built and coded by the generated routines (renamed at
 * build time so that they do not meet the library's). */
#include <stdlib.h>
#include <string.h>

#include "vdxd.h"
#include "vdxfx.h"

#include "test_vdxd_ref.h"

/* Codes numbered fixtures with the generated XDR routines. The fixture number picks both the coder
   in the table and the case that fills this union, and the two must fit each other. Encoding fills
   a record from static storage and writes it out; recoding starts from given bytes, lets the
   decoder allocate the record and writes that out again. The static storage is shared between
   fixtures, so a built record is good only until the next one is built. */
typedef union {
    VDX_START_args start;
    VDX_START_POOLS_args pools;
    ctxinfo info;
    ctxstatus status;
    rlist_t rlist;
    VDX_RSTART_args rstart;
    rstart_reply rsr;
    rstatus_reply rst;
    ssc_info ssc;
    VDX_LOOKUP_args lookup;
    lookup_reply lr;
    VDX_VERSIONS_args versions;
    versions_reply vr;
    VDX_VOLUMES_args volumes;
    volumes_reply vol;
    save_reply sr;
    VDX_RETRIEVE_args retrieve;
    idxrec6 idx;
    vdxfx_stat st;
    vdxfx_times times;
} anyrec;

/* The cast to xdrproc_t drops the record's type, so the compiler cannot notice a coder that does
   not fit what build filled in. */
struct kind {
    xdrproc_t proc;
};

/* Each number below REF_COUNT needs an entry: a gap would be a null coder, and the entry points
   check only the range. Fixtures that differ just in content share a coder. */
static const struct kind kinds[REF_COUNT] = {
    [REF_START_ARGS] = {(xdrproc_t)xdr_VDX_START_args},
    [REF_START_POOLS_ARGS] = {(xdrproc_t)xdr_VDX_START_POOLS_args},
    [REF_START_POOLS_NOATTR] = {(xdrproc_t)xdr_VDX_START_POOLS_args},
    [REF_CTXINFO_OK] = {(xdrproc_t)xdr_ctxinfo},
    [REF_CTXINFO_ERR] = {(xdrproc_t)xdr_ctxinfo},
    [REF_CTXSTATUS] = {(xdrproc_t)xdr_ctxstatus},
    [REF_RLIST] = {(xdrproc_t)xdr_rlist_t},
    [REF_RSTART_ARGS] = {(xdrproc_t)xdr_VDX_RSTART64_args},
    [REF_RSTART_NULL_ARGS] = {(xdrproc_t)xdr_VDX_RSTART64_args},
    [REF_RSTART_EMPTY_ARGS] = {(xdrproc_t)xdr_VDX_RSTART64_args},
    [REF_RSTART_REPLY] = {(xdrproc_t)xdr_rstart_reply},
    [REF_RSTATUS_REPLY] = {(xdrproc_t)xdr_rstatus_reply},
    [REF_SSC_INFO] = {(xdrproc_t)xdr_ssc_info},
    [REF_LOOKUP_ARGS_NAME] = {(xdrproc_t)xdr_VDX_LOOKUP_args},
    [REF_LOOKUP_ARGS_FID] = {(xdrproc_t)xdr_VDX_LOOKUP_args},
    [REF_LOOKUP_ARGS_NONE] = {(xdrproc_t)xdr_VDX_LOOKUP_args},
    [REF_LOOKUP_ARGS_NOKEY] = {(xdrproc_t)xdr_VDX_LOOKUP_args},
    [REF_LOOKUP_REPLY] = {(xdrproc_t)xdr_lookup_reply},
    [REF_VERSIONS_ARGS] = {(xdrproc_t)xdr_VDX_VERSIONS_args},
    [REF_VERSIONS_REPLY] = {(xdrproc_t)xdr_versions_reply},
    [REF_VOLUMES_ARGS] = {(xdrproc_t)xdr_VDX_VOLUMES_args},
    [REF_VOLUMES_REPLY] = {(xdrproc_t)xdr_volumes_reply},
    [REF_SAVE_REPLY] = {(xdrproc_t)xdr_save_reply},
    [REF_RETRIEVE_ARGS] = {(xdrproc_t)xdr_VDX_RETRIEVE_args},
    [REF_IDXREC6] = {(xdrproc_t)xdr_idxrec6},
    [REF_VDXFX_STAT] = {(xdrproc_t)xdr_vdxfx_stat},
    [REF_VDXFX_TIMES] = {(xdrproc_t)xdr_vdxfx_times},
};

/* Returns the bytes written to buf. A coder that fails, for instance because cap is too small,
   gives 0 whatever it had already written. */
static size_t run(xdrproc_t proc, void *obj, unsigned char *buf, size_t cap) {
    XDR x;
    xdrmem_create(&x, (char *)buf, (u_int)cap, XDR_ENCODE);
    bool_t ok = proc(&x, obj);
    size_t n = xdr_getpos(&x);
    xdr_destroy(&x);
    return ok ? n : 0;
}

/* Fixture storage: everything a fixture points to lives here. */
static ctxstart g_start;
/* These objects keep their contents from one fixture to the next, so a case that relies on a null
   link in them has to clear them first. */
static ctxstart_pools g_pools;
static val g_v[3];
static attr g_a[2];
static clist_t g_cl[2];
static rchnk_t g_rc[2];
static rlist_t g_rl[4];
static rlistp_t g_rlp;
static rs_info g_rs[2];
static ssc_info g_ssc2;
static vdx_key g_key;
static vdx_qtime g_qt;
static ssaverec g_ssr[3];
static verlist g_vl[2];
static ssreq g_sq[2];
static disposition g_disp[2];
static saveerrs g_se2;
static idasm g_id[2];
static asmrec g_ar;
static vdxname g_arname;
static quad_t g_times[3];

/* Links two list nodes: the first has two chunk nodes, one with two entries and one empty, the
   second has no chunks. The clearing ends the chains, since g_rl[1].next and g_rc[1].next stay
   null. */
static void fill_rlist(void) {
    memset(g_cl, 0, sizeof g_cl);
    g_cl[0].offset = 0x10;
    g_cl[0].length = 5;
    g_cl[0].word = -3;
    g_cl[1].offset = 64;
    g_cl[1].length = 0xffffffffu;
    g_cl[1].word = 7;
    memset(g_rc, 0, sizeof g_rc);
    g_rc[0].chunks.chunks_len = 2;
    g_rc[0].chunks.chunks_val = g_cl;
    g_rc[0].next = &g_rc[1];
    memset(g_rl, 0, sizeof g_rl);
    g_rl[0].chunks = &g_rc[0];
    g_rl[0].savetime = 0xffffffffu;
    g_rl[0].ssid = 0x23456789u;
    g_rl[0].next = &g_rl[1];
    g_rl[1].savetime = 5;
    g_rl[1].ssid = 7;
}

/* Stores the body pointer without copying, so body must outlive the record; the callers pass
   string literals. The length leaves out the terminator: "hello" gives 5. */
static void ssaverec_fill(ssaverec *r, u_int id, u_int size, int t, const char *body) {
    r->id = id;
    r->size = size;
    r->savetime = t;
    r->body.body_len = (u_int)strlen(body);
    r->body.body_val = (char *)body;
}

/* The whole union is zeroed first, so a case need set only what differs from zero. A pointer it
   leaves alone is null, which XDR codes as an absent optional. */
static void build(int f, anyrec *r) {
    memset(r, 0, sizeof *r);
    switch (f) {
    case REF_START_ARGS:
        r->start.client = REF_CLIENT;
        r->start.start.mode = REF_MODE;
        r->start.start.priority = 0;
        r->start.start.size_est = REF_SIZE;
        r->start.start.expiry = (int)REF_EXPIRY;
        r->start.start.savetime = (int)REF_SAVETIME;
        r->start.start.ssname = REF_SSNAME;
        r->start.start.level = REF_LEVEL;
        break;
    case REF_START_POOLS_ARGS:
    case REF_START_POOLS_NOATTR:
        r->pools.client = REF_CLIENT;
        r->pools.start.mode = CTX_SAVE;
        r->pools.start.size_est = REF_SIZE;
        r->pools.start.expiry = (int)REF_EXPIRY;
        r->pools.start.savetime = (int)REF_SAVETIME;
        r->pools.start.ssname = REF_SSNAME;
        r->pools.start.level = REF_LEVEL;
        /* The NOATTR variant differs just in attrs, which stays null. */
        if (f == REF_START_POOLS_ARGS) {
            memset(g_v, 0, sizeof g_v);
            memset(g_a, 0, sizeof g_a);
            g_v[0].text = "Default";
            g_v[0].next = &g_v[1];
            g_v[1].text = "Nightly";
            g_v[2].text = "p1";
            g_a[0].name = "group";
            g_a[0].values = &g_v[0];
            g_a[0].next = &g_a[1];
            g_a[1].name = "pool";
            g_a[1].values = &g_v[2];
            r->pools.start.attrs = &g_a[0];
        }
        break;
    case REF_CTXINFO_OK:
        r->info.stat.status = VDX_OK;
        r->info.sessid = 42;
        r->info.size_est = 4096;
        r->info.savetime = (int)(REF_SAVETIME + 2);
        break;
    /* The status selects the error arm of the union. The fields behind it are not zero either, so
       one that is lost or shifted after the error text would show. */
    case REF_CTXINFO_ERR:
        r->info.stat.status = VDX_ERROR;
        r->info.stat.vdxstat_u.err.code = REF_ERRCODE;
        r->info.stat.vdxstat_u.err.text = REF_ERRTEXT;
        r->info.sessid = -1;
        r->info.size_est = 77;
        r->info.savetime = (int)(REF_SAVETIME + 1);
        break;
    case REF_CTXSTATUS:
        r->status.stat.status = VDX_OK;
        r->status.size = -2048;
        r->status.files = 3;
        r->status.elapsed = 60;
        break;
    case REF_RLIST:
        fill_rlist();
        /* Copies the head node only: its chunks and next still lead into the static arrays. */
        r->rlist = g_rl[0];
        break;
    case REF_RSTART_ARGS:
        fill_rlist();
        /* rlist is a pointer to a list pointer, which gives three cases: here both levels are set,
           in the NULL fixture the outer one is null, and in the EMPTY fixture the outer one leads
           to a null list. */
        g_rlp = &g_rl[0];
        r->rstart.sessid = 9;
        r->rstart.rlist = &g_rlp;
        r->rstart.count = 2;
        break;
    case REF_RSTART_NULL_ARGS:
        r->rstart.sessid = 1;
        break;
    case REF_RSTART_EMPTY_ARGS:
        g_rlp = NULL;
        r->rstart.sessid = 2;
        r->rstart.rlist = &g_rlp;
        break;
    case REF_RSTART_REPLY:
        /* Drops the links fill_rlist may have left. Slots 2 and 3 are then separate lists of one
           node each, the reply's own and that of the second info entry; the first info entry has
           none. */
        memset(g_rl, 0, sizeof g_rl);
        memset(g_rs, 0, sizeof g_rs);
        g_rl[2].savetime = REF_SAVETIME + 3;
        g_rl[2].ssid = 11;
        g_rl[3].savetime = 1;
        g_rl[3].ssid = 12;
        g_rs[0].host = REF_MMHOST;
        g_rs[0].mmvers = 5;
        g_rs[0].recover_id = 77;
        g_rs[0].next = &g_rs[1];
        g_rs[1].host = "mm2";
        g_rs[1].mmvers = 105;
        g_rs[1].recover_id = 78;
        g_rs[1].rlist = &g_rl[3];
        r->rsr.err.code = 0;
        r->rsr.err.text = "";
        r->rsr.rlist = &g_rl[2];
        r->rsr.info = &g_rs[0];
        break;
    case REF_RSTATUS_REPLY:
        r->rst.err.code = 23005;
        r->rst.err.text = "Timed out";
        break;
    case REF_SSC_INFO:
        memset(g_rl, 0, sizeof g_rl);
        memset(&g_ssc2, 0, sizeof g_ssc2);
        g_rl[0].savetime = 2;
        g_rl[0].ssid = 21;
        g_ssc2.ssid = 22;
        r->ssc.ssid = 21;
        r->ssc.time = (int)(REF_SAVETIME + 4);
        r->ssc.rlist = &g_rl[0];
        r->ssc.next = &g_ssc2;
        break;
    case REF_LOOKUP_ARGS_NAME:
        g_key.type = VDX_KEY_NAME;
        g_key.vdx_key_u.name = "/etc/passwd";
        g_qt.type = VDX_QTIME_TIME;
        g_qt.vdx_qtime_u.time = 1234;
        r->lookup.sessid = 3;
        r->lookup.key = &g_key;
        r->lookup.qtime = g_qt;
        break;
    case REF_LOOKUP_ARGS_FID:
        g_key.type = VDX_KEY_FILEID;
        g_key.vdx_key_u.fileid.fileid_len = 5;
        /* The length bounds these bytes and leaves out the literal's closing zero. */
        g_key.vdx_key_u.fileid.fileid_val = "\1\2\3\4\5";
        r->lookup.sessid = 4;
        r->lookup.key = &g_key;
        r->lookup.qtime.type = VDX_QTIME_NONE;
        break;
    case REF_LOOKUP_ARGS_NONE:
        g_key.type = VDX_KEY_NONE;
        r->lookup.sessid = 5;
        r->lookup.key = &g_key;
        r->lookup.qtime.type = VDX_QTIME_NONE;
        break;
    case REF_LOOKUP_ARGS_NOKEY:
        r->lookup.sessid = 6;
        r->lookup.qtime.type = VDX_QTIME_TIME;
        /* As a signed int this is -16. The key stays null, unlike in the NONE fixture, where a key
           is present and its type is none. */
        r->lookup.qtime.vdx_qtime_u.time = (int)0xfffffff0u;
        break;
    case REF_LOOKUP_REPLY:
        ssaverec_fill(&g_ssr[0], 1, 2, 3, "hello");
        r->lr.stat.status = VDX_OK;
        r->lr.rec = &g_ssr[0];
        break;
    case REF_VERSIONS_ARGS:
        g_key.type = VDX_KEY_NAME;
        g_key.vdx_key_u.name = "/a";
        r->versions.sessid = 7;
        r->versions.key = &g_key;
        r->versions.qtime.type = VDX_QTIME_NONE;
        r->versions.count = 100;
        break;
    case REF_VERSIONS_REPLY:
        ssaverec_fill(&g_ssr[1], 10, 20, 30, "abc");
        memset(g_vl, 0, sizeof g_vl);
        g_vl[0].disp.code = 0;
        g_vl[0].disp.name = "first";
        g_vl[0].rec = &g_ssr[1];
        /* rec stays null here, so the array holds one version with a record and one without. */
        g_vl[1].disp.code = -1;
        g_vl[1].disp.name = "second";
        r->vr.stat.status = VDX_OK;
        r->vr.list.list_len = 2;
        r->vr.list.list_val = g_vl;
        break;
    case REF_VOLUMES_ARGS:
        g_sq[0].time = (int)(REF_SAVETIME + 5);
        g_sq[0].w1 = 1;
        g_sq[0].w2 = 2;
        g_sq[0].w3 = 3;
        g_sq[1].time = 0;
        g_sq[1].w1 = 0xffffffffu;
        g_sq[1].w2 = 0;
        g_sq[1].w3 = 9;
        r->volumes.sessid = 8;
        r->volumes.reqs.ssreqa_len = 2;
        r->volumes.reqs.ssreqa_val = g_sq;
        break;
    case REF_VOLUMES_REPLY:
        g_disp[0].code = 4;
        g_disp[0].name = "vol.001";
        r->vol.stat.status = VDX_ERROR;
        r->vol.stat.vdxstat_u.err.code = 53001;
        r->vol.stat.vdxstat_u.err.text = "busy";
        r->vol.disps.disps_len = 1;
        r->vol.disps.disps_val = g_disp;
        break;
    case REF_SAVE_REPLY:
        g_disp[1].code = 5;
        g_disp[1].name = "x";
        memset(&g_se2, 0, sizeof g_se2);
        ssaverec_fill(&g_ssr[2], 4, 5, 6, "");
        g_se2.rec = g_ssr[2];
        ssaverec_fill(&g_ssr[0], 1, 2, 3, "r1");
        r->sr.stat.status = VDX_OK;
        /* Only this head comes from the heap; its successor g_se2 is static and has a null disp.
           xdr_free must not be used on the chain, as it would follow next into static memory. */
        r->sr.errs = (saveerrs *)calloc(1, sizeof(saveerrs)); /* freed by the caller */
        r->sr.errs->disp = &g_disp[1];
        r->sr.errs->rec = g_ssr[0];
        r->sr.errs->next = &g_se2;
        break;
    case REF_RETRIEVE_ARGS:
        memset(g_rl, 0, sizeof g_rl);
        g_rl[0].savetime = REF_SAVETIME + 6;
        g_rl[0].ssid = 13;
        r->retrieve.sessid = 10;
        r->retrieve.rlist = &g_rl[0];
        break;
    case REF_IDXREC6:
        memset(g_id, 0, sizeof g_id);
        g_id[0].arg = "arg1";
        g_id[0].next = &g_id[1];
        g_id[1].arg = "arg2";
        g_arname = "uasm";
        memset(&g_ar, 0, sizeof g_ar);
        g_ar.args = &g_id[0];
        g_ar.name = &g_arname;
        /* The halves differ, 1 and 2 here, 2 and 3 in size, so a coder that swaps or drops one is
           exposed. */
        r->idx.id = 0x100000002ull;
        r->idx.size = 0x200000003ull;
        r->idx.savetime = -5;
        r->idx.appid = 25;
        r->idx.name = "/u01/file";
        r->idx.fid.fileid_len = 3;
        r->idx.fid.fileid_val = "fid";
        r->idx.ar = &g_ar;
        r->idx.cakind = 0x05281983u;
        r->idx.ca.clientattr_len = 6;
        r->idx.ca.clientattr_val = "cattr!";
        break;
    case REF_VDXFX_STAT:
        r->st.n1 = 1;
        r->st.n2 = 0xffffffffffffffffull;
        r->st.n3 = 0x100000000ull;
        break;
    case REF_VDXFX_TIMES:
        g_times[0] = 0;
        g_times[1] = -1;
        /* The low half is zero, so a cut to 32 bits would turn this value into 0. */
        g_times[2] = 0x7fffffff00000000ll;
        r->times.vdxfx_times_len = 3;
        r->times.vdxfx_times_val = g_times;
        break;
    }
}

size_t vdxref_encode(int f, unsigned char *buf, size_t cap) {
    if (f < 0 || f >= REF_COUNT)
        return 0;
    anyrec r;
    build(f, &r);
    size_t n = run(kinds[f].proc, &r, buf, cap);
    /* Has to wait until run has read errs. The rest of the record points to static storage and
       needs no release. */
    if (f == REF_SAVE_REPLY)
        free(r.sr.errs);
    return n;
}

/* Decodes n bytes as the type of fixture f and encodes the result into out; 0 means that f is out
   of range or that a step failed. For a valid f, used receives how far the decoder got, even when
   it failed, so a value below n after a success means leftover bytes. */
size_t vdxref_recode(int f, const unsigned char *in, size_t n, unsigned char *out, size_t cap,
                     size_t *used) {
    if (f < 0 || f >= REF_COUNT)
        return 0;
    /* Zeroed because an XDR decoder allocates where it finds a null pointer and otherwise writes
       through it. */
    anyrec *r = (anyrec *)calloc(1, sizeof(anyrec));
    XDR x;
    xdrmem_create(&x, (char *)in, (u_int)n, XDR_DECODE);
    bool_t ok = kinds[f].proc(&x, r);
    if (used != NULL)
        *used = xdr_getpos(&x);
    xdr_destroy(&x);
    size_t m = ok ? run(kinds[f].proc, r, out, cap) : 0;
    /* Comes after the second encoding, which reads the decoded data. It releases what the record
       points to, not the record itself, hence the free that follows. */
    xdr_free(kinds[f].proc, (char *)r);
    free(r);
    return m;
}
