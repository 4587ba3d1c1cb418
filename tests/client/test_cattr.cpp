// Client attribute records: bytes against libtirpc's encoding of the same
// record, both directions of decoding, limits and damaged input.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "client/cattr.h"
#include "client/test_cattr_ref.h"
#include "common/xdr_bytes.h"

namespace {

using caref::Bytes;

using vdxtest::xdrbytes::cat;
using vdxtest::xdrbytes::w;
using vdxtest::xdrbytes::xstr;
// The thirteen words of a UNIX attribute record, all v.
Bytes uattr_words(uint32_t v) {
    // Thirteen words of four bytes make 52 bytes, the fixed part that precedes the extension in a
    // UNIX record.
    Bytes out;
    for (int i = 0; i < 13; i++)
        out = cat({out, w(v)});
    return out;
}

// Encodes into a buffer of 1 MiB, so a larger record fails here; the long-list test brings its own
// buffer for that reason. On failure out keeps its earlier contents.
template <class T> bool encode(bool_t (*proc)(XDR *, T *), T *obj, Bytes &out) {
    std::vector<char> buf(1 << 20);
    XDR x;
    __zent_xdrmem_create(&x, buf.data(), (u_int)buf.size(), XDR_ENCODE);
    bool ok = proc(&x, obj);
    // The stream position after encoding is the number of bytes written, so the unused rest of the
    // buffer is cut off.
    if (ok)
        out.assign(buf.begin(), buf.begin() + XDR_GETPOS(&x));
    return ok;
}

// Decodes into a zeroed record; also says whether all input was used.
template <class T>
bool decode(bool_t (*proc)(XDR *, T *), const Bytes &in, T *obj, bool *all = nullptr) {
    // The memory stream wants a writable char pointer, hence the copy. It dies with this call, so
    // decoded records must not point into it.
    std::vector<char> buf(in.begin(), in.end());
    // XDR filters allocate where they find a null pointer. Zeroing also gives release defined
    // contents when decoding stops half way.
    std::memset(obj, 0, sizeof *obj);
    XDR x;
    __zent_xdrmem_create(&x, buf.data(), (u_int)buf.size(), XDR_DECODE);
    bool ok = proc(&x, obj);
    // Set on failure too, where it merely tells whether the stream had reached its end.
    if (all != nullptr)
        *all = XDR_GETPOS(&x) == buf.size();
    return ok;
}

// Frees what the record points to, not the record itself, which in these tests lives on the stack.
template <class T> void release(bool_t (*proc)(XDR *, T *), T *obj) {
    __zent_xdr_free(reinterpret_cast<xdrproc_t>(proc), obj);
}

// Our extension from the reference's (allocated as the free pass frees).
void build_ext(const caref::Ext &r, extattr &e) {
    // Clears e without freeing, so a record that already owns memory must be released first.
    // Strings and nodes come from strdup and calloc, and the caller hands them back through
    // release.
    e = extattr{};
    e.ext_type = (exttype)r.type;
    switch (r.type) {
    case EXT_ODIR:
        // An absent list stays a null pointer. A present one needs at least one entry, because the
        // first node is allocated before the loop looks at the entries and would otherwise keep a
        // null name.
        if (r.present) {
            odirentry *first = static_cast<odirentry *>(calloc(1, sizeof(odirentry)));
            odirentry *n = first;
            for (size_t i = 0; i < r.odir.size(); i++) {
                // Appends a node and steps onto it in one statement. calloc leaves next null, so
                // the last node ends the list.
                if (i > 0)
                    n = n->next = static_cast<odirentry *>(calloc(1, sizeof(odirentry)));
                n->name = strdup(r.odir[i].first.c_str());
                for (int k = 0; k < 4; k++)
                    n->fileid.w[k] = r.odir[i].second[k];
            }
            e.ext_u.odir = first;
        }
        break;
    case EXT_SYMLINK:
    // Both link types keep just a path, so they share the path member.
    case EXT_HARDLINK:
        e.ext_u.path = strdup(r.path.c_str());
        break;
    case EXT_DIRENTRY:
        if (r.present) {
            ndirentry *first = static_cast<ndirentry *>(calloc(1, sizeof(ndirentry)));
            ndirentry *n = first;
            for (size_t i = 0; i < r.dir.size(); i++) {
                if (i > 0)
                    n = n->next = static_cast<ndirentry *>(calloc(1, sizeof(ndirentry)));
                n->name = strdup(r.dir[i].first.c_str());
                n->fileid = r.dir[i].second;
            }
            e.ext_u.dir = first;
        }
        break;
    case EXT_FILEENTRY:
        // As with the lists, a null pointer stands for an absent entry.
        if (r.present) {
            e.ext_u.fentry = static_cast<nunixfileentry *>(calloc(1, sizeof(nunixfileentry)));
            e.ext_u.fentry->w[0] = r.fentry[0];
            e.ext_u.fentry->w[1] = r.fentry[1];
        }
        break;
    case EXT_64BIT:
        e.ext_u.size64 = r.size64;
        break;
    case EXT_HARDLINK64:
        e.ext_u.hl64.path = strdup(r.path.c_str());
        e.ext_u.hl64.size64 = r.size64;
        break;
    default:
        break;
    }
}

// The reference's view of our extension.
caref::Ext view_ext(const extattr &e) {
    // Copies names and paths into strings, so the view stays valid after the record is released.
    // Members that the type does not select keep their defaults, which lets expect_same compare
    // all fields.
    caref::Ext r;
    r.type = e.ext_type;
    switch (e.ext_type) {
    case EXT_ODIR:
        // Presence is read from the pointer, the reverse of what build_ext does.
        r.present = e.ext_u.odir != nullptr;
        for (const odirentry *n = e.ext_u.odir; n; n = n->next)
            r.odir.push_back(
                {n->name, {n->fileid.w[0], n->fileid.w[1], n->fileid.w[2], n->fileid.w[3]}});
        break;
    case EXT_SYMLINK:
    case EXT_HARDLINK:
        // The path must not be null, since a std::string cannot be assigned from a null pointer.
        r.path = e.ext_u.path;
        break;
    case EXT_DIRENTRY:
        r.present = e.ext_u.dir != nullptr;
        for (const ndirentry *n = e.ext_u.dir; n; n = n->next)
            r.dir.push_back({n->name, n->fileid});
        break;
    case EXT_FILEENTRY:
        r.present = e.ext_u.fentry != nullptr;
        if (r.present)
            r.fentry = {e.ext_u.fentry->w[0], e.ext_u.fentry->w[1]};
        break;
    case EXT_64BIT:
        r.size64 = e.ext_u.size64;
        break;
    case EXT_HARDLINK64:
        r.path = e.ext_u.hl64.path;
        r.size64 = e.ext_u.hl64.size64;
        break;
    default:
        break;
    }
    return r;
}

void build_unix(const caref::Unix &r, unixattr &u) {
    u = unixattr{};
    // This array fixes which word goes to which field, from w[0] in ua_type to w[12] in ua_ctime.
    // view_unix lists the fields in the same order, so the two must change together.
    uint32_t *f[] = {&u.ua.ua_type, &u.ua.ua_mode,   &u.ua.ua_nlink, &u.ua.ua_uid,
                     &u.ua.ua_gid,  &u.ua.ua_size,   &u.ua.ua_rdev,  &u.ua.ua_blocks,
                     &u.ua.ua_fsid, &u.ua.ua_fileid, &u.ua.ua_atime, &u.ua.ua_mtime,
                     &u.ua.ua_ctime};
    for (int i = 0; i < 13; i++)
        *f[i] = r.w[i];
    // The extension allocates, so each record built here needs a matching release.
    build_ext(r.ext, u.ext);
}

caref::Unix view_unix(const unixattr &u) {
    caref::Unix r;
    r.w = {u.ua.ua_type,  u.ua.ua_mode,  u.ua.ua_nlink,  u.ua.ua_uid,  u.ua.ua_gid,
           u.ua.ua_size,  u.ua.ua_rdev,  u.ua.ua_blocks, u.ua.ua_fsid, u.ua.ua_fileid,
           u.ua.ua_atime, u.ua.ua_mtime, u.ua.ua_ctime};
    r.ext = view_ext(u.ext);
    return r;
}

// Compares field by field, so a failure names the part that differs.
void expect_same(const caref::Ext &a, const caref::Ext &b) {
    EXPECT_EQ(a.type, b.type);
    EXPECT_EQ(a.present, b.present);
    EXPECT_EQ(a.odir, b.odir);
    EXPECT_EQ(a.path, b.path);
    EXPECT_EQ(a.dir, b.dir);
    EXPECT_EQ(a.fentry, b.fentry);
    EXPECT_EQ(a.size64, b.size64);
}

// One extension of every kind the wire knows.
std::vector<std::pair<const char *, caref::Ext>> all_extensions() {
    // The order matters: the file system test takes element 7, "three entries", by index. Add new
    // cases at the end or adjust that index.
    std::vector<std::pair<const char *, caref::Ext>> v;
    caref::Ext e;
    v.push_back({"none", e});
    e = {};
    e.type = 1;
    v.push_back({"old entries absent", e});
    e.present = true;
    // Covers a name of 255 characters and an empty one with an all-zero id. The file ids are four
    // words here, against one in the newer entries.
    e.odir = {{"a", {1, 2, 3, 4}}, {std::string(255, 'o'), {0xFFFFFFFF, 0, 7, 8}}, {"", {}}};
    v.push_back({"old entries", e});
    e = {};
    e.type = 2;
    e.path = "../target/of the link";
    v.push_back({"symbolic link", e});
    // e is not reset here, but type and path are both overwritten, so nothing of the symbolic link
    // remains.
    e.type = 3;
    e.path = std::string(1024, 'p');
    v.push_back({"hard link, longest path", e});
    e = {};
    e.type = 4;
    v.push_back({"entries absent", e});
    e.present = true;
    e.dir = {{"only", 42}};
    v.push_back({"one entry", e});
    // The last id has its top bit set, so treating it as signed would show.
    e.dir = {{".", 2}, {"..", 2}, {"name with blanks", 0x80000001}};
    v.push_back({"three entries", e});
    e = {};
    e.type = 5;
    v.push_back({"file entry absent", e});
    e.present = true;
    e.fentry = {0x12345678, 0x9ABCDEF0};
    v.push_back({"file entry", e});
    e = {};
    e.type = 6;
    // 3 << 30 is 3221225472, which still fits in 32 unsigned bits: the high word is 0 and the low
    // word 0xC0000000.
    e.size64 = 3ull << 30;
    v.push_back({"64-bit size", e});
    e = {};
    e.type = 7;
    e.path = "/first/name";
    // Here both halves are filled and differ, 0xFEDCBA98 and 0x76543210, so swapped words would be
    // noticed.
    e.size64 = 0xFEDCBA9876543210ull;
    v.push_back({"hard link with 64-bit size", e});
    return v;
}

caref::Unix sample_unix(const caref::Ext &e) {
    caref::Unix u;
    for (int i = 0; i < 13; i++)
        u.w[i] = 0x01010101u * (i + 1) ^ (i % 2 ? 0x80000000u : 0);
    u.ext = e;
    return u;
}

TEST(CattrWire, UnixMatchesLibtirpcBothWays) {
    for (const auto &[what, e] : all_extensions()) {
        SCOPED_TRACE(what);
        caref::Unix r = sample_unix(e);
        Bytes ref, ours, again;
        ASSERT_TRUE(caref::enc_unix(r, ref));
        unixattr u;
        build_unix(r, u);
        // First direction: our encoding must equal the reference bytes, and below the reference
        // must read our bytes back.
        ASSERT_TRUE(encode(xdr_unixattr, &u, ours));
        EXPECT_EQ(ours, ref);
        release(xdr_unixattr, &u);

        caref::Unix back;
        ASSERT_TRUE(caref::dec_unix(ours, back));
        EXPECT_EQ(back.w, r.w);
        expect_same(back.ext, r.ext);

        unixattr d;
        bool all = false;
        // Second direction: our filter reads the reference's bytes and must use them up
        // completely.
        ASSERT_TRUE(decode(xdr_unixattr, ref, &d, &all));
        EXPECT_TRUE(all);
        caref::Unix v = view_unix(d);
        EXPECT_EQ(v.w, r.w);
        expect_same(v.ext, r.ext);
        // Encoding the decoded record again catches anything lost in decoding that the view does
        // not show.
        ASSERT_TRUE(encode(xdr_unixattr, &d, again));
        EXPECT_EQ(again, ref);
        release(xdr_unixattr, &d);
    }
}

TEST(CattrWire, FileSystemAndMacintoshMatchLibtirpc) {
    std::vector<caref::Fs> fss;
    caref::Fs f;
    // f is carried from one case to the next, so the type 3 record also holds the pair set for
    // type 2.
    f.u = sample_unix(all_extensions()[7].second);
    fss.push_back(f); // fs type 0
    f.fstype = 1;
    fss.push_back(f);
    f.fstype = 2;
    f.two = {0x11, 0x22};
    fss.push_back(f);
    f.fstype = 3;
    f.word = 0x33;
    for (int i = 0; i < 23; i++) {
        f.a[i] = 0xA0000000u + i;
        f.b[i] = 0xB0000000u + i;
    }
    fss.push_back(f);
    for (const caref::Fs &r : fss) {
        SCOPED_TRACE(r.fstype);
        Bytes ref, ours;
        ASSERT_TRUE(caref::enc_fs(r, ref));
        fsattr a{};
        build_unix(r.u, a.fa_unix);
        a.fa_ext.fs_kind = (fs_type)r.fstype;
        // The copy length is that of our array, so the reference's array must be at least as
        // large.
        std::memcpy(a.fa_ext.fs_u.two, r.two.data(), sizeof a.fa_ext.fs_u.two);
        a.fa_ext.fs_u.word = r.word;
        std::memcpy(a.fa_ext.fs_u.a, r.a.data(), sizeof a.fa_ext.fs_u.a);
        std::memcpy(a.fa_ext.fs_u.b, r.b.data(), sizeof a.fa_ext.fs_u.b);
        ASSERT_TRUE(encode(xdr_fsattr, &a, ours));
        EXPECT_EQ(ours, ref);
        release(xdr_fsattr, &a);
        caref::Fs back;
        ASSERT_TRUE(caref::dec_fs(ours, back));
        EXPECT_EQ(back.a, r.a);

        fsattr d;
        ASSERT_TRUE(decode(xdr_fsattr, ref, &d));
        Bytes again;
        ASSERT_TRUE(encode(xdr_fsattr, &d, again));
        EXPECT_EQ(again, ref);
        // The pair is given values for types 2 and 3 only, so it is compared for these alone.
        if (r.fstype >= 2) {
            EXPECT_EQ(d.fa_ext.fs_u.two[0], r.two[0]);
            EXPECT_EQ(d.fa_ext.fs_u.two[1], r.two[1]);
        }
        release(xdr_fsattr, &d);
    }

    for (const auto &[what, e] : all_extensions()) {
        SCOPED_TRACE(what);
        caref::Mac r;
        for (int i = 0; i < 11; i++)
            r.w[i] = 0x10203040u + (uint32_t)i;
        // The top bit of the 16 is set, so a signed field would read back as -16657 and fail the
        // comparison with 0xBEEF below.
        r.s = 0xBEEF;
        r.ext = e;
        Bytes ref, ours, again;
        ASSERT_TRUE(caref::enc_mac(r, ref));
        // XDR codes in units of four bytes, so the short takes a full word too.
        EXPECT_EQ(ref.size() % 4, 0u);
        macattr m{};
        // Gives the word order for the record. ma_ctime is the seventh entry, which is why it is
        // compared with r.w[6] below. The short is set separately.
        uint32_t *f2[] = {&m.ma.ma_type,   &m.ma.ma_size,  &m.ma.ma_blocks, &m.ma.ma_fsid,
                          &m.ma.ma_fileid, &m.ma.ma_mtime, &m.ma.ma_ctime,  &m.ma.ma_w[0],
                          &m.ma.ma_w[1],   &m.ma.ma_w[2],  &m.ma.ma_w[3]};
        for (int i = 0; i < 11; i++)
            *f2[i] = r.w[i];
        m.ma.ma_short = r.s;
        build_ext(e, m.ext);
        ASSERT_TRUE(encode(xdr_macattr, &m, ours));
        EXPECT_EQ(ours, ref);
        release(xdr_macattr, &m);
        caref::Mac back;
        ASSERT_TRUE(caref::dec_mac(ours, back));
        EXPECT_EQ(back.w, r.w);
        EXPECT_EQ(back.s, r.s);

        macattr d;
        ASSERT_TRUE(decode(xdr_macattr, ref, &d));
        EXPECT_EQ(d.ma.ma_short, 0xBEEF);
        EXPECT_EQ(d.ma.ma_ctime, r.w[6]);
        ASSERT_TRUE(encode(xdr_macattr, &d, again));
        EXPECT_EQ(again, ref);
        release(xdr_macattr, &d);
    }
}

TEST(CattrWire, SmallRecordsAndLayout) {
    // The extension words: type, then the value.
    unixattr u{};
    u.ua.ua_type = 1;
    u.ext.ext_type = EXT_64BIT;
    // The value needs both halves: the high word is 1 and the low word 0x80000000.
    u.ext.ext_u.size64 = 0x0000000180000000ull;
    Bytes out;
    ASSERT_TRUE(encode(xdr_unixattr, &u, out));
    ASSERT_EQ(out.size(), 13 * 4 + 4 + 8u);
    // The extension begins at byte 52, after thirteen words: type 6, then the high word, then the
    // low word. That makes 64 bytes in all.
    EXPECT_EQ(Bytes(out.begin() + 52, out.end()), cat({w(6), w(1), w(0x80000000)}));

    ounixfileid o{{1, 2, 3, 4}};
    ASSERT_TRUE(encode(xdr_ounixfileid, &o, out));
    EXPECT_EQ(out, cat({w(1), w(2), w(3), w(4)}));
    nunixfileid n{{5, 6}};
    ASSERT_TRUE(encode(xdr_nunixfileid, &n, out));
    EXPECT_EQ(out, cat({w(5), w(6)}));
    nunixfileentry fe{{7, 8}};
    ASSERT_TRUE(encode(xdr_nunixfileentry, &fe, out));
    EXPECT_EQ(out, cat({w(7), w(8)}));
    OSType t = 0x54455854;
    ASSERT_TRUE(encode(xdr_OSType, &t, out));
    EXPECT_EQ(out, w(0x54455854));

    // Name limits: at the limit codes, one more fails both ways.
    struct Lim {
        // Pairs a string filter with its longest permitted length, so both filters go through the
        // same checks.
        bool_t (*proc)(XDR *, char **);
        size_t max;
    };
    for (Lim l : {Lim{xdr_vdxfilename, VDXFILENAME_MAX}, Lim{xdr_vdxpath, VDXPATH_MAX}}) {
        std::string at(l.max, 'x'), over(l.max + 1, 'x');
        char *p = at.data();
        ASSERT_TRUE(encode(l.proc, &p, out));
        EXPECT_EQ(out, xstr(at));
        p = over.data();
        EXPECT_FALSE(encode(l.proc, &p, out));
        // Starts null so that the filter allocates the string itself.
        char *d = nullptr;
        EXPECT_FALSE(decode(l.proc, xstr(over), &d));
        // Returns whatever the filter may have allocated before it refused the length; d is then
        // used again for the decode at the limit.
        release(l.proc, &d);
        ASSERT_TRUE(decode(l.proc, xstr(at), &d));
        EXPECT_EQ(std::string(d), at);
        release(l.proc, &d);
    }
}

TEST(CattrWire, UnknownEnumerationsFailBothWays) {
    Bytes head = uattr_words(0);
    // The extension types end at 7, so 8 is the first unknown one. The other two values are -1 and
    // the largest number when read as a signed enumeration.
    for (uint32_t bad : {8u, 0xFFFFFFFFu, 0x7FFFFFFFu}) {
        SCOPED_TRACE(bad);
        unixattr u;
        EXPECT_FALSE(decode(xdr_unixattr, cat({head, w(bad)}), &u));
        release(xdr_unixattr, &u);
        caref::Unix r;
        EXPECT_FALSE(caref::dec_unix(cat({head, w(bad)}), r));
        fsattr f;
        // w(0) is an extension of type none, so the bad word lands on the file system type. Those
        // types end at 3, hence 4 in place of 8.
        EXPECT_FALSE(decode(xdr_fsattr, cat({head, w(0), w(bad == 8 ? 4 : bad)}), &f));
        release(xdr_fsattr, &f);
    }
    unixattr u{};
    // Encoding must refuse an unknown type as well, rather than write a type word that no reader
    // accepts.
    u.ext.ext_type = (exttype)9;
    Bytes out;
    EXPECT_FALSE(encode(xdr_unixattr, &u, out));
    fsattr f{};
    f.fa_ext.fs_kind = (fs_type)4;
    EXPECT_FALSE(encode(xdr_fsattr, &f, out));
}

TEST(CattrWire, DamagedInputFailsAndFreesCleanly) {
    for (const auto &[what, e] : all_extensions()) {
        SCOPED_TRACE(what);
        Bytes ref;
        ASSERT_TRUE(caref::enc_unix(sample_unix(e), ref));
        // Tries every proper prefix, from no bytes to one byte short. The cuts fall inside words,
        // names and lists, so release meets records built to varying degrees.
        for (size_t n = 0; n < ref.size(); n++) {
            unixattr u;
            EXPECT_FALSE(decode(xdr_unixattr, Bytes(ref.begin(), ref.begin() + n), &u)) << n;
            release(xdr_unixattr, &u);
        }
    }
    // Lists: a name over the limit, a huge length with nothing behind it.
    Bytes head = uattr_words(2);
    // In the first row the word after the four id words is 5, which announces another entry that
    // never comes. The second has a name of 256 characters. The third claims a path of 0xFFFFFFF0
    // bytes with none following. The fourth says a list is present and then ends.
    const Bytes bad[] = {
        cat({head, w(1), w(1), xstr("a"), w(1), w(2), w(3), w(4), w(5)}),
        cat({head, w(4), w(1), xstr(std::string(256, 'L')), w(1), w(0)}),
        cat({head, w(2), w(0xFFFFFFF0)}),
        cat({head, w(4), w(2)}),
    };
    for (const Bytes &b : bad) {
        unixattr u;
        EXPECT_FALSE(decode(xdr_unixattr, b, &u));
        release(xdr_unixattr, &u);
    }
}

TEST(CattrWire, AnyNonZeroMoreWordContinues) {
    // rpcgen's code (and libtirpc's boolean) reads any non-zero word as true.
    Bytes in = uattr_words(2);
    for (uint32_t more : {2u, 0x80000000u, 0xFFFFFFFFu}) {
        SCOPED_TRACE(more);
        unixattr u;
        // The list is entry "a" with id 7, the word under test, then entry "b" with id 8 and a
        // zero that ends it. A filter that compared the word with 1 would stop after "a".
        ASSERT_TRUE(decode(xdr_unixattr,
                           cat({in, w(4), w(1), xstr("a"), w(7), w(more), xstr("b"), w(8), w(0)}),
                           &u));
        ASSERT_NE(u.ext.ext_u.dir, nullptr);
        ASSERT_NE(u.ext.ext_u.dir->next, nullptr);
        EXPECT_STREQ(u.ext.ext_u.dir->next->name, "b");
        EXPECT_EQ(u.ext.ext_u.dir->next->fileid, 8u);
        release(xdr_unixattr, &u);
    }
}

TEST(CattrWire, LongListNeedsNoRecursion) {
    // A filter calling itself for each entry would need 200000 nested calls and could exhaust the
    // stack, in decoding, encoding or freeing.
    const size_t n = 200000;
    Bytes in = uattr_words(2);
    in = cat({in, w(4), w(1)});
    for (size_t i = 0; i < n; i++) {
        // The last word is 1 while entries follow and 0 after the last. Each entry takes 16 bytes:
        // 4 for the length, 4 for the padded name, 4 for the id and 4 for this word.
        Bytes e = cat({xstr("n"), w((uint32_t)i), w(i + 1 < n)});
        // Appending in place avoids the copy of the whole list that cat would make for each entry.
        in.insert(in.end(), e.begin(), e.end());
    }
    unixattr u;
    ASSERT_TRUE(decode(xdr_unixattr, in, &u));
    size_t count = 0;
    for (const ndirentry *e = u.ext.ext_u.dir; e; e = e->next)
        count++;
    EXPECT_EQ(count, n);
    Bytes again;
    // The input is 3200060 bytes, more than the 1 MiB buffer in encode. A buffer of exactly the
    // input's size also makes an encoding that is too long fail.
    std::vector<char> buf(in.size());
    XDR x;
    __zent_xdrmem_create(&x, buf.data(), (u_int)buf.size(), XDR_ENCODE);
    ASSERT_TRUE(xdr_unixattr(&x, &u));
    EXPECT_EQ(0, std::memcmp(buf.data(), in.data(), in.size()));
    release(xdr_unixattr, &u);
}

TEST(CattrWire, StreamsThatLendNoBufferCodeWordByWord) {
    // A counting stream lends nothing: every record still counts its bytes.
    for (const auto &[what, e] : all_extensions()) {
        // Covers every extension type, since each has its own path through the filter.
        SCOPED_TRACE(what);
        caref::Unix r = sample_unix(e);
        Bytes ref;
        ASSERT_TRUE(caref::enc_unix(r, ref));
        unixattr u;
        build_unix(r, u);
        zt_uint64_t n = 0;
        XDR x;
        xdrcount_create(&x, &n);
        ASSERT_TRUE(xdr_unixattr(&x, &u));
        // The counter holds just a number, so this checks the length; the bytes themselves are
        // compared in the tests above.
        EXPECT_EQ(n, ref.size());
        release(xdr_unixattr, &u);
    }
}

} // namespace
