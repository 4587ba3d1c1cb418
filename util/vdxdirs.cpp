// The product's directory layout under its home directory.
#include "util/vdxdirs.h"

#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <strings.h>
#include <sys/stat.h>

#include "util/env.h"
#include "util/utf8.h"
#include "util/ztinit.h"

#ifndef VDX_RELEASE_NAME
// The running release's directory name under home/convert, passed over there.
#define VDX_RELEASE_NAME "vdxora-3.0"
#endif

namespace {

// Heap copy owned here, or null when no cluster home is named.
char *cluster_home = nullptr;

enum Slot {
    S_APPLOGS,
    S_LOGS,
    S_LOGFILE,
    S_RES,
    S_RESFILE,
    S_JBRES,
    S_LARES,
    S_TMP,
    S_DEFTMP,
    S_SECURE,
    S_DEBUG,
    S_CORES,
    S_RAP,
    S_MM,
    S_MMCMPRSS,
    S_MMVOLUME,
    S_MMVOLTMP,
    S_MMCVT,
    S_IMCHECK,
    S_INDEX,
    S_JBCONFIG,
    S_GUI,
    S_OLDINDEXASM,
    S_OLDMMDBASM,
    S_COUNT
};

// One heap-allocated path for each Slot, null until it is first asked for. A new path needs its
// own enumerator before S_COUNT.
char *slots[S_COUNT];
// An empty string means that no release directory has been found yet, so a search that failed is
// repeated at the next call.
char convertdir[1024];

int (*stat_hook)(const char *, struct stat *) = nullptr;

// The parent is called only when the slot is empty, and it fills its own slot on the way:
// find_vdxlogfile asks find_vdxlogsdir, which asks find_vdxdir, giving "/vdx/logs/daemon.log" for
// a home of "/vdx". A null from path_concat leaves the slot empty, so the next call tries again.
char *cached(Slot s, char *(*parent)(void), const char *leaf) {
    if (slots[s] == nullptr)
        slots[s] = path_concat(parent(), leaf);
    return slots[s];
}

int entry_lstat(const char *path, struct stat *st) {
    if (stat_hook != nullptr)
        return stat_hook(path, st);
    return utf8_lstat(path, st);
}

// Strictly later: equal times give false, so the entry read first is kept on a tie.
bool later(const struct timespec &a, const struct timespec &b) {
    return a.tv_sec > b.tv_sec || (a.tv_sec == b.tv_sec && a.tv_nsec > b.tv_nsec);
}

} // namespace

VDX_BEGIN_DECLS

char *clu_get_specified_vdxdir(void) {
    return cluster_home;
}

// The text is copied, so the caller keeps its own. Pointers obtained earlier from
// clu_get_specified_vdxdir, or from find_vdxdir while it returned that home, end here.
void clu_set_specified_vdxdir(const char *dir) {
    free(cluster_home);
    cluster_home = dir != nullptr ? strdup(dir) : nullptr;
}

// Decided afresh at each call: the cluster home counts only while it is non-empty and names an
// existing directory, otherwise the application directory is used. The paths built from it are
// what gets cached.
char *find_vdxdir(void) {
    char *dir = clu_get_specified_vdxdir();
    if (dir != nullptr && *dir != '\0') {
        struct stat st;
        if (stat(syscalls_utf8dec(dir), &st) == 0 && S_ISDIR(st.st_mode))
            return dir;
    }
    return const_cast<char *>(find_appdir("vdx"));
}

char *find_vdxapplogsdir(void) {
    return cached(S_APPLOGS, find_vdxdir, "applogs");
}
char *find_vdxlogsdir(void) {
    return cached(S_LOGS, find_vdxdir, "logs");
}
char *find_vdxlogfile(void) {
    return cached(S_LOGFILE, find_vdxlogsdir, "daemon.log");
}
char *find_vdxresdir(void) {
    return cached(S_RES, find_vdxdir, "res");
}
char *find_vdxresfile(void) {
    return cached(S_RESFILE, find_vdxresdir, "vdx.res");
}
char *find_vdxjbresfile(void) {
    return cached(S_JBRES, find_vdxresdir, "vdxjb.res");
}
char *find_vdxlaresfile(void) {
    return cached(S_LARES, find_vdxresdir, "vdxla.res");
}
char *find_vdxtmpdir(void) {
    return cached(S_TMP, find_vdxdir, "tmp");
}
char *find_vdxdefaulttmpdir(void) {
    // Goes straight to find_appdir, so this path stays under the application directory even when a
    // cluster home is in force.
    return cached(
        S_DEFTMP, [] { return const_cast<char *>(find_appdir("vdx")); }, "tmp");
}
char *find_vdxsecuredir(void) {
    return cached(S_SECURE, find_vdxtmpdir, "sec");
}
char *find_vdxdebugdir(void) {
    return cached(S_DEBUG, find_vdxdir, "debug");
}
char *find_vdxcoresdir(void) {
    return cached(S_CORES, find_vdxdir, "cores");
}
char *find_vdxrapdir(void) {
    return cached(S_RAP, find_vdxdir, "rap");
}
char *find_vdxmmdir(void) {
    return cached(S_MM, find_vdxdir, "mm");
}
char *find_vdxmmcmprssdb(void) {
    return cached(S_MMCMPRSS, find_vdxmmdir, ".cmprssd");
}
char *find_vdxmmvolume(void) {
    return cached(S_MMVOLUME, find_vdxmmdir, "mmvolume");
}
char *find_vdxmmvoltmp(void) {
    return cached(S_MMVOLTMP, find_vdxmmdir, "volume.tmp");
}
char *find_vdxmmcvtdb(void) {
    return cached(S_MMCVT, find_vdxmmdir, "cvt");
}
char *find_vdximcheck(void) {
    return cached(S_IMCHECK, find_vdxmmdir, "vdxim.prv");
}
char *find_vdxindexdir(void) {
    return cached(S_INDEX, find_vdxdir, "index");
}
char *find_jbconfigfile(void) {
    return cached(S_JBCONFIG, find_vdxdir, "jbconfig");
}
char *find_vdxguidir(void) {
    return cached(S_GUI, find_vdxdir, "gui");
}

char *find_vdxconvertdir(void) {
    if (convertdir[0] != '\0')
        return convertdir;
    const char *home = find_vdxdir();
    // Avoids a double slash: "/vdx" and "/vdx/" both give "/vdx/convert". The emptiness test comes
    // first because it guards the index strlen - 1.
    const char *sep = home[0] != '\0' && home[strlen(home) - 1] == '/' ? "" : "/";
    char base[sizeof convertdir];
    int n = snprintf(base, sizeof base, "%s%sconvert", home, sep);
    // A return of the buffer size or more means the path was cut short; a truncated path could
    // name some other directory, so it is not used.
    if (n < 0 || static_cast<size_t>(n) >= sizeof base)
        return nullptr;
    DIR *d = utf8_opendir(base);
    if (d == nullptr)
        return nullptr;
    // Entries are examined by their full path rather than by changing into
    // the directory: the process's current directory stays as it is.
    char best[sizeof convertdir] = "";
    struct timespec best_ctime = {0, 0};
    struct dirent *e;
    while ((e = utf8_readdir(d)) != nullptr) {
        const char *name = e->d_name;
        if (strcmp(name, ".") == 0 || strcmp(name, "..") == 0)
            continue;
        if (strcasecmp(name, VDX_RELEASE_NAME) == 0)
            continue;
        char path[sizeof convertdir];
        n = snprintf(path, sizeof path, "%s/%s", base, name);
        if (n < 0 || static_cast<size_t>(n) >= sizeof path)
            continue;
        struct stat st;
        // The status is taken without following links, so a symbolic link to a directory is passed
        // over. An entry that cannot be examined is skipped and does not end the search.
        if (entry_lstat(path, &st) != 0 || !S_ISDIR(st.st_mode))
            continue;
        // Newest goes by the inode's change time, not by name or version. Change times of 10, 30
        // and 20 leave the second entry as best.
        if (best[0] == '\0' || later(st.st_ctim, best_ctime)) {
            memcpy(best, path, static_cast<size_t>(n) + 1);
            best_ctime = st.st_ctim;
        }
    }
    closedir(d);
    if (best[0] == '\0')
        return nullptr;
    // Stored only once the whole directory has been read, so the cache never holds a provisional
    // choice.
    memcpy(convertdir, best, sizeof best);
    return convertdir;
}

char *find_oldindexasm(void) {
    if (slots[S_OLDINDEXASM] == nullptr) {
        // Without a release directory the slot gets a bare relative name. That name is cached too,
        // so a release directory that appears later is not picked up here, although
        // find_vdxconvertdir would find it.
        char *dir = find_vdxconvertdir();
        slots[S_OLDINDEXASM] =
            dir != nullptr ? path_concat(dir, "vdxindexasm") : xstrdup("oldindexasm");
    }
    return slots[S_OLDINDEXASM];
}

char *find_oldmmdbasm(void) {
    if (slots[S_OLDMMDBASM] == nullptr) {
        char *dir = find_vdxconvertdir();
        slots[S_OLDMMDBASM] =
            dir != nullptr ? path_concat(dir, "vdxmmdbasm") : xstrdup("oldmmdbasm");
    }
    return slots[S_OLDMMDBASM];
}

VDX_END_DECLS

void vdx::util::vdxdirs_reset_for_tests(void) {
    // Paths handed out earlier are freed, so no caller may still hold one. The status hook and the
    // application directory kept by find_appdir are not reset.
    for (auto &s : slots) {
        free(s);
        s = nullptr;
    }
    convertdir[0] = '\0';
    clu_set_specified_vdxdir(nullptr);
}

void vdx::util::vdxdirs_set_stat_hook(int (*fn)(const char *, struct stat *)) {
    stat_hook = fn;
}

std::string vdx::util::debug_dir() {
    // A variable that is set but empty counts as unset.
    std::string dir = vdx::util::getenv_utf8("VDX_DEBUG_DIR").value_or("");
    if (dir.empty()) {
        const char *d = find_vdxdebugdir();
        dir = d != nullptr ? d : "/vdx/debug";
    }
    return dir;
}
