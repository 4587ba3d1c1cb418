// Shared-memory segments of three kinds with a one-byte test-and-set lock.
#include "client/shmem.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <string_view>
#include <sys/ipc.h>
#include <sys/mman.h>
#include <sys/shm.h>
#include <sys/stat.h>
#include <unistd.h>

#include "util/vdxdirs.h"
#include "util/catalog.h"
#include "util/print.h"
#include "util/sysutil.h"
#include "util/utf8.h"
#include "util/ztinit.h"

// Only this user (the media manager and its savers) may read or write the
// stream through a segment or its file.
int Shmem_mode = 0600;
// Both pin flags ask for a best effort: if the system refuses to lock the memory, the segment is
// still used and its handle just stays unpinned.
int Pin_on_create = 1;
int Pin_on_map = 1;

namespace {

constexpr size_t private_align = 8192;

// Rounds the offset up to a multiple of 16: 0 stays 0, 1 becomes 16 and 20 becomes 32. The sum is
// made in 64 bits, so an offset near the top of the unsigned range cannot wrap to a small
// position.
uint64_t lock_position(unsigned int lock_offset) {
    return (static_cast<uint64_t>(lock_offset) + 15) & ~static_cast<uint64_t>(15);
}

// The lock byte is written through the mapping, so it must lie inside it.
bool lock_fits(unsigned int length, unsigned int lock_offset) {
    // The rounded position counts, not the offset given. With length 32, offset 16 fits, but
    // offset 17 moves to 32, one past the last byte, and is refused.
    return lock_position(lock_offset) < length;
}

errinfo *system_error(int e) {
    // An error number of 0 would read as no error, so EINVAL takes its place.
    return err_set(ERR_TYPE_SYSTEM, e != 0 ? e : EINVAL);
}

// Makes the part of a handle common to all kinds. The caller must still set ops, and the
// descriptor or segment id of its kind; -1 marks those that do not apply.
shmem_t *new_handle(const std::string &name, unsigned int length, char *address,
                    unsigned int lock_offset) {
    auto *h = static_cast<shmem_t *>(xcalloc(1, sizeof(shmem_t)));
    h->name = xstrdup(name.c_str());
    h->length = length;
    h->address = address;
    h->lockp = address + lock_position(lock_offset);
    h->shmid = -1;
    h->fd = -1;
    return h;
}

void free_handle(shmem_t **hp) {
    free((*hp)->name);
    free(*hp);
    *hp = nullptr;
}

// Common lock operations.
int shm_lock(shmem_t *h) {
    if (h == nullptr || h->lockp == nullptr)
        return 0;
    // One attempt without waiting: a non-zero old value means someone holds the lock, and the
    // caller gets 0 and decides whether to try again.
    if (tas(reinterpret_cast<volatile unsigned char *>(h->lockp)) != 0)
        return 0;
    // Remembers that this handle took the lock, so that the shared detach functions can give it
    // back.
    h->held = 1;
    return 1;
}

void shm_release(shmem_t *h) {
    if (h == nullptr || h->lockp == nullptr)
        return;
    // Clears the lock byte but leaves the held flag alone, which also makes it fit for setting up
    // a new segment. Release ordering makes earlier writes to the segment visible to whoever takes
    // the lock next.
    __atomic_store_n(reinterpret_cast<unsigned char *>(h->lockp), static_cast<unsigned char>(0),
                     __ATOMIC_RELEASE);
}

void shm_unlock(shmem_t *h) {
    if (h == nullptr)
        return;
    h->held = 0;
    shm_release(h);
}

// Private segments.
void private_detach(shmem_t **hp) {
    if (hp == nullptr || *hp == nullptr)
        return;
    // The address was moved up to an alignment boundary, so the pointer calloc returned must be
    // freed instead.
    free((*hp)->alloc);
    free_handle(hp);
}

// Memory-mapped files.
void mmap_detach(shmem_t **hp) {
    if (hp == nullptr || *hp == nullptr)
        return;
    shmem_t *h = *hp;
    // The lock byte lies in the mapping, so it must be released before munmap. Otherwise other
    // processes would find the lock taken with no holder left to free it.
    if (h->held)
        shm_unlock(h);
    if (h->pinned)
        munlock(h->address, h->length);
    munmap(h->address, h->length);
    if (h->fd > 2)
        close(h->fd);
    free_handle(hp);
}

void mmap_destroy(shmem_t **hp) {
    if (hp == nullptr || *hp == nullptr)
        return;
    // The handle name is "mmap:" plus the path, and unlink needs the path alone. This comes before
    // the detach, which frees the name. Processes that still have the file mapped keep their
    // mapping.
    const char *colon = strchr((*hp)->name, ':');
    utf8_unlink(colon != nullptr ? colon + 1 : (*hp)->name);
    mmap_detach(hp);
}

// System V segments.
void sysv_detach(shmem_t **hp) {
    if (hp == nullptr || *hp == nullptr)
        return;
    shmem_t *h = *hp;
    if (h->held)
        shm_unlock(h);
    if (h->pinned)
        shmctl(h->shmid, SHM_UNLOCK, nullptr);
    shmdt(h->address);
    free_handle(hp);
}

void sysv_destroy(shmem_t **hp) {
    if (hp == nullptr || *hp == nullptr)
        return;
    // The id is saved because sysv_detach frees the handle. A segment marked for removal lives on
    // until its last user detaches.
    int id = (*hp)->shmid;
    sysv_detach(hp);
    if (id >= 0)
        shmctl(id, IPC_RMID, nullptr);
}

// A private segment has no other users, so destroying and detaching it are the same act.
shmem_ops private_ops = {private_detach, private_detach, shm_lock, shm_unlock, shm_release};
shmem_ops mmap_ops = {mmap_destroy, mmap_detach, shm_lock, shm_unlock, shm_release};
shmem_ops sysv_ops = {sysv_destroy, sysv_detach, shm_lock, shm_unlock, shm_release};

// Maps the file at path; the handle is named "mmap:" and the path.
errinfo *map_file(const char *path, unsigned int length, unsigned int lock_offset, shmem_t **out) {
    if (!lock_fits(length, lock_offset)) {
        dprintf(1, "%s: lock offset %u outside %u bytes\n", path, lock_offset, length);
        return system_error(EINVAL);
    }
    // Never through a link: the name was vetted before it was opened.
    int fd = zt_open(path, O_RDWR | O_NOFOLLOW | O_CLOEXEC, 0);
    if (fd < 0) {
        int e = errno;
        ztperror(path);
        return system_error(e);
    }
    // A mapping past the end of the file faults on first touch.
    zt_stat_t st;
    int stat_rc = zt_fstat(fd, &st);
    // Only a regular file that holds at least length bytes is accepted; a longer one is fine, and
    // just its first length bytes are mapped.
    if (stat_rc != 0 || !S_ISREG(st.st.st_mode) || static_cast<uint64_t>(st.st_size64) < length) {
        int e = stat_rc != 0 ? errno : EINVAL;
        dprintf(1, "%s: not a file of %u bytes\n", path, length);
        close(fd);
        return system_error(e);
    }
    void *addr = mmap(nullptr, length, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
    if (addr == MAP_FAILED) {
        // errno is saved before the message and the close, since either may change it.
        int e = errno;
        ztperror(path);
        close(fd);
        return system_error(e);
    }
    shmem_t *h =
        new_handle(std::string("mmap:") + path, length, static_cast<char *>(addr), lock_offset);
    h->ops = &mmap_ops;
    h->fd = fd;
    // The flag is set only when mlock succeeded, so mmap_detach undoes just the pins that were
    // made.
    if (Pin_on_map && mlock(addr, length) == 0)
        h->pinned = 1;
    *out = h;
    return nullptr;
}

} // namespace

// "semid %u" with a value that fits a segment id.
bool shmem_parse_semid(const char *ident, int *id) {
    static const char prefix[] = "semid ";
    if (strncmp(ident, prefix, sizeof prefix - 1) != 0)
        return false;
    const char *p = ident + sizeof prefix - 1;
    // Extra blanks before the number are accepted, but a sign is not: "semid -1" fails the digit
    // test.
    while (*p == ' ')
        ++p;
    if (*p < '0' || *p > '9')
        return false;
    long long v = 0;
    for (; *p >= '0' && *p <= '9'; ++p) {
        // Testing after each digit keeps v far below the limit of long long however long the text
        // is. "semid 2147483648" is refused at its last digit, where the value passes INT_MAX.
        v = v * 10 + (*p - '0');
        if (v > INT_MAX)
            return false;
    }
    // Trailing blanks and newlines are allowed, so a line read with its newline parses: "semid
    // 12\n" gives 12, while "semid 12x" is refused.
    while (*p == ' ' || *p == '\n')
        ++p;
    if (*p != '\0')
        return false;
    *id = static_cast<int>(v);
    return true;
}

namespace {

// Attaches the System V segment the identifier ("semid N") names.
errinfo *attach_sysv(const char *ident, unsigned int length, unsigned int lock_offset,
                     shmem_t **out) {
    int id = -1;
    if (!shmem_parse_semid(ident, &id)) {
        dprintf(1, "could not parse shmem name %s\n", ident);
        return system_error(EINVAL);
    }
    if (!lock_fits(length, lock_offset)) {
        dprintf(1, "%s: lock offset %u outside %u bytes\n", ident, lock_offset, length);
        return system_error(EINVAL);
    }
    void *addr = shmat(id, nullptr, 0);
    // shmat reports failure with the address -1, not with null.
    if (addr == reinterpret_cast<void *>(-1)) {
        int e = errno;
        dprintf(1, "shmat on %s failed\n", ident);
        ztperror(ident);
        return system_error(e);
    }
    struct shmid_ds ds;
    int stat_rc = shmctl(id, IPC_STAT, &ds);
    // The lock was checked against the requested length, so the segment must really be that long
    // or the lock byte could fall outside it.
    if (stat_rc != 0 || ds.shm_segsz < length) {
        int e = stat_rc != 0 ? errno : EINVAL;
        dprintf(1, "%s: segment smaller than %u bytes\n", ident, length);
        shmdt(addr);
        return system_error(e);
    }
    shmem_t *h =
        new_handle(std::string("sysv:") + ident, length, static_cast<char *>(addr), lock_offset);
    h->ops = &sysv_ops;
    h->shmid = id;
    if (Pin_on_map && shmctl(id, SHM_LOCK, nullptr) == 0)
        h->pinned = 1;
    *out = h;
    return nullptr;
}

// Takes a lock offset beyond length, unlike the shared kinds. Length 100 with offset 200 puts the
// lock at 208, so 209 bytes are needed.
errinfo *create_private(unsigned int length, unsigned int lock_offset, shmem_t **out) {
    // Room for the lock byte inside the allocation even past length.
    uint64_t need = std::max<uint64_t>(length, lock_position(lock_offset) + 1);
    // The 8191 spare bytes let the start move up to an 8192-byte boundary with the needed room
    // still behind it. calloc zeroes the lock byte too, so the lock starts free.
    void *raw = calloc(1, need + private_align - 1);
    if (raw == nullptr) {
        errno = ENOMEM;
        ztperror(getMyname());
        return system_error(ENOMEM);
    }
    // For example, a raw address of 10000 becomes 16384.
    auto base = (reinterpret_cast<uintptr_t>(raw) + private_align - 1) & ~(private_align - 1);
    shmem_t *h = new_handle("", length, reinterpret_cast<char *>(base), lock_offset);
    h->ops = &private_ops;
    h->alloc = raw;
    *out = h;
    return nullptr;
}

bool debug_marker(const char *name) {
    std::string path = std::string(find_vdxdebugdir()) + "/" + name;
    // The mere existence of the file is the switch; its content is not read.
    return utf8_access(path.c_str(), F_OK) == 0;
}

errinfo *create_sysv(unsigned int length, unsigned int lock_offset, shmem_t **out) {
    // IPC_PRIVATE makes a new segment on each call, so the caller's identifier plays no part here.
    // Another process attaches by the handle's name, "sysv:semid N", passed to shmem_map.
    int id = shmget(IPC_PRIVATE, length, (Shmem_mode & 0777) | IPC_CREAT);
    if (id < 0) {
        int e = errno;
        dprintf(2, "shmget failed to get %lu memory buffer: %s\n",
                static_cast<unsigned long>(length), zent_strerror(e));
        return system_error(e);
    }
    std::string ident = "semid " + std::to_string(static_cast<unsigned int>(id));
    errinfo *r = attach_sysv(ident.c_str(), length, lock_offset, out);
    if (r != nullptr) {
        int saved = errno;
        // A System V segment outlives its process, so one that could not be attached is removed
        // here. errno is kept across the removal.
        shmctl(id, IPC_RMID, nullptr);
        errno = saved;
    }
    return r;
}

void make_dir(const char *dir, mode_t mode) {
    // An existing directory counts as success. Other failures are just logged, because the open
    // that follows decides the outcome.
    if (utf8_mkdir(dir, mode) != 0 && errno != EEXIST)
        dprintf(1, "failed to create %s: %s\n", dir, zent_strerror(errno));
}

// Keeps saves out of the product's temporary directory.
void write_skip_directive() {
    std::string path = std::string(find_vdxtmpdir()) + "/.vdx";
    if (utf8_access(path.c_str(), F_OK) == 0)
        return;
    // O_EXCL leaves a file that appeared since the access test untouched. Failing to write the
    // directive does not fail the segment.
    int fd = zt_open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW, 0644);
    if (fd < 0)
        return;
    static const char line[] = "skip: * .?*\n";
    ssize_t n = write(fd, line, sizeof line - 1);
    (void)n;
    close(fd);
}

errinfo *create_mmap(unsigned int identifier, unsigned int length, unsigned int lock_offset,
                     shmem_t **out) {
    if (!lock_fits(length, lock_offset))
        return system_error(EINVAL);
    std::string path = std::string(find_vdxsecuredir()) + "/" + std::to_string(identifier);
    const char *p = path.c_str();
    // The old file goes first: the new one is made afresh, never followed
    // through a link.
    const int flags = O_RDWR | O_CREAT | O_TRUNC | O_EXCL | O_NOFOLLOW;
    utf8_unlink(p);
    int fd = zt_open(p, flags, Shmem_mode & 07777);
    if (fd < 0) {
        // Directories are made only after a first failed open, and the open is then tried once
        // more.
        make_dir(find_vdxdir(), 0755);
        make_dir(find_vdxtmpdir(), 0755);
        make_dir(find_vdxsecuredir(), 0711);
        fd = zt_open(p, flags, Shmem_mode & 07777);
        if (fd < 0) {
            int e = errno;
            dprintf(1, "failed to create %s: %s\n", p, zent_strerror(e));
            return system_error(e);
        }
        write_skip_directive();
    }
    // The umask may have removed bits from the mode given at open, so the mode is set again
    // exactly.
    fchmod(fd, Shmem_mode & 07777);
    // Give the file its blocks now, so that no store into the mapping can
    // fault later for want of space.
    if (length >= 1) {
        static const char zero = 0;
        // Works down from the last byte, so the first write already gives the file its full size,
        // which map_file checks. Length 1000 writes at 999, 744, 489 and 234. Stopping at 255 or
        // below keeps the unsigned offset from wrapping.
        for (uint64_t off = static_cast<uint64_t>(length) - 1;; off -= 255) {
            if (pwrite(fd, &zero, 1, static_cast<off_t>(off)) != 1) {
                int e = errno != 0 ? errno : EIO;
                dprintf(1, "failed to initialize %s: %s\n", p, zent_strerror(e));
                close(fd);
                utf8_unlink(p);
                return system_error(e);
            }
            if (off <= 255)
                break;
        }
    }
    // map_file opens the path again and keeps its own descriptor in the handle, so this one is no
    // longer needed.
    close(fd);
    errinfo *r = map_file(p, length, lock_offset, out);
    if (r != nullptr) {
        int saved = errno;
        utf8_unlink(p);
        errno = saved;
    }
    return r;
}

} // namespace

errinfo *shmem_map(const char *name, unsigned int length, unsigned int lock_offset, shmem_t **out) {
    if (out == nullptr)
        return system_error(EINVAL);
    *out = nullptr;
    if (name == nullptr) {
        const char *f = ztcatgets(Catd, CAT_SET_CLIENT, 952, "unable to handle shmem name `%s'\n");
        errinfo *r = err_setstr(ERR_TYPE_SYSTEM, EINVAL, f, "(NULL)");
        dprintf(1, "%s\n", r->text);
        return r;
    }
    const char *colon = strchr(name, ':');
    if (colon == nullptr) {
        // A bare path is tried as a file first. If both attempts on a name without a colon fail,
        // the caller gets the general error below, not the one from either attempt.
        if (name[0] == '/' && map_file(name, length, lock_offset, out) == nullptr)
            return nullptr;
        if (attach_sysv(name, length, lock_offset, out) == nullptr)
            return nullptr;
        const char *f = ztcatgets(Catd, CAT_SET_CLIENT, 952, "unable to handle shmem name `%s'\n");
        errinfo *r = err_setstr(ERR_TYPE_SYSTEM, EINVAL, f, name);
        dprintf(1, "%s\n", r->text);
        return r;
    }
    // Splits at the first colon, so a path after "mmap:" may contain further colons.
    std::string_view kind(name, static_cast<size_t>(colon - name));
    if (kind == "sysv")
        return attach_sysv(colon + 1, length, lock_offset, out);
    if (kind == "mmap")
        return map_file(colon + 1, length, lock_offset, out);
    // A string_view into the name has no terminator of its own, and the message needs a C string.
    std::string k(kind);
    const char *f =
        ztcatgets(Catd, CAT_SET_CLIENT, 953, "not compiled to support shmem type `%s' for `%s'\n");
    return err_setstr(ERR_TYPE_SYSTEM, EINVAL, f, k.c_str(), name);
}

errinfo *shmem_create(unsigned int identifier, unsigned int length, unsigned int lock_offset,
                      int shared, shmem_t **out) {
    if (out == nullptr)
        return system_error(EINVAL);
    *out = nullptr;
    // Private memory is handled before the lock check because create_private enlarges its
    // allocation to hold the lock.
    if (!shared)
        return create_private(length, lock_offset, out);

    if (!lock_fits(length, lock_offset)) {
        dprintf(1, "lock offset %u outside %u bytes\n", lock_offset, length);
        return system_error(EINVAL);
    }
    errinfo *r = nullptr;
    if (debug_marker("nosysvshmem")) {
        dprintf(1, "skipping use of System V shmem\n");
    } else {
        r = create_sysv(length, lock_offset, out);
        if (r != nullptr)
            dprintf(2, "sysv shmem create failed: %s\n", r->text);
    }
    // Reached with a null handle when System V was skipped or failed; the file mapping is the
    // fallback, and only its failure is returned.
    if (*out == nullptr) {
        r = create_mmap(identifier, length, lock_offset, out);
        if (r != nullptr) {
            dprintf(2, "mmap shmem create failed: %s\n", r->text);
            dprintf(1, "unable to allocate shared memory: %s\n", r->text);
            return r;
        }
        memset((*out)->address, 0, (*out)->length);
    }
    shmem_t *h = *out;
    // Puts the lock byte in the free state before the caller gets the handle.
    shm_release(h);
    // Mapping may have pinned the segment already under Pin_on_map. The ops table tells which kind
    // was made, and so which call pins it.
    if (Pin_on_create && !h->pinned) {
        if (h->ops == &sysv_ops)
            h->pinned = shmctl(h->shmid, SHM_LOCK, nullptr) == 0;
        else
            h->pinned = mlock(h->address, h->length) == 0;
    }
    return nullptr;
}

int shmem_secure(shmem_t *segment) {
    (void)segment;
    return 0;
}
