// Directory creation, standard descriptors and local save sets.
#include "client/mkdirs.h"

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "util/fstab.h"
#include "util/utf8.h"
#include "util/ztypes.h"

namespace {

// Creates directory paths, closes or reopens descriptors, and lists the mount points of local save
// sets. mkdirpath makes missing components from left to right through make_dir, which prefers this
// hook when it is set. closenstdfiles builds a bit mask for close_most, which turns runs of clear
// bits into close_span calls. The hook is the only state kept here between calls, and it is
// changed without a lock.
int (*mkdir_hook)(const char *, mode_t) = nullptr;

int make_dir(const char *path, mode_t mode) {
    return mkdir_hook ? mkdir_hook(path, mode) : utf8_mkdir(path, mode);
}

bool is_dir(const char *path) {
    zt_stat_t st;
    return zt_stat(path, &st) == 0 && S_ISDIR(st.st.st_mode);
}

// Closes lo..hi (inclusive); the loop is for kernels without close_range.
void close_span(unsigned int lo, unsigned int hi) {
    if (close_range(lo, hi, 0) == 0)
        return;
    unsigned int top = hi;
    long max = sysconf(_SC_OPEN_MAX);
    // With hi at ~0u and a limit of 1024, top becomes 1023. When sysconf gives no limit, top stays
    // at hi.
    if (max > 0 && static_cast<unsigned long>(max) <= top)
        top = static_cast<unsigned int>(max - 1);
    // The INT_MAX test keeps the cast below from going negative and ends the loop before fd could
    // wrap round at ~0u.
    for (unsigned int fd = lo; fd <= top && fd <= static_cast<unsigned int>(INT_MAX); fd++)
        close(static_cast<int>(fd));
}

bool bit_set(const uint32_t *mask, unsigned int fd) {
    // Descriptor 37 is bit 5 of word 1.
    return (mask[fd / 32] >> (fd % 32)) & 1u;
}

} // namespace

void mkdirs_set_mkdir_hook(int (*fn)(const char *, mode_t)) {
    mkdir_hook = fn;
}

VDX_BEGIN_DECLS

int mkdirpath(const char *path, mode_t mode) {
    if (path == nullptr || *path == '\0')
        return 1;
    int saved = errno;
    zt_stat_t st;
    if (zt_stat(path, &st) == 0) {
        if (S_ISDIR(st.st.st_mode)) {
            errno = saved;
            return 1;
        }
        errno = ENOTDIR;
        return 0;
    }
    char *copy = strdup(path);
    if (copy == nullptr) {
        errno = ENOMEM;
        return 0;
    }
    int error = 0;
    int ok = 1;
    // The search starts at copy + 1 so that a leading slash is not cut down to an empty path. For
    // "/a/b/c" the loop handles "/a" and "/a/b"; the full path is left to the step after it.
    for (char *slash = strchr(copy + 1, '/'); slash != nullptr; slash = strchr(slash + 1, '/')) {
        *slash = '\0';
        struct stat lst;
        // An existing prefix is passed over whatever it is: a symbolic link
        // to a directory is as good as one.  One that another process makes
        // between the look and the mkdir is present as well.
        if (utf8_lstat(copy, &lst) != 0 && make_dir(copy, mode) != 0 && errno != EEXIST) {
            error = errno;
            ok = 0;
            break;
        }
        *slash = '/';
    }
    if (ok) {
        // With a trailing slash, as in "a/", the loop has already made "a" and this finds it.
        if (zt_stat(copy, &st) != 0) {
            if (make_dir(copy, mode) != 0) {
                error = errno;
                ok = 0;
                if (error == EEXIST && is_dir(copy)) { // made meanwhile
                    error = 0;
                    ok = 1;
                }
            }
        } else if (!S_ISDIR(st.st.st_mode)) {
            error = ENOTDIR;
            ok = 0;
        }
    }
    free(copy);
    // Set after free, so that the caller sees the recorded error and nothing that free may leave
    // in errno.
    errno = error;
    return ok;
}

void close_most(const uint32_t *mask) {
    if (mask == nullptr) {
        close_span(0, ~0u);
        return;
    }
    // Runs of clear bits go in one call each; all from 1024 up go in the
    // last, however large the descriptor table is.
    unsigned int fd = 0;
    while (fd < VDX_FDMASK_BITS) {
        if (bit_set(mask, fd)) {
            fd++;
            continue;
        }
        // With bits 0, 1, 2 and 5 set, the calls are 3 to 4 and then 6 to ~0u.
        unsigned int end = fd;
        while (end + 1 < VDX_FDMASK_BITS && !bit_set(mask, end + 1))
            end++;
        if (end + 1 == VDX_FDMASK_BITS) {
            close_span(fd, ~0u);
            return;
        }
        close_span(fd, end);
        fd = end + 1;
    }
    // Reached only when bit 1023 is set; otherwise the last run has already covered the upper
    // range.
    close_span(VDX_FDMASK_BITS, ~0u);
}

void closenstdfiles(int keep) {
    uint32_t mask[VDX_FDMASK_WORDS] = {};
    mask[0] = 0x7;
    if (keep >= 0 && keep < VDX_FDMASK_BITS)
        mask[keep / 32] |= 1u << (keep % 32);
    close_most(mask);
}

void openstdfiles(void) {
    for (int i = 0; i < 3; i++) {
        // open returns the lowest free descriptor, so a result above 2 shows that 0, 1 and 2 are
        // all in use. If only 1 was closed, the first open fills it and the second is surplus and
        // closed again.
        int fd = open("/dev/null", O_RDWR);
        if (fd > 2) {
            close(fd);
            return;
        }
    }
}

vallist local_saveset_list(int *error_out) {
    vallist head = nullptr;
    // tail points at the link to fill next, which appends in table order without walking the list.
    val **tail = &head;
    for (zt_fsent_t *e = getfstab(error_out); e != nullptr; e = e->fs_next) {
        if (!is_local_saveset(e))
            continue;
        const char *dir = e->fs_mnt.mnt_dir;
        bool seen = false;
        // A mount point listed twice keeps its first position; names are compared byte for byte.
        for (val *v = head; v != nullptr && !seen; v = v->v_next)
            seen = strcmp(v->v_text, dir) == 0;
        if (seen)
            continue;
        *tail = val_new(dir);
        tail = &(*tail)->v_next;
    }
    return head;
}

VDX_END_DECLS
