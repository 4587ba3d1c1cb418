// Saving one file: each kind saved (or counted) into a memory stream and read
// back by a reader written from the record tables (header, record body,
// UNIX attribute words and extension), compared with stat of the file.
#include <gtest/gtest.h>

#include <fcntl.h>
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
#include "savestream/savefile_unix.h"
#include "savestream/savehandle.h"
#include "util/utf8.h"

using namespace vdx::savestream;

namespace {

using namespace asdftest;

// One save record as the stream holds it.
struct Rec {
    // Stays false on each early return of read_record, so a test must check it before trusting the
    // other fields.
    bool ok = false;
    uint32_t magic = 0, catype = 0;
    std::string name;
    // The attribute words in stream order. The tests rely on 0 for the kind in its low byte (1
    // regular file, 2 directory, 5 symlink), 1 mode, 3 owner, 5 size, 9 inode and 11 modification
    // time.
    uint32_t w[13] = {};
    uint32_t ext = 0;
    std::string path;               // symlink target
    uint64_t size64 = 0;            // 64-bit size extension
    std::vector<std::string> names; // directory entries
    // Data sections, or the closing words, start here, which lets a test step on to the next
    // record.
    size_t end = 0;                 // offset behind the record
};

// A cursor over big-endian words that keeps only a reference, so the bytes must outlive it.
struct Reader {
    const Bytes &s;
    size_t p;
    // Never cleared once set, so a caller can read a run of fields and check for a short stream
    // once at the end.
    bool bad = false;
    uint32_t u32() {
        if (s.size() - p < 4) {
            bad = true;
            return 0;
        }
        uint32_t v = get_be32(&s[p]);
        p += 4;
        return v;
    }
    std::string opaque() {
        uint32_t n = u32();
        if (bad || s.size() - p < n) {
            bad = true;
            return {};
        }
        std::string v(reinterpret_cast<const char *>(&s[p]), n);
        // Strings are padded to a multiple of four: a length of 5 moves the cursor by 8.
        p += (n + 3) & ~3u;
        return v;
    }
};

// Reads one record starting at offset at and gives up with ok still false when the layout is not
// one it knows.
Rec read_record(const Bytes &s, size_t at = 0) {
    Rec r;
    Reader x{s, at};
    // A record is announced by the word 1; a 0 in this place is the end section.
    if (x.u32() != 1)
        return r;
    r.magic = x.u32();
    x.u32();
    x.u32(), x.u32(), x.u32();
    // Both kinds of header carry one extra word here, with different meanings. Skipping it lets
    // the rest be read the same way.
    if (r.magic == SF_MAGIC_32)
        x.u32(); // application id
    else if (r.magic == SF_MAGIC_WRAPPED)
        x.u32(); // body length: the body follows as it would stand alone
    else
        return r;
    r.name = x.opaque();
    x.opaque(); // file id
    if (x.u32() != 0)
        return r; // no module list in these runs
    r.catype = x.u32();
    Bytes attrs;
    {
        // The attributes are a string inside the record and get a reader of their own, so offsets
        // there count from the start of the attributes.
        std::string a = x.opaque();
        attrs.assign(a.begin(), a.end());
    }
    if (x.bad)
        return r;
    r.end = x.p;
    Reader y{attrs, 0};
    for (auto &w : r.w)
        w = y.u32();
    r.ext = y.u32();
    if (r.ext == EXT_SYMLINK)
        r.path = y.opaque();
    else if (r.ext == EXT_64BIT)
        r.size64 = uint64_t{y.u32()} << 32 | y.u32();
    else if (r.ext == EXT_DIRENTRY)
        while (y.u32() == 1) {
            // Each entry is a 1, the name and one more word that is skipped. Any other word ends
            // the list, and so does a short read, which yields 0.
            r.names.push_back(y.opaque());
            y.u32();
        }
    // The attributes must be used up exactly, so an extension not handled above makes the record
    // fail if it carries any bytes.
    r.ok = !y.bad && y.p == attrs.size();
    return r;
}

// The context points at the stream, the settings and its own list head, all members of this
// object, so a Fixture must not be copied or moved.
struct Fixture {
    VecStream out{XDR_ENCODE};
    savestate ss{};
    asm_savectx ctx{};
    std::string name;
    std::string err;
    Fixture() {
        file_init();
        svrc_init();
        ca_init();
        ca_setup_func = file_ca_setup;
        ctx.xdrs = &out.x;
        ctx.settings = &ss;
        // An empty list has its tail pointer at the head, ready for the first createdirentry.
        ctx.dirtail = &ctx.dirents;
        ss.sections = 1;
        ss.stdrecover = 1;
        // This state is global to the process, so each fixture resets what an earlier test may
        // have changed.
        asm_state()->Bflg = 0;
        asm_state()->Force_magic1 = 0;
    }
    int save(const std::string &path, bool count = false) {
        // ctx.name needs a writable buffer that outlives the call, so the path is copied into the
        // member first.
        name = path;
        ctx.name = name.data();
        zt_stat_t st{};
        // The link itself is examined, not its target; the symlink test uses targets that don't
        // exist.
        EXPECT_EQ(zt_lstat(path.c_str(), &st), 0);
        // Bflag turns the save into a counting run and is put back afterwards, so the next save on
        // the same state writes data again.
        asm_state()->Bflg = count ? 1 : 0;
        testing::internal::CaptureStderr();
        int r = save_file(&ctx, &st);
        err = testing::internal::GetCapturedStderr();
        asm_state()->Bflg = 0;
        return r;
    }
};

// Returns an empty string on failure, which callers check before using the path.
std::string make(const std::string &p, size_t n) {
    int fd = open(p.c_str(), O_CREAT | O_TRUNC | O_WRONLY, 0640);
    std::string data(n, 'x');
    if (fd < 0 || write(fd, data.data(), n) != (ssize_t)n)
        return {};
    close(fd);
    return p;
}

TEST(SaveFile, RegularFileRecordMatchesStatAndDataFollows) {
    vdxtest::TempDir t;
    std::string p = make(t.file("r"), 10000);
    ASSERT_FALSE(p.empty());
    struct stat sb {};
    ASSERT_EQ(lstat(p.c_str(), &sb), 0);
    // The same file is saved with and without sections, since that setting selects both the header
    // magic and the attribute type.
    for (int sections : {1, 0}) {
        Fixture f;
        f.ss.sections = sections;
        EXPECT_EQ(f.save(p), ASM_STATUS_WELL) << f.err;
        Rec r = read_record(f.out.data);
        ASSERT_TRUE(r.ok) << sections;
        EXPECT_EQ(r.magic, sections ? SF_MAGIC_32 : SF_MAGIC_WRAPPED);
        EXPECT_EQ(r.catype, sections ? CA_UNIX_4 : CA_UNIX_3);
        EXPECT_EQ(r.name, p);
        EXPECT_EQ(r.w[0] & 0xFF, 1u);
        EXPECT_EQ(r.w[1], (uint32_t)sb.st_mode);
        EXPECT_EQ(r.w[3], (uint32_t)sb.st_uid);
        EXPECT_EQ(r.w[5], 10000u);
        EXPECT_EQ(r.w[9], (uint32_t)sb.st_ino);
        EXPECT_EQ(r.w[11], (uint32_t)sb.st_mtime);
        EXPECT_EQ(r.ext, (uint32_t)EXT_NONE);
        // Strictly more than 10000, because the data is framed and followed by closing words.
        EXPECT_GT(f.out.data.size(), r.end + 10000) << "the data follows the record";
        // The stream ends with the end of the data and the checksum word.
        const unsigned char *tail = f.out.data.data() + f.out.data.size() - 4;
        EXPECT_EQ(get_be32(tail), 0u);
    }
}

TEST(SaveFile, SymlinkIsARecordWithItsWholeTargetOrNotSaved) {
    vdxtest::TempDir t;
    // 1023 is the longest target expected to fit and 4000 is well past it. Each length gets a
    // fresh Fixture, so the output holds that link alone.
    for (size_t n : {size_t{1000}, size_t{1023}, size_t{4000}}) {
        std::string target(n, 'a');
        std::string l = t.file("l" + std::to_string(n));
        ASSERT_EQ(symlink(target.c_str(), l.c_str()), 0);
        Fixture f;
        int status = f.save(l);
        if (n <= 1023) {
            EXPECT_EQ(status, ASM_STATUS_WELL) << f.err;
            Rec r = read_record(f.out.data);
            ASSERT_TRUE(r.ok);
            EXPECT_EQ(r.w[0] & 0xFF, 5u);
            EXPECT_EQ(r.ext, (uint32_t)EXT_SYMLINK);
            EXPECT_EQ(r.path, target);
            // No data: only the end section and the checksum word follow.
            ASSERT_EQ(r.end + 12, f.out.data.size());
            EXPECT_EQ(get_be32(f.out.data.data() + r.end), 0u);
        } else {
            // The record cannot carry the target: the link is reported, not cut.
            EXPECT_EQ(status, ASM_STATUS_WARNING);
            // The failure must leave nothing behind, as half a record would spoil the stream for
            // what follows.
            EXPECT_TRUE(f.out.data.empty());
            EXPECT_NE(f.err.find("encode of file attributes for " + l + " failed!"),
                      std::string::npos)
                << f.err;
        }
    }
}

TEST(SaveFile, CountingRunAddsTheEstimates) {
    vdxtest::TempDir t;
    std::string p = make(t.file("c"), 10000);
    ASSERT_FALSE(p.empty());
    Fixture f;
    f.ss.sections = 0;
    EXPECT_EQ(f.save(p, true), ASM_STATUS_WELL) << f.err;
    EXPECT_EQ(f.ctx.records, 1u);
    EXPECT_EQ(f.ctx.hdrbytes, 8u);
    // The estimate is the 10000 bytes of the file plus 16 more.
    EXPECT_EQ(f.ctx.databytes, 10016u);
    Rec r = read_record(f.out.data);
    ASSERT_TRUE(r.ok);
    EXPECT_EQ(r.end, f.out.data.size()) << "a counting run writes no data";

    // A 5 GiB sparse file with sections: the 64-bit size in the extension.
    std::string big = t.file("big");
    int fd = open(big.c_str(), O_CREAT | O_WRONLY, 0600);
    ASSERT_GE(fd, 0);
    // Setting the length without writing gives the file its size while taking almost no disk
    // space.
    ASSERT_EQ(ftruncate(fd, off_t{5} << 30), 0);
    close(fd);
    Fixture g;
    EXPECT_EQ(g.save(big, true), ASM_STATUS_WELL) << g.err;
    Rec b = read_record(g.out.data);
    ASSERT_TRUE(b.ok);
    EXPECT_EQ(b.catype, CA_UNIX_5);
    // 5 GiB is 5368709120, more than 32 bits can hold, so the ordinary size word is filled with
    // ones and the real size travels in the extension.
    EXPECT_EQ(b.w[5], 0xFFFFFFFFu);
    EXPECT_EQ(b.ext, (uint32_t)EXT_64BIT);
    EXPECT_EQ(b.size64, uint64_t{5} << 30);
    // The header estimate is 12 here against 8 above, where sections were off.
    EXPECT_EQ(g.ctx.hdrbytes, 12u);
    EXPECT_GT(g.ctx.databytes, uint64_t{5} << 30);
}

TEST(SaveFile, DirectoryCarriesItsEntriesAndLeavesTheListEmpty) {
    vdxtest::TempDir t;
    Fixture f;
    // The entries come from the list in the context and not from the disk: the temporary directory
    // itself is empty.
    for (const char *n : {"a", "bb", "ccc"})
        ASSERT_EQ(createdirentry(&f.ctx, n, 7), ASM_STATUS_WELL);
    removedirentry(&f.ctx, "bb");
    EXPECT_EQ(f.save(t.path()), ASM_STATUS_WELL) << f.err;
    // Saving the directory uses up the list, so the context can go on to the next directory
    // without carrying old names along.
    EXPECT_EQ(f.ctx.dirents, nullptr);
    Rec r = read_record(f.out.data);
    ASSERT_TRUE(r.ok);
    EXPECT_EQ(r.w[0] & 0xFF, 2u);
    EXPECT_EQ(r.names, (std::vector<std::string>{"a", "ccc"}));
}

TEST(SaveFile, LargeDirectoryIsWrittenAsContinuationRecordsFirst) {
    vdxtest::TempDir t;
    Fixture f;
    std::vector<std::string> all;
    // By the reader's layout an entry with a name of 21 characters takes 36 bytes (flag 4, length
    // 4, padded name 24, number 4), so the thousand names come to about 35 kilobytes and have to
    // be split.
    for (int i = 0; i < 1000; ++i) {
        all.push_back("entry-name-number-" + std::to_string(i));
        ASSERT_EQ(createdirentry(&f.ctx, all.back().c_str(), (zt_uint64_t)i), ASM_STATUS_WELL);
    }
    EXPECT_EQ(f.save(t.path()), ASM_STATUS_WELL) << f.err;
    // Records in stream order: continuation records, then the directory's own.
    std::vector<Rec> recs;
    for (size_t at = 0; at < f.out.data.size();) {
        Rec r = read_record(f.out.data, at);
        ASSERT_TRUE(r.ok) << at;
        recs.push_back(r);
        at = r.end + 12; // the end section and the checksum word
    }
    ASSERT_GE(recs.size(), 3u);
    std::vector<std::string> seen;
    const Rec &own = recs.back();
    EXPECT_EQ(own.name, t.path() + "/") << "a directory is named with its final slash";
    EXPECT_EQ(own.w[0] & CA_TYPE_DIRCONT, 0u);
    // The last entry of the directory's own record is no file: it names the first continuation
    // record.
    EXPECT_EQ(own.names.back(), "/<1>/");
    // The directory's own record comes last in the stream but holds the first names, so collecting
    // starts here and the continuation records are added after it.
    seen.assign(own.names.begin(), own.names.end() - 1);
    for (size_t k = 0; k + 1 < recs.size(); ++k) {
        const Rec &c = recs[k];
        EXPECT_EQ(c.name, t.path() + "/<" + std::to_string(k + 1) + ">/");
        EXPECT_NE(c.w[0] & CA_TYPE_DIRCONT, 0u);
        // With four records, 0 to 2 are continuations and 3 is the directory's own, so k = 2 is
        // the last one and has no link to a next record.
        bool last = k + 2 == recs.size();
        auto end = c.names.end();
        if (!last) {
            EXPECT_EQ(c.names.back(), "/<" + std::to_string(k + 2) + ">/");
            --end;
        }
        seen.insert(seen.end(), c.names.begin(), end);
    }
    // Nothing may be lost, doubled or reordered across the split.
    EXPECT_EQ(seen, all);
}

TEST(SaveFile, OverlongNameIsNotSaved) {
    Fixture f;
    // One slash and 1100 letters make the 1101 that the message must report. No such file exists,
    // so the stat data is filled in by hand instead of going through save.
    std::string p = "/" + std::string(1100, 'n');
    f.name = p;
    f.ctx.name = f.name.data();
    zt_stat_t st{};
    st.st.st_mode = S_IFREG | 0644;
    testing::internal::CaptureStderr();
    EXPECT_EQ(save_file(&f.ctx, &st), ASM_STATUS_WARNING);
    std::string err = testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find("path length of 1101 too long, file not saved:"), std::string::npos);
    // Strict mode turns the same refusal from a warning into an error; in both cases the stream
    // stays empty.
    f.ctx.strict = 1;
    testing::internal::CaptureStderr();
    EXPECT_EQ(save_file(&f.ctx, &st), ASM_STATUS_ERROR);
    testing::internal::GetCapturedStderr();
    EXPECT_TRUE(f.out.data.empty());
}

} // namespace
