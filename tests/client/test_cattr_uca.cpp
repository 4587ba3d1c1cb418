// Decoded client attributes: the kinds of a save record, the operation
// table, the accessors of every kind, and UNIX attributes of real files
// compared with what stat(1) reports.
#include "common/test_kit.h"
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <sstream>
#include <string>
#include <vector>

#include "client/cattr.h"
#include "client/session.h"
#include "util/print.h"

namespace {

using Bytes = std::vector<char>;

// Serialises obj with the library's own XDR stream, not libtirpc's. If proc fails the test is
// marked failed but goes on, with the bytes written up to that point. An encoding has to fit in
// CLIENTATTR_MAX.
template <class T> Bytes encode(bool_t (*proc)(XDR *, T *), T *obj) {
    Bytes buf(CLIENTATTR_MAX);
    XDR x;
    __zent_xdrmem_create(&x, buf.data(), (u_int)buf.size(), XDR_ENCODE);
    EXPECT_TRUE(proc(&x, obj));
    buf.resize(XDR_GETPOS(&x));
    return buf;
}

// A save record that owns nothing: the name and the attribute bytes are the
// caller's.
struct Rec {
    // The record points into block and name of the same object, so a Rec has to stay where it was
    // built: in a copy, the pointers would still lead to the original's storage.
    saverec sr{};
    Bytes block;
    std::string name;
    // Both members are initialised before the body runs, so the pointers taken below refer to the
    // final buffers, not to the parameters they were moved from.
    Rec(uint32_t kind, Bytes b, std::string n = "/some/file")
        : block(std::move(b)), name(std::move(n)) {
        sr.sr_catype = kind;
        sr.sr_name = name.data();
        sr.sr_cattr.clientattr_len = (u_int)block.size();
        sr.sr_cattr.clientattr_val = block.data();
    }
};

// Builds the encoded attributes of a file of the given type. The words are, in order, type, mode,
// link count, owner, group, size, device, blocks, file system id, file id, the access,
// modification and change times, and a last word of zero. The extension gets a value for the two
// path types and the 64-bit size; other types keep a zeroed one.
Bytes unix_block(uint32_t type, exttype ext = EXT_NONE) {
    unixattr u{};
    u.ua = {type, 0644, 3, 100, 200, 4096, 0x0105, 8, 77, 1234, 1000, 2000, 3000, 0};
    u.ext.ext_type = ext;
    // A local is enough, since encode copies the text into the returned bytes before it goes out
    // of scope.
    std::string target = "the target";
    if (ext == EXT_SYMLINK || ext == EXT_HARDLINK)
        u.ext.ext_u.path = target.data();
    // 3221225472 bytes, which does not fit in 31 bits. The size word above stays at 4096, so a
    // reader that returns 4096 has ignored the extension.
    if (ext == EXT_64BIT)
        u.ext.ext_u.size64 = 3ull << 30;
    return encode(xdr_unixattr, &u);
}

// The third word, 5000, is what uca_size later returns. With names set, the record carries a
// two-entry directory list, A.TXT then B.TXT; without it the list is empty.
Bytes dos_block(uint32_t attrib, bool names) {
    dosattr d{};
    d.fattr = {attrib, 11, 5000};
    // The second node is built first because the first one needs its address. Both live on the
    // stack until encode has copied the names.
    dosdirentry second{const_cast<char *>("B.TXT"), nullptr};
    dosdirentry first{const_cast<char *>("A.TXT"), &second};
    if (names)
        d.entries = &first;
    return encode(xdr_dosattr, &d);
}

// A directory of 700 bytes and 3 blocks, file system 9, file 10, modified at 500 and changed at
// 600. It has no extension.
Bytes mac_block() {
    macattr m{};
    m.ma = {CA_TYPE_DIR, 700, 3, 9, 10, 500, 600, {1, 2, 3, 4}, 5};
    return encode(xdr_macattr, &m);
}

// UNIX words followed by the file-system part. FS_SIZE selects the body with two words, so those
// two have to be filled in.
Bytes fs_block() {
    fsattr f{};
    f.fa_unix.ua = {CA_TYPE_REG, 0600, 1, 0, 0, 10, 0, 1, 5, 6, 7, 8, 9, 0};
    f.fa_ext.fs_kind = FS_SIZE;
    f.fa_ext.fs_u.two[0] = 0xAB;
    f.fa_ext.fs_u.two[1] = 0xCD;
    return encode(xdr_fsattr, &f);
}

// Frees the record together with whatever a decode allocated in it. Records that point at stack
// buffers must not go through it; such tests use a plain uca instead. Copying a UcaPtr would free
// the record twice.
struct UcaPtr {
    uca *p = uca_alloc();
    ~UcaPtr() { uca_free(p); }
};

// Checks which record kind each sr_catype word leads to. The obsolete DOS word and the two NetWare
// words return 0 but still set the kind, so result and kind are listed separately.
TEST(CattrUca, EveryKindWordDecodesToItsKind) {
    struct Case {
        uint32_t word;
        uint32_t kind;
        int result;
        Bytes block;
    };
    const Case cases[] = {
        {CA_UNIX_1, UCA_UNIX, 1, unix_block(1)},
        {CA_UNIX_2, UCA_UNIX, 1, unix_block(1)},
        {CA_UNIX_3, UCA_UNIX, 1, unix_block(1)},
        {CA_UNIX_4, UCA_UNIX, 1, unix_block(1)},
        {CA_UNIX_5, UCA_UNIX, 1, unix_block(1)},
        {CA_MAC_1, UCA_MAC, 1, mac_block()},
        {CA_MAC_2, UCA_MAC, 1, mac_block()},
        {CA_DOS_OLD, UCA_DOS, 1, dos_block(1, 0)},
        {CA_DOS_2, UCA_DOS, 1, dos_block(1, 0)},
        {CA_DOS_3, UCA_DOS, 1, dos_block(1, 0)},
        {CA_DOS_OBSOLETE, UCA_DOS, 0, dos_block(1, 0)},
        {CA_DOS_5, UCA_DOS, 1, dos_block(1, 1)},
        {CA_DOS_6, UCA_DOS, 1, dos_block(1, 0)},
        {CA_FS, UCA_FS, 1, fs_block()},
        {CA_NETWARE_1, UCA_NETWARE, 0, dos_block(1, 0)},
        {CA_NETWARE_2, UCA_NETWARE, 0, dos_block(1, 0)},
    };
    // Silences the messages for refused kinds, whose wording RefusedKindsSayWhy checks.
    set_DisableCattrMess(1);
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << std::hex << c.word);
        UcaPtr u;
        Rec r(c.word, c.block);
        // A value that is no kind at all, so that a uca_get which forgot to set the kind would be
        // noticed.
        u.p->kind = 77;
        testing::internal::CaptureStderr();
        EXPECT_EQ(uca_get(&r.sr, u.p), c.result);
        testing::internal::GetCapturedStderr();
        EXPECT_EQ(u.p->kind, c.kind);
    }
    // Through the table, as callers reach it.
    ca_init();
    // Type 2 is a directory, so the answer also proves that the block was really decoded and not
    // just accepted.
    UcaPtr u;
    Rec r(CA_UNIX_3, unix_block(2));
    EXPECT_EQ(ca_get_func(&r.sr, u.p), 1);
    EXPECT_TRUE(ca_is_dir_func(u.p));
}

// For a word it does not recognise, uca_get has to return 0, print nothing and change no byte of
// the record. This differs from a known but refused kind, which does replace the kind.
TEST(CattrUca, UnknownKindLeavesTheRecordAlone) {
    UcaPtr u;
    // A symbolic link is decoded first so that the record holds an allocated path. If that path
    // were cleared or replaced, the byte comparison would show it.
    Rec ok(CA_UNIX_3, unix_block(1, EXT_SYMLINK));
    ASSERT_EQ(uca_get(&ok.sr, u.p), 1);
    std::vector<unsigned char> before((unsigned char *)u.p, (unsigned char *)u.p + sizeof(uca));
    for (uint32_t word : {0u, SR_CATTR_BSA, SR_CATTR_CONTINUATION, 0x05281984u}) {
        Rec r(word, unix_block(2));
        testing::internal::CaptureStderr();
        EXPECT_EQ(uca_get(&r.sr, u.p), 0);
        EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
        EXPECT_EQ(0, std::memcmp(before.data(), u.p, sizeof(uca)));
    }
    // The comparison covers the pointer but not the text behind it. Reading the target shows that
    // the path was not freed either.
    EXPECT_STREQ(uca_symlink_path(u.p), "the target");
}

// Each row sets the debug and quiet switches and gives the text expected on stderr. Quiet
// suppresses the message, but with Debug on a message appears all the same, with other wording.
TEST(CattrUca, RefusedKindsSayWhy) {
    struct Case {
        uint32_t word;
        int debug;
        int quiet;
        std::string name;
        std::string said;
    };
    // A NetWare name is a count of components, then each one with its own length: 3, then 3 SYS, 4
    // USER, 5 A.TXT, printed as SYS:USER/A.TXT. The literal is split after \x05 because the A that
    // follows is a hexadecimal digit and would become part of the escape.
    const std::string netname = "\x03\x03SYS\x04USER\x05"
                                "A.TXT";
    const Case cases[] = {
        {CA_DOS_OBSOLETE, 0, 0, "/f", "obsoleted type for file `/f'\n"},
        {CA_DOS_OBSOLETE, 0, 1, "/f", ""},
        {CA_DOS_OBSOLETE, 1, 1, "/f", "unknown type (0x11168804) for file `/f'\n"},
        {CA_NETWARE_1, 0, 0, netname, "cannot decode NetWare file `SYS:USER/A.TXT'\n"},
        // Counts that run past the name read zeroes, not what lies behind it.
        {CA_NETWARE_2, 0, 0,
         std::string("\xFF\x02"
                     "AB",
                     4),
         "cannot decode NetWare file `AB:'\n"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.said);
        Debug = c.debug;
        set_DisableCattrMess(c.quiet);
        // A record decoded earlier does not stay behind under the new kind.
        UcaPtr u;
        Rec first(CA_UNIX_3, unix_block(1, EXT_HARDLINK));
        ASSERT_EQ(uca_get(&first.sr, u.p), 1);
        // The pointer has to be fetched before the second uca_get, which wipes the record and with
        // it the last reference to this memory.
        char *decoded_path = uca_hardlink_path(u.p);
        Rec r(c.word, dos_block(0x10, true), c.name);
        testing::internal::CaptureStderr();
        EXPECT_EQ(uca_get(&r.sr, u.p), 0);
        std::string said = testing::internal::GetCapturedStderr();
        // A substring search, so other text may surround the message. An empty string is found in
        // anything, which is why silent rows get the exact comparison below.
        EXPECT_NE(said.find(c.said), std::string::npos) << said;
        if (c.said.empty()) {
            EXPECT_EQ(said, "");
        }
        // The block passed in does contain directory entries. A null list shows that a refused
        // kind is not decoded at all.
        EXPECT_EQ(uca_direntry(u.p), nullptr);
        free(decoded_path); // the refusal cleared the record without freeing
    }
    // Debug is a global, so it is reset for the tests that run after this one.
    Debug = 0;
}

// In the three older formats the low six bits stay, 0x40, 0x80, 0x4000 and 0x8000 move to the top
// four bits, and the rest is dropped. So 0x4050 becomes 0x40000000 + 0x10000000 + 0x10 =
// 0x50000010. CA_DOS_5 and CA_DOS_6 words pass through unchanged.
TEST(CattrUca, OldDosAttributeWordsAreConverted) {
    struct Case {
        uint32_t word, in, out;
    };
    const Case cases[] = {
        {CA_DOS_OLD, 0x4050, 0x50000010},
        {CA_DOS_2, 0x40, 0x10000000},
        {CA_DOS_3, 0x8000, 0x80000000},
        {CA_DOS_OLD, 0x80, 0x20000000},
        {CA_DOS_2, 0x3F, 0x3F},
        {CA_DOS_3, 0xFFFF3F00, 0},
        {CA_DOS_OLD, 0xFFFFFFFF, 0xF000003F},
        {CA_DOS_5, 0x4050, 0x4050},
        {CA_DOS_6, 0xFFFFFFFF, 0xFFFFFFFF},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << std::hex << c.word << " " << c.in);
        UcaPtr u;
        Rec r(c.word, dos_block(c.in, false));
        ASSERT_EQ(uca_get(&r.sr, u.p), 1);
        EXPECT_EQ(uca_attrib(u.p), c.out);
    }
}

// Cuts one good block of each format at every length short of the full one, zero included. Each
// cut must make uca_get return 0, yet leave the kind of the format it tried.
TEST(CattrUca, DamagedBlocksFailWithTheKindSet) {
    struct Case {
        uint32_t word;
        Bytes block;
        uint32_t kind;
    };
    const Case cases[] = {{CA_UNIX_1, unix_block(1, EXT_SYMLINK), UCA_UNIX},
                          {CA_MAC_1, mac_block(), UCA_MAC},
                          {CA_DOS_5, dos_block(0, true), UCA_DOS},
                          {CA_FS, fs_block(), UCA_FS}};
    for (const Case &c : cases) {
        for (size_t n = 0; n < c.block.size(); n++) {
            // A new record for each length, so that nothing from the previous attempt can hide
            // what this one left behind.
            uca *u = uca_alloc();
            ASSERT_NE(u, nullptr);
            Rec r(c.word, Bytes(c.block.begin(), c.block.begin() + n));
            EXPECT_EQ(uca_get(&r.sr, u), 0) << n;
            EXPECT_EQ(u->kind, c.kind);
            uca_free(u); // what was decoded goes too (the leak check sees it)
        }
    }
    // No bytes at all.
    saverec sr{};
    // Here the value pointer is null as well as the length zero, unlike the empty cut above, which
    // goes through a Rec.
    sr.sr_catype = CA_UNIX_3;
    UcaPtr u;
    EXPECT_EQ(uca_get(&sr, u.p), 0);
}

TEST(CattrUca, TableIsFilledOnceAndPointsAtTheImplementation) {
    // A decode fills an empty table first.
    ca_sizeof_func = nullptr;
    // The null entry above makes the table look unfilled, so the uca_get below has to fill it
    // without an explicit ca_init.
    UcaPtr first;
    Rec r(CA_UNIX_3, unix_block(1));
    EXPECT_EQ(uca_get(&r.sr, first.p), 1);
    EXPECT_NE(ca_sizeof_func, nullptr);
    ca_init();
    // The functions have different signatures. Casting them to void pointers lets one loop compare
    // them, a conversion POSIX systems support.
    void *const pairs[][2] = {
        {(void *)ca_get_func, (void *)uca_get},
        {(void *)ca_alloc_func, (void *)uca_alloc},
        {(void *)ca_free_func, (void *)uca_free},
        {(void *)ca_sizeof_func, (void *)uca_sizeof},
        {(void *)ca_is_reg_func, (void *)uca_is_reg},
        {(void *)ca_is_dir_func, (void *)uca_is_dir},
        {(void *)ca_is_asdf_func, (void *)uca_is_asdf},
        {(void *)ca_is_dircont_func, (void *)uca_is_dircont},
        {(void *)ca_is_hardlink_func, (void *)uca_is_hardlink},
        {(void *)ca_is_symlink_func, (void *)uca_is_symlink},
        {(void *)ca_is_odir_func, (void *)uca_is_odir},
        {(void *)ca_is_direntry_func, (void *)uca_is_direntry},
        {(void *)ca_is_backup_api_func, (void *)uca_is_backup_api},
        {(void *)ca_is_xdev_fileno_func, (void *)uca_is_xdev_fileno},
        {(void *)ca_has_fileid_func, (void *)uca_has_fileid},
        {(void *)ca_type_func, (void *)uca_type},
        {(void *)ca_size_func, (void *)uca_size},
        {(void *)ca_blocks_func, (void *)uca_blocks},
        {(void *)ca_mtime_func, (void *)uca_mtime},
        {(void *)ca_atime_func, (void *)uca_atime},
        {(void *)ca_ctime_func, (void *)uca_ctime},
        {(void *)ca_nlink_func, (void *)uca_nlink},
        {(void *)ca_hardlink_path_func, (void *)uca_hardlink_path},
        {(void *)ca_hardlink_path_addr_func, (void *)uca_hardlink_path_addr},
        {(void *)ca_symlink_path_func, (void *)uca_symlink_path},
        {(void *)ca_exttype_func, (void *)uca_exttype},
        {(void *)ca_odir_func, (void *)uca_odir},
        {(void *)ca_direntry_func, (void *)uca_direntry},
        {(void *)ca_fileid_func, (void *)uca_fileid},
        {(void *)ca_fsid_func, (void *)uca_fsid},
        {(void *)ca_mode_func, (void *)uca_mode},
        {(void *)ca_uid_func, (void *)uca_uid},
        {(void *)ca_gid_func, (void *)uca_gid},
        {(void *)ca_rdev_func, (void *)uca_rdev},
        {(void *)ca_ext64bitfile_func, (void *)uca_ext64bitfile},
        {(void *)ca_set_size_func, (void *)uca_set_size},
        {(void *)ca_set_blocks_func, (void *)uca_set_blocks},
        {(void *)ca_set_hardlink_path_func, (void *)uca_set_hardlink_path},
        {(void *)ca_copy_hardlink_path_func, (void *)uca_copy_hardlink_path},
        {(void *)ca_set_exttype_func, (void *)uca_set_exttype},
        {(void *)ca_set_odir_func, (void *)uca_set_odir},
        {(void *)ca_set_direntry_func, (void *)uca_set_direntry},
        {(void *)ca_set_is_reg_func, (void *)uca_set_is_reg},
        {(void *)ca_set_dircont_func, (void *)uca_set_dircont},
        {(void *)ca_set_ext64bitfile_func, (void *)uca_set_ext64bitfile},
        {(void *)ca_attrib_func, (void *)uca_attrib},
        {(void *)ca_set_attrib_func, (void *)uca_set_attrib},
    };
    // Guards the list itself: a row lost in an edit would otherwise go unnoticed. An entry added
    // to the table needs a row here and a higher count.
    EXPECT_EQ(std::size(pairs), 47u);
    for (const auto &p : pairs)
        EXPECT_EQ(p[0], p[1]);
    EXPECT_EQ(ca_sizeof_func(), (int)sizeof(uca));
    uca *u = ca_alloc_func();
    ASSERT_NE(u, nullptr);
    // A new record starts as a UNIX one with a zeroed body. block_of relies on this when it fills
    // in the UNIX part without setting the kind.
    EXPECT_EQ(u->kind, (uint32_t)UCA_UNIX);
    std::vector<unsigned char> zero(sizeof u->u, 0);
    EXPECT_EQ(0, std::memcmp(&u->u, zero.data(), zero.size()));
    ca_free_func(u);
    // Freeing a null record must do nothing.
    ca_free_func(nullptr);
}

// A uca of the given kind with known words.
uca make(uint32_t kind) {
    // Value initialisation leaves the pointers null, so the result can be returned by value and
    // needs no uca_free. A kind that matches none of the conditions below has just its kind word
    // set.
    uca u{};
    u.kind = kind;
    // The two high bits of the type word are the flags that uca_is_asdf and uca_is_dircont report.
    // The low part, 1 here and 2 for Macintosh, is the file type that uca_is_reg and uca_is_dir
    // look at.
    if (kind == UCA_UNIX || kind == UCA_FS)
        u.u.u_unix.ua = {0xC0000001, 0755, 4, 10, 20, 300, 0x0102, 6, 7, 8, 1000, 2000, 3000, 0};
    if (kind == UCA_MAC)
        u.u.u_mac.ma = {0xC0000002, 50, 2, 30, 40, 5000, 6000, {}, 0};
    if (kind == UCA_DOS || kind == UCA_NETWARE) {
        // Bit 0x10 marks a directory, and the three higher bits answer is_asdf, is_dircont and
        // is_backup_api. The size of -2 shows whether it is sign-extended to 64 bits.
        u.u.u_dos.ud_rec.fattr = {0x28800010, 1, -2};
        // 1970-01-01 + 1, 2 and 3 seconds as Windows file times, low word first.
        for (int i = 0; i < 3; i++) {
            // File times count units of 100 ns, so 10000000 make a second. The loop stores access,
            // modification and creation or change time in that order, as 1, 2 and 3.
            uint64_t t = 116444736000000000ull + (i + 1) * 10000000ull;
            u.u.u_dos.ud_filetime[2 * i] = (uint32_t)t;
            u.u.u_dos.ud_filetime[2 * i + 1] = (uint32_t)(t >> 32);
        }
    }
    return u;
}

TEST(CattrUca, AccessorsOfEveryKind) {
    struct Row {
        const char *op;
        // A plain function pointer with one common return type, so accessors that return int,
        // 32-bit or 64-bit values fit in the same table.
        uint64_t (*get)(const uca *);
        uint64_t unix_, mac, dos, other;
    };
// Makes a row from the accessor's short name: the name as text for failure messages, and a
// captureless lambda that calls uca_ plus that name and widens the result to 64 bits.
#define R(name, u, m, d, o)                                                                        \
    Row {                                                                                          \
#name, [](const uca *c) { return (uint64_t)uca_##name(c); }, u, m, d, o                    \
    }
    // The columns are UNIX and file-system records, Macintosh, DOS and NetWare, and a kind that
    // does not exist. The last shows the defaults: a regular file with one link and zero
    // elsewhere. The DOS size of -2 appears as 0xFFFFFFFFFFFFFFFE.
    const Row rows[] = {
        R(type, 0xC0000001, 0xC0000002, 0, 0),
        R(is_reg, 1, 0, 0, 1),
        R(is_dir, 0, 1, 1, 0),
        R(is_asdf, 1, 1, 1, 0),
        R(is_dircont, 1, 1, 1, 0),
        R(is_backup_api, 0, 0, 1, 0),
        R(size, 300, 50, 0xFFFFFFFFFFFFFFFEull, 0),
        R(blocks, 6, 2, 0, 0),
        R(atime, 1000, 0, 1, 0),
        R(mtime, 2000, 5000, 2, 0),
        R(ctime, 3000, 6000, 3, 0),
        R(nlink, 4, 1, 1, 1),
        R(mode, 0755, 0, 0, 0),
        R(uid, 10, 0, 0, 0),
        R(gid, 20, 0, 0, 0),
        R(rdev, 0x0102, 0, 0, 0),
        R(fileid, 8, 40, 0, 0),
        R(fsid, 7, 30, 0, 0),
        R(has_fileid, 1, 1, 0, 0),
        R(is_xdev_fileno, 0, 0, 0, 0),
        R(exttype, 0, 0, 0, 0),
        R(is_direntry, 0, 0, 0, 0),
        R(ext64bitfile, 0, 0, 0, 0),
    };
#undef R
    // Kinds 1 and 4 use the UNIX column, 2 the Macintosh one, 3 and 5 the DOS one. 9 is no kind
    // and takes the last column.
    for (uint32_t kind : {1u, 2u, 3u, 4u, 5u, 9u}) {
        uca u = make(kind);
        for (const Row &r : rows) {
            SCOPED_TRACE(testing::Message() << "kind " << kind << " " << r.op);
            uint64_t want = kind == 1 || kind == 4   ? r.unix_
                            : kind == 2              ? r.mac
                            : kind == 3 || kind == 5 ? r.dos
                                                     : r.other;
            EXPECT_EQ(r.get(&u), want);
        }
        // Kind 5 holds the same attribute word as kind 3, but uca_attrib gives it out for kind 3
        // alone.
        EXPECT_EQ(uca_attrib(&u), kind == 3 ? 0x28800010u : 0u);
        // A missing hard-link path reads as an empty string while a missing symbolic-link target
        // is null, so callers have to test the two differently.
        EXPECT_STREQ(uca_hardlink_path(&u), "");
        EXPECT_EQ(uca_hardlink_path_addr(&u) != nullptr, kind == 1 || kind == 4);
        EXPECT_EQ(uca_symlink_path(&u), nullptr);
        EXPECT_EQ(uca_odir(&u), nullptr);
        EXPECT_EQ(uca_direntry(&u), nullptr);
    }
}

// Runs the setters on one record per kind, each step building on the state the previous one left.
// A setter that does not apply to a kind must change nothing, so its getter keeps giving the
// default.
TEST(CattrUca, SettersOfEveryKind) {
    for (uint32_t kind : {1u, 2u, 3u, 4u, 5u, 9u}) {
        SCOPED_TRACE(kind);
        bool ux = kind == 1 || kind == 4, mac = kind == 2, dos = kind == 3 || kind == 5;
        uca u = make(kind);
        uca_set_dircont(&u, 0);
        EXPECT_EQ(uca_is_dircont(&u), 0);
        uca_set_dircont(&u, 1);
        EXPECT_EQ(uca_is_dircont(&u), ux || mac || dos ? 1 : 0);
        uca_set_is_reg(&u);
        EXPECT_EQ(uca_is_reg(&u), 1);
        EXPECT_EQ(uca_is_dir(&u), 0);
        // The full type word is 1, so uca_set_is_reg also removed the high flag bits, including
        // the one just set through uca_set_dircont.
        if (ux || mac) {
            EXPECT_EQ(uca_type(&u), 1u);
        }
        // Block counts are kept in 32 bits: 0x100000009 loses its high word and reads back as 9.
        // DOS records have no block count.
        uca_set_blocks(&u, 0x100000009ull);
        EXPECT_EQ(uca_blocks(&u), ux || mac ? 9u : 0u);
        uca_set_size(&u, 0x1234);
        EXPECT_EQ(uca_size(&u), ux || mac || dos ? 0x1234u : 0u);
        uca_set_exttype(&u, EXT_SYMLINK);
        EXPECT_EQ(uca_exttype(&u), ux || mac ? EXT_SYMLINK : 0);
        EXPECT_EQ(uca_is_symlink(&u), ux || mac ? 1 : 0);
        // Macintosh records store the extension type but never report a hard link, unlike the
        // symbolic link above.
        uca_set_exttype(&u, EXT_HARDLINK);
        EXPECT_EQ(uca_is_hardlink(&u), ux ? 1 : 0);
        uca_set_exttype(&u, EXT_ODIR);
        odirentry o{};
        uca_set_odir(&u, &o);
        EXPECT_EQ(uca_odir(&u), ux || mac ? &o : nullptr);
        EXPECT_EQ(uca_is_odir(&u), ux || mac ? 1 : 0);
        uca_set_exttype(&u, EXT_DIRENTRY);
        ndirentry n{};
        dosdirentry dn{};
        // DOS lists use a node type of their own, so the pointer has to match the kind.
        // uca_set_direntry takes a void pointer and the compiler cannot check this.
        uca_set_direntry(&u, dos ? (void *)&dn : (void *)&n);
        EXPECT_EQ(uca_direntry(&u), dos ? (void *)&dn : ux || mac ? (void *)&n : nullptr);
        EXPECT_EQ(uca_is_direntry(&u), ux || mac || dos ? 1 : 0);
        // DOS records answer uca_is_direntry from the pointer, so clearing it turns the answer to
        // 0. UNIX and Macintosh records go by the extension type and still say 1.
        uca_set_direntry(&u, nullptr);
        EXPECT_EQ(uca_is_direntry(&u), ux || mac ? 1 : 0);
        uca_set_ext64bitfile(&u, 0x55);
        EXPECT_EQ(uca_ext64bitfile(&u), kind == 4 ? 0x55u : 0u);
        uca_set_exttype(&u, EXT_NONE);
        uca_set_attrib(&u, 0xFFFF);
        EXPECT_EQ(uca_attrib(&u), 0u); // the directory bits went with set_is_reg

        // Hard-link paths: only UNIX and file-system records keep one.
        char buf[VDXPATH_MAX + 1] = "";
        uca_set_exttype(&u, EXT_HARDLINK);
        // The record keeps the address of buf, and uca_copy_hardlink_path then writes through it.
        // The buffer therefore needs VDXPATH_MAX + 1 bytes, the last for the terminator, and must
        // outlive its use by the record.
        uca_set_hardlink_path(&u, buf);
        uca_copy_hardlink_path(&u, "/first/name");
        EXPECT_STREQ(buf, ux ? "/first/name" : "");
        EXPECT_STREQ(uca_hardlink_path(&u), ux ? "/first/name" : "");
        // A path 100 characters too long is cut to VDXPATH_MAX characters and still terminated, as
        // the strlen below needs.
        std::string longer(VDXPATH_MAX + 100, 'L');
        uca_copy_hardlink_path(&u, longer.c_str());
        EXPECT_EQ(strlen(buf), ux ? (size_t)VDXPATH_MAX : 0u);
        if (ux) {
            EXPECT_EQ(*uca_hardlink_path_addr(&u), buf);
        }
    }
}

// The size word of UNIX attributes serves sizes up to 0x7FFFFFFF. A larger one goes to the 64-bit
// extension, provided the record's extension is not already in use.
TEST(CattrUca, SizesBeyond31Bits) {
    const uint64_t three_gb = 3ull << 30;
    for (uint32_t kind : {1u, 4u}) {
        // A regular file: the size moves to the extension and back.
        uca u = make(kind);
        // The size word then holds the marker CA_SIZE_IN_EXT instead of a size, so code that reads
        // ua_size directly would get a wrong number; uca_size resolves it.
        uca_set_size(&u, three_gb);
        EXPECT_EQ(u.u.u_unix.ua.ua_size, CA_SIZE_IN_EXT);
        EXPECT_EQ(uca_exttype(&u), EXT_64BIT);
        EXPECT_EQ(uca_size(&u), three_gb);
        uca_set_size(&u, 0x80000000u); // bit 31 set: needs the extension too
        EXPECT_EQ(uca_exttype(&u), EXT_64BIT);
        EXPECT_EQ(uca_size(&u), 0x80000000u);
        // The largest size that fits in the word again. The extension has to be released, or the
        // old 64-bit value could still be taken for the size.
        uca_set_size(&u, 0x7FFFFFFF);
        EXPECT_EQ(uca_exttype(&u), EXT_NONE);
        EXPECT_EQ(uca_size(&u), 0x7FFFFFFFu);

        // A symbolic link keeps its target; the size is not kept.
        char target[] = "target";
        u = make(kind);
        uca_set_exttype(&u, EXT_SYMLINK);
        u.u.u_unix.ext.ext_u.path = target;
        // The extension already holds the target, so there is no place for the large size. It
        // reads back as 0xFFFFFFFF, and the target must survive.
        uca_set_size(&u, three_gb);
        EXPECT_EQ(uca_symlink_path(&u), target);
        EXPECT_EQ(uca_size(&u), 0xFFFFFFFFu);
        uca_set_size(&u, 12);
        EXPECT_EQ(uca_exttype(&u), EXT_SYMLINK);
        EXPECT_EQ(uca_size(&u), 12u);
    }
    // Other kinds keep the low word.
    uca m = make(UCA_MAC);
    // The value is 0xC0000005, which fits in 32 bits but has the top bit set. It has to come back
    // unsigned, without sign extension.
    uca_set_size(&m, three_gb + 5);
    EXPECT_EQ(uca_size(&m), (uint64_t)(uint32_t)(three_gb + 5));

    // A decoded record of a 3 GB file.
    UcaPtr u;
    // The size word in this block says 4096, so the expected 3 GB can come only from the
    // extension.
    Rec r(CA_UNIX_3, unix_block(1, EXT_64BIT));
    ASSERT_EQ(uca_get(&r.sr, u.p), 1);
    EXPECT_EQ(uca_size(u.p), three_gb);
}

// 116444736000000000 is 1970-01-01 counted in 100 ns units from 1601. Fractions are cut off, so
// one unit short of two seconds gives 1. A date before 1970 wraps around: one second earlier
// yields 1844674407369, not -1.
TEST(CattrUca, WindowsFileTimes) {
    struct Case {
        uint64_t ft;
        uint64_t unix_time;
    };
    const Case cases[] = {
        {116444736000000000ull, 0},
        {116444736010000000ull, 1},
        {116444736019999999ull, 1},
        {116444736000000000ull + 1700000000ull * 10000000ull, 1700000000},
        {116444736000000000ull + 0xFFFFFFFFull * 10000000ull, 0xFFFFFFFFull},
        {116444735990000000ull, (0ull - 10000000ull) / 10000000ull}, // unsigned arithmetic
    };
    for (const Case &c : cases) {
        // The low word comes first, the order in which ud_filetime stores its pairs.
        uint32_t w[2] = {(uint32_t)c.ft, (uint32_t)(c.ft >> 32)};
        EXPECT_EQ(win32filetime_to_unixtime(w), c.unix_time) << c.ft;
    }
}

TEST(CattrUca, DosDirectoryEntriesAndTimes) {
    UcaPtr u;
    // CA_DOS_5 words are not converted, so the directory and backup bits set here arrive as they
    // are. The list has to keep its order through encoding and decoding.
    Rec r(CA_DOS_5, dos_block(0x10 | CA_DOS_BACKUP_API, true));
    ASSERT_EQ(uca_get(&r.sr, u.p), 1);
    EXPECT_TRUE(uca_is_dir(u.p));
    EXPECT_TRUE(uca_is_backup_api(u.p));
    EXPECT_TRUE(uca_is_direntry(u.p));
    auto *e = static_cast<dosdirentry *>(uca_direntry(u.p));
    ASSERT_NE(e, nullptr);
    EXPECT_STREQ(e->name, "A.TXT");
    ASSERT_NE(e->next, nullptr);
    EXPECT_STREQ(e->next->name, "B.TXT");
    // The record's second word is the size; the file times were not sent.
    EXPECT_EQ(uca_size(u.p), 5000u);
    // A file time of zero has to read as 0. Run through the conversion it would lie before 1970
    // and give a huge wrapped number.
    EXPECT_EQ(uca_mtime(u.p), 0u);
    EXPECT_EQ(uca_atime(u.p), 0u);
    EXPECT_EQ(uca_ctime(u.p), 0u);
}

// stat(1) on a path, its output split at blanks.
std::vector<std::string> stat_fields(const std::string &path, const char *format) {
    // The path stands between single quotes, so it must not contain one itself; the -- keeps a
    // leading dash from being read as an option.
    std::string cmd = std::string("stat -c '") + format + "' -- '" + path + "'";
    FILE *p = popen(cmd.c_str(), "r");
    std::string out;
    char buf[512];
    // If popen fails the result is an empty vector, which the caller's check of the field count
    // catches. Lines longer than the buffer arrive in pieces and are joined again.
    while (p != nullptr && fgets(buf, sizeof buf, p) != nullptr)
        out += buf;
    if (p != nullptr)
        pclose(p);
    std::istringstream in(out);
    std::vector<std::string> v;
    for (std::string s; in >> s;)
        v.push_back(s);
    return v;
}

// What the file save puts in the attributes of a file (its status record).
uint32_t type_of(mode_t m) {
    // Modes outside this list give 0. The numbers are the values of the low part of the type word,
    // as in 1 for a regular file and 2 for a directory; 7 is not produced here.
    switch (m & S_IFMT) {
    case S_IFREG:
        return 1;
    case S_IFDIR:
        return 2;
    case S_IFBLK:
        return 3;
    case S_IFCHR:
        return 4;
    case S_IFLNK:
        return 5;
    case S_IFSOCK:
        return 6;
    case S_IFIFO:
        return 8;
    }
    return 0;
}

// Builds a record from lstat data and encodes it. For a link, target supplies the memory the
// record points to while it is encoded, so it belongs to the caller.
Bytes block_of(const std::string &path, const struct stat &st, std::string &target) {
    uca *u = uca_alloc();
    unixattr &a = u->u.u_unix;
    // The size starts at 0 and is set further down. A device is packed with the major number above
    // the minor: 7 and 0 become 0x0700, 1 and 3 become 0x0103.
    a.ua = {type_of(st.st_mode), (uint32_t)st.st_mode, (uint32_t)st.st_nlink, (uint32_t)st.st_uid,
            (uint32_t)st.st_gid, 0,
            // Devices in the 16-bit form of the saved attributes.
            (uint32_t)((major(st.st_rdev) & 0x7F) << 8 | (minor(st.st_rdev) & 0xFF)),
            (uint32_t)st.st_blocks, (uint32_t)st.st_dev, (uint32_t)st.st_ino, (uint32_t)st.st_atime,
            (uint32_t)st.st_mtime, (uint32_t)st.st_ctime, 0};
    // readlink writes no terminator. Filling the buffer with zeroes and reading at most
    // VDXPATH_MAX bytes leaves one in place.
    target.assign(VDXPATH_MAX + 1, '\0');
    if (S_ISLNK(st.st_mode)) {
        ssize_t n = readlink(path.c_str(), target.data(), VDXPATH_MAX);
        EXPECT_GT(n, 0);
        uca_set_exttype(u, EXT_SYMLINK);
        // The same path field serves both link types; the extension type set before decides that
        // it is read as a symbolic-link target.
        uca_set_hardlink_path(u, target.data());
    }
    // This has to follow the extension type. Then a link keeps its target, while a large regular
    // file gets the 64-bit extension.
    uca_set_size(u, (zt_uint64_t)st.st_size);
    Bytes b = encode(xdr_unixattr, &u->u.u_unix);
    std::free(u); // the target is ours
    return b;
}

// Sends the lstat data of real files through encoding and uca_get, then compares each accessor
// with what the stat command prints for the same path.
TEST(CattrUca, UnixAttributesOfRealFilesMatchStat) {
    std::string dir = vdxtest::scratch_dir("cattr");
    ASSERT_FALSE(dir.empty());
    const std::string reg = dir + "/file", sub = dir + "/dir", lnk = dir + "/link",
                      fifo = dir + "/fifo", big = dir + "/big";
    {
        FILE *f = fopen(reg.c_str(), "w");
        ASSERT_NE(f, nullptr);
        fputs("twelve bytes", f);
        fclose(f);
    }
    ASSERT_EQ(mkdir(sub.c_str(), 0750), 0);
    ASSERT_EQ(symlink("file", lnk.c_str()), 0);
    ASSERT_EQ(mkfifo(fifo.c_str(), 0640), 0);
    int fd = open(big.c_str(), O_CREAT | O_WRONLY, 0600);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(ftruncate(fd, 3ll << 30), 0); // sparse: no space used
    close(fd);
    // Gives the regular file a second name, so its link count is 2 and the comparison does not
    // rest on the usual 1.
    ASSERT_EQ(link(reg.c_str(), (dir + "/second").c_str()), 0);

    std::vector<std::string> paths = {reg, sub, lnk, fifo, big};
    // Device nodes of our own (the system's change their times when written
    // to); making them needs privilege, so without it only the others run.
    const struct {
        const char *name;
        mode_t type;
        unsigned maj, min;
    } nodes[] = {{"null", S_IFCHR, 1, 3},
                 {"zero", S_IFCHR, 1, 5},
                 {"loop", S_IFBLK, 7, 0},
                 {"disk", S_IFBLK, 8, 0}};
    for (const auto &n : nodes) {
        std::string node = dir + "/" + n.name;
        // The nodes need major numbers up to 0x7F and minors up to 0xFF, since the packed form
        // keeps no more. If mknod fails, the node is left out of the run.
        if (mknod(node.c_str(), n.type | 0600, makedev(n.maj, n.min)) == 0)
            paths.push_back(node);
    }
    for (const std::string &path : paths) {
        SCOPED_TRACE(path);
        struct stat st;
        // lstat describes a link itself rather than the file it leads to, as the stat command does
        // by default.
        ASSERT_EQ(lstat(path.c_str(), &st), 0);
        // stat's view first: reading a link's target below may move its
        // access time.
        std::vector<std::string> s = stat_fields(path, "%f %h %u %g %s %i %X %Y %Z %b %d %t %T %F");
        // Declared before the record and filled by block_of, which reads the link; the stat output
        // has been taken by now.
        std::string target;
        Rec r(CA_UNIX_3, block_of(path, st, target), path);
        UcaPtr u;
        ASSERT_EQ(uca_get(&r.sr, u.p), 1);
        // The format has 14 directives, and the file type at the end may split into further words,
        // so 14 is the least that a successful call gives.
        ASSERT_GE(s.size(), 14u);
        // stat prints the raw mode in hexadecimal, type bits included, hence base 16 here.
        EXPECT_EQ(uca_mode(u.p), std::stoul(s[0], nullptr, 16));
        EXPECT_EQ(uca_nlink(u.p), std::stoul(s[1]));
        EXPECT_EQ(uca_uid(u.p), std::stoul(s[2]));
        EXPECT_EQ(uca_gid(u.p), std::stoul(s[3]));
        EXPECT_EQ(uca_size(u.p), std::stoull(s[4]));
        // Inode and device numbers are saved as 32-bit words, so stat's wider values are cut to
        // the low word before comparing.
        EXPECT_EQ(uca_fileid(u.p), std::stoull(s[5]) & 0xFFFFFFFFu);
        EXPECT_EQ(uca_atime(u.p), std::stoul(s[6]));
        EXPECT_EQ(uca_mtime(u.p), std::stoul(s[7]));
        EXPECT_EQ(uca_ctime(u.p), std::stoul(s[8]));
        EXPECT_EQ(uca_blocks(u.p), std::stoull(s[9]));
        EXPECT_EQ(uca_fsid(u.p), std::stoull(s[10]) & 0xFFFFFFFFu);
        zt_uint64_t rdev = uca_rdev(u.p);
        // Undoes the packing of block_of: seven bits of major number above eight bits of minor.
        // stat prints both in hexadecimal, and files that are not devices give 0 for each.
        dev_t dev = makedev((rdev >> 8) & 0x7F, rdev & 0xFF);
        EXPECT_EQ(major(dev), std::stoul(s[11], nullptr, 16));
        EXPECT_EQ(minor(dev), std::stoul(s[12], nullptr, 16));
        // Puts the first two words of the type name together again, as in "symbolic link";
        // "directory" and "fifo" have one. An empty regular file is described in three words,
        // which gives "regular empty" here.
        const std::string kind = s[13] + (s.size() > 14 ? " " + s[14] : "");
        EXPECT_EQ(uca_is_reg(u.p), kind == "regular file" || kind == "regular empty");
        EXPECT_EQ(uca_is_dir(u.p), kind == "directory");
        EXPECT_EQ(uca_is_symlink(u.p), kind == "symbolic link");
        // The mask leaves out the flags in the high bits and compares just the file type.
        EXPECT_EQ(uca_type(u.p) & 0xFF, type_of(st.st_mode));
        if (uca_is_symlink(u.p)) {
            EXPECT_STREQ(uca_symlink_path(u.p), "file");
        }
        // A size of 3 GB needs the extension, so this file covers the path from uca_set_size
        // through the encoding and back.
        if (path == big) {
            EXPECT_EQ(uca_exttype(u.p), EXT_64BIT);
            EXPECT_EQ(uca_size(u.p), 3ull << 30);
        }
    }
    std::string cmd = "rm -rf -- '" + dir + "'";
    EXPECT_EQ(system(cmd.c_str()), 0);
}

} // namespace
