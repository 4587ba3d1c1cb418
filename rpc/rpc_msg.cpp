/* Call and reply messages, reply errors and the client error texts. */
#include "rpc/rpc_msg.h"

#include <stdarg.h>
#include <stdio.h>

#include <initializer_list>
#include <stdlib.h>
#include <string.h>

#include "rpc/clnt_int.h"
#include "util/catalog.h"
#include "util/errinfo.h"

// Converts RPC call and reply messages to and from XDR and turns client errors into text. The call
// filter first tries to work on one contiguous inline area and otherwise goes field by field, with
// the same wire layout either way. __zent_seterr_reply reduces a decoded reply to an rpc_err, the
// kind of record from which the text functions build their message. Longer texts are built in the
// calling thread's errbuf, so such a string lasts only until the thread builds the next one.
const struct opaque_auth __zent_null_auth = {0, nullptr, 0};

// Indexed by auth_stat. A null slot 0 means that the table has not been filled yet; the entries
// are heap copies made by auth_reason_text.
char *auth_errlist[8];

// The wire form is the flavor, then a counted body. __zent_xdr_bytes is given MAX_AUTH_BYTES as
// the upper limit for the length.
bool_t __zent_xdr_opaque_auth(XDR *xdrs, struct opaque_auth *ap) {
    if (!__zent_xdr_enum(xdrs, &ap->oa_flavor))
        return FALSE;
    return __zent_xdr_bytes(xdrs, &ap->oa_base, &ap->oa_length, MAX_AUTH_BYTES);
}

// Sent as fixed-size opaque data, with no length word and no byte swapping.
bool_t __zent_xdr_des_block(XDR *xdrs, des_block *blkp) {
    return __zent_xdr_opaque(xdrs, blkp->c, sizeof(blkp->c));
}

namespace {

/* The body of a credential or verifier taken from an inline area; a missing body is allocated. */
bool_t get_body(XDR *xdrs, struct opaque_auth *oa) {
    // The caller has already checked oa_length against MAX_AUTH_BYTES. An oa_base that is not null
    // is filled in place, so it must have room for the body.
    if (oa->oa_length == 0)
        return TRUE;
    if (oa->oa_base == nullptr) {
        oa->oa_base = static_cast<char *>(malloc(oa->oa_length));
        if (oa->oa_base == nullptr)
            return FALSE;
    }
    // The inline area covers the padding as well: a body of 5 bytes takes 8 from the stream, of
    // which 5 are copied. Without this rounding the next field would be read from the padding.
    int32_t *buf = XDR_INLINE(xdrs, (int)RNDUP(oa->oa_length));
    if (buf != nullptr) {
        memcpy(oa->oa_base, buf, oa->oa_length);
        return TRUE;
    }
    return __zent_xdr_opaque(xdrs, oa->oa_base, oa->oa_length);
}

// The slow path for both encoding and decoding. The order of the filter calls is the wire order,
// and the direction and RPC version checks hold both ways.
bool_t callmsg_fields(XDR *xdrs, struct rpc_msg *cmsg) {
    if (!__zent_xdr_u_long(xdrs, &cmsg->rm_xid))
        return FALSE;
    // The filter works on an enum_t, so the typed field goes through a local that is copied back
    // afterwards.
    enum_t dir = (enum_t)cmsg->rm_direction;
    if (!__zent_xdr_enum(xdrs, &dir))
        return FALSE;
    cmsg->rm_direction = (enum msg_type)dir;
    if (cmsg->rm_direction != CALL)
        return FALSE;
    if (!__zent_xdr_u_long(xdrs, &cmsg->rm_call.cb_rpcvers))
        return FALSE;
    if (cmsg->rm_call.cb_rpcvers != RPC_MSG_VERSION)
        return FALSE;
    return __zent_xdr_u_long(xdrs, &cmsg->rm_call.cb_prog) &&
           __zent_xdr_u_long(xdrs, &cmsg->rm_call.cb_vers) &&
           __zent_xdr_u_long(xdrs, &cmsg->rm_call.cb_proc) &&
           __zent_xdr_opaque_auth(xdrs, &cmsg->rm_call.cb_cred) &&
           __zent_xdr_opaque_auth(xdrs, &cmsg->rm_call.cb_verf);
}

} // namespace

// When encoding, the header and both bodies are written in one piece. When decoding, they are read
// in stages, because the place of the verifier depends on the credential's length.
bool_t __zent_xdr_callmsg(XDR *xdrs, struct rpc_msg *cmsg) {
    struct opaque_auth *cred = &cmsg->rm_call.cb_cred;
    struct opaque_auth *verf = &cmsg->rm_call.cb_verf;
    if (xdrs->x_op == XDR_ENCODE) {
        // Checked before the lengths enter the size sum and the copies below.
        if (cred->oa_length > MAX_AUTH_BYTES || verf->oa_length > MAX_AUTH_BYTES)
            return FALSE;
        // Eight words hold the xid, direction, RPC version, program, version, procedure and the
        // credential's flavor and length; two more hold the verifier's flavor and length. With a
        // 5-byte credential and an empty verifier the sum is 32 + 8 + 8 + 0 = 48 bytes.
        size_t len = 8 * BYTES_PER_XDR_UNIT + RNDUP(cred->oa_length) + 2 * BYTES_PER_XDR_UNIT +
                     RNDUP(verf->oa_length);
        int32_t *buf = XDR_INLINE(xdrs, (int)len);
        if (buf != nullptr) {
            if (cmsg->rm_direction != CALL || cmsg->rm_call.cb_rpcvers != RPC_MSG_VERSION)
                return FALSE;
            IXDR_PUT_U_INT32(buf, cmsg->rm_xid);
            IXDR_PUT_ENUM(buf, cmsg->rm_direction);
            IXDR_PUT_U_INT32(buf, cmsg->rm_call.cb_rpcvers);
            IXDR_PUT_U_INT32(buf, cmsg->rm_call.cb_prog);
            IXDR_PUT_U_INT32(buf, cmsg->rm_call.cb_vers);
            IXDR_PUT_U_INT32(buf, cmsg->rm_call.cb_proc);
            // The credential must come first; the peer tells the two apart only by position.
            for (struct opaque_auth *oa : {cred, verf}) {
                IXDR_PUT_ENUM(buf, oa->oa_flavor);
                IXDR_PUT_U_INT32(buf, oa->oa_length);
                if (oa->oa_length != 0) {
                    memcpy(buf, oa->oa_base, oa->oa_length);
                    // A 5-byte body is followed by 3 pad bytes. They are zeroed so that old buffer
                    // contents do not go out on the wire.
                    size_t pad = RNDUP(oa->oa_length) - oa->oa_length;
                    if (pad != 0)
                        memset(reinterpret_cast<char *>(buf) + oa->oa_length, 0, pad);
                    // buf counts in 32-bit words, so a body padded to 8 bytes moves it by 2.
                    buf += RNDUP(oa->oa_length) / BYTES_PER_XDR_UNIT;
                }
            }
            return TRUE;
        }
        return callmsg_fields(xdrs, cmsg);
    }
    if (xdrs->x_op == XDR_DECODE) {
        int32_t *buf = XDR_INLINE(xdrs, 8 * BYTES_PER_XDR_UNIT);
        // Falling back to the first field relies on a refused XDR_INLINE leaving the stream where
        // it was.
        if (buf == nullptr)
            return callmsg_fields(xdrs, cmsg);
        cmsg->rm_xid = IXDR_GET_U_INT32(buf);
        cmsg->rm_direction = IXDR_GET_ENUM(buf, enum msg_type);
        if (cmsg->rm_direction != CALL)
            return FALSE;
        cmsg->rm_call.cb_rpcvers = IXDR_GET_U_INT32(buf);
        if (cmsg->rm_call.cb_rpcvers != RPC_MSG_VERSION)
            return FALSE;
        cmsg->rm_call.cb_prog = IXDR_GET_U_INT32(buf);
        cmsg->rm_call.cb_vers = IXDR_GET_U_INT32(buf);
        cmsg->rm_call.cb_proc = IXDR_GET_U_INT32(buf);
        cred->oa_flavor = IXDR_GET_ENUM(buf, enum_t);
        cred->oa_length = IXDR_GET_U_INT32(buf);
        // Must come before get_body, which allocates and copies as many bytes as the message asks
        // for.
        if (cred->oa_length > MAX_AUTH_BYTES)
            return FALSE;
        if (!get_body(xdrs, cred))
            return FALSE;
        // This request can fall back by itself: the stream may have had eight words in a row for
        // the header but not two more here.
        buf = XDR_INLINE(xdrs, 2 * BYTES_PER_XDR_UNIT);
        if (buf != nullptr) {
            verf->oa_flavor = IXDR_GET_ENUM(buf, enum_t);
            verf->oa_length = IXDR_GET_U_INT32(buf);
        } else {
            if (!__zent_xdr_enum(xdrs, &verf->oa_flavor) ||
                !__zent_xdr_u_int(xdrs, &verf->oa_length))
                return FALSE;
        }
        if (verf->oa_length > MAX_AUTH_BYTES)
            return FALSE;
        return get_body(xdrs, verf);
    }
    // Only the two authentication bodies can own memory, so nothing else is released.
    if (xdrs->x_op == XDR_FREE)
        return __zent_xdr_opaque_auth(xdrs, cred) && __zent_xdr_opaque_auth(xdrs, verf);
    return FALSE;
}

// Encodes just the start of a call: xid, direction, RPC version, program and version, five words
// or 20 bytes. The procedure, credential and verifier must be added after it. Operations other
// than encoding fail.
bool_t __zent_xdr_callhdr(XDR *xdrs, struct rpc_msg *cmsg) {
    cmsg->rm_direction = CALL;
    cmsg->rm_call.cb_rpcvers = RPC_MSG_VERSION;
    if (xdrs->x_op != XDR_ENCODE)
        return FALSE;
    enum_t dir = CALL;
    return __zent_xdr_u_long(xdrs, &cmsg->rm_xid) && __zent_xdr_enum(xdrs, &dir) &&
           __zent_xdr_u_long(xdrs, &cmsg->rm_call.cb_rpcvers) &&
           __zent_xdr_u_long(xdrs, &cmsg->rm_call.cb_prog) &&
           __zent_xdr_u_long(xdrs, &cmsg->rm_call.cb_vers);
}

namespace {

// Before decoding, the caller sets ar_results to the result filter and its target. These share a
// union with ar_vers, so decoding a PROG_MISMATCH overwrites them and they must be set again
// before the message is reused.
bool_t xdr_accepted_reply(XDR *xdrs, struct accepted_reply *ar) {
    if (!__zent_xdr_opaque_auth(xdrs, &ar->ar_verf))
        return FALSE;
    enum_t st = (enum_t)ar->ar_stat;
    if (!__zent_xdr_enum(xdrs, &st))
        return FALSE;
    ar->ar_stat = (enum accept_stat)st;
    switch (ar->ar_stat) {
    case SUCCESS:
        // Without a filter the results stay unread in the stream and the reply still counts as
        // good.
        if (ar->ar_results.proc == nullptr)
            return TRUE;
        return xdr_call(ar->ar_results.proc, xdrs, ar->ar_results.where);
    case PROG_MISMATCH:
        return __zent_xdr_u_long(xdrs, &ar->ar_vers.low) &&
               __zent_xdr_u_long(xdrs, &ar->ar_vers.high);
    // These statuses have no body. Unknown numbers pass too, and __zent_seterr_reply later reports
    // them as RPC_FAILED.
    default:
        return TRUE;
    }
}

bool_t xdr_rejected_reply(XDR *xdrs, struct rejected_reply *rr) {
    enum_t st = (enum_t)rr->rj_stat;
    if (!__zent_xdr_enum(xdrs, &st))
        return FALSE;
    rr->rj_stat = (enum reject_stat)st;
    switch (rr->rj_stat) {
    case RPC_MISMATCH:
        return __zent_xdr_u_long(xdrs, &rr->rj_vers.low) &&
               __zent_xdr_u_long(xdrs, &rr->rj_vers.high);
    case AUTH_ERROR: {
        enum_t why = (enum_t)rr->rj_why;
        if (!__zent_xdr_enum(xdrs, &why))
            return FALSE;
        rr->rj_why = (enum auth_stat)why;
        return TRUE;
    }
    // The layout after an unknown reject status is not known, so the message is refused.
    default:
        return FALSE;
    }
}

} // namespace

// Anything but a REPLY is refused, since the union would otherwise be read as the wrong body.
bool_t __zent_xdr_replymsg(XDR *xdrs, struct rpc_msg *rmsg) {
    if (!__zent_xdr_u_long(xdrs, &rmsg->rm_xid))
        return FALSE;
    enum_t dir = (enum_t)rmsg->rm_direction;
    if (!__zent_xdr_enum(xdrs, &dir))
        return FALSE;
    rmsg->rm_direction = (enum msg_type)dir;
    if (rmsg->rm_direction != REPLY)
        return FALSE;
    enum_t st = (enum_t)rmsg->rm_reply.rp_stat;
    if (!__zent_xdr_enum(xdrs, &st))
        return FALSE;
    rmsg->rm_reply.rp_stat = (enum reply_stat)st;
    switch (rmsg->rm_reply.rp_stat) {
    case MSG_ACCEPTED:
        return xdr_accepted_reply(xdrs, &rmsg->rm_reply.rp_acpt);
    case MSG_DENIED:
        return xdr_rejected_reply(xdrs, &rmsg->rm_reply.rp_rjct);
    default:
        return FALSE;
    }
}

// Sets re_status and just the extra fields that belong to it; the rest of the record keeps its old
// contents.
void __zent_seterr_reply(struct rpc_msg *msg, struct rpc_err *error) {
    switch (msg->rm_reply.rp_stat) {
    case MSG_ACCEPTED: {
        const struct accepted_reply &ar = msg->acpted_rply;
        switch (ar.ar_stat) {
        case SUCCESS:
            error->re_status = RPC_SUCCESS;
            return;
        case PROG_UNAVAIL:
            error->re_status = RPC_PROGUNAVAIL;
            return;
        case PROG_MISMATCH:
            error->re_status = RPC_PROGVERSMISMATCH;
            error->re_vers.low = ar.ar_vers.low;
            error->re_vers.high = ar.ar_vers.high;
            return;
        case PROC_UNAVAIL:
            error->re_status = RPC_PROCUNAVAIL;
            return;
        case GARBAGE_ARGS:
            error->re_status = RPC_CANTDECODEARGS;
            return;
        case SYSTEM_ERR:
            error->re_status = RPC_SYSTEMERROR;
            return;
        // An unknown status is kept as a pair, s1 for the reply kind and s2 for the number
        // received.
        default:
            error->re_status = RPC_FAILED;
            error->re_lb.s1 = (long)MSG_ACCEPTED;
            error->re_lb.s2 = (long)ar.ar_stat;
            return;
        }
    }
    case MSG_DENIED: {
        const struct rejected_reply &rr = msg->rjcted_rply;
        switch (rr.rj_stat) {
        case RPC_MISMATCH:
            error->re_status = RPC_VERSMISMATCH;
            error->re_vers.low = rr.rj_vers.low;
            error->re_vers.high = rr.rj_vers.high;
            return;
        case AUTH_ERROR:
            error->re_status = RPC_AUTHERROR;
            error->re_why = rr.rj_why;
            return;
        default:
            error->re_status = RPC_FAILED;
            error->re_lb.s1 = (long)MSG_DENIED;
            error->re_lb.s2 = (long)rr.rj_stat;
            return;
        }
    }
    // Only s1 is set here: a reply status of 9 gives RPC_FAILED with s1 = 9.
    default:
        error->re_status = RPC_FAILED;
        error->re_lb.s1 = (long)msg->rm_reply.rp_stat;
        return;
    }
}

/* Error texts. */

namespace {

// A message number in the catalog, with the text used when the catalog has none.
struct reason_text {
    int number;
    const char *text;
};
// The position is the auth_stat value, not the catalog number: reason 7 is the last entry, with
// message 38.
constexpr reason_text k_reasons[8] = {
    {51, "Authentication OK"},          {52, "Invalid client credential"},
    {53, "Server rejected credential"}, {54, "Invalid client verifier"},
    {55, "Server rejected verifier"},   {56, "Client credential too weak"},
    {57, "Invalid server verifier"},    {38, "Failed (unspecified error)"},
};

const char *auth_reason_text(int why) {
    // Null lets the caller word the unknown reason itself, with its number.
    if (why < 0 || why > 7)
        return nullptr;
    if (auth_errlist[0] == nullptr) {
        for (int i = 0; i < 8; i++) {
            const char *t = ztcatgets(Catd, CAT_SET_RPC, k_reasons[i].number, k_reasons[i].text);
            auth_errlist[i] = strdup(t != nullptr ? t : k_reasons[i].text);
        }
    }
    // A slot whose strdup failed falls back to the built-in text.
    return auth_errlist[why] != nullptr ? auth_errlist[why] : k_reasons[why].text;
}

/* Appends formatted text to the thread's buffer, cutting at its end. */
class textbuf {
  public:
    // Starting a new text wipes the previous one in the same thread, so only one textbuf may be in
    // use at a time and no argument of add may point into errbuf.
    textbuf() : buf_(rpc_area()->errbuf) { buf_[0] = '\0'; }
    void add(const char *fmt, ...) __attribute__((format(printf, 2, 3))) {
        if (len_ >= sizeof(rpc_t::errbuf) - 1)
            return;
        va_list ap;
        va_start(ap, fmt);
        // vsnprintf returns the length the whole text would have had. With 10 bytes left and a
        // 25-character text it writes 9 characters and returns 25, so len_ must be pulled back to
        // the terminator's index.
        int n = vsnprintf(buf_ + len_, sizeof(rpc_t::errbuf) - len_, fmt, ap);
        va_end(ap);
        if (n > 0)
            len_ += (size_t)n;
        if (len_ > sizeof(rpc_t::errbuf) - 1)
            len_ = sizeof(rpc_t::errbuf) - 1;
    }
    /* Keeps room for the final newline whatever came before. */
    char *finish() {
        // The newline and the terminator need two bytes, so a full buffer gives up its last
        // character.
        if (len_ >= sizeof(rpc_t::errbuf) - 1)
            len_ = sizeof(rpc_t::errbuf) - 2;
        buf_[len_++] = '\n';
        buf_[len_] = '\0';
        return buf_;
    }

  private:
    char *buf_;
    size_t len_ = 0;
};

} // namespace

char *__zent_clnt_sperrno(enum clnt_stat stat) {
    // The cast turns negative values into large ones, so one comparison rejects both ends.
    if ((unsigned)stat > RPC_LAST_STAT)
        return ztcatgets(Catd, CAT_SET_RPC, 50, "Unknown error code");
    // Must run before the table is read.
    init_rpc_errlist();
    return rpc_errlist[stat];
}

// Adds no newline, unlike the two print functions below, whose texts end in one.
void __zent_clnt_perrno(enum clnt_stat stat) {
    fprintf(stderr, "RPC: %s", __zent_clnt_sperrno(stat));
}

// The result is the thread's errbuf: copy it to keep it, and do not free it.
char *__zent_clnt_sperror(CLIENT *clnt, const char *prefix) {
    struct rpc_err e;
    memset(&e, 0, sizeof(e));
    CLNT_GETERR(clnt, &e);
    textbuf tb;
    tb.add("%s: %s", prefix != nullptr ? prefix : "", __zent_clnt_sperrno(e.re_status));
    switch (e.re_status) {
    case RPC_CANTSEND:
    case RPC_CANTRECV:
        tb.add("; errno = %s", zent_strerror(e.re_errno));
        break;
    case RPC_VERSMISMATCH:
    case RPC_PROGVERSMISMATCH:
        // The format comes from the catalog, so a translation must keep both %lu, low version
        // first.
        tb.add(ztcatgets(Catd, CAT_SET_RPC, 20, "; low version = %lu, high version = %lu"),
               e.re_vers.low, e.re_vers.high);
        break;
    case RPC_AUTHERROR: {
        const char *why = auth_reason_text((int)e.re_why);
        tb.add("; why = ");
        if (why != nullptr)
            tb.add("%s", why);
        else
            tb.add(ztcatgets(Catd, CAT_SET_RPC, 21, "(unknown authentication error - %d)"),
                   (int)e.re_why);
        break;
    }
    // For these statuses the two raw numbers in re_lb are the only detail printed.
    case RPC_INTR:
    case RPC_UNKNOWNADDR:
    case RPC_TLIERROR:
    case RPC_NOBROADCAST:
    case RPC_N2AXLATEFAILURE:
    case RPC_UDERROR:
    case RPC_INPROGRESS:
    case RPC_STALERACHANDLE:
        tb.add("; s1 = %lu, s2 = %lu", (u_long)e.re_lb.s1, (u_long)e.re_lb.s2);
        break;
    default:
        break;
    }
    return tb.finish();
}

void __zent_clnt_perror(CLIENT *clnt, const char *prefix) {
    fprintf(stderr, "%s", __zent_clnt_sperror(clnt, prefix));
}

// Reads the record left by a failed client creation instead of asking a client handle, as there is
// none yet.
char *__zent_clnt_spcreateerror(const char *prefix) {
    struct rpc_createerr *ce = __get_rpc_createerr();
    textbuf tb;
    tb.add("%s: %s", prefix != nullptr ? prefix : "", __zent_clnt_sperrno(ce->cf_stat));
    // A system error keeps its cause as an errno, while a port mapper failure keeps the status of
    // the mapper call, so that second status is worded too.
    if (ce->cf_stat == RPC_SYSTEMERROR)
        tb.add(" - %s", zent_strerror(ce->cf_error.re_errno));
    else if (ce->cf_stat == RPC_PMAPFAILURE)
        tb.add(" - %s", __zent_clnt_sperrno(ce->cf_error.re_status));
    return tb.finish();
}

void __zent_clnt_pcreateerror(const char *prefix) {
    fprintf(stderr, "%s", __zent_clnt_spcreateerror(prefix));
}
