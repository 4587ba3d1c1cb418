/* Stand-in for the backup server: the server daemon (program 390103
 * version 2) with its authentication procedures and the flavour-30013
 * check of incoming calls. */
#include "standin.h"

#include <strings.h>

#include <algorithm>
#include <cctype>

namespace standin {

/* Every flavour-30013 credential is accepted; replies carry AUTH_NONE. */
enum auth_stat auth_zent(struct svc_req *, struct rpc_msg *) {
    return AUTH_OK;
}

/* The body is {kind, counted blob}; kind 0 carries a blob this server
 * issued, whose header holds its serial number. */
const CredInfo *cred_of(const struct svc_req *rq) {
    // The length test comes before any read. Two 4-byte words precede the blob and its header
    // takes 16 bytes, so with 24 bytes present the furthest read below, word(12), stays inside the
    // body.
    if (rq->rq_cred.oa_flavor != 30013 || rq->rq_cred.oa_length < 8 + 16)
        return nullptr;
    const unsigned char *b = reinterpret_cast<const unsigned char *>(rq->rq_cred.oa_base);
    // Reads a big-endian 32-bit number byte by byte, so the body needs no alignment: bytes 00 00
    // 01 02 give 258.
    auto word = [&](size_t at) {
        return static_cast<uint32_t>(b[at]) << 24 | static_cast<uint32_t>(b[at + 1]) << 16 |
               static_cast<uint32_t>(b[at + 2]) << 8 | b[at + 3];
    };
    // word(4) is the blob's own length. It must cover the header and fit in what follows the two
    // words; the subtraction cannot wrap because the length is at least 24 here.
    if (word(0) != 0 || word(4) < 16 || word(4) > rq->rq_cred.oa_length - 8)
        return nullptr;
    // The serial sits 4 bytes into the blob, where issue_cred puts it. It is read as a plain
    // number, so the coding issue_cred applied to the whole blob must already be undone. The
    // result points into g_state.creds and must not outlive its entry.
    auto it = g_state.creds.find(word(8 + 4));
    return it == g_state.creds.end() ? nullptr : &it->second;
}

// issue_cred stores attribute names in lower case, so pass the name in lower case. An empty result
// can mean no known credential, no such attribute or an empty value; callers cannot tell these
// apart.
std::string cred_attr(const struct svc_req *rq, const char *name) {
    const CredInfo *c = cred_of(rq);
    if (!c)
        return "";
    auto it = c->attrs.find(name);
    return it == c->attrs.end() ? "" : it->second;
}

// Writes the number high byte first, the order cred_of reads back: 390103 becomes 00 05 F3 D7.
static void put32(unsigned char *p, uint32_t v) {
    p[0] = static_cast<unsigned char>(v >> 24);
    p[1] = static_cast<unsigned char>(v >> 16);
    p[2] = static_cast<unsigned char>(v >> 8);
    p[3] = static_cast<unsigned char>(v);
}

/* A credential for a service: 16 header bytes {issue time, serial, program,
 * version}, the issuing server's name as an XDR string, then the asking
 * process's parameters coded with the key; the whole blob is coded with the
 * key once more for the wire.  Kept below 400 bytes, the limit of a
 * standard RPC authentication body, with room for its own framing. */
static zentauth_ocred *issue_cred(Arena &a, const zentauth_parms *who, const std::string &service,
                                  unsigned long prog, unsigned long vers) {
    // Counts over the life of the process, so the first credential carries serial 1. The serial is
    // the link between a blob held by a client and its entry in g_state.creds.
    static uint32_t serial = 0;
    CredInfo info;
    info.service = service;
    // Gathers the attributes of the whole parameter chain, taking only the first value of each.
    // emplace does not overwrite, so a later duplicate cannot replace an earlier value.
    for (const zentauth_parms *p = who; p; p = p->next)
        for (const attr *at = p->attrs; at; at = at->next)
            if (at->name && at->values && at->values->text) {
                std::string n = at->name;
                // Lower case makes later lookups independent of the client's spelling. The cast to
                // unsigned char is needed because tolower is undefined for negative char values.
                for (char &c : n)
                    c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
                info.attrs.emplace(n, at->values->text);
            }
    // Filed under the number that the ++serial below will write into the header. The two must stay
    // in step, or cred_of would find another credential's entry or none.
    g_state.creds[serial + 1] = info;
    // With the kind and length words in front, a full blob makes a body of 388 bytes.
    constexpr size_t kMax = 380;
    unsigned char *blob = a.make<unsigned char>(kMax);
    put32(blob, static_cast<uint32_t>(now32()));
    put32(blob + 4, ++serial);
    put32(blob + 8, static_cast<uint32_t>(prog));
    put32(blob + 12, static_cast<uint32_t>(vers));
    size_t len = 16;
    XDR x;
    xdrmem_create(&x, reinterpret_cast<char *>(blob + 16), static_cast<u_int>(kMax - 16),
                  XDR_ENCODE);
    // Cut to the same 255 that bounds xdr_string, which would otherwise fail on a longer name. At
    // that length the string takes 4 + 255 + 1 padding = 260 bytes, leaving 380 - 16 - 260 = 104
    // for the parameters.
    char *host = a.str(g_cfg.host.substr(0, 255));
    if (!xdr_string(&x, &host, 255)) {
        xdr_destroy(&x);
        return nullptr;
    }
    len += xdr_getpos(&x);
    xdr_destroy(&x);
    if (who) {
        /* who is asking, without the open-ended parts */
        zentauth_parms p = *who;
        // Gives a null string an empty one in its place, because xdr_string cannot encode a null
        // pointer, and bounds each field to 64 characters to save space. The edits go to the copy
        // p, so the caller's parameters stay as they were.
        auto cut = [&](char *s) { return a.str(std::string(s ? s : "").substr(0, 64)); };
        p.nskind = cut(p.nskind);
        p.domain = cut(p.domain);
        p.host = cut(p.host);
        p.user = cut(p.user);
        p.groups.groups_len = 0;
        p.groups.groups_val = nullptr;
        p.attrs = nullptr;
        // Ends the list here, so that only the first parameter set is encoded and not the whole
        // chain.
        p.next = nullptr;
        XDR y;
        xdrmem_create(&y, reinterpret_cast<char *>(blob + len), static_cast<u_int>(kMax - len),
                      XDR_ENCODE);
        // If the parameters do not fit in the remaining space, len is left alone. The partial
        // encoding is then dropped and the credential goes out with just the header and the server
        // name.
        if (xdr_zentauth_parms(&y, &p)) {
            size_t n = xdr_getpos(&y);
            // This part is coded here on its own and again with the whole blob below, so it
            // carries two passes. The inner pass has to come first, while its bytes are still
            // plain XDR.
            code_cred(blob + len, n, g_cfg.key);
            len += n;
        }
        xdr_destroy(&y);
    }
    code_cred(blob, len, g_cfg.key);
    // The structure and its blob both come from the arena, so the credential is usable only until
    // the arena goes, which must be after the reply is sent.
    zentauth_ocred *c = a.make<zentauth_ocred>();
    c->zentauth_ocred_len = static_cast<u_int>(len);
    c->zentauth_ocred_val = reinterpret_cast<char *>(blob);
    return c;
}

// Each service is placed on this server's own host over tcp; only the program and version differ
// between services.
static zentsvc_parms *location(Arena &a, unsigned long prog, unsigned long vers) {
    zentsvc_parms *s = a.make<zentsvc_parms>();
    s->host = a.str(g_cfg.host);
    s->prog = static_cast<u_int>(prog);
    s->vers = static_cast<u_int>(vers);
    s->transport = a.str("tcp");
    return s;
}

// Finds the first attribute in the chain with this name, ignoring case, and returns its first
// value. A match without a value is passed over and the search goes on; an empty string means
// nothing was found.
static std::string attr_value(const zentauth_parms *p, const char *name) {
    for (; p; p = p->next)
        for (const attr *at = p->attrs; at; at = at->next)
            if (at->name && strcasecmp(at->name, name) == 0 && at->values && at->values->text)
                return at->values->text;
    return "";
}

// Sets the status together with the error because the status selects which arm of the reply union
// is encoded. Setting one without the other would send the wrong arm.
static void refuse(rap_status &status, errinfo &err, Arena &a, int code, const std::string &text) {
    status = RAP_ERROR;
    err = make_err(a, code, text);
}
static void refuse(zentauth_reply &r, Arena &a, int code, const std::string &text) {
    refuse(r.status, r.zentauth_reply_u.err, a, code, text);
}

// Returns true when the procedure was one of those handled here, in which case the call has been
// answered, if only with an RPC error. False means nothing was sent and the caller must answer.
// prog only tells fault_busy which program was called.
bool serve_zent(struct svc_req *rq, SVCXPRT *xprt, unsigned long prog) {
    const unsigned long proc = rq->rq_proc;
    // Takes the status and error separately so that it serves both the credential and the
    // parameter replies. On true the error reply is already filled in and the handler must stop.
    auto busy = [&](rap_status &status, errinfo &err, Arena &a) {
        if (!fault_busy(prog, proc))
            return false;
        refuse(status, err, a, kBusyCode, "authentication service busy");
        return true;
    };
    if (proc == ZENT_AUTH) {
        serve<ZENT_AUTH_args, zentauth_reply>(
            xprt, XP(xdr_ZENT_AUTH_args), XP(xdr_zentauth_reply),
            [&](ZENT_AUTH_args &in, zentauth_reply &r, Arena &a) {
                std::string svc = in.service ? in.service : "";
                note("ZENT_AUTH `%s'\n", svc.c_str());
                if (busy(r.status, r.zentauth_reply_u.err, a))
                    return true;
                // Tested before the name is looked up, so a service the table below knows can be
                // refused too.
                if (fault_refused(svc)) {
                    refuse(r, a, kRefuseCode, "service `" + svc + "' refused");
                    return true;
                }
                unsigned long sprog = 0, svers = 0;
                if (svc == "vdxmmdbd") {
                    sprog = MMDBPROG;
                    svers = mmdb_location_version();
                } else if (svc == "vdxmmd") {
                    sprog = MMPROG;
                    svers = MMVERS;
                } else if (svc == "vdxindexd") {
                    sprog = VDXFXPROG;
                    // Only the exact value "5" selects VDXFXVERS. A missing attribute or any other
                    // value selects VDXFXVERS6.
                    svers = attr_value(in.parms, "auth index preferred version") == "5"
                                ? VDXFXVERS
                                : VDXFXVERS6;
                } else if (svc == "vdxexec") {
                    sprog = EXECPROG;
                    svers = EXECVERS;
                } else if (svc == "vdxd" || svc == "vdxstat") {
                    sprog = VDXPROG;
                    svers = VDXVERS;
                } else {
                    refuse(r, a, kRefuseCode, "no service `" + svc + "'");
                    return true;
                }
                // in.parms may be null; the credential then has no attributes and no parameter
                // part.
                zentauth_ocred *cred = issue_cred(a, in.parms, svc, sprog, svers);
                if (!cred) {
                    refuse(r, a, kRefuseCode, "cannot issue a credential");
                    return true;
                }
                r.status = RAP_SUCCESS;
                r.zentauth_reply_u.ok.cred = cred;
                /* the server daemon's own credential names no location */
                r.zentauth_reply_u.ok.svc = sprog == VDXPROG ? nullptr : location(a, sprog, svers);
                return true;
            });
        return true;
    }
    if (proc == ZENT_REAUTH) {
        serve<ZENT_REAUTH_args, zentauth_reply>(
            xprt, XP(xdr_ZENT_REAUTH_args), XP(xdr_zentauth_reply),
            [&](ZENT_REAUTH_args &in, zentauth_reply &r, Arena &a) {
                if (busy(r.status, r.zentauth_reply_u.err, a))
                    return true;
                // 16 bytes is the bare header, so a credential with nothing after it counts as
                // absent.
                if (!in.cred || in.cred->zentauth_ocred_len <= 16) {
                    refuse(r, a, kRefuseCode, "no credential to renew");
                    return true;
                }
                r.status = RAP_SUCCESS;
                // The renewed credential is for vdxd whatever the old one named. With no
                // parameters passed, it has no attributes, and cred_attr returns an empty string
                // for it.
                r.zentauth_reply_u.ok.cred = issue_cred(a, nullptr, "vdxd", VDXPROG, VDXVERS);
                r.zentauth_reply_u.ok.svc = nullptr;
                return true;
            });
        return true;
    }
    if (proc == ZENT_PARMS) {
        // This case decodes and replies by hand, because one of its outcomes is an RPC-level error
        // and not a reply body.
        if (fault_no_direct()) {
            /* Only the media manager's parameters matter for a direct save;
             * without them the client takes the indirect road. */
            ZENT_PARMS_args in;
            // The XDR decoder allocates storage only where it finds null pointers, so the
            // arguments must start out zeroed.
            std::memset(&in, 0, sizeof in);
            bool ok = svc_getargs(xprt, XP(xdr_ZENT_PARMS_args), reinterpret_cast<caddr_t>(&in));
            // Worked out before svc_freeargs, which releases the string in.service points to.
            bool mmd = ok && in.service && std::string(in.service) == "vdxmmd";
            svc_freeargs(xprt, XP(xdr_ZENT_PARMS_args), reinterpret_cast<caddr_t>(&in));
            if (!ok) {
                svcerr_decode(xprt);
                return true;
            }
            if (mmd) {
                svcerr_noproc(xprt);
                return true;
            }
            zentparms_reply r;
            std::memset(&r, 0, sizeof r);
            // Declared outside the reply call because the error built by refuse uses it; it has to
            // live until svc_sendreply has encoded the reply.
            Arena a;
            refuse(r.status, r.zentparms_reply_u.err, a, kRefuseCode, "no parameters");
            svc_sendreply(xprt, XP(xdr_zentparms_reply), reinterpret_cast<caddr_t>(&r));
            return true;
        }
        serve<ZENT_PARMS_args, zentparms_reply>(
            xprt, XP(xdr_ZENT_PARMS_args), XP(xdr_zentparms_reply),
            [&](ZENT_PARMS_args &in, zentparms_reply &r, Arena &a) {
                std::string svc = in.service ? in.service : "";
                note("ZENT_PARMS `%s'\n", svc.c_str());
                if (busy(r.status, r.zentparms_reply_u.err, a))
                    return true;
                if ((svc != "vdxmmd" && svc != "vdxindexd" && svc != "vdxstat") ||
                    fault_refused(svc)) {
                    refuse(r.status, r.zentparms_reply_u.err, a, kRefuseCode,
                           "no parameters for `" + svc + "'");
                    return true;
                }
                zentauth_parms &p = r.zentparms_reply_u.parms;
                r.status = RAP_SUCCESS;
                p.time1 = p.time2 = now32();
                p.nskind = a.str("");
                p.domain = a.str("");
                p.host = a.str(g_cfg.host);
                p.user = a.str("");
                if (svc == "vdxmmd") {
                    /* The session's description comes back with the
                     * server's own settings, so that the credential issued
                     * next names the client and the save set. */
                    auto v = attrs_from_wire(in.parms ? in.parms->attrs : nullptr);
                    // Replaces all values of an attribute whose name matches without regard to
                    // case, keeping the client's spelling, or appends a new one. If the client
                    // sent "Store Index Entries", that entry gets the server's value and no second
                    // one is added.
                    auto set = [&](const std::string &name, const std::string &value) {
                        for (auto &kv : v)
                            if (strcasecmp(kv.first.c_str(), name.c_str()) == 0) {
                                kv.second = {value};
                                return;
                            }
                        v.push_back({name, {value}});
                    };
                    set("store index entries", g_cfg.index_entries);
                    // An empty setting leaves whatever the client sent for this attribute
                    // unchanged.
                    if (!g_cfg.ss_cutoff.empty())
                        set("SS cutoff size", g_cfg.ss_cutoff);
                    if (!g_cfg.immediate.empty())
                        set("immedate mode", g_cfg.immediate);
                    p.attrs = attrs_to_wire(a, v);
                }
                return true;
            });
        return true;
    }
    if (proc == ZENT_GETNONCE) {
        if (!svc_getargs(xprt, XP(xdr_void), nullptr)) {
            svcerr_decode(xprt);
            return true;
        }
        zentnonce_reply r;
        std::memset(&r, 0, sizeof r);
        r.status = RAP_SUCCESS;
        // The first word counts up from this start, 0x5eed0001 on the first call, so two calls
        // within the same second still get different values. The second word is the time.
        static uint32_t nonce = 0x5eed0000;
        put32(reinterpret_cast<unsigned char *>(r.zentnonce_reply_u.nonce), ++nonce);
        put32(reinterpret_cast<unsigned char *>(r.zentnonce_reply_u.nonce) + 4,
              static_cast<uint32_t>(now32()));
        svc_sendreply(xprt, XP(xdr_zentnonce_reply), reinterpret_cast<caddr_t>(&r));
        return true;
    }
    return false;
}

// Does for vdxstat what refuse does for the authentication replies: status and error arm are set
// together.
static void fail(vdxstat &st, Arena &a, int code, const std::string &text) {
    st.status = VDX_ERROR;
    st.vdxstat_u.err = make_err(a, code, text);
}

// On true the error is already in st, and the caller should send the reply as it is.
static bool busy(vdxstat &st, Arena &a, unsigned long proc) {
    if (!fault_busy(VDXPROG, proc))
        return false;
    fail(st, a, kBusyCode, "server busy");
    return true;
}

// Shared by both start procedures. The outcome is told in r.stat; the return value is true either
// way. A busy answer carries session id -1 and creates no session.
static bool start_session(const char *client, const char *name, int mode, int suggested, ctxinfo &r,
                          Arena &a, unsigned long proc) {
    if (busy(r.stat, a, proc)) {
        r.sessid = -1;
        return true;
    }
    int id = g_state.next_session++;
    Session s;
    s.client = client ? client : "";
    s.name = name ? name : "";
    s.mode = mode;
    s.start = now32();
    r.stat.status = VDX_OK;
    r.sessid = id;
    r.size_est = 0;
    // A suggested time counts only if it is positive and in the past. With the clock at 1000, 900
    // is kept, while 0, 1000 and 1200 all become 1000.
    r.savetime = (suggested > 0 && suggested < now32()) ? suggested : now32();
    // serve_save stamps save sets with this value, so it must equal the time the client was told.
    s.savetime = r.savetime;
    g_state.sessions[id] = s;
    note("session %d started for `%s' mode %d\n", id, s.client.c_str(), mode);
    return true;
}

/* SAVE (procedure 3): the session id, then the whole save stream up to the
 * end of the call's record.  rpcgen cannot describe such arguments; the
 * filter reads the id with rpcgen's routine and keeps the rest as bytes. */
constexpr unsigned long kVdxSave = 3;

// data points to a string owned by serve_save, so the filter allocates nothing that would need
// svc_freeargs.
struct SaveArgs {
    int sessid;
    std::string *data;
};

static bool_t read_save_args(XDR *xdrs, SaveArgs *in) {
    if (xdrs->x_op != XDR_DECODE)
        return TRUE;
    if (!xdr_int(xdrs, &in->sessid))
        return FALSE;
    /* A read past the call's last fragment fails: that is the end (the
     * stream is whole words; xdrrec_eof would skip the rest instead). */
    char word[4];
    // Four bytes at a time needs no XDR padding, so the words join up unchanged. A failed read
    // appends nothing, and data always holds a multiple of 4 bytes.
    while (xdr_opaque(xdrs, word, sizeof word))
        in->data->append(word, sizeof word);
    return TRUE;
}

static void serve_save(SVCXPRT *xprt) {
    std::string data;
    SaveArgs in{-1, &data};
    if (!svc_getargs(xprt, XP(read_save_args), reinterpret_cast<caddr_t>(&in))) {
        svcerr_decode(xprt);
        return;
    }
    save_reply r;
    std::memset(&r, 0, sizeof r);
    Arena a;
    auto it = g_state.sessions.find(in.sessid);
    // The stream has been read in full before this test. A busy answer is already in r.stat, hence
    // the empty branch; otherwise the session must exist and have mode 0.
    if (busy(r.stat, a, kVdxSave)) {
    } else if (it == g_state.sessions.end() || it->second.mode != 0) {
        fail(r.stat, a, kNotFoundCode, "no save session " + std::to_string(in.sessid));
    } else {
        SaveSet ss;
        ss.ssid = g_state.next_ssid++;
        // Passes over 0 and any number already in use in either table, so an existing save set's
        // data file is not overwritten.
        while (ss.ssid == 0 || g_state.savesets.count(ss.ssid) || g_state.saves.count(ss.ssid))
            ss.ssid = g_state.next_ssid++;
        ss.savetime = it->second.savetime;
        ss.client = it->second.client;
        ss.name = it->second.name;
        ss.size = data.size();
        ss.flags = g_cfg.ss_flags;
        ss.files = 1;
        std::string path = saveset_data_path(ss.ssid);
        FILE *f = std::fopen(path.c_str(), "wb");
        bool ok = f && std::fwrite(data.data(), 1, data.size(), f) == data.size();
        // Buffered bytes may reach the disk only at fclose, so its failure counts as a failed
        // write.
        if (f && std::fclose(f) != 0)
            ok = false;
        if (ok)
            ok = saveset_store(ss);
        if (!ok) {
            // Takes away a partly written file, so a failed save leaves neither data nor an entry
            // in g_state.savesets.
            std::remove(path.c_str());
            fail(r.stat, a, 15001, "cannot store the save stream");
        } else {
            // Entered only after the data file is closed and saveset_store has succeeded. The byte
            // count adds up over several SAVE calls and is what VDX_END reports.
            g_state.savesets[ss.ssid] = ss;
            it->second.bytes += data.size();
            r.stat.status = VDX_OK;
            note("session %d: save set %u stored, %zu bytes\n", in.sessid, ss.ssid, data.size());
        }
    }
    svc_sendreply(xprt, XP(xdr_save_reply), reinterpret_cast<caddr_t>(&r));
}

/* The index entries of the session's client under a name, newest first,
 * none later than the time asked for. */
static std::vector<const IndexEntry *> entries_of(int sessid, const vdx_key *key,
                                                  const vdx_qtime &qt) {
    // The pointers refer to g_state.index and hold only while it is unchanged, so use them within
    // the same call. An unknown session, a null key or a key that is not a name gives an empty
    // list.
    std::vector<const IndexEntry *> v;
    auto s = g_state.sessions.find(sessid);
    if (s == g_state.sessions.end() || !key || key->type != VDX_KEY_NAME || !key->vdx_key_u.name)
        return v;
    // A session sees only its own client's entries. An entry saved exactly at the requested time
    // is included; a query of another type sets no time limit.
    for (const IndexEntry &e : g_state.index)
        if (e.client == s->second.client && e.name == key->vdx_key_u.name &&
            (qt.type != VDX_QTIME_TIME || e.savetime <= qt.vdx_qtime_u.time))
            v.push_back(&e);
    // The stable sort keeps entries with equal save times in index order, so repeated queries
    // agree on which comes first.
    std::stable_sort(v.begin(), v.end(), [](const IndexEntry *a, const IndexEntry *b) {
        return a->savetime > b->savetime;
    });
    return v;
}

/* The short record: 32-bit numbers, then the body {name, file id, no
 * module list, kind, client attributes} coded with rpcgen's routines. */
static ssaverec *short_record(Arena &a, const IndexEntry &e) {
    ssaverec *r = a.make<ssaverec>();
    r->id = static_cast<u_int>(e.id);
    r->size = static_cast<u_int>(e.size);
    r->savetime = static_cast<int>(e.savetime);
    // Larger than the fields can ever need: two at 4 + 1024, two words of 4 and one at 4 + 8192
    // make 10260 bytes. What can fail is a field's own limit, not the buffer.
    constexpr u_int kMax = 16384;
    char *body = a.make<char>(kMax);
    XDR x;
    xdrmem_create(&x, body, kMax, XDR_ENCODE);
    char *name = a.str(e.name);
    char *fid = a.str(e.fid), *ca = a.str(e.ca);
    u_int fidlen = static_cast<u_int>(e.fid.size()), calen = static_cast<u_int>(e.ca.size());
    bool_t none = FALSE;
    u_int kind = e.cakind;
    // The order of these calls is the order on the wire. The body is attached only if all five
    // succeed, so a partial one is never sent.
    if (xdr_string(&x, &name, 1024) && xdr_bytes(&x, &fid, &fidlen, 1024) && xdr_bool(&x, &none) &&
        xdr_u_int(&x, &kind) && xdr_bytes(&x, &ca, &calen, 8192)) {
        r->body.body_len = xdr_getpos(&x);
        r->body.body_val = body;
    }
    xdr_destroy(&x);
    return r;
}

static disposition on_volume(Arena &a) {
    disposition d;
    d.code = 0;
    d.name = a.str("standin.001");
    return d;
}

void dispatch_vdxd(struct svc_req *rq, SVCXPRT *xprt) {
    fault_delay(VDXPROG, rq->rq_proc);
    const unsigned long proc = rq->rq_proc;
    // Comes before the switch, so it can switch off any procedure, including the null call and the
    // authentication ones, with the same answer an unknown procedure gets.
    if (fault_unserved(VDXPROG, proc)) {
        svcerr_noproc(xprt);
        return;
    }
    /* Both forms of the session start take the same arguments. */
    auto start = [&](auto &in, ctxinfo &r, Arena &a) {
        return start_session(in.client, in.start.ssname, in.start.mode, in.start.savetime, r, a,
                             proc);
    };
    switch (proc) {
    case VDX_NULL:
        svc_sendreply(xprt, XP(xdr_void), nullptr);
        return;
    case kVdxSave:
        serve_save(xprt);
        return;
    case VDX_START:
        serve<VDX_START_args, ctxinfo>(xprt, XP(xdr_VDX_START_args), XP(xdr_ctxinfo), start);
        return;
    case VDX_START_POOLS:
        serve<VDX_START_POOLS_args, ctxinfo>(xprt, XP(xdr_VDX_START_POOLS_args), XP(xdr_ctxinfo),
                                             start);
        return;
    case VDX_END:
        serve<int, ctxstatus>(
            xprt, XP(xdr_int), XP(xdr_ctxstatus), [&](int &id, ctxstatus &r, Arena &a) {
                if (busy(r.stat, a, proc))
                    return true;
                // A busy answer above leaves the session in place, so the client can end it later.
                // Once ended, the id is gone and a second VDX_END gets the not-found error.
                auto it = g_state.sessions.find(id);
                if (it == g_state.sessions.end()) {
                    fail(r.stat, a, kNotFoundCode, "no session " + std::to_string(id));
                    return true;
                }
                r.stat.status = VDX_OK;
                // The reply field is a signed 32-bit number, so the total is capped: 3000000000
                // bytes are reported as 2147483647.
                r.size = static_cast<int>(std::min<uint64_t>(it->second.bytes, 0x7FFFFFFF));
                r.files = it->second.bytes ? 1 : 0;
                r.elapsed = now32() - static_cast<int>(it->second.start);
                // Erased last, since the figures above are read through this iterator.
                g_state.sessions.erase(it);
                return true;
            });
        return;
    case VDX_LOOKUP:
        serve<VDX_LOOKUP_args, lookup_reply>(xprt, XP(xdr_VDX_LOOKUP_args), XP(xdr_lookup_reply),
                                             [&](VDX_LOOKUP_args &in, lookup_reply &r, Arena &a) {
                                                 if (busy(r.stat, a, proc))
                                                     return true;
                                                 auto v = entries_of(in.sessid, in.key, in.qtime);
                                                 if (v.empty()) {
                                                     fail(r.stat, a, kNotFoundCode,
                                                          "not in the index");
                                                     return true;
                                                 }
                                                 r.stat.status = VDX_OK;
                                                 // The list is sorted newest first, so the front is
                                                 // the latest version within the requested time.
                                                 r.rec = short_record(a, *v.front());
                                                 return true;
                                             });
        return;
    case VDX_VERSIONS:
        serve<VDX_VERSIONS_args, versions_reply>(
            xprt, XP(xdr_VDX_VERSIONS_args), XP(xdr_versions_reply),
            [&](VDX_VERSIONS_args &in, versions_reply &r, Arena &a) {
                if (busy(r.stat, a, proc))
                    return true;
                auto v = entries_of(in.sessid, in.key, in.qtime);
                // The smallest of the versions found, the count asked for and 100. With 250 found,
                // a count of 20 gives 20 and a count of 500 gives 100. Finding none is a success
                // with an empty list here, unlike VDX_LOOKUP.
                size_t n = std::min<size_t>({v.size(), in.count, 100});
                r.stat.status = VDX_OK;
                r.list.list_len = static_cast<u_int>(n);
                r.list.list_val = a.make<verlist>(n);
                for (size_t i = 0; i < n; i++) {
                    r.list.list_val[i].disp = on_volume(a);
                    r.list.list_val[i].rec = short_record(a, *v[i]);
                }
                return true;
            });
        return;
    case VDX_VOLUMES:
        serve<VDX_VOLUMES_args, volumes_reply>(
            xprt, XP(xdr_VDX_VOLUMES_args), XP(xdr_volumes_reply),
            [&](VDX_VOLUMES_args &in, volumes_reply &r, Arena &a) {
                if (busy(r.stat, a, proc))
                    return true;
                /* every save set lives on the one volume */
                size_t n = in.reqs.ssreqa_len;
                r.stat.status = VDX_OK;
                r.disps.disps_len = static_cast<u_int>(n);
                r.disps.disps_val = a.make<disposition>(n);
                for (size_t i = 0; i < n; i++)
                    r.disps.disps_val[i] = on_volume(a);
                return true;
            });
        return;
    case VDX_RSTART32:
    case VDX_RSTART64:
        // Both forms decode the same arguments; proc is handed on so that recover_start can tell
        // them apart. A missing list is passed as a null pointer.
        serve<VDX_RSTART_args, rstart_reply>(xprt, XP(xdr_VDX_RSTART_args), XP(xdr_rstart_reply),
                                             [&](VDX_RSTART_args &in, rstart_reply &r, Arena &a) {
                                                 recover_start(r, a, in.rlist ? *in.rlist : nullptr,
                                                               in.sessid, VDXPROG, proc);
                                                 return true;
                                             });
        return;
    default:
        // Authentication calls arrive under this same program number. serve_zent has already
        // replied when it returns true, so the error goes out only on false; otherwise the call
        // would be answered twice.
        if (!serve_zent(rq, xprt, VDXPROG))
            svcerr_noproc(xprt);
    }
}

} // namespace standin
