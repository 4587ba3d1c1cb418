// The backup-piece state of the process: at most one piece, handle 0.
#include "sbt/vdxsd.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <strings.h>
#include <unistd.h>

#include "sbt/sbterr.h"
#include "util/utf8.h"

using namespace vdx::sbt;

namespace {

// The record and its handle change together: a piece is open when current_sd is set and
// current_handle is 0, otherwise they are null and -1. _vdx_sdopen sets them, _vdx_sdfree resets
// them, and the other functions reach the record through _vdx_sdtovdxsd. Nothing here locks them.
vdxsd_t *current_sd = nullptr;
int current_handle = -1;

// A switch setting is on only when it says "true", in any case.
bool env_true(const char *name) {
    char *v = ztgetenv(name);
    bool on = v != nullptr && strcasecmp(v, "true") == 0;
    // The value is freed only when it is not the environment's own string, which getenv returns
    // and which must not be freed.
    if (v != nullptr && v != getenv(name))
        free(v);
    return on;
}

} // namespace

VDX_BEGIN_DECLS

void init_section_state(asm_handle *section) {
    // Marks the section as having no descriptor; 0 would be a valid one.
    section->fd = -1;
    section->offset = 0;
    section->status = ASM_STATUS_WELL;
    section->checksum = 0;
    section->bucketless = 1;
    // The old pointer is overwritten, not freed, so this is for a fresh section, not for resetting
    // one that owns a buffer.
    section->attrbuf = nullptr;
    section->attrlen = 0;
    section->logfile = 0;
}

// Allocates the record only; _vdx_initsd has to fill it in. Returns handle 0, or -1 with no piece
// open.
int _vdx_sdopen(void) {
    // A state left behind (a benchmark close) goes whole: dropping only the
    // record would leak its buffers with every benchmark piece.
    if (current_sd != nullptr) {
        // _vdx_sdfree ignores a handle that does not validate, so the handle is made valid first
        // in case only the record was left.
        current_handle = 0;
        _vdx_sdfree(0);
    }
    auto *sd = static_cast<vdxsd_t *>(_vdx_malloc(sizeof(vdxsd_t)));
    if (sd == nullptr)
        return -1;
    current_sd = sd;
    current_handle = 0;
    return 0;
}

int _vdx_validsd(int handle) {
    return handle == 0 && current_handle == 0 && current_sd != nullptr ? 0 : -1;
}

vdxsd_t *_vdx_sdtovdxsd(int handle) {
    return _vdx_validsd(handle) == 0 ? current_sd : nullptr;
}

// Releases the piece and what it owns. An invalid handle is ignored, so a second call does
// nothing. The xdrs stream and mmh are left alone.
void _vdx_sdfree(int handle) {
    vdxsd_t *sd = _vdx_sdtovdxsd(handle);
    if (sd == nullptr)
        return;
    _vdx_free(sd->wbuf);
    _vdx_free(sd->name);
    __zent_xdr_free(reinterpret_cast<xdrproc_t>(xdr_rstart_reply), &sd->reply);
    // The inner array goes first, as it is reachable only through the outer record.
    if (sd->rlist.rl_chunks != nullptr) {
        _vdx_free(sd->rlist.rl_chunks->rc_chunks);
        _vdx_free(sd->rlist.rl_chunks);
    }
    if (sd->benchmark && sd->benchfd >= 0)
        close(sd->benchfd);
    _vdx_free(sd);
    current_sd = nullptr;
    current_handle = -1;
}

// Returns 0 or -1. On failure it leaves what is already attached to sd, and vdxora_sd_init
// releases it through _vdx_sdfree.
int _vdx_initsd(vdxsd_t *sd, const char *name, int blksize, int mode) {
    sd->status = VDXSD_NEW;
    sd->xdrs = nullptr;
    sd->blksize = blksize;
    sd->mode = mode;
    sd->name = _vdx_strdup(name != nullptr ? name : "");
    if (sd->name == nullptr)
        return -1;
    sd->sections = 1;
    sd->mmh = nullptr;
    init_section_state(&sd->section);

    sd->benchmark = env_true("VDX_KVN_BENCHMARK_1") ? 1 : 0;
    if (sd->benchmark)
        _vdx_debug("%s: vdx_kvn_benchmark_1 set", "Sbtopen");
    // Stays -1 until vdxora_benchmarks_init opens the device; _vdx_sdfree tests for this before
    // closing.
    sd->benchfd = -1;
    sd->checksum = env_true("VDX_CHECKSUM") ? 1 : 0;
    if (sd->checksum)
        _vdx_debug("%s: checksum enabled", "Sbtopen");
    sd->compress = env_true("VDX_COMPRESSION") ? 1 : 0;
    if (sd->compress)
        _vdx_debug("%s: compression enabled", "Sbtopen");
    sd->xlate = env_true("VDX_ENCRYPTION") ? 1 : 0;
    if (sd->xlate)
        _vdx_debug("%s: encryption enabled", "Sbtopen");

    if (mode == VDXSD_WRITING) {
        // A blksize of 262144 gives a buffer of 262200 bytes with the payload at offset 56. The
        // cast makes the addition run in size_t, not int.
        sd->wbuf = static_cast<char *>(_vdx_malloc(static_cast<size_t>(blksize) + VDXSD_HEADROOM));
        if (sd->wbuf == nullptr) {
            _vdx_debug("%s: error: could not allocate send buffer", "Sbtopen");
            return -1;
        }
        // Points inside wbuf, so it must never be freed by itself.
        sd->payload = sd->wbuf + VDXSD_HEADROOM;
        return 0;
    }
    std::memset(&sd->rlist, 0, sizeof sd->rlist);
    std::memset(&sd->reply, 0, sizeof sd->reply);
    auto *chunks = static_cast<rchnk_t *>(_vdx_malloc(sizeof(rchnk_t)));
    auto *cl = static_cast<clist_t *>(_vdx_malloc(sizeof(clist_t)));
    // Either allocation may have succeeded alone, so both are released here while sd does not yet
    // know them.
    if (chunks == nullptr || cl == nullptr) {
        _vdx_free(chunks);
        _vdx_free(cl);
        _vdx_debug("%s: error: could not allocate clist_t buffer", "Sbtopen");
        return -1;
    }
    chunks->rc_count = 1;
    chunks->rc_chunks = cl;
    // Attached only when complete, so _vdx_sdfree finds both parts or none.
    sd->rlist.rl_chunks = chunks;
    return 0;
}

// Opens and fills the piece in one step. Returns handle 0 with *sdp set; on -1 *sdp is unchanged,
// err is filled and no piece stays open.
int vdxora_sd_init(sbterr_t *err, const char *name, int blksize, int mode, vdxsd_t **sdp) {
    int handle = _vdx_sdopen();
    if (handle == -1) {
        _vdx_debug("%s: _vdx_sdopen failed", "Sbtopen");
        _vdx_error(err, 7011, 0, sbt_msg(27, "%s: could not allocate stream descriptor"),
                   "Sbtopen");
        return -1;
    }
    vdxsd_t *sd = _vdx_sdtovdxsd(handle);
    if (sd == nullptr) {
        _vdx_error(err, 7011, 0, sbt_msg(13, "%s: stream descriptor is invalid: %d"), "Sbtopen",
                   handle);
        return -1;
    }
    if (_vdx_initsd(sd, name, blksize, mode) < 0) {
        _vdx_debug("%s: _vdx_initsd failed", "Sbtopen");
        _vdx_error(err, 7011, 0, sbt_msg(28, "%s: could not initialize stream descriptor"),
                   "Sbtopen");
        _vdx_sdfree(handle);
        return -1;
    }
    *sdp = sd;
    return handle;
}

// Needs the piece from vdxora_sd_init. Returns 0 at once outside benchmark mode. On -1 the piece
// is still open, and releasing it is up to the caller.
int vdxora_benchmarks_init(sbterr_t *err, vdxsd_t **sdp) {
    vdxsd_t *sd = *sdp;
    if (sd->benchmark != 1)
        return 0;
    if (sd->mode == VDXSD_READING) {
        fprintf(stderr, "(%d) %s: KVN can't benchmark reads\n", static_cast<int>(getpid()),
                "libobk");
        _vdx_error(err, 7009, 0, sbt_msg(29, "(%d) %s: KVN can't benchmark reads"),
                   static_cast<int>(getpid()), "libobk");
        return -1;
    }
    int fd = open("/dev/null", O_RDWR | O_CLOEXEC);
    if (fd < 0) {
        // Saved at once, since the calls that build the message could change errno.
        int e = errno;
        _vdx_error(err, 7011, e, sbt_msg(30, "%s: could not open %s"), "Sbtopen", "/dev/null");
        return -1;
    }
    fprintf(stderr, "(%d) %s: KVN in benchmark mode\n", static_cast<int>(getpid()), "libobk");
    sbt_trace(sbt_msg(31, "(%d) %s: KVN in benchmark mode"), static_cast<int>(getpid()), "libobk");
    // From here the piece owns the descriptor, and _vdx_sdfree closes it.
    sd->benchfd = fd;
    return 0;
}

VDX_END_DECLS
