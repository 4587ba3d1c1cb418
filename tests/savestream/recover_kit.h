// Shared by the recover tests: a save of a whole tree through save_file into
// a memory stream, an independent writer of save-stream files from the record
// tables (for names and records a real tree cannot hold), a run of
// asm_recover over bytes, and snapshots of a tree by lstat.
#ifndef VDX_TESTS_SAVESTREAM_RECOVER_KIT_H
#define VDX_TESTS_SAVESTREAM_RECOVER_KIT_H

#include <gtest/gtest.h>

#include <algorithm>
#include <dirent.h>
#include <fcntl.h>
#include <map>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "client/asdf_test_util.h"
#include "client/cattr.h"
#include "client/saverec.h"
#include "common/test_kit.h"
#include "savestream/directive.h"
#include "savestream/fileops.h"
#include "savestream/hlink.h"
#include "savestream/recover.h"
#include "savestream/savefile_unix.h"
#include "savestream/savehandle.h"
#include "util/utf8.h"

namespace rkit {

using vdx::savestream::asm_state;

using asdftest::Bytes;
using asdftest::put_be32;
using asdftest::VecStream;

// Every entry below root, children before their directory (so that a
// directory's times are set after its contents are in place).
inline void list_tree(const std::string &dir, std::vector<std::string> &out) {
    DIR *d = opendir(dir.c_str());
    if (d == nullptr)
        return;
    std::vector<std::string> names;
    while (struct dirent *e = readdir(d)) {
        std::string n = e->d_name;
        if (n != "." && n != "..")
            names.push_back(n);
    }
    closedir(d);
    std::sort(names.begin(), names.end());
    for (const std::string &n : names) {
        std::string p = dir + "/" + n;
        struct stat st;
        if (lstat(p.c_str(), &st) != 0)
            continue;
        if (S_ISDIR(st.st_mode))
            list_tree(p, out);
        out.push_back(p);
    }
}

// Saves root's tree (not root itself) with save_file; the stream ends with
// the end header. sections 0: the chunked form.
struct TreeSaver {
    VecStream out{XDR_ENCODE};
    savestate ss{};
    asm_savectx ctx{};
    std::string err;
    explicit TreeSaver(int sections = 1) {
        file_init();
        svrc_init();
        ca_init();
        asm_hlink_init();
        ca_setup_func = file_ca_setup;
        ctx.xdrs = &out.x;
        ctx.settings = &ss;
        ctx.dirtail = &ctx.dirents;
        ss.sections = sections;
        ss.stdrecover = 1;
        ss.holes = 1;
        asm_state()->Bflg = 0;
        asm_state()->Force_magic1 = 0;
        asm_state()->Mode = 's';
    }
    int save_one(const std::string &path, bool dir) {
        std::string name = dir ? path + "/" : path;
        ctx.name = name.data();
        ctx.namesize = name.size() + 1;
        zt_stat_t st{};
        if (zt_lstat(path.c_str(), &st) != 0)
            return -1;
        return save_file(&ctx, &st);
    }
    int save_tree(const std::string &root) {
        std::vector<std::string> all;
        list_tree(root, all);
        int worst = ASM_STATUS_WELL;
        testing::internal::CaptureStderr();
        for (const std::string &p : all) {
            struct stat sb;
            lstat(p.c_str(), &sb);
            worst = std::max(worst, save_one(p, S_ISDIR(sb.st_mode)));
        }
        err = testing::internal::GetCapturedStderr();
        end();
        return worst;
    }
    // The end of the stream: a header whose more-flag is false, alone.
    void end() {
        bool_t more = FALSE;
        __zent_xdr_bool(&out.x, &more);
    }
};

// An independent writer of save-stream files (magic 0x03175800, UNIX
// attributes of kind 0x92051804, bucketless sections).
struct StreamWriter {
    Bytes b;
    static void opaque(Bytes &o, const std::string &s) {
        put_be32(o, (uint32_t)s.size());
        o.insert(o.end(), s.begin(), s.end());
        asdftest::pad4(o);
    }
    std::vector<std::string> module; // the file's module name list (empty: none)
    bool chunked = false;            // the older form: magic 0x09265900, chunks
    // type: the low byte of the type word; ext/extpath: the extension.
    void header(const std::string &name, uint32_t type, uint32_t mode, uint32_t size,
                uint32_t nlink = 1, uint32_t ext = 0, const std::string &extpath = "",
                uint32_t mtime = 1700000000, uint32_t uid = 0, uint32_t gid = 0,
                uint32_t blocks = ~0u) {
        Bytes body;
        opaque(body, name);
        opaque(body, ""); // file id
        if (module.empty()) {
            put_be32(body, 0);
        } else {
            put_be32(body, 1); // one module record
            put_be32(body, 1); // with its names
            for (size_t i = 0; i < module.size(); ++i) {
                opaque(body, module[i]);
                put_be32(body, i + 1 < module.size() ? 1 : 0);
            }
            put_be32(body, 0); // no optional name
            put_be32(body, 0); // no further record
        }
        put_be32(body, chunked ? CA_UNIX_3 : CA_UNIX_4);
        Bytes a;
        if (blocks == ~0u)
            blocks = (size + 511) / 512;
        uint32_t w[13] = {type | (chunked ? 0 : CA_TYPE_ASDF),
                          mode,
                          nlink,
                          uid,
                          gid,
                          size,
                          0,
                          blocks,
                          1,
                          42,
                          mtime,
                          mtime,
                          mtime};
        for (uint32_t x : w)
            put_be32(a, x);
        put_be32(a, ext);
        if (ext == EXT_SYMLINK || ext == EXT_HARDLINK)
            opaque(a, extpath);
        put_be32(body, (uint32_t)a.size());
        body.insert(body.end(), a.begin(), a.end());
        asdftest::pad4(body);
        put_be32(b, 1); // more
        put_be32(b, chunked ? SF_MAGIC_WRAPPED : SF_MAGIC_32);
        put_be32(b, 0); // reserved
        put_be32(b, 0); // id
        put_be32(b, size);
        put_be32(b, 0); // save time
        if (chunked) {
            put_be32(b, (uint32_t)body.size());
        } else {
            put_be32(b, 1); // application id
        }
        b.insert(b.end(), body.begin(), body.end());
    }
    void data(const std::string &bytes) {
        if (chunked) {
            put_be32(b, 1);
            opaque(b, bytes);
            return;
        }
        Bytes body;
        put_be32(body, 0); // hole word
        body.insert(body.end(), bytes.begin(), bytes.end());
        Bytes f = asdftest::frame_bucketless(0x0100, body);
        b.insert(b.end(), f.begin(), f.end());
    }
    // A section of any type, as it stands.
    void section(uint32_t type, const Bytes &payload) {
        Bytes f = asdftest::frame_bucketless(type, payload);
        b.insert(b.end(), f.begin(), f.end());
    }
    void end_file() {
        put_be32(b, 0); // end section (chunked: the last more-flag)
        if (!chunked)
            put_be32(b, 0);
        put_be32(b, 0); // checksum
    }
    void file(const std::string &name, const std::string &bytes, uint32_t mode = 0100644) {
        header(name, 1, mode, (uint32_t)bytes.size());
        if (!bytes.empty())
            data(bytes);
        end_file();
    }
    void dir(const std::string &name, uint32_t mode = 040755) {
        header(name, 2, mode, 0);
        end_file();
    }
    void symlink(const std::string &name, const std::string &target) {
        header(name, 5, 0120777, (uint32_t)target.size(), 1, EXT_SYMLINK, target);
        end_file();
    }
    void hardlink(const std::string &name, const std::string &target, uint32_t nlink = 2) {
        header(name, 1, 0100644, 0, nlink, EXT_HARDLINK, target);
        end_file();
    }
    void finish() { put_be32(b, 0); }
};

// Recover settings of a run.
struct RecoverRun {
    char mode = 'r';
    char iflg = 'N';
    std::string from, to; // relocation (empty: none)
    int strict = 0;
    FILE *cfp = nullptr;
    std::vector<std::string> prefixes;
};

// asm_recover over bytes; the status, with standard error in *err.
inline int recover_bytes(const Bytes &stream, const RecoverRun &run, std::string *err = nullptr,
                         bool inline_ok = true) {
    VecStream in(stream, inline_ok);
    asm_t *a = asm_state();
    a->Mode = run.mode;
    a->Iflg = run.iflg;
    a->Cfp = run.cfp;
    static std::string from, to;
    from = run.from;
    to = run.to;
    if (run.from.empty()) {
        a->Mapfrom = a->Mapto = nullptr;
        a->Mapfromlen = a->Maptolen = 0;
    } else {
        a->Mapfrom = from.data();
        a->Mapfromlen = (int)from.size();
        a->Mapto = to.data();
        a->Maptolen = (int)to.size();
    }
    std::vector<char *> pre;
    for (const std::string &p : run.prefixes)
        pre.push_back(const_cast<char *>(p.c_str()));
    pre.push_back(nullptr);
    asm_recover_ctx ctx{&in.x, nullptr, nullptr, run.strict};
    if (err != nullptr)
        testing::internal::CaptureStderr();
    int r = asm_recover(&ctx, pre.data());
    if (err != nullptr)
        *err = testing::internal::GetCapturedStderr();
    return r;
}

// lstat of every entry below root, by relative name.
struct Entry {
    mode_t mode;
    uid_t uid;
    gid_t gid;
    off_t size;
    nlink_t nlink;
    time_t mtime;
    blkcnt_t blocks;
    std::string link;
};

inline std::map<std::string, Entry> snapshot(const std::string &root) {
    std::vector<std::string> all;
    list_tree(root, all);
    std::map<std::string, Entry> m;
    for (const std::string &p : all) {
        struct stat st;
        if (lstat(p.c_str(), &st) != 0)
            continue;
        Entry e{st.st_mode,  st.st_uid,   st.st_gid,    st.st_size,
                st.st_nlink, st.st_mtime, st.st_blocks, ""};
        if (S_ISLNK(st.st_mode)) {
            char buf[4096];
            ssize_t n = readlink(p.c_str(), buf, sizeof buf);
            e.link.assign(buf, n > 0 ? (size_t)n : 0);
        }
        m[p.substr(root.size())] = e;
    }
    return m;
}

} // namespace rkit

#endif
