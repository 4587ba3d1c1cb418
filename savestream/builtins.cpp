// The built-in save modules with their settings, the three directory
// directives, and the filter and mail modules' save side.
#include "savestream/builtins.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <unistd.h>
#include <vector>

#include "client/asdf_frame.h"
#include "savestream/asdf_wrap.h"
#include "savestream/asmstate.h"
#include "savestream/directive_int.h"
#include "savestream/fileops.h"
#include "savestream/savefile_unix.h"
#include "savestream/savehandle.h"
#include "savestream/specialasm.h"
#include "util/compress.h"
#include "util/print.h"
#include "util/ztinit.h"

using namespace vdx::savestream;

namespace {

// Columns: next, name, query, count, save, save-data, filter, percent,
// read, wrapper, then s1 (standard recover) to s9 (mount point).
asmsfunc Save_table[] = {
    {&Save_table[1], "uasm", default_query, default_count, default_save, nullptr, nullptr, 0,
     nullptr, nullptr, 1, 1, -1, -1, -1, -1, -1, -1, -1},
    {&Save_table[2], "null", nullptr, nullptr, nullptr, nullptr, nullptr, 0, nullptr, nullptr, 1, 1,
     0, 0, 0, 0, 0, 1, -1},
    {&Save_table[3], "nullasm", nullptr, nullptr, nullptr, nullptr, nullptr, 0, nullptr, nullptr, 1,
     1, 0, 0, 0, 0, 0, 1, -1},
    {&Save_table[4], "skip", nullptr, nullptr, nullptr, nullptr, nullptr, 0, nullptr, nullptr, 1, 1,
     0, 0, 0, 0, 1, 1, -1},
    {&Save_table[5], "posixcrcasm", nullptr, nullptr, nullptr, nullptr, nullptr, 100, nullptr,
     &PosixCRC_wrapper, 1, 1, 0, 0, 0, 0, 0, 0, -1},
    {&Save_table[6], "xlateasm", nullptr, nullptr, nullptr, nullptr, xlate_filter, 100, nullptr,
     &Xlate_wrapper, 1, 1, 0, 0, 0, 0, 0, 0, -1},
    {&Save_table[7], "compressasm", nullptr, nullptr, nullptr, nullptr, compress_filter, 55,
     nullptr, &Compress_wrapper, 1, 1, 0, 0, 0, 0, 0, 0, -1},
    {&Save_table[8], "logasm", nullptr, nullptr, nullptr, nullptr, nullptr, 0, nullptr, nullptr, 1,
     1, 0, 0, 1, 0, 0, 0, -1},
    {&Save_table[9], "mailasm", nullptr, nullptr, mailasm_save, nullptr, nullptr, 0, nullptr,
     nullptr, 0, 1, 0, 0, 0, 1, 0, 0, -1},
    {&Save_table[10], "holey", nullptr, nullptr, nullptr, nullptr, nullptr, 0, nullptr, nullptr, 1,
     1, 0, 1, 0, 0, 0, 0, -1},
    {&Save_table[11], "atimeasm", nullptr, nullptr, nullptr, nullptr, nullptr, 0, nullptr, nullptr,
     1, 1, 0, 0, 0, 1, 0, 0, -1},
    {&Save_table[12], "swapasm", swapasm_query, swapasm_count, swapasm_save, nullptr, nullptr, 0,
     nullptr, nullptr, 0, 1, 0, 1, 1, 0, 0, 0, -1},
    {&Save_table[13], "always", nullptr, nullptr, nullptr, nullptr, nullptr, 0, nullptr, nullptr, 1,
     1, 1, 0, 0, 0, 0, 0, -1},
    {&Save_table[14], "rawasm", rawasm_query, nullptr, rawasm_save, nullptr, nullptr, 0,
     rawasm_read, nullptr, 0, 1, 0, -1, 1, 0, 0, 0, -1},
    {&Save_table[15], "bigasm", nullptr, bigasm_count, bigasm_save, nullptr, nullptr, 0, nullptr,
     nullptr, 0, 1, -1, -1, 1, -1, -1, -1, -1},
    {nullptr, "mntasm", nullptr, default_count, default_save, nullptr, nullptr, 0, nullptr, nullptr,
     1, 1, 0, 0, 0, 0, -1, -1, 1},
};

// Each node links to the next array element and the last holds null, so a directive added at the
// end must also be linked from the node before it.
sdirfunc Dir_table[] = {
    {&Dir_table[1], "ignore", directive_ignore},
    {&Dir_table[2], "allow", directive_allow},
    {nullptr, "forget", directive_forget},
};

// Gives an empty string instead of null, so the result can go straight to a %s.
const char *directive_name(const idasm *list) {
    return list != nullptr && list->name != nullptr ? list->name : "";
}

// The one-word module lists the fix-up work items run at a directory's end.
idasm *one_word(const char *word) {
    // Static storage: the lists outlive the call and can be queued until the directory ends, but
    // they are shared and must not be freed or changed.
    static char allow[] = "allow", ignore[] = "ignore";
    static idasm allow_list{allow, nullptr}, ignore_list{ignore, nullptr};
    return std::strcmp(word, "allow") == 0 ? &allow_list : &ignore_list;
}

// Sets Ignor to the value and queues the way back for a directive read here.
int set_ignor(idasm *list, asm_da *set, int inherited, int value) {
    asm_t *a = st();
    const char *name = directive_name(list);
    directive_no_args(list);
    // No change means nothing to undo, so no fix-up is queued and the setting of an outer
    // directory stays in force.
    if (a->Ignor == value) {
        if (Vflag > 1)
            printerr(value ? asm_cat(91, "%s: `%s' %s files already ignored\n")
                           : asm_cat(88, "%s: `%s' %s files already allowed\n"),
                     getMyname(), name, Vdx);
        return 1;
    }
    a->Ignor = value;
    if (!inherited) {
        if (Vflag > 1)
            printerr(value ? asm_cat(93, "%s: `%s' - now ignoring %s files\n")
                           : asm_cat(90, "%s: `%s' - allowing %s files to be used\n"),
                     getMyname(), name, Vdx);
        // The fix-up carries the opposite word: switching Ignor from 0 to 1 queues "allow",
        // switching it back to 0 queues "ignore". An inherited directive changes the flag without
        // queueing anything.
        addasmwork(set, value ? "/<ignore fixup>/" : "/<allow fixup>/",
                   one_word(value ? "allow" : "ignore"));
    } else if (Vflag > 1) {
        printerr(value ? asm_cat(92, "%s: `%s' - now ignoring %s files (again)\n")
                       : asm_cat(89, "%s: `%s' - allowing %s files to be used (again)\n"),
                 getMyname(), name, Vdx);
    }
    return 1;
}

// Set by the first chunk that does not shrink and cleared by the zero-length call that ends a
// file; without that call the next file would go out uncompressed.
int Compress_off = 0; // compression given up for the current file

// The file record is a save context on the walk's save and a file header
// where an external module's data passes: the name comes from the state.
const char *file_name(void *) {
    return st()->Name;
}

// Each item is a TRUE flag followed by a counted byte string of at most 9000 bytes, the form in
// which both filters emit their data.
bool put_item(XDR *xdrs, char *data, u_int length) {
    bool_t more = TRUE;
    return __zent_xdr_bool(xdrs, &more) && __zent_xdr_bytes(xdrs, &data, &length, 9000);
}

} // namespace

VDX_BEGIN_DECLS

asmsfunc *Asmsfuncs = &Save_table[0];
// Both heads point at the same nodes, not at copies, so a change to a node shows through either.
asmsfunc *Defaultsfuncs = &Save_table[0];
sdirfunc *Sdirfuncs = &Dir_table[0];
sdirfunc *Defaultsdirfuncs = &Dir_table[0];

void directive_no_args(idasm *list) {
    // The first node is the directive itself, so a second one means arguments. They are only
    // reported; the directive still takes effect.
    if (list != nullptr && list->next != nullptr)
        ztfprintf(stderr, asm_cat(87, "%s: `%s' directive takes no arguments, ignored%s\n"),
                  getMyname(), directive_name(list), "");
}

int directive_ignore(idasm *list, asm_da *set, int inherited) {
    return set_ignor(list, set, inherited, 1);
}

int directive_allow(idasm *list, asm_da *set, int inherited) {
    return set_ignor(list, set, inherited, 0);
}

// Cuts the inherited specifications off the set's list, where they form the tail beginning at
// first_inherit. With local A and B before inherited C and D, the walk stops at B, B becomes the
// end, and the part from C on goes to free_specs.
int directive_forget(idasm *list, asm_da *set, int) {
    directive_no_args(list);
    if (Vflag > 1 || Debug > 0)
        printerr("forgetting previously inherited ASM specifications\n");
    if (set == nullptr || set->first_inherit == nullptr)
        return 1;
    asm_spec *cut = set->first_inherit;
    if (set->first == cut) {
        set->first = nullptr;
    } else {
        asm_spec *s = set->first;
        while (s != nullptr && s->next != cut)
            s = s->next;
        if (s != nullptr)
            s->next = nullptr;
    }
    // The plus part can begin at the same node; its pointer must go too, or it would lead to freed
    // memory.
    if (set->first_plus == cut)
        set->first_plus = nullptr;
    set->first_inherit = nullptr;
    free_specs(cut, nullptr);
    // Runs last, so that initdap sees the set with its new end and without the freed part.
    if (st()->Cur_dirset == set)
        initdap(set);
    return 1;
}

// Works in both directions: mode 's' compresses, every other mode expands. A compressed item
// starts with a form byte: '~' for cv_compress data, 0x00 for plain bytes, and 0x7F, accepted on
// input only, for data that dcmprss expands. Expanded output carries no form byte.
int compress_filter(XDR *xdrs, char *data, u_int length, void *file_record) {
    const char *name = file_name(file_record);
    if (length == 0) {
        Compress_off = 0;
        dprintf(3, "end filtering for %s\n", name);
        return ASM_STATUS_WELL;
    }
    dprintf(2, "filtering %u bytes for %s\n", length, name);
    std::vector<char> out;
    if (*getMode() == 's') {
        if (!check_ss_cutoff(xdrs)) {
            printerr(asm_cat(104, "decompress filter failed ss cutoff %x\n"), 0u);
            return ASM_STATUS_ERROR;
        }
        // One byte for the form and 512 spare, since compression can make a chunk longer before
        // the result is judged.
        out.resize(length + 512 + 1);
        int n = Compress_off ? -1
                             : cv_compress(data, out.data() + 1, static_cast<int>(length),
                                           static_cast<int>(length + 512));
        // The result must be strictly shorter to be used. 8000 bytes shrunk to 3000 give an item
        // of 3001; if they stay at 8000, the plain bytes go out as 8001 and the rest of the file
        // is not tried again.
        if (n > 0 && static_cast<u_int>(n) < length) {
            out[0] = '~';
            out.resize(static_cast<size_t>(n) + 1);
        } else {
            Compress_off = 1;
            out.assign(1, '\0');
            out.insert(out.end(), data, data + length);
        }
    } else {
        const unsigned char form = static_cast<unsigned char>(data[0]);
        if (form == '~' || form == 0x7F) {
            out.resize(form == '~' ? 9512 : 9000);
            int n = form == '~' ? cv_decompress(data + 1, static_cast<int>(length - 1), out.data(),
                                                static_cast<int>(out.size()))
                                : dcmprss(data + 1, static_cast<int>(length - 1), out.data(),
                                          static_cast<int>(out.size()));
            if (n < 0) {
                printerr(asm_cat(105, "decompress filter bad header %x\n"), form);
                return ASM_STATUS_ERROR;
            }
            out.resize(static_cast<size_t>(n));
        } else if (form == 0x00) {
            out.assign(data + 1, data + length);
        } else {
            printerr(asm_cat(105, "decompress filter bad header %x\n"), form);
            return ASM_STATUS_ERROR;
        }
    }
    // Holds in both directions and matches the limit in put_item. The form byte counts, so a chunk
    // that does not shrink may have at most 8999 bytes.
    if (out.size() > 9000) {
        printerr(asm_cat(106, "compress filter size limit exceeded %u > %u\n"),
                 static_cast<unsigned>(out.size()), 9000u);
        return ASM_STATUS_ERROR;
    }
    if (!put_item(xdrs, out.data(), static_cast<u_int>(out.size()))) {
        printerr(asm_cat(107, "compress filterdata xdr failed for %s\n"), name);
        return ASM_STATUS_ERROR;
    }
    return ASM_STATUS_WELL;
}

// XOR undoes itself, so one loop serves save and recover and the length never changes. With a key
// byte of 0x0F, 0x41 becomes 0x4E, and a second pass gives 0x41 again.
int xlate_filter(XDR *xdrs, char *data, u_int length, void *file_record) {
    const char *name = file_name(file_record);
    if (length == 0) {
        dprintf(3, "%s: end filtering for %s\n", getMyname(), name);
        return ASM_STATUS_WELL;
    }
    dprintf(2, "%s: filtering %d bytes for %s\n", getMyname(), static_cast<int>(length), name);
    // Protects the fixed buffer below; a longer chunk is refused, not split.
    if (length > 9000)
        return ASM_STATUS_ERROR;
    char out[9000];
    for (u_int i = 0; i < length; ++i)
        out[i] = static_cast<char>(data[i] ^ xlate_key.byte);
    if (*getMode() == 's' && !check_ss_cutoff(xdrs))
        return ASM_STATUS_ERROR;
    if (!put_item(xdrs, out, length)) {
        dprintf(1, "%s: xorasm filterdata xdr failed for %ss\n", getMyname(), name);
        return ASM_STATUS_ERROR;
    }
    return ASM_STATUS_WELL;
}

// Creates the lock file beside the mailbox and returns its open descriptor, or -1. The caller
// keeps the buffer, which holds the lock's name, and passes both to mail_unlock.
int mail_lock(const char *path, char *buffer, int *waited_out) {
    if (waited_out != nullptr)
        *waited_out = 0;
    // snprintf returns the length it needed, so a value at or above the size means the name was
    // cut off; no lock is tried under a shortened name.
    if (std::snprintf(buffer, MAIL_LOCK_SIZE, "%s%s", path, ".lock") >= MAIL_LOCK_SIZE) {
        buffer[0] = '\0';
        return -1;
    }
    for (int waits = 0;; ++waits) {
        // O_EXCL never follows a link left in the lock's place.
        int fd = open(buffer, O_CREAT | O_EXCL | O_WRONLY | O_CLOEXEC, 0600);
        if (fd >= 0)
            return fd;
        // Only an existing lock is worth waiting for. The thirteenth failed try gives up, after
        // twelve pauses of five seconds, about a minute.
        if (errno != EEXIST || waits == 12)
            return -1;
        if (waited_out != nullptr)
            *waited_out = 1;
        zt_sleep_ms(5000);
    }
}

void mail_unlock(char *buffer, int fd) {
    // Without a descriptor the lock was never ours, and a file of that name may be another
    // program's, so it is left alone.
    if (fd < 0)
        return;
    close(fd);
    // The unlink operation is a function pointer that may not be filled in yet.
    if (asm_unlink_func == nullptr)
        file_init();
    asm_unlink_func(buffer);
}

// Holds the mailbox lock around default_save, for regular files only; anything else is saved
// without one.
int mailasm_save(asm_savectx *ctx, uca *a, zt_stat_t *st) {
    if (st == nullptr || !S_ISREG(st->st.st_mode))
        return default_save(ctx, a, st);
    char lock[MAIL_LOCK_SIZE];
    int waited = 0;
    const char *path = asm_ctx_path(ctx);
    // A failed lock does not stop the save: fd is then -1, the file is saved all the same and
    // mail_unlock does nothing.
    int fd = mail_lock(path, lock, &waited);
    if (waited) {
        if (Vflag > 1)
            printerr(asm_cat(173, "mailasm restat'ing `%s' after getting lock%s%s\n"),
                     ctx->name != nullptr ? ctx->name : "", "", "");
        // The mailbox may have grown or shrunk during the wait, so the caller's stat record is
        // refreshed before default_save receives it.
        asm_lstat_func(path, st);
    }
    int r = default_save(ctx, a, st);
    mail_unlock(lock, fd);
    return r;
}

VDX_END_DECLS
