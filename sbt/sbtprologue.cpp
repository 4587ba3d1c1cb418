// The prologue of a backup piece's save stream: three words, then a
// save-file header whose record names the piece and carries the attributes
// of a synthetic regular file. Written after a backup session starts, read
// and checked after a restore's retrieve starts.
#include <cstdlib>
#include <cstring>
#include <memory>
#include <unistd.h>

#include "client/cattr.h"
#include "client/saverec.h"
#include "client/session.h"
#include "sbt/sbterr.h"
#include "sbt/vdxsd.h"

using namespace vdx::sbt;
using namespace vdx::savestream;

namespace {

// Size of the scratch buffer in writeprologue. The encoded attributes and the file id behind them
// must both fit, since a memory stream that runs out of room makes the XDR call return false.
constexpr size_t PROLOGUE_BUFSIZE = 9216;
// Fills the leading %s of each failure text, so a prologue error is logged under the open call.
constexpr const char *OPEN = "Sbtopen";

// Debug line and log line of one failure; the value -1.
#define fail(debug, number, text, ...)                                                             \
    (_vdx_debug("%s", debug), sbt_trace(sbt_msg(number, text), OPEN, ##__VA_ARGS__), -1)

// The client attributes of a header as a UNIX attribute record, then
// released: the readers only check that they decode.
bool unixattr_decodes(const clientattr &ca) {
    XDR mem;
    __zent_xdrmem_create(&mem, ca.clientattr_val, ca.clientattr_len, XDR_DECODE);
    // Zeroed first because the record is released even when decoding stops halfway; pointers the
    // decoder never reached are then null.
    unixattr ua{};
    bool ok = xdr_unixattr(&mem, &ua);
    __zent_xdr_free(reinterpret_cast<xdrproc_t>(xdr_unixattr), &ua);
    XDR_DESTROY(&mem);
    return ok;
}

// Releases a decoded record with its XDR routine when the scope ends.
template <typename T> struct XdrFreeGuard {
    // The guard borrows obj, which must be zeroed before decoding so that a partly filled record
    // can be released too.
    bool_t (*proc)(XDR *, T *);
    T *obj;
    ~XdrFreeGuard() { __zent_xdr_free(reinterpret_cast<xdrproc_t>(proc), obj); }
};

} // namespace

VDX_BEGIN_DECLS

void init_prologue_attrs(unixattr *attrs, unsigned long savetime) {
    // Clears the members not set below, so no stack bytes reach the encoded stream.
    std::memset(attrs, 0, sizeof *attrs);
    attrs->ua.ua_type = 1;
    attrs->ua.ua_mode = 0600;
    attrs->ua.ua_nlink = 1;
    attrs->ua.ua_uid = static_cast<uint32_t>(getuid());
    attrs->ua.ua_gid = static_cast<uint32_t>(getgid());
    // The piece has no file times of its own, so all three carry the save time.
    attrs->ua.ua_atime = static_cast<uint32_t>(savetime);
    attrs->ua.ua_mtime = static_cast<uint32_t>(savetime);
    attrs->ua.ua_ctime = static_cast<uint32_t>(savetime);
    attrs->ext.ext_type = EXT_NONE;
}

// Returns 0, or -1 once the failure is logged. Words go straight to xdrs, so a failure after the
// first one leaves a partial prologue in the stream. The word order here must match readprologue.
int writeprologue(XDR *xdrs, const char *name, unsigned long savetime) {
    // Tested before the first word is encoded, so a refused save leaves the stream untouched.
    if (asm_state()->Force_magic1)
        return fail("writeprologue: error: bucketized save", 77,
                    "%s: bucketized saves are not supported");
    _vdx_debug("writeprologue: notice: %s: xdrs=0x%p: time=%lu", name, static_cast<void *>(xdrs),
               savetime);
    bool_t more = TRUE, check = FALSE;
    // Only the current magic is written, which sends readprologue down its version 2 branch.
    long magic = static_cast<long>(VDXORA_MAGIC);
    if (!__zent_xdr_bool(xdrs, &more))
        return fail("writeprologue: error encoding more flag", 78, "%s: error encoding more flag");
    if (!__zent_xdr_long(xdrs, &magic))
        return fail("writeprologue: error encoding magic number", 79,
                    "%s: error encoding magic number");
    if (!__zent_xdr_bool(xdrs, &check))
        return fail("writeprologue: error encoding check flag", 80,
                    "%s: error encoding check flag");

    // Holds the attributes and the file id back to back. The header points into this buffer, so it
    // has to live until xdr_sfhead has run.
    std::unique_ptr<char, decltype(&std::free)> buf(
        static_cast<char *>(std::calloc(1, PROLOGUE_BUFSIZE)), &std::free);
    if (!buf)
        return fail("writeprologue: error allocating xdr buffer", 81,
                    "%s: error allocating xdr buffer");
    XDR mem;
    __zent_xdrmem_create(&mem, buf.get(), PROLOGUE_BUFSIZE, XDR_ENCODE);
    // Declared after buf, so the memory stream is destroyed before the buffer under it is freed,
    // on every return path.
    struct MemGuard {
        XDR *x;
        ~MemGuard() { XDR_DESTROY(x); }
    } guard{&mem};

    unixattr ua;
    init_prologue_attrs(&ua, savetime);
    if (!xdr_unixattr(&mem, &ua))
        return fail("writeprologue: error encoding UNIX attributes", 82,
                    "%s: error encoding UNIX attributes");
    // The stream position after encoding is the attribute length, and also the offset where the
    // file id will start.
    u_int attrlen = XDR_GETPOS(&mem);
    _vdx_debug("writeprologue: notice: encoded UNIX attributes: size=%d",
               static_cast<int>(attrlen));
    // A length equal to CLIENTATTR_MAX still passes.
    if (attrlen > CLIENTATTR_MAX)
        return fail("writeprologue: UNIX attributes too large", 83,
                    "%s: UNIX attibutes exceed size limit: %d bytes", static_cast<int>(attrlen));

    sfhead head;
    std::memset(&head, 0, sizeof head);
    saverec *sr = &head.sf_sr;
    sr->sr_catype = SR_CATTR_UNIX;
    sr->sr_savetime = static_cast<zt_time64_t>(savetime);
    // A null name is encoded as an empty string. The header only borrows the copy, which namecopy
    // frees on return, so head itself must not be released with its XDR routine.
    std::unique_ptr<char, decltype(&std::free)> namecopy(strdup(name != nullptr ? name : ""),
                                                         &std::free);
    if (!namecopy)
        return fail("writeprologue: error allocating xdr buffer", 81,
                    "%s: error allocating xdr buffer");
    sr->sr_name = namecopy.get();
    sr->sr_cattr.clientattr_len = attrlen;
    sr->sr_cattr.clientattr_val = buf.get();

    // The file id is made of the session's sc_ssid and its sc_written count at this moment, so it
    // depends on how much was written before the prologue.
    vdx_sc *sc = vdx_getsc();
    u_int ssid = sc->sc_ssid;
    u_int offset = static_cast<u_int>(sc->sc_written);
    if (!__zent_xdr_u_int(&mem, &ssid) || !__zent_xdr_u_int(&mem, &offset))
        return fail("writeprologue: error encoding fileid", 84, "%s: error encoding fileid");
    // Two XDR unsigned ints take 8 bytes. If the attributes ended at 100, the position is now 108,
    // the length comes out as 8 and the id starts at buf + 100.
    sr->sr_fid.fileid_len = XDR_GETPOS(&mem) - attrlen;
    sr->sr_fid.fileid_val = buf.get() + attrlen;

    head.sf_magic = SF_MAGIC_32;
    // This single call sends the name, attributes and file id to the real stream; until here they
    // existed only in memory.
    if (!xdr_sfhead(xdrs, &head))
        return fail("writeprologue: error encoding savefile header", 85,
                    "%s: error encoding savefile header");
    _vdx_debug("writeprologue: notice: %s: encoded savefile header", name);
    return 0;
}

// Expects the stream just past the check flag, where readprologue leaves it. Returns 0 when the
// header decodes and its attributes are readable; the decoded values are then dropped.
int readv2prologue(XDR *xdrs) {
    sfhead head;
    std::memset(&head, 0, sizeof head);
    if (!xdr_sfhead(xdrs, &head)) {
        // The guard does not exist yet on this path, so whatever was decoded before the failure is
        // released by hand.
        __zent_xdr_free(reinterpret_cast<xdrproc_t>(xdr_sfhead), &head);
        return fail("readv2prologue: error decoding save head", 70,
                    "%s: error decoding save head: bad save stream");
    }
    XdrFreeGuard<sfhead> guard{xdr_sfhead, &head};
    if (!head.sf_more)
        return fail("readv2prologue: unexpected end of stream", 71, "%s: unexpected end of stream");
    // Must come before the attribute check, because the bytes are a UNIX attribute record only for
    // this type.
    if (head.sf_sr.sr_catype != SR_CATTR_UNIX)
        return fail("readv2prologue: invalid save record type", 72,
                    "%s: invalid save record type: %ld", static_cast<long>(head.sf_sr.sr_catype));
    if (!unixattr_decodes(head.sf_sr.sr_cattr))
        return fail("readv2prologue: error decoding UNIX attributes", 69,
                    "%s: error decoding UNIX attributes: bad save stream");
    return 0;
}

// The older form holds an ssaverec instead of a save-file header. It is decoded first, then
// sr_opq_to_clr turns it into a plain saverec whose attributes can be checked.
int readv1prologue(XDR *xdrs) {
    ssaverec ssr;
    std::memset(&ssr, 0, sizeof ssr);
    // Set up before decoding, so each later return, failed or not, releases the record.
    XdrFreeGuard<ssaverec> sguard{xdr_ssaverec, &ssr};
    if (!xdr_ssaverec(xdrs, &ssr))
        return fail("readv1prologue: error decoding save record", 67,
                    "%s: error decoding save record: bad save stream");
    saverec clr;
    std::memset(&clr, 0, sizeof clr);
    // Destroyed before sguard, so the clear record is released while the opaque one it came from
    // still exists.
    XdrFreeGuard<saverec> cguard{xdr_saverec, &clr};
    if (!sr_opq_to_clr(&ssr, &clr))
        return fail("readv1prologue: error decoding opaque data", 68,
                    "%s: error decoding save record: bad opaque data");
    if (!unixattr_decodes(clr.sr_cattr))
        return fail("readv1prologue: error decoding UNIX attributes", 69,
                    "%s: error decoding UNIX attributes: bad save stream");
    return 0;
}

// Reads the three words in the order writeprologue encodes them, then lets the magic choose the
// header reader. Returns that reader's result, or -1 for an earlier failure.
int readprologue(XDR *xdrs, long *magic) {
    bool_t more = FALSE, check = FALSE;
    long m = 0;
    if (!__zent_xdr_bool(xdrs, &more))
        return fail("readprologue: error decoding more flag", 73, "%s: invalid empty save stream");
    if (!__zent_xdr_long(xdrs, &m))
        return fail("readprologue: error decoding magic number", 74,
                    "%s: error decoding magic number: bad save stream");
    // Stored before the number is judged, so the caller also sees a rejected magic. A null pointer
    // means the caller does not want it.
    if (magic != nullptr)
        *magic = m;
    // Both constants are below 0x80000000, so they stay positive as long and compare equal to the
    // decoded value.
    if (m != static_cast<long>(VDXORA_MAGIC_V1) && m != static_cast<long>(VDXORA_MAGIC))
        return fail("readprologue: bad magic number", 75, "%s: bad magic number: %ld", m);
    // Decoded to move the stream on to the header; its value is not used.
    if (!__zent_xdr_bool(xdrs, &check))
        return fail("readprologue: error decoding check flag", 76,
                    "%s: error decoding check flag: bad save stream");
    if (m == static_cast<long>(VDXORA_MAGIC_V1)) {
        _vdx_debug("readprologue: notice: reading version 1 header");
        return readv1prologue(xdrs);
    }
    _vdx_debug("readprologue: notice: reading version 2 header");
    return readv2prologue(xdrs);
}

VDX_END_DECLS
