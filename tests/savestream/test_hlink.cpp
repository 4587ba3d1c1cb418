// Hard-link records: the record's operations, and multiply-linked files
// saved once with their other names as hard-link records.
#include "common/test_kit.h"
#include "savestream/recover.h"
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <map>
#include <string>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>
#include <vector>

#include "client/cattr.h"
#include "savestream/hlink.h"
#include "util/utf8.h"

using namespace vdx::savestream;

namespace {

std::string make_dir(const char *tag) {
    return vdxtest::scratch_dir(tag);
}

// Runs a command (arguments are our own temp paths) and gives its output.
std::string run(const std::string &command) {
    return vdxtest::tool_output(command);
}

std::string quote(const std::string &s) {
    std::string q = "'";
    for (char c : s)
        q += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return q + "'";
}

size_t list_length() {
    size_t n = 0;
    for (asm_link_info *li = Lihead; li != nullptr; li = li_get_next_func(li))
        n++;
    return n;
}

// What the save of one file made of its attributes.
struct Outcome {
    bool is_link;
    std::string target; // the hard-link path when a link
};

// Attributes as the file save builds them for a multiply-linked file: a
// UNIX record from the status record, the link buffer lent through the
// hard-link path.
class Saver {
  public:
    Saver() {
        if (ca_alloc_func == nullptr)
            ca_init();
    }
    Outcome save(const std::string &name, const zt_stat_t &st, int kind = EXT_NONE,
                 bool lend_buffer = true) {
        uca *ca = ca_alloc_func();
        unixattr &u = ca->u.u_unix;
        u.ua.ua_type = S_ISDIR(st.st.st_mode) ? 2 : 1;
        u.ua.ua_mode = st.st.st_mode & 07777;
        u.ua.ua_nlink = static_cast<uint32_t>(st.st.st_nlink);
        u.ua.ua_fileid = static_cast<uint32_t>(st.st_ino64);
        u.ua.ua_fsid = static_cast<uint32_t>(st.st.st_dev);
        std::memset(buffer, 'x', sizeof buffer);
        buffer[sizeof buffer - 1] = '\0';
        if (kind == EXT_64BIT) {
            u.ext.ext_type = EXT_64BIT;
            u.ext.ext_u.size64 = 0x123456789ull;
        } else if (lend_buffer) {
            u.ext.ext_type = static_cast<exttype>(kind);
            ca_set_hardlink_path_func(ca, buffer);
        }
        zt_stat_t copy = st;
        hlink_save_func(name.c_str(), &copy, ca);
        Outcome o{ca_is_hardlink_func(ca) != 0, ""};
        if (o.is_link) {
            o.target = ca_hardlink_path_func(ca);
        } else if (kind == EXT_64BIT) {
            EXPECT_EQ(u.ext.ext_u.size64, 0x123456789ull) << "size of a first link kept";
        } else if (lend_buffer && kind != EXT_SYMLINK) {
            EXPECT_STREQ(buffer, "") << "first name: the link path is cleared";
        }
        if (ca_hardlink_path_func(ca) == buffer)
            ca_set_hardlink_path_func(ca, nullptr); // ours, not the record's
        ca_free_func(ca);
        return o;
    }
    Outcome save(const std::string &path) {
        zt_stat_t st;
        EXPECT_EQ(zt_lstat(path.c_str(), &st), 0) << path;
        return save(path, st);
    }
    char buffer[1040];
};

zt_stat_t fake_stat(zt_uint64_t dev, zt_uint64_t ino, unsigned nlink) {
    zt_stat_t st{};
    st.st.st_mode = S_IFREG | 0644;
    st.st.st_dev = static_cast<dev_t>(dev);
    st.st.st_ino = static_cast<ino_t>(ino);
    st.st.st_nlink = nlink;
    st.st_ino64 = ino;
    return st;
}

class HardLinks : public ::testing::Test {
  protected:
    void SetUp() override {
        dir = make_dir("hlink");
        ASSERT_FALSE(dir.empty());
        asm_hlink_init();
    }
    void TearDown() override {
        hl_reset();
        std::filesystem::remove_all(dir);
    }
    std::string put(const std::string &name, const std::string &text) {
        std::string p = dir + "/" + name;
        int fd = open(p.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        EXPECT_GE(fd, 0) << p;
        EXPECT_EQ(write(fd, text.data(), text.size()), static_cast<ssize_t>(text.size()));
        close(fd);
        return p;
    }
    std::string ln(const std::string &from, const std::string &name) {
        std::string p = dir + "/" + name;
        EXPECT_EQ(run("ln " + quote(from) + " " + quote(p) + " && echo ok"), "ok\n");
        return p;
    }
    std::string dir;
    Saver saver;
};

TEST(LinkInfo, InitFillsEveryPointerWithTheFileOperations) {
    asm_hlink_init();
    EXPECT_EQ(hlink_save_func, &hl_save);
    EXPECT_EQ(hlink_create_func, &hl_create);
    EXPECT_EQ(li_alloc_func, &file_li_alloc);
    EXPECT_EQ(li_get_fileid_func, &file_li_get_fileid);
    EXPECT_EQ(li_get_fsid_func, &file_li_get_fsid);
    EXPECT_EQ(li_get_num_func, &file_li_get_num);
    EXPECT_EQ(li_get_path_func, &file_li_get_path);
    EXPECT_EQ(li_get_next_func, &file_li_get_next);
    EXPECT_EQ(li_get_next_addr_func, &file_li_get_next_addr);
    EXPECT_EQ(li_set_fileid_func, &file_li_set_fileid);
    EXPECT_EQ(li_set_fsid_func, &file_li_set_fsid);
    EXPECT_EQ(li_set_num_func, &file_li_set_num);
    EXPECT_EQ(li_set_path_func, &file_li_set_path);
    EXPECT_EQ(li_set_next_func, &file_li_set_next);
    auto *save = hlink_save_func;
    asm_hlink_init();
    EXPECT_EQ(hlink_save_func, save);
}

TEST(LinkInfo, FieldsKeepWholeSixtyFourBitValues) {
    asm_hlink_init();
    const zt_uint64_t values[] = {
        0, 1, 0xFFFFFFFFull, 0x100000000ull, 0x100000005ull, 0xFFFFFFFFFFFFFFFFull};
    asm_link_info *li = li_alloc_func();
    ASSERT_NE(li, nullptr);
    for (zt_uint64_t v : values) {
        li_set_fileid_func(li, v);
        li_set_fsid_func(li, ~v);
        EXPECT_EQ(li_get_fileid_func(li), v);
        EXPECT_EQ(li_get_fsid_func(li), ~v);
    }
    li_set_num_func(li, 70000); // beyond 16 bits: XFS allows that many links
    EXPECT_EQ(li_get_num_func(li), 70000);
    char path[] = "a/b";
    li_set_path_func(li, path);
    EXPECT_EQ(li_get_path_func(li), path);
    li_set_next_func(li, li);
    EXPECT_EQ(li_get_next_func(li), li);
    EXPECT_EQ(li_get_next_addr_func(li), &li->li_next);
    *li_get_next_addr_func(li) = nullptr; // how a record is unlinked
    EXPECT_EQ(li_get_next_func(li), nullptr);
    std::free(li);
}

TEST_F(HardLinks, FirstNameKeepsItsDataLaterNamesLinkToIt) {
    std::string a = put("a", "data");
    std::string b = ln(a, "b");
    std::string c = ln(a, "c");
    std::string stat_a = run("stat -c '%h %i %d' " + quote(a));
    EXPECT_EQ(stat_a, run("stat -c '%h %i %d' " + quote(c)));
    zt_stat_t st;
    ASSERT_EQ(zt_lstat(a.c_str(), &st), 0);
    EXPECT_EQ(stat_a, std::to_string(st.st.st_nlink) + " " + std::to_string(st.st_ino64) + " " +
                          std::to_string(st.st.st_dev) + "\n");
    ASSERT_EQ(st.st.st_nlink, 3u);

    Outcome o = saver.save(a);
    EXPECT_FALSE(o.is_link);
    ASSERT_EQ(list_length(), 1u);
    EXPECT_STREQ(li_get_path_func(Lihead), a.c_str());
    EXPECT_EQ(li_get_num_func(Lihead), 3);
    EXPECT_EQ(li_get_fileid_func(Lihead), st.st_ino64);
    EXPECT_EQ(li_get_fsid_func(Lihead), static_cast<zt_uint64_t>(st.st.st_dev));

    o = saver.save(b);
    EXPECT_TRUE(o.is_link);
    EXPECT_EQ(o.target, a);
    ASSERT_EQ(list_length(), 1u);
    EXPECT_EQ(li_get_num_func(Lihead), 2);

    o = saver.save(c);
    EXPECT_TRUE(o.is_link);
    EXPECT_EQ(o.target, a);
    EXPECT_EQ(Lihead, nullptr) << "the last link frees the record";

    // The same file met again (a new walk) starts over with its data.
    o = saver.save(c);
    EXPECT_FALSE(o.is_link);
    EXPECT_STREQ(li_get_path_func(Lihead), c.c_str());
}

TEST_F(HardLinks, AWalkOverManyLinkedFilesAgreesWithStat) {
    // Files with 1 to 4 names, met in an interleaved order.
    std::vector<std::string> order;
    std::map<std::string, std::string> first_of;
    for (int f = 0; f < 30; f++) {
        std::string base = put("f" + std::to_string(f), std::to_string(f));
        first_of[base] = base;
        order.push_back(base);
        for (int k = 1; k <= f % 4; k++) {
            std::string other = ln(base, "f" + std::to_string(f) + "_" + std::to_string(k));
            first_of[other] = base;
        }
    }
    for (int k = 1; k <= 3; k++)
        for (int f = 0; f < 30; f++)
            if (f % 4 >= k)
                order.push_back(dir + "/f" + std::to_string(f) + "_" + std::to_string(k));
    // stat's view: which names share an inode on a device, and how many links.
    std::string names;
    for (const auto &p : order)
        names += " " + quote(p);
    std::string out = run("stat -c '%h %i %d %n'" + names);
    std::map<std::string, std::string> key_of;
    std::map<std::string, unsigned> links_of;
    size_t pos = 0;
    for (const auto &p : order) {
        size_t nl = out.find('\n', pos);
        ASSERT_NE(nl, std::string::npos);
        std::string line = out.substr(pos, nl - pos);
        pos = nl + 1;
        unsigned h = 0;
        char ino[32], devno[32];
        ASSERT_EQ(sscanf(line.c_str(), "%u %31s %31s", &h, ino, devno), 3);
        key_of[p] = std::string(ino) + ":" + devno;
        links_of[p] = h;
        EXPECT_EQ(line.substr(line.size() - p.size()), p);
    }
    std::map<std::string, std::string> saved_under; // inode key -> first name
    for (const auto &p : order) {
        if (links_of[p] < 2) {
            EXPECT_EQ(first_of[p], p);
            continue;
        }
        Outcome o = saver.save(p);
        auto it = saved_under.find(key_of[p]);
        if (it == saved_under.end()) {
            EXPECT_FALSE(o.is_link) << p;
            saved_under[key_of[p]] = p;
            EXPECT_EQ(first_of[p], p);
        } else {
            EXPECT_TRUE(o.is_link) << p;
            EXPECT_EQ(o.target, it->second);
            EXPECT_EQ(o.target, first_of[p]);
        }
    }
    EXPECT_EQ(Lihead, nullptr) << "every link was met";
}

TEST_F(HardLinks, MissingLinksStayInOrderOfFirstMeeting) {
    std::vector<std::string> firsts;
    for (int f = 0; f < 5; f++) {
        std::string p = put("m" + std::to_string(f), "x");
        ln(p, "m" + std::to_string(f) + "_other");
        firsts.push_back(p);
    }
    for (int f = 4; f >= 0; f--)
        saver.save(firsts[f]);
    // Unmet other names: the records are left, oldest first.
    size_t i = 0;
    for (asm_link_info *li = Lihead; li != nullptr; li = li_get_next_func(li), i++) {
        ASSERT_LT(i, firsts.size());
        EXPECT_STREQ(li_get_path_func(li), firsts[4 - i].c_str());
        EXPECT_EQ(li_get_num_func(li), 2);
    }
    EXPECT_EQ(i, 5u);
    // Meeting the middle one's other name removes just that record.
    Outcome o = saver.save(dir + "/m2_other");
    EXPECT_TRUE(o.is_link);
    EXPECT_EQ(o.target, firsts[2]);
    std::vector<std::string> left;
    for (asm_link_info *li = Lihead; li != nullptr; li = li_get_next_func(li))
        left.push_back(li_get_path_func(li));
    EXPECT_EQ(left, (std::vector<std::string>{firsts[4], firsts[3], firsts[1], firsts[0]}));
    // The tail was not the one removed: a new record still goes last.
    saver.save(put("late", "y"), fake_stat(1, 1, 2));
    left.clear();
    for (asm_link_info *li = Lihead; li != nullptr; li = li_get_next_func(li))
        left.push_back(li_get_path_func(li));
    ASSERT_EQ(left.size(), 5u);
    EXPECT_EQ(left.back(), dir + "/late");
}

TEST_F(HardLinks, TableGrowsWithManyInodes) {
    const zt_uint64_t n = 50000;
    // Inodes clustered (as a file system hands them out) and scattered.
    auto ino_of = [](zt_uint64_t i) { return i % 2 ? 1000 + i : (i << 33) | 7; };
    for (zt_uint64_t i = 0; i < n; i++)
        ASSERT_FALSE(saver.save("n" + std::to_string(i), fake_stat(3, ino_of(i), 3)).is_link);
    ASSERT_EQ(list_length(), n);
    // Second names in reverse: every one found; records stay (one link left).
    for (zt_uint64_t i = n; i-- > 0;) {
        Outcome o = saver.save("s" + std::to_string(i), fake_stat(3, ino_of(i), 3));
        ASSERT_TRUE(o.is_link) << i;
        ASSERT_EQ(o.target, "n" + std::to_string(i));
    }
    ASSERT_EQ(list_length(), n);
    // Third names of every other file, then of the rest: removal keeps the
    // others findable.
    for (int pass = 0; pass < 2; pass++)
        for (zt_uint64_t i = pass; i < n; i += 2) {
            Outcome o = saver.save("t" + std::to_string(i), fake_stat(3, ino_of(i), 3));
            ASSERT_TRUE(o.is_link) << i;
            ASSERT_EQ(o.target, "n" + std::to_string(i));
        }
    EXPECT_EQ(Lihead, nullptr);
}

TEST_F(HardLinks, SameInodeOnOtherDevicesOrHighWordsStaysApart) {
    struct Case {
        zt_uint64_t dev, ino;
    };
    const Case cases[] = {{1, 42},
                          {2, 42},
                          {0x100000001ull, 42},
                          {1, 0x10000002Aull},
                          {1, 0xFFFFFFFF0000002Aull},
                          {makedev(259, 1), 42}};
    for (const auto &c : cases)
        EXPECT_FALSE(saver.save("first", fake_stat(c.dev, c.ino, 2)).is_link)
            << c.dev << " " << c.ino;
    ASSERT_EQ(list_length(), std::size(cases));
    int k = 0;
    for (const auto &c : cases) {
        std::string name = "first";
        Outcome o = saver.save("second" + std::to_string(k++), fake_stat(c.dev, c.ino, 2));
        EXPECT_TRUE(o.is_link);
        EXPECT_EQ(o.target, name);
    }
    EXPECT_EQ(Lihead, nullptr);
    // And a real file beside a fake one with its inode on another device.
    std::string a = put("real", "r");
    ln(a, "real2");
    zt_stat_t st;
    ASSERT_EQ(zt_lstat(a.c_str(), &st), 0);
    EXPECT_FALSE(saver.save(a).is_link);
    EXPECT_FALSE(saver.save("elsewhere", fake_stat(st.st.st_dev + 1, st.st_ino64, 2)).is_link);
    Outcome o = saver.save(dir + "/real2");
    EXPECT_TRUE(o.is_link);
    EXPECT_EQ(o.target, a);
}

TEST_F(HardLinks, NamesLongerThanAnyFixedBuffer) {
    // A real path of about 1800 bytes through nested directories.
    std::string deep = dir;
    for (int i = 0; i < 12; i++) {
        deep += "/" + std::string(140, static_cast<char>('a' + i));
        ASSERT_EQ(mkdir(deep.c_str(), 0755), 0);
    }
    std::string longname = deep + "/file";
    ASSERT_GT(longname.size(), 1040u);
    int fd = open(longname.c_str(), O_WRONLY | O_CREAT, 0644);
    ASSERT_GE(fd, 0);
    close(fd);
    std::string s1 = dir + "/s1", s2 = dir + "/s2", s3 = dir + "/s3";
    for (const auto &s : {s1, s2, s3})
        ASSERT_EQ(link(longname.c_str(), s.c_str()), 0);
    EXPECT_EQ(run("stat -c '%h' " + quote(s1)), "4\n");

    EXPECT_FALSE(saver.save(longname).is_link);
    ASSERT_NE(Lihead, nullptr);
    EXPECT_EQ(li_get_path_func(Lihead), longname) << "kept whole";
    // No record can name it: the next name is saved with its data and
    // becomes the target.
    EXPECT_FALSE(saver.save(s1).is_link);
    EXPECT_STREQ(li_get_path_func(Lihead), s1.c_str());
    Outcome o = saver.save(s2);
    EXPECT_TRUE(o.is_link);
    EXPECT_EQ(o.target, s1);
    o = saver.save(s3);
    EXPECT_TRUE(o.is_link);
    EXPECT_EQ(Lihead, nullptr);

    // A first name of exactly the wire's limit is still a target, whole.
    std::string limit(VDXPATH_MAX, 'p');
    EXPECT_FALSE(saver.save(limit, fake_stat(9, 9, 2)).is_link);
    o = saver.save("other", fake_stat(9, 9, 2));
    EXPECT_TRUE(o.is_link);
    EXPECT_EQ(o.target, limit);
    // Longer first names, with and without a lent buffer.
    std::string huge(5000, 'q');
    for (bool lend : {true, false}) {
        EXPECT_FALSE(saver.save(huge, fake_stat(10, lend, 3), EXT_NONE, lend).is_link);
        EXPECT_FALSE(saver.save("next", fake_stat(10, lend, 3), EXT_NONE, lend).is_link);
        o = saver.save("last", fake_stat(10, lend, 3), EXT_NONE, lend);
        EXPECT_TRUE(o.is_link);
        EXPECT_EQ(o.target, "next");
    }
    EXPECT_EQ(Lihead, nullptr);
}

TEST_F(HardLinks, LargeFilesAndRecordsWithoutBuffer) {
    // The extension holds the 64-bit size: never taken for a buffer; the
    // record gets its own copy of the path, freed with it (leak checker).
    EXPECT_FALSE(saver.save("big", fake_stat(4, 4, 3), EXT_64BIT).is_link);
    Outcome o = saver.save("big2", fake_stat(4, 4, 3), EXT_64BIT);
    EXPECT_TRUE(o.is_link);
    EXPECT_EQ(o.target, "big");
    o = saver.save("big3", fake_stat(4, 4, 3), EXT_NONE, false);
    EXPECT_TRUE(o.is_link);
    EXPECT_EQ(o.target, "big");
    // A hard link to a symbolic link: its record names the first name.
    EXPECT_FALSE(saver.save("sym", fake_stat(5, 5, 2), EXT_SYMLINK).is_link);
    o = saver.save("sym2", fake_stat(5, 5, 2), EXT_SYMLINK);
    EXPECT_TRUE(o.is_link);
    EXPECT_EQ(o.target, "sym");
    // A first name marked as a link beforehand still keeps its data.
    EXPECT_FALSE(saver.save("pre", fake_stat(6, 6, 2), EXT_HARDLINK).is_link);
    ASSERT_EQ(list_length(), 1u);
    EXPECT_STREQ(li_get_path_func(Lihead), "pre");
}

TEST_F(HardLinks, FilesNotTrackedAndNothingToDo) {
    zt_stat_t one = fake_stat(1, 2, 1);
    // Left alone: no buffer lent, so nothing of the caller's is read back.
    EXPECT_FALSE(saver.save("one", one, EXT_NONE, false).is_link);
    zt_stat_t d = fake_stat(1, 3, 5);
    d.st.st_mode = S_IFDIR | 0755;
    EXPECT_FALSE(saver.save("d", d, EXT_NONE, false).is_link);
    EXPECT_FALSE(saver.save("d2", d, EXT_NONE, false).is_link);
    EXPECT_EQ(Lihead, nullptr);
    // Null arguments and attributes that are not UNIX: nothing happens.
    zt_stat_t two = fake_stat(1, 4, 2);
    hl_save(nullptr, &two, nullptr);
    uca dos{};
    dos.kind = UCA_DOS;
    hl_save("dos", &two, &dos);
    hl_save("dos", nullptr, &dos);
    EXPECT_EQ(Lihead, nullptr);
}

asm_link_info *failing_alloc() {
    return nullptr;
}

TEST_F(HardLinks, AllocationFailureLosesOnlyTheLinkInformation) {
    li_alloc_func = failing_alloc;
    testing::internal::CaptureStderr();
    Outcome o = saver.save("a", fake_stat(1, 1, 2));
    std::string err = testing::internal::GetCapturedStderr();
    EXPECT_FALSE(o.is_link);
    EXPECT_NE(err.find("malloc failed, lost link information for a"), std::string::npos) << err;
    EXPECT_EQ(Lihead, nullptr);
    asm_hlink_init();
    // Saved again with its data: nothing was half-registered.
    EXPECT_FALSE(saver.save("b", fake_stat(1, 1, 2)).is_link);
}

TEST_F(HardLinks, ResetBetweenSavesFreesEverything) {
    for (int i = 0; i < 100; i++)
        saver.save("r" + std::to_string(i), fake_stat(7, i + 1, 2));
    EXPECT_EQ(list_length(), 100u);
    hl_reset();
    EXPECT_EQ(Lihead, nullptr);
    // The next save starts afresh: first names again, no stale matches.
    for (int i = 0; i < 100; i++)
        EXPECT_FALSE(saver.save("again" + std::to_string(i), fake_stat(7, i + 1, 2)).is_link);
    EXPECT_EQ(list_length(), 100u);
    Outcome o = saver.save("x", fake_stat(7, 50, 2));
    EXPECT_TRUE(o.is_link);
    EXPECT_EQ(o.target, "again49");
    hl_reset();
    hl_reset(); // twice: harmless
    EXPECT_EQ(Lihead, nullptr);
}

TEST_F(HardLinks, ListDroppedByItsReaderDoesNotLeaveStaleMatches) {
    saver.save("a", fake_stat(8, 1, 2));
    // A reader that takes the list over and frees it itself.
    for (asm_link_info *li = Lihead; li != nullptr;) {
        asm_link_info *next = li_get_next_func(li);
        std::free(li_get_path_func(li));
        std::free(li);
        li = next;
    }
    Lihead = nullptr;
    EXPECT_FALSE(saver.save("b", fake_stat(8, 2, 2)).is_link);
    EXPECT_FALSE(saver.save("c", fake_stat(8, 1, 2)).is_link) << "a's record is gone";
}

} // namespace
