/* Server-side authentication: AUTH_UNIX, AUTH_SHORT, flavour 30013 and its sessions. */
#include "rpc/svc_auth.h"

#include <arpa/inet.h>
#include <ctype.h>
#include <errno.h>
#include <netdb.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/random.h>
#include <sys/socket.h>
#include <unistd.h>

#include <list>

#include "rpc/svc_int.h"
#include "util/catalog.h"
#include "util/hostid.h"
#include "util/ztinit.h"

namespace {

/* Reads XDR words and counted bytes from a received body, never past its end. */
struct cursor {
    const unsigned char *p;
    u_int left;

    // Reads one big-endian word. On a short body it returns false and moves nothing; memcpy is
    // used because p need not be aligned for a 32-bit load.
    bool word(uint32_t *v) {
        if (left < 4)
            return false;
        uint32_t w;
        memcpy(&w, p, 4);
        *v = ntohl(w);
        p += 4;
        left -= 4;
        return true;
    }
    /* len bytes and their padding; the bytes stay in place. */
    bool bytes(u_int len, const unsigned char **out) {
        // The test is on the padded size: 5 bytes consume 8, and a body that ends before the
        // padding is refused.
        size_t padded = RNDUP(len);
        if (padded > left)
            return false;
        *out = p;
        p += padded;
        left -= (u_int)padded;
        return true;
    }
};

// Writes two words in network order, 8 bytes, into the buffer oa_base already points to, which
// must have room for them. The reply then carries them as its verifier.
void put_verf(SVCXPRT *x, uint32_t a, uint32_t b) {
    uint32_t w[2] = {htonl(a), htonl(b)};
    memcpy(x->xp_verf.oa_base, w, sizeof(w));
    x->xp_verf.oa_flavor = AUTH_ZENT;
    x->xp_verf.oa_length = sizeof(w);
}

struct session {
    // Zero marks a new or recycled entry that lookup has yet to give a lifetime.
    time_t expiry;
    SVCXPRT *xprt;
    struct sockaddr_in peer; /* the sender that opened it */
    int peerlen;
    uint32_t kind;
    uint32_t bloblen;
    char *blob; /* or the client's host name of a login */
    uint32_t id;
    char *user;
    char *passwd;
    char *third;
};

// Frees the strings and zeroes the rest, but keeps the transport and expiry. The expiry has to
// survive because callers clear the entry after lookup has set it; at zero, the next lookup would
// drop the session unless its transport has xp_keep set.
void clear_session(session &s) {
    free(s.blob);
    free(s.user);
    free(s.passwd);
    free(s.third);
    SVCXPRT *x = s.xprt;
    time_t e = s.expiry;
    memset(&s, 0, sizeof(s));
    s.xprt = x;
    s.expiry = e;
}

// Ordered by last use, most recent first. Entries own their malloc'd strings and have no
// destructor, so clear_session must run before an entry is erased.
std::list<session> g_sessions;
// Replaces random_id as the source of session ids; null selects random_id.
svcauth_zent_idfn g_id_source = nullptr;

/* A session id that cannot be guessed from earlier ones: from the kernel's random source. */
uint32_t random_id() {
    uint32_t id = 0;
    ssize_t n;
    do {
        n = getrandom(&id, sizeof(id), 0);
    } while (n < 0 && errno == EINTR);
    // A short or failed read falls through to the arithmetic fallback.
    if (n == (ssize_t)sizeof(id))
        return id;
    /* No random source: still never consecutive, though no longer secret. */
    static uint32_t mix = (uint32_t)svc_time() ^ ((uint32_t)getpid() << 16);
    mix = mix * 1103515245u + 12345u;
    return mix ^ (uint32_t)(zt_clock_ms() * 2654435761u);
}

bool id_in_use(uint32_t id) {
    for (const session &s : g_sessions)
        if (s.id == id)
            return true;
    return false;
}

// Zero and ids already in the list are skipped. A source set by svcauth_zent_set_idsource must
// sooner or later return an unused non-zero id, as the loop has no other exit.
uint32_t new_id() {
    for (;;) {
        uint32_t id = g_id_source != nullptr ? g_id_source() : random_id();
        if (id != 0 && !id_in_use(id))
            return id;
    }
}

/* The request comes over the transport and from the sender that opened the session. */
bool same_peer(const session &s, const SVCXPRT *x) {
    // For AF_INET only port and address are compared, which leaves the structure's padding bytes
    // out of it.
    if (s.xprt != x || s.peerlen != x->xp_addrlen || s.peer.sin_family != x->xp_raddr.sin_family)
        return false;
    if (s.peer.sin_family == AF_INET)
        return s.peer.sin_port == x->xp_raddr.sin_port &&
               s.peer.sin_addr.s_addr == x->xp_raddr.sin_addr.s_addr;
    // Other families are compared bytewise, but never beyond the stored structure: a length of 110
    // is cut to sizeof(s.peer).
    size_t len =
        s.peerlen > 0 && (size_t)s.peerlen < sizeof(s.peer) ? (size_t)s.peerlen : sizeof(s.peer);
    return memcmp(&s.peer, &x->xp_raddr, len) == 0;
}

// Has to follow clear_session, which would wipe the peer address again.
void bind_session(session *s, SVCXPRT *x) {
    s->xprt = x;
    s->peer = x->xp_raddr;
    s->peerlen = x->xp_addrlen;
}

// A transport with xp_keep set holds its sessions past their expiry.
bool is_live(const session &s, time_t now) {
    return (s.xprt != nullptr && s.xprt->xp_keep) || s.expiry > now;
}

// One pass over the list drops expired sessions, finds the id and picks an entry to recycle.
// Returns null only when the id is absent and create is false. A created entry does not carry the
// id yet: the caller clears it and fills it in.
session *lookup(uint32_t id, bool create) {
    time_t now = svc_time();
    int live = 0;
    auto found = g_sessions.end(), cand = g_sessions.end();
    for (auto it = g_sessions.begin(); it != g_sessions.end();) {
        if (!is_live(*it, now)) {
            clear_session(*it);
            it = g_sessions.erase(it);
            continue;
        }
        live++;
        if (found == g_sessions.end() && it->id == id)
            found = it;
        // Later entries overwrite the candidate, so it ends as the least recently used session
        // whose transport does not have xp_keep set.
        if (it->xprt == nullptr || !it->xprt->xp_keep)
            cand = it;
        ++it;
    }
    if (found == g_sessions.end()) {
        if (!create)
            return nullptr;
        // At the limit the candidate is recycled instead of adding an entry. If all live sessions
        // are kept ones there is no candidate, and the list grows past the limit.
        if (live >= SVCAUTH_ZENT_MAXSESSIONS && cand != g_sessions.end()) {
            found = cand;
            found->expiry = 0;
        } else {
            session s;
            memset(&s, 0, sizeof(s));
            g_sessions.push_front(s);
            found = g_sessions.begin();
        }
    }
    // Moves the entry to the front without copying it, which maintains the order of use that the
    // choice of candidate depends on.
    g_sessions.splice(g_sessions.begin(), g_sessions, found);
    session &s = g_sessions.front();
    // The lifetime runs from creation: finding a session again does not extend it.
    if (s.expiry == 0)
        s.expiry = now + SVCAUTH_ZENT_LIFETIME;
    return &s;
}

/* The transport's close hook: its sessions go with it. */
void session_cleanup(SVCXPRT *x) {
    // The sessions must be gone before the transport is, because is_live reads through their
    // transport pointer.
    for (auto it = g_sessions.begin(); it != g_sessions.end();) {
        if (it->xprt == x) {
            clear_session(*it);
            it = g_sessions.erase(it);
        } else {
            ++it;
        }
    }
}

// Copies len bytes and adds a terminator, even to binary data. Empty input gives an empty string,
// so null can only mean that memory ran out.
char *dup_bytes(const void *p, size_t len) {
    char *d = static_cast<char *>(malloc(len + 1));
    if (d != nullptr) {
        if (len > 0)
            memcpy(d, p, len);
        d[len] = '\0';
    }
    return d;
}

/* Places copies after the decoded record in the request's area. */
struct area_writer {
    char *next;
    char *end;
    // Appends a copy, with a terminator if term is set, and returns its address. When the space is
    // too small it returns null and writes nothing.
    char *put(const void *p, size_t len, bool term) {
        size_t need = len + (term ? 1 : 0);
        if ((size_t)(end - next) < need)
            return nullptr;
        char *d = next;
        if (len > 0)
            memcpy(d, p, len);
        if (term)
            d[len] = '\0';
        next += need;
        return d;
    }
};

/* The allocation that replaced the current request's area, if any. */
thread_local void *t_owned = nullptr;

/* Makes sure the request's area holds the record and extra bytes; false on no memory. */
bool area_for(struct svc_req *r, size_t extra, area_writer *w) {
    // Space is needed for the fixed record, then the copies. The current area is kept if it is the
    // original one and RQCRED_SIZE suffices; otherwise a block of exactly the needed size takes
    // its place.
    size_t need = sizeof(authzent_cred) + extra;
    bool replaced = r->rq_clntcred != nullptr && r->rq_clntcred == t_owned;
    /* A replacement is sized for one use: a second use allocates again. */
    if (r->rq_clntcred == nullptr || replaced || need > RQCRED_SIZE) {
        void *p = malloc(need);
        if (p == nullptr)
            return false;
        // Only an earlier replacement is freed, and only after the new block exists, so a failed
        // allocation leaves the request with its old area. The original area belongs to the
        // transport.
        if (replaced)
            free(r->rq_clntcred);
        r->rq_clntcred = p;
        t_owned = p;
        w->next = static_cast<char *>(p) + sizeof(authzent_cred);
        w->end = static_cast<char *>(p) + need;
        return true;
    }
    w->next = static_cast<char *>(r->rq_clntcred) + sizeof(authzent_cred);
    w->end = static_cast<char *>(r->rq_clntcred) + RQCRED_SIZE;
    return true;
}

bool copy_session(struct svc_req *r, const session &s) {
    // Counts a terminator for each of the four values, present or not: a 10-byte blob, a
    // 3-character user, a 2-character password and no third value need 11 + 4 + 3 + 1 = 19 bytes.
    size_t extra = s.bloblen + 1;
    for (const char *t : {s.user, s.passwd, s.third})
        extra += (t != nullptr ? strlen(t) : 0) + 1;
    area_writer w;
    if (!area_for(r, extra, &w))
        return false;
    // The record pointer is taken after area_for, which may have changed rq_clntcred.
    auto *c = static_cast<authzent_cred *>(r->rq_clntcred);
    memset(c, 0, sizeof(*c));
    c->ac_kind = s.kind;
    c->ac_len = s.bloblen;
    c->ac_id = s.id;
    if (s.blob != nullptr)
        c->ac_blob = w.put(s.blob, s.bloblen, true);
    if (s.user != nullptr)
        c->ac_user = w.put(s.user, strlen(s.user), true);
    if (s.passwd != nullptr)
        c->ac_passwd = w.put(s.passwd, strlen(s.passwd), true);
    if (s.third != nullptr)
        c->ac_third = w.put(s.third, strlen(s.third), true);
    return true;
}

} // namespace

// Expired sessions count until the next lookup removes them.
int svcauth_zent_count(void) {
    return (int)g_sessions.size();
}

void svcauth_zent_reset(void) {
    for (auto &s : g_sessions)
        clear_session(s);
    g_sessions.clear();
}

void svcauth_zent_set_idsource(svcauth_zent_idfn fn) {
    g_id_source = fn;
}

enum auth_stat __zent_authenticate(struct svc_req *r, struct rpc_msg *msg) {
    r->rq_cred = msg->rm_call.cb_cred;
    // Forgets the block of an earlier request. That one has been released by the dispatcher, and a
    // stale value could by chance equal the address of this request's area and get it freed.
    t_owned = nullptr;
    SVCXPRT *x = r->rq_xprt;
    if (x != nullptr) {
        // Resets the verifier, so that a reply does not repeat the one set for an earlier request
        // on this transport.
        x->xp_verf.oa_flavor = __zent_null_auth.oa_flavor;
        x->xp_verf.oa_length = 0;
    }
    switch (r->rq_cred.oa_flavor) {
    case AUTH_NONE:
        return AUTH_OK;
    case AUTH_UNIX:
        return __zent_svcauth_unix(r, msg);
    case AUTH_SHORT:
        return __zent_svcauth_short(r, msg);
    case AUTH_ZENT:
        return _svcauth_zent(r, msg);
    default:
        return AUTH_REJECTEDCRED;
    }
}

enum auth_stat __zent_svcauth_short(struct svc_req *, struct rpc_msg *) {
    return AUTH_REJECTEDCRED;
}

// Decodes the credential into rq_clntcred, laid out as the fixed record, the machine name and the
// group list. Everything is checked before the first write, so a refused credential leaves the
// area unchanged.
enum auth_stat __zent_svcauth_unix(struct svc_req *r, struct rpc_msg *msg) {
    const struct opaque_auth &cred = msg->rm_call.cb_cred;
    if (r->rq_clntcred == nullptr || (cred.oa_length > 0 && cred.oa_base == nullptr))
        return AUTH_BADCRED;
    cursor c{reinterpret_cast<const unsigned char *>(cred.oa_base), cred.oa_length};
    auto *aup = static_cast<authunix_parms *>(r->rq_clntcred);
    char *name = reinterpret_cast<char *>(aup + 1);
    // The groups start after the full rounded name space, whatever the actual name length, which
    // keeps them aligned.
    u_int *gids = reinterpret_cast<u_int *>(name + RNDUP(MAX_MACHINE_NAME + 1));
    uint32_t stamp, namelen, uid, gid, ngroups;
    const unsigned char *np;
    // The last test makes sure that all group words are present, 12 bytes for 3 groups, so the
    // copying loop can ignore the result of word. Bytes after the groups are accepted.
    if (!c.word(&stamp) || !c.word(&namelen) || namelen > MAX_MACHINE_NAME ||
        !c.bytes(namelen, &np) || !c.word(&uid) || !c.word(&gid) || !c.word(&ngroups) ||
        ngroups > NGRPS || (size_t)c.left < 4 * (size_t)ngroups)
        return AUTH_BADCRED;
    memcpy(name, np, namelen);
    name[namelen] = '\0';
    for (uint32_t i = 0; i < ngroups; i++)
        c.word(&gids[i]);
    aup->aup_time = stamp;
    aup->aup_machname = name;
    aup->aup_uid = uid;
    aup->aup_gid = gid;
    aup->aup_len = ngroups;
    aup->aup_gids = gids;
    if (r->rq_xprt != nullptr) {
        r->rq_xprt->xp_verf.oa_flavor = AUTH_NONE;
        r->rq_xprt->xp_verf.oa_length = 0;
    }
    return AUTH_OK;
}

enum auth_stat _svcauth_zent(struct svc_req *r, struct rpc_msg *msg) {
    // Covers a direct call that did not pass through __zent_authenticate: ownership left from
    // another request is dropped unless it matches this area.
    if (r->rq_clntcred != t_owned)
        t_owned = nullptr;
    const struct opaque_auth &cred = msg->rm_call.cb_cred;
    SVCXPRT *x = r->rq_xprt;
    if (x == nullptr || (cred.oa_length > 0 && cred.oa_base == nullptr))
        return AUTH_BADCRED;
    cursor c{reinterpret_cast<const unsigned char *>(cred.oa_base), cred.oa_length};
    area_writer w;
    /* Every copy fits in the body's length plus three terminators. */
    if (!area_for(r, (size_t)cred.oa_length + 3, &w))
        return AUTH_BADCRED;
    auto *ac = static_cast<authzent_cred *>(r->rq_clntcred);
    // Cleared before parsing, so fields that the given kind does not carry read as zero or null.
    memset(ac, 0, sizeof(*ac));
    uint32_t kind;
    if (!c.word(&kind))
        return AUTH_BADCRED;
    ac->ac_kind = kind;
    const unsigned char *blob = nullptr;
    // These point into the received body. The session's own copies are made from them further
    // down, apart from those in the request's area.
    const unsigned char *strs[3] = {nullptr, nullptr, nullptr};
    uint32_t lens[3] = {0, 0, 0};
    switch (kind) {
    case AUTHZENT_BLOB:
        if (!c.word(&ac->ac_len) || !c.bytes(ac->ac_len, &blob))
            return AUTH_BADCRED;
        ac->ac_blob = w.put(blob, ac->ac_len, false);
        if (ac->ac_len > 0 && ac->ac_blob == nullptr)
            return AUTH_BADCRED;
        break;
    case AUTHZENT_SESSION:
    case AUTHZENT_LOGIN_SESSION:
        if (!c.word(&ac->ac_id))
            return AUTH_BADCRED;
        break;
    case AUTHZENT_RESTORE:
        // This kind carries only a length, which is checked for range and echoed in the verifier;
        // no blob is read and no session is opened.
        if (!c.word(&ac->ac_len) || ac->ac_len >= MAX_AUTH_BYTES + 1)
            return AUTH_BADCRED;
        break;
    case AUTHZENT_LOGIN: {
        char **dst[3] = {&ac->ac_user, &ac->ac_passwd, &ac->ac_third};
        for (int i = 0; i < 3; i++) {
            if (!c.word(&lens[i]) || lens[i] >= 256 || !c.bytes(lens[i], &strs[i]))
                return AUTH_BADCRED;
            *dst[i] = w.put(strs[i], lens[i], true);
            if (*dst[i] == nullptr)
                return AUTH_BADCRED;
        }
        break;
    }
    default:
        return AUTH_BADCRED;
    }

    // The two kinds that open a session get a fresh id; the others use the id they sent, which is
    // zero for AUTHZENT_RESTORE.
    uint32_t id = (kind == AUTHZENT_BLOB || kind == AUTHZENT_LOGIN) ? new_id() : ac->ac_id;
    if (kind == AUTHZENT_RESTORE)
        put_verf(x, 2, ac->ac_len);
    else if (kind == AUTHZENT_LOGIN || kind == AUTHZENT_LOGIN_SESSION)
        put_verf(x, 4, id);
    else
        put_verf(x, 1, id);
    // Set before any session is bound to the transport, so closing it removes the sessions that
    // refer to it.
    x->xp_closehook = session_cleanup;

    switch (kind) {
    case AUTHZENT_BLOB: {
        // The id is unused, so this yields a new or recycled entry. A recycled one still holds the
        // old session's data until clear_session, which therefore comes before binding and
        // filling.
        session *s = lookup(id, true);
        if (s == nullptr)
            return AUTH_BADCRED;
        clear_session(*s);
        bind_session(s, x);
        s->kind = kind;
        s->blob = dup_bytes(blob, ac->ac_len);
        s->bloblen = ac->ac_len;
        s->id = id;
        ac->ac_id = id;
        return s->blob != nullptr ? AUTH_OK : AUTH_BADCRED;
    }
    case AUTHZENT_LOGIN: {
        // An empty user name is refused before an entry is taken from the list.
        if (lens[0] == 0)
            return AUTH_BADCRED;
        session *s = lookup(id, true);
        if (s == nullptr)
            return AUTH_BADCRED;
        clear_session(*s);
        bind_session(s, x);
        s->kind = kind;
        s->id = id;
        s->user = dup_bytes(strs[0], lens[0]);
        s->passwd = dup_bytes(strs[1], lens[1]);
        s->third = dup_bytes(strs[2], lens[2]);
        ac->ac_id = id;
        /* The third value may be empty: the client side sends it so when it has none. */
        char host[256];
        // When svc_req_client fails, host holds an error message instead of a name, so it must not
        // be stored.
        if (lens[1] == 0 || !svc_req_client(r, host))
            return AUTH_BADCRED;
        s->blob = dup_bytes(host, strlen(host));
        if (s->blob == nullptr)
            return AUTH_BADCRED;
        s->bloblen = (uint32_t)strlen(host);
        return AUTH_OK;
    }
    case AUTHZENT_SESSION:
    case AUTHZENT_LOGIN_SESSION: {
        /* An id replayed from another connection or sender opens nothing. */
        session *s = lookup(id, false);
        if (s == nullptr || !same_peer(*s, x))
            return AUTH_BADCRED;
        // copy_session may replace the request's area, so ac must not be used after it.
        return copy_session(r, *s) ? AUTH_OK : AUTH_BADCRED;
    }
    default:
        return AUTH_OK;
    }
}

// Writes the lower-case host name of the sender to buf, which must hold 256 bytes. On FALSE a
// non-null buf holds a message for the user instead.
bool_t svc_req_client(struct svc_req *r, char *buf) {
    if (buf == nullptr)
        return FALSE;
    // The local name serves requests without a transport, those over AF_UNIX and those from one of
    // this host's own addresses. Only the last case goes on to the lower-casing at the end.
    auto local = [&]() {
        const char *h = getlocalhost();
        snprintf(buf, 256, "%s", h != nullptr ? h : "localhost");
        return TRUE;
    };
    if (r == nullptr || r->rq_xprt == nullptr)
        return local();
    const struct sockaddr_in &a = r->rq_xprt->xp_raddr;
    if (a.sin_family == AF_UNIX)
        return local();
    if (a.sin_family != AF_INET) {
        snprintf(buf, 256,
                 ztcatgets(Catd, CAT_SET_RPC, 88, "Access violation - unknown transport %d"),
                 (int)a.sin_family);
        return FALSE;
    }
    bool ok;
    if (is_myaddr(AF_INET, &a.sin_addr, (int)sizeof(a.sin_addr))) {
        ok = local();
    } else {
        char host[NI_MAXHOST];
        // NI_NAMEREQD makes the lookup fail when the address has no name, where it would otherwise
        // return the address as text.
        ok = getnameinfo(reinterpret_cast<const struct sockaddr *>(&a), sizeof(a), host,
                         sizeof(host), nullptr, 0, NI_NAMEREQD) == 0;
        if (ok) {
            // Cuts the name at 255 characters to leave room for the terminator.
            size_t n = strnlen(host, 255);
            memcpy(buf, host, n);
            buf[n] = '\0';
        }
    }
    if (!ok) {
        char dotted[INET_ADDRSTRLEN];
        inet_ntop(AF_INET, &a.sin_addr, dotted, sizeof(dotted));
        snprintf(buf, 256, ztcatgets(Catd, CAT_SET_RPC, 90, "Access violation - unknown host: %s"),
                 dotted);
        return FALSE;
    }
    // The cast matters because tolower is undefined for negative values, which a plain char can
    // hold.
    for (char *p = buf; *p; p++)
        *p = (char)tolower((unsigned char)*p);
    return TRUE;
}
