// Settling conflicts with existing files (policy letters, questions on the
// terminal or on an answer stream, renaming), the permission check of a
// recover, hard links and the records of renamed link targets, and the probe
// for large-file support.
#include "savestream/recover.h"
#include "savestream/directive_int.h"

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

#include "client/cattr.h"
#include "savestream/fileops.h"
#include "util/catalog.h"
#include "util/print.h"
#include "util/sysutil.h"
#include "util/utf8.h"

using namespace vdx::savestream;

namespace {

// Decides what happens when a file about to be recovered already exists, and carries that decision
// over to hard links that come later. checkfile loops over lookup, policy letter or question, and
// rename until the name is free, overwritten or skipped. A rename of a file with several links
// leaves a record through lradd, which hl_create later takes out with linkrec_take, so the file
// must be settled before its links. The policy letter lives in the state's Iflg and changes with
// the answers. Link records and loaded credentials last across files until recover_reset drops
// them.
const char *cat1(int number, const char *text) {
    return ztcatgets(Catd, CAT_SET_RECOVER, number, text);
}

// Set once load_groups has succeeded, so credcheck asks the system for the credentials only once
// until recover_reset clears it.
bool creds_loaded = false;
// The terminal streams stay open between questions. They are set and cleared as a pair, and null
// means that the next question opens the console again.
FILE *tty_in = nullptr;
FILE *tty_out = nullptr;
// Hash buckets of rename records, keyed by the old name. The size must match the range of
// linkrec_hash, 0 to 15.
linkrec *linkrecs[16];

// Frees the status record on each way out of the scope, which matters because checkfile and
// hl_create have many exits. Copying is disabled since two guards on one record would free it
// twice.
struct StatGuard {
    zt_stat_t *p;
    explicit StatGuard(zt_stat_t *s) : p(s) {}
    ~StatGuard() {
        if (p != nullptr)
            statattr_free_func(p);
    }
    StatGuard(const StatGuard &) = delete;
    StatGuard &operator=(const StatGuard &) = delete;
};

// Copies with malloc because the records and their names are released with free. Returns null when
// memory runs out, which callers must test.
char *dup_text(const char *s) {
    size_t n = std::strlen(s) + 1;
    char *p = static_cast<char *>(std::malloc(n));
    if (p != nullptr)
        std::memcpy(p, s, n);
    return p;
}

// Gets a renamed name for the record's current name; null when none.
char *rename_of(saverec *sr, zt_stat_t *st) {
    return renamefile_op()(sr->sr_name, st);
}

} // namespace

namespace vdx::savestream {

void recover_reset() {
    // Clearing the flag along with the data makes the next credcheck load the credentials afresh
    // instead of judging by the emptied record.
    creds_loaded = false;
    std::free(Asm_creds.groups);
    Asm_creds = asm_creds{};
    for (linkrec *&head : linkrecs) {
        while (head != nullptr) {
            // The successor is read before the record is freed, as r->next would be gone
            // afterwards. Advancing head itself leaves each bucket null at the end, ready for new
            // records.
            linkrec *next = head->next;
            std::free(head->oldname);
            std::free(head->newname);
            std::free(head);
            head = next;
        }
    }
}

} // namespace vdx::savestream

VDX_BEGIN_DECLS

const char *Conflict_prefix = "*!*!* File Conflict *!*!* ";
// Starts with uid 0, which perm_check lets through, so load_groups has to fill this before a check
// means anything. credcheck keeps that order.
asm_creds Asm_creds = {0, 0, 0, nullptr};

// Turns the current policy letter into the letter shown as the default in the question, taken from
// the message catalog. An unknown flag is reported and returned unchanged.
int interact_default_letter(void) {
    char f = asm_state()->Iflg;
    int number;
    const char *deflt;
    switch (f) {
    case 'Y':
        number = 38, deflt = "Y";
        break;
    case 'y':
        number = 39, deflt = "y";
        break;
    case 'N':
        number = 40, deflt = "N";
        break;
    case 'n':
        number = 41, deflt = "n";
        break;
    case 'R':
        number = 42, deflt = "R";
        break;
    case 'r':
        number = 43, deflt = "r";
        break;
    default:
        ztfprintf(stderr, asm_cat(166, "I18N of Interactflag unknown flag %c\n"), f);
        return f;
    }
    // Only the first byte of the catalog text counts. The cast keeps a byte above 127 from
    // becoming a negative int.
    return (unsigned char)cat1(number, deflt)[0];
}

// Normalizes an answer in place: after a return of 1, line[0] holds the letter the caller acts on.
// 0 means there was no usable answer and the question has to be put again.
int check_response(char *line) {
    if (line == nullptr)
        return 0;
    // An empty answer accepts the default, which is the policy letter now in force and not its
    // translated form.
    if (line[0] == '\n') {
        line[0] = asm_state()->Iflg;
        return 1;
    }
    // The order of this table, of deflt and of messages 38 to 43 must agree, also with
    // interact_default_letter. If message 38 began with 'O', an answer "O" would match at i = 0
    // and become 'Y'.
    static const char english[] = {'Y', 'y', 'N', 'n', 'R', 'r'};
    static const char *const deflt[] = {"Y", "y", "N", "n", "R", "r"};
    for (int i = 0; i < 6; ++i) {
        const char *loc = cat1(38 + i, deflt[i]);
        // An empty catalog text must not match an empty line, hence the test for the terminator.
        // Translated letters are tried before the English ones, so they win where both use the
        // same letter.
        if (loc[0] != '\0' && line[0] == loc[0]) {
            line[0] = english[i];
            return 1;
        }
    }
    // strchr also finds the terminator of the string, so an empty line would count as a match
    // without the second test.
    if (std::strchr("NRYnry", line[0]) != nullptr && line[0] != '\0')
        return 1;
    size_t n = std::strlen(line);
    // The newline is cut off so that it does not show up in escaped form inside the quoted answer.
    if (n > 0 && line[n - 1] == '\n')
        line[n - 1] = '\0';
    ztfprintf(stderr, asm_cat(167, "unknown response `%s'\n"), esc_name(line).c_str());
    return 0;
}

// Asks until there is a usable answer, on the terminal when Cfp is null and otherwise over stderr
// and the answer stream. Returns the answer letter, or 'E' when no answer can be had, which
// checkfile treats as a skip.
int conflict_prompt(const char *name) {
    asm_t *a = asm_state();
    char line[ASM_ANSWER_MAX + 1];
    // The name comes from the stream, so it is escaped before it is shown. On the answer stream
    // road this also keeps each question on a single line.
    std::string shown = esc_name(name);
    if (a->Cfp == nullptr) {
        if (tty_in == nullptr || tty_out == nullptr) {
            open_console(&tty_in, &tty_out);
            if (tty_in == nullptr || tty_out == nullptr) {
                printerr(asm_cat(168, "cannot open %s\n"), "/dev/tty");
                return 'E';
            }
            // Without buffering the question appears at once, although it does not end in a
            // newline.
            setvbuf(tty_out, nullptr, _IONBF, 0);
        }
        for (;;) {
            rewind(tty_out);
            ztfprintf(tty_out,
                      cat1(46, "%s file exists, overwrite (n, y, N, Y) or rename (r, R) [%c]? "),
                      shown.c_str(), interact_default_letter());
            rewind(tty_out);
            if (std::fgets(line, sizeof line, tty_in) == nullptr) {
                // At end of input both pointers are cleared with the close, so that a later
                // conflict opens the console again instead of using closed streams.
                close_console();
                tty_in = tty_out = nullptr;
                return 'E';
            }
            if (check_response(line))
                return (unsigned char)line[0];
        }
    }
    for (;;) {
        // The fixed prefix lets the reader of stderr recognize the question. It must be flushed
        // before the read below, or both sides could wait for each other.
        if (std::fprintf(stderr, "%s%s\n", Conflict_prefix, shown.c_str()) < 0 ||
            std::fflush(stderr) != 0) {
            dprintf(1, "EOF on fprintf & fflush\n");
            std::fclose(a->Cfp);
            a->Cfp = nullptr;
            return 'E';
        }
        if (std::fgets(line, sizeof line, a->Cfp) == nullptr) {
            dprintf(1, "NULL on Cfp fgets\n");
            // A closed answer stream is also cleared in the state, since Cfp selects the road at
            // the start of this method.
            std::fclose(a->Cfp);
            a->Cfp = nullptr;
            return 'E';
        }
        if (check_response(line))
            return (unsigned char)line[0];
    }
}

// Builds the new name by appending the state's Sufx. The caller owns the result and frees it with
// free; null means that the name would be too long or memory ran out, and the reason has been
// printed.
char *file_renamefile(const char *name, zt_stat_t *st) {
    recover_tables();
    const char *sufx = asm_state()->Sufx;
    size_t len = std::strlen(name), slen = std::strlen(sufx);
    // Checked before dirname is called, because that works in a static buffer of 1024 bytes.
    if (len >= 1024) {
        printerr(asm_cat(212, "path too long, skipping %s%s\n"), esc_name(name).c_str(), sufx);
        return nullptr;
    }
    std::string dir;
    if (st != nullptr && stat_get_stisdir_func(st)) {
        dir = name;
    } else {
        // dirname takes a writable pointer, so it is given a copy of the constant name.
        std::string copy = name;
        const char *d = dirname(copy.data());
        dir = d != nullptr ? d : ".";
    }
    // The limit on a name's length depends on the file system, so the directory is asked. A
    // negative answer falls back to 255.
    long limit = pathconf(dir.c_str(), _PC_NAME_MAX);
    if (limit < 0) {
        if (Vflag > 1)
            ztfprintf(stderr, asm_cat(210, "pathconf(%s, _PC_NAME_MAX) failed, using %u%s\n"),
                      esc_name(dir.c_str()).c_str(), 255u, "");
        limit = 255;
    }
    size_t n = len + slen;
    // Subtracting the directory leaves the last component with its suffix. For a plain file
    // "/a/b.txt" and suffix ".R", n is 10 and the directory "/a/" takes 3, so 7 is compared with
    // the limit.
    if ((long)(n - dir.size()) > limit) {
        printerr(asm_cat(211, "name too long, skipping %s%s\n"), esc_name(name).c_str(), sufx);
        return nullptr;
    }
    if (n > 1023) {
        printerr(asm_cat(212, "path too long, skipping %s%s\n"), esc_name(name).c_str(), sufx);
        return nullptr;
    }
    char *out = static_cast<char *>(std::malloc(n + 1));
    if (out == nullptr) {
        printerr(asm_cat(213, "out of memory for file %s%s, can't rename\n"),
                 esc_name(name).c_str(), sufx);
        return nullptr;
    }
    std::memcpy(out, name, len);
    // Copies slen + 1 bytes to bring the terminator along, which is why n + 1 bytes were
    // allocated.
    std::memcpy(out + len, sufx, slen + 1);
    return out;
}

// Settles the name before the file is created. The name can change several times on the way, and
// sr_name then points to a new string, so callers must not keep the old pointer.
int checkfile(saverec *sr, uca *ca) {
    recover_tables();
    asm_t *a = asm_state();
    zt_stat_t *st = statattr_alloc_func();
    if (st == nullptr) {
        printerr(asm_cat(879, "Unable to allocate memory, skipping recovery of %s\n"),
                 esc_name(sr->sr_name).c_str());
        return -1;
    }
    StatGuard guard(st);
    // 2147483648 is the first size that a signed 32-bit offset cannot hold. Such a file is skipped
    // before any question is asked when the probe shows that it would not fit.
    if (ca_exttype_func(ca) == 6 && ca_size_func(ca) >= (zt_uint64_t{1} << 31)) {
        dprintf(3, "%s is a large file\n", esc_name(sr->sr_name).c_str());
        if (!probe_large_file(sr, ca)) {
            printerr(asm_cat(880, "skipping recover of %s\n"), esc_name(sr->sr_name).c_str());
            return -1;
        }
    }
    char *oldname = nullptr; // the name before the first rename
    int result = 0;
    for (;;) {
        // The lookup does not follow links, so a symbolic link counts as an existing file even
        // when its target is gone. Any failure of the lookup is taken as a free name.
        if (asm_lstat_func(sr->sr_name, st) != 0) {
            result = 0;
            break;
        }
        enum { ASK, OVERWRITE, RENAME, SKIP } act = ASK;
        // Read anew on each pass, because an answer may have changed it. Only the capitals decide
        // without asking; the small letters leave act at ASK.
        char f = a->Iflg;
        if (f == 'N') {
            if (Vflag > 0)
                ztfprintf(stderr, cat1(11, "%s: file exists, skipping\n"),
                          esc_name(sr->sr_name).c_str());
            act = SKIP;
        } else if (f == 'Y') {
            if (Vflag > 0)
                ztfprintf(stderr, cat1(12, "%s: file exists, overwriting\n"),
                          esc_name(sr->sr_name).c_str());
            act = OVERWRITE;
        } else if (f == 'R') {
            act = RENAME;
        }
        bool asked = act == ASK;
        if (asked) {
            int answer = conflict_prompt(sr->sr_name);
            switch (answer) {
            case 'E':
                act = SKIP;
                break;
            case 'N':
            case 'n':
                // Storing the answer gives it its reach: a capital settles later conflicts without
                // a question, while a small letter merely becomes the default of the next one.
                a->Iflg = (char)answer;
                if (Vflag > 0)
                    ztfprintf(stderr, cat1(15, "skipping recover of %s\n"),
                              esc_name(sr->sr_name).c_str());
                act = SKIP;
                break;
            case 'R':
            case 'r':
                a->Iflg = (char)answer;
                act = RENAME;
                break;
            case 'Y':
            case 'y':
                a->Iflg = (char)answer;
                if (Vflag > 0)
                    ztfprintf(stderr, cat1(14, "overwriting %s\n"), esc_name(sr->sr_name).c_str());
                act = OVERWRITE;
                break;
            // Leads back to the top of the outer loop, so the file is looked up and asked about
            // again. An empty answer gets here when Iflg holds an unknown letter.
            default:
                continue;
            }
        }
        if (act == RENAME) {
            char *fresh = rename_of(sr, st);
            if (fresh == nullptr) {
                result = -1;
                break;
            }
            if (Vflag > 0 && asked)
                ztfprintf(stderr, cat1(16, "renaming %s to %s\n"), esc_name(sr->sr_name).c_str(),
                          esc_name(fresh).c_str());
            else if (Vflag > 0)
                ztfprintf(stderr, cat1(13, "%s: file exists, renaming to %s\n"),
                          esc_name(sr->sr_name).c_str(), esc_name(fresh).c_str());
            // The name before the first rename is kept for the link record.
            if (oldname == nullptr)
                oldname = sr->sr_name;
            else
                std::free(sr->sr_name);
            sr->sr_name = fresh;
            // The new name may be taken as well, so it goes through the same check. Under 'R' with
            // suffix ".R", "a" becomes "a.R", then "a.R.R", until a name is free or
            // file_renamefile refuses; under 'r' each step is asked.
            continue;
        }
        if (act == SKIP) {
            result = -1;
            break;
        }
        // Overwrite.
        if ((ca_type_func(ca) & CA_TYPE_MASK) == 9) {
            result = 1;
            break;
        }
        // A directory is not replaced by a file: the entry is skipped and the directory stays.
        if (asm_recover_unlink_func(sr->sr_name, st) != 0 && errno == EISDIR) {
            printerr("%s", asm_cat(981, "cannot overwrite directory with a file\n"));
            result = -1;
            break;
        }
        result = 1;
        break;
    }
    if (oldname != nullptr) {
        // Later entries still name the old path as their link target, so a renamed file with more
        // than one link leaves a record for them. An entry that is itself a hard link adds none.
        uint32_t links = ca_nlink_func(ca);
        if (result == 0 && links > 1 && !ca_is_hardlink_func(ca)) {
            if (Vflag > 2)
                ztfprintf(stderr, asm_cat(214, "Add link record of %ld from `%s' to `%s'\n"),
                          (long)links, esc_name(oldname).c_str(), esc_name(sr->sr_name).c_str());
            // lradd takes over oldname even when it fails, so it must not be freed here. The other
            // branch has to free it.
            lradd(oldname, sr->sr_name, (int)links);
        } else {
            std::free(oldname);
        }
    }
    return result;
}

// Turns the result of checkfile into a skip flag: 1 to skip, 0 to go ahead. Directories, and calls
// with created nonzero, are passed without a check.
int file_do_checkfile(int created, uca *ca, saverec *sr) {
    recover_tables();
    if (created == 0 && !ca_is_dir_func(ca))
        return checkfile(sr, ca) < 0 ? 1 : 0;
    return 0;
}

// Looks only at the supplementary groups, so perm_check compares the primary group itself. Null
// credentials belong to no group.
int groupmember(asm_creds *c, gid_t g) {
    for (int i = 0; c != nullptr && i < c->ngroups; ++i)
        if (c->groups[i] == g)
            return 1;
    return 0;
}

// Fills Asm_creds from the effective ids. Returns 0 only when memory for the groups runs out; a
// failed group lookup is reported but still gives 1, with an empty list.
int load_groups(void) {
    Asm_creds.uid = geteuid();
    Asm_creds.gid = getegid();
    std::free(Asm_creds.groups);
    Asm_creds.groups = nullptr;
    Asm_creds.ngroups = 0;
    gid_t list[16];
    // getgroups fails instead of cutting the list short when there are more groups than room, so a
    // negative result leads to a second try with the full count.
    int n = getgroups(16, list);
    if (n < 0) {
        // More than 16: take the first 16.
        int all = getgroups(0, nullptr);
        if (all > 16) {
            std::string big((size_t)all * sizeof(gid_t), '\0');
            gid_t *p = reinterpret_cast<gid_t *>(big.data());
            // The set may change between the two calls, so the result is checked again: at least
            // 16 entries must be there before 16 are copied.
            if (getgroups(all, p) >= 16) {
                std::memcpy(list, p, sizeof list);
                n = 16;
            }
        }
    }
    if (n < 0) {
        ztperror("getgroups");
        return 1;
    }
    if (n > 0) {
        Asm_creds.groups = static_cast<gid_t *>(std::malloc((size_t)n * sizeof(gid_t)));
        if (Asm_creds.groups == nullptr) {
            errno = ENOMEM;
            ztperror(getMyname());
            return 0;
        }
        std::memcpy(Asm_creds.groups, list, (size_t)n * sizeof(gid_t));
        // Set only after the array is filled, so that ngroups never promises entries that
        // groupmember could not read.
        Asm_creds.ngroups = n;
    }
    return 1;
}

// Returns 1 when access is granted. The state's Perm selects the rule: 0 checks nothing, 2 does
// not let ownership alone suffice, and 3 refuses others for every type but 2.
int perm_check(asm_creds *c, uint32_t wanted, uint32_t type, uint32_t owner, uint32_t group,
               uint32_t mode) {
    int perm = asm_state()->Perm;
    if (perm == 0 || (type & 0xFF) == 5 || c->uid == 0 || (perm != 2 && owner == c->uid))
        return 1;
    if (perm == 3 && (type & 0xFF) != 2)
        return 0;
    if ((type & 0x20000000u) != 0)
        return 0;
    // One class alone decides, as in Unix: a group member is judged by the group bits even when
    // the bits for others would allow more.
    uint32_t bits =
        (group == c->gid || groupmember(c, (gid_t)group)) ? (mode >> 3) & 07 : mode & 07;
    // Moves the wanted owner bits down to compare them with the chosen class: 0400 becomes 4. With
    // mode 0640 a group member has 4 and passes, while others have 0 and are refused.
    uint32_t want = (wanted >> 6) & 07; // the read bit of the owner class
    return (bits & want) != 0 ? 1 : 0;
}

// Returns 0 when reading is allowed and -1 when it is refused or the credentials could not be
// loaded. After a failed load the flag stays clear, so the next call tries again.
int credcheck(uint32_t type, uint32_t owner, uint32_t group, uint32_t mode) {
    if (!creds_loaded) {
        if (!load_groups())
            return -1;
        creds_loaded = true;
    }
    return perm_check(&Asm_creds, 0400, type, owner, group, mode) ? 0 : -1;
}

// Adds the length and the last four bytes, since names in one directory tend to differ at the end.
// For "/ab" that is 3 + 47 + 97 + 98 = 245, and its low four bits give bucket 5.
int linkrec_hash(const char *name) {
    size_t n = std::strlen(name);
    unsigned h = (unsigned)n;
    const unsigned char *p = reinterpret_cast<const unsigned char *>(name);
    for (size_t i = n > 4 ? n - 4 : 0; i < n; ++i)
        h += p[i];
    return (int)(h & 0xFF & 15);
}

// Losing a record is not fatal: the failure is printed, oldname is freed as promised to the
// caller, and later links simply find no new name.
void lradd(char *oldname, const char *newname, int count) {
    linkrec *r = static_cast<linkrec *>(std::malloc(sizeof(linkrec)));
    char *copy = r != nullptr ? dup_text(newname) : nullptr;
    if (r == nullptr || copy == nullptr) {
        printerr(asm_cat(255, "malloc failed, %s being a link to %s information lost\n"),
                 esc_name(newname).c_str(), esc_name(oldname).c_str());
        std::free(r);
        std::free(oldname);
        return;
    }
    int b = linkrec_hash(oldname);
    r->count = count;
    r->oldname = oldname;
    r->newname = copy;
    r->next = linkrecs[b];
    linkrecs[b] = r;
}

// Each call uses up one expected link and returns a string that the caller owns, or null when the
// name was not renamed.
char *linkrec_take(const char *name) {
    linkrec **pp = &linkrecs[linkrec_hash(name)];
    while (*pp != nullptr && std::strcmp((*pp)->oldname, name) != 0)
        pp = &(*pp)->next;
    linkrec *r = *pp;
    if (r == nullptr)
        return nullptr;
    // The count starts at the link total, which includes the file itself. With 3 links the first
    // take leaves 2 and returns a copy; the second leaves 1, hands over the stored name and
    // removes the record.
    if (--r->count > 1) {
        char *copy = dup_text(r->newname);
        if (copy == nullptr)
            printerr(asm_cat(255, "malloc failed, %s being a link to %s information lost\n"),
                     esc_name(name).c_str(), esc_name(r->newname).c_str());
        return copy;
    }
    if (Vflag > 2)
        ztfprintf(stderr, asm_cat(256, "Freeing link record from `%s' to `%s'%s\n"),
                  esc_name(r->oldname).c_str(), esc_name(r->newname).c_str(), "");
    *pp = r->next;
    char *out = r->newname;
    std::free(r->oldname);
    std::free(r);
    return out;
}

// Makes the link and then skips the entry's data whether or not the link worked, because the next
// entry starts behind it. A failed link gives the warning status; a failed skip overrides that
// with an error.
int hl_create(void *vctx, sfhead *header, uca *ca) {
    recover_tables();
    asm_recover_ctx *ctx = static_cast<asm_recover_ctx *>(vctx);
    const char *name = header->sf_sr.sr_name;
    zt_stat_t *st = statattr_alloc_func();
    if (st == nullptr) {
        // Skip first: the walk must stay in step with the stream.
        recover_skip(ctx, header);
        printerr(asm_cat(853, "Insufficient memory to create link %s!!!\n"),
                 esc_name(name).c_str());
        return ASM_STATUS_ERROR;
    }
    StatGuard guard(st);
    int status = ASM_STATUS_WELL;
    char *target = ca_hardlink_path_func(ca);
    char *renamed = target != nullptr && *target != '\0' ? linkrec_take(target) : nullptr;
    if (renamed != nullptr) {
        if (Vflag > 1)
            ztfprintf(stderr, asm_cat(250, "%s: %s is a link to renamed file %s\n"), getMyname(),
                      esc_name(name).c_str(), esc_name(renamed).c_str());
        char **addr = ca_hardlink_path_addr_func(ca);
        if (addr != nullptr && *addr == target) {
            // The old target string is released before the attributes get the new one. From here
            // on target dangles, so it is read again below.
            std::free(*addr);
            *addr = nullptr;
        }
        ca_set_hardlink_path_func(ca, renamed);
        target = ca_hardlink_path_func(ca);
    } else if (Vflag > 1) {
        ztfprintf(stderr, asm_cat(249, "%s: %s is a link to %s\n"), getMyname(),
                  esc_name(name).c_str(), esc_name(target).c_str());
    }
    if (target == nullptr || *target == '\0') {
        printerr(asm_cat(251, "missing link name for %s!!!\n"), esc_name(name).c_str());
        status = recover_warn_status(ctx);
    } else if (asm_lstat_func(target, st) != 0) {
        int e = errno;
        printerr(asm_cat(252, "could not stat %s link target %s: %s\n"), esc_name(name).c_str(),
                 esc_name(target).c_str(), strerror(e));
        status = recover_warn_status(ctx);
    } else if (stat_get_stisdir_func(st)) {
        printerr(asm_cat(253, "about to link %s to dir %s\n"), esc_name(name).c_str(),
                 esc_name(target).c_str());
        status = recover_warn_status(ctx);
    } else if (asm_link_func(target, name) != 0) {
        int e = errno;
        printerr(asm_cat(254, "link to %s failed %s: %s\n"), esc_name(target).c_str(),
                 esc_name(name).c_str(), strerror(e));
        status = recover_warn_status(ctx);
    } else if ((stat_get_stmode_func(st) & S_IFMT) == S_IFLNK) {
        // The status describes the target without following it, so here the new name is a symbolic
        // link too. It is noted like a recovered one, so that later names may not pass through it.
        recover_note_symlink(name);
    }
    if (!recover_skip(ctx, header))
        status = ASM_STATUS_ERROR;
    return status;
}

// Tests the file system by writing far out in a temporary file next to the destination, where the
// same limits apply. Returns 1 when that worked; the temporary file is removed either way.
int probe_large_file(saverec *sr, uca *ca) {
    recover_tables();
    const char *name = sr->sr_name;
    std::string tmpl = std::string(name) + "XXXXXX";
    int fd = mkstemp(tmpl.data());
    if (fd < 0) {
        printerr(asm_cat(845, "%s: can't create temp file name\n"), esc_name(name).c_str());
        return 0;
    }
    close(fd); // the probe goes through the file table's open
    int pfd = asm_open_func(tmpl.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW, 0600);
    if (pfd < 0) {
        printerr(asm_cat(846, "%s: can't create temp file\n"), esc_name(name).c_str());
        if (unlink(tmpl.c_str()) != 0)
            printerr(asm_cat(849, "%s: Warning: can't unlink temporary file\n"),
                     esc_name(name).c_str());
        return 0;
    }
    asm_handle h;
    asm_handle_reset(&h);
    h.fd = pfd;
    bool ok = false;
    // Seeking alone proves nothing, as the limit may only show on writing. The three bytes at
    // offset 4294967296 lie beyond what 32 bits can address, and usually leave a hole instead of
    // using 4 GiB.
    if (asm_lseek_func(&h, (zt_off64_t)(zt_uint64_t{1} << 32), SEEK_SET) < 0) {
        dprintf(2, "%s: asm_lseek failed, errno = %d\n", esc_name(name).c_str(), errno);
    } else {
        ssize_t w = asm_write_func(&h, "abc", 3);
        if (w != 3)
            dprintf(2, "%s: write returns %d, errno = %d\n", esc_name(name).c_str(), (int)w, errno);
        else
            ok = true;
    }
    if (!ok) {
        dprintf(1, "%s: size = %s\n", esc_name(name).c_str(),
                std::to_string(ca_size_func(ca)).c_str());
        printerr(asm_cat(847, "%s: file too large for client file system\n"),
                 esc_name(name).c_str());
    }
    // Trouble with closing or removing the temporary file is only a warning and does not change
    // the result of the probe.
    if (asm_close_func(pfd) != 0)
        printerr(asm_cat(848, "%s: Warning: can't close temporary file\n"), esc_name(name).c_str());
    if (unlink(tmpl.c_str()) != 0)
        printerr(asm_cat(849, "%s: Warning: can't unlink temporary file\n"),
                 esc_name(name).c_str());
    return ok ? 1 : 0;
}

VDX_END_DECLS
