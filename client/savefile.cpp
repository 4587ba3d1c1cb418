// The books of a direct save: file starts and ends, marks, index entries,
// the cut-off into continuation save sets and the closing status.
#include "client/savefile.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include "client/asdf_frame.h"
#include "client/index.h"
#include "client/mm.h"
#include "client/names.h"
#include "client/isave.h"
#include "client/vdxsess.h"
#include "rpc/xdr_stream.h"
#include "util/catalog.h"
#include "util/print.h"
#include "rpc/xdr_codec.h"

using vdx::rpc::as_proc;

VDX_BEGIN_DECLS
uint32_t Mark_interval = 524288;
}

namespace {

const char *text_of(const errinfo *e) {
    return e != nullptr && e->text != nullptr ? e->text : "";
}

// Text of a 64-bit byte count in the number ring.
const char *num(zt_uint64_t v) {
    static thread_local char ring[4][24];
    static thread_local int at = 0;
    char *b = ring[at++ & 3];
    std::snprintf(b, sizeof ring[0], "%llu", static_cast<unsigned long long>(v));
    return b;
}

const char *amount_kb(uint64_t kb, char *buf) {
    return vdx_amount(kb > 0xFFFFFFFFu ? 0xFFFFFFFFu : static_cast<uint32_t>(kb), buf);
}

// The end of a file: its debug line and, when entries are stored, its
// index entry (batched; a failure is printed once).
void log_and_index(vdx_sc *sc) {
    saverec *sr = &sc->sc_head.sf_sr;
    dprintf(2, "off %s len %s file #%lu %s\n", num(sr->sr_id), num(sr->sr_size),
            static_cast<unsigned long>(sc->sc_files), sr->sr_name != nullptr ? sr->sr_name : "");
    if (sc->sc_storeindex && sc->sc_index != nullptr) {
        errinfo *e = index_store(sc->sc_index, sr, 0);
        if (e != nullptr) {
            if (!sc->sc_index_failed)
                err_print(e);
            sc->sc_index_failed = 1;
        }
    }
}

// The header copy keeps its own copies of the name and file id; the module
// list and client attributes are not needed after the start.
void keep_header(vdx_sc *sc, const sfhead *head) {
    __zent_xdr_free(as_proc(xdr_sfhead), &sc->sc_head);
    sc->sc_head = *head;
    saverec *sr = &sc->sc_head.sf_sr;
    sr->sr_name = head->sf_sr.sr_name != nullptr ? strdup(head->sf_sr.sr_name) : nullptr;
    sr->sr_fid.fileid_len = 0;
    sr->sr_fid.fileid_val = nullptr;
    if (head->sf_sr.sr_fid.fileid_len != 0 && head->sf_sr.sr_fid.fileid_val != nullptr) {
        sr->sr_fid.fileid_val = static_cast<char *>(std::malloc(head->sf_sr.sr_fid.fileid_len));
        if (sr->sr_fid.fileid_val != nullptr) {
            std::memcpy(sr->sr_fid.fileid_val, head->sf_sr.sr_fid.fileid_val,
                        head->sf_sr.sr_fid.fileid_len);
            sr->sr_fid.fileid_len = head->sf_sr.sr_fid.fileid_len;
        }
    }
    sr->sr_ar = nullptr;
    sr->sr_cattr.clientattr_len = 0;
    sr->sr_cattr.clientattr_val = nullptr;
}

} // namespace

VDX_BEGIN_DECLS

int sf_start(sfhead *head) {
    vdx_sc *sc = vdx_getsc();
    if (head != &sc->sc_head)
        keep_header(sc, head);
    sc->sc_files += 1;
    return 1;
}

int sf_end(void) {
    vdx_t *vt = vdx_get_t();
    vdx_sc *sc = &vt->vt_sc;
    sc->sc_head.sf_sr.sr_size = sc->sc_written - sc->sc_head.sf_sr.sr_id;
    log_and_index(sc);
    const uint32_t len = static_cast<uint32_t>(sc->sc_head.sf_sr.sr_size);
    sc->sc_sincemark += len;
    if (!sc->sc_incont && sc->sc_sincemark > Mark_interval) {
        if (sc->sc_isave != nullptr) {
            immediate_mark(vt);
        } else if (xdrfr_flush(&sc->sc_xdrs) < 0) {
            if (!sc->sc_media_failed) {
                ztprintf("%s", vdx_catfmt(2, 185, "mm failed\n"));
                sc->sc_media_failed = 1;
            }
        } else if (!sc->sc_media_failed) {
            errinfo *e = mm_mark(sc->sc_mm, sc->sc_ssid, sc->sc_files);
            if (e != nullptr) {
                ztprintf("%s", vdx_catfmt(2, 186, "mm mark failed\n"));
                err_print(e);
                sc->sc_media_failed = 1;
            }
        }
        sc->sc_sincemark = 0;
    }
    return 1;
}

int vdxdmpix_sf_start(sfhead *head) {
    vdx_t *vt = vdx_get_t();
    sf_start(head);
    vt->vt_sc.sc_head.sf_sr.sr_id = vt->vt_ndmp_off;
    vt->vt_sc.sc_head.sf_sr.sr_size = vt->vt_ndmp_len;
    return 1;
}

int vdxdmpix_sf_end(void) {
    log_and_index(vdx_getsc());
    return 1;
}

bool_t savefile_fini(XDR *xdrs, int bucketless, uint32_t *checksum) {
    bool ok;
    if (bucketless) {
        // The end section; the framing wants room around the header.
        uint32_t room[6] = {0, 0, 0, 0, 0, 0};
        auto *end = reinterpret_cast<asdf_hdr *>(&room[2]);
        ok = asdf_write_section(xdrs, 0, end, nullptr) != 0;
    } else {
        bool_t more = FALSE;
        ok = __zent_xdr_bool(xdrs, &more) != 0;
    }
    uint32_t sum = checksum != nullptr ? *checksum : 0;
    if (!xdr_checksum(xdrs, &sum))
        ok = false;
    vdx_sc *sc = vdx_getsc();
    if (sc->sc_sfend != nullptr && !sc->sc_sfend())
        ok = false;
    if (!ok)
        dprintf(1, "savefile_fini failed\n");
    return ok ? TRUE : FALSE;
}

errinfo *sscont_next_saveset(vdx_t *vt) {
    vdx_sc *sc = &vt->vt_sc;
    char amount[64];
    const uint64_t kb = (sc->sc_written + 1023u) / 1024u;
    dprintf(2, "%s: save set size is %s, %lu file(s)\n", sc->sc_ssname, amount_kb(kb, amount),
            static_cast<unsigned long>(sc->sc_files));
    sc->sc_prevkb += static_cast<uint32_t>(kb);
    sc->sc_written = 0;
    sc->sc_prevfiles += sc->sc_files;
    const uint32_t ended_files = sc->sc_files;
    sc->sc_files = 0;
    if (xdrfr_flush(&sc->sc_xdrs) < 0 || sc->sc_media_failed) {
        sc->sc_media_failed = 1;
        return err_set(ERR_TYPE_SYSTEM, errno != 0 ? errno : EIO);
    }
    dprintf(1, "%s: total size is %s, %lu files, continuing\n", sc->sc_origname,
            amount_kb(sc->sc_prevkb, amount), static_cast<unsigned long>(sc->sc_prevfiles));
    sc->sc_contcount += 1;
    char name[2 * VDX_SC_NAMESIZE];
    std::snprintf(name, sizeof name, "<%u>%s", sc->sc_contcount, sc->sc_origname);
    std::snprintf(sc->sc_ssname, sizeof sc->sc_ssname, "%.63s", name);

    ss_t ss;
    std::memset(&ss, 0, sizeof ss);
    ss.ss_savetime = sc->sc_savetime + 1;
    ss.ss_client = sc->sc_client;
    ss.ss_name = sc->sc_ssname;
    ss.ss_level = sc->sc_level;
    ss.ss_count = ended_files;
    ss.ss_expiry = sc->sc_expiry;
    ssid_t id = 0;
    unsigned long long since = VDX_NO_DEADLINE;
    for (;;) {
        errinfo *e = mm_sstart(sc->sc_mm, &ss, static_cast<uint32_t>(time(nullptr)), &id);
        if (e == nullptr)
            break;
        // A media manager that stays busy past the deadline fails the save.
        if (vdx_retry_busy(e, &since)) {
            dprintf(1, "%s:%s continued mm_sstart retrying: %s\n", sc->sc_client, sc->sc_ssname,
                    text_of(e));
            zt_sleep_ms(10 * 1000);
            continue;
        }
        ztprintf(vdx_catfmt(2, 188, "%s:%s continued save start failed: %s\n"), sc->sc_client,
                 sc->sc_ssname, text_of(e));
        sc->sc_media_failed = 1;
        return e;
    }
    sc->sc_ssid = id;
    sc->sc_xdrs.x_public = reinterpret_cast<char *>(static_cast<uintptr_t>(id));
    sc->sc_savetime += 1;
    dprintf(1, "%s: continuing with ssid %lu and save time %lu\n", sc->sc_ssname,
            static_cast<unsigned long>(id), static_cast<unsigned long>(sc->sc_savetime));
    return nullptr;
}

int sscont(XDR *xdrs, int owned, char *text) {
    vdx_t *vt = vdx_get_t();
    vdx_sc *sc = &vt->vt_sc;
    if (sc->sc_media_failed) {
        dprintf(2, "sscont returning failure\n");
        return 0;
    }
    dprintf(2, "doing cut off for %s at size %s\n", sc->sc_ssname, num(sc->sc_written));
    sc->sc_incont = 1;
    if (sc->sc_sfend != nullptr)
        sc->sc_sfend();
    std::snprintf(vt->vt_contname, sizeof vt->vt_contname, VDX_CONT_FORMAT,
                  static_cast<long>(sc->sc_ssid), static_cast<long>(sc->sc_savetime));
    errinfo *e = sscont_next_saveset(vt);
    errinfo keep = {0, nullptr};
    if (e != nullptr)
        err_dup2(e, &keep);

    // The continuation header: the copy's record under the continuation name.
    saverec *sr = &sc->sc_head.sf_sr;
    bool ok = keep.code == 0;
    __zent_xdr_free(as_proc(xdr_saverec), sr);
    std::memset(sr, 0, sizeof *sr);
    if (owned) {
        sr->sr_name = strdup(vt->vt_contname);
        if (sr->sr_name == nullptr && ok) {
            err_dup2(err_set(ERR_TYPE_SYSTEM, ENOMEM), &keep);
            ok = false;
        }
    } else {
        sr->sr_name = vt->vt_contname;
    }
    sr->sr_catype = VDX_CONT_CATYPE;
    if (sc->sc_head.sf_magic == 0)
        sc->sc_head.sf_magic = SF_MAGIC_32;
    bool encoded = ok && xdr_sfhead(xdrs, &sc->sc_head);
    if (!owned)
        sr->sr_name = nullptr; // the text buffer is not the header's
    if (encoded)
        sc->sc_prevfiles -= 1; // the continuation header is not a saved file
    sc->sc_incont = 0;
    if (text != nullptr) {
        if (encoded)
            text[0] = '\0';
        else
            std::snprintf(text, VDX_SSCONT_TEXT, "%s",
                          keep.text != nullptr ? keep.text : vdx_catfmt(2, 187, "encode failed\n"));
    }
    std::free(keep.text);
    if (!encoded) {
        sc->sc_media_failed = 1;
        return 0;
    }
    return 1;
}

vdx_sc *gen_ctxstatus(vdx_sc *sc, ctxstatus *status, int flush) {
    std::memset(status, 0, sizeof *status);
    status->cs_stat.vs_status = VDXSTAT_OK;
    if (flush && sc->sc_xdrs.x_ops != nullptr) {
        xdrfr_count(&sc->sc_xdrs, nullptr);
        bool_t more = FALSE;
        if (!__zent_xdr_bool(&sc->sc_xdrs, &more) || xdrfr_flush(&sc->sc_xdrs) < 0)
            sc->sc_media_failed = 1;
    }
    const uint32_t now = static_cast<uint32_t>(time(nullptr));
    const uint32_t elapsed = now >= sc->sc_starttime ? now - sc->sc_starttime : 0;
    const uint32_t files = sc->sc_prevfiles + sc->sc_files;
    const uint64_t kb = (sc->sc_written + 1023u) / 1024u;
    if (sc->sc_prevkb != 0)
        status->cs_size = -static_cast<int32_t>(kb + sc->sc_prevkb);
    else if (sc->sc_written <= 0x7FFFFFFFu)
        status->cs_size = static_cast<int32_t>(sc->sc_written);
    else
        status->cs_size = -static_cast<int32_t>(kb);
    status->cs_files = static_cast<int32_t>(files);
    status->cs_elapsed = elapsed;
    char amount[64];
    dprintf(1, "%s:%s size %s, %lu file(s), took %3lu min %3lu sec\n", sc->sc_client,
            sc->sc_origname, amount_kb(kb + sc->sc_prevkb, amount),
            static_cast<unsigned long>(files), static_cast<unsigned long>(elapsed / 60),
            static_cast<unsigned long>(elapsed % 60));
    return sc;
}

VDX_END_DECLS
