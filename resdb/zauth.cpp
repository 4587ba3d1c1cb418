// Authentication to the server's services: credentials, their renewal,
// service parameters, the login digest, and the credential key.
#include "resdb/zauth.h"

#include <fcntl.h>
#include <grp.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <clocale>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>
#include <vector>

#include "resdb/xdr_proc.h"
#include "rpc/clnt.h"
#include "util/hostid.h"
#include "util/print.h"
#include "util/sha.h"
#include "util/utf8.h"
#include "util/ztinit.h"

using vdx::resdb::as_proc;

namespace {

// The servers' key unless a key file names another.
const unsigned char k_builtin_key[ZENT_KEYSIZE + 1] = "Vardex zent credential key 30013";
const unsigned char k_builtin_key2[ZENT_KEYSIZE + 1] = "Vardex zent spare key block 0000";

// Reads the key file; false (with the reason printed, never the bytes) when
// it is not a private regular file of exactly 32 bytes.
bool read_key_file(const char *path, unsigned char key[ZENT_KEYSIZE]) {
    // O_NOFOLLOW refuses a symbolic link as the last path component, and O_NONBLOCK keeps the open
    // from hanging on a FIFO before the file type is checked.
    int fd = open(path, O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
    if (fd < 0) {
        printerr("%s: cannot open %s: %s\n", ZENT_KEY_FILE_ENV, path, strerror(errno));
        return false;
    }
    struct stat st;
    const char *why = nullptr;
    uid_t ruid = 0, euid = 0;
    get_saved_uids(&ruid, &euid);
    // The checks use the open descriptor and not the path, so they apply to the very file that is
    // read below. The first one that fails supplies the reason, and nothing is read unless why is
    // still null.
    if (fstat(fd, &st) != 0)
        why = "cannot be examined";
    else if (!S_ISREG(st.st_mode))
        why = "is not a regular file";
    else if (st.st_uid != ruid && st.st_uid != getuid())
        why = "is not owned by the user";
    else if ((st.st_mode & (S_IRWXG | S_IRWXO)) != 0)
        why = "may be read or written by others";
    else if (st.st_size != ZENT_KEYSIZE)
        why = "does not hold exactly 32 bytes";
    unsigned char buf[ZENT_KEYSIZE];
    if (why == nullptr) {
        size_t got = 0;
        // A read may return fewer bytes than asked for or be interrupted by a signal, so it is
        // repeated until the buffer is full, the file ends or an error occurs.
        while (got < sizeof buf) {
            ssize_t n = read(fd, buf + got, sizeof buf - got);
            if (n < 0 && errno == EINTR)
                continue;
            if (n <= 0)
                break;
            got += static_cast<size_t>(n);
        }
        if (got != sizeof buf)
            why = "cannot be read";
    }
    close(fd);
    if (why != nullptr) {
        printerr("%s: %s %s; the built-in key is used\n", ZENT_KEY_FILE_ENV, path, why);
        memset(buf, 0, sizeof buf);
        return false;
    }
    // key is written only here, after a full read, so a failure leaves the caller's bytes as they
    // were.
    memcpy(key, buf, ZENT_KEYSIZE);
    memset(buf, 0, sizeof buf);
    return true;
}

char *dup_or_null(const char *s) {
    return s != nullptr ? xstrdup(s) : nullptr;
}

void replace(char **slot, const char *text) {
    // The copy is made before the old text is freed, so text may point into *slot. A null text
    // empties the slot.
    char *n = dup_or_null(text);
    free(*slot);
    *slot = n;
}

void print_error(int level, const errinfo *err) {
    if (Debug >= level && err != nullptr)
        err_print(err);
}

// Sets the thread's error from an error record that may be freed next.
errinfo *set_copy(const errinfo *e) {
    return rap_seterr(e);
}

errinfo *create_error(void) {
    return err_set(ERR_TYPE_RPC, __get_rpc_createerr()->cf_stat);
}

errinfo *call_error(CLIENT *clnt) {
    struct rpc_err e;
    memset(&e, 0, sizeof e);
    CLNT_GETERR(clnt, &e);
    return err_set(ERR_TYPE_RPC, e.re_status);
}

// Decides what call_loop does after a severity 3 error on the caller's handle: wait and use the
// same handle again, or switch at once to a handle of its own.
enum class given_rule { retry_then_fallback, fallback };

// The call loop. attempt(clnt) returns null when the loop may end with the
// reply it kept, or the error of the attempt.
template <class Attempt>
errinfo *call_loop(const char *server, CLIENT *given, const char *name, given_rule rule,
                   Attempt attempt) {
    CLIENT *own = nullptr;
    CLIENT *cur = given;
    // A failure is retried while counter is at most 3. Starting at 1 without a given handle allows
    // four attempts; starting at 0 with one allows five.
    int counter = given == nullptr ? 1 : 0;
    errinfo *err = nullptr;
    for (;;) {
        // The loop makes a handle of its own when none was given or the given one was dropped.
        // That handle is destroyed here, the caller's never is, and a failure to create one ends
        // the loop without a retry.
        if (cur == nullptr) {
            own = __zent_clnt_create(server, VDXDPROG, VDXDVERS, nullptr);
            if (own == nullptr) {
                err = create_error();
                break;
            }
            CLNT_CONTROL(own, CLSET_TIMEOUT, nullptr);
            cur = own;
        }
        err = attempt(cur);
        if (err == nullptr)
            break;
        int type = ERR_TYPE(err->code);
        int sev = ERR_SEVERITY(err->code);
        int num = ERR_NUMBER(err->code);
        bool on_given = given != nullptr && cur == given;
        // Severities 3 and 4 are retried on either kind of handle. The other two cases count only
        // on the caller's handle: RPC_PROCUNAVAIL says that the service behind it lacks the
        // procedure, which a handle to VDXDPROG may still offer. On an own handle the same error
        // is final.
        bool retryable = sev == 3 || sev == 4 ||
                         (on_given && ((type == ERR_TYPE_RPC && num == RPC_PROCUNAVAIL) ||
                                       (type == ERR_TYPE_RAP && num == 1)));
        if (!retryable || counter > 3)
            break;
        counter++;
        // An own handle is not used again after a failure; it is destroyed and a new one is made
        // after ten seconds.
        if (!on_given) {
            print_error(3, err);
            dprintf(3, "retrying %s\n", name);
            vdx::rpc::destroy_client(own);
            own = nullptr;
            cur = nullptr;
            zt_sleep_ms(10000);
            continue;
        }
        print_error(3, err);
        if (rule == given_rule::retry_then_fallback && sev == 3) {
            dprintf(3, "%s retry\n", name);
            zt_sleep_ms(10000);
            continue;
        }
        dprintf(3, "%s falling back\n", name);
        // Falling back needs no pause: the next pass finds cur null and creates an own handle at
        // once. on_given is false from then on.
        cur = nullptr;
    }
    if (own != nullptr) {
        // The error is copied out before the handle is destroyed and set again afterwards, so the
        // teardown cannot change what is returned.
        errinfo keep = {0, nullptr};
        if (err != nullptr)
            err_dup2(err, &keep);
        vdx::rpc::destroy_client(own);
        if (err != nullptr) {
            err = set_copy(&keep);
            free(keep.text);
        }
    }
    return err;
}

// The head of the reply of an attempt: null to end the loop with the reply.
template <class R> errinfo *judge(R *got, CLIENT *clnt, R *reply) {
    // A null result means that the call itself failed, and the handle holds the reason. RAP_ERROR
    // means that the service answered with an error, which is copied because the next attempt
    // frees the reply.
    if (got == nullptr)
        return call_error(clnt);
    if (reply->status == RAP_ERROR)
        return set_copy(&reply->err);
    return nullptr;
}

const char *resolve_server(const char *server) {
    // The first server named becomes the stored default, and later names passed here do not
    // replace it, while zent_authinit does. With no name given and none stored, the result is
    // null.
    rap_p *p = rap_p_area();
    if (server == nullptr)
        return p->rp_server;
    if (p->rp_server == nullptr)
        p->rp_server = xstrdup(server);
    return server;
}

char *user_name(uid_t uid) {
    std::vector<char> buf(1024);
    struct passwd pw, *res = nullptr;
    // The strings of the entry lie in buf, so buf is doubled on ERANGE, from 1024 bytes up to 1
    // MiB, and the name is copied out before buf goes. The caller owns the copy; an unknown uid
    // gives null.
    while (getpwuid_r(uid, &pw, buf.data(), buf.size(), &res) == ERANGE && buf.size() < (1u << 20))
        buf.resize(buf.size() * 2);
    return res != nullptr && res->pw_name != nullptr ? xstrdup(res->pw_name) : nullptr;
}

char *group_name(gid_t gid) {
    std::vector<char> buf(1024);
    struct group gr, *res = nullptr;
    while (getgrgid_r(gid, &gr, buf.data(), buf.size(), &res) == ERANGE && buf.size() < (1u << 20))
        buf.resize(buf.size() * 2);
    return res != nullptr && res->gr_name != nullptr ? xstrdup(res->gr_name) : nullptr;
}

void add_group_names(zentauth_parms *p, const gid_t *gids, size_t n) {
    // The extra element keeps the array null-terminated even when it is full. Groups without a
    // name are skipped and use up no place, so the limit applies to names and not to gids.
    p->zp_groups = static_cast<char **>(xcalloc(ZENT_MAX_GROUPS + 1, sizeof(char *)));
    p->zp_ngroups = 0;
    for (size_t i = 0; i < n && p->zp_ngroups < ZENT_MAX_GROUPS; i++) {
        char *g = group_name(gids[i]);
        if (g != nullptr)
            p->zp_groups[p->zp_ngroups++] = g;
    }
}

zentauth_parms *new_parms(void) {
    // The record is zeroed, so the pointers a caller leaves unset are null when it is freed.
    return static_cast<zentauth_parms *>(xcalloc(1, sizeof(zentauth_parms)));
}

} // namespace

void zent_builtin_key(unsigned char key[ZENT_KEYSIZE]) {
    // The default goes in first and stays when the variable is unset or the key file is refused.
    memcpy(key, k_builtin_key, ZENT_KEYSIZE);
    const char *path = ztgetenv(ZENT_KEY_FILE_ENV);
    if (path != nullptr && *path != '\0') {
        unsigned char k[ZENT_KEYSIZE];
        if (read_key_file(path, k))
            memcpy(key, k, ZENT_KEYSIZE);
        memset(k, 0, sizeof k);
    }
}

void zent_builtin_key2(unsigned char key[ZENT_KEYSIZE]) {
    memcpy(key, k_builtin_key2, ZENT_KEYSIZE);
}

void zent_set_handlers(zent_auth_handler_t auth, zent_reauth_handler_t reauth,
                       zent_parms_handler_t parms) {
    rap_p *p = rap_p_area();
    // A handler takes the place of the RPC call in its function, and null brings the call back. A
    // handler's reply record must come from malloc, since the callers release its contents through
    // XDR and then free() the record; a null reply counts as an authentication error.
    p->rp_auth_handler = auth;
    p->rp_reauth_handler = reauth;
    p->rp_parms_handler = parms;
}

void zent_encode_ocred(char *bytes, u_int len, const unsigned char *key) {
    if (bytes == nullptr || key == nullptr)
        return;
    // The key is repeated over the bytes and combined by XOR, in place: with a 32-byte key, byte
    // 33 meets key[1]. Doing it twice restores the input (0x41 ^ 0x13 = 0x52, 0x52 ^ 0x13 = 0x41),
    // which is why decoding can call this function.
    for (u_int i = 0; i < len; i++)
        bytes[i] = static_cast<char>(static_cast<unsigned char>(bytes[i]) ^ key[i % ZENT_KEYSIZE]);
}

void zent_decode_ocred(char *bytes, u_int len, const unsigned char *key) {
    zent_encode_ocred(bytes, len, key);
}

void zent_authinit(const char *server, const char *service, int number, const unsigned char *key) {
    rap_p *p = rap_p_area();
    // Null, or -1 for the number, leaves a stored setting as it is, so one can be changed alone.
    // The service is kept in the thread's area, so it must be set in the thread that later renews
    // credentials.
    if (server != nullptr)
        replace(&p->rp_server, server);
    if (service != nullptr)
        replace(&rap_t_area()->rt_service, service);
    if (number != -1)
        p->rp_authnum = number;
    if (key != nullptr)
        memcpy(p->rp_key, key, ZENT_KEYSIZE);
    // Registered after the settings are stored, because zent_reauth reads them.
    set_authzent_callout(zent_reauth);
}

// p must come in zeroed: its pointers are overwritten without being freed, and the two domain
// fields are not touched when no domain is set.
errinfo *build_zentauth_parms(int number, zentauth_parms *p) {
    if (p == nullptr)
        return err_set(ERR_TYPE_SYSTEM, ENOMEM);
    time_t now = time(nullptr);
    p->zp_time1 = static_cast<int32_t>(now);
    p->zp_time2 = static_cast<int32_t>(now);
    char dom[256];
    memset(dom, 0, sizeof dom);
    // One byte less than the buffer is offered, so the name stays null-terminated even at full
    // length. Linux reports an unset domain as (none), which counts as no domain.
    if (getdomainname(dom, sizeof dom - 1) == 0 && dom[0] != '\0' && strcmp(dom, "(none)") != 0) {
        p->zp_nskind = xstrdup("nis");
        p->zp_domain = xstrdup(dom);
    }
    p->zp_flag = FALSE;
    const char *me = getlocalhost();
    p->zp_host = xstrdup(me != nullptr ? me : "");
    p->zp_number = static_cast<u_int>(number);
    uid_t ruid = 0, euid = 0;
    get_saved_uids(&ruid, &euid);
    // The user is looked up by ruid, not euid, and an id without a name becomes nobody.
    p->zp_user = user_name(ruid);
    if (p->zp_user == nullptr)
        p->zp_user = xstrdup("nobody");
    // The first call only asks for the count. If the second fails, as it does when the group set
    // has grown in between, the list is emptied and no groups are named.
    int n = getgroups(0, nullptr);
    std::vector<gid_t> gids(n > 0 ? static_cast<size_t>(n) : 0);
    if (n > 0) {
        n = getgroups(n, gids.data());
        gids.resize(n > 0 ? static_cast<size_t>(n) : 0);
    }
    add_group_names(p, gids.data(), gids.size());
    return nullptr;
}

errinfo *zent_auth(const char *server, CLIENT *clnt, const char *service, attrlist attrs,
                   int number, const unsigned char *key, zentauth_parms *extra, char **cred,
                   u_int *len, zentsvc_parms **svc) {
    // The results are cleared before anything can fail, so an error never leaves an old pointer
    // with the caller.
    if (cred != nullptr)
        *cred = nullptr;
    if (len != nullptr)
        *len = 0;
    if (svc != nullptr)
        *svc = nullptr;
    const char *loc = setlocale(LC_ALL, nullptr);
    // Copied, because a later setlocale call may overwrite the text that was returned.
    std::string locale = loc != nullptr ? loc : "C";
    rap_p *p = rap_p_area();
    server = resolve_server(server);
    if (number == -1)
        number = p->rp_authnum;
    const unsigned char *k = key != nullptr ? key : p->rp_key;
    const char *svcname = service != nullptr ? service : "";
    errinfo *err = nullptr;
    if (number == -1) {
        err = err_set(ERR_TYPE_RPC, RPC_AUTHERROR);
        dprintf(1, "zent_auth for `%s' failed: %s\n", svcname, err->text ? err->text : "");
        return err;
    }
    zentauth_parms parms;
    memset(&parms, 0, sizeof parms);
    build_zentauth_parms(number, &parms);
    // attrs is duplicated and extra is only linked in, so both remain the caller's. zent_parms
    // differs: it consumes both.
    parms.zp_attrs = attrlist_dup(attrs);
    attrlist_set(&parms.zp_attrs, "locale", locale.c_str());
    parms.zp_next = extra;

    zentauth_reply reply;
    // Zeroed so that the release at the start of the first attempt finds nothing. In later
    // attempts it frees what the previous reply had decoded.
    memset(&reply, 0, sizeof reply);
    zentauth_reply *got = nullptr;
    bool handled = false;
    if (p->rp_auth_handler != nullptr) {
        handled = true;
        got = p->rp_auth_handler(svcname, &parms);
        if (got == nullptr)
            err = err_set(ERR_TYPE_RPC, RPC_AUTHERROR);
        else if (got->status == RAP_ERROR)
            err = set_copy(&got->err);
    } else {
        char *sv = const_cast<char *>(svcname);
        err = call_loop(server, clnt, "zent_auth", given_rule::retry_then_fallback, [&](CLIENT *c) {
            __zent_xdr_free(as_proc(xdr_zentauth_reply), &reply);
            got = clntzent_auth_3(sv, &parms, c, &reply);
            return judge(got, c, &reply);
        });
    }
    if (err == nullptr && got != nullptr) {
        if (got->cred != nullptr && got->cred->oc_len != 0) {
            // The bytes move to the caller, and the null left behind keeps the release of the
            // reply from freeing them. A credential from the RPC reply is decoded with k; one from
            // a handler is passed on unchanged.
            if (cred != nullptr) {
                *cred = got->cred->oc_bytes;
                got->cred->oc_bytes = nullptr;
                if (len != nullptr)
                    *len = got->cred->oc_len;
                if (!handled)
                    zent_decode_ocred(*cred, got->cred->oc_len, k);
            }
        }
        if (svc != nullptr) {
            *svc = got->svc;
            got->svc = nullptr;
        }
    }
    if (got != nullptr)
        __zent_xdr_free(as_proc(xdr_zentauth_reply), got);
    // After an RPC call got refers to the local reply, so releasing its contents is enough. A
    // handler's record is heap memory and has to be freed itself.
    if (handled)
        free(got);
    // Unlinked first, because releasing parms follows zp_next and would free the caller's extra.
    parms.zp_next = nullptr;
    __zent_xdr_free(as_proc(xdr_zentauth_parms), &parms);
    if (err == nullptr) {
        dprintf(2, "zent_auth for `%s' succeeded\n", svcname);
        return nullptr;
    }
    // The error is copied, logged and set again, so the record returned does not depend on what
    // the logging does to the thread's error.
    errinfo keep = {0, nullptr};
    err_dup2(err, &keep);
    dprintf(1, "zent_auth for `%s' failed: %s\n", svcname, keep.text ? keep.text : "");
    err = set_copy(&keep);
    free(keep.text);
    return err;
}

// Renews *cred in place and returns 1 on success, 0 on failure. Without a credential it obtains
// one through zent_auth; otherwise it presents the old one to the server that issued it. *cred
// must be heap memory, since it is freed when replaced.
int zent_reauth(const char *server, CLIENT *clnt, char **cred, u_int *len) {
    if (cred == nullptr || len == nullptr)
        return 0;
    rap_p *p = rap_p_area();
    server = resolve_server(server);
    if (*cred == nullptr || *len == 0) {
        free(*cred);
        *cred = nullptr;
        *len = 0;
        // The service name is the one this thread gave to zent_authinit, or vdxstat if it gave
        // none. The caller's clnt is not used on this path.
        const char *service = rap_t_area()->rt_service;
        zentsvc_parms *svc = nullptr;
        errinfo *err = zent_auth(server, nullptr, service != nullptr ? service : "vdxstat", nullptr,
                                 -1, p->rp_key, nullptr, cred, len, &svc);
        if (err != nullptr) {
            print_error(1, err);
            dprintf(1, "zent_reauth auth call failed\n");
            return 0;
        }
        __zent_xdr_free(as_proc(xdr_zentsvc_parms), svc);
        free(svc);
        return 1;
    }
    char issuer[256];
    // The renewal goes to the issuer named inside the credential, not to the server argument.
    if (authzent_get_server(*cred, *len, issuer) == nullptr)
        return 0;
    // old borrows the caller's bytes, so *cred must not be freed before the call is over.
    zentauth_ocred old = {*len, *cred};
    zentauth_reply reply;
    memset(&reply, 0, sizeof reply);
    zentauth_reply *got = nullptr;
    errinfo *err = nullptr;
    bool handled = false;
    if (p->rp_reauth_handler != nullptr) {
        handled = true;
        got = p->rp_reauth_handler(&old);
        if (got == nullptr)
            err = err_set(ERR_TYPE_RPC, RPC_AUTHERROR);
        else if (got->status == RAP_ERROR)
            err = set_copy(&got->err);
    } else {
        err =
            call_loop(issuer, clnt, "zent_reauth", given_rule::retry_then_fallback, [&](CLIENT *c) {
                __zent_xdr_free(as_proc(xdr_zentauth_reply), &reply);
                got = clntzent_reauth_3(&old, c, &reply);
                return judge(got, c, &reply);
            });
    }
    int ok = 0;
    if (err == nullptr && got != nullptr) {
        // The old credential is given up only after success, so a failed renewal leaves it with
        // the caller. A successful reply without a credential still returns 1 but leaves *cred
        // null and *len 0, and the next renewal then takes the zent_auth path.
        free(*cred);
        *cred = nullptr;
        *len = 0;
        if (got->cred != nullptr && got->cred->oc_len != 0) {
            *cred = got->cred->oc_bytes;
            *len = got->cred->oc_len;
            got->cred->oc_bytes = nullptr;
            if (!handled)
                zent_decode_ocred(*cred, *len, p->rp_key);
        }
        ok = 1;
    } else if (err != nullptr) {
        errinfo keep = {0, nullptr};
        err_dup2(err, &keep);
        dprintf(1, "zent_reauth fail: %s\n", keep.text ? keep.text : "");
        set_copy(&keep);
        free(keep.text);
    }
    if (got != nullptr)
        __zent_xdr_free(as_proc(xdr_zentauth_reply), got);
    if (handled)
        free(got);
    return ok;
}

errinfo *zent_parms(const char *server, CLIENT *clnt, const char *service, attrlist attrs,
                    int number, zentauth_parms *extra, zentauth_parms *out) {
    rap_p *p = rap_p_area();
    server = resolve_server(server);
    if (number == -1)
        number = p->rp_authnum;
    errinfo *err = nullptr;
    if (number == -1) {
        // attrs and extra are consumed on every path, so this early return has to free them
        // itself.
        attrlist_free(attrs);
        zentauth_parms_free(extra);
        err = err_set(ERR_TYPE_RPC, RPC_AUTHERROR);
        dprintf(1, "zent_parms fails: %s\n", err->text ? err->text : "");
        return err;
    }
    zentauth_parms parms;
    memset(&parms, 0, sizeof parms);
    build_zentauth_parms(number, &parms);
    parms.zp_attrs = attrs;
    parms.zp_next = extra;
    const char *svcname = service != nullptr ? service : "";
    zentparms_reply reply;
    memset(&reply, 0, sizeof reply);
    zentparms_reply *got = nullptr;
    bool handled = p->rp_parms_handler != nullptr;
    if (handled) {
        got = p->rp_parms_handler(svcname, &parms);
        if (got == nullptr)
            err = err_set(ERR_TYPE_RPC, RPC_AUTHERROR);
        else if (got->status == RAP_ERROR)
            err = set_copy(&got->err);
    } else {
        char *sv = const_cast<char *>(svcname);
        // With the fallback rule, a retryable error on the caller's handle leads straight to an
        // own handle, without a second try on the given one.
        err = call_loop(server, clnt, "zent_parms", given_rule::fallback, [&](CLIENT *c) {
            __zent_xdr_free(as_proc(xdr_zentparms_reply), &reply);
            got = clntzent_parms_3(sv, &parms, c, &reply);
            return judge(got, c, &reply);
        });
    }
    if (err == nullptr && got != nullptr && out != nullptr) {
        // The head record moves to the caller; the rest of the list stays
        // with the reply and is freed with it.
        zentauth_parms *rest = got->parms.zp_next;
        *out = got->parms;
        out->zp_next = nullptr;
        // Without this the release below would free the strings that out now holds.
        memset(&got->parms, 0, sizeof got->parms);
        got->parms.zp_next = rest;
    }
    if (got != nullptr)
        __zent_xdr_free(as_proc(xdr_zentparms_reply), got);
    if (handled)
        free(got);
    __zent_xdr_free(as_proc(xdr_zentauth_parms), &parms); // consumes attrs and extra
    if (err == nullptr)
        return nullptr;
    errinfo keep = {0, nullptr};
    err_dup2(err, &keep);
    dprintf(1, "zent_parms fails: %s\n", keep.text ? keep.text : "");
    err = set_copy(&keep);
    free(keep.text);
    return err;
}

errinfo *clnt_authzent_create(zentsvc_parms *svc, zentauth_ocred *ocred, u_int sendsz, u_int recvsz,
                              int retries, CLIENT **out) {
    if (out != nullptr)
        *out = nullptr;
    if (svc == nullptr || out == nullptr)
        return err_set(ERR_TYPE_RPC, RPC_AUTHERROR);
    // These two serve the log lines only; the create call gets the fields as they are, null
    // included.
    const char *host = svc->zs_host != nullptr ? svc->zs_host : "NULL";
    const char *tr = svc->zs_transport != nullptr ? svc->zs_transport : "NULL";
    CLIENT *cl = nullptr;
    for (int attempt = 0;; attempt++) {
        cl = clnt_buf_create(svc->zs_host, svc->zs_prog, svc->zs_vers, svc->zs_transport, sendsz,
                             recvsz);
        if (cl != nullptr)
            break;
        // retries counts the repeats: 2 means three attempts with at most 20 seconds of sleep, and
        // 0 means a single attempt.
        if (attempt >= retries)
            return create_error();
        dprintf(2, "create client handle for %s, %lu, %lu, %s failed, sleeping...\n", host,
                (unsigned long)svc->zs_prog, (unsigned long)svc->zs_vers, tr);
        zt_sleep_ms(10000);
    }
    vdx::rpc::replace_auth(cl, nullptr);
    // a stays null both when no usable credential was given and when authzent_create fails, so one
    // branch below destroys the handle for both. The server name passed on is the stored
    // rp_server, not the host of svc.
    AUTH *a = nullptr;
    if (ocred != nullptr && ocred->oc_bytes != nullptr && ocred->oc_len != 0)
        a = authzent_create(cl, rap_p_area()->rp_server, ocred->oc_bytes, ocred->oc_len);
    if (a == nullptr) {
        CLNT_DESTROY(cl);
        dprintf(1, "authzent create failed for %s, %lu, %lu, %s\n", host,
                (unsigned long)svc->zs_prog, (unsigned long)svc->zs_vers, tr);
        return err_set(ERR_TYPE_RPC, RPC_AUTHERROR);
    }
    cl->cl_auth = a;
    CLNT_CONTROL(cl, CLSET_AUTHFIXED, (void *)1);
    *out = cl;
    return nullptr;
}

int zent_password_digest(CLIENT *clnt, const char *password, char *text) {
    // The result is only 0 or 1; each failure leaves its reason in the thread's error record.
    if (clnt == nullptr || password == nullptr || text == nullptr) {
        err_set(ERR_TYPE_RPC, RPC_AUTHERROR);
        return 0;
    }
    unsigned char nonce[ZENT_NONCE_SIZE];
    for (int attempt = 1;; attempt++) {
        zentnonce_reply reply;
        zentnonce_reply *got = clntzent_getnonce_3(clnt, &reply);
        if (got == nullptr) {
            call_error(clnt);
            return 0;
        }
        if (got->status != RAP_ERROR) {
            memcpy(nonce, got->nonce, sizeof nonce);
            __zent_xdr_free(as_proc(xdr_zentnonce_reply), got);
            break;
        }
        set_copy(&got->err);
        // Severity 3 is taken as busy and tried up to five times, with 40 seconds of sleep in all.
        // The flag is computed before the reply is released, since it reads the reply's error.
        bool busy = ERR_SEVERITY(got->err.code) == 3;
        __zent_xdr_free(as_proc(xdr_zentnonce_reply), got);
        if (!busy || attempt >= 5)
            return 0;
        zt_sleep_ms(10000);
    }
    unsigned char d1[20], d2[20];
    sha_ctx ctx;
    // The inner hash covers the password alone, the outer one the nonce followed by those 20
    // bytes. The order of the two updates is part of the result, and the same password gives a
    // different text for a different nonce. Only the outer hash is written to text.
    sha_init(&ctx);
    sha_update(&ctx, password, strlen(password));
    sha_final(d1, &ctx);
    sha_init(&ctx);
    sha_update(&ctx, nonce, sizeof nonce);
    sha_update(&ctx, d1, sizeof d1);
    sha_final(d2, &ctx);
    sha_to_string(d2, text);
    memset(d1, 0, sizeof d1);
    memset(nonce, 0, sizeof nonce);
    return 1;
}

errinfo *zent_auth_decode(const char *blob, u_int len, const unsigned char *key, char **server,
                          zentauth_parms **parms) {
    if (server != nullptr)
        *server = nullptr;
    if (parms != nullptr)
        *parms = nullptr;
    if (blob == nullptr || len <= 16)
        return err_set(ERR_TYPE_RPC, RPC_AUTHERROR);
    char name[256];
    if (authzent_get_server(blob, len, name) == nullptr)
        return err_set(ERR_TYPE_RPC, RPC_AUTHERROR);
    size_t n = strlen(name);
    // The encoded record starts after 16 bytes, a 4-byte length and the server name, padded to a
    // multiple of 4 as XDR pads strings. A 6-byte name takes (6 + 3) & ~3 = 8 bytes, so the offset
    // is 16 + 4 + 8 = 28.
    size_t off = 16 + 4 + ((n + 3) & ~static_cast<size_t>(3));
    // This must come before the subtraction below, which would wrap around if the blob were
    // shorter than off.
    if (off > len)
        return err_set(ERR_TYPE_RPC, RPC_AUTHERROR);
    u_int rest = len - static_cast<u_int>(off);
    // Decoding works in place and blob is const, so a copy is decoded. Asking for at least one
    // byte keeps a null result meaning out of memory.
    char *copy = static_cast<char *>(malloc(rest ? rest : 1));
    if (copy == nullptr)
        return err_set(ERR_TYPE_SYSTEM, ENOMEM);
    memcpy(copy, blob + off, rest);
    zent_decode_ocred(copy, rest, key != nullptr ? key : rap_p_area()->rp_key);
    auto *p = static_cast<zentauth_parms *>(calloc(1, sizeof(zentauth_parms)));
    if (p == nullptr) {
        free(copy);
        return err_set(ERR_TYPE_SYSTEM, ENOMEM);
    }
    XDR x;
    __zent_xdrmem_create(&x, copy, rest, XDR_DECODE);
    bool ok = xdr_zentauth_parms(&x, p);
    XDR_DESTROY(&x);
    memset(copy, 0, rest);
    free(copy);
    // Decoding can fail halfway, with some fields already allocated. Since p was zeroed, it can
    // still be freed as a whole.
    if (!ok) {
        zentauth_parms_free(p);
        return err_set(ERR_TYPE_RPC, RPC_AUTHERROR);
    }
    if (server != nullptr)
        *server = xstrdup(name);
    // With parms null the call still shows whether the blob decodes, and the record is dropped
    // here.
    if (parms != nullptr)
        *parms = p;
    else
        zentauth_parms_free(p);
    return nullptr;
}

errinfo *zent_authlogin_decode(const struct authzent_cred *login, zentauth_parms **parms) {
    if (parms != nullptr)
        *parms = nullptr;
    // Only a credential of the login kind is accepted, and parms is required here, unlike in
    // zent_auth_decode.
    if (login == nullptr || login->ac_kind != AUTHZENT_LOGIN || parms == nullptr)
        return err_set(ERR_TYPE_RPC, RPC_AUTHERROR);
    zentauth_parms *p = new_parms();
    p->zp_time1 = static_cast<int32_t>(time(nullptr));
    p->zp_time2 = ZENT_FOREVER;
    p->zp_nskind = xstrdup("login");
    p->zp_user = dup_or_null(login->ac_user);
    // The third text of a login names the host it comes from.
    p->zp_host = dup_or_null(login->ac_third);
    // The password is carried on as an attribute and is not verified here; a missing one is stored
    // as an empty text.
    attrlist_set(&p->zp_attrs, "password", login->ac_passwd != nullptr ? login->ac_passwd : "");
    *parms = p;
    return nullptr;
}

errinfo *zent_auth_authunix(const struct authunix_parms *cred, zentauth_parms **parms) {
    if (parms != nullptr)
        *parms = nullptr;
    if (cred == nullptr || parms == nullptr)
        return err_set(ERR_TYPE_RPC, RPC_AUTHERROR);
    rap_t *t = rap_t_area();
    zentauth_parms *p = new_parms();
    p->zp_time1 = static_cast<int32_t>(cred->aup_time);
    p->zp_time2 = ZENT_FOREVER;
    p->zp_host = dup_or_null(cred->aup_machname);
    // The name of the last uid is kept per thread, which saves a lookup when the same user comes
    // again. rt_ucstate 0 means that nothing is stored yet. A uid without a name is remembered
    // too, as null, and shows as nobody.
    if (t->rt_ucstate == 0 || t->rt_ucuid != cred->aup_uid) {
        free(t->rt_ucname);
        t->rt_ucname = user_name(cred->aup_uid);
        t->rt_ucuid = cred->aup_uid;
        t->rt_ucstate = 1;
    }
    p->zp_user = xstrdup(t->rt_ucname != nullptr ? t->rt_ucname : "nobody");
    std::vector<gid_t> gids;
    // A null aup_gids gives no groups, whatever aup_len says. The numbers are turned into names by
    // this host's group database, and those it does not know are dropped.
    for (u_int i = 0; i < cred->aup_len && cred->aup_gids != nullptr; i++)
        gids.push_back(cred->aup_gids[i]);
    add_group_names(p, gids.data(), gids.size());
    *parms = p;
    return nullptr;
}
