// Saving one file of the Unix file module: its client attributes, its save
// record and header, its data, the entry list of a directory, and the
// stream-size estimate of a counting run.
#include "savestream/savefile_unix.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <sys/stat.h>

#include "client/cattr.h"
#include "client/rlist.h"
#include "client/asdf_frame.h"
#include "client/savefile.h"
#include "client/saverec.h"
#include "savestream/asdf_engine.h"
#include "savestream/directive.h"
#include "savestream/extras.h"
#include "savestream/fileops.h"
#include "savestream/filedata.h"
#include "savestream/hlink.h"
#include "savestream/modutil.h"
#include "savestream/savehandle.h"
#include "util/catalog.h"
#include "util/print.h"

using namespace vdx::savestream;

namespace {

// The spare 1024 bytes beyond kAttrMax leave room for the file id, which output_saverec encodes
// into the same buffer right behind the attributes.
constexpr unsigned kAttrBufSize = 9216;
constexpr unsigned kAttrMax = 8192;
// Shared by save_file, which declares the link buffer, and file_ca_setup, which bounds its write
// with this constant because it gets only a pointer. The two must keep using the same size.
constexpr size_t kLinkBufSize = 1040;
// save_file refuses names of this length or more, so the longest name it saves has 1022 bytes.
// savedir holds its continuation paths to the same limit.
constexpr size_t kNameLimit = 1023;

// The place where the strict setting takes effect: a warning becomes an error, and every other
// status passes through unchanged. A status returned without this call keeps its warning level
// even in a strict run.
int weigh(const asm_savectx *ctx, int status) {
    return status == ASM_STATUS_WARNING && ctx->strict ? ASM_STATUS_ERROR : status;
}

// Turns a null name into an empty string, so callers can print, measure and compare it without a
// test of their own.
const char *name_of(const asm_savectx *ctx) {
    return ctx->name != nullptr ? ctx->name : "";
}

// The name as the record carries it: "./" for the starting point, mount
// aliases swapped back.
const char *saved_name(const asm_savectx *ctx) {
    const char *n = name_of(ctx);
    if (*n == '\0')
        return "./";
    return asm_state()->Aliases != nullptr ? swapAliasInfo(n) : n;
}

// Kinds whose save record says everything: default_save writes their header but skips the extras
// and the data.
bool record_only(const uca *a) {
    return ca_is_dircont_func(a) || ca_is_xdev_fileno_func(a) || ca_is_symlink_func(a) ||
           ca_is_hardlink_func(a);
}

// Restores the list's invariant: dirtail is the address of the null link that ends the list, or of
// ctx->dirents itself when the list is empty. Because dirtail can point into the context, a
// context copied elsewhere would still append through the old one.
void take_dirlist(asm_savectx *ctx, nde *list) {
    ctx->dirents = list;
    ctx->dirtail = &ctx->dirents;
    for (nde *e = list; e != nullptr; e = e->nde_next)
        ctx->dirtail = &e->nde_next;
}

} // namespace

VDX_BEGIN_DECLS

int createdirentry(asm_savectx *ctx, const char *name, zt_uint64_t fileid) {
    // The zeroed allocation gives the entry a null nde_next, which appending relies on to end the
    // list.
    auto *e = static_cast<nde *>(std::calloc(1, sizeof(nde)));
    char *copy = e != nullptr ? strdup(name) : nullptr;
    // One test covers both failures: without the entry the name is not copied, and freeing a null
    // entry does nothing. The list is untouched at this point.
    if (copy == nullptr) {
        std::free(e);
        errno = ENOMEM;
        printerr("%s: %s\n", getMyname(), strerror(ENOMEM));
        return weigh(ctx, ASM_STATUS_WARNING);
    }
    e->nde_name = copy;
    // Only the low 32 bits of the id are kept: 0x100000005 is stored as 5.
    e->nde_fileid = static_cast<uint32_t>(fileid);
    // A context whose tail was never set gets it here, by walking whatever list it already holds.
    if (ctx->dirtail == nullptr)
        take_dirlist(ctx, ctx->dirents);
    *ctx->dirtail = e;
    ctx->dirtail = &e->nde_next;
    return ASM_STATUS_WELL;
}

// Takes an entry back out of the gathered list, trying the last one first and then searching from
// the front. With duplicate names this means a match at the end wins, otherwise the earliest one
// goes. A name that is not found changes nothing.
void removedirentry(asm_savectx *ctx, const char *name) {
    const char *dir = ctx->name != nullptr ? ctx->name : "";
    if (ctx->dirtail == nullptr)
        take_dirlist(ctx, ctx->dirents);
    // Most often the entry just made is the one taken back.
    nde **pp = &ctx->dirents;
    // Holds the address of the link that points to the last entry, not the entry itself, so the
    // entry can be cut off without knowing its predecessor. It stays null for an empty list.
    nde **last = nullptr;
    for (; *pp != nullptr; pp = &(*pp)->nde_next)
        if ((*pp)->nde_next == nullptr)
            last = pp;
    if (last != nullptr && std::strcmp((*last)->nde_name, name) == 0) {
        if (Vflag > 2)
            printerr(asm_cat(282, "%s: removing last direntry for %s%s\n"), getMyname(), dir, name);
        nde *e = *last;
        *last = nullptr;
        // The link just cleared is the new end of the list. Leaving dirtail as it was would make
        // the next append write into the freed entry.
        ctx->dirtail = last;
        freedirlist(e);
        return;
    }
    for (pp = &ctx->dirents; *pp != nullptr; pp = &(*pp)->nde_next)
        if (std::strcmp((*pp)->nde_name, name) == 0) {
            if (Vflag > 2)
                printerr(asm_cat(284, "%s: removing direntry for %s%s\n"), getMyname(), dir, name);
            nde *e = *pp;
            *pp = e->nde_next;
            // freedirlist frees everything reachable from its argument, so the entry must be cut
            // loose first or the rest of the list would go with it.
            e->nde_next = nullptr;
            freedirlist(e);
            take_dirlist(ctx, ctx->dirents);
            return;
        }
    if (Vflag > 2)
        printerr(asm_cat(283, "%s: no direntry to remove for %s%s\n"), getMyname(), dir, name);
}

// Frees a whole list with its names, and accepts null. The successor is read before the entry is
// freed.
void freedirlist(nde *list) {
    while (list != nullptr) {
        nde *next = list->nde_next;
        std::free(list->nde_name);
        std::free(list);
        list = next;
    }
}

// Fills the client attribute from the stat record. For a directory it also moves the gathered
// entries into the attribute, for a symbolic link it reads the target, and files with several
// links go to the hard link hook. On a result other than ASM_STATUS_WELL, save_file writes no
// record.
int file_ca_setup(void *save_context, zt_stat_t *st, uca *a, char *link_buffer) {
    auto *ctx = static_cast<asm_savectx *>(save_context);
    const char *name = name_of(ctx);
    const bool sections = ctx->settings != nullptr && ctx->settings->sections != 0;
    std::memset(a, 0, 80);
    a->kind = UCA_UNIX;
    vdxuattr &u = a->u.u_unix.ua;
    extattr &x = a->u.u_unix.ext;
    const zt_uint64_t size = static_cast<zt_uint64_t>(st->st_size64);
    const mode_t fmt = st->st.st_mode & S_IFMT;
    uint32_t type = 0;
    switch (fmt) {
    case S_IFREG:
        type = 1;
        break;
    case S_IFDIR:
        type = 2;
        break;
    case S_IFBLK:
        type = 3;
        break;
    case S_IFCHR:
        type = 4;
        break;
    case S_IFLNK:
        type = 5;
        break;
    case S_IFSOCK:
        type = 6;
        break;
    case S_IFIFO:
        type = 8;
        break;
    default:
        if (Vflag > 1)
            printerr(asm_cat(874, "%s: skipping backup of unknown file type 0%o for %s\n"),
                     getMyname(), static_cast<unsigned>(fmt), name);
        // The parent's list already names this entry. It is taken back so that the saved directory
        // does not list something that has no record.
        if (ctx->slashp != nullptr)
            removedirentry(ctx, ctx->slashp + 1);
        return ASM_STATUS_WARNING;
    }
    u.ua_type = type | (sections ? CA_TYPE_ASDF : 0u);
    u.ua_mode = st->st.st_mode;
    u.ua_nlink = static_cast<uint32_t>(st->st.st_nlink);
    u.ua_uid = st->st.st_uid;
    u.ua_gid = st->st.st_gid;
    // The field has 32 bits and its top value is kept as a marker: 4294967294 is stored as it is,
    // while 4294967295 and larger become CA_SIZE_IN_EXT. With sections on, a regular file's full
    // size then goes into the extension below.
    u.ua_size = size > 0xFFFFFFFEu ? CA_SIZE_IN_EXT : static_cast<uint32_t>(size);
    u.ua_rdev = static_cast<uint32_t>(st->st.st_rdev);
    u.ua_blocks = static_cast<uint32_t>(st->st_blocks64);
    u.ua_fsid = static_cast<uint32_t>(st->st.st_dev);
    u.ua_fileid = static_cast<uint32_t>(st->st_ino64);
    u.ua_atime = static_cast<uint32_t>(st->st.st_atime);
    u.ua_mtime = static_cast<uint32_t>(st->st.st_mtime);
    u.ua_ctime = static_cast<uint32_t>(st->st.st_ctime);
    if (fmt == S_IFREG && u.ua_size == CA_SIZE_IN_EXT && sections) {
        x.ext_type = EXT_64BIT;
        x.ext_u.size64 = size;
    } else if (fmt == S_IFDIR) {
        x.ext_type = EXT_DIRENTRY;
        // Ownership of the list passes to the attribute, and save_file frees it from there. The
        // context is left with an empty list and a matching tail, so later entries cannot be
        // appended to the list that was handed over.
        x.ext_u.dir = reinterpret_cast<ndirentry *>(ctx->dirents);
        ctx->dirents = nullptr;
        ctx->dirtail = &ctx->dirents;
    } else if (fmt == S_IFLNK) {
        if (link_buffer == nullptr) {
            printerr(asm_cat(872, "%s: no buffer for the target of symbolic link %s\n"),
                     getMyname(), name);
            return weigh(ctx, ASM_STATUS_WARNING);
        }
        // The whole target or nothing: a cut target is never stored as good.
        std::string target(4096, '\0');
        // Opened by the path relative to the current directory, while messages use the full name.
        // readlink neither terminates its result nor reports a cut, so a completely filled buffer
        // counts as too long: at most 4095 bytes are accepted.
        ssize_t n = asm_readlink_func(asm_ctx_path(ctx), target.data(), target.size());
        if (n < 0 || static_cast<size_t>(n) >= target.size()) {
            printerr(asm_cat(242, "cannot open %s: %s\n"), name,
                     strerror(n < 0 ? errno : ENAMETOOLONG));
            return weigh(ctx, ASM_STATUS_WARNING);
        }
        target.resize(static_cast<size_t>(n));
        std::snprintf(link_buffer, kLinkBufSize, "%s", target.c_str());
        x.ext_type = EXT_SYMLINK;
        x.ext_u.path = strdup(target.c_str());
        if (x.ext_u.path == nullptr)
            return ASM_STATUS_ERROR;
        if (Vflag > 1)
            printerr(asm_cat(873, "%s: %s is a symlink to %s\n"), getMyname(), name, x.ext_u.path);
    }
    // Directories are left out because their link count grows with "." and each subdirectory's
    // "..", not with other names for the same object.
    if (fmt != S_IFDIR && st->st.st_nlink > 1 && hlink_save_func != nullptr)
        hlink_save_func(name, st, a);
    return ASM_STATUS_WELL;
}

// Splits a directory whose entries do not fit one record. The continuations are written first,
// then the attribute is left with the first chunk plus an entry naming continuation 1, for
// output_saverec to write as the directory's own record. With two extra chunks the stream gets
// "/<1>/" ending in an entry for "/<2>/", then "/<2>/", then the directory. An empty directory
// name gives ".//<1>/".
int savedir(asm_savectx *ctx, uca *a, asm_handle *h) {
    const int fixed = ca_sizeof_func() + 28;
    // Cuts the longest run from *list that keeps a record within 8191 bytes
    // (at least one entry) and returns it; *list keeps the rest.
    auto take_chunk = [fixed](nde **list) {
        nde *first = *list;
        nde **pp = list;
        int size = fixed;
        while (*pp != nullptr) {
            // An entry costs its name rounded up to a multiple of 4, plus 12: a 5-byte name counts
            // as 8 + 12 = 20.
            int add = static_cast<int>((std::strlen((*pp)->nde_name) + 3) & ~size_t{3}) + 12;
            // The first entry is taken whatever its size. Without that exception an oversized name
            // would yield an empty chunk, and the loop over the rest would never advance.
            if (size + add > 8191 && pp != list)
                break;
            size += add;
            pp = &(*pp)->nde_next;
        }
        *list = *pp;
        *pp = nullptr;
        return first;
    };
    auto *rest = static_cast<nde *>(ca_direntry_func(a));
    nde *first = take_chunk(&rest);
    if (rest == nullptr) {
        ca_set_direntry_func(a, first);
        return ASM_STATUS_WELL;
    }
    const std::string dir = name_of(ctx);
    const char *lead = dir.empty() ? "./" : "";
    auto cont_name = [lead](unsigned k) {
        // The text "%c<%%u>%c" gives with '/' twice.
        char text[48];
        std::snprintf(text, sizeof text, "/<%u>/", k);
        return std::string(lead) + text;
    };
    auto *cont = static_cast<nde *>(std::calloc(1, sizeof(nde)));
    if (cont != nullptr)
        cont->nde_name = strdup(cont_name(1).c_str());
    if (cont == nullptr || cont->nde_name == nullptr) {
        std::free(cont);
        errno = ENOMEM;
        printerr("%s: %s\n", getMyname(), strerror(ENOMEM));
        ca_set_direntry_func(a, first);
        freedirlist(rest);
        return ASM_STATUS_ERROR;
    }
    // The linking entries carry the id of the directory itself, since a continuation is not an
    // object of its own on disk.
    cont->nde_fileid = static_cast<uint32_t>(ca_fileid_func(a));
    char *saved_ctx_name = ctx->name;
    std::string path;
    int result = ASM_STATUS_WELL;
    for (unsigned k = 1; rest != nullptr; ++k) {
        nde *chunk = take_chunk(&rest);
        path = dir + cont_name(k);
        if (path.size() > 1022) {
            printerr(asm_cat(285, "path length too long, directory not saved:\n%s\n"), dir.c_str());
            result = std::max(result, weigh(ctx, ASM_STATUS_WARNING));
            freedirlist(chunk);
            break;
        }
        // The context borrows the string's buffer, so path has to outlive the loop body and the
        // old name must be put back before returning.
        ctx->name = path.data();
        // This flag stops output_saverec from calling savedir again for the record written below.
        // It is cleared after the loop, so that the directory's own record is not taken for a
        // continuation.
        ca_set_dircont_func(a, 1);
        nde *last = chunk;
        while (last->nde_next != nullptr)
            last = last->nde_next;
        if (rest != nullptr) {
            char *next = strdup(cont_name(k + 1).c_str());
            if (next == nullptr) {
                printerr(asm_cat(862, "Insufficient memory to allocate contdir in savedir\n"));
                result = ASM_STATUS_ERROR;
                freedirlist(chunk);
                break;
            }
            std::free(cont->nde_name);
            cont->nde_name = next;
            last->nde_next = cont;
        }
        ca_set_direntry_func(a, chunk);
        int r = output_saverec(ctx, a, h);
        // The worst status so far is kept, which relies on the codes rising with severity. A
        // warning lets the remaining chunks go on; only an error ends the loop.
        if (r > ASM_STATUS_WELL)
            result = std::max(result, r);
        if (r == ASM_STATUS_WELL && !savefile_fini(ctx->xdrs, h->bucketless, &h->checksum))
            result = ASM_STATUS_ERROR;
        // The linking entry is reused for each chunk, so it must be unhooked before the chunk is
        // freed.
        last->nde_next = nullptr;
        ca_set_direntry_func(a, nullptr);
        freedirlist(chunk);
        if (result == ASM_STATUS_ERROR)
            break;
    }
    freedirlist(rest);
    ctx->name = saved_ctx_name;
    ca_set_dircont_func(a, 0);
    std::free(cont->nde_name);
    // Renamed back to the first continuation, because the loop may have left it naming a later
    // one. It then joins the first chunk's list and is freed along with it.
    cont->nde_name = strdup(cont_name(1).c_str());
    if (cont->nde_name == nullptr) {
        std::free(cont);
        cont = nullptr;
        result = ASM_STATUS_ERROR;
    }
    nde **tail = &first;
    while (*tail != nullptr)
        tail = &(*tail)->nde_next;
    *tail = cont;
    ca_set_direntry_func(a, first);
    return result;
}

// Encodes the attributes and the file id into the handle's buffer, builds the record header around
// them and writes it to the save stream. Directories go through savedir first. Failures are
// returned unweighed, while h->status receives the weighed value.
int output_saverec(asm_savectx *ctx, uca *a, asm_handle *h) {
    asm_t *as = asm_state();
    savestate *ss = ctx->settings;
    const char *name = name_of(ctx);
    if (as->Bflg)
        ctx->records += 1;
    if (ca_is_dir_func(a) && !ca_is_dircont_func(a)) {
        int r = savedir(ctx, a, h);
        if (r != ASM_STATUS_WELL)
            return r == ASM_STATUS_WELL ? ASM_STATUS_WARNING : r;
    }
    int result = ASM_STATUS_WELL;
    if (h->attrbuf == nullptr || h->attrlen < kAttrMax) {
        result = ASM_STATUS_ERROR;
    } else {
        XDR mem;
        __zent_xdrmem_create(&mem, h->attrbuf, h->attrlen, XDR_ENCODE);
        const bool encoded = xdr_vdxattr(&mem, &a->u.u_unix) != 0;
        // The position after the attributes is both their length and the start of the file id,
        // since the same memory stream goes on to encode the id.
        u_int len = XDR_GETPOS(&mem);
        if (!encoded) {
            printerr(asm_cat(295, "encode of file attributes for %s failed!\n"), name);
            result = ASM_STATUS_WARNING;
        } else if (len > kAttrMax) {
            printerr(asm_cat(296, "attributes for %s are %d bytes - too large!\n"), name,
                     static_cast<int>(len));
            result = ASM_STATUS_WARNING;
        }
        sfhead head{};
        saverec &sr = head.sf_sr;
        if (result == ASM_STATUS_WELL) {
            // The header only borrows its name, module list and buffers. The locals behind them
            // must therefore stay alive until xdr_sfhead has run.
            sr.sr_name = const_cast<char *>(saved_name(ctx));
            // A directory's record is named with its final '/', which the
            // recover requires of it.
            std::string dirname;
            if (ca_is_dir_func(a) && !ca_is_dircont_func(a)) {
                dirname = sr.sr_name;
                if (dirname.empty() || dirname.back() != '/') {
                    dirname += '/';
                    sr.sr_name = dirname.data();
                }
            }
            sr.sr_ar = nullptr;
            asmrec ar{};
            // The module list as the recover reads it: the module's name,
            // then its options.
            if (ss != nullptr && ss->stdrecover == 0 && ctx->asmlist != nullptr) {
                ar.ar_args = ctx->asmlist;
                sr.sr_ar = &ar;
            }
            const uint32_t type = ca_type_func(a);
            // This choice also settles h->bucketless, which selects the header's magic below and
            // the per-record overhead default_count adds afterwards.
            if ((type & ~CA_TYPE_MASK) == 0) {
                sr.sr_catype = CA_UNIX_3;
            } else if (as->Force_magic1 || ss == nullptr || ss->sections == 0) {
                sr.sr_catype = CA_UNIX_2;
            } else if (ca_exttype_func(a) == EXT_64BIT || ca_exttype_func(a) == EXT_HARDLINK64) {
                sr.sr_catype = CA_UNIX_5;
                dprintf(5, "sr_catype = \"UNIXATTR_LEN64\"\n");
                h->bucketless = 1;
            } else {
                sr.sr_catype = CA_UNIX_4;
                h->bucketless = 1;
            }
            sr.sr_cattr.clientattr_len = len;
            sr.sr_cattr.clientattr_val = h->attrbuf;
            // Continuations and hard links go without a file id; the zeroed header then leaves its
            // length at 0.
            if (!ca_is_dircont_func(a) && !ca_is_hardlink_func(a)) {
                nunixfileid fid{};
                zt_uint64_t fsid = ca_fsid_func(a), fileid = ca_fileid_func(a);
                fid.w[0] = static_cast<uint32_t>(fsid);
                fid.w[1] = static_cast<uint32_t>(fileid);
                if (!xdr_nunixfileid(&mem, &fid)) {
                    printerr(asm_cat(297, "output of file id for %s failed!\n"), name);
                    result = ASM_STATUS_WARNING;
                } else {
                    // If the attributes end at 120 and the position is now 128, the id is the 8
                    // bytes at offset 120.
                    sr.sr_fid.fileid_len = XDR_GETPOS(&mem) - len;
                    sr.sr_fid.fileid_val = h->attrbuf + len;
                    if (Vflag > 2)
                        printerr("%s: fid = <%lx, %ld>\n", name, static_cast<unsigned long>(fsid),
                                 static_cast<long>(fileid));
                }
            } else if (Vflag > 2) {
                printerr(asm_cat(298, "%s: no fid%s%s\n"), name, "", "");
            }
            if (result == ASM_STATUS_WELL) {
                head.sf_more = TRUE;
                head.sf_magic = h->bucketless ? SF_MAGIC_32 : SF_MAGIC_WRAPPED;
                result = xdr_sfhead(ctx->xdrs, &head) ? ASM_STATUS_WELL : ASM_STATUS_ERROR;
            }
        }
    }
    if (result != ASM_STATUS_WELL) {
        int r = weigh(ctx, result);
        // The status is only ever raised, so a worse one recorded earlier survives.
        if (h->status < r)
            h->status = r;
        if (h->fd >= 0) {
            asm_close_func(h->fd);
            // Marks the descriptor as closed, so that no later step closes it a second time.
            h->fd = -1;
        }
    }
    return result;
}

// Saves one object in a fixed order: set up the handle, write the record header, then extras and
// data, then finish the handle. A failure up to and including the header returns early, without
// asm_fini_save_handle_func.
int default_save(asm_savectx *ctx, uca *a, zt_stat_t *st) {
    savestate *ss = ctx->settings;
    const bool sections = ss != nullptr && ss->sections != 0;
    const bool only = record_only(a);
    asm_handle h{};
    // Owns the attribute buffer that the handle merely points to, so it has to live as long as the
    // handle is in use.
    std::unique_ptr<char[]> buf;
    start_save_handle(ctx, a, st, 0, &h, buf);
    // Runs ahead of output_saverec, so a failure recorded in the status here still stops the save
    // before the header is written.
    if (sections && h.status == ASM_STATUS_WELL && !only)
        extras_init(ctx, a, &h);
    if (h.status != ASM_STATUS_WELL) {
        if (h.fd >= 0) {
            asm_close_func(h.fd);
            h.fd = -1;
        }
        return h.status;
    }
    if (output_saverec(ctx, a, &h) != ASM_STATUS_WELL)
        return h.status;
    if (sections && !only)
        extras_save(ctx, a, &h);
    if (h.status == ASM_STATUS_WELL && !only) {
        // The first match decides: the settings' own routine, then the stub state, then an open
        // descriptor. With none of them the record is finished without data.
        if (ss != nullptr && ss->save_data != nullptr)
            ss->save_data(ctx, a, &h);
        else if (h.hsmstub_state == 4)
            hsmstub_savedata(ctx, a, &h);
        else if (h.fd >= 0)
            (sections ? asdf_save_data : non_asdf_save_data)(ctx, a, &h);
    }
    asm_fini_save_handle_func(ctx, a, &h);
    h.attrbuf = nullptr;
    return h.status;
}

// The counting twin of default_save: it puts the record through output_saverec but reads no file
// data, and works out the data's stream size from the stat record.
int default_count(asm_savectx *ctx, uca *a, zt_stat_t *st) {
    savestate *ss = ctx->settings;
    asm_handle h{};
    // A zeroed handle would hold descriptor 0, which output_saverec would close on failure.
    h.fd = -1;
    std::unique_ptr<char[]> buf(new char[kAttrBufSize]);
    h.attrbuf = buf.get();
    h.attrlen = kAttrBufSize;
    h.statp = st;
    h.status = ASM_STATUS_WELL;
    if (output_saverec(ctx, a, &h) != ASM_STATUS_WELL)
        return h.status;
    ctx->hdrbytes += h.bucketless ? 12 : 8;
    if (!ca_is_reg_func(a))
        return ASM_STATUS_WELL;
    // With holes handled, only the allocated blocks are counted, so a sparse file is not estimated
    // at its full length.
    zt_uint64_t size = ss != nullptr && ss->holes != 0
                           ? dbtob64(static_cast<zt_uint64_t>(st->st_blocks64))
                           : static_cast<zt_uint64_t>(st->st_size64);
    if (ss != nullptr && ss->sections != 0) {
        extras_count(ctx, a, &h);
        ctx->databytes += asdf_count(ctx, size, Vdx_read_size, 12, &h);
        if (ss->log)
            ctx->databytes += asdf_count(ctx, 0, 8192, 8, &h);
    } else {
        // Data is padded to 4 bytes and each started block of 8192 adds 8: a size of 10001 pads to
        // 10004, spans 2 blocks and counts 10020. An empty file adds nothing.
        const zt_uint64_t padded = (size + 3) & ~zt_uint64_t{3};
        ctx->databytes += padded + 8 * ((padded + 8191) / 8192);
    }
    return ASM_STATUS_WELL;
}

// Entry point for one object: echoes its name, builds the attribute and hands it to the save or
// count routine. For a directory it uses up the entry list gathered in the context.
int save_file(asm_savectx *ctx, zt_stat_t *st) {
    asm_t *as = asm_state();
    const char *name = name_of(ctx);
    const char *asmname = ctx->asmlist != nullptr ? ctx->asmlist->name : "";
    const bool isdir = st != nullptr && S_ISDIR(st->st.st_mode);
    if (Vflag > 1 || (Vflag == 1 && Debug > 0))
        printerr("%s -s %s%s\n", asmname, saved_name(ctx), "");
    else if (Vflag == 1)
        printerr("%s%s%s\n", saved_name(ctx), "", "");
    // Frees the gathered entries on exits taken before file_ca_setup claims them. Only a directory
    // owns that list here; for anything else it belongs to the parent still being gathered and
    // must be kept.
    auto drop_list = [&] {
        if (isdir) {
            freedirlist(ctx->dirents);
            ctx->dirents = nullptr;
            ctx->dirtail = &ctx->dirents;
        }
    };
    if (as->Nflg) {
        drop_list();
        return ASM_STATUS_WELL;
    }
    size_t len = std::strlen(name);
    if (len >= kNameLimit) {
        printerr(asm_cat(74, "path length of %ld too long, file not saved:\n%s\n"),
                 static_cast<long>(len), name);
        drop_list();
        return weigh(ctx, ASM_STATUS_WARNING);
    }
    uca *a = ca_alloc_func();
    if (a == nullptr) {
        printerr(asm_cat(861, "Unable to allocate client attribute, file not saved:\n%s\n"), name);
        return ASM_STATUS_ERROR;
    }
    char link[kLinkBufSize];
    int status = ca_setup_func(ctx, st, a, link);
    if (status == ASM_STATUS_WELL) {
        savestate *ss = ctx->settings;
        // The settings may supply their own routine for either kind of run; a null one, or no
        // settings at all, falls back to the defaults.
        auto op =
            as->Bflg ? (ss != nullptr ? ss->count : nullptr) : (ss != nullptr ? ss->save : nullptr);
        if (op != nullptr)
            status = op(ctx, a, st);
        else
            status = as->Bflg ? default_count(ctx, a, st) : default_save(ctx, a, st);
    }
    if (ca_is_dir_func(a)) {
        // The list is freed here, including any linking entry savedir added, and then cleared so
        // that ca_free_func does not see a dangling pointer.
        freedirlist(static_cast<nde *>(ca_direntry_func(a)));
        ca_set_direntry_func(a, nullptr);
    }
    ca_free_func(a);
    return status;
}

VDX_END_DECLS
