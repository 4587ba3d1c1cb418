// The file back end of the resource database: resource files kept in memory,
// read under their lock file and written back through a temporary copy.
#include "resdb/resdb.h"

#include <fcntl.h>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <unordered_map>
#include <vector>

#include "resdb/restext.h"
#include "util/catalog.h"
#include "util/print.h"
#include "util/sysutil.h"
#include "util/ztinit.h"

// Keeps each resource file in memory as a linked list with a key index, and answers the handle's
// queries from that memory. A change goes into the list first, with a journal entry for the
// version it started from, and then to commit. Commit holds the lock file, merges the journal into
// the list on disk if the file has changed, writes the whole list out and notes the new file
// identity. Inside a transaction commit just marks the file dirty, and resdb_etrans commits the
// marked files later. A commit can replace the list in memory, so node pointers found before it
// must not be used after it.
int Debug_resfile_errno = 0;
void (*resfile_before_rename_hook)(const char *path) = nullptr;

namespace {

const char *g_cache_name = nullptr; // kept by reference

// The catalog text goes through "%s", so a percent sign in a message is printed as it stands and
// not read as a format.
errinfo *rap_err(int code, int number, const char *text) {
    return err_setstr(ERR_TYPE_RAP, code, "%s", ztcatgets(Catd, CAT_SET_RESDB, number, text));
}

errinfo *sys_err(int number) {
    return err_setall(ERR_TYPE_SYSTEM, 0, number, nullptr);
}

// The length is given explicitly, so zero bytes inside the key count. The sequence number is not
// added, so different versions of one resource share a key.
std::string key_of(const resid &id) {
    return std::string(reinterpret_cast<const char *>(id.rid_key), RESID_KEYSIZE);
}

// What a commit must apply to the file as it is on disk when another
// process changed it since it was read: per touched resource, the version
// this handle started from.
struct touched {
    bool existed;  // the resource was in the file when this handle first changed it
    uint32_t base; // its sequence number then
    bool any;      // changed without a sequence number: applies to any version
};

// The on-disk identity of the contents last read or written.
struct file_id {
    // While false, same() matches nothing, which makes the next commit read the file again.
    bool known = false;
    dev_t dev = 0;
    ino_t ino = 0;
    off_t size = 0;
    struct timespec mtim = {0, 0};
    // A commit through rename gives the file a new inode, and an edit in place normally shows in
    // the size or the time. One differing field is enough to make commit merge.
    bool same(const struct stat &st) const {
        return known && st.st_dev == dev && st.st_ino == ino && st.st_size == size &&
               st.st_mtim.tv_sec == mtim.tv_sec && st.st_mtim.tv_nsec == mtim.tv_nsec;
    }
    void take(const struct stat &st) {
        known = true;
        dev = st.st_dev;
        ino = st.st_ino;
        size = st.st_size;
        mtim = st.st_mtim;
    }
};

struct resfile {
    resfile *next = nullptr;
    reslist *resources = nullptr; // in file order, of every type
    // The slot where the next node goes: the last node's rl_next, or resources when the list is
    // empty. It can point into this object, so a resfile must not be copied.
    reslist **tail = &resources;
    std::unordered_map<std::string, reslist *> index; // key -> first resource
    // Null means that visible() shows every type.
    vallist types = nullptr;
    bool tolerant = false;
    int oflags = 0;
    int mode = 0;
    const char *smode = "r";
    char *path = nullptr;
    // Copy written by write_file. open_read renames it back when the file itself is missing.
    char *tmppath = nullptr;
    FILE *rfp = nullptr;
    // Seconds from the last load or commit, or RESDB_MTIME_DIRTY while a transaction holds back
    // changes. resdb_etrans finds the files to commit by that mark.
    time_t mtime = 0;
    file_id disk;
    // Filled by touch, applied by replay and emptied once a commit has succeeded or given up the
    // changes.
    std::unordered_map<std::string, touched> journal;
    std::vector<std::string> order; // touched keys, in the order first touched

    ~resfile() {
        reslist_free(resources);
        vallist_free(types);
        if (rfp != nullptr)
            fclose(rfp);
        free(path);
        free(tmppath);
    }
    bool writable() const { return (oflags & O_ACCMODE) != O_RDONLY; }

    // Resources of types this handle does not keep stay in the file but are
    // not seen through the handle.
    bool visible(const resource &r) const {
        // A resource without a type is shown too, since there is nothing to filter it by.
        const char *t = attrlist_type(r.res_attrs);
        return t == nullptr || types == nullptr || vallist_find(types, t) != nullptr;
    }

    // Must follow whenever nodes are removed or the list is swapped. Of two nodes with the same
    // key, emplace keeps the one that comes first in the file.
    void reindex() {
        index.clear();
        tail = &resources;
        for (reslist *n = resources; n != nullptr; n = n->rl_next) {
            index.emplace(key_of(n->rl_res.res_id), n);
            tail = &n->rl_next;
        }
    }
    // Takes ownership of list and frees the old one, so pointers from an earlier find() are dead
    // afterwards.
    void replace_all(reslist *list) {
        reslist_free(resources);
        resources = list;
        reindex();
    }
    reslist *find(const resid &id) const {
        auto it = index.find(key_of(id));
        return it == index.end() ? nullptr : it->second;
    }
    // Takes ownership of node. An existing entry for the same key stays in the index, so callers
    // check for a duplicate first.
    void append(reslist *node) {
        node->rl_next = nullptr;
        *tail = node;
        tail = &node->rl_next;
        index.emplace(key_of(node->rl_res.res_id), node);
    }
    // Takes the node out without freeing it; the caller then owns it. The walk is linear because
    // the list has no back links.
    void unlink(reslist *node) {
        reslist **pp = &resources;
        while (*pp != nullptr && *pp != node)
            pp = &(*pp)->rl_next;
        if (*pp == nullptr)
            return;
        *pp = node->rl_next;
        // reslist_free frees a whole chain, so a link left here would take the rest of the file's
        // resources with it.
        node->rl_next = nullptr;
        // Rebuilding puts tail right if the last node went, and lets a later node with the same
        // key take over the index entry.
        reindex();
    }
    // Just the first change sets existed and base, because they describe the version that came
    // from disk. Two updates in a transaction taking a resource from 5 to 6 to 7 leave base at 5.
    // The any flag can be switched on later but not off.
    void touch(const std::string &key, bool existed, uint32_t base, bool any) {
        auto it = journal.find(key);
        if (it == journal.end()) {
            journal.emplace(key, touched{existed, base, any});
            order.push_back(key);
        } else if (any) {
            it->second.any = true;
        }
    }
    // The two are emptied together: replay walks order and looks up each key in journal, and a key
    // missing there would get a blank entry.
    void forget_changes() {
        journal.clear();
        order.clear();
    }
};

struct filedb {
    // Must stay the first member, because as_file casts a resdb pointer to a filedb pointer.
    resdb base;
    resfile *files = nullptr; // sorted by path, without case
    bool intrans = false;
    // Just the value 1 stops commits and the adding of files.
    int noio = 0;
    ~filedb() {
        while (files != nullptr) {
            resfile *n = files->next;
            delete files;
            files = n;
        }
    }
};

// Recognises this back end by the first function in the handle's table. A handle of another back
// end gives null, so the cast is not reached.
filedb *as_file(resdb *db) {
    if (db == nullptr || db->rdb_ops == nullptr || db->rdb_ops->rdb_create != filedb_create)
        return nullptr;
    return reinterpret_cast<filedb *>(db);
}

// The state of a handle whose operation is running, or null.
filedb *state_of(resdb *db) {
    if (db == nullptr || db->rdb_state == nullptr)
        return nullptr;
    return static_cast<filedb *>(db->rdb_state);
}

// The initialisers are positional and must follow the order of the fields in resdb_ops.
const resdb_ops filedb_table = {filedb_create,  filedb_delete, filedb_update,  filedb_retrieve,
                                filedb_retlist, filedb_getids, filedb_modtime, filedb_close};

// ---- locks ----

// The lock file of a resource file: "<appdir>/tmp/<last component>.lck".
// It is never a link and never writable by others.
class lockfile {
  public:
    // The name uses just the last path component, so "/a/x.db" and "/b/x.db" share the lock file
    // "x.db.lck". The lock is held until release or until the object goes out of scope.
    errinfo *take(const char *path) {
        const char *base = strrchr(path, '/');
        base = base != nullptr ? base + 1 : path;
        const char *app = find_appdir("vdx");
        std::string name = std::string(app != nullptr ? app : "/vdx") + "/tmp/" + base + ".lck";
        fd_ = open(name.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0644);
        if (fd_ < 0)
            return sys_err(errno);
        struct stat st;
        if (fstat(fd_, &st) != 0 || !S_ISREG(st.st_mode)) {
            int e = errno != 0 ? errno : EINVAL;
            release();
            return sys_err(S_ISREG(st.st_mode) ? e : EINVAL);
        }
        // The umask may have narrowed the mode at creation, or the file may be older with another
        // mode. Just the owner corrects it, since chmod is refused to other ordinary users.
        if ((st.st_mode & 07777) != 0644 && st.st_uid == geteuid())
            fchmod(fd_, 0644);
        if (lseek(fd_, 0, SEEK_SET) != 0 || lockex(fd_, 0) != 0) {
            // Saved first, because unlocking and closing may change errno.
            int e = errno;
            release();
            return sys_err(e);
        }
        return nullptr;
    }
    // Setting fd_ to -1 makes a second call do nothing, as when the destructor runs after a failed
    // take.
    void release() {
        if (fd_ >= 0) {
            unlockex(fd_);
            close(fd_);
        }
        fd_ = -1;
    }
    ~lockfile() { release(); }

  private:
    int fd_ = -1;
};

// ---- reading ----

errinfo *read_all(int fd, std::string &out) {
    // Reads up to end of file, as one read may return less than was asked for. A read broken off
    // by a signal is tried again. On an error, out keeps what was read so far.
    char buf[65536];
    for (;;) {
        ssize_t n = read(fd, buf, sizeof buf);
        if (n == 0)
            return nullptr;
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return sys_err(errno);
        }
        out.append(buf, static_cast<size_t>(n));
    }
}

// Parses a file's text. A file holding a zero byte is not a resource file.
errinfo *parse_text(const std::string &text, bool tolerant, reslist **list) {
    *list = nullptr;
    if (text.find('\0') != std::string::npos)
        return rap_err(21, 149, "Unexpected end of input");
    // An empty file is a valid file with no resources. It is handled here because fmemopen may
    // refuse a size of zero.
    if (text.empty())
        return nullptr;
    FILE *mem = fmemopen(const_cast<char *>(text.data()), text.size(), "r");
    if (mem == nullptr)
        return sys_err(errno);
    char line[2048];
    errinfo *err = nullptr;
    if (tolerant) {
        if (reslist_parsefp_noerr(mem, line, sizeof line, list) != 0)
            err = err_setstr(ERR_TYPE_RAP, 21, "%s",
                             ztcatgets(Catd, CAT_SET_RESDB, 148, "Resource parse error: %s\n"));
    } else {
        int lineno = 0, col = 0;
        err = reslist_parsefp(mem, line, sizeof line, &lineno, &col, list);
        if (err != nullptr)
            dprintf(1, "resource file parse error on line %d: %s\n", lineno,
                    err->text != nullptr ? err->text : "");
    }
    fclose(mem);
    // Runs after a failed parse as well, since a tolerant load keeps the records that were read. A
    // record with sequence number 0 is treated like a new resource in filedb_create.
    for (reslist *r = *list; r != nullptr; r = r->rl_next)
        if (r->rl_res.res_id.rid_seq == 0)
            resid_set(&r->rl_res.res_id);
    return err;
}

bool exists(const char *path) {
    struct stat st;
    return lstat(path, &st) == 0;
}

// Opens the read side: restores an interrupted commit's copy over a missing
// file, creates a missing file for a writable handle, and locks it.
errinfo *open_read(resfile *f, int *fdp) {
    // Creation is decided further down, and truncating here would destroy the contents before they
    // are read. O_NONBLOCK is dropped from the open and applies to the lock below.
    int flags = (f->oflags & ~(O_CREAT | O_TRUNC | O_EXCL | O_NONBLOCK)) | O_CLOEXEC;
    int fd = open(f->path, flags);
    // This must come before the creation step: a new empty file would otherwise take the place of
    // the finished copy.
    if (fd < 0 && errno == ENOENT && exists(f->tmppath)) {
        if (rename(f->tmppath, f->path) != 0)
            return sys_err(errno);
        fd = open(f->path, flags);
    }
    // A read-only handle does not create the file and returns ENOENT instead. The mask 0666 drops
    // execute bits from the requested mode.
    if (fd < 0 && errno == ENOENT && f->writable())
        fd = open(f->path, flags | O_CREAT, f->mode & 0666);
    if (fd < 0)
        return sys_err(errno);
    // Just writable handles lock the file itself. Read-only ones rely on the lock file their
    // caller holds.
    if (f->writable() && lockex(fd, (f->oflags & O_NONBLOCK) != 0) != 0) {
        int e = errno;
        close(fd);
        if (e == EAGAIN || e == EACCES)
            return err_setstr(ERR_TYPE_SYSTEM, e % 1000,
                              ztcatgets(Catd, CAT_SET_RESDB, 178,
                                        "resource file %s already in "
                                        "use; check for another copy "
                                        "of this server\nalready "
                                        "running"),
                              f->path);
        return sys_err(e);
    }
    *fdp = fd;
    return nullptr;
}

// Reads the file as it is now into *list (the caller holds the lock file).
errinfo *read_disk(resfile *f, reslist **list, struct stat *st) {
    *list = nullptr;
    int fd = -1;
    errinfo *err = open_read(f, &fd);
    if (err != nullptr)
        return err;
    std::string text;
    err = read_all(fd, text);
    // Taken from the open descriptor, so the identity belongs to the contents just read even if
    // the path names another file by now. It is filled before parsing, so st is valid when a parse
    // error is returned.
    if (err == nullptr && fstat(fd, st) != 0)
        err = sys_err(errno);
    if (f->writable())
        unlockex(fd);
    close(fd);
    if (err != nullptr)
        return err;
    return parse_text(text, f->tolerant, list);
}

// May return an error and still have loaded the file: a tolerant handle keeps the records that
// parsed and passes on error 21. Callers must repeat the same test before treating the result as a
// failure.
errinfo *load(resfile *f) {
    lockfile lk;
    errinfo *err = lk.take(f->path);
    if (err != nullptr)
        return err;
    reslist *list = nullptr;
    struct stat st;
    err = read_disk(f, &list, &st);
    if (err != nullptr &&
        !(f->tolerant && ERR_TYPE(err->code) == ERR_TYPE_RAP && ERR_NUMBER(err->code) == 21)) {
        reslist_free(list);
        return err;
    }
    f->replace_all(list);
    f->disk.take(st);
    f->mtime = st.st_mtime;
    return err;
}

// ---- writing ----

bool holds_password(const reslist *list) {
    for (; list != nullptr; list = list->rl_next) {
        // One resource with a non-empty first password value is enough to restrict the whole file.
        const attr *a = attrlist_find(list->rl_res.res_attrs, "password");
        if (a != nullptr && a->a_values != nullptr && a->a_values->v_text[0] != '\0')
            return true;
    }
    return false;
}

// Writes list to the temporary copy and renames it over the file.
errinfo *write_file(resfile *f, const reslist *list) {
    struct stat old;
    bool had = stat(f->path, &old) == 0;
    // An existing file keeps its permission bits, and a new one uses the handle's mode. With a
    // password in the list 0644 becomes 0600. It stays 0600 after the password is gone, because
    // the next write starts from the file's current mode.
    mode_t mode = had ? (old.st_mode & 0777) : static_cast<mode_t>(f->mode & 0666);
    // Passwords are readable by the owner only.
    if (holds_password(list))
        mode &= 0600;
    // A newly created copy is 0600 while it is being filled; the final mode is set when the
    // contents are complete. It sits beside the file, so the rename stays within one directory.
    int fd = open(f->tmppath, O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0)
        return sys_err(errno);
    FILE *w = fdopen(fd, "w");
    if (w == nullptr) {
        int e = errno;
        close(fd);
        return sys_err(e);
    }
    utf8_fp(w);
    // Holds the first error. The later steps are skipped once it is set, but the stream is still
    // closed.
    int e = 0;
    for (const reslist *r = list; r != nullptr && e == 0; r = r->rl_next)
        if (res_store(w, &r->rl_res) != 0 || ztfputs("\n", w) < 0)
            e = errno != 0 ? errno : EIO;
    if (e == 0 && fflush(w) != 0)
        e = errno;
    // fflush hands the data to the system and fsync puts it on disk. Without both before the
    // rename, a crash could leave the new name on incomplete contents.
    if (e == 0 && fsync(fileno(w)) != 0)
        e = errno;
    if (e == 0 && Debug_resfile_errno != 0)
        e = Debug_resfile_errno;
    // The copy belongs to the process that wrote it. Without this step a commit by root would take
    // the file away from its owner.
    if (e == 0 && had && geteuid() == 0 && (old.st_uid != geteuid() || old.st_gid != getegid()))
        (void)fchown(fileno(w), old.st_uid, old.st_gid); // the owner before the mode
    if (e == 0 && fchmod(fileno(w), mode) != 0)
        e = errno;
    // Closing can still report a write error, so it counts, but it does not replace an earlier
    // one.
    if (fclose(w) != 0 && e == 0)
        e = errno;
    if (e != 0)
        return sys_err(e); // the temporary copy stays; the file is untouched
    if (resfile_before_rename_hook != nullptr)
        resfile_before_rename_hook(f->path);
    if (rename(f->tmppath, f->path) != 0)
        return sys_err(errno);
    return nullptr;
}

// Applies this handle's changes to the file as another process left it.
errinfo *replay(resfile *f, reslist **disk) {
    // Index of the list read from disk, kept up to date as resources are added and removed below.
    std::unordered_map<std::string, reslist *> at;
    reslist **tail = disk;
    for (reslist *n = *disk; n != nullptr; n = n->rl_next) {
        at.emplace(key_of(n->rl_res.res_id), n);
        tail = &n->rl_next;
    }
    // The order of first change makes new resources land in the file in the order they were
    // created.
    for (const std::string &key : f->order) {
        const touched &t = f->journal[key];
        auto d = at.find(key);
        reslist *there = d == at.end() ? nullptr : d->second;
        auto m = f->index.find(key);
        reslist *mine = m == f->index.end() ? nullptr : m->second;
        // Changed here but deleted by another process. If this handle deleted it as well, both
        // agree and the entry passes.
        if (t.existed && there == nullptr && mine != nullptr)
            return err_set(ERR_TYPE_RAP, 12);
        // Another process created the same key in the meantime; the number is the one
        // filedb_create gives for a duplicate.
        if (!t.existed && there != nullptr)
            return err_set(ERR_TYPE_RAP, 19);
        // Applies to deletes as well as updates. With base 5 and 7 on disk the change is refused
        // and the message reads "5 should be 7 or greater". An update made without a sequence
        // number skips the test.
        if (t.existed && there != nullptr && !t.any && there->rl_res.res_id.rid_seq != t.base)
            return err_setstr(ERR_TYPE_RAP, 18,
                              ztcatgets(Catd, CAT_SET_RESDB, 172,
                                        "resdb file seq. number %lu should be %lu or greater\n"),
                              static_cast<unsigned long>(t.base),
                              static_cast<unsigned long>(there->rl_res.res_id.rid_seq));
        if (mine == nullptr) {
            if (there != nullptr) {
                reslist **pp = disk;
                while (*pp != there)
                    pp = &(*pp)->rl_next;
                *pp = there->rl_next;
                // When the last node goes, tail must move back to the slot before it, or the next
                // append would write into freed memory.
                if (tail == &there->rl_next)
                    tail = pp;
                there->rl_next = nullptr;
                reslist_free(there);
                at.erase(d);
            }
            continue;
        }
        // The resource keeps its place in the file. Its attributes are copied because replace_all
        // later frees this handle's old list.
        if (there != nullptr) {
            attrlist_free(there->rl_res.res_attrs);
            there->rl_res.res_attrs = attrlist_dup(mine->rl_res.res_attrs);
            uint32_t seq = mine->rl_res.res_id.rid_seq;
            // An update without a number goes on top of whatever is stored. If the handle read 5
            // and the disk now has 9, the result is 10 and not the 6 worked out in memory. Zero is
            // skipped on overflow, as it stands for no number.
            if (t.any) {
                seq = there->rl_res.res_id.rid_seq + 1;
                if (seq == 0)
                    seq = 1;
                mine->rl_res.res_id.rid_seq = seq;
            }
            there->rl_res.res_id.rid_seq = seq;
        } else {
            reslist *n = reslist_new(&mine->rl_res.res_id, attrlist_dup(mine->rl_res.res_attrs));
            *tail = n;
            tail = &n->rl_next;
            at.emplace(key, n);
        }
    }
    return nullptr;
}

// Rewrites one file. Another process's commits since this handle read the
// file are kept: under the lock the file is read again when it changed and
// this handle's changes are applied to it.
errinfo *commit(filedb *h, resfile *f) {
    // The change is already in the list and the journal, so queries through this handle see it at
    // once. The mark makes resdb_etrans call commit again.
    if (h->intrans) {
        f->mtime = RESDB_MTIME_DIRTY;
        return nullptr;
    }
    if (h->noio == 1)
        return rap_err(20, 177, "Resource database I/O is disabled");
    // Held until the function returns, so that no other process using the same lock can commit
    // between the comparison and the rename.
    lockfile lk;
    errinfo *err = lk.take(f->path);
    if (err == nullptr) {
        struct stat st;
        // A file that cannot be found counts as changed, which leads to open_read restoring or
        // creating it.
        bool changed = stat(f->path, &st) != 0 || !f->disk.same(st);
        if (changed) {
            reslist *disk = nullptr;
            err = read_disk(f, &disk, &st);
            if (err == nullptr)
                err = replay(f, &disk);
            if (err == nullptr) {
                // The merged list becomes the memory copy and is what write_file stores below.
                f->replace_all(disk);
                f->disk.take(st);
            } else {
                errinfo keep;
                err_dup2(err, &keep);
                // This handle's view gives way to what is stored.
                if (disk != nullptr && ERR_TYPE(keep.code) == ERR_TYPE_RAP &&
                    ERR_NUMBER(keep.code) != 21) {
                    f->replace_all(disk);
                    f->disk.take(st);
                    f->mtime = st.st_mtime;
                } else {
                    reslist_free(disk);
                }
                f->forget_changes();
                err = err_restore(&keep);
                return err;
            }
        }
        err = write_file(f, f->resources);
        // The rename gave the file a new inode. Without taking its identity, the next commit would
        // mistake this handle's own write for another process's.
        if (err == nullptr && stat(f->path, &st) == 0) {
            f->disk.take(st);
            f->mtime = st.st_mtime;
        } else if (err == nullptr) {
            err = sys_err(errno);
        }
    }
    if (err != nullptr) {
        // Nothing was stored: forget the change rather than keep it as if
        // it were; the next commit reads the file again.
        errinfo keep;
        // Copied because the read below may raise an error of its own, and the caller must get the
        // first one.
        err_dup2(err, &keep);
        f->forget_changes();
        // If the read below fails too, this forces the next commit to read the file; if it
        // succeeds, take() sets it again.
        f->disk.known = false;
        reslist *disk = nullptr;
        struct stat st;
        if (read_disk(f, &disk, &st) == nullptr) {
            f->replace_all(disk);
            f->disk.take(st);
        } else {
            reslist_free(disk);
        }
        return err_restore(&keep);
    }
    f->forget_changes();
    return nullptr;
}

// With a type listed for several files, the first by path gets the new resources.
resfile *file_for_type(filedb *h, const char *type) {
    for (resfile *f = h->files; f != nullptr; f = f->next)
        if (vallist_find(f->types, type) != nullptr)
            return f;
    return nullptr;
}

// The first resource with the key that the handle shows, with its file.
reslist *find_any(filedb *h, const resid &id, resfile **where) {
    // Files are searched in path order, so the first one showing the key wins. A match of a hidden
    // type is passed over and the search goes on.
    for (resfile *f = h->files; f != nullptr; f = f->next) {
        reslist *n = f->find(id);
        if (n != nullptr && f->visible(n->rl_res)) {
            if (where != nullptr)
                *where = f;
            return n;
        }
    }
    return nullptr;
}

// 7 gives 8, and 4294967295 wraps to 0 and so gives 1, because 0 stands for no number.
uint32_t next_seq(uint32_t s) {
    return s + 1 == 0 ? 1 : s + 1;
}

// Adds the file an attribute names to the handle.
errinfo *add_file(filedb *h, attr *a, int flags, int mode) {
    // Paths that differ just in case count as the same file.
    for (resfile *f = h->files; f != nullptr; f = f->next)
        if (strcasecmp(f->path, a->a_name) == 0)
            return err_set(ERR_TYPE_RAP, 3);
    if (h->noio == 1)
        return rap_err(20, 177, "Resource database I/O is disabled");
    resfile *f = new resfile;
    f->tolerant = (flags & RESDB_F_TOLERANT) != 0;
    // The handle's private flags are removed here, because the rest is passed to open().
    f->oflags = flags & ~RESDB_F_PRIVATE;
    f->mode = mode;
    f->smode = (f->oflags & O_ACCMODE) != O_RDONLY ? "r+" : "r";
    f->path = xstrdup(a->a_name);
    size_t n = strlen(f->path);
    // The last character is replaced, not added to: "app.db" gives "app.d~". An empty path gives
    // "~", as there is no character to replace.
    f->tmppath = xstrdup(n == 0 ? "~" : f->path);
    if (n != 0)
        f->tmppath[n - 1] = '~';
    f->types = vallist_dup(a->a_values);
    errinfo *err = load(f);
    if (err != nullptr &&
        !(f->tolerant && ERR_TYPE(err->code) == ERR_TYPE_RAP && ERR_NUMBER(err->code) == 21)) {
        errinfo keep;
        // The error is copied before the file object it came from is deleted.
        err_dup2(err, &keep);
        delete f;
        return err_restore(&keep);
    }
    // When the caller named no types, the ones found in the file are used and also written back
    // into the caller's attribute. Types the caller did name are left as given, and resources of
    // other types stay hidden.
    if (a->a_values == nullptr) {
        for (reslist *r = f->resources; r != nullptr; r = r->rl_next) {
            const char *t = attrlist_type(r->rl_res.res_attrs);
            if (t != nullptr)
                vallist_add(&f->types, t);
        }
        a->a_values = vallist_dup(f->types);
    }
    // Inserts in path order without case, the order in which searches and queries go through the
    // files.
    resfile **pp = &h->files;
    while (*pp != nullptr && strcasecmp((*pp)->path, f->path) < 0)
        pp = &(*pp)->next;
    f->next = *pp;
    *pp = f;
    // Not always null here: a tolerant handle gets the parse error although the file was added.
    return err;
}

} // namespace

// ---- the handle ----

errinfo *resdb_file(attrlist files, int flags, int mode, resdb **db) {
    if (db == nullptr)
        return rap_err(17, 163, "resdb_file: illegal argument");
    filedb *h = nullptr;
    bool made = false;
    // RESDB_F_ADD with a null *db falls through to making a new handle.
    if ((flags & RESDB_F_ADD) != 0 && *db != nullptr) {
        h = as_file(*db);
        if (h == nullptr)
            return rap_err(17, 163, "resdb_file: illegal argument");
    } else {
        h = new filedb;
        h->base.rdb_ops = &filedb_table;
        h->base.rdb_state = h;
        made = true;
    }
    errinfo *first = nullptr;
    errinfo keep = {0, nullptr};
    for (attr *a = files; a != nullptr; a = a->a_next) {
        errinfo *err = add_file(h, a, flags, mode);
        if (err == nullptr)
            continue;
        // The first failure ends the whole handle, including one the caller passed in with
        // RESDB_F_ADD. *db becomes null and the old pointer must not be used again.
        if ((flags & RESDB_F_TOLERANT) == 0) {
            err_dup2(err, &keep);
            if (made)
                delete h;
            else
                filedb_close(&h->base);
            *db = nullptr;
            return err_restore(&keep);
        }
        // A tolerant call goes on and reports the first error at the end. The handle is still
        // stored in *db, so the caller has to close it even when an error comes back.
        if (first == nullptr) {
            err_dup2(err, &keep);
            first = &keep;
        }
    }
    *db = &h->base;
    return first != nullptr ? err_restore(&keep) : nullptr;
}

errinfo *resdb_btrans(resdb *db) {
    filedb *h = as_file(db);
    if (h == nullptr)
        return rap_err(17, 165, "resdb_btrans: illegal argument");
    if (h->intrans)
        return rap_err(17, 166, "resdb_btrans: invalid nested transaction");
    h->intrans = true;
    return nullptr;
}

errinfo *resdb_etrans(resdb *db) {
    filedb *h = as_file(db);
    if (h == nullptr)
        return rap_err(17, 165, "resdb_btrans: illegal argument");
    if (!h->intrans)
        return rap_err(17, 167, "resdb_etrans: not in transaction");
    // Must be cleared before the loop, or commit would just mark the files dirty again.
    h->intrans = false;
    errinfo keep = {0, nullptr};
    bool failed = false;
    // Files are committed one by one. A failure does not undo those already written or stop the
    // rest, and the last error is the one returned.
    for (resfile *f = h->files; f != nullptr; f = f->next) {
        if (f->mtime != RESDB_MTIME_DIRTY)
            continue;
        errinfo *err = commit(h, f);
        if (err != nullptr) {
            free(keep.text);
            err_dup2(err, &keep);
            failed = true;
        }
    }
    return failed ? err_restore(&keep) : nullptr;
}

errinfo *resdb_noio(resdb *db, int flag) {
    filedb *h = as_file(db);
    if (h == nullptr)
        return rap_err(17, 179, "resdb_noio: illegal argument");
    h->noio = flag;
    return nullptr;
}

int resfile_relock(resdb *db) {
    filedb *h = as_file(db);
    if (h == nullptr)
        return -1;
    for (resfile *f = h->files; f != nullptr; f = f->next)
        if (f->rfp != nullptr && lockex(fileno(f->rfp), 0) != 0)
            return -1;
    return 0;
}

// stdio here has no limit on descriptor numbers, so no low descriptor is
// held in reserve; the name is kept for callers that ask.
void set_resfile_cache_name(const char *path) {
    g_cache_name = path;
}

// ---- operations ----

errinfo *filedb_create(resdb *db, resource *res) {
    filedb *h = state_of(db);
    if (h == nullptr || res == nullptr)
        return rap_err(17, 169, "filedb_create: illegal argument");
    errinfo *err = attrlist_legal(res->res_attrs);
    if (err != nullptr)
        return err;
    const char *type = attrlist_type(res->res_attrs);
    if (type == nullptr)
        return err_set(ERR_TYPE_RAP, 3);
    resfile *f = file_for_type(h, type);
    if (f == nullptr)
        return err_set(ERR_TYPE_RAP, 11);
    // The identifier goes into the caller's resource, so the caller can refer to the new resource
    // afterwards.
    if (res->res_id.rid_seq == 0)
        resid_set(&res->res_id);
    if (f->find(res->res_id) != nullptr)
        return err_set(ERR_TYPE_RAP, 19);
    std::string key = key_of(res->res_id);
    // Recorded before the append as not existing before, so that a merge refuses it if another
    // process has added the same key.
    f->touch(key, false, 0, false);
    f->append(reslist_new(&res->res_id, attrlist_dup(res->res_attrs)));
    return commit(h, f);
}

errinfo *filedb_delete(resdb *db, resource *res) {
    filedb *h = state_of(db);
    if (h == nullptr || res == nullptr)
        return rap_err(17, 170, "filedb_delete: illegal argument");
    resfile *f = nullptr;
    reslist *n = find_any(h, res->res_id, &f);
    // Deleting a resource that is not there succeeds.
    if (n == nullptr)
        return nullptr;
    // Comes before the node is freed, since it reads the key and sequence number from it. The base
    // is the version in memory; the caller's number is not compared.
    f->touch(key_of(n->rl_res.res_id), true, n->rl_res.res_id.rid_seq, false);
    f->unlink(n);
    reslist_free(n);
    // The caller's attributes are released whether or not the commit succeeds.
    res->res_attrs = attrlist_free(res->res_attrs);
    return commit(h, f);
}

errinfo *filedb_update(resdb *db, resource *res) {
    filedb *h = state_of(db);
    if (h == nullptr || res == nullptr)
        return rap_err(17, 171, "filedb_update: illegal argument");
    errinfo *err = attrlist_legal(res->res_attrs);
    if (err != nullptr)
        return err;
    const char *type = attrlist_type(res->res_attrs);
    if (type == nullptr)
        return err_set(ERR_TYPE_RAP, 5);
    resfile *f = file_for_type(h, type);
    if (f == nullptr)
        return err_set(ERR_TYPE_RAP, 11);
    // The file is chosen by the type in the new attributes, so the resource must already be in the
    // file that holds that type.
    reslist *n = f->find(res->res_id);
    if (n == nullptr)
        return err_set(ERR_TYPE_RAP, 12);
    uint32_t g = res->res_id.rid_seq;
    uint32_t s = n->rl_res.res_id.rid_seq;
    // Without a sequence number the change applies to the stored version;
    // it is written like any other, never kept in memory only.
    bool any = g == 0;
    // With 5 stored, no number or 5 gives 6, 4 is refused, and 9 is kept as 9.
    if (any)
        g = s;
    if (g < s)
        return err_setstr(ERR_TYPE_RAP, 18,
                          ztcatgets(Catd, CAT_SET_RESDB, 172,
                                    "resdb file seq. number %lu should be %lu or greater\n"),
                          static_cast<unsigned long>(g), static_cast<unsigned long>(s));
    if (g == s)
        g = next_seq(s);
    // Records s, the number before the change, because the merge compares it with the one on disk.
    f->touch(key_of(n->rl_res.res_id), true, s, any);
    attrlist_free(n->rl_res.res_attrs);
    n->rl_res.res_attrs = attrlist_dup(res->res_attrs);
    n->rl_res.res_id.rid_seq = g;
    err = commit(h, f);
    if (err == nullptr) {
        // A commit that met another writer may have moved the number on.
        reslist *now = f->find(res->res_id);
        // Looked up again because commit may have replaced the list and freed n.
        res->res_id.rid_seq = now != nullptr ? now->rl_res.res_id.rid_seq : g;
    }
    return err;
}

errinfo *filedb_retrieve(resdb *db, resource *res) {
    filedb *h = state_of(db);
    if (h == nullptr || res == nullptr)
        return rap_err(17, 173, "filedb_retrieve: illegal argument");
    reslist *n = find_any(h, res->res_id, nullptr);
    if (n == nullptr)
        return err_set(ERR_TYPE_RAP, 12);
    // Copies the stored sequence number too, so a later update with this resource is checked
    // against the version read here.
    res->res_id = n->rl_res.res_id;
    // The caller's old list is freed, so res_attrs must be null or a list the caller owns on
    // entry.
    attrlist_free(res->res_attrs);
    res->res_attrs = attrlist_dup(n->rl_res.res_attrs);
    return nullptr;
}

errinfo *filedb_retlist(resdb *db, residlist *ids, attrlist select, reslist **list) {
    filedb *h = state_of(db);
    if (h == nullptr || list == nullptr)
        return rap_err(17, 174, "filedb_retlist: illegal argument");
    *list = nullptr;
    reslist **tail = list;
    for (residlist *id = ids; id != nullptr; id = id->ril_next) {
        reslist *n = find_any(h, id->ril_id, nullptr);
        // Identifiers not found are left out without an error, so the result can be shorter than
        // ids.
        if (n == nullptr)
            continue;
        attrlist attrs;
        // A null select returns all attributes. Otherwise the result follows the names in select,
        // and a name the resource lacks is set with a null value list.
        if (select == nullptr) {
            attrs = attrlist_dup(n->rl_res.res_attrs);
        } else {
            attrs = nullptr;
            for (const attr *s = select; s != nullptr; s = s->a_next) {
                const attr *have = attrlist_find(n->rl_res.res_attrs, s->a_name);
                attrlist_setlist(&attrs, s->a_name, have != nullptr ? have->a_values : nullptr);
            }
        }
        *tail = reslist_new(&n->rl_res.res_id, attrs);
        tail = &(*tail)->rl_next;
    }
    return nullptr;
}

errinfo *filedb_getids(resdb *db, attrlist query, int max, residlist **ids) {
    filedb *h = state_of(db);
    if (h == nullptr || ids == nullptr)
        return rap_err(17, 175, "filedb_getids: illegal argument");
    *ids = nullptr;
    residlist **tail = ids;
    int taken = 0;
    // The limit counts across all files together, and a max of 0 or less gives an empty list.
    // Results come in path order, then file order.
    for (resfile *f = h->files; f != nullptr && taken < max; f = f->next)
        for (reslist *r = f->resources; r != nullptr && taken < max; r = r->rl_next) {
            if (!f->visible(r->rl_res) || !query_match(query, r->rl_res.res_attrs))
                continue;
            *tail = resid_new(&r->rl_res.res_id);
            tail = &(*tail)->ril_next;
            taken++;
        }
    return nullptr;
}

errinfo *filedb_modtime(resdb *db, time_t *when) {
    filedb *h = state_of(db);
    if (h == nullptr || when == nullptr)
        return rap_err(17, 176, "filedb_modtime: illegal argument");
    // The newest time of the files, or 0 when there are none. RESDB_MTIME_DIRTY exceeds ordinary
    // present-day times, so a held-back change shows up as the result.
    time_t t = 0;
    for (resfile *f = h->files; f != nullptr; f = f->next)
        if (f->mtime > t)
            t = f->mtime;
    *when = t;
    return nullptr;
}

errinfo *filedb_close(resdb *db) {
    filedb *h = state_of(db);
    if (h == nullptr)
        return rap_err(17, 168, "filedb_close: illegal argument");
    // Changes held back by an open transaction are dropped, as the destructors write nothing. The
    // resdb is part of the deleted object, so db is invalid afterwards.
    delete h;
    return nullptr;
}
