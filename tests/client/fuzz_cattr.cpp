// Fuzz target: client attributes from untrusted bytes. The first byte picks
// the kind of the save record; the rest is its attribute block, decoded into
// a uca, read through every accessor, re-encoded when whole, then freed.
#include "common/fuzz_roundtrip.h"
#include <stddef.h>
#include <stdint.h>
#include <string.h>

#include <vector>

#include "client/cattr.h"
#include "client/session.h"

namespace {

const uint32_t kKinds[] = {CA_UNIX_1, CA_UNIX_3,       CA_MAC_1,     CA_DOS_OLD, CA_DOS_5,
                           CA_FS,     CA_DOS_OBSOLETE, CA_NETWARE_1, 0x12345678u};

template <class T> void reencode(bool_t (*proc)(XDR *, T *), T *obj, u_int used) {
    std::vector<char> out(used + 4);
    XDR e;
    __zent_xdrmem_create(&e, out.data(), (u_int)out.size(), XDR_ENCODE);
    // A text with a NUL inside comes back shorter, never longer.
    if (!proc(&e, obj) || XDR_GETPOS(&e) > used)
        __builtin_trap();
}

template <class T> void direct(bool_t (*proc)(XDR *, T *), std::vector<char> &in) {
    T obj;
    memset(&obj, 0, sizeof obj);
    XDR x;
    __zent_xdrmem_create(&x, in.data(), (u_int)in.size(), XDR_DECODE);
    if (proc(&x, &obj))
        reencode(proc, &obj, XDR_GETPOS(&x));
    __zent_xdr_free(reinterpret_cast<xdrproc_t>(proc), &obj);
    vdxfuzz::roundtrip(proc, reinterpret_cast<const uint8_t *>(in.data()), in.size());
}

volatile uint64_t sink;

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size < 1)
        return 0;
    set_DisableCattrMess(1);
    std::vector<char> block(data + 1, data + size);
    saverec sr;
    memset(&sr, 0, sizeof sr);
    char name[] = "\x02\x03SYS\x04"
                  "FILE";
    sr.sr_name = name;
    sr.sr_catype = kKinds[data[0] % (sizeof kKinds / sizeof kKinds[0])];
    sr.sr_cattr.clientattr_len = (u_int)block.size();
    sr.sr_cattr.clientattr_val = block.data();
    uca *u = uca_alloc();
    if (u == nullptr)
        return 0;
    const int whole = uca_get(&sr, u);
    uint64_t s = uca_type(u) + uca_size(u) + uca_blocks(u) + uca_mtime(u) + uca_atime(u) +
                 uca_ctime(u) + uca_nlink(u) + uca_fileid(u) + uca_fsid(u) + uca_mode(u) +
                 uca_uid(u) + uca_gid(u) + uca_rdev(u) + uca_ext64bitfile(u) + uca_attrib(u) +
                 uca_is_reg(u) + uca_is_dir(u) + uca_is_asdf(u) + uca_is_dircont(u) +
                 uca_is_hardlink(u) + uca_is_symlink(u) + uca_is_odir(u) + uca_is_direntry(u) +
                 uca_is_backup_api(u) + uca_is_xdev_fileno(u) + uca_has_fileid(u) +
                 (uint64_t)uca_exttype(u);
    // Texts and lists only of a whole record: a failed decode leaves only
    // something to free.
    if (whole) {
        s += strlen(uca_hardlink_path(u));
        if (const char *t = uca_symlink_path(u))
            s += strlen(t);
        for (const odirentry *e = uca_odir(u); e != nullptr; e = e->next)
            s += strlen(e->name);
        if (u->kind == UCA_DOS || u->kind == UCA_NETWARE) {
            for (auto *e = static_cast<const dosdirentry *>(uca_direntry(u)); e; e = e->next)
                s += strlen(e->name);
        } else {
            for (auto *e = static_cast<const ndirentry *>(uca_direntry(u)); e; e = e->next)
                s += strlen(e->name) + e->fileid;
        }
    }
    sink = s;
    uca_free(u);

    direct(xdr_unixattr, block);
    direct(xdr_fsattr, block);
    direct(xdr_macattr, block);
    return 0;
}
