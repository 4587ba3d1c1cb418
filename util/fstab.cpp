// File-system table, mount list and the local-file-system filter.
#include "util/fstab.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>
#include <strings.h>
#include <vector>

#include "util/utf8.h"
#include "util/ztinit.h"

namespace {

// Joins the file-system table with the kernel's mount list and keeps the entries that are mounted.
// getfstab reads the table into a linked list and the mounts into rows, then drops or corrects
// each entry by comparing the two. The result stays in g_list, which donefstab and fstab_set_paths
// clear. is_local_saveset then judges a single entry by its options and type. Both readers go
// through the setmntent and endmntent defined below, so their paths pass through utf8_fopen.
constexpr const char *kDefaultFstab = "/etc/fstab";
constexpr const char *kDefaultMounts = "/proc/self/mounts";

std::string g_fstab_path = kDefaultFstab;
std::string g_mounts_path = kDefaultMounts;
zt_fsent_t *g_list;

struct MountRow {
    std::string special, mountp;
};

// Each string is a separate heap block owned by the entry. fs_tabmountp may be null, which free
// accepts.
void free_entry(zt_fsent_t *e) {
    free(e->fs_mnt.mnt_fsname);
    free(e->fs_mnt.mnt_dir);
    free(e->fs_mnt.mnt_type);
    free(e->fs_mnt.mnt_opts);
    free(e->fs_mnttime);
    free(e->fs_tabmountp);
    free(e);
}

void free_list(zt_fsent_t *l) {
    while (l) {
        zt_fsent_t *n = l->fs_next;
        free_entry(l);
        l = n;
    }
}

// Reads one table onto the head of the list; false when it cannot be opened.
bool read_table(const char *path, zt_fsent_t **list) {
    FILE *f = setmntent(path, "r");
    if (!f)
        return false;
    mntent buf;
    char line[4096];
    // getmntent_r points the fields of buf into line, which the next round overwrites, so whatever
    // is kept must be copied.
    while (getmntent_r(f, &buf, line, sizeof line)) {
        if (!buf.mnt_fsname || !*buf.mnt_fsname || !buf.mnt_dir || !*buf.mnt_dir || !buf.mnt_type ||
            !*buf.mnt_type)
            continue;
        auto *e = static_cast<zt_fsent_t *>(xcalloc(1, sizeof(zt_fsent_t)));
        e->fs_mnt.mnt_fsname = xstrdup(buf.mnt_fsname);
        e->fs_mnt.mnt_dir = xstrdup(buf.mnt_dir);
        e->fs_mnt.mnt_type = xstrdup(buf.mnt_type);
        e->fs_mnt.mnt_opts = xstrdup(buf.mnt_opts ? buf.mnt_opts : "");
        e->fs_mnt.mnt_freq = buf.mnt_freq;
        e->fs_mnt.mnt_passno = buf.mnt_passno;
        e->fs_mnttime = xstrdup("");
        // Adding at the head reverses the table: lines a, b, c give the list c, b, a, and getfstab
        // keeps that order.
        e->fs_next = *list;
        *list = e;
    }
    endmntent(f);
    return true;
}

bool read_mounts(const char *path, std::vector<MountRow> &rows) {
    FILE *f = setmntent(path, "r");
    if (!f)
        return false;
    mntent buf;
    char line[4096];
    while (getmntent_r(f, &buf, line, sizeof line))
        rows.push_back({buf.mnt_fsname ? buf.mnt_fsname : "", buf.mnt_dir ? buf.mnt_dir : ""});
    endmntent(f);
    return true;
}

} // namespace

// Remote, virtual and memory-backed types: the first group is the system's
// own list, the rest are Linux's.
const char *const vdx::util::fstab_skip_types[] = {
    "hsfs", "proc", "fd", "cachefs", "lofs", "nfs", "brfs", "msdos", "dfs", "iso9660", "swap",
    "swapfs", "tmp", "tmpfs", "nucfs", "nucam", "fdfs",
    // Linux
    "sysfs", "devtmpfs", "devpts", "cgroup", "cgroup2", "autofs", "fuse", "fusectl", "fuse.",
    "securityfs", "debugfs", "tracefs", "pstore", "bpf", "mqueue", "hugetlbfs", "configfs",
    "binfmt_misc", "efivarfs", "rpc_pipefs", "nfsd", "nsfs", "ramfs", "selinuxfs", "nfs4", "cifs",
    "smb3", "smbfs", "ceph", nullptr};

void vdx::util::fstab_set_paths(const char *fstab_path, const char *mounts_path) {
    // The cached list came from the old paths; if it stayed, getfstab would go on returning it.
    donefstab();
    g_fstab_path = fstab_path ? fstab_path : kDefaultFstab;
    g_mounts_path = mounts_path ? mounts_path : kDefaultMounts;
}

VDX_BEGIN_DECLS

zt_fsent_t *getfstab(int *error_out) {
    int dummy;
    int *err = error_out ? error_out : &dummy;
    *err = 0;
    // An empty result leaves g_list null, so the next call reads both files again.
    if (g_list)
        return g_list;
    // A cluster's logical hosts would add their tables here; this system is
    // never a cluster host.
    zt_fsent_t *list = nullptr;
    if (!read_table(g_fstab_path.c_str(), &list)) {
        *err = 20;
        return nullptr;
    }
    std::vector<MountRow> rows;
    if (!read_mounts(g_mounts_path.c_str(), rows)) {
        free_list(list);
        *err = 21;
        return nullptr;
    }
    zt_fsent_t *kept = nullptr, **tail = &kept;
    while (list) {
        zt_fsent_t *e = list;
        list = e->fs_next;
        // Cut the entry loose first, so that the last one kept ends the new list with a null link.
        e->fs_next = nullptr;
        const MountRow *hit = nullptr;
        // The mount point decides first, and the device is tried only when no row has that mount
        // point. With "/dev/sda1 /data" in the table and "/dev/sda1 /mnt/data" mounted, the device
        // matches; mnt_dir becomes "/mnt/data" and fs_tabmountp keeps "/data".
        for (const auto &r : rows)
            if (r.mountp == e->fs_mnt.mnt_dir) {
                hit = &r;
                break;
            }
        if (!hit) {
            for (const auto &r : rows)
                if (r.special == e->fs_mnt.mnt_fsname) {
                    hit = &r;
                    break;
                }
            if (!hit) { // not mounted
                free_entry(e);
                continue;
            }
            // The old string changes owner without a copy, so mnt_dir needs a new one or
            // free_entry would free the same block twice.
            e->fs_tabmountp = e->fs_mnt.mnt_dir;
            e->fs_mnt.mnt_dir = xstrdup(hit->mountp.c_str());
        }
        *tail = e;
        tail = &e->fs_next;
    }
    g_list = kept;
    return g_list;
}

// Entries handed out by getfstab die here; callers must not keep pointers to them across this
// call.
void donefstab(void) {
    free_list(g_list);
    g_list = nullptr;
}

int is_local_saveset(const zt_fsent_t *entry) {
    if (!entry)
        return 0;
    const mntent *m = &entry->fs_mnt;
    if (m->mnt_opts && (hasmntopt(m, "ignore") || hasmntopt(m, "nobackups")))
        return 0;
    const char *type = m->mnt_type ? m->mnt_type : "";
    for (const char *const *t = vdx::util::fstab_skip_types; *t; t++) {
        size_t n = strlen(*t);
        // A name ending in a dot is a prefix: "fuse." has length 5, so "fuse.sshfs" is skipped.
        // Plain "fuse" must match in full, so "fuseblk" still counts as local. Case is ignored in
        // both forms.
        if ((*t)[n - 1] == '.' ? strncasecmp(type, *t, n) == 0 : strcasecmp(type, *t) == 0)
            return 0;
    }
    return 1;
}

FILE *setmntent(const char *path, const char *mode) __THROW {
    return utf8_fopen(path, mode);
}

int endmntent(FILE *stream) __THROW {
    // glibc's endmntent always answers 1.
    if (stream)
        fclose(stream);
    return 1;
}

int lcstatfs(const char *path, struct statvfs *info) {
    if (!path || !info) {
        errno = EFAULT;
        return -1;
    }
    const char *p = syscalls_utf8dec(path); // "" (refused) when it cannot convert
    if (statvfs(p, info) != 0)
        return -1;
    // statvfs counts blocks in units of f_frsize. With f_frsize 4096 and f_blocks 1000, f_bsize
    // times f_blocks now gives the right 4096000 bytes, even if f_bsize was larger before.
    info->f_bsize = info->f_frsize;
    return 0;
}

int lcfstatfs(int fd, struct statvfs *info) {
    if (fstatvfs(fd, info) != 0)
        return -1;
    info->f_bsize = info->f_frsize;
    return 0;
}

VDX_END_DECLS
