// The save driver and the directory walk: positions the save at each path,
// lets the directive rules pick the module of every file met, walks
// directories depth first and hands each selected file to save_file.
#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <dirent.h>
#include <memory>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

#include "client/asdf_frame.h"
#include "client/session.h"
#include "savestream/directive.h"
#include "savestream/directive_int.h"
#include "savestream/fileops.h"
#include "savestream/hlink.h"
#include "savestream/modutil.h"
#include "savestream/savefile_unix.h"
#include "savestream/savehandle.h"
#include "savestream/walk.h"
#include "util/catalog.h"
#include "util/print.h"
#include "util/sysdesc.h"
#include "util/vdxdirs.h"

using namespace vdx::savestream;

// Takes a list of paths, enters the directory of each, and saves what lies at or below it.
// asm_save fills in defaults, splits the path into the pointers of the context and calls walk,
// which applies the rules to one file and either saves it or passes a directory to walk_directory,
// which calls walk again for each entry. The process's current directory moves with the walk, and
// the shared Name buffer always holds the matching path, so both must be put back on the way out
// of a level. Results are combined with std::max, so the worst status wins; 1 means nothing was
// saved.
VDX_BEGIN_DECLS

int HoleyMin = 16384;
// Together with HoleyMin this decides in is_holey which files are treated as having holes.
int HoleyPercent = 95;
int Vdx_avoid_archive = 0;
// -1 stands for not yet looked up; init_noiread turns it into 0 or 1.
int Noiread = -1;
// When non-zero, no entry lists are gathered and walk_directory writes no directory records.
int Skip_dir_saves = 0;

VDX_END_DECLS

namespace {

// Under strict, a warning counts as an error, which also ends the walk.
int weigh(const asm_savectx *ctx, int status) {
    return status == ASM_STATUS_WARNING && ctx->strict ? ASM_STATUS_ERROR : status;
}

// The name is empty when the starting point is the home directory itself.
const char *shown(const asm_savectx *ctx) {
    return ctx->name != nullptr && *ctx->name != '\0' ? ctx->name : "./";
}

void tables() {
    if (asm_lstat_func == nullptr || ca_setup_func == nullptr)
        file_init();
    if (asm_init_save_handle_func == nullptr)
        svrc_init();
    if (hlink_save_func == nullptr)
        asm_hlink_init();
}

// The entry just gathered for the name: the walk meets entries in the order
// they were recorded, so it is the list's last one.
nde *entry_of(asm_savectx *ctx, const char *name) {
    // dirtail points at the nde_next field of the last entry, or at ctx->dirents when the list is
    // empty. Subtracting the field's offset gives the entry itself, which spares a search of the
    // list for each file.
    if (ctx->dirtail != nullptr && ctx->dirtail != &ctx->dirents) {
        nde *last = reinterpret_cast<nde *>(reinterpret_cast<char *>(ctx->dirtail) -
                                            offsetof(nde, nde_next));
        if (last->nde_name != nullptr && std::strcmp(last->nde_name, name) == 0)
            return last;
    }
    return find_dirent_name(ctx, name, nullptr);
}

// Whether the rules just queued the name for a module that is not built in:
// a queued name goes to the head of its module's file list.
bool queued(const asm_da *set, const char *name) {
    // Looking at the head of each list is enough only directly after isnewasm for the same name; a
    // later name would hide it.
    for (const asm_work *w = set != nullptr ? set->work : nullptr; w != nullptr; w = w->next)
        if (w->files != nullptr && std::strcmp(w->files->name, name) == 0)
            return true;
    return false;
}

// The settings and module list in force for one entry; what the entry
// changes lives in a private copy and goes with it.
// The copy is made only when an entry changes something (most do not), and
// off the stack, which every level of the walk holds.
struct Scope {
    asm_savectx *ctx;
    savestate *settings;
    idasm *asmlist;
    std::unique_ptr<savestate> local;
    // Remembers the pointers in force on entry. The destructor puts them back before the private
    // copy is freed, so the context is not left pointing into it.
    explicit Scope(asm_savectx *c) : ctx(c), settings(c->settings), asmlist(c->asmlist) {}
    Scope(const Scope &) = delete;
    Scope &operator=(const Scope &) = delete;
    ~Scope() {
        ctx->settings = settings;
        ctx->asmlist = asmlist;
    }
    // Switches ctx->settings to the copy on the first call and returns the same copy afterwards,
    // so changes for one entry do not reach its siblings.
    savestate *own() {
        if (!local) {
            local = std::make_unique<savestate>(*ctx->settings);
            ctx->settings = local.get();
        }
        return local.get();
    }
    // own() must come first: apply_savestate works on the context, and without the copy it would
    // change the settings of the level above. With since_ctl at 1 the module list in force is
    // kept.
    void apply(asmsfunc *entry, idasm *list) {
        own();
        apply_savestate(ctx, entry);
        if (entry->since_ctl != 1 && list != nullptr)
            ctx->asmlist = list;
    }
};

// Static, because ctx->asmlist keeps the pointer after this returns.
idasm *holey_list() {
    static char name[] = "holey";
    static idasm list{name, nullptr};
    return &list;
}

// A file counts as holey when its blocks cover less than HoleyPercent of its size. Both sides are
// scaled by 100, hence 51200 for a block of 512 bytes. At 95 percent, a size of 100000 gives
// 9500000; 100 blocks give 5120000, so it is holey, while 186 blocks give 9523200 and it is not.
// The 128-bit products cannot overflow for 64-bit sizes.
bool is_holey(const zt_stat_t &st) {
    const zt_uint64_t size = static_cast<zt_uint64_t>(st.st_size64);
    if (size <= static_cast<zt_uint64_t>(HoleyMin))
        return false;
    const unsigned __int128 used = static_cast<unsigned __int128>(size) * HoleyPercent;
    const unsigned __int128 room =
        static_cast<unsigned __int128>(static_cast<zt_uint64_t>(st.st_blocks64)) * 51200u;
    return used > room;
}

// readda names the directive file by the full path, which reaches it from
// wherever the walk stands.
void read_directives(asm_savectx *ctx) {
    char *saved = ctx->name;
    ctx->name = asm_state()->Name;
    readda(ctx);
    ctx->name = saved;
}

// A directory recorded without its contents (a mount point not crossed).
__attribute__((noinline)) int hidden_directory(asm_savectx *ctx, const zt_stat_t &st, nde *entry) {
    if (Vflag > 1)
        printerr(asm_cat(64, "creating hidden directory for `%s'%s%s\n"), shown(ctx), "", "");
    zt_stat_t *fake = statattr_alloc_func != nullptr ? statattr_alloc_func() : nullptr;
    if (fake == nullptr) {
        printerr(asm_cat(860, "Unable to allocate stat for %s\n"), shown(ctx));
        return ASM_STATUS_ERROR;
    }
    // The current directory is the one that holds the mount point, and its times decide here, as
    // st may describe the root of the mounted file system. If it is not new enough nothing is
    // recorded; if its status cannot be read, the record is written anyway.
    zt_stat_t dot{};
    if (asm_lstat_func(".", &dot) == 0 && !default_query(ctx, &dot)) {
        statattr_free_func(fake);
        return 1;
    }
    *fake = st;
    // The invented status describes an empty directory, with the native and the 64-bit fields set
    // alike. Device, owner and times stay those copied from st.
    fake->st.st_ino = 0;
    fake->st_ino64 = 0;
    fake->st.st_mode = S_IFDIR | 0755;
    fake->st.st_nlink = 2;
    fake->st.st_size = 512;
    fake->st_size64 = 512;
    fake->st.st_blocks = 1;
    fake->st_blocks64 = 1;
    // The parent's gathered entries are set aside while save_file runs, so that the record is
    // written with an empty list and the parent's list survives.
    nde *head = ctx->dirents;
    nde **tail = ctx->dirtail;
    ctx->dirents = nullptr;
    ctx->dirtail = &ctx->dirents;
    int r = save_file(ctx, fake);
    freedirlist(ctx->dirents);
    ctx->dirents = head;
    ctx->dirtail = tail;
    // The parent's entry gets the same zero inode as the invented status.
    if (entry != nullptr)
        entry->nde_fileid = 0;
    statattr_free_func(fake);
    return r;
}

// Kept out of line, so its buffer does not add to the stack frame of walk, which exists once for
// each level.
__attribute__((noinline)) void print_change_time(const asm_savectx *ctx, const zt_stat_t &st) {
    char buf[64];
    time_t t = st.st.st_ctime;
    printerr(asm_cat(66, "`%s' change time %s%s"), shown(ctx), ctime_r(&t, buf), "");
}

// Where the walk stands before it enters a directory: what ".." must be on
// the way back. Kept small, as every level of the walk holds one.
struct Place {
    dev_t dev = 0;
    zt_uint64_t ino = 0;
    bool known = false;
};

// If the status of "." cannot be read, known stays false and back_to_parent then has no identity
// to pass on.
__attribute__((noinline)) Place here_place() {
    zt_stat_t dot{};
    Place p;
    if (asm_lstat_func(".", &dot) == 0) {
        p.dev = dot.st.st_dev;
        p.ino = dot.st_ino64;
        p.known = true;
    }
    return p;
}

// Goes back to the parent of the directory whose path Name holds.
__attribute__((noinline)) bool back_to_parent(const Place &parent) {
    zt_stat_t up{};
    up.st.st_dev = parent.dev;
    up.st_ino64 = parent.ino;
    return walk_chdir_parent(asm_state()->Name, parent.known ? &up : nullptr) == 0;
}

__attribute__((noinline)) int walk_directory(asm_savectx *ctx, Scope &scope, const char *fname,
                                             zt_stat_t &st);

} // namespace

VDX_BEGIN_DECLS

void init_read_size(void) {
    // The environment is read once per process. A leading 0x means hexadecimal and anything else
    // is decimal, so "010" is ten, not eight. Values that do not parse completely or exceed 1 <<
    // 30 are ignored, and smaller ones are raised to 8192: "0x10000" gives 65536, "4096" gives
    // 8192.
    static bool done = false;
    if (done)
        return;
    done = true;
    const char *v = std::getenv("VDX_READ_SIZE");
    if (v == nullptr || *v == '\0')
        return;
    char *end = nullptr;
    // strtoul reports overflow through errno and does not clear it on success, so an old value
    // would otherwise be mistaken for a failure.
    errno = 0;
    unsigned long n = (v[0] == '0' && (v[1] == 'x' || v[1] == 'X')) ? std::strtoul(v + 2, &end, 16)
                                                                    : std::strtoul(v, &end, 10);
    if (errno != 0 || end == v || *end != '\0' || n > (1ul << 30))
        return;
    Vdx_read_size = static_cast<uint32_t>(std::max(n, 8192ul));
}

void init_avoid_archive(void) {
    static bool done = false;
    if (done)
        return;
    done = true;
    const char *v = std::getenv("VDX_AVOID_ARCHIVE");
    // Any value except "no", in upper or lower case, switches this on, even an empty one.
    if (v != nullptr && strcasecmp(v, "no") != 0)
        Vdx_avoid_archive = 1;
}

void init_noiread(void) {
    // Outside an immediate save Noiread stays -1, so a later call can still look for the marker.
    if (Noiread >= 0 || !is_immediate_save())
        return;
    std::string marker = vdx::util::debug_dir() + "/noiread";
    struct stat sb {};
    Noiread = stat(marker.c_str(), &sb) == 0 ? 1 : 0;
}

// Saves the one file that Name holds and returns its status. The current directory must be the
// file's parent, unless there is no component after slashp; then the full path is used.
// ctx->settings and ctx->asmlist are the same on return as on entry.
int walk(asm_savectx *ctx) {
    tables();
    asm_t *a = asm_state();
    // For a starting directory asm_save sets slashp to endp, where the string ends, so comp equals
    // endp and the file counts as unnamed. For Name "/data/a" with slashp on the last '/', fname
    // is "a".
    char *comp = ctx->slashp != nullptr && *ctx->slashp == '/' ? ctx->slashp + 1 : ctx->endp;
    const bool named = comp != nullptr && comp < ctx->endp;
    const char *fname = named ? comp : "";
    if (Vflag > 1)
        printerr("walk(%s, %s)%s\n", shown(ctx), named ? fname : "./", "");
    dprintf(3, "Walking for %s\n", shown(ctx));

    Scope scope(ctx);
    bool mountmark = false;
    if (named) {
        asmsfunc *entry = nullptr;
        idasm *list = nullptr;
        if (isnewasm(ctx, fname, &entry, &list) == 1 && entry != nullptr) {
            // null_ctl leaves the file out of the save; skip_ctl also takes its name out of the
            // parent's entry list.
            if (entry->null_ctl == 1) {
                if (entry->skip_ctl == 1)
                    removedirentry(ctx, fname);
                return 1;
            }
            scope.apply(entry, list);
            // This mark has the entry recorded as a hidden directory below, even if the device
            // number has not changed.
            mountmark = entry->ninth == 1;
        } else if (queued(ctx->dirstack, fname)) {
            return 1; // the module that is not built in saves it
        }
    }

    zt_stat_t st{};
    if (asm_lstat_func(named ? fname : a->Name, &st) != 0) {
        int e = errno;
        // Files that vanish between the reading of the directory and this call are normal on a
        // live system, so they are not mentioned unless the run is verbose.
        if (!(Vflag <= 0 && (e == ESTALE || (e == ENOENT && named))))
            printerr(asm_cat(49, "cannot stat %s: %s\n"), shown(ctx), strerror(e));
        if (named) {
            // A file that is gone also leaves the parent's entry list. With any other error the
            // name stays listed, but with inode 0.
            if (e == ENOENT)
                removedirentry(ctx, fname);
            else if (nde *ent = entry_of(ctx, fname))
                ent->nde_fileid = 0;
        }
        return weigh(ctx, ASM_STATUS_WARNING);
    }

    nde *ent = named ? entry_of(ctx, fname) : nullptr;
    bool mount = false;
    // Directories, regular files and symbolic links on another device count as mount points. Other
    // types, such as device nodes, are treated as local: they take the starting device and the
    // inode number the directory gave for them.
    if (st.st.st_dev != ctx->startdev) {
        if (Vflag > 2)
            printerr(asm_cat(59, "Device number changed from 0x%04x to 0x%04x for %s\n"),
                     static_cast<unsigned>(ctx->startdev), static_cast<unsigned>(st.st.st_dev),
                     shown(ctx));
        const mode_t m = st.st.st_mode;
        if (S_ISDIR(m)) {
            mount = true;
        } else if (S_ISREG(m) || S_ISLNK(m)) {
            if (Vflag > 1)
                printerr(S_ISREG(m) ? asm_cat(60, "%s appears to be a mounted file%s%s\n")
                                    : asm_cat(61, "%s appears to be automount point%s%s\n"),
                         shown(ctx), "", "");
            mount = true;
        } else {
            if (Vflag > 1)
                printerr(asm_cat(62, "%s has different dev, but not a mount point%s%s\n"),
                         shown(ctx), "", "");
            st.st.st_dev = ctx->startdev;
            if (ent != nullptr) {
                st.st.st_ino = ent->nde_fileid;
                st.st_ino64 = ent->nde_fileid;
            }
        }
    } else if (ent != nullptr && static_cast<uint32_t>(st.st_ino64) != ent->nde_fileid) {
        if (Vflag > 2)
            printerr(asm_cat(63, "Inode number changed from %s to %s for %s\n"),
                     std::to_string(ent->nde_fileid).c_str(), std::to_string(st.st_ino64).c_str(),
                     shown(ctx));
    }
    // Xflg lets the walk cross mount points, but does not override a mark set by the rules.
    if ((mount && !a->Xflg) || mountmark)
        return hidden_directory(ctx, st, ent);

    if (!S_ISDIR(st.st.st_mode)) {
        if (ctx->settings->query != nullptr && !ctx->settings->query(ctx, &st))
            return 1;
        if (Vflag > 2)
            print_change_time(ctx, st);
        if (S_ISREG(st.st.st_mode) && is_holey(st)) {
            if (Vflag > 1)
                printerr(asm_cat(67, "%s: %s is holey%s\n"), getMyname(), shown(ctx), "");
            // The count of holes goes into the private copy, so the next file starts from the
            // level's own settings. The module name changes to "holey" only if "uasm" was in
            // force, so a module chosen by a rule is kept.
            savestate *own = scope.own();
            own->holes++;
            if (own->stdrecover && ctx->asmlist != nullptr && ctx->asmlist->name != nullptr &&
                std::strcmp(ctx->asmlist->name, "uasm") == 0)
                ctx->asmlist = holey_list();
        }
        return save_file(ctx, &st);
    }
    return walk_directory(ctx, scope, fname, st);
}

VDX_END_DECLS

namespace {

// Enters the directory, reads its rules, walks its entries, goes back and then writes the
// directory's own record. The entry list, rule set, skip flag, directory handle and the end of
// Name are saved here and restored on the ways out, since the parent's loop goes on using them.
int walk_directory(asm_savectx *ctx, Scope &scope, const char *fname, zt_stat_t &st) {
    asm_t *a = asm_state();
    const bool named = *fname != '\0';
    const size_t len = std::strlen(a->Name);
    // Tested before anything is changed, so this exit has nothing to undo.
    if (len > ASM_PATH_LIMIT) {
        printerr(asm_cat(68, "path length of %ld too long, directory not saved:\n%s\n"),
                 static_cast<long>(len), a->Name);
        return weigh(ctx, ASM_STATUS_WARNING);
    }
    if (Vflag > 1)
        printerr("chdir(%s) [%s %s]\n", named ? fname : a->Name, shown(ctx), "");
    // Must be taken before the chdir, because it identifies the directory to return to.
    const Place olddot = here_place();
    if (asm_chdir_func(named ? fname : a->Name) != 0) {
        int e = errno;
        printerr("%s: %s\n", shown(ctx), strerror(e));
        return weigh(ctx, ASM_STATUS_WARNING);
    }
    // What was entered must be the directory whose status was taken: a
    // name swapped for a symbolic link in between is not followed.
    const Place here = here_place();
    if (!here.known || here.dev != st.st.st_dev || here.ino != st.st_ino64) {
        printerr(asm_cat(54, "bad directory %s: %s\n"), shown(ctx), strerror(ESTALE));
        if (!back_to_parent(olddot))
            return ASM_STATUS_ERROR;
        return weigh(ctx, ASM_STATUS_WARNING);
    }

    // The directory's own entry list and directive level.
    nde *parent_head = ctx->dirents;
    nde **parent_tail = ctx->dirtail;
    // The children's names gather in a fresh list; the parent's is kept aside until restore_list.
    ctx->dirents = nullptr;
    ctx->dirtail = &ctx->dirents;
    asm_da *parent_set = ctx->dirstack;
    asm_da *set = directive_push(parent_set);
    char *const dirend = ctx->endp;
    char *const saved_slash = ctx->slashp;
    const int saved_skip = ctx->skip;
    // Cuts Name back to the directory's own path and drops the added slash and any child name.
    auto cut_back = [&] {
        *dirend = '\0';
        ctx->endp = dirend;
        ctx->slashp = saved_slash;
    };
    // The context is moved off the rule set before the set is freed.
    auto drop_level = [&] {
        ctx->dirstack = parent_set;
        directive_free_set(set);
        initdap(parent_set);
    };
    auto restore_list = [&] {
        ctx->dirents = parent_head;
        ctx->dirtail = parent_tail;
    };
    // The fatal form of the way back: the directory was not read, so the
    // parent cannot go on from a wrong place either.
    auto leave_unread = [&](int result) {
        // back_to_parent reads the directory's path from Name, so the slash and any child name
        // must be gone first.
        cut_back();
        if (!back_to_parent(olddot)) {
            printerr(asm_cat(54, "bad directory %s: %s\n"), a->Name, strerror(errno));
            result = ASM_STATUS_ERROR;
        }
        freedirlist(ctx->dirents);
        restore_list();
        ctx->skip = saved_skip;
        return result;
    };
    if (set == nullptr) {
        printerr("%s: %s\n", getMyname(), strerror(ENOMEM));
        drop_level();
        return leave_unread(ASM_STATUS_ERROR);
    }
    ctx->dirstack = set;
    // Name needs a closing '/' for the names of the children; "/data/a" becomes "/data/a/", while
    // the root already has one. slashp then stands on that slash and endp behind it.
    if (dirend == a->Name || dirend[-1] != '/') {
        dirend[0] = '/';
        dirend[1] = '\0';
        ctx->endp = dirend + 1;
    }
    ctx->slashp = ctx->endp - 1;
    read_directives(ctx);

    asmsfunc *dot = nullptr;
    idasm *dotlist = nullptr;
    // The empty name asks the rules about the directory itself.
    const int dr = isnewasm(ctx, "", &dot, &dotlist);
    const bool dot_external = dr != 1 && queued(set, ".");
    // Either a module that is not built in takes the whole directory or the rules leave it out, so
    // it is not read here. saveasms runs the queued modules while the process is still inside and
    // the rule set still exists.
    if (dot_external || (dr == 1 && dot != nullptr && dot->null_ctl == 1)) {
        int r = saveasms(ctx);
        drop_level();
        r = leave_unread(r);
        // leave_unread has put the parent's entry list back, so the name is now removed from that
        // list. dr being 1 implies that dot is set, as the external case requires another result.
        if (dr == 1 && dot->skip_ctl == 1 && named)
            removedirentry(ctx, fname);
        return r;
    }
    if (dr == 1 && dot != nullptr)
        scope.apply(dot, dotlist);
    // Read by default_query for special files: 1 tells it that this directory has not changed
    // since the last save.
    ctx->skip = default_query(ctx, &st) ? 0 : 1;

    // Keep within the descriptors the process has: give up the parent's
    // handle for the time and find its place again afterwards.
    void *parent_handle = ctx->dirhandle;
    bool parent_closed = false;
    long parent_pos = 0;
    if (parent_handle != nullptr && asm_conserve_fds_func != nullptr &&
        asm_conserve_fds_func() == 1 && a->Opendirs >= a->Freefds) {
        // The position must be read before the close, which ends the handle.
        parent_pos = asm_telldir(parent_handle);
        asm_closedir_func(parent_handle);
        a->Opendirs--;
        parent_closed = true;
        ctx->dirhandle = nullptr;
    }
    // Opens ".", so it may run only once the process is back in the parent. If it fails, dirhandle
    // stays null, which the parent's loop takes as the sign to stop.
    auto reopen_parent = [&] {
        if (!parent_closed)
            return;
        void *h = nullptr;
        if (asm_opendir_func(".", &h) == 1) {
            asm_seekdir(h, parent_pos);
            a->Opendirs++;
            ctx->dirhandle = h;
        } else {
            printerr(asm_cat(73, "cannot reopen `.' (%s)\n"), a->Name);
            ctx->dirhandle = nullptr;
        }
    };
    void *dh = nullptr;
    if (asm_opendir_func(".", &dh) != 1) {
        int e = errno;
        printerr(asm_cat(70, "cannot opendir \".\" (%s): %s\n"), a->Name, strerror(e));
        drop_level();
        int r = leave_unread(weigh(ctx, ASM_STATUS_WARNING));
        ctx->dirhandle = parent_handle;
        if (r != ASM_STATUS_ERROR)
            reopen_parent();
        return r;
    }
    a->Opendirs++;
    ctx->dirhandle = dh;

    int result = 1;
    // Each child's name is written here, right behind the directory's slash, over that of the one
    // before.
    char *const at = ctx->slashp + 1;
    struct dirent *d = nullptr;
    while (ctx->dirhandle != nullptr && asm_readdir_func(ctx->dirhandle, &d) == 1) {
        const char *n = d->d_name;
        if (n[0] == '.' && n[1] == '\0')
            continue;
        // ".." is recorded in the list but not walked, while "." is left out of both. The entry is
        // added before the walk, since walk may have to change or remove it.
        if (!Skip_dir_saves)
            result = std::max(result, createdirentry(ctx, n, d->d_ino));
        if (n[0] == '.' && n[1] == '.' && n[2] == '\0')
            continue;
        const size_t nl = std::strlen(n);
        // The sum is the index of the terminating null, so it must stay below the size of Name. A
        // name that does not fit is skipped with a warning and the loop goes on.
        if (static_cast<size_t>(at - a->Name) + nl >= sizeof a->Name) {
            printerr(asm_cat(74, "path length of %ld too long, file not saved:\n%s\n"),
                     static_cast<long>(at - a->Name + nl), a->Name);
            result = std::max(result, weigh(ctx, ASM_STATUS_WARNING));
            continue;
        }
        // The name is copied before the recursion, because a deeper level may close this handle to
        // save descriptors, and the entry read from it would go with it.
        std::memcpy(at, n, nl + 1);
        ctx->endp = at + nl;
        if (asm_replace_fakeroot_func != nullptr)
            asm_replace_fakeroot_func(a->Name);
        result = std::max(result, walk(ctx));
        *at = '\0';
        ctx->endp = at;
        if (result >= ASM_STATUS_ERROR)
            break;
        if (ctx->dirhandle == nullptr) {
            // A child could not find its way back here.
            result = std::max(result, weigh(ctx, ASM_STATUS_WARNING));
            break;
        }
    }
    // Noted now, because dirhandle is about to be set back to the parent's.
    const bool lost_here = ctx->dirhandle == nullptr;
    if (ctx->dirhandle != nullptr) {
        asm_closedir_func(ctx->dirhandle);
        a->Opendirs--;
    }
    ctx->dirhandle = parent_closed ? nullptr : parent_handle;

    // Runs modules queued for files of this directory, while the process still stands in it and
    // before drop_level frees their queue.
    result = std::max(result, saveasms(ctx));
    drop_level();
    if (Set_atime >= 0)
        reset_atime(st.st.st_atime, -1);
    ctx->skip = saved_skip;

    // The directory's own record, written from its parent (its extra
    // sections find it by name from there).
    auto own_record = [&] {
        // Decides whether the directory itself is recorded. One that is not new enough is still
        // written when something below it was saved, so that the saved files have their directory;
        // with a result of 1 it is dropped.
        bool write = !Skip_dir_saves &&
                     !(asm_skip_directory_func != nullptr && asm_skip_directory_func(a->Name));
        if (write) {
            if (ctx->settings->query == nullptr || ctx->settings->query(ctx, &st)) {
                result = std::max(result, ASM_STATUS_WELL);
            } else {
                write = result == ASM_STATUS_WELL || result == ASM_STATUS_WARNING;
            }
        }
        if (write) {
            result = std::max(result, save_file(ctx, &st));
            dprintf(3, "Walking4 for %s\n", shown(ctx));
        } else {
            freedirlist(ctx->dirents);
        }
        ctx->dirents = nullptr;
        ctx->dirtail = &ctx->dirents;
    };
    cut_back();
    bool back = back_to_parent(olddot);
    if (!back) {
        printerr(asm_cat(72, "cannot chdir back to %s: %s\n"), a->Name, strerror(errno));
        // With the way back lost, the parent's entries can no longer be reached by name. Closing
        // its handle and leaving null makes the parent's loop end with a warning.
        if (ctx->dirhandle != nullptr) {
            asm_closedir_func(ctx->dirhandle);
            a->Opendirs--;
        }
        ctx->dirhandle = nullptr;
        result = std::max(result, weigh(ctx, ASM_STATUS_WARNING));
    }
    // A named directory is saved by its last component, which works only from the parent. The
    // unnamed starting directory is reached by its full path and can be recorded from anywhere.
    if (back || !named) {
        own_record();
    } else {
        freedirlist(ctx->dirents);
        ctx->dirents = nullptr;
    }
    // Must follow own_record, which still works on this directory's list.
    restore_list();
    if (back && !lost_here)
        reopen_parent();
    return result;
}

} // namespace

VDX_BEGIN_DECLS

int asm_save(asm_savectx *ctx, char **paths) {
    // Returns the worst status met, at least ASM_STATUS_WELL. Warnings let the next path go on,
    // while an error ends the loop; the cleanup after the loop runs in both cases.
    tables();
    asm_t *a = asm_state();
    int result = ASM_STATUS_WELL;
    savestate fallback{};
    savestate *const caller_settings = ctx->settings;
    // The fallback lives in this stack frame, so ctx->settings must be set back before the return.
    if (ctx->settings == nullptr)
        ctx->settings = &fallback;
    asm_da *const caller_set = ctx->dirstack;
    // The walk moves through the tree; the caller gets its directory back.
    const int caller_dir = open(".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    void *const caller_handle = ctx->dirhandle;
    ctx->dirhandle = nullptr;

    ctx->devstats = statattr_alloc_func();
    if (ctx->devstats == nullptr) {
        dprintf(3, "Allocation failure, could not allocate devstats\n");
        printerr("%s", asm_cat(855, "cannot allocate devstats"));
        result = ASM_STATUS_ERROR;
    }
    savestate *ss = ctx->settings;
    // Just empty slots are filled, so functions chosen by the caller stay in force.
    if (ss->query == nullptr)
        ss->query = default_query;
    if (ss->save == nullptr)
        ss->save = default_save;
    if (ss->count == nullptr)
        ss->count = default_count;
    init_read_size();
    init_avoid_archive();
    init_noiread();
    if (ctx->asmlist != nullptr && ctx->asmlist->name != nullptr)
        if (asmsfunc *f = find_builtin(ctx->asmlist->name))
            apply_savestate(ctx, f);
    if (a->When != 0) {
        if (Vflag > 0) {
            char buf[64];
            time_t t = a->When;
            std::string text = ctime_r(&t, buf) != nullptr ? buf : "";
            if (!text.empty() && text.back() == '\n')
                text.pop_back();
            printerr(asm_cat(900, "%s: Saving files modified since %s%s.\n"), getMyname(),
                     text.c_str(), "");
        }
        ss->since = static_cast<int>(a->When);
    }
    if (a->Home[0] == '\0' && !setHome(nullptr)) {
        printerr("%s: %s\n", getMyname(), strerror(errno != 0 ? errno : ENOENT));
        result = ASM_STATUS_ERROR;
    }
    // Leaves 16 descriptors for other uses: a limit of 1024 gives 1008. walk_directory starts
    // closing parent handles once Opendirs reaches this number.
    a->Freefds = std::max(getdtablesize() - 16, 1);
    if (is_magic1())
        a->Force_magic1 = 1;

    auto rel = asm_is_relative_path_func != nullptr
                   ? asm_is_relative_path_func
                   : [](const char *p) { return p[0] != '/' ? 1 : 0; };
    for (char **pp = paths; pp != nullptr && *pp != nullptr && result < ASM_STATUS_ERROR; ++pp) {
        std::string path = *pp;
        if (path.empty())
            continue;
        const bool relative = rel(path.c_str()) != 0;
        std::string home = a->Home;
        if (home.empty() || home.back() != '/')
            home += '/';
        const size_t homelen = home.size();
        std::string full;
        zt_stat_t st{};
        if (relative) {
            if (asm_lstat_func(a->Home, &st) != 0) {
                printerr(asm_cat(49, "cannot stat %s: %s\n"), a->Home, strerror(errno));
                result = ASM_STATUS_ERROR;
                break;
            }
            // Repeats until neither ending is left: "a/./" becomes "a/.", then "a". A path of one
            // character, such as ".", is kept.
            for (bool cut = true; cut && path.size() > 1;) {
                cut = false;
                if (path.back() == '/') {
                    path.pop_back();
                    cut = true;
                } else if (path.size() >= 2 && path.compare(path.size() - 2, 2, "/.") == 0) {
                    path.resize(path.size() - 2);
                    cut = true;
                }
            }
            // This looks only at the start of the path. Something like "a/../../x" passes and is
            // caught below, once the directory has been entered and its real path is known.
            if (path == ".." || path.compare(0, 3, "../") == 0) {
                printerr(asm_cat(51, "%s is not contained below %s\n"), path.c_str(), home.c_str());
                result = std::max(result, weigh(ctx, ASM_STATUS_WARNING));
                continue;
            }
            full = path == "." ? home : home + path;
        } else {
            if (a->Prepend != nullptr && *a->Prepend != '\0')
                printerr(asm_cat(50, "prepend path %s ignored for %s\n"), a->Prepend, path.c_str());
            full = path;
        }
        if (asm_lstat_func(full.c_str(), &st) != 0) {
            printerr(asm_cat(49, "cannot stat %s: %s\n"), full.c_str(), strerror(errno));
            result = ASM_STATUS_ERROR;
            break;
        }
        const bool isdir = S_ISDIR(st.st.st_mode);
        std::string dir = full, fname;
        // A file is saved from its parent: "/data/a/b" gives the directory "/data/a/" and the name
        // "b".
        if (!isdir) {
            size_t slash = full.find_last_of('/');
            dir = slash == std::string::npos ? std::string(".") : full.substr(0, slash + 1);
            fname = slash == std::string::npos ? full : full.substr(slash + 1);
        }
        if (Vflag > 1)
            printerr("chdir(%s)%s%s\n", dir.c_str(), "", "");
        if (asm_chdir_func(dir.c_str()) != 0) {
            printerr(asm_cat(54, "bad directory %s: %s\n"), dir.c_str(), strerror(errno));
            result = std::max(result, weigh(ctx, ASM_STATUS_WARNING));
            continue;
        }
        char real[ASM_PWD_SIZE];
        if (resolveDot(real) == nullptr) {
            result = ASM_STATUS_ERROR;
            break;
        }
        std::string name = real; // ends in '/'
        // Compared after symbolic links and ".." have been resolved. As home ends in '/',
        // "/data/ab/" does not pass as lying below "/data/a/".
        if (relative && name.compare(0, homelen, home) != 0) {
            printerr(asm_cat(55, "pathname %s not contained below %s\n"), name.c_str(),
                     home.c_str());
            result = std::max(result, weigh(ctx, ASM_STATUS_WARNING));
            continue;
        }
        // A directory loses its closing slash unless it is the root or the home directory itself.
        // With home "/data/", the path "sub" gives Name "/data/sub" and the name "sub"; the path
        // "." keeps "/data/" and leaves the name empty.
        if (!isdir)
            name += fname;
        else if (name.size() > 1 && !(relative && name.size() == homelen))
            name.pop_back();
        // Keeps 256 bytes of Name free behind the starting path.
        if (name.size() >= sizeof a->Name - 256) {
            printerr(asm_cat(68, "path length of %ld too long, directory not saved:\n%s\n"),
                     static_cast<long>(name.size()), name.c_str());
            result = std::max(result, weigh(ctx, ASM_STATUS_WARNING));
            continue;
        }
        std::memcpy(a->Name, name.c_str(), name.size() + 1);
        // name, endp and slashp all point into Name, so the walk moves by editing that one buffer.
        // For a directory slashp equals endp, which tells walk that there is no component to look
        // up.
        ctx->name = a->Name + (relative ? std::min(homelen, name.size()) : 0);
        ctx->namesize = sizeof a->Name - static_cast<size_t>(ctx->name - a->Name);
        ctx->endp = a->Name + name.size();
        ctx->slashp = isdir ? ctx->endp : std::strrchr(a->Name, '/');
        ctx->startdev = st.st.st_dev;
        ctx->dirents = nullptr;
        ctx->dirtail = &ctx->dirents;
        if (Vflag > 1)
            printerr("Name=`%s', name=`%s', fname=`%s'\n", a->Name, ctx->name,
                     isdir ? "" : fname.c_str());

        // The rules of the directories above the starting point; for a
        // directory its own file is read by the walk.
        a->Fatal = 0;
        // The slash kept for the root or the home directory is taken off for initda alone and put
        // back before the walk.
        const bool cut_slash = isdir && name.back() == '/';
        if (cut_slash)
            a->Name[name.size() - 1] = '\0';
        initda(ctx);
        if (cut_slash)
            a->Name[name.size() - 1] = '/';
        if (a->Fatal) {
            result = ASM_STATUS_ERROR;
            break;
        }
        int r = walk(ctx);
        // For a directory, walk_directory has run the queued modules already; for a single file it
        // never ran, so they are run here.
        if (!isdir)
            r = std::max(r, saveasms(ctx));
        freeda(ctx->dirstack, nullptr);
        freedirlist(ctx->dirents);
        ctx->dirents = nullptr;
        ctx->dirtail = &ctx->dirents;
        result = std::max(result, r);
    }

    if (Lihead != nullptr && Vflag > 1) {
        printerr("%s", asm_cat(56, "missing hard links not found:\n"));
        for (asm_link_info *li = Lihead; li != nullptr; li = li->li_next) {
            // An entry with li_num 3 is printed as 2 missing links; below 3 the path is printed
            // alone.
            if (li->li_num >= 3)
                printerr(asm_cat(57, "%s [missing %d links]%s\n"), li->li_path, li->li_num - 1, "");
            else
                printerr("%s%s%s\n", li->li_path, "", "");
        }
        result = std::max(result, weigh(ctx, ASM_STATUS_WARNING));
    }
    // The links of this save end with it: a name met by a later save must
    // not become a link to a file of this one.
    hl_reset();
    if (ctx->devstats != nullptr)
        statattr_free_func(static_cast<zt_stat_t *>(ctx->devstats));
    ctx->devstats = nullptr;
    // A rule set the caller passed in remains the caller's; one built during this call is freed
    // here.
    if (caller_set == nullptr && ctx->dirstack != nullptr)
        directive_free_set(ctx->dirstack);
    ctx->dirstack = caller_set;
    ctx->dirhandle = caller_handle;
    ctx->settings = caller_settings;
    if (caller_dir >= 0) {
        if (fchdir(caller_dir) != 0)
            printerr("%s: %s\n", getMyname(), strerror(errno));
        close(caller_dir);
    }
    // A run that selected nothing still counts as a successful save.
    return std::max(result, ASM_STATUS_WELL);
}

VDX_END_DECLS
