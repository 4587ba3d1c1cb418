// The save driver and walk over temporary trees: every kind of file saved
// into a memory stream, listed by the independent stream reader and compared
// with what find and stat say of the same tree.
#include <gtest/gtest.h>

#include <algorithm>
#include <fcntl.h>
#include <map>
#include <set>
#include <string>
#include <pthread.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/sysmacros.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "client/asdf_test_util.h"
#include "client/cattr.h"
#include "common/test_kit.h"
#include "savestream/asdf_wrap.h"
#include "savestream/builtins.h"
#include "savestream/directive.h"
#include "savestream/extras.h"
#include "savestream/fileops.h"
#include "savestream/hlink.h"
#include "savestream/savefile_unix.h"
#include "savestream/savehandle.h"
#include "savestream/stream_reader.h"
#include "savestream/walk.h"
#include "util/ztinit.h"

using namespace vdx::savestream;

namespace {

using V = std::vector<std::string>;

struct Save {
    asdftest::VecStream out{XDR_ENCODE};
    savestate ss{};
    asm_savectx ctx{};
    idasm *mods = idalloc("uasm");
    std::string err;
    Save() {
        file_init();
        svrc_init();
        ca_init();
        asm_hlink_init();
        ctx.xdrs = &out.x;
        ctx.settings = &ss;
        ctx.asmlist = mods;
        ss.sections = 1;
        ss.stdrecover = 1;
    }
    ~Save() { idlistfree(mods); }
    int run(const V &paths) {
        std::vector<char *> argv;
        for (const std::string &p : paths)
            argv.push_back(const_cast<char *>(p.c_str()));
        argv.push_back(nullptr);
        testing::internal::CaptureStderr();
        int r = asm_save(&ctx, argv.data());
        err = testing::internal::GetCapturedStderr();
        return r;
    }
    streamread::Listing list() const { return streamread::list_stream(out.data); }
};

void put(const std::string &path, const std::string &data) {
    ASSERT_TRUE(vdxtest::write_file(path, data.data(), data.size())) << path;
}

std::string pattern(size_t n, unsigned seed) {
    std::string s(n, '\0');
    for (size_t i = 0; i < n; ++i)
        s[i] = static_cast<char>((i * 131 + seed) % 251 + 1);
    return s;
}

// Splits find's NUL-separated fields into records of `width`.
std::vector<V> find_records(const std::string &args, size_t width) {
    std::string out = vdxtest::tool_output("find " + args);
    std::vector<V> rows;
    V row;
    size_t at = 0;
    for (size_t z; (z = out.find('\0', at)) != std::string::npos; at = z + 1) {
        row.push_back(out.substr(at, z - at));
        if (row.size() == width) {
            rows.push_back(row);
            row.clear();
        }
    }
    return rows;
}

std::string quoted(const std::string &p) {
    return "'" + p + "'";
}

// A tree of every kind the walk meets. Returns the names find lists that the
// save must not carry (the symbolic link whose target a record cannot hold).
V make_tree(const std::string &root) {
    put(root + "/r", pattern(10000, 1));
    put(root + "/e", "");
    // Sparse: 1 MiB with 4 KiB of data at 512 KiB.
    {
        int fd = open((root + "/sp").c_str(), O_CREAT | O_WRONLY, 0644);
        EXPECT_GE(fd, 0);
        std::string block = pattern(4096, 7);
        EXPECT_EQ(pwrite(fd, block.data(), block.size(), 512 * 1024), 4096);
        EXPECT_EQ(ftruncate(fd, 1 << 20), 0);
        close(fd);
    }
    EXPECT_EQ(mkdir((root + "/d").c_str(), 0750), 0);
    EXPECT_EQ(mkdir((root + "/d/sub").c_str(), 0700), 0);
    EXPECT_EQ(mkdir((root + "/d/empty").c_str(), 0755), 0);
    put(root + "/d/f", pattern(70000, 3));
    put(root + "/d/sub/g", "g\n");
    EXPECT_EQ(symlink(std::string(1023, 'a').c_str(), (root + "/l1023").c_str()), 0);
    EXPECT_EQ(symlink(std::string(4000, 'b').c_str(), (root + "/l4000").c_str()), 0);
    EXPECT_EQ(symlink("d", (root + "/ldir").c_str()), 0);
    put(root + "/h1", pattern(3000, 5));
    EXPECT_EQ(link((root + "/h1").c_str(), (root + "/d/h2").c_str()), 0);
    EXPECT_EQ(mkfifo((root + "/fifo").c_str(), 0640), 0);
    put(root + "/\xc3\xbcn\xc3\xaf", "utf8");
    put(root + "/new\nline", "nl");
    return {root + "/l4000"};
}

TEST(SaveWalk, TreeIsSavedAsFindAndStatSeeIt) {
    vdxtest::TempDir t("walk");
    const std::string root = t.path();
    const V missing = make_tree(root);
    // Access times: every file and directory set back to an old time, so
    // that any read would move it (relatime moves an access time older than
    // the modification time). Symbolic links are left out: reading a
    // target moves the link's access time, and setting it back would move
    // its change time instead.
    std::vector<std::string> paths;
    for (const V &r : find_records(quoted(root) + " ! -type l -printf '%p\\0'", 1))
        paths.push_back(r[0]);
    const struct timespec old[2] = {{1500000000, 123456789}, {0, UTIME_OMIT}};
    for (const std::string &p : paths)
        ASSERT_EQ(utimensat(AT_FDCWD, p.c_str(), old, AT_SYMLINK_NOFOLLOW), 0) << p;

    Save s;
    int status = s.run({root});
    EXPECT_EQ(status, ASM_STATUS_WARNING) << s.err; // the 4000-byte target
    EXPECT_NE(s.err.find(root + "/l4000"), std::string::npos) << s.err;
    streamread::Listing l = s.list();
    ASSERT_TRUE(l.ok) << l.error;
    for (const std::string &p : paths) {
        struct stat sb {};
        ASSERT_EQ(lstat(p.c_str(), &sb), 0);
        EXPECT_EQ(sb.st_atim.tv_sec, old[0].tv_sec) << "access time moved: " << p;
        EXPECT_EQ(sb.st_atim.tv_nsec, old[0].tv_nsec) << "access time moved: " << p;
    }

    // Names: exactly what find lists, less the link that cannot be saved.
    std::set<std::string> want, got;
    const auto rows =
        find_records(quoted(root) + " -printf '%p\\0%y\\0%s\\0%m\\0%U\\0%G\\0%T@\\0%i\\0%l\\0'", 9);
    for (const V &r : rows)
        if (std::find(missing.begin(), missing.end(), r[0]) == missing.end())
            want.insert(r[0]);
    for (const auto &f : l.files) {
        EXPECT_TRUE(got.insert(f.name).second) << "saved twice: " << f.name;
    }
    EXPECT_EQ(got, want);

    const std::map<std::string, uint32_t> type_of = {{"f", 1}, {"d", 2}, {"l", 5}, {"p", 8}};
    int hardlinks = 0;
    for (const V &r : rows) {
        const streamread::File *f = l.find(r[0]);
        if (f == nullptr)
            continue;
        SCOPED_TRACE(r[0]);
        EXPECT_EQ(f->type(), type_of.at(r[1]));
        EXPECT_EQ(f->w[1] & 07777, std::stoul(r[3], nullptr, 8));
        EXPECT_EQ(f->w[3], std::stoul(r[4]));
        EXPECT_EQ(f->w[4], std::stoul(r[5]));
        EXPECT_EQ(f->w[11], std::stoul(r[6].substr(0, r[6].find('.'))));
        EXPECT_EQ(f->magic, streamread::kMagic32);
        if (r[1] == "f") {
            if (f->ext == 3) {
                ++hardlinks;
                EXPECT_TRUE(f->data.empty());
                EXPECT_TRUE(f->path == root + "/h1" || f->path == root + "/d/h2") << f->path;
                EXPECT_NE(f->path, f->name);
                continue;
            }
            EXPECT_EQ(f->size(), std::stoull(r[2]));
            EXPECT_EQ(f->data, vdxtest::read_file(r[0]));
            EXPECT_EQ(f->w[9], static_cast<uint32_t>(std::stoull(r[7])));
        } else if (r[1] == "l") {
            EXPECT_EQ(f->ext, 2u);
            EXPECT_EQ(f->path, r[8]);
            EXPECT_TRUE(f->kinds.empty()) << "a link carries no data";
        } else if (r[1] == "d") {
            // The entries: what the directory holds, ".." included.
            std::set<std::string> entries(f->names.begin(), f->names.end());
            std::set<std::string> listed = {".."};
            for (const V &c :
                 find_records(quoted(r[0]) + " -mindepth 1 -maxdepth 1 -printf '%f\\0'", 1))
                listed.insert(c[0]);
            EXPECT_EQ(entries, listed);
        }
    }
    EXPECT_EQ(hardlinks, 1) << "one name of the linked file is a link record";
    EXPECT_EQ(Lihead, nullptr) << "both names met";

    // The sparse file's zeros travel as holes, not as data.
    const streamread::File *sp = l.find(root + "/sp");
    ASSERT_NE(sp, nullptr);
    uint64_t carried = 0;
    for (uint64_t h : sp->holes)
        carried += h;
    EXPECT_GE(carried, (1u << 20) - 8192u);
    // Directories follow their contents.
    size_t at_d = 0, at_f = 0;
    for (size_t i = 0; i < l.files.size(); ++i) {
        if (l.files[i].name == root + "/d")
            at_d = i;
        if (l.files[i].name == root + "/d/f")
            at_f = i;
    }
    EXPECT_LT(at_f, at_d);
    EXPECT_EQ(l.files.back().name, root);
}

// A path that is a symbolic link to a directory is saved as the link: the
// directory behind it is not walked.
TEST(SaveWalk, SymbolicLinkArgumentIsNotFollowed) {
    vdxtest::TempDir t("link");
    const std::string r = t.path();
    ASSERT_EQ(mkdir((r + "/real").c_str(), 0755), 0);
    put(r + "/real/f", "f");
    ASSERT_EQ(symlink("real", (r + "/ln").c_str()), 0);
    Save s;
    EXPECT_EQ(s.run({r + "/ln"}), ASM_STATUS_WELL) << s.err;
    streamread::Listing l = s.list();
    ASSERT_TRUE(l.ok) << l.error;
    ASSERT_EQ(l.files.size(), 1u);
    EXPECT_EQ(l.files[0].name, r + "/ln");
    EXPECT_EQ(l.files[0].type(), 5u);
    EXPECT_EQ(l.files[0].path, "real");
}

// Each save keeps its own hard links: a name met by a later save carries
// its data, never a link to a file saved by an earlier one.
TEST(SaveWalk, HardLinksEndWithTheirSave) {
    vdxtest::TempDir t("links");
    const std::string r = t.path();
    put(r + "/one", "shared");
    ASSERT_EQ(link((r + "/one").c_str(), (r + "/two").c_str()), 0);
    for (const char *name : {"/one", "/two"}) {
        SCOPED_TRACE(name);
        Save s;
        EXPECT_EQ(s.run({r + name}), ASM_STATUS_WELL) << s.err;
        streamread::Listing l = s.list();
        ASSERT_TRUE(l.ok) << l.error;
        ASSERT_EQ(l.files.size(), 1u);
        EXPECT_EQ(l.files[0].ext, 0u) << "not a link record";
        EXPECT_EQ(l.files[0].data, "shared");
        EXPECT_EQ(Lihead, nullptr);
    }
}

// Relative paths are saved under Home; ".." is refused and the rest saved.
TEST(SaveWalk, RelativePathsBelowHome) {
    vdxtest::TempDir t("rel");
    const std::string root = t.path();
    ASSERT_EQ(mkdir((root + "/a").c_str(), 0755), 0);
    ASSERT_EQ(mkdir((root + "/a/b").c_str(), 0755), 0);
    put(root + "/a/b/x", "x");
    put(root + "/top", "t");
    ASSERT_EQ(setHome(root.c_str()), 1);
    Save s;
    char before[4096], after[4096];
    ASSERT_NE(getcwd(before, sizeof before), nullptr);
    int status = s.run({"..", "a/b/", "top"});
    ASSERT_NE(getcwd(after, sizeof after), nullptr);
    EXPECT_STREQ(after, before) << "the caller's directory is given back";
    EXPECT_EQ(status, ASM_STATUS_WARNING) << s.err;
    EXPECT_NE(s.err.find(".. is not contained below " + root + "/"), std::string::npos) << s.err;
    streamread::Listing l = s.list();
    ASSERT_TRUE(l.ok) << l.error;
    V names;
    for (const auto &f : l.files)
        names.push_back(f.name);
    ASSERT_EQ(names, (V{"a/b/x", "a/b", "top"}));
    V entries = l.files[1].names;
    std::sort(entries.begin(), entries.end());
    EXPECT_EQ(entries, (V{"..", "x"}));
}

// A file that cannot be opened is reported (status 4) and the rest saved; a
// name past the path limit is refused and the walk goes on.
TEST(SaveWalk, UnreadableFileAndOverlongPathsLeaveTheRestSaved) {
    vdxtest::TempDir t("bad");
    const std::string root = t.path();
    put(root + "/ok", "fine");
    put(root + "/locked", "secret");
    // Directories whose paths end at 1022 and 1023 bytes.
    std::string deep = root;
    while (deep.size() + 201 < 1000) {
        deep += "/" + std::string(200, 'p');
        ASSERT_EQ(mkdir(deep.c_str(), 0755), 0);
    }
    const std::string d1022 = deep + "/" + std::string(1022 - deep.size() - 1, 'y');
    const std::string d1023 = deep + "/" + std::string(1023 - deep.size() - 1, 'z');
    ASSERT_EQ(d1022.size(), 1022u);
    ASSERT_EQ(mkdir(d1022.c_str(), 0755), 0);
    ASSERT_EQ(mkdir(d1023.c_str(), 0755), 0);

    Save s;
    static std::string refused;
    refused = "locked";
    static int (*real_open)(const char *, int, mode_t);
    real_open = asm_open_func;
    asm_open_func = [](const char *p, int f, mode_t m) {
        if (refused == p) {
            errno = EACCES;
            return -1;
        }
        return real_open(p, f, m);
    };
    EXPECT_EQ(s.run({root}), ASM_STATUS_WARNING) << s.err;
    asm_open_func = real_open;
    EXPECT_NE(s.err.find("cannot open " + root + "/locked: "), std::string::npos) << s.err;
    EXPECT_NE(s.err.find("path length of 1023 too long, directory not saved:\n" + d1023),
              std::string::npos)
        << s.err;
    streamread::Listing l = s.list();
    ASSERT_TRUE(l.ok) << l.error;
    EXPECT_NE(l.find(root + "/ok"), nullptr);
    EXPECT_EQ(l.find(root + "/ok")->data, "fine");
    EXPECT_NE(l.find(d1022), nullptr);
    EXPECT_EQ(l.find(d1023), nullptr);
    EXPECT_NE(l.find(root), nullptr);
}

// With few descriptors the walk gives up its parents' handles for the time
// and finds its place again: a deep tree is saved whole.
TEST(SaveWalk, DeepTreeWithFewDescriptors) {
    vdxtest::TempDir t("deep");
    const std::string root = t.path();
    std::string p = root;
    V want = {root};
    for (int i = 0; i < 70; ++i) {
        p += "/d";
        ASSERT_EQ(mkdir(p.c_str(), 0755), 0);
        want.push_back(p);
        for (const char *leaf : {"/a", "/b", "/c"}) {
            put(p + leaf, leaf);
            want.push_back(p + leaf);
        }
    }
    struct rlimit rl {
        64, 64
    };
    ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &rl), 0);
    Save s;
    static int open_now, open_most;
    static int (*real_opendir)(const char *, void **);
    static int (*real_closedir)(void *);
    real_opendir = asm_opendir_func;
    real_closedir = asm_closedir_func;
    asm_opendir_func = [](const char *path, void **d) {
        int r = real_opendir(path, d);
        if (r == 1)
            open_most = std::max(open_most, ++open_now);
        return r;
    };
    asm_closedir_func = [](void *d) {
        --open_now;
        return real_closedir(d);
    };
    EXPECT_EQ(s.run({root}), ASM_STATUS_WELL) << s.err;
    asm_opendir_func = real_opendir;
    asm_closedir_func = real_closedir;
    EXPECT_EQ(open_now, 0);
    EXPECT_LE(open_most, 48);
    streamread::Listing l = s.list();
    ASSERT_TRUE(l.ok) << l.error;
    std::set<std::string> got;
    for (const auto &f : l.files)
        got.insert(f.name);
    EXPECT_EQ(got, std::set<std::string>(want.begin(), want.end()));
}

// A counting run writes records but no data and adds its totals.
TEST(SaveWalk, CountingRunOverATree) {
    vdxtest::TempDir t("count");
    put(t.file("a"), pattern(10000, 2));
    Save s;
    // A module that is not built in keeps the settings as they are given.
    idlistfree(s.mods);
    s.ctx.asmlist = s.mods = idalloc("plainasm");
    s.ss.sections = 0;
    asm_state()->Bflg = 1;
    EXPECT_EQ(s.run({t.path()}), ASM_STATUS_WELL) << s.err;
    asm_state()->Bflg = 0;
    EXPECT_EQ(s.ctx.records, 2u);
    EXPECT_EQ(s.ctx.databytes, 10016u);
}

} // namespace

namespace {

std::set<std::string> saved_names(const streamread::Listing &l) {
    std::set<std::string> s;
    for (const auto &f : l.files)
        s.insert(f.name);
    return s;
}

std::set<std::string> find_names(const std::string &args) {
    std::set<std::string> s;
    for (const V &r : find_records(args + " -printf '%p\\0'", 1))
        s.insert(r[0]);
    return s;
}

// Directive files at three levels pick skip and null rules, inherited ('+')
// or local; "ignore" holds for its directory only; an illegal pattern
// matches nothing. The saved names are what find gives with the same rules.
TEST(SaveWalk, DirectiveFilesAtThreeLevelsSelectWhatFindSelects) {
    vdxtest::TempDir t("rules");
    const std::string r = t.path();
    for (const char *d : {"/a", "/a/b", "/a/c", "/a/c/d", "/a/e"})
        ASSERT_EQ(mkdir((r + d).c_str(), 0755), 0);
    put(r + "/.vdx", "+skip : *.o\nnull : junk\n");
    put(r + "/a/.vdx", "+ null : *.tmp\nskip : secret\n");
    put(r + "/a/b/.vdx", "skip : big* [unclosed\n");
    put(r + "/a/c/.vdx", "ignore\n");
    put(r + "/a/c/d/.vdx", "skip : *\n");
    put(r + "/a/e/.vdx", "skip : e1\n");
    for (const char *f :
         {"/x.c", "/x.o", "/junk", "/keep", "/a/y.o", "/a/y.tmp", "/a/secret", "/a/yy", "/a/b/z.o",
          "/a/b/z.tmp", "/a/b/bigfile", "/a/b/[unclosed", "/a/b/zz", "/a/c/w.tmp", "/a/c/w.o",
          "/a/c/d/kept", "/a/e/e1", "/a/e/e2", "/a/junk"})
        put(r + f, f);
    Save s;
    EXPECT_EQ(s.run({r}), ASM_STATUS_WELL) << s.err;
    streamread::Listing l = s.list();
    ASSERT_TRUE(l.ok) << l.error;
    const std::string q = quoted(r);
    std::set<std::string> want =
        find_names(q + " ! -name '*.o' ! -path " + quoted(r + "/junk") + " ! \\( -path " +
                   quoted(r + "/a/*") + " -name '*.tmp' \\) ! -path " + quoted(r + "/a/secret") +
                   " ! -path " + quoted(r + "/a/b/big*") + " ! -path " + quoted(r + "/a/e/e1"));
    EXPECT_EQ(saved_names(l), want);
    EXPECT_NE(want.count(r + "/a/c/d/kept"), 0u) << "ignore holds below its directory";
    EXPECT_NE(want.count(r + "/a/b/[unclosed"), 0u);

    // Skipped names leave no entry; null ones keep theirs.
    auto entries = [&](const std::string &dir) {
        const streamread::File *f = l.find(dir);
        return f != nullptr ? std::set<std::string>(f->names.begin(), f->names.end())
                            : std::set<std::string>{};
    };
    EXPECT_EQ(entries(r).count("junk"), 1u);
    EXPECT_EQ(entries(r).count("x.o"), 0u);
    EXPECT_EQ(entries(r + "/a").count("secret"), 0u);
    EXPECT_EQ(entries(r + "/a").count("y.tmp"), 1u);
    EXPECT_EQ(asm_state()->Ignor, 0) << "the directory's end takes ignore back";
}

// A directory whose own rules null "." is neither read nor saved.
TEST(SaveWalk, NullRuleOnTheDirectoryItself) {
    vdxtest::TempDir t("dot");
    const std::string r = t.path();
    ASSERT_EQ(mkdir((r + "/gone").c_str(), 0755), 0);
    ASSERT_EQ(mkdir((r + "/cut").c_str(), 0755), 0);
    put(r + "/gone/.vdx", "null : .\n");
    put(r + "/cut/.vdx", "skip : .\n");
    put(r + "/gone/f", "f");
    put(r + "/cut/f", "f");
    Save s;
    EXPECT_EQ(s.run({r}), ASM_STATUS_WELL) << s.err;
    streamread::Listing l = s.list();
    ASSERT_TRUE(l.ok) << l.error;
    EXPECT_EQ(saved_names(l), (std::set<std::string>{r}));
    const streamread::File *top = l.find(r);
    ASSERT_NE(top, nullptr);
    std::set<std::string> names(top->names.begin(), top->names.end());
    EXPECT_EQ(names, (std::set<std::string>{"..", "gone"}));
}

} // namespace

namespace {

// getfacl's lines of a file: "user:1234:rwx", "default:mask::r-x", ...
std::set<std::string> getfacl_lines(const std::string &path) {
    std::set<std::string> lines;
    std::string out = vdxtest::tool_output("getfacl -n -p --omit-header " + quoted(path));
    size_t at = 0;
    for (size_t nl; (nl = out.find('\n', at)) != std::string::npos; at = nl + 1) {
        std::string line = out.substr(at, nl - at);
        if (size_t hash = line.find('#'); hash != std::string::npos)
            line = line.substr(0, hash);
        while (!line.empty() && (line.back() == ' ' || line.back() == '\t'))
            line.pop_back();
        if (!line.empty())
            lines.insert(line);
    }
    return lines;
}

// The 0x0F00 payload in getfacl's words: 12-byte entries {type, id, perm}.
std::set<std::string> acl_lines(const std::string &payload, const struct stat &sb) {
    std::set<std::string> lines;
    auto *p = reinterpret_cast<const unsigned char *>(payload.data());
    for (size_t at = 0; at + 12 <= payload.size(); at += 12) {
        const uint32_t type = streamread::be32(p + at), id = streamread::be32(p + at + 4);
        const unsigned perm = p[at + 8] << 8 | p[at + 9];
        std::string rwx = {perm & 4 ? 'r' : '-', perm & 2 ? 'w' : '-', perm & 1 ? 'x' : '-'};
        std::string prefix = type & 0x1000 ? "default:" : "";
        switch (type & 0xFFF) {
        case 0x01:
            EXPECT_EQ(id, sb.st_uid);
            lines.insert(prefix + "user::" + rwx);
            break;
        case 0x02:
            lines.insert(prefix + "user:" + std::to_string(id) + ":" + rwx);
            break;
        case 0x04:
            EXPECT_EQ(id, sb.st_gid);
            lines.insert(prefix + "group::" + rwx);
            break;
        case 0x08:
            lines.insert(prefix + "group:" + std::to_string(id) + ":" + rwx);
            break;
        case 0x10:
            lines.insert(prefix + "mask::" + rwx);
            break;
        case 0x20:
            lines.insert(prefix + "other::" + rwx);
            break;
        default:
            ADD_FAILURE() << "entry type " << type;
        }
    }
    return lines;
}

// ACLs set with setfacl travel as one 0x0F00 section that getfacl agrees
// with, flagged in the record; a file with only its mode's ACL has neither.
TEST(SaveWalk, AclSectionsAgreeWithGetfacl) {
    if (!vdxtest::have_tool("setfacl") || !vdxtest::have_tool("getfacl"))
        GTEST_SKIP() << "setfacl and getfacl are not installed";
    vdxtest::TempDir t("acl");
    const std::string r = t.path();
    put(r + "/plain", "p");
    put(r + "/named", "n");
    put(r + "/many", "m");
    ASSERT_EQ(mkdir((r + "/dir").c_str(), 0755), 0);
    int st = 0;
    vdxtest::tool_output("setfacl -m u:1234:rwx,g:55:r-x " + quoted(r + "/named") + " 2>&1", &st);
    if (st != 0)
        GTEST_SKIP() << "the file system of the test area takes no ACLs";
    std::string many;
    for (int u = 2000; u < 2096; ++u)
        many += (many.empty() ? "" : ",") + std::string("u:") + std::to_string(u) + ":r";
    vdxtest::tool_output("setfacl -m " + many + " " + quoted(r + "/many"), &st);
    ASSERT_EQ(st, 0);
    vdxtest::tool_output("setfacl -d -m u:77:rx " + quoted(r + "/dir"), &st);
    ASSERT_EQ(st, 0);

    Save s;
    EXPECT_EQ(s.run({r}), ASM_STATUS_WELL) << s.err;
    streamread::Listing l = s.list();
    ASSERT_TRUE(l.ok) << l.error;
    for (const char *name : {"/named", "/many", "/dir"}) {
        SCOPED_TRACE(name);
        const streamread::File *f = l.find(r + name);
        ASSERT_NE(f, nullptr);
        EXPECT_NE(f->w[0] & 0x20000000u, 0u);
        ASSERT_FALSE(f->kinds.empty());
        EXPECT_EQ(f->kinds[0], 0x0F00u);
        struct stat sb {};
        ASSERT_EQ(lstat((r + name).c_str(), &sb), 0);
        // The system's form always holds the mask: for an access ACL of the
        // mode alone it repeats the group's permissions.
        std::set<std::string> want = getfacl_lines(r + name);
        bool has_mask = false;
        std::string group;
        for (const std::string &x : want) {
            has_mask |= x.rfind("mask::", 0) == 0;
            if (x.rfind("group::", 0) == 0)
                group = x.substr(7);
        }
        if (!has_mask)
            want.insert("mask::" + group);
        EXPECT_EQ(acl_lines(f->acl, sb), want);
    }
    EXPECT_EQ(l.find(r + "/many")->acl.size(), 1200u) << "100 entries, read again at save";
    const streamread::File *plain = l.find(r + "/plain");
    ASSERT_NE(plain, nullptr);
    EXPECT_EQ(plain->w[0] & 0x20000000u, 0u);
    EXPECT_TRUE(plain->acl.empty());
    EXPECT_EQ(plain->data, "p");
}

} // namespace

namespace {

// Modules chosen by a directive file do their own kind of save: raw with
// and without a length, synthetic data, swap without data, mail under its
// lock, log with its marker, compression as wrapped sections.
TEST(SaveWalk, ModulesChosenByDirectivesSaveTheirWay) {
    vdxtest::TempDir t("mods");
    const std::string r = t.path();
    put(r + "/.vdx", "rawasm -L1000 : raw1\nrawasm : raw2\nbigasm -S100K : big\nswapasm : swap\n"
                     "mailasm : mbox\nlogasm : log\ncompressasm : text\nmntasm : mp\n");
    ASSERT_EQ(mkdir((r + "/mp").c_str(), 0700), 0);
    put(r + "/mp/hidden", "h");
    const std::string raw = pattern(5000, 9);
    put(r + "/raw1", raw);
    put(r + "/raw2", raw);
    put(r + "/big", "12345");
    put(r + "/swap", std::string(8192, 's'));
    put(r + "/mbox", "From a\n");
    put(r + "/log", "log line\n");
    put(r + "/text", std::string(20000, 'a'));
    Save s;
    EXPECT_EQ(s.run({r}), ASM_STATUS_WELL) << s.err;
    streamread::Listing l = s.list();
    ASSERT_TRUE(l.ok) << l.error;
    auto file = [&](const char *n) {
        const streamread::File *f = l.find(r + "/" + n);
        EXPECT_NE(f, nullptr) << n << "\n" << s.err;
        static const streamread::File none;
        return f != nullptr ? *f : none;
    };
    EXPECT_EQ(file("raw1").data, raw.substr(0, 1000));
    EXPECT_EQ(file("raw1").modules, (V{"rawasm", "-L1000"}));
    EXPECT_EQ(file("raw2").data, raw) << "no -L means no limit";
    const std::string syn = file("big").synthetic;
    ASSERT_EQ(syn.size(), 102400u);
    for (size_t at = 0; at < syn.size(); at += 4)
        ASSERT_EQ(streamread::be32(reinterpret_cast<const unsigned char *>(syn.data()) + at), at);
    EXPECT_EQ(file("big").size(), 102400u);
    const auto swapkinds = file("swap").kinds;
    EXPECT_EQ(std::count(swapkinds.begin(), swapkinds.end(), 0x0100u), 0) << "no data for swap";
    EXPECT_EQ(file("swap").size(), 8192u);
    EXPECT_EQ(file("mbox").data, "From a\n");
    EXPECT_EQ(file("mbox").modules, (V{"mailasm"}));
    EXPECT_EQ(access((r + "/mbox.lock").c_str(), F_OK), -1) << "the lock is taken back";
    EXPECT_EQ(file("log").data, "log line\n");
    ASSERT_FALSE(file("log").kinds.empty());
    EXPECT_EQ(file("log").kinds.back(), 0x1200u);
    ASSERT_FALSE(file("text").kinds.empty());
    EXPECT_EQ(file("text").kinds[0], 0x1600u) << "compressed sections";
    EXPECT_EQ(file("mp").w[1], 040755u) << "a mount point's stand-in directory";
    EXPECT_TRUE(file("mp").names.empty());
    EXPECT_EQ(l.find(r + "/mp/hidden"), nullptr);
}

// A mail file whose lock stays is saved without it after twelve waits of
// five seconds; a lock that goes away is taken.
TEST(SaveWalk, MailLockWaitsTwelveTimesAtMost) {
    vdxtest::TempDir t("mail");
    const std::string box = t.file("box");
    put(box + ".lock", "");
    static int waits;
    static std::string lock;
    lock = box + ".lock";
    waits = 0;
    zt_set_sleep_hook([](unsigned long ms) {
        EXPECT_EQ(ms, 5000u);
        ++waits;
    });
    char buf[MAIL_LOCK_SIZE];
    int waited = 0;
    EXPECT_EQ(mail_lock(box.c_str(), buf, &waited), -1);
    EXPECT_EQ(waits, 12);
    EXPECT_EQ(waited, 1);
    waits = 0;
    zt_set_sleep_hook([](unsigned long) {
        if (++waits == 2)
            unlink(lock.c_str());
    });
    int fd = mail_lock(box.c_str(), buf, &waited);
    zt_set_sleep_hook(nullptr);
    ASSERT_GE(fd, 0);
    EXPECT_EQ(waits, 2);
    EXPECT_EQ(std::string(buf), lock);
    mail_unlock(buf, fd);
    EXPECT_EQ(access(lock.c_str(), F_OK), -1);
}

// The chunked-form filters: compression gives '~' items that its recover
// mode expands, gives up on data it cannot shrink until the file ends; the
// translation XORs every byte with the key byte.
TEST(SaveWalk, FiltersWriteTheirItems) {
    auto items = [](const asdftest::Bytes &b) {
        V out;
        streamread::Cursor c{b.data(), b.size()};
        while (c.p < b.size() && c.u32() == 1)
            out.push_back(c.opaque(9000));
        return out;
    };
    *getMode() = 's';
    std::string text(8192, 'z'), noise = pattern(8192, 3);
    uint64_t x = 88172645463325252ull;
    for (char &c : noise) {
        x ^= x << 13;
        x ^= x >> 7;
        x ^= x << 17;
        c = static_cast<char>(x >> 24);
    }
    asdftest::VecStream out{XDR_ENCODE};
    EXPECT_EQ(compress_filter(&out.x, text.data(), 8192, nullptr), ASM_STATUS_WELL);
    EXPECT_EQ(compress_filter(&out.x, noise.data(), 8192, nullptr), ASM_STATUS_WELL);
    EXPECT_EQ(compress_filter(&out.x, text.data(), 8192, nullptr), ASM_STATUS_WELL);
    EXPECT_EQ(compress_filter(&out.x, nullptr, 0, nullptr), ASM_STATUS_WELL);
    EXPECT_EQ(compress_filter(&out.x, text.data(), 8192, nullptr), ASM_STATUS_WELL);
    V got = items(out.data);
    ASSERT_EQ(got.size(), 4u);
    EXPECT_EQ(got[0][0], '~');
    EXPECT_LT(got[0].size(), 1000u);
    EXPECT_TRUE(got[1] == std::string(1, '\0') + noise);
    EXPECT_TRUE(got[2] == std::string(1, '\0') + text) << "given up for the rest of the file";
    EXPECT_EQ(got[3][0], '~') << "the next file compresses again";
    *getMode() = 'r';
    asdftest::VecStream back{XDR_ENCODE};
    EXPECT_EQ(compress_filter(&back.x, got[0].data(), static_cast<u_int>(got[0].size()), nullptr),
              ASM_STATUS_WELL);
    EXPECT_TRUE(items(back.data) == V{text});
    char bad[2] = {'Q', 0};
    testing::internal::CaptureStderr();
    EXPECT_EQ(compress_filter(&back.x, bad, 2, nullptr), ASM_STATUS_ERROR);
    testing::internal::GetCapturedStderr();

    *getMode() = 'x';
    asdftest::VecStream xs{XDR_ENCODE};
    EXPECT_EQ(xlate_filter(&xs.x, noise.data(), 100, nullptr), ASM_STATUS_WELL);
    got = items(xs.data);
    ASSERT_EQ(got.size(), 1u);
    for (size_t i = 0; i < 100; ++i)
        EXPECT_EQ(static_cast<unsigned char>(got[0][i] ^ noise[i]), xlate_key.byte);
    *getMode() = 's';
}

} // namespace

namespace {

// A 3 GiB sparse file: its zeros as holes, its data at the end; a character device (as root) with
// its device number and no data.
TEST(SaveWalk, LargeSparseFileAndDeviceNode) {
    vdxtest::TempDir t("large");
    const std::string r = t.path();
    const off_t size = off_t{3} << 30;
    int fd = open((r + "/sparse").c_str(), O_CREAT | O_WRONLY, 0644);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(pwrite(fd, "tail", 4, size - 4), 4);
    close(fd);
    const bool root = geteuid() == 0;
    if (root) {
        ASSERT_EQ(mknod((r + "/cdev").c_str(), S_IFCHR | 0600, makedev(1, 3)), 0);
    }
    Save s;
    EXPECT_EQ(s.run({r}), ASM_STATUS_WELL) << s.err;
    streamread::Listing l = s.list();
    ASSERT_TRUE(l.ok) << l.error;
    const streamread::File *f = l.find(r + "/sparse");
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(f->catype, 0x92051804u) << "3 GiB still fits the 32-bit size";
    EXPECT_EQ(f->w[5], uint32_t(size));
    EXPECT_EQ(f->size(), uint64_t(size));
    EXPECT_EQ(f->length, uint64_t(size)) << "holes and data stand for the whole file";
    EXPECT_LT(s.out.data.size(), size_t{1} << 20) << "the zeros are not carried";
    if (!root)
        GTEST_SKIP() << "device nodes need root";
    const streamread::File *c = l.find(r + "/cdev");
    ASSERT_NE(c, nullptr);
    EXPECT_EQ(c->type(), 4u);
    EXPECT_EQ(c->w[6], (1u << 8) | 3u);
    EXPECT_EQ(std::count(c->kinds.begin(), c->kinds.end(), 0x0100u), 0);
}

// A file that grows while it is read gets the warning; the stream stays
// well-formed and the other files are saved.
TEST(SaveWalk, FileGrowingWhileReadIsReported) {
    vdxtest::TempDir t("grow");
    const std::string r = t.path();
    put(r + "/grows", pattern(100000, 4));
    put(r + "/other", "other");
    Save s;
    static std::string path;
    path = r + "/grows";
    static ssize_t (*real_read)(asm_handle *, void *, size_t);
    real_read = asm_read_func;
    asm_read_func = [](asm_handle *h, void *b, size_t n) {
        ssize_t got = real_read(h, b, n);
        if (h->offset == 0 && got > 0) {
            int fd = open(path.c_str(), O_WRONLY | O_APPEND);
            EXPECT_EQ(write(fd, "more", 4), 4);
            close(fd);
        }
        return got;
    };
    s.run({r});
    asm_read_func = real_read;
    EXPECT_NE(s.err.find("Warning - `" + r + "/grows' size grew during save"), std::string::npos)
        << s.err;
    streamread::Listing l = s.list();
    ASSERT_TRUE(l.ok) << l.error;
    ASSERT_NE(l.find(r + "/other"), nullptr);
    EXPECT_EQ(l.find(r + "/other")->data, "other");
    EXPECT_EQ(l.find(r + "/grows")->size(), 100000u);
}

} // namespace

namespace {

// A file system mounted below the start is recorded as an empty directory
// unless the save is told to cross mount points. Needs root (a mount
// namespace of the test's own).
TEST(SaveWalk, MountPointIsAnEmptyDirectoryUnlessCrossed) {
    if (geteuid() != 0)
        GTEST_SKIP() << "mounting needs root";
    if (unshare(CLONE_NEWNS) != 0 || mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr))
        GTEST_SKIP() << "no mount namespace: " << strerror(errno);
    vdxtest::TempDir t("mnt");
    const std::string r = t.path();
    ASSERT_EQ(mkdir((r + "/m").c_str(), 0700), 0);
    ASSERT_EQ(mount("tmpfs", (r + "/m").c_str(), "tmpfs", 0, "size=1m"), 0) << strerror(errno);
    put(r + "/m/inside", "in");
    put(r + "/outside", "out");
    for (int cross : {0, 1}) {
        SCOPED_TRACE(cross);
        asm_state()->Xflg = cross;
        Save s;
        EXPECT_EQ(s.run({r}), ASM_STATUS_WELL) << s.err;
        streamread::Listing l = s.list();
        ASSERT_TRUE(l.ok) << l.error;
        const streamread::File *m = l.find(r + "/m");
        ASSERT_NE(m, nullptr);
        EXPECT_EQ(m->type(), 2u);
        EXPECT_NE(l.find(r + "/outside"), nullptr);
        if (cross) {
            EXPECT_NE(l.find(r + "/m/inside"), nullptr);
        } else {
            EXPECT_EQ(l.find(r + "/m/inside"), nullptr);
            EXPECT_EQ(m->w[1], 040755u);
            EXPECT_EQ(m->w[5], 512u);
            EXPECT_TRUE(m->names.empty());
        }
    }
    asm_state()->Xflg = 0;
    umount((r + "/m").c_str());
}

} // namespace

namespace {

// With data-management operations supplied, a stub file gets its stub record
// as a 545-byte 0x4400 section and only its resident data, read up to the
// managed region; other files are saved whole.
TEST(SaveWalk, HsmStubRecordAndResidentData) {
    vdxtest::TempDir t("hsm");
    const std::string r = t.path();
    put(r + "/stub", pattern(10000, 6));
    put(r + "/plain", pattern(10000, 6));
    static ino_t stub_ino;
    struct stat sb {};
    ASSERT_EQ(stat((r + "/stub").c_str(), &sb), 0);
    stub_ino = sb.st_ino;
    xhsm_sid_to_ulong = [](zt_uint64_t) { return 1ul; };
    xhsm_file_is_stub = [](int fd) {
        struct stat s {};
        return fstat(fd, &s) == 0 && s.st_ino == stub_ino ? 1 : 0;
    };
    xhsm_file_query = [](int, hsm_bfid *b, hsm_region *g) {
        std::snprintf(b->hb_text1, sizeof b->hb_text1, "%s", "bfid-one");
        std::snprintf(b->hb_text2, sizeof b->hb_text2, "%s", "server-two");
        b->hb_words[0] = 11, b->hb_words[1] = 22, b->hb_words[2] = 33;
        g->rg_offset = 4096;
        g->rg_size = 5904;
        return 0;
    };
    Save s;
    EXPECT_EQ(s.run({r}), ASM_STATUS_WELL) << s.err;
    xhsm_sid_to_ulong = nullptr;
    xhsm_file_is_stub = nullptr;
    xhsm_file_query = nullptr;
    streamread::Listing l = s.list();
    ASSERT_TRUE(l.ok) << l.error;
    const streamread::File *stub = l.find(r + "/stub");
    ASSERT_NE(stub, nullptr);
    ASSERT_FALSE(stub->kinds.empty());
    EXPECT_EQ(stub->kinds[0], 0x4400u);
    EXPECT_EQ(stub->data, pattern(10000, 6).substr(0, 4096)) << "resident data only";
    EXPECT_EQ(l.find(r + "/plain")->data, pattern(10000, 6));
    // The record, at its offsets in the section.
    const std::vector<unsigned char> &b = s.out.data;
    std::string rec;
    for (size_t at = 0; at + 8 <= b.size(); at += 4)
        if (streamread::be32(&b[at]) == 0x4400 && streamread::be32(&b[at + 4]) == 545) {
            rec.assign(reinterpret_cast<const char *>(&b[at + 8]), 545);
            break;
        }
    ASSERT_EQ(rec.size(), 545u);
    auto *p = reinterpret_cast<const unsigned char *>(rec.data());
    EXPECT_STREQ(rec.c_str(), "bfid-one");
    EXPECT_STREQ(rec.c_str() + 256, "server-two");
    EXPECT_EQ(streamread::be32(p + 512), 11u);
    EXPECT_EQ(streamread::be32(p + 520), 33u);
    EXPECT_EQ(streamread::be32(p + 532), 5904u);
    EXPECT_EQ(streamread::be32(p + 540), 4096u);
    EXPECT_EQ(p[544], 0);
}

} // namespace

#if defined(__SANITIZE_ADDRESS__)
#define VDX_TEST_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define VDX_TEST_ASAN 1
#endif
#endif

namespace {

// The deepest tree the path limit allows (one-letter directories up to 1022
// bytes) is walked on a thread with a 512 KiB stack: the walk's depth is
// bounded by the path limit and each level stays small.
TEST(SaveWalk, DeepestPathOnASmallStack) {
    vdxtest::TempDir t("deepest");
    std::string p = t.path();
    size_t levels = 0;
    while (p.size() + 2 <= 1022) {
        p += "/d";
        ASSERT_EQ(mkdir(p.c_str(), 0755), 0);
        ++levels;
    }
    put(p + "/leaf", "x");
    static Save *s;
    Save save;
    s = &save;
    static std::string root;
    root = t.path();
    static int status;
    pthread_attr_t attr;
    pthread_attr_init(&attr);
#ifdef VDX_TEST_ASAN
    const size_t stack = 4096 * 1024; // the sanitizer's frames are several times larger
#else
    const size_t stack = 512 * 1024;
#endif
    pthread_attr_setstacksize(&attr, stack);
    pthread_t th;
    ASSERT_EQ(pthread_create(
                  &th, &attr,
                  [](void *) -> void * {
                      status = s->run({root});
                      return nullptr;
                  },
                  nullptr),
              0);
    pthread_join(th, nullptr);
    pthread_attr_destroy(&attr);
    EXPECT_EQ(status, ASM_STATUS_WARNING) << "the leaf's path passes the limit";
    EXPECT_NE(save.err.find("path length of " + std::to_string(p.size() + 5) +
                            " too long, file not saved"),
              std::string::npos)
        << save.err.substr(0, 300);
    streamread::Listing l = save.list();
    ASSERT_TRUE(l.ok) << l.error;
    EXPECT_EQ(l.files.size(), levels + 1) << "every directory, the leaf refused";
    EXPECT_NE(l.find(p), nullptr);
}

} // namespace
