// Start-up of the utility layer, the data-area registry, memory, privileges,
// the application directory and signal handlers.
#include "util/ztinit.h"

#include "util/diag.h"
#include "util/ztinit_int.h"

#include <atomic>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <sys/sysinfo.h>
#include <time.h>
#include <vector>

// ---------------------------------------------------------------------------
// Sleep and clock hooks.

namespace {
// Null in either hook means the real system call is used. Each use loads the hook once into a
// local, so a change made meanwhile cannot turn a tested pointer into null.
std::atomic<void (*)(unsigned long)> sleep_hook{nullptr};
std::atomic<unsigned long long (*)(void)> clock_hook{nullptr};
} // namespace

VDX_BEGIN_DECLS

void zt_sleep_ms(unsigned long ms) {
    if (auto fn = sleep_hook.load()) {
        fn(ms);
        return;
    }
    // errno is preserved across the wait, so callers that sleep between retries keep the value
    // they had set.
    int saved = errno;
    struct timespec ts;
    // Split because nanosleep rejects a nanosecond field of a full second or more: 2500 ms becomes
    // 2 s and 500000000 ns.
    ts.tv_sec = static_cast<time_t>(ms / 1000);
    ts.tv_nsec = static_cast<long>(ms % 1000) * 1000000L;
    // On a signal nanosleep writes the remaining time back into ts, so the loop resumes the wait
    // instead of starting it over.
    while (nanosleep(&ts, &ts) == -1 && errno == EINTR) {
    }
    errno = saved;
}

void zt_set_sleep_hook(void (*fn)(unsigned long ms)) {
    sleep_hook.store(fn);
}

unsigned long long zt_clock_ms(void) {
    if (auto fn = clock_hook.load())
        return fn();
    struct timespec ts;
    // The monotonic clock does not jump when the system time is set, but it has no calendar
    // meaning: only differences between two readings are useful.
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<unsigned long long>(ts.tv_sec) * 1000ULL +
           static_cast<unsigned long long>(ts.tv_nsec) / 1000000ULL;
}

void zt_set_clock_hook(unsigned long long (*fn)(void)) {
    clock_hook.store(fn);
}

VDX_END_DECLS

// ---------------------------------------------------------------------------
// Memory.

namespace {
std::atomic<xmalloc_failed_t> failure_handler{nullptr};
std::atomic<void *(*)(size_t)> malloc_hook{nullptr};
std::atomic<void *(*)(size_t, size_t)> calloc_hook{nullptr};

void *do_malloc(size_t size) {
    auto fn = malloc_hook.load();
    return fn ? fn(size) : std::malloc(size);
}

void *do_calloc(size_t count, size_t size) {
    auto fn = calloc_hook.load();
    return fn ? fn(count, size) : std::calloc(count, size);
}

// A request larger than memory and swap together can never be met: waiting
// for it would wait forever.
bool never_fits(size_t size) {
    if (size > static_cast<size_t>(PTRDIFF_MAX))
        return true;
    struct sysinfo si;
    // If the totals cannot be read, the request is assumed to be possible and the caller goes on
    // retrying.
    if (sysinfo(&si) != 0)
        return false;
    // sysinfo reports its totals in units of mem_unit bytes; a unit of 0 is taken as 1.
    unsigned long long unit = si.mem_unit ? si.mem_unit : 1;
    unsigned long long total = (static_cast<unsigned long long>(si.totalram) + si.totalswap) * unit;
    return size > total;
}

// Runs the installed handler, or alloc_wait when there is none. If the handler returns, the
// allocation loop tries again, so it should wait or release memory to avoid a busy loop.
void call_failure_handler(size_t size) {
    xmalloc_failed_t fn = failure_handler.load();
    (fn ? fn : alloc_wait)(size);
}
} // namespace

VDX_BEGIN_DECLS

void alloc_wait(size_t) {
    zt_sleep_ms(5 * 1000);
}

// Replaces both allocators together; a null argument restores the C library's function for that
// one. Results are released with free, so a hook has to return memory that free accepts.
void zt_set_alloc_hooks(void *(*m)(size_t), void *(*c)(size_t, size_t)) {
    malloc_hook.store(m);
    calloc_hook.store(c);
}

void set_xmalloc_failed(xmalloc_failed_t handler) {
    failure_handler.store(handler);
}

// Returns null only for a request that can never be met. Any other shortage calls the failure
// handler and retries, which may block for as long as memory stays short. errno is set to EINVAL
// on entry even if the call succeeds, so callers must judge by the pointer.
void *xmalloc(size_t size) {
    errno = EINVAL;
    if (size > static_cast<size_t>(PTRDIFF_MAX)) {
        errno = ENOMEM;
        return nullptr;
    }
    for (;;) {
        if (void *p = do_malloc(size))
            return p;
        if (never_fits(size)) {
            errno = ENOMEM;
            return nullptr;
        }
        call_failure_handler(size);
    }
}

void *xcalloc(size_t count, size_t size) {
    errno = EINVAL;
    size_t total;
    // The product is checked before use because it could wrap to a small number: with a 64-bit
    // size_t, 2^33 items of 2^33 bytes would wrap to 0. The checked total is also what never_fits
    // and the failure handler receive.
    if (__builtin_mul_overflow(count, size, &total) || total > static_cast<size_t>(PTRDIFF_MAX)) {
        errno = ENOMEM;
        return nullptr;
    }
    for (;;) {
        if (void *p = do_calloc(count, size))
            return p;
        if (never_fits(total)) {
            errno = ENOMEM;
            return nullptr;
        }
        call_failure_handler(total);
    }
}

char *xstrdup(const char *text) {
    if (!text)
        return nullptr;
    // The count includes the terminator, so the copy needs no separate one.
    size_t n = std::strlen(text) + 1;
    char *p = static_cast<char *>(xmalloc(n));
    if (p)
        std::memcpy(p, text, n);
    return p;
}

VDX_END_DECLS

// ---------------------------------------------------------------------------
// Data-area registry.

namespace {

// Must be a power of two, because bucket_of masks with kBuckets - 1 instead of dividing.
constexpr int kBuckets = 64;

// One registered area. The init function together with the keys and is_proc identifies it;
// process-wide entries carry a tkey of 0. seq gives the order of destruction, highest first. A
// null clean means the area is released with free. Entries come from malloc, so no constructor
// runs and each field must be assigned.
struct VarpEntry {
    unsigned int pkey;
    unsigned int tkey;
    void *area;
    int seq;
    int is_proc;
    varp_init_t init;
    varp_clean_t clean;
    VarpEntry *next;
};

struct Registry {
    // Recursive because init and clean functions run with the lock held and may themselves ask for
    // areas.
    std::recursive_mutex mu;
    VarpEntry *buckets[kBuckets] = {};
    unsigned int live = 0;
    int use_atexit = 1;
    bool atexit_registered = false;
    std::atomic<int> ready{0};
};

Registry &reg() {
    // Never destroyed: areas may be asked for from other exit handlers.
    static Registry *r = new Registry;
    return *r;
}

// This build has no thread library: one process key, one thread key.
void varp_get_keys(unsigned int *pkey, unsigned int *tkey) {
    *pkey = 0;
    *tkey = 1;
}

unsigned int bucket_of(varp_init_t init, unsigned int pkey, unsigned int tkey) {
    // The low four bits are dropped because function addresses are often aligned and would share
    // them. An init at 0x401230 with keys 0 and 1 gives 0x40124, whose low six bits are 36; as a
    // process-wide area, with a thread key of 0, it falls in bucket 35.
    return static_cast<unsigned int>((reinterpret_cast<uintptr_t>(init) >> 4) + pkey + tkey) &
           (kBuckets - 1);
}

// Does not return null: it waits two seconds and retries until malloc succeeds. The allocation
// hooks and the failure handler are not involved.
VarpEntry *alloc_entry() {
    for (;;) {
        if (void *p = std::malloc(sizeof(VarpEntry)))
            return static_cast<VarpEntry *>(p);
        zt_sleep_ms(2 * 1000);
    }
}

// Takes an entry that is already unlinked. Without a clean function the area goes to free, so an
// init that sets none must return memory from malloc or null.
void release(VarpEntry *e) {
    if (e->clean)
        e->clean(e->area);
    else
        std::free(e->area);
    std::free(e);
}

// Unlinks the entry from its bucket (it must be there).
void unlink_entry(VarpEntry **bucket, VarpEntry *e) {
    for (VarpEntry **pp = bucket; *pp; pp = &(*pp)->next) {
        if (*pp == e) {
            *pp = e->next;
            return;
        }
    }
}

void varp_destroy_all();

// Finds the area for this init function or creates it, so init runs only when no matching entry
// exists. The function's address acts as the name: two users sharing one init share the area,
// while the same init used process-wide and per thread gives two separate areas.
void *varp_lookup(varp_init_t init, bool is_proc) {
    varp_setup();
    regevent_setup();
    unsigned int pkey, tkey;
    varp_get_keys(&pkey, &tkey);
    if (is_proc)
        tkey = 0;
    Registry &r = reg();
    std::lock_guard<std::recursive_mutex> lock(r.mu);
    unsigned int b = bucket_of(init, pkey, tkey);
    for (VarpEntry *e = r.buckets[b]; e; e = e->next) {
        if (e->pkey == pkey && e->init == init && e->is_proc == (is_proc ? 1 : 0) &&
            (is_proc || e->tkey == tkey))
            return e->area;
    }

    ++r.live;
    vdx::util::debug(3, "%s creating a new varp, count is %u\n", "varp:", r.live);

    // A new process-wide area is numbered above every entry of the process, a thread area only
    // above the thread's own. With thread areas 1 and 2 present, a process-wide one gets 3 and is
    // therefore destroyed before them at exit.
    int highest = 0;
    bool any = false;
    for (VarpEntry *bucket : r.buckets) {
        for (VarpEntry *e = bucket; e; e = e->next) {
            if (e->pkey != pkey)
                continue;
            any = true;
            if (is_proc || (!e->is_proc && e->tkey == tkey))
                highest = e->seq > highest ? e->seq : highest;
        }
    }
    // The exit handler is registered at most once, and only when the process has no areas yet.
    if (!any && r.use_atexit == 1 && !r.atexit_registered) {
        r.atexit_registered = true;
        std::atexit(varp_destroy_all);
    }

    VarpEntry *e = alloc_entry();
    e->pkey = pkey;
    e->tkey = tkey;
    e->seq = highest + 1;
    e->is_proc = is_proc ? 1 : 0;
    e->init = init;
    // Cleared before init runs, so an init that leaves it alone selects plain free.
    e->clean = nullptr;
    e->area = init(&e->clean);
    // The bucket head is read after init has returned, because init may have added entries to this
    // same bucket; a head saved earlier would lose them.
    e->next = r.buckets[b];
    r.buckets[b] = e;
    return e->area;
}

// Destroys the thread's areas from the highest sequence number down, so later areas go before the
// earlier ones they may depend on. Process-wide areas are left alone. The buckets are searched
// again for each number, since a clean function may change them.
void varp_destroy_thread(unsigned int pkey, unsigned int tkey) {
    Registry &r = reg();
    std::lock_guard<std::recursive_mutex> lock(r.mu);
    auto mine = [&](const VarpEntry *e) {
        return !e->is_proc && e->pkey == pkey && e->tkey == tkey;
    };
    int seq = 0;
    for (VarpEntry *bucket : r.buckets)
        for (VarpEntry *e = bucket; e; e = e->next)
            if (mine(e) && e->seq > seq)
                seq = e->seq;
    while (seq > 0) {
        VarpEntry *found = nullptr;
        int fb = 0;
        for (int b = 0; b < kBuckets && !found; b++)
            for (VarpEntry *e = r.buckets[b]; e; e = e->next)
                if (mine(e) && e->seq == seq) {
                    found = e;
                    fb = b;
                    break;
                }
        if (!found)
            break;
        // Unlinked before release, so a lookup made by the clean function cannot return the area
        // being destroyed.
        unlink_entry(&r.buckets[fb], found);
        release(found);
        --r.live;
        vdx::util::debug(3, "%s varp destroyed, count is %u\n", "varp:", r.live);
        --seq;
    }
}

// Exit handler that takes process-wide and thread areas together, highest sequence number first.
// The first pass finds that number and the range of buckets in use, so the later passes scan only
// from first to last.
void varp_destroy_all() {
    unsigned int pkey, tkey;
    varp_get_keys(&pkey, &tkey);
    Registry &r = reg();
    std::lock_guard<std::recursive_mutex> lock(r.mu);
    int highest = -1, first = -1, last = -1;
    for (int b = 0; b < kBuckets; b++) {
        for (VarpEntry *e = r.buckets[b]; e; e = e->next) {
            if (e->pkey != pkey)
                continue;
            if (e->seq > highest)
                highest = e->seq;
            if (first < 0)
                first = b;
            last = b;
        }
    }
    if (highest < 0)
        return;
    for (int seq = highest; seq >= 0; seq--) {
        for (int b = first; b <= last; b++) {
            VarpEntry *e = r.buckets[b];
            while (e) {
                if (e->pkey == pkey && e->seq == seq) {
                    // The entry is freed by release, so the walk must not read its next pointer
                    // afterwards; it starts again at the bucket's head.
                    unlink_entry(&r.buckets[b], e);
                    release(e);
                    e = r.buckets[b]; // a clean-up may have changed the bucket
                } else {
                    e = e->next;
                }
            }
        }
    }
}

} // namespace

VDX_BEGIN_DECLS

void varp_setup(void) {
    reg().ready.store(1);
}
void regevent_setup(void) {}

void *P_GetDataAreaPtr(varp_init_t init) {
    return varp_lookup(init, true);
}
void *T_GetDataAreaPtr(varp_init_t init) {
    return varp_lookup(init, false);
}

void T_threadexit(void) {
    varp_setup();
    regevent_setup();
    unsigned int pkey, tkey;
    varp_get_keys(&pkey, &tkey);
    varp_destroy_thread(pkey, tkey);
}

// Captures the caller's keys so that its thread areas can be destroyed later through
// zt_varp_threadexit. The id is heap memory owned by the caller, to be given to
// zt_varp_destroy_id; null if the allocation fails.
zt_varp_id *zt_varp_get_id(void) {
    varp_setup();
    regevent_setup();
    auto *id = static_cast<zt_varp_id *>(xmalloc(sizeof(zt_varp_id)));
    if (id)
        varp_get_keys(&id->pkey, &id->tkey);
    return id;
}

void zt_varp_threadexit(zt_varp_id *id) {
    if (!id)
        return;
    varp_setup();
    regevent_setup();
    varp_destroy_thread(id->pkey, id->tkey);
}

void zt_varp_destroy_id(zt_varp_id *id) {
    std::free(id);
}

// Only the value 1 enables clean-up at exit. The flag is read when the first area is created, so
// call this before then; clearing it later does not cancel a handler already registered.
void set_use_atexit(int flag) {
    Registry &r = reg();
    std::lock_guard<std::recursive_mutex> lock(r.mu);
    r.use_atexit = flag;
}

VDX_END_DECLS

// ---------------------------------------------------------------------------
// Start-up state, privileges, application directory.

namespace {
int started = 0;
uid_t saved_uid = static_cast<uid_t>(-1);
uid_t saved_euid = static_cast<uid_t>(-1);
bool uids_saved = false;
int print_uids = 0;
char *appdir = nullptr;
} // namespace

// Only the first call records anything. It has to happen before the effective id is changed, or
// the lowered id would be taken for the starting one; set_nonprivileged and set_privileged
// therefore call it first.
void vdx::util::save_uids() {
    if (uids_saved)
        return;
    saved_uid = getuid();
    saved_euid = geteuid();
    uids_saved = true;
}

void vdx::util::set_print_uids(bool on) {
    print_uids = on;
}

void vdx::util::mark_initialised() {
    started = 1;
}

bool vdx::util::initialised() {
    return started != 0;
}

VDX_BEGIN_DECLS

int ztinit_done(void) {
    return started;
}

void get_saved_uids(uid_t *ruid, uid_t *euid) {
    vdx::util::save_uids();
    if (ruid)
        *ruid = saved_uid;
    if (euid)
        *euid = saved_euid;
}

// Takes the C library's name but changes only the effective id; ruid matters only when euid is -1.
// The real and saved set-user-ids stay as they were, which is what lets set_privileged return to 0
// after set_nonprivileged.
VDX_API int setreuid(uid_t ruid, uid_t euid) noexcept {
    return seteuid(euid != static_cast<uid_t>(-1) ? euid : ruid);
}

VDX_END_DECLS

namespace {
void print_ids(const char *who) {
    if (print_uids)
        vdx::util::debug(1, "%s saved uid %d euid %d, current uid %d euid %d\n", who,
                         static_cast<int>(saved_uid), static_cast<int>(saved_euid),
                         static_cast<int>(getuid()), static_cast<int>(geteuid()));
}

void print_new_ids(const char *who) {
    if (print_uids)
        vdx::util::debug(0, "%s new uid %d euid %d\n", who, static_cast<int>(getuid()),
                         static_cast<int>(geteuid()));
}
} // namespace

VDX_BEGIN_DECLS

void set_nonprivileged(void) {
    vdx::util::save_uids();
    print_ids("set_nonprivileged:");
    // Equal ids mean there is nothing to give up. Started by user 1000 with effective id 0, the
    // process runs as 1000 after this call and as 0 again after set_privileged.
    if (saved_uid != saved_euid) {
        setreuid(0, saved_uid);
        print_new_ids("set_nonprivileged:");
    }
}

void set_privileged(void) {
    vdx::util::save_uids();
    print_ids("set_privileged:");
    // Acts only if the process started with effective id 0 and a different real id; otherwise
    // there is no privilege to regain.
    if (saved_euid == 0 && saved_uid != saved_euid) {
        setreuid(static_cast<uid_t>(-1), 0);
        print_new_ids("set_privileged:");
    }
}

const char *find_appdir(const char *name) {
    // The first non-null name settles the directory for the life of the process: after
    // find_appdir("vdx") any other name still returns "/vdx". A null name only queries, and gives
    // null if nothing has been set.
    if (!appdir && name) {
        size_t n = std::strlen(name);
        char *d = static_cast<char *>(xmalloc(n + 2));
        if (!d)
            return nullptr;
        d[0] = '/';
        std::memcpy(d + 1, name, n + 1);
        appdir = d;
    }
    return appdir;
}

// Returns a new string that the caller owns, or null if both parts are null or memory cannot be
// had. "/vdx" and "/vdx/" with "logs" both give "/vdx/logs". A null dir means "./", whereas an
// empty dir gets a slash and so yields a path from the root.
char *path_concat(const char *dir, const char *name) {
    if (!dir && !name)
        return nullptr;
    if (!dir)
        dir = "./";
    if (!name)
        name = "";
    size_t dl = std::strlen(dir), nl = std::strlen(name);
    bool slash = dl == 0 || dir[dl - 1] != '/';
    char *p = static_cast<char *>(xmalloc(dl + (slash ? 1 : 0) + nl + 1));
    if (!p)
        return nullptr;
    std::memcpy(p, dir, dl);
    // Advancing dl here makes the name land after the slash.
    if (slash)
        p[dl++] = '/';
    std::memcpy(p + dl, name, nl + 1);
    return p;
}

// Installs the caller's handler and flags but overwrites sa_mask in the caller's structure.
// Blocking the listed signals keeps handlers for them from interrupting one another. Returns
// sigaction's result, -1 with errno set on failure.
int regevent(int sig, struct sigaction *action) {
    if (!action) {
        errno = EINVAL;
        return -1;
    }
    sigemptyset(&action->sa_mask);
    static const int blocked[] = {SIGHUP,  SIGINT,  SIGPIPE, SIGALRM, SIGTERM,
                                  SIGUSR1, SIGUSR2, SIGCHLD, SIGXFSZ, SIGXCPU};
    // Added separately because sig need not be in the list.
    sigaddset(&action->sa_mask, sig);
    for (int s : blocked)
        sigaddset(&action->sa_mask, s);
    return sigaction(sig, action, nullptr);
}

VDX_END_DECLS
