// The session with the server daemon: connect, start (direct or through the
// daemon), end with the commit of a direct save, recover starts.
#include "client/vdxsess.h"
#include "client/isave.h"
#include "util/hostid.h"

#include <netdb.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include "client/child.h"
#include "client/names.h"
#include "client/savefile.h"
#include "client/mm_more.h"
#include "client/sessdesc.h"
#include "resdb/rap.h"
#include "resdb/zauth.h"
#include "rpc/auth.h"
#include "rpc/clnt.h"
#include "rpc/pmap.h"
#include "rpc/xdr_stream.h"
#include "util/catalog.h"
#include "util/print.h"
#include "rpc/xdr_codec.h"

using vdx::rpc::as_proc;

VDX_BEGIN_DECLS
int Use_direct = 1;
// Whether the immediate (shared-memory) form may be used: a save only when
// the server offers it, a recover whenever the media manager is on this host.
int Use_immediate = 0;
int Recv_immediate = 1;
unsigned long Vdx_busy_deadline_ms = 10UL * 60UL * 1000UL;
}

namespace {

int Do_not_use_immediate = 0;

const char *text_of(const errinfo *e) {
    return e != nullptr && e->text != nullptr ? e->text : "";
}

errinfo *no_memory() {
    return err_set(ERR_TYPE_SYSTEM, ENOMEM);
}

void copy_name(char (&dst)[VDX_SC_NAMESIZE], const char *src) {
    std::snprintf(dst, sizeof dst, "%.63s", src != nullptr ? src : "");
}

void label(CLIENT *c, const char *name) {
    if (c != nullptr)
        CLNT_CONTROL(c, CLSET_DEBUG, const_cast<char *>(name));
}

// Ask for a stream buffer of 30720 bytes, then half, then a quarter.
void stream_buffer(CLIENT *c, int request) {
    for (int size = 30720; size >= 7680; size /= 2)
        if (CLNT_CONTROL(c, request, reinterpret_cast<char *>(&size)))
            return;
}

// The value of a server attribute, or null.
const char *attr_text(attrlist list, const char *name) {
    attr *a = attrlist_find(list, name);
    return a != nullptr && a->a_values != nullptr ? a->a_values->v_text : nullptr;
}

// The session's own description added to a copy of the attributes.
errinfo *described(vdx_t *vt, attrlist attrs, int index_flag, attrlist *out) {
    vdx_sc *sc = &vt->vt_sc;
    *out = attrlist_dup(attrs);
    errinfo *e = vdx_info2attrs(vt->vt_mode, sc->sc_appid, sc->sc_client, sc->sc_ssname,
                                sc->sc_savetime, sc->sc_level, sc->sc_expiry, sc->sc_estimate,
                                index_flag, vt->vt_server, out);
    if (e != nullptr)
        *out = attrlist_free(*out);
    return e;
}

// Authenticates for a service and connects to the location the server
// names with the credential it issued; failures get the caller's words.
template <class F>
errinfo *auth_connect(const char *host, CLIENT *clnt, const char *service, attrlist attrs,
                      const char *what, F connect) {
    char *cred = nullptr;
    u_int len = 0;
    zentsvc_parms *svc = nullptr;
    errinfo *e = zent_auth(host, clnt, service, attrs, -1, nullptr, nullptr, &cred, &len, &svc);
    if (e != nullptr) {
        dprintf(1, "%s auth failed: %s\n", what, text_of(e));
        return e;
    }
    dprintf(2, "%s: prog %lu vers %lu on %s\n", what,
            static_cast<unsigned long>(svc != nullptr ? svc->zs_prog : 0),
            static_cast<unsigned long>(svc != nullptr ? svc->zs_vers : 0),
            svc != nullptr && svc->zs_host != nullptr ? svc->zs_host : "");
    zentauth_ocred oc = {len, cred};
    e = connect(svc, &oc);
    std::free(cred);
    if (e != nullptr)
        dprintf(1, "%s: connect to prog %lu vers %lu on %s failed: %s\n", what,
                static_cast<unsigned long>(svc != nullptr ? svc->zs_prog : 0),
                static_cast<unsigned long>(svc != nullptr ? svc->zs_vers : 0),
                svc != nullptr && svc->zs_host != nullptr ? svc->zs_host : "", text_of(e));
    if (svc != nullptr) {
        __zent_xdr_free(as_proc(xdr_zentsvc_parms), svc);
        std::free(svc);
    }
    return e;
}

// The 10240-byte buffer of a direct save is full (or flushed): one chunk
// call carries it with the caller's bytes behind it.
char *mm_chunk_flush(XDR *xdrs, char *buf, u_int *lenp, char *data, u_int dlen) {
    vdx_sc *sc = vdx_getsc();
    if (!sc->sc_media_failed && (*lenp != 0 || dlen != 0)) {
        chunk2_t c = {static_cast<ssid_t>(reinterpret_cast<uintptr_t>(xdrs->x_public)), *lenp, buf,
                      dlen, data};
        errinfo *e = mm_chunk2(sc->sc_mm, &c);
        if (e != nullptr) {
            sc->sc_media_failed = 1;
            err_print(e);
        }
    }
    *lenp = VDX_CHUNKSIZE;
    return sc->sc_chunkbuf;
}

errinfo *direct_save_start(vdx_t *vt) {
    vdx_sc *sc = &vt->vt_sc;
    sc->sc_media_failed = 0;
    sc->sc_written = 0;
    std::memset(&sc->sc_head, 0, sizeof sc->sc_head);
    sc->sc_ssid = VDX_NO_SSID;
    sc->sc_starttime = static_cast<uint32_t>(time(nullptr));
    ss_t ss;
    std::memset(&ss, 0, sizeof ss);
    ssid_t ssid = 0;
    errinfo *e = mm_sstart(sc->sc_mm, &ss, sc->sc_starttime, &ssid);
    if (e != nullptr) {
        mm_exit(&sc->sc_mm);
        return e;
    }
    sc->sc_savetime = ss.ss_savetime;
    sc->sc_ssid = ssid;
    // A media manager on this host may take the stream through shared
    // memory; otherwise it leaves in chunk calls.
    if (Use_immediate && (sc->sc_mm->host == nullptr || is_myname(sc->sc_mm->host, nullptr)) &&
        isave_setup(ssid)) {
        if (!xdrfr_create(&sc->sc_xdrs, nullptr, vdx_ichunk, 0)) {
            isave_cleanup(vt);
            return no_memory();
        }
        sc->sc_xdrs.x_public = reinterpret_cast<char *>(static_cast<uintptr_t>(ssid));
        xdrfr_count(&sc->sc_xdrs, &sc->sc_written);
        return nullptr;
    }
    if (sc->sc_chunkbuf == nullptr) {
        sc->sc_chunkbuf = static_cast<char *>(std::malloc(VDX_CHUNKSIZE));
        if (sc->sc_chunkbuf == nullptr)
            return no_memory();
    }
    if (!xdrfrw2_create(&sc->sc_xdrs, nullptr, mm_chunk_flush))
        return no_memory();
    sc->sc_xdrs.x_public = reinterpret_cast<char *>(static_cast<uintptr_t>(ssid));
    xdrfr_count(&sc->sc_xdrs, &sc->sc_written);
    return nullptr;
}

errinfo *direct_save_setup(vdx_t *vt, attrlist given, int index_flag) {
    vdx_sc *sc = &vt->vt_sc;
    attrlist attrs = nullptr;
    errinfo *e = described(vt, given, index_flag, &attrs);
    if (e != nullptr)
        return e;
    zentauth_parms answer;
    std::memset(&answer, 0, sizeof answer);
    e = zent_parms(vt->vt_server, vt->vt_clnt, "vdxmmd", attrs, -1, nullptr, &answer);
    if (e != nullptr)
        return e;
    attrs = answer.zp_attrs;
    answer.zp_attrs = nullptr;
    __zent_xdr_free(as_proc(xdr_zentauth_parms), &answer);

    int store = 0;
    if (index_flag == 1)
        store = SESS_INDEX_NO;
    else if (index_flag == 2)
        store = SESS_INDEX_YES;
    if (store != 0) {
        attrlist_set(&attrs, "store index entries", store == SESS_INDEX_NO ? "No" : "Yes");
    } else if (const char *v = attr_text(attrs, "store index entries"); v != nullptr) {
        dprintf(2, "%s: %s\n", "store index entries", v);
        if (strcasecmp(v, "No") == 0)
            store = SESS_INDEX_NO;
        else if (strcasecmp(v, "Yes") == 0)
            store = SESS_INDEX_YES;
    }
    sc->sc_storeindex = store != SESS_INDEX_NO;

    if (const char *v = attr_text(attrs, "SS cutoff size"); v != nullptr) {
        uint32_t kb = 0;
        if (vdx_parse_amount(v, &kb)) {
            sc->sc_cutoff = static_cast<zt_uint64_t>(kb) * 1024u;
            dprintf(1, "SS cutoff size %s from server %s\n", v, vt->vt_server);
        }
    }
    if (const char *v = attr_text(attrs, "immedate mode");
        v != nullptr && strcasecmp(v, "Yes") == 0) {
        Use_immediate = 1;
        dprintf(1, "server enabled for immediate mode\n");
    }
    if (Do_not_use_immediate)
        Use_immediate = 0;

    e = auth_connect(
        vt->vt_server, vt->vt_clnt, "vdxmmd", attrs, "save mmd",
        [&](zentsvc_parms *svc, zentauth_ocred *oc) { return mm_pconn(&sc->sc_mm, svc, oc, 0); });
    if (e != nullptr) {
        attrlist_free(attrs);
        return e;
    }
    vdx_install_callout(sc->sc_mm->client);

    if (sc->sc_storeindex) {
        e = vdx_direct_index_connect(vt, attrs, VDXFX_ST_SAVE);
        if (e != nullptr) {
            attrlist_free(attrs);
            mm_exit(&sc->sc_mm);
            return e;
        }
    }
    attrlist_free(attrs);
    e = direct_save_start(vt);
    if (e != nullptr) {
        dprintf(1, "mmsave setup failed: %s\n", text_of(e));
        vdx_index_destroy(sc);
        mm_exit(&sc->sc_mm);
        return e;
    }
    vt->vt_direct = 1;
    sc->sc_sfstart = sf_start;
    sc->sc_sfend = sf_end;
    vdx_destroy_client(&vt->vt_clnt);
    vt->vt_sessid = -1;
    dprintf(1, "ssid %lu: %s save to %s\n", static_cast<unsigned long>(sc->sc_ssid),
            sc->sc_isave != nullptr ? "immediate" : "direct",
            sc->sc_mm->host != nullptr ? sc->sc_mm->host : "localhost");
    return nullptr;
}

void check_immed_recov(vdx_t *vt, attrlist given) {
    attrlist attrs = nullptr;
    errinfo *e = described(vt, given, 0, &attrs);
    zentauth_parms answer;
    std::memset(&answer, 0, sizeof answer);
    if (e == nullptr)
        e = zent_parms(vt->vt_server, vt->vt_clnt, "vdxmmd", attrs, -1, nullptr, &answer);
    if (e != nullptr) {
        dprintf(1, "check_immed_recov err: %s\n", text_of(e));
        return;
    }
    if (const char *v = attr_text(answer.zp_attrs, "immedate mode");
        v != nullptr && strcasecmp(v, "Yes") == 0) {
        Recv_immediate = 1;
        dprintf(1, "server enabled for immediate mode\n");
    }
    __zent_xdr_free(as_proc(xdr_zentauth_parms), &answer);
}

} // namespace

VDX_BEGIN_DECLS

errinfo *vdx_no_connection(void) {
    return err_setstr(ERR_TYPE_VARDEX, 1, "%s", vdx_catfmt(2, 148, "No current connection"));
}

errinfo *vdx_rpc_error(CLIENT *clnt) {
    struct rpc_err re;
    std::memset(&re, 0, sizeof re);
    if (clnt != nullptr)
        CLNT_GETERR(clnt, &re);
    return err_set(ERR_TYPE_RPC, re.re_status);
}

int vdx_busy_code(int code) {
    return code == -13 || (code >= 0 && (code / 1000) % 10 == 3);
}

int vdx_retry_busy(const errinfo *e, unsigned long long *since) {
    if (e == nullptr || !vdx_busy_code(e->code))
        return 0;
    const unsigned long long now = zt_clock_ms();
    if (*since == VDX_NO_DEADLINE)
        *since = now;
    return now - *since < Vdx_busy_deadline_ms;
}

void vdx_install_callout(CLIENT *clnt) {
    vdx_t *vt = vdx_get_t();
    if (clnt == nullptr || vt->vt_callout.co_func == nullptr)
        return;
    struct clnt_wait w = {vt->vt_callout.co_sec, vt->vt_callout.co_usec, vt->vt_callout.co_func,
                          vt->vt_callout.co_arg};
    CLNT_CONTROL(clnt, CLSET_WAIT, reinterpret_cast<char *>(&w));
}

void vdx_destroy_client(CLIENT **clnt) {
    if (clnt != nullptr)
        vdx::rpc::destroy_client(*clnt);
}

void vdx_index_destroy(vdx_sc *sc) {
    index_free_handle(sc->sc_index);
    sc->sc_index = nullptr;
    vdx_destroy_client(&sc->sc_indexclnt);
}

errinfo *vdx_rlist_check32(const rlist_t *rlist) {
    for (const rlist_t *r = rlist; r != nullptr; r = r->rl_next) {
        bool fits = r->rl_ssid <= 0xFFFFFFFFull;
        for (const rchnk_t *c = r->rl_chunks; fits && c != nullptr; c = c->rc_next)
            for (u_int i = 0; fits && i < c->rc_count; i++)
                fits = c->rc_chunks[i].cl_offset <= 0xFFFFFFFFull &&
                       c->rc_chunks[i].cl_length <= 0xFFFFFFFFull;
        if (!fits)
            return err_setstr(ERR_TYPE_SYSTEM, EOVERFLOW,
                              "recover list of save set %llu does not fit the 32-bit protocol",
                              static_cast<unsigned long long>(r->rl_ssid));
    }
    return nullptr;
}

void vdx_t_free(vdx_t *vt) {
    if (vt == nullptr)
        return;
    vdx_sc *sc = &vt->vt_sc;
    std::free(vt->vt_workbuf);
    if (!vt->vt_ownclients)
        vdx_destroy_client(&vt->vt_clnt1);
    else
        vt->vt_clnt1 = nullptr;
    vdx_destroy_client(&vt->vt_clnt2);
    vdx_destroy_client(&vt->vt_clnt);
    if (sc->sc_xdrs.x_ops != nullptr)
        XDR_DESTROY(&sc->sc_xdrs);
    isave_cleanup(vt);
    std::free(vt->vt_server);
    std::free(sc->sc_chunkbuf);
    __zent_xdr_free(as_proc(xdr_sfhead), &sc->sc_head);
    vdx_index_destroy(sc);
    mm_exit(&sc->sc_mm);
    // The cached resource database belongs to its own module, which has no
    // handle type in this build yet.
    vt->vt_rdb = nullptr;
    vallist_free(vt->vt_bcast);
    vdx_destroy_client(&vt->vt_execclnt);
    std::free(vt->vt_exechost);
    if (Global_vdx_t_varp == vt)
        Global_vdx_t_varp = nullptr;
    std::free(vt);
}

void vdx_exit(void) {
    vdx_t *vt = vdx_get_t();
    vdx_sc *sc = &vt->vt_sc;
    vdx_destroy_client(&vt->vt_clnt);
    std::free(vt->vt_server);
    vt->vt_server = nullptr;
    if (vt->vt_direct) {
        if (vt->vt_mode == CTX_SAVE && sc->sc_ssid != VDX_NO_SSID) {
            if (sc->sc_xdrs.x_ops != nullptr) {
                // Whatever is still buffered belongs to a save that was not
                // committed: drop it rather than send it.
                sc->sc_media_failed = 1;
                XDR_DESTROY(&sc->sc_xdrs);
            }
            mm_exit(&sc->sc_mm);
        }
        vdx_index_destroy(sc);
    }
    mm_exit(&sc->sc_mm);
    std::free(sc->sc_chunkbuf);
    // The stream's buffers lie in the area: it goes first.
    if (sc->sc_isave != nullptr && sc->sc_xdrs.x_ops != nullptr)
        XDR_DESTROY(&sc->sc_xdrs);
    isave_cleanup(vt);
    __zent_xdr_free(as_proc(xdr_sfhead), &sc->sc_head); // the header copy's own texts
    vdx_sc_init(sc);
    vt->vt_direct = 0;
    vt->vt_magic1 = 0;
    vt->vt_volumes = 0;
    vt->vt_sessid = -1;
    std::memset(&vt->vt_callout, 0, sizeof vt->vt_callout);
}

errinfo *vdx_init(const char *server) {
    vdx_t *vt = vdx_get_t();
    if (vt->vt_clnt != nullptr || vt->vt_direct)
        return err_setstr(ERR_TYPE_VARDEX, 2001, "%s",
                          vdx_catfmt(2, 8, "Connection already initiated"));
    if (server == nullptr || *server == '\0')
        server = "localhost";
    if (vdx::util::host_family(server) < 0)
        return err_setstr(ERR_TYPE_VARDEX, 1, vdx_catfmt(2, 960, "%s is not a known host name"),
                          server);
    vdx_callout keep = vt->vt_callout;
    vdx_exit();
    vt->vt_callout = keep;
    vt->vt_server = strdup(server);
    if (vt->vt_server == nullptr)
        return no_memory();
    CLIENT *c = clnt_buf_create(server, VDXPROG, VDXVERS, nullptr, VDX_SENDSIZE, VDX_RECVSIZE);
    if (c == nullptr)
        return err_setstr(ERR_TYPE_RPC, RPC_SYSTEMERROR, "%s",
                          __zent_clnt_spcreateerror(
                              vdx_catfmt(2, 2, "RPC cannot make a procedure call: Create failed")));
    CLNT_CONTROL(c, CLSET_TIMEOUT, nullptr);
    int one = 1;
    CLNT_CONTROL(c, CLSET_NONBLOCK, reinterpret_cast<char *>(&one));
    vt->vt_clnt = c;
    vdx_install_callout(c);
    zent_authinit(nullptr, "vdxd", -1, nullptr);
    auth_create_default(c, nullptr, nullptr, 0);
    if (!clntvdx_null_2(c)) {
        errinfo *e = vdx_rpc_error(c);
        vdx_destroy_client(&vt->vt_clnt);
        return e;
    }
    return nullptr;
}

errinfo *vdx_direct_index_connect(vdx_t *vt, attrlist given, int stype) {
    vdx_sc *sc = &vt->vt_sc;
    attrlist attrs = attrlist_dup(given);
    attrlist_set(&attrs, "auth index preferred version", index_vers_str());
    errinfo *e = auth_connect(vt->vt_server, vt->vt_clnt, "vdxindexd", attrs, "save index",
                              [&](zentsvc_parms *svc, zentauth_ocred *oc) {
                                  vdx_index_destroy(sc);
                                  return index_pconn(svc, oc, &sc->sc_indexclnt);
                              });
    attrlist_free(attrs);
    if (e != nullptr)
        return e;
    vdx_install_callout(sc->sc_indexclnt);
    e = index_start(sc->sc_indexclnt, sc->sc_client, sc->sc_appid, static_cast<vdxfx_stype>(stype),
                    0, &sc->sc_index);
    if (e != nullptr) {
        vdx_destroy_client(&sc->sc_indexclnt);
        dprintf(1, "index start failed: %s\n", text_of(e));
    }
    return e;
}

errinfo *vdx_start(const char *client, const char *name, uint32_t appid, int mode, int priority,
                   uint32_t expiry, uint32_t *savetime, uint32_t *esize, int level, attrlist attrs,
                   int index_flag, int *direct) {
    vdx_t *vt = vdx_get_t();
    vdx_sc *sc = &vt->vt_sc;
    if (vt->vt_clnt == nullptr)
        return vdx_no_connection();
    copy_name(sc->sc_client, client);
    copy_name(sc->sc_origname, name);
    copy_name(sc->sc_ssname, name);
    vt->vt_mode = mode;
    sc->sc_expiry = expiry;
    sc->sc_level = level;
    sc->sc_appid = appid;
    vt->vt_direct = 0;
    sc->sc_storeindex = index_flag == 1 ? 0 : 1;
    const uint32_t suggested = savetime != nullptr ? *savetime : 0;
    sc->sc_savetime = suggested;
    sc->sc_estimate = esize != nullptr ? *esize : 0;

    const bool zent_flavour =
        vt->vt_clnt->cl_auth != nullptr && vt->vt_clnt->cl_auth->ah_cred.oa_flavor > 2;
    bool started = false;
    if (Use_direct && mode == CTX_SAVE && zent_flavour) {
        errinfo *e = direct_save_setup(vt, attrs, index_flag);
        if (e == nullptr) {
            started = true;
        } else if (ERR_TYPE(e->code) == ERR_TYPE_RPC &&
                   (e->code % 1000 == RPC_PROCUNAVAIL || e->code % 1000 == RPC_AUTHERROR)) {
            dprintf(3, "server %s does not support direct saves\n", vt->vt_server);
            dprintf(1, "using indirect saves\n");
        } else {
            dprintf(2, "direct save returns: %s\n", text_of(e));
            return e;
        }
    }
    ctxinfo info;
    std::memset(&info, 0, sizeof info);
    bool have_info = false;
    if (!started) {
        attrlist sattrs = nullptr;
        if (Use_direct && mode == CTX_BROWSE && zent_flavour) {
            if (described(vt, attrs, index_flag, &sattrs) == nullptr &&
                vdx_direct_index_connect(vt, sattrs, VDXFX_ST_BROWSE) == nullptr) {
                vt->vt_direct = 1;
                check_immed_recov(vt, attrs);
            } else {
                dprintf(1, "no direct browsing to server %s\n", vt->vt_server);
            }
            sattrs = attrlist_free(sattrs);
        }
        if (mode == CTX_CONSOLIDATE) {
            errinfo *e = described(vt, attrs, index_flag, &sattrs);
            if (e != nullptr)
                return e;
        }
        ctxstart_pools sp;
        sp.cs_mode = static_cast<ctxmode>(mode);
        sp.cs_priority = static_cast<ctxpriority>(priority);
        sp.cs_size = sc->sc_estimate;
        sp.cs_expiry = expiry;
        sp.cs_savetime = suggested;
        sp.cs_name = sc->sc_ssname;
        sp.cs_level = static_cast<u_int>(level + 3);
        sp.cs_attrs = sattrs != nullptr ? sattrs : attrs;
        if (mode == CTX_SAVE)
            stream_buffer(vt->vt_clnt, CLSET_SNDBUF);
        else if (mode == CTX_BROWSE)
            stream_buffer(vt->vt_clnt, CLSET_RCVBUF);
        unsigned long long since = VDX_NO_DEADLINE;
        ctxinfo *r = nullptr;
        for (;;) {
            r = clntvdx_start_pools_2(sc->sc_client, &sp, vt->vt_clnt, &info);
            if (r != nullptr)
                break;
            struct rpc_err re;
            std::memset(&re, 0, sizeof re);
            CLNT_GETERR(vt->vt_clnt, &re);
            if (re.re_status == RPC_PROCUNAVAIL && mode != CTX_CLONE && mode != CTX_CONSOLIDATE &&
                mode != CTX_REPACK && !(mode == CTX_SAVE && appid == 3)) {
                ctxstart st = {sp.cs_mode,     sp.cs_priority, sp.cs_size, sp.cs_expiry,
                               sp.cs_savetime, sp.cs_name,     sp.cs_level};
                r = clntvdx_start_2(sc->sc_client, &st, vt->vt_clnt, &info);
                if (r != nullptr)
                    break;
            }
            errinfo *e = vdx_rpc_error(vt->vt_clnt);
            if (!vdx_retry_busy(e, &since)) {
                attrlist_free(sattrs);
                return e;
            }
        }
        attrlist_free(sattrs);
        if (info.ci_stat.vs_status != VDXSTAT_OK) {
            errinfo *e = rap_seterr(&info.ci_stat.vs_err);
            __zent_xdr_free(as_proc(xdr_ctxinfo), &info);
            return e;
        }
        if (!clntvdx_null_2(vt->vt_clnt)) {
            __zent_xdr_free(as_proc(xdr_ctxinfo), &info);
            return vdx_rpc_error(vt->vt_clnt);
        }
        sc->sc_savetime = info.ci_savetime;
        vt->vt_sessid = info.ci_sessid;
        have_info = true;
    }
    if (have_info) {
        sc->sc_estimate = info.ci_size;
        if (esize != nullptr)
            *esize = info.ci_size;
        __zent_xdr_free(as_proc(xdr_ctxinfo), &info);
    }
    if (savetime != nullptr)
        *savetime = sc->sc_savetime;
    if (direct != nullptr)
        *direct = vt->vt_direct;
    vt->vt_magic1 = !vt->vt_direct;

    if (mode == CTX_SAVE && suggested != 0) {
        const unsigned long now = static_cast<unsigned long>(time(nullptr));
        const unsigned long approved = sc->sc_savetime;
        if (approved > suggested && approved > now) {
            unsigned long diff = approved - now;
            if (diff < 1000) {
                dprintf(1, "snoozing %lu seconds to sync up with approved save time...\n", diff);
                snooze(static_cast<unsigned int>(diff));
            } else {
                ztprintf(vdx_catfmt(2, 149,
                                    "outrageous time difference of %lu between now %lu,\n"
                                    "suggested time %lu, and approved time %lu?\n"),
                         diff, now, static_cast<unsigned long>(suggested), approved);
            }
        } else if (approved <= now) {
            dprintf(2, "approved time %lu is not beyond current time %lu\n", approved, now);
        }
    }
    if (vt->vt_clnt != nullptr)
        label(vt->vt_clnt, "vdxclnt");
    return nullptr;
}

errinfo *vdx_end(ctxstatus *status) {
    vdx_t *vt = vdx_get_t();
    vdx_sc *sc = &vt->vt_sc;
    errinfo *e = nullptr;
    errinfo keep = {0, nullptr};
    if (sc->sc_index != nullptr) {
        e = index_end(sc->sc_index, VDXFX_END_NORMAL);
        sc->sc_index = nullptr;
        if (e != nullptr)
            err_dup2(e, &keep);
    }
    if (vt->vt_direct && vt->vt_mode == CTX_SAVE) {
        if (sc->sc_ssid == VDX_NO_SSID) {
            std::free(keep.text);
            return vdx_no_connection();
        }
        ctxstatus local;
        std::memset(&local, 0, sizeof local);
        ctxstatus *st = status != nullptr ? status : &local;
        gen_ctxstatus(sc, st, 1);
        // Data that never reached the media manager makes the save set
        // incomplete: it is not committed, whatever the index did.
        if (sc->sc_media_failed) {
            if (keep.text == nullptr && keep.code == 0) {
                e = err_setstr(ERR_TYPE_VARDEX, 1, "%s", vdx_catfmt(2, 150, "mm save failure"));
                err_dup2(e, &keep);
            }
        } else {
            errinfo *m = mm_send(sc->sc_mm, sc->sc_ssid, 0, sc->sc_prevfiles + sc->sc_files);
            if (m != nullptr && keep.code == 0 && keep.text == nullptr)
                err_dup2(m, &keep);
        }
        if (keep.code != 0 || keep.text != nullptr) {
            st->cs_stat.vs_status = VDXSTAT_ERROR;
            st->cs_stat.vs_err.code = keep.code;
            // Only a caller's status keeps the text.
            st->cs_stat.vs_err.text =
                keep.text != nullptr && st != &local ? strdup(keep.text) : nullptr;
        }
    } else if (vt->vt_sessid != -1) {
        if (vt->vt_clnt == nullptr) {
            std::free(keep.text);
            return vdx_no_connection();
        }
        ctxstatus local;
        ctxstatus *st = status != nullptr ? status : &local;
        std::memset(st, 0, sizeof *st);
        if (clntvdx_end_2(vt->vt_sessid, vt->vt_clnt, st) == nullptr) {
            if (keep.code == 0) {
                errinfo *r = vdx_rpc_error(vt->vt_clnt);
                err_dup2(r, &keep);
            }
        } else if (st->cs_stat.vs_status != VDXSTAT_OK) {
            if (keep.code == 0)
                err_dup2(&st->cs_stat.vs_err, &keep);
            __zent_xdr_free(as_proc(xdr_ctxstatus), st);
            st->cs_stat.vs_status = VDXSTAT_ERROR;
        } else {
            label(vt->vt_clnt, nullptr);
        }
        if (st == &local)
            __zent_xdr_free(as_proc(xdr_ctxstatus), st);
    }
    vdx_exit();
    if (keep.code == 0 && keep.text == nullptr)
        return nullptr;
    e = rap_seterr(&keep);
    std::free(keep.text);
    return e;
}

errinfo *vdx_index_end(void) {
    vdx_sc *sc = vdx_getsc();
    if (sc->sc_index == nullptr)
        return nullptr;
    errinfo *e = index_end(sc->sc_index, VDXFX_END_ABORT);
    sc->sc_index = nullptr;
    return e;
}

rstart_reply *vdx_rstart_call(int32_t sessid, rlist_t **rlist, u_int count, CLIENT *clnt,
                              rstart_reply *reply) {
    if (reply == nullptr || clnt == nullptr)
        return nullptr;
    std::memset(reply, 0, sizeof *reply);
    VDX_RSTART64_args a = {sessid, rlist, count};
    struct timeval tv = {VDX_STUB_TIMEOUT, 0};
    if (CLNT_CALL(clnt, VDXPROC_RSTART32, as_proc(xdr_VDX_RSTART64_args), &a,
                  as_proc(xdr_rstart_reply), reply, tv) != RPC_SUCCESS) {
        __zent_xdr_free(as_proc(xdr_rstart_reply), reply);
        std::memset(reply, 0, sizeof *reply);
        return nullptr;
    }
    return reply;
}

errinfo *vdx_rstart(rlist_t *rlist, u_int count, rstart_reply *reply) {
    vdx_t *vt = vdx_get_t();
    if (vt->vt_clnt == nullptr)
        return vdx_no_connection();
    if (errinfo *e = vdx_rlist_check32(rlist); e != nullptr)
        return e;
    vt->vt_recov32 = 1;
    if (vdx_rstart_call(vt->vt_sessid, &rlist, count, vt->vt_clnt, reply) == nullptr)
        return vdx_rpc_error(vt->vt_clnt);
    return nullptr;
}

errinfo *vdx_bind_recov_mm(rs_info *info, int authenticated, const char *server, const char *client,
                           unsigned long index_ns) {
    if (info == nullptr)
        return err_set(ERR_TYPE_SYSTEM, EINVAL);
    vdx_t *vt = vdx_get_t();
    vdx_sc *sc = &vt->vt_sc;
    const char *host = server;
    if (info->rs_host != nullptr && *info->rs_host != '\0') {
        host = info->rs_host;
        dprintf(1, "recover from media manager on %s\n", host);
    }
    errinfo *e = nullptr;
    if (!authenticated) {
        mm_version(&sc->sc_mm, info->rs_vers);
        e = mm_server(sc->sc_mm, host);
        if (e == nullptr)
            e = mm_null_old(sc->sc_mm);
    } else {
        char rid[24], vers[24];
        std::snprintf(rid, sizeof rid, "%lu", static_cast<unsigned long>(info->rs_recover_id));
        std::snprintf(vers, sizeof vers, "%lu", static_cast<unsigned long>(info->rs_vers));
        attrlist attrs = attrlist_build("auth mode", "recover", nullptr, "auth server",
                                        server != nullptr ? server : "", nullptr, "auth index",
                                        client != nullptr ? client : "", nullptr, "auth id", rid,
                                        nullptr, "auth version", vers, nullptr, nullptr);
        idxns2attrs(index_ns, &attrs);
        e = auth_connect(host, nullptr, "vdxmmd", attrs, "direct recover mmd",
                         [&](zentsvc_parms *svc, zentauth_ocred *oc) {
                             mm_exit(&sc->sc_mm);
                             return mm_pconn(&sc->sc_mm, svc, oc, 0);
                         });
        attrlist_free(attrs);
    }
    if (e == nullptr && sc->sc_mm != nullptr)
        vdx_install_callout(sc->sc_mm->client);
    return e;
}

void vdx_set_callout(clnt_waitfn_t func, void *arg, int32_t sec, int32_t usec) {
    vdx_t *vt = vdx_get_t();
    vt->vt_callout.co_func = func;
    vt->vt_callout.co_arg = arg;
    vt->vt_callout.co_sec = sec;
    vt->vt_callout.co_usec = usec;
    vdx_install_callout(vt->vt_clnt);
    if (vt->vt_sc.sc_mm != nullptr)
        vdx_install_callout(vt->vt_sc.sc_mm->client);
    vdx_install_callout(vt->vt_sc.sc_indexclnt);
}

void set_do_not_use_immediate(int flag) {
    Do_not_use_immediate = flag;
}

VDX_END_DECLS
