// Immediate saves: the save stream is written straight into records of a
// chunk area that a media manager on this host shares with us, and only
// descriptors of the filled parts travel over RPC.
#include "client/isave.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <sys/ipc.h>
#include <sys/shm.h>
#include <sys/stat.h>
#include <unistd.h>

#include "client/isave_int.h"
#include "client/savefile.h"
#include "client/asdf_frame.h"
#include "client/vdxsess.h"
#include "rpc/pmap.h"
#include "rpc/xdr_codec.h"
#include "rpc/xdr_stream.h"
#include "util/env.h"
#include "util/print.h"
#include "util/utf8.h"
#include "util/vdxdirs.h"
#include "util/ztinit.h"

// Lets a save write its stream into records of an area shared with the media manager. isave_setup
// maps the area and hangs the state on sc_isave. vdx_ichunk supplies the stream's buffers: it
// sends the descriptors of the filled record and claims a free one. get_immediate_buf and
// set_immediate_buf, called in that order, let a reader put file data straight into the record,
// and immediate_mark reserves room for a file mark. A flush can bind a new area and replace the
// state, so sc_isave must be read again after one. sc_media_failed stops further work once a step
// fails.
VDX_BEGIN_DECLS
unsigned int Ms_isnooze = 1;
// Compared with the time slept so far in one wait; at 15000 ms the media manager is pinged and the
// count starts again.
unsigned long Max_mswait = 15000;
// Copied from the mapped area by isave_setup and 0 before that.
unsigned int Vdx_ichunk_headersz = 0;
// While it is nonzero, the recover stream's inline reads touch the first and last byte of a run;
// the environment can turn it off there.
int Do_bogus_sum = 1;
unsigned char Bogus_sum = 0;
VDX_END_DECLS

namespace vdx::client {

isave_stats_t isave_stats = {0, 0};

bool debug_marker(const char *name) {
    // The marker is a file in the debug directory; its being there is what counts, not its
    // contents.
    std::string path = vdx::util::debug_dir() + "/" + name;
    return utf8_access(path.c_str(), F_OK) == 0;
}

namespace {

// Words another process writes without the lock.
inline uint32_t load(const uint32_t *w) {
    // Acquire here pairs with release in store: whoever sees the new value also sees what was
    // written before it.
    return __atomic_load_n(w, __ATOMIC_ACQUIRE);
}
inline void store(uint32_t *w, uint32_t v) {
    __atomic_store_n(w, v, __ATOMIC_RELEASE);
}
inline bool take(uint32_t *w, uint32_t owner) {
    // The exchange succeeds only when the word is 0, so two savers cannot both get the same
    // record. On failure the word keeps its owner.
    uint32_t free_word = 0;
    return __atomic_compare_exchange_n(w, &free_word, owner, false, __ATOMIC_ACQ_REL,
                                       __ATOMIC_ACQUIRE);
}
// Clears an in-use word only while it still names the owner.
inline void give_back(uint32_t *w, uint32_t owner) {
    uint32_t o = owner;
    __atomic_compare_exchange_n(w, &o, 0u, false, __ATOMIC_ACQ_REL, __ATOMIC_ACQUIRE);
}

bool owned_by_us_or_root(uid_t uid) {
    return uid == 0 || uid == geteuid();
}

} // namespace

// Checks the name of an area and returns it with a sysv: or mmap: prefix for shmem_map. A refusal
// is an empty string, with the reason in why when why is not null. A name without a known prefix
// is taken as a file path.
std::string safe_area_name(const char *name, std::string *why) {
    auto refuse = [why](std::string w) {
        if (why != nullptr)
            *why = std::move(w);
        return std::string();
    };
    if (name == nullptr || *name == '\0')
        return refuse("no area name");
    std::string n = name;
    if (n.rfind("sysv:", 0) == 0 || n.rfind("semid ", 0) == 0) {
        // Both spellings end up the same: "semid 7" and "sysv:semid 7" leave "semid 7" for the
        // parser.
        std::string ident = n.rfind("sysv:", 0) == 0 ? n.substr(5) : n;
        int id = -1;
        if (!shmem_parse_semid(ident.c_str(), &id))
            return refuse("not a segment name");
        struct shmid_ds ds;
        if (shmctl(id, IPC_STAT, &ds) != 0)
            return refuse(std::string("segment: ") + strerror(errno));
        // Owner and creator are separate in System V IPC, and the creator keeps rights over the
        // segment, so both are tested.
        if (!owned_by_us_or_root(ds.shm_perm.uid) || !owned_by_us_or_root(ds.shm_perm.cuid))
            return refuse("segment owned by another user");
        // Octal 022 holds the write bits of group and others: mode 0644 passes, while 0664 leaves
        // 020 and is refused.
        if ((ds.shm_perm.mode & 022) != 0)
            return refuse("segment writable by group or others");
        return "sysv:" + ident;
    }
    std::string path = n.rfind("mmap:", 0) == 0 ? n.substr(5) : n;
    const std::string dir = find_vdxsecuredir();
    // The slash test stops a directory that merely starts with the same letters. With the
    // directory /a/b, the paths /a/bc/x and /a/b/ are refused and /a/b/x goes on.
    if (path.size() <= dir.size() + 1 || path.compare(0, dir.size(), dir) != 0 ||
        path[dir.size()] != '/')
        return refuse("file outside the secure directory");
    const std::string leaf = path.substr(dir.size() + 1);
    // The file must lie directly in the directory. With no slash and no dot names in the rest, the
    // path cannot lead elsewhere.
    if (leaf.find('/') != std::string::npos || leaf == "." || leaf == "..")
        return refuse("file outside the secure directory");
    struct stat st;
    // lstat looks at the name itself, so a symbolic link is seen as a link and fails the plain
    // file test that follows.
    if (lstat(path.c_str(), &st) != 0)
        return refuse(std::string("file: ") + strerror(errno));
    if (!S_ISREG(st.st_mode))
        return refuse("not a plain file");
    if (!owned_by_us_or_root(st.st_uid))
        return refuse("file owned by another user");
    if ((st.st_mode & 022) != 0)
        return refuse("file writable by group or others");
    return "mmap:" + path;
}

// Tests the layout that the area's header describes and fills the fields of a if it holds. ia_seg
// must already be mapped and why must not be null. On false the fields keep their earlier values.
bool check_area(ichunk_area *a, uint32_t hdr_off, uint32_t marklen, bool save, std::string *why) {
    auto bad = [why](const char *w) {
        *why = w;
        return false;
    };
    const uint64_t len = a->ia_seg->length;
    // The fixed words come before the in-use words, so ICHUNK_W_INUSE is also their number. They
    // must fit before they can be read.
    if (hdr_off % 4 != 0 || uint64_t{hdr_off} + ICHUNK_W_INUSE * 4u > len)
        return bad("header outside the area");
    auto *h = reinterpret_cast<uint32_t *>(a->ia_seg->address + hdr_off);
    // The layout words are read once into locals. The memory is shared and could change, so the
    // values that were tested must be the same ones that are kept.
    const uint32_t doff = load(&h[ICHUNK_W_DATAOFF]);
    const uint32_t size = load(&h[ICHUNK_W_RECSIZE]);
    const uint32_t count = load(&h[ICHUNK_W_RECCOUNT]);
    const uint32_t rechdr = load(&h[ICHUNK_W_RECHDR]);
    const uint32_t chdr = load(&h[ICHUNK_W_CHUNKHDR]);
    if (count == 0 || size == 0)
        return bad("no records");
    if (uint64_t{hdr_off} + (uint64_t{ICHUNK_W_INUSE} + count) * 4u > len)
        return bad("in-use words outside the area");
    // 64 bits are enough here: the product of two 32-bit numbers plus a third stays below 2 to the
    // power of 64, so the sum cannot wrap.
    if (uint64_t{doff} + uint64_t{size} * count > len)
        return bad("records outside the area");
    if (uint64_t{rechdr} + chdr >= size)
        return bad("headers fill the record");
    // Joining the numbers with OR tests them together: a low bit set in one of them shows in the
    // result. For example 4096, 512 and 18 give a remainder of 2 and are refused.
    if (save) {
        // Stream data lands where XDR puts whole words.
        if ((doff | size | rechdr | chdr | marklen) % 4 != 0)
            return bad("layout not in whole words");
        // Room for the record header, a mark and data with a chunk header each, and 1024 bytes of
        // data. With headers of 32 and 16 and a mark of 64, a record needs at least 1152 bytes.
        if (uint64_t{rechdr} + 2u * chdr + marklen + 1024u > size)
            return bad("record too small for a mark and data");
    }
    a->ia_header = h;
    a->ia_data = a->ia_seg->address + doff;
    a->ia_recsize = size;
    a->ia_count = count;
    a->ia_rechdr = rechdr;
    a->ia_chunkhdr = chdr;
    return true;
}

errinfo *map_area(const ichunk_setup_results *r, uint32_t marklen, bool save, ichunk_area *a) {
    // Cleared first, so that after an error the caller holds an empty area, with nothing to unmap.
    std::memset(a, 0, sizeof *a);
    std::string why;
    std::string name = safe_area_name(r->name, &why);
    if (name.empty())
        return err_setstr(ERR_TYPE_SYSTEM, EACCES, "refused chunk area `%s': %s",
                          r->name != nullptr ? r->name : "", why.c_str());
    errinfo *e = shmem_map(name.c_str(), r->size, r->maparg, &a->ia_seg);
    if (e != nullptr)
        return e;
    if (!check_area(a, r->hdr_off, marklen, save, &why)) {
        // Detaches the segment before the error is built, so a refused layout leaves no mapping
        // behind.
        unmap_area(a);
        return err_setstr(ERR_TYPE_SYSTEM, EINVAL, "bad chunk area `%s': %s", r->name, why.c_str());
    }
    return nullptr;
}

void unmap_area(ichunk_area *a) {
    if (a->ia_seg != nullptr)
        a->ia_seg->ops->detach(&a->ia_seg);
    // Clearing the pointers is how the rest of the code knows that no area is mapped. It also
    // makes a second call harmless.
    std::memset(a, 0, sizeof *a);
}

} // namespace vdx::client

using namespace vdx::client;

namespace {

bool save_marker_checked = false;
bool limitread_checked = false;
bool limitread = false;
bool snooze_read = false;

void read_snooze_settings() {
    if (snooze_read)
        return;
    // Set before reading, so the environment is looked at once in the process, at the first
    // snooze.
    snooze_read = true;
    if (auto v = vdx::util::getenv_utf8("VDX_ISNOOZE_MS")) {
        // Text without leading digits gives 0, which makes snooze count tries without sleeping.
        Ms_isnooze = static_cast<unsigned int>(std::strtoul(v->c_str(), nullptr, 10));
        dprintf(1, "snoozing starts at %u ms per try\n", Ms_isnooze);
    } else if (Debug > 2) {
        dprintf(1, "snoozing starts at %u ms per try\n", Ms_isnooze);
    }
    if (auto v = vdx::util::getenv_utf8("VDX_MAX_MSWAIT")) {
        Max_mswait = std::strtoul(v->c_str(), nullptr, 10);
        dprintf(1, "going %lu milliseconds before blocking\n", Max_mswait);
    } else if (Debug > 2) {
        dprintf(1, "going %lu milliseconds before blocking\n", Max_mswait);
    }
}

// One try's sleep: t + Ms_isnooze milliseconds (none at 0, which counts 1).
void snooze(unsigned long &tries, unsigned long &slept) {
    read_snooze_settings();
    if (Ms_isnooze == 0) {
        slept += 1;
    } else {
        // The sleep grows by 1 ms a try. From the default of 1 the sleeps are 1, 2, 3 and so on,
        // and the total passes 15000 ms at try 173, with 15051.
        unsigned long ms = tries + Ms_isnooze;
        zt_sleep_ms(ms);
        slept += ms;
        isave_stats.slept_ms += ms;
    }
    tries += 1;
}

// Pings the media manager after a long wait; false when it does not answer.
bool prod(vdx_sc *sc, const char *what) {
    dprintf(1, "%s", what);
    errinfo *e = mm_null(sc->sc_mm);
    if (e != nullptr) {
        dprintf(0, "vdxmmd does not answer while waiting: %s\n", e->text != nullptr ? e->text : "");
        return false;
    }
    if (Debug > 0)
        std::fputs("[DONE]\n", stderr);
    return true;
}

char *record_at(const isave_state *st, uint32_t rec) {
    // The product needs 64 bits: record 70000 of 65536 bytes starts at 4587520000, beyond what 32
    // bits hold.
    return st->is_area.ia_data + uint64_t{rec} * st->is_area.ia_recsize;
}

uint32_t *inuse_word(const ichunk_area *a, uint32_t rec) {
    // One in-use word for a record, placed right after the header's fixed words; 0 means free and
    // another value names the owner.
    return &a->ia_header[ICHUNK_W_INUSE + rec];
}

void add_chunk(isave_state *st, uint32_t files, uint32_t rec, uint32_t off, uint32_t len) {
    // A full table is left as it is. immediate_mark and get_immediate_buf flush above
    // ISAVE_FLUSHAT to keep slots free.
    if (st->is_count < ISAVE_MAXCHUNKS)
        st->is_chunks[st->is_count++] = {files, rec, off, len};
}

// The record the stream writes into goes back when nothing of it was sent.
void release_current(isave_state *st) {
    if (st->is_rec >= 0 && !st->is_sent)
        give_back(inuse_word(&st->is_area, static_cast<uint32_t>(st->is_rec)), st->is_ssid);
    // The stream position means nothing without a record, so these are reset whether or not the
    // record was given back.
    st->is_rec = -1;
    st->is_current = nullptr;
    st->is_count = 0;
}

char *fail_claim(vdx_sc *sc, u_int *lenp) {
    // The flag stays set, so later calls of vdx_ichunk fail at once instead of waiting for a
    // record.
    sc->sc_media_failed = 1;
    *lenp = 0;
    return nullptr;
}

// Claims a free record for the save and starts its descriptors. Never
// sleeps while holding the area's lock; a media manager that stops
// answering or an area that stays inactive ends the save.
char *claim(vdx_t *vt, u_int *lenp) {
    vdx_sc *sc = &vt->vt_sc;
    // Allows one new binding for a claim; a second inactive area in the same call ends the save.
    bool rebound = false;
    for (;;) {
        isave_state *st = sc->sc_isave;
        if (st == nullptr)
            return fail_claim(sc, lenp);
        st->is_count = 0;
        st->is_rec = -1;
        st->is_current = nullptr;
        ichunk_area *a = &st->is_area;
        uint32_t *h = a->ia_header;
        unsigned long tries = 0, slept = 0;
        int lock_prods = 0;
        bool inactive = false;
        int found = -1;
        while (found < 0) {
            // A failed lock returns at once and the loop snoozes, so the waiting time can be
            // measured and the media manager pinged.
            if (!a->ia_seg->ops->lock(a->ia_seg)) {
                snooze(tries, slept);
                if (slept >= Max_mswait) {
                    if (!prod(sc, "waiting on vdxmmd to get lock... "))
                        return fail_claim(sc, lenp);
                    // The media manager answers, yet nobody let go of the
                    // lock for two whole waits: its holder is gone.
                    if (++lock_prods >= 2) {
                        // Without a snooze the waits count tries, not milliseconds.
                        dprintf(0,
                                Ms_isnooze == 0
                                    ? "breaking the chunk area lock, held through %lu tries\n"
                                    : "breaking the chunk area lock, held for %lu ms\n",
                                static_cast<unsigned long>(lock_prods) * Max_mswait);
                        a->ia_seg->ops->release(a->ia_seg);
                        lock_prods = 0;
                    }
                    tries = slept = 0;
                }
                continue;
            }
            lock_prods = 0;
            // The media manager has closed the area. The lock is let go before the new binding,
            // because isave_setup unmaps this area.
            if (load(&h[ICHUNK_W_ACTIVE]) == 0) {
                store(&h[ICHUNK_W_WAIT], 0);
                a->ia_seg->ops->unlock(a->ia_seg);
                inactive = true;
                break;
            }
            // The word is in shared memory and could hold anything, so it is brought back into
            // range before the search starts from it.
            uint32_t last = load(&h[ICHUNK_W_LASTIDX]);
            if (last >= a->ia_count) {
                dprintf(0,
                        "bogus lastidx value of %u is larger than expected max of %u, reseting\n",
                        last, a->ia_count);
                last = 0;
                store(&h[ICHUNK_W_LASTIDX], 0);
            }
            // Goes round from the record after the last one taken and tries that one at the end.
            // With 4 records and last 2, the order is 3, 0, 1, 2.
            for (uint32_t i = 1; i <= a->ia_count; ++i) {
                uint32_t r = (last + i) % a->ia_count;
                // The active word is read again for each record, since it can change while the
                // lock is held.
                if (load(&h[ICHUNK_W_ACTIVE]) != 0 && take(inuse_word(a, r), st->is_ssid)) {
                    found = static_cast<int>(r);
                    store(&h[ICHUNK_W_LASTIDX], r);
                    break;
                }
            }
            if (found >= 0) {
                store(&h[ICHUNK_W_WAIT], 0);
                a->ia_seg->ops->unlock(a->ia_seg);
                break;
            }
            // None free: announce the wait and let go of the lock before
            // sleeping, so that the media manager and other savers go on.
            store(&h[ICHUNK_W_WAIT], st->is_ssid);
            a->ia_seg->ops->unlock(a->ia_seg);
            snooze(tries, slept);
            if (slept >= Max_mswait) {
                if (!prod(sc, "waiting on vdxmmd buffers... "))
                    return fail_claim(sc, lenp);
                tries = slept = 0;
            }
        }
        if (inactive) {
            dprintf(1, "shared buffers inactive, rebinding...\n");
            // A successful setup has freed st and unmapped the area, so st, a and h are stale
            // here. The outer loop reads sc_isave again.
            if (rebound || !isave_setup(st->is_ssid)) {
                dprintf(0, "failed to reestablish immediate save context\n");
                return fail_claim(sc, lenp);
            }
            rebound = true;
            continue;
        }
        const uint32_t rec = static_cast<uint32_t>(found);
        // A record starts with its own header, and a chunk header comes before the bytes of a
        // chunk. With 32 and 16 the first chunk is at 48.
        uint32_t off = a->ia_rechdr + a->ia_chunkhdr;
        // Nothing written yet means this is the save's first record, which opens with a mark that
        // counts 0 files.
        if (sc->sc_written == 0) {
            add_chunk(st, 0, rec, off, st->is_marklen);
            dprintf(3, "ichunk[%u] recidx %u <NOTE MARK> off %u, len %u\n", st->is_count - 1, rec,
                    off, st->is_marklen);
            // Steps over the mark and the next chunk header: with a mark of 64 bytes, 48 + 16 + 64
            // puts the data at 128.
            off += a->ia_chunkhdr + st->is_marklen;
        }
        // Length 0 leaves the descriptor open. It is closed when the buffer comes back, or earlier
        // by a mark or a gap.
        add_chunk(st, ICHUNK_DATA, rec, off, 0);
        st->is_rec = found;
        st->is_sent = 0;
        st->is_current = record_at(st, rec) + off;
        *lenp = a->ia_recsize - off;
        dprintf(4, "alloc_irec() %u bytes at 0x%lx\n", *lenp,
                static_cast<unsigned long>(reinterpret_cast<uintptr_t>(st->is_current)));
        return st->is_current;
    }
}

// The stream's write position inside the current record, or -1.
long record_offset(vdx_sc *sc, isave_state *st) {
    if (st->is_rec < 0 || st->is_current == nullptr)
        return -1;
    // XDR reports a position it cannot give as all ones.
    u_int pos = XDR_GETPOS(&sc->sc_xdrs);
    if (pos == ~0u)
        return -1;
    // The position counts from the start of the buffer, not of the record. A buffer at 128 with
    // 400 bytes written gives 528. A full record, with d equal to its size, is still valid.
    uint64_t d = static_cast<uint64_t>(st->is_current - record_at(st, st->is_rec)) + pos;
    return d <= st->is_area.ia_recsize ? static_cast<long>(d) : -1;
}

// Finishes the current buffer and starts a new record.
bool flush(vdx_sc *sc, const char *failure, bool *said) {
    // A callback can fail by setting the flag alone, so both are tested. The caller's said keeps
    // the message from being repeated.
    if (xdrfr_flush(&sc->sc_xdrs) >= 0 && !sc->sc_media_failed)
        return true;
    if (!*said) {
        dprintf(0, "%s", failure);
        *said = true;
    }
    sc->sc_media_failed = 1;
    return false;
}

void print_chunks(const isave_state *st) {
    for (uint32_t i = 0; i < st->is_count; ++i) {
        const ichunk_t &c = st->is_chunks[i];
        if (c.files == ICHUNK_DATA)
            std::fprintf(stderr, "ICHUNK <recidx %u, off %u, len %u>\n", c.rec, c.off, c.len);
        else
            std::fprintf(stderr, "ICHUNK <recidx %u, off %u, len %u> NFILES %lu\n", c.rec, c.off,
                         c.len, static_cast<unsigned long>(c.files));
    }
}

} // namespace

VDX_BEGIN_DECLS

int isave_setup(uint32_t ssid) {
    vdx_t *vt = vdx_get_t();
    vdx_sc *sc = &vt->vt_sc;
    if (!save_marker_checked) {
        save_marker_checked = true;
        if (debug_marker("noimmediate"))
            Use_immediate = 0;
    }
    // An existing state means claim is binding again. The old area goes first, and the switch for
    // immediate saves is not asked a second time.
    if (sc->sc_isave != nullptr) {
        isave_cleanup(vt);
    } else if (!Use_immediate) {
        dprintf(3, "skipping attempt to use immediate saves\n");
        return 0;
    }
    // An owner word of 0 would read as a free record.
    if (ssid == 0 || sc->sc_mm == nullptr || sc->sc_mm->client == nullptr)
        return 0;
    auto *st = static_cast<isave_state *>(std::calloc(1, sizeof(isave_state)));
    if (st == nullptr) {
        errno = ENOMEM;
        ztperror(getMyname());
        return 0;
    }
    // calloc left 0 here, which would name the first record as claimed.
    st->is_rec = -1;
    ichunk_setup_results r;
    std::memset(&r, 0, sizeof r);
    errinfo *e = mm_ichunk_setup(sc->sc_mm, ssid, &r);
    if (e != nullptr) {
        dprintf(3, "mm_ichunk_setup failed: %s\n", e->text != nullptr ? e->text : "");
        std::free(st);
        return 0;
    }
    // r.kept is the length of a mark, which check_area needs in order to see whether a record is
    // large enough.
    e = map_area(&r, r.kept, true, &st->is_area);
    if (e != nullptr) {
        dprintf(1, "failed to map `%s' for ichunk file: %s\n", r.name,
                e->text != nullptr ? e->text : "");
        __zent_xdr_free(vdx::rpc::as_proc(xdr_ichunk_setup_results), &r);
        std::free(st);
        return 0;
    }
    st->is_marklen = r.kept;
    st->is_ssid = ssid;
    // The numbers still needed are copied out of r before it is freed on the next line.
    Vdx_ichunk_headersz = st->is_area.ia_chunkhdr;
    __zent_xdr_free(vdx::rpc::as_proc(xdr_ichunk_setup_results), &r);
    // Marks are not spaced closer than a record is long: an interval of 32768 becomes 65536 with
    // records of that size.
    if (Mark_interval < st->is_area.ia_recsize) {
        dprintf(3, "changing file mark interval from %lu to %u\n",
                static_cast<unsigned long>(Mark_interval), st->is_area.ia_recsize);
        Mark_interval = st->is_area.ia_recsize;
    }
    // Set last, so that a failure above leaves no half-built state for the other functions to
    // find.
    sc->sc_isave = st;
    int one = 1;
    // Descriptor calls are small and frequent; this asks the transport to send them without
    // waiting to gather more.
    CLNT_CONTROL(sc->sc_mm->client, CLSET_NODELAY, reinterpret_cast<char *>(&one));
    return 1;
}

char *vdx_ichunk(XDR *xdrs, char *buf, u_int *lenp) {
    vdx_t *vt = vdx_get_t();
    vdx_sc *sc = &vt->vt_sc;
    isave_state *st = sc->sc_isave;
    if (st == nullptr || st->is_area.ia_header == nullptr) {
        dprintf(1, "vdx_ichunk not set for immediate saves!\n");
        *lenp = 0;
        return nullptr;
    }
    // The stream's public word holds the save set being written: after a
    // cut-off it names the continuation, whose descriptors and claims are
    // its own from then on.
    if (xdrs != nullptr) {
        const auto id = static_cast<uint32_t>(reinterpret_cast<uintptr_t>(xdrs->x_public));
        if (id != 0)
            st->is_ssid = id;
    }
    // The first call of a stream has no filled buffer to send, so it goes straight to claiming a
    // record.
    if (buf == nullptr || st->is_rec < 0) {
        if (sc->sc_media_failed)
            return fail_claim(sc, lenp);
        return claim(vt, lenp);
    }
    char *start = record_at(st, static_cast<uint32_t>(st->is_rec));
    // Measured from the start of the record, as descriptor offsets are, and not from the buffer.
    uint64_t end = static_cast<uint64_t>(buf - start) + *lenp;
    // The buffer that comes back has to be the one claim gave out; otherwise the offsets would
    // describe the wrong bytes.
    if (buf != st->is_current || end > st->is_area.ia_recsize) {
        dprintf(0, "vdx_ichunk: buffer 0x%lx is not the current record's\n",
                static_cast<unsigned long>(reinterpret_cast<uintptr_t>(buf)));
        sc->sc_media_failed = 1;
    }
    dprintf(6, "vdx_ichunk() doff %lu, ic_off %u ic_len %u, buf 0x%lx, cp 0x%lx\n",
            static_cast<unsigned long>(end), st->is_count ? st->is_chunks[st->is_count - 1].off : 0,
            st->is_count ? st->is_chunks[st->is_count - 1].len : 0,
            static_cast<unsigned long>(reinterpret_cast<uintptr_t>(buf)),
            static_cast<unsigned long>(reinterpret_cast<uintptr_t>(buf + *lenp)));
    // Closes the open descriptor. If it starts at 128 and the data ends at 528, its length is 400.
    // If nothing followed its start, as when a mark came last, it is dropped.
    if (st->is_count > 0) {
        ichunk_t &last = st->is_chunks[st->is_count - 1];
        if (end > last.off)
            last.len = static_cast<uint32_t>(end - last.off);
        else
            st->is_count--;
    }
    if (Debug > 2)
        print_chunks(st);
    // A record without data or mark is not sent. If it opened at 48 and ends at 48, its descriptor
    // was just dropped and the count is 0. A first record still sends its mark.
    if (!sc->sc_media_failed && st->is_count > 0 &&
        end > uint64_t{st->is_area.ia_rechdr} + st->is_area.ia_chunkhdr) {
        errinfo *e = mm_ichunk(sc->sc_mm, st->is_ssid, st->is_count, st->is_chunks);
        isave_stats.ichunk_calls++;
        if (e != nullptr) {
            sc->sc_media_failed = 1;
            dprintf(1, "mm_ichunk failed: %s\n", e->text != nullptr ? e->text : "");
        } else {
            // From here on the in-use word is no longer ours to clear; release_current looks at
            // this flag.
            st->is_sent = 1;
        }
    }
    if (sc->sc_media_failed) {
        release_current(st);
        *lenp = 0;
        return nullptr;
    }
    // A sent record is the media manager's to free; an unsent one is ours.
    release_current(st);
    return claim(vt, lenp);
}

// Finds room in the current record where the caller can put file data directly, hlen bytes past
// the write position and aligned to align. The stream is not moved: set_immediate_buf does that
// once the data is there. A return of 0 means no room or no immediate save, and the caller has to
// write in the usual way.
int get_immediate_buf(char **bufp, u_int *lenp, u_int hlen, u_int align) {
    vdx_sc *sc = vdx_getsc();
    isave_state *st = sc->sc_isave;
    if (st == nullptr || st->is_area.ia_data == nullptr || bufp == nullptr || lenp == nullptr ||
        sc->sc_media_failed)
        return 0;
    // Caps the result only when the limitread marker exists; otherwise the rest of the record is
    // offered.
    const u_int wanted = std::max<u_int>(*lenp, Vdx_read_size);
    // The least room worth using. With align 4096 and hlen 100 it is 8292 bytes, enough for the
    // padding and at least some whole blocks in the usual case.
    const uint64_t need = align < 512 ? uint64_t{hlen} + 1024 : uint64_t{hlen} + 2ull * align;
    uint64_t size = st->is_area.ia_recsize;
    long d = record_offset(sc, st);
    // A negative d means no record is held. It is tested first, since the cast would turn it into
    // a huge offset. A nearly full descriptor table also asks for a new record.
    if (d < 0 || size - static_cast<uint64_t>(d) < need || st->is_count > ISAVE_FLUSHAT) {
        static bool said = false;
        if (!flush(sc, "xdr flush for immediate buffer failed\n", &said))
            return 0;
        // The flush may have bound a new area.
        if ((st = sc->sc_isave) == nullptr)
            return 0;
        size = st->is_area.ia_recsize;
        d = record_offset(sc, st);
        if (d < 0 || size - static_cast<uint64_t>(d) < need)
            return 0;
    }
    char *cp = record_at(st, static_cast<uint32_t>(st->is_rec)) + d;
    const uint64_t room = size - static_cast<uint64_t>(d);
    dprintf(8, "get_immediate_buf() %u bytes at 0x%lx doff %lu\n", static_cast<u_int>(room),
            static_cast<unsigned long>(reinterpret_cast<uintptr_t>(cp)),
            static_cast<unsigned long>(d));
    uint64_t pad = 0;
    if (align != 0) {
        // What must be aligned is the address after the header. If that address is 100 past a
        // multiple of 4096, the pad is 3996.
        uintptr_t at = reinterpret_cast<uintptr_t>(cp) + hlen;
        pad = (align - at % align) % align;
        // A short pad grows by one whole align, which keeps the alignment. With a chunk header of
        // 16, a pad of 20 is below 32 and becomes 4116.
        if (pad < 2ull * st->is_area.ia_chunkhdr)
            pad += align;
    }
    // Without this test the subtraction below could wrap to a huge length.
    if (room < uint64_t{hlen} + pad)
        return 0;
    uint64_t avail = room - hlen - pad;
    if (!limitread_checked) {
        limitread_checked = true;
        limitread = debug_marker("limitread");
    }
    if (limitread)
        avail = std::min<uint64_t>(avail, wanted);
    const uint64_t ra = std::max<u_int>(align, 512);
    // Rounds down to whole blocks of align, or of 512 if that is larger. From 10000 bytes, align
    // 4096 grants 8192 and align 0 grants 9728.
    const uint64_t granted = avail / ra * ra;
    if (granted == 0)
        return 0;
    *bufp = cp + hlen + pad;
    *lenp = static_cast<u_int>(granted);
    return 1;
}

// Takes len bytes already in place at buf into the stream. Bytes skipped between the write
// position and buf are kept out of the descriptors. A failure ends the save, because the stream
// and the record would no longer agree.
int set_immediate_buf(char *buf, unsigned int len) {
    vdx_sc *sc = vdx_getsc();
    isave_state *st = sc->sc_isave;
    if (st == nullptr || st->is_area.ia_data == nullptr || st->is_rec < 0 || buf == nullptr) {
        sc->sc_media_failed = 1;
        return 0;
    }
    char *start = record_at(st, static_cast<uint32_t>(st->is_rec));
    const uint64_t size = st->is_area.ia_recsize;
    long dl = record_offset(sc, st);
    // The start of buf is tested before the length, so the subtraction in the last test cannot
    // wrap.
    if (dl < 0 || buf < start || static_cast<uint64_t>(buf - start) > size ||
        len > size - static_cast<uint64_t>(buf - start)) {
        sc->sc_media_failed = 1;
        return 0;
    }
    uint64_t d = static_cast<uint64_t>(dl);
    char *cp = start + d;
    // Taken before the stream moves, for the debug message below.
    u_int pos = XDR_GETPOS(&sc->sc_xdrs);
    if (buf > cp) {
        const u_int g = static_cast<u_int>(buf - cp);
        dprintf(3, "got a gap of %u bytes to handle\n", g);
        // XDR_INLINE moves the stream over the gap without writing to it. A free descriptor slot
        // is needed in case the open chunk has to be split.
        if (st->is_count == 0 || st->is_count >= ISAVE_MAXCHUNKS ||
            XDR_INLINE(&sc->sc_xdrs, static_cast<int>(g)) == nullptr) {
            dprintf(1, "couldn't inline gap of %u bytes\n", g);
            sc->sc_media_failed = 1;
            return 0;
        }
        dprintf(6, "cp 0x%lx, lp 0x%lx, pos %u, doff %u, off %u\n",
                static_cast<unsigned long>(reinterpret_cast<uintptr_t>(cp)),
                static_cast<unsigned long>(reinterpret_cast<uintptr_t>(buf)), pos,
                static_cast<u_int>(d), st->is_chunks[st->is_count - 1].off);
        ichunk_t &last = st->is_chunks[st->is_count - 1];
        // Nothing has been written to the open chunk yet, so its start can move past the gap: from
        // 128 with a gap of 3968 to 4096.
        if (d <= last.off) {
            dprintf(3, "change starting offset of ichunk[%u] recidx %u from %u to %u\n",
                    st->is_count - 1, last.rec, last.off, static_cast<u_int>(d + g));
            last.off = static_cast<uint32_t>(d + g);
        } else {
            last.len = static_cast<uint32_t>(d - last.off);
            dprintf(3, "cut off ichunk[%u] recidx %u off %u, len %u\n", st->is_count - 1, last.rec,
                    last.off, last.len);
            // The chunk had data and is cut there. With a start of 128, d at 528 and a gap of
            // 3568, it gets length 400 and a new chunk opens at 4096.
            add_chunk(st, ICHUNK_DATA, last.rec, static_cast<uint32_t>(d + g), len);
        }
        // The gap is not part of the save stream, so it must not count as written.
        sc->sc_written -= g;
        cp += g;
        d += g;
    }
    // A buf behind the write position would cover bytes already in the stream.
    if (buf < cp || d > size) {
        dprintf(0, "set_immediate_buf(): bad sizes cp 0x%lx, bp 0x%lx, len %u\n",
                static_cast<unsigned long>(reinterpret_cast<uintptr_t>(cp)),
                static_cast<unsigned long>(reinterpret_cast<uintptr_t>(buf)), len);
        sc->sc_media_failed = 1;
        return 0;
    }
    dprintf(5, "set_immediate_buf():  cp 0x%lx, bp 0x%lx, len %u, doff %lu\n",
            static_cast<unsigned long>(reinterpret_cast<uintptr_t>(cp)),
            static_cast<unsigned long>(reinterpret_cast<uintptr_t>(buf)), len,
            static_cast<unsigned long>(d));
    // The data is in the record already, so the stream just moves past it. Length 0 is skipped,
    // since a null result would look like a failure.
    if (len != 0 && XDR_INLINE(&sc->sc_xdrs, static_cast<int>(len)) == nullptr) {
        dprintf(1, "failed immediate inline of %u bytes\n", len);
        sc->sc_media_failed = 1;
        return 0;
    }
    return 1;
}

int is_immediate_buf(const char *p) {
    isave_state *st = vdx_getsc()->sc_isave;
    if (st == nullptr || st->is_area.ia_data == nullptr || p == nullptr)
        return 0;
    const char *lo = st->is_area.ia_data;
    // The whole area counts, not just the record being written. The first byte after it is already
    // outside.
    const uint64_t span = uint64_t{st->is_area.ia_recsize} * st->is_area.ia_count;
    return p >= lo && static_cast<uint64_t>(p - lo) < span ? 1 : 0;
}

// Puts a file mark into the descriptors at the write position. The bytes of the mark are not
// written here, only room for them is reserved; the descriptor carries the number of files so far.
void immediate_mark(vdx_t *vt) {
    vdx_sc *sc = &vt->vt_sc;
    isave_state *st = sc->sc_isave;
    if (st == nullptr) {
        dprintf(0, "not doing immediate saves for marks!\n");
        sc->sc_media_failed = 1;
        return;
    }
    if (sc->sc_media_failed)
        return;
    uint32_t chdr = st->is_area.ia_chunkhdr;
    // Room for the mark and for a chunk header on each side of it: the mark's own and that of the
    // data after it.
    uint64_t need = 2ull * chdr + st->is_marklen;
    long d = record_offset(sc, st);
    if (d < 0 || st->is_area.ia_recsize - static_cast<uint64_t>(d) < need ||
        st->is_count > ISAVE_FLUSHAT) {
        dprintf(4, "immediate_mark flush, %u bytes left, %u ichunks\n",
                d < 0 ? 0u : static_cast<u_int>(st->is_area.ia_recsize - d), st->is_count);
        static bool said = false;
        if (!flush(sc, "xdr flush for immediate mark failed\n", &said))
            return;
        // The flush may have bound a new area.
        if ((st = sc->sc_isave) == nullptr)
            return;
        // A new area may have another header size and the state a new mark length, so the values
        // are worked out again.
        chdr = st->is_area.ia_chunkhdr;
        need = 2ull * chdr + st->is_marklen;
        d = record_offset(sc, st);
    }
    // Without an open descriptor there is no record number or start to attach the mark to.
    if (d < 0 || st->is_count == 0 || XDR_INLINE(&sc->sc_xdrs, static_cast<int>(need)) == nullptr) {
        dprintf(0, "failed to reserve %u bytes for immediate mark\n", static_cast<u_int>(need));
        sc->sc_media_failed = 1;
        return;
    }
    // The reserved room is layout, not stream data, so it is taken off the count.
    sc->sc_written -= need;
    const uint32_t at = static_cast<uint32_t>(d);
    ichunk_t *last = &st->is_chunks[st->is_count - 1];
    // With headers of 16, a mark of 64 and data from 128 to 528, the data gets length 400 and the
    // mark goes to 544. If the open chunk is still empty, it becomes the mark where it stands.
    if (at > last->off) {
        last->len = at - last->off;
        dprintf(3, "ichunk[%u] recidx %u off %u, len %u\n", st->is_count - 1, last->rec, last->off,
                last->len);
        add_chunk(st, ICHUNK_DATA, last->rec, at + chdr, 0);
        last = &st->is_chunks[st->is_count - 1];
    }
    // A count other than ICHUNK_DATA is what makes this descriptor a mark.
    last->files = sc->sc_files;
    last->len = st->is_marklen;
    dprintf(3, "ichunk[%u] recidx %u off %u, len %u NFILES %lu\n", st->is_count - 1, last->rec,
            last->off, last->len, static_cast<unsigned long>(last->files));
    // Opens the next data chunk behind the reserved room: 528 + 96 gives 624.
    add_chunk(st, ICHUNK_DATA, last->rec, static_cast<uint32_t>(at + need), 0);
    dprintf(3, "ichunk[%u] recidx %u starting off %u\n", st->is_count - 1, last->rec,
            static_cast<u_int>(at + need));
}

void isave_cleanup(vdx_t *vt) {
    vdx_sc *sc = &vt->vt_sc;
    isave_state *st = sc->sc_isave;
    if (st == nullptr)
        return;
    // Gives back an unsent record by writing to its in-use word, so it has to come before the area
    // is unmapped.
    release_current(st);
    unmap_area(&st->is_area);
    std::free(st);
    // Cleared so that a later call finds nothing to do and the other functions see that no
    // immediate save is bound.
    sc->sc_isave = nullptr;
}

VDX_END_DECLS
