// Recover of saved trees: trees saved with save_file and recovered into an
// empty directory compare equal by diff, stat and du (and with tar's copy of
// the same tree); recovered files are private until finished and the
// creation mask is restored; hostile names never land outside the
// destination; broken streams end with status 5.
#include "savestream/recover_kit.h"

#include <cerrno>
#include <csignal>
#include <functional>
#include <random>
#include <sys/sysmacros.h>

#include "savestream/asdf_engine.h"

using namespace rkit;
using namespace vdx::savestream;

namespace {

// The scratch paths are pasted into shell commands, so quotes in them are closed, escaped and
// reopened to keep each path a single word.
std::string sh_quote(const std::string &s) {
    std::string o = "'";
    for (char c : s) {
        if (c == '\'')
            o += "'\\''";
        else
            o += c;
    }
    return o + "'";
}

bool put(const std::string &p, const std::string &data, mode_t mode) {
    if (!vdxtest::write_file(p, data.data(), data.size()))
        return false;
    // The mode is set after the data is written: the creation mask would narrow it at creation,
    // and a write by an ordinary user may clear the set-id bits.
    return chmod(p.c_str(), mode) == 0;
}

// A tree with every kind the Unix module recovers.
void make_tree(const std::string &s) {
    ASSERT_EQ(mkdir((s + "/d").c_str(), 0750), 0);
    ASSERT_EQ(mkdir((s + "/d/e").c_str(), 0700), 0);
    ASSERT_EQ(mkdir((s + "/sticky").c_str(), 0755), 0);
    // mkdir applies the creation mask, so the full 01777 needs a chmod of its own.
    ASSERT_EQ(chmod((s + "/sticky").c_str(), 01777), 0);
    ASSERT_TRUE(put(s + "/empty", "", 0644));
    ASSERT_TRUE(put(s + "/ro", "read only\n", 0444));
    ASSERT_TRUE(put(s + "/exec", "#!/bin/sh\n", 0755));
    ASSERT_TRUE(put(s + "/suid", std::string(5000, 's'), 04755));
    ASSERT_TRUE(put(s + "/sgid", "g", 02711));
    ASSERT_TRUE(put(s + "/d/e/deep", std::string(70000, 'q'), 0600));
    asdftest::Bytes pat = asdftest::pattern(300000, 7);
    ASSERT_TRUE(put(s + "/d/big", std::string(pat.begin(), pat.end()), 0640));
    // A hole of 1 MiB between two data runs.
    int fd = open((s + "/sparse").c_str(), O_CREAT | O_WRONLY, 0644);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(pwrite(fd, "head", 4, 0), 4);
    // The second run starts at 1048576 + 4, leaving bytes 4 to 1048579 unwritten. The file is
    // 1048584 bytes long with only eight bytes of data.
    ASSERT_EQ(pwrite(fd, "tail", 4, (1 << 20) + 4), 4);
    close(fd);
    ASSERT_EQ(symlink("d/big", (s + "/link").c_str()), 0);
    ASSERT_EQ(symlink("/nonexistent/target", (s + "/dangling").c_str()), 0);
    ASSERT_EQ(mkfifo((s + "/fifo").c_str(), 0620), 0);
    ASSERT_TRUE(put(s + "/h1", "three links\n", 0640));
    // All three names share one inode, so its link count is 3 and recover has to link the later
    // two instead of making new files.
    ASSERT_EQ(link((s + "/h1").c_str(), (s + "/d/h2").c_str()), 0);
    ASSERT_EQ(link((s + "/h1").c_str(), (s + "/d/e/h3").c_str()), 0);
    // Giving files away and making device nodes need root, so an ordinary user tests a smaller
    // tree.
    if (geteuid() == 0) {
        ASSERT_TRUE(put(s + "/owned", "not root's\n", 04750));
        ASSERT_EQ(chown((s + "/owned").c_str(), 1234, 5678), 0);
        ASSERT_EQ(chmod((s + "/owned").c_str(), 04750), 0); // chown cleared it
        ASSERT_EQ(mknod((s + "/chr").c_str(), S_IFCHR | 0600, makedev(1, 3)), 0);
        ASSERT_EQ(lchown((s + "/link").c_str(), 1234, 5678), 0);
    }
    // Distinct times, set last (contents first).
    std::vector<std::string> all;
    list_tree(s, all);
    time_t t = 1600000000;
    for (const std::string &p : all) {
        // Access and modification times differ by 7 seconds and entries by 1000, so a swapped
        // field or a time taken from the neighbouring entry shows up. The first entry is modified
        // at 1600000007, the next at 1600001007.
        struct timespec ts[2] = {{t, 0}, {t + 7, 0}};
        // Without the no-follow flag the call would fail on the dangling link and would change the
        // target of the other one.
        utimensat(AT_FDCWD, p.c_str(), ts, AT_SYMLINK_NOFOLLOW);
        t += 1000;
    }
}

void expect_same(const std::map<std::string, Entry> &a, const std::map<std::string, Entry> &b,
                 const std::string &what, bool holes = true) {
    // Equal counts, together with finding every name of a in b below, prove that both trees hold
    // the same names.
    ASSERT_EQ(a.size(), b.size()) << what;
    for (const auto &[name, e] : a) {
        auto it = b.find(name);
        ASSERT_NE(it, b.end()) << what << ": " << name << " missing";
        const Entry &f = it->second;
        EXPECT_EQ(e.mode, f.mode) << what << ": mode of " << name;
        EXPECT_EQ(e.nlink, f.nlink) << what << ": links of " << name;
        // The size of a directory depends on how the filesystem stores its entries, so it is not
        // compared.
        if (!S_ISDIR(e.mode)) {
            EXPECT_EQ(e.size, f.size) << what << ": size of " << name;
        }
        if (!S_ISLNK(e.mode)) {
            EXPECT_EQ(e.mtime, f.mtime) << what << ": mtime of " << name;
        }
        EXPECT_EQ(e.link, f.link) << what << ": target of " << name;
        if (geteuid() == 0) { // owners need root
            EXPECT_EQ(e.uid, f.uid) << what << ": owner of " << name;
            EXPECT_EQ(e.gid, f.gid) << what << ": group of " << name;
        }
        if (S_ISREG(e.mode) && holes) {
            // The limit is one-sided: b may use fewer blocks than a, or up to eight more, since
            // allocation varies a little. A hole filled with zeros would go far beyond that.
            EXPECT_LE(f.blocks, e.blocks + 8) << what << ": blocks of " << name;
        }
    }
}

// Members are initialised in the order they are declared, so t has to come before the paths built
// from it. The outside directory sits beside dst, which is where a name such as "/S/../outside/x"
// would land if the dots were followed after relocation.
struct Dirs {
    vdxtest::TempDir t{"rec"};
    std::string src = t.file("src"), dst = t.file("dst"), out = t.file("outside");
    Dirs() {
        mkdir(src.c_str(), 0755);
        mkdir(dst.c_str(), 0755);
        mkdir(out.c_str(), 0755);
    }
};

} // namespace

TEST(Recover, TreeRoundTripEqualsOriginalAndTarCopy) {
    for (int sections : {1, 0}) {
        Dirs d;
        make_tree(d.src);
        // A failed ASSERT inside make_tree returns only from that function, so the test has to
        // stop itself here.
        if (HasFatalFailure())
            return;
        TreeSaver s(sections);
        ASSERT_EQ(s.save_tree(d.src), ASM_STATUS_WELL) << s.err;
        RecoverRun run;
        run.from = d.src;
        run.to = d.dst;
        std::string err;
        ASSERT_EQ(recover_bytes(s.out.data, run, &err), ASM_STATUS_WELL) << err;
        int st = 0;
        // diff cannot compare the contents of the fifo and the device and would report them, so
        // they are left to the snapshots. With --no-dereference it compares the links themselves,
        // which also lets the dangling one pass.
        std::string diff =
            vdxtest::tool_output("diff -r --no-dereference -x fifo -x chr " + sh_quote(d.src) +
                                     " " + sh_quote(d.dst) + " 2>&1",
                                 &st);
        EXPECT_EQ(st, 0) << diff;
        auto orig = snapshot(d.src), ours = snapshot(d.dst);
        expect_same(orig, ours, sections ? "sections" : "chunks", sections != 0);
        // The hole stays a hole (the chunked form carries no holes).
        if (sections) {
            EXPECT_LT(ours["/sparse"].blocks, 64) << "blocks " << ours["/sparse"].blocks;
        }
        if (vdxtest::have_tool("tar")) {
            std::string tarred = d.t.file("tar");
            mkdir(tarred.c_str(), 0755);
            vdxtest::tool_output("tar -C " + sh_quote(d.src) + " -cSf - . | tar -C " +
                                 sh_quote(tarred) + " -xpf - 2>&1");
            // tar's copy is the reference here, so our tree may use at most eight blocks per file
            // more than tar's. The block check is off for the chunked form, which writes holes out
            // as data.
            expect_same(snapshot(tarred), ours, "beside tar", sections != 0);
        }
    }
}

TEST(Recover, RegularFileIsPrivateUntilOwnerThenModeAreSet) {
    if (geteuid() != 0)
        GTEST_SKIP() << "needs root to give files away";
    Dirs d;
    ASSERT_TRUE(put(d.src + "/f", std::string(20000, 'z'), 04755));
    ASSERT_EQ(chown((d.src + "/f").c_str(), 1234, 5678), 0);
    // The chown clears the set-id bits of an executable file, so the mode is set again after it,
    // this time with both bits.
    ASSERT_EQ(chmod((d.src + "/f").c_str(), 06755), 0);
    TreeSaver s;
    ASSERT_EQ(s.save_tree(d.src), ASM_STATUS_WELL) << s.err;
    // Every write sees the file 0600 and root's.
    static std::vector<std::pair<mode_t, uid_t>> seen;
    // Both variables are static because the hook is a lambda without captures, as a plain function
    // pointer requires.
    static ssize_t (*real)(asm_handle *, const void *, size_t) = nullptr;
    file_init();
    // The pointer is read after file_init, so real holds whatever that call leaves there, and the
    // hook is put in place last.
    real = asm_write_func;
    asm_write_func = [](asm_handle *h, const void *b, size_t n) -> ssize_t {
        struct stat st;
        if (fstat(h->fd, &st) == 0)
            seen.emplace_back(st.st_mode & 07777, st.st_uid);
        return real(h, b, n);
    };
    mode_t old = umask(022);
    RecoverRun run;
    run.from = d.src;
    run.to = d.dst;
    std::string err;
    EXPECT_EQ(recover_bytes(s.out.data, run, &err), ASM_STATUS_WELL) << err;
    // umask returns the mask it replaces, so this one call checks that recover put 022 back and
    // also restores the mask from before the test.
    EXPECT_EQ(umask(old), 022) << "the creation mask is restored";
    asm_write_func = real;
    // With an empty list the loop below would pass without checking anything, for example if the
    // hook had never been called.
    ASSERT_FALSE(seen.empty());
    for (auto [m, u] : seen) {
        EXPECT_EQ(m, 0600u);
        EXPECT_EQ(u, 0u);
    }
    struct stat st;
    ASSERT_EQ(stat((d.dst + "/f").c_str(), &st), 0);
    // A mode set before the owner would lose these bits in the chown, so finding them shows that
    // the mode came last.
    EXPECT_EQ(st.st_mode & 07777, 06755u) << "set-id bits survive the chown";
    EXPECT_EQ(st.st_uid, 1234u);
    EXPECT_EQ(st.st_gid, 5678u);
    // A file the host creates afterwards gets its own mask.
    int fd = open(d.t.file("later").c_str(), O_CREAT | O_WRONLY, 0666);
    ASSERT_GE(fd, 0);
    close(fd);
    ASSERT_EQ(stat(d.t.file("later").c_str(), &st), 0);
    // The mask in force is again the one the process started with. 0666 becomes 0644 under 022, so
    // the test expects to be started with that mask.
    EXPECT_EQ(st.st_mode & 0777, 0644u);
}

TEST(Recover, EndHeaderFirstRecoversNothing) {
    StreamWriter w;
    w.finish();
    RecoverRun run;
    EXPECT_EQ(recover_bytes(w.b, run), ASM_STATUS_WELL);
}

TEST(Recover, PrefixesAndRelocationMatchAtSlashBoundaries) {
    Dirs d;
    StreamWriter w;
    for (const char *n : {"/S/a/b", "/S/a/b/x", "/S/a/bc", "/S/a/b/y/z", "/Sx/a/b/q"})
        w.file(n, std::string("data of ") + n);
    w.finish();
    RecoverRun run;
    run.from = "/S";
    run.to = d.dst;
    // The prefix selects "/S/a/b" and the names below it. "/S/a/bc" merely starts with the same
    // letters, and "/Sx/a/b/q" lies in another tree, so both are passed over.
    run.prefixes = {"/S/a/b"};
    std::string err;
    // The names below "/S/a/b" are selected but cannot be made, and that raises the status to a
    // warning.
    EXPECT_EQ(recover_bytes(w.b, run, &err), ASM_STATUS_WARNING) << err;
    auto m = snapshot(d.dst);
    std::vector<std::string> names;
    for (auto &[n, e] : m)
        if (S_ISREG(e.mode))
            names.push_back(n);
    // "/S/a/b" is a file here, so "/S/a/b/x" cannot be made below it.
    EXPECT_EQ(names, (std::vector<std::string>{"/a/b"})) << err;
    EXPECT_EQ(access("/Sx", F_OK), -1);

    // Relocating "/S" leaves "/Sx/..." alone: it lies outside the target and
    // is refused rather than written to its saved place.
    Dirs e;
    StreamWriter v;
    v.file("/Sx/q", "x");
    v.file("/S/k", "k");
    v.finish();
    run.to = e.dst;
    run.prefixes.clear();
    // Refusing a name outside the target prints a message but does not raise the status, unlike
    // the failure above.
    EXPECT_EQ(recover_bytes(v.b, run, &err), ASM_STATUS_WELL);
    EXPECT_EQ(vdxtest::read_file(e.dst + "/k"), "k");
    EXPECT_EQ(access("/Sx", F_OK), -1);
    EXPECT_NE(err.find("outside the relocation target"), std::string::npos) << err;
}

TEST(Recover, HostileNamesStayInsideTheDestination) {
    // The fixed seed gives the same rounds on each run, so a failing round number can be
    // reproduced.
    std::mt19937 rng(12345);
    for (int round = 0; round < 40; ++round) {
        Dirs d;
        ASSERT_TRUE(put(d.out + "/victim", "precious", 0644));
        auto before = snapshot(d.out);
        std::string O = d.out;
        // Building blocks: hostile names and link targets.
        std::vector<std::function<void(StreamWriter &)>> steps = {
            [&](StreamWriter &w) { w.file("/S/../outside/x", "escaped"); },
            [&](StreamWriter &w) { w.file("/S/a/../../outside/victim", "overwritten"); },
            [&](StreamWriter &w) { w.file(O + "/abs", "absolute"); },
            [&](StreamWriter &w) { w.file("/S/..", "dots"); },
            [&](StreamWriter &w) { w.symlink("/S/l", O); },
            [&](StreamWriter &w) { w.symlink("/S/m", "../outside"); },
            [&](StreamWriter &w) { w.file("/S/l/victim", "through link"); },
            [&](StreamWriter &w) { w.file("/S/m/new", "through link"); },
            [&](StreamWriter &w) { w.dir("/S/l/"); },
            [&](StreamWriter &w) { w.dir("/S/m/sub/"); },
            [&](StreamWriter &w) { w.hardlink("/S/h", O + "/victim"); },
            [&](StreamWriter &w) { w.hardlink("/S/h2", "/S/../outside/victim"); },
            [&](StreamWriter &w) { w.hardlink("/S/l/h3", "/S/ok"); },
            [&](StreamWriter &w) { w.hardlink("/S/h4", "/S/l/victim"); },
            [&](StreamWriter &w) { w.file("/S/ok", "fine"); },
            [&](StreamWriter &w) { w.file("/S/sub/ok2", "fine"); },
        };
        StreamWriter w;
        // Each round takes 3 to 12 steps, with repeats allowed. A link may therefore come before
        // or after the names that go through it, and may be replaced in between.
        int n = 3 + (int)(rng() % 10);
        for (int i = 0; i < n; ++i)
            steps[rng() % steps.size()](w);
        w.finish();
        RecoverRun run;
        run.from = "/S";
        run.to = d.dst;
        run.iflg = (rng() & 1) ? 'Y' : 'R';
        std::string err;
        int r = recover_bytes(w.b, run, &err);
        // Refusing a hostile name may or may not count as a warning, but it must not end the run
        // with an error.
        EXPECT_LE(r, ASM_STATUS_WARNING) << err;
        auto after = snapshot(d.out);
        ASSERT_EQ(after.size(), before.size()) << "round " << round << ": " << err;
        EXPECT_EQ(vdxtest::read_file(O + "/victim"), "precious") << round << ": " << err;
        // A hard link made inside the destination would leave the contents of the victim as they
        // were. It shows only in the link count.
        EXPECT_EQ(after["/victim"].nlink, 1u) << round;
        EXPECT_EQ(access(d.t.file("x").c_str(), F_OK), -1);
    }
}

TEST(Recover, SymlinkInStreamNeverRedirectsALaterWriteInPlace) {
    // No relocation: the names are the destination's own.
    Dirs d;
    ASSERT_TRUE(put(d.out + "/victim", "precious", 0644));
    StreamWriter w;
    // The first record plants a link to the outside directory, and the next three use its name as
    // a directory. Only "fine" keeps clear of it, and its recovery shows that the run goes on
    // after the refusals.
    w.symlink(d.dst + "/l", d.out);
    w.file(d.dst + "/l/victim", "through link");
    w.file(d.dst + "/l/new", "through link");
    w.dir(d.dst + "/l/");
    w.file(d.dst + "/fine", "fine");
    w.finish();
    RecoverRun run;
    run.iflg = 'Y';
    std::string err;
    // The directory record is not opened through the link: a warning.
    EXPECT_EQ(recover_bytes(w.b, run, &err), ASM_STATUS_WARNING) << err;
    EXPECT_EQ(vdxtest::read_file(d.out + "/victim"), "precious");
    EXPECT_EQ(access((d.out + "/new").c_str(), F_OK), -1);
    EXPECT_EQ(vdxtest::read_file(d.dst + "/fine"), "fine");
    struct stat st;
    ASSERT_EQ(stat(d.out.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0755u) << "the link's directory record did not touch it";
    EXPECT_NE(err.find("passes through the symbolic link"), std::string::npos) << err;

    // While relocating, an existing link below the target is not passed
    // either.
    Dirs g;
    // This link exists before the run starts, so watching for links made from the stream would not
    // be enough: the path on disk has to be checked.
    ASSERT_EQ(symlink(g.out.c_str(), (g.dst + "/pre").c_str()), 0);
    StreamWriter u;
    u.file("/S/pre/planted", "through link");
    u.file("/S/ok", "ok");
    u.finish();
    RecoverRun reloc;
    reloc.from = "/S";
    reloc.to = g.dst;
    EXPECT_EQ(recover_bytes(u.b, reloc, &err), ASM_STATUS_WELL) << err;
    EXPECT_EQ(access((g.out + "/planted").c_str(), F_OK), -1);
    EXPECT_EQ(vdxtest::read_file(g.dst + "/ok"), "ok");

    // A saved file whose own name is an existing link is replaced, not
    // written through.
    Dirs e;
    ASSERT_TRUE(put(e.out + "/victim", "precious", 0644));
    ASSERT_EQ(symlink((e.out + "/victim").c_str(), (e.dst + "/f").c_str()), 0);
    StreamWriter v;
    v.file(e.dst + "/f", "new");
    v.finish();
    // The run still has no relocation, so the record's full name leads straight to the existing
    // link.
    EXPECT_EQ(recover_bytes(v.b, run, &err), ASM_STATUS_WELL) << err;
    EXPECT_EQ(vdxtest::read_file(e.out + "/victim"), "precious");
    // The victim still has its old text while "f" reads as the new one, so "f" can no longer be
    // the link to it.
    EXPECT_EQ(vdxtest::read_file(e.dst + "/f"), "new");
}

TEST(Recover, FailedHardLinkSkipsItsDataAndTheWalkStaysInStep) {
    Dirs d;
    StreamWriter w;
    // The link's source does not exist, so the record fails. Its data must still be read to its
    // end, or the next header would be looked for in the wrong place and "after" would be lost.
    w.hardlink(d.dst + "/h", d.dst + "/missing");
    w.file(d.dst + "/after", "still recovered");
    w.finish();
    RecoverRun run;
    std::string err;
    EXPECT_EQ(recover_bytes(w.b, run, &err), ASM_STATUS_WARNING);
    EXPECT_NE(err.find("could not stat"), std::string::npos) << err;
    EXPECT_EQ(vdxtest::read_file(d.dst + "/after"), "still recovered");
}

TEST(Recover, StrictContextStopsAtTheFirstWarning) {
    Dirs d;
    StreamWriter w;
    w.hardlink(d.dst + "/h", d.dst + "/missing");
    w.file(d.dst + "/after", "not reached");
    w.finish();
    RecoverRun run;
    // The stream is built like the one in the test before, but the strict setting turns the failed
    // link into an error, and the walk ends before "after".
    run.strict = 1;
    std::string err;
    EXPECT_EQ(recover_bytes(w.b, run, &err), ASM_STATUS_ERROR);
    EXPECT_EQ(access((d.dst + "/after").c_str(), F_OK), -1);
}

TEST(Recover, ShortFileAndDirectoryWithoutSlashAreReported) {
    Dirs d;
    StreamWriter w;
    // The header promises 20 bytes and the data brings 10, which gives the 10 missing bytes named
    // in the message.
    w.header(d.dst + "/short", 1, 0100644, 20);
    w.data("only ten..");
    w.end_file();
    w.dir(d.dst + "/noslash");
    w.finish();
    RecoverRun run;
    std::string err;
    EXPECT_EQ(recover_bytes(w.b, run, &err), ASM_STATUS_WARNING);
    EXPECT_NE(err.find("`" + d.dst + "/short' shrunk by 10 bytes during save"), std::string::npos)
        << err;
    EXPECT_NE(err.find("directory path does not end in `/'"), std::string::npos) << err;
}

TEST(Recover, SocketNamesUpTo107BytesAreBound) {
    Dirs d;
    std::string base = d.dst + "/";
    for (size_t len : {size_t{107}, size_t{108}}) {
        // The padding makes the whole path exactly len bytes long. The destination path has to be
        // shorter than 107 bytes, because the subtraction is unsigned and would wrap.
        std::string name = base + std::string(len - base.size(), 's');
        StreamWriter w;
        w.header(name, 6, 0140755, 0);
        w.end_file();
        w.finish();
        RecoverRun run;
        std::string err;
        int r = recover_bytes(w.b, run, &err);
        struct stat st;
        // On Linux a socket address has room for 108 bytes. At 107 the name and its terminator
        // fill it exactly, and at 108 the terminator no longer fits.
        if (len == 107) {
            EXPECT_EQ(r, ASM_STATUS_WELL) << err;
            ASSERT_EQ(lstat(name.c_str(), &st), 0);
            EXPECT_TRUE(S_ISSOCK(st.st_mode));
        } else {
            EXPECT_EQ(r, ASM_STATUS_WARNING);
            EXPECT_NE(err.find("path name too large for UNIX socket"), std::string::npos) << err;
        }
    }
}

TEST(Recover, VerifyFindsNoDifferenceThenTheChange) {
    Dirs d;
    ASSERT_TRUE(put(d.src + "/v", std::string(9000, 'v'), 0644));
    TreeSaver s;
    ASSERT_EQ(s.save_tree(d.src), ASM_STATUS_WELL);
    RecoverRun run;
    // Verify mode runs without relocation, so the stream is compared with the source files at
    // their saved names.
    run.mode = 'v';
    std::string err;
    EXPECT_EQ(recover_bytes(s.out.data, run, &err), ASM_STATUS_WELL) << err;
    EXPECT_EQ(err.find("since save"), std::string::npos) << err;
    EXPECT_EQ(err.find("MISMATCH"), std::string::npos) << err;
    struct stat before;
    ASSERT_EQ(stat((d.src + "/v").c_str(), &before), 0);
    // Same size, other bytes, times put back: only the data differs.
    int fd = open((d.src + "/v").c_str(), O_WRONLY);
    ASSERT_EQ(pwrite(fd, "X", 1, 4000), 1);
    close(fd);
    // Writing moved the modification time, so the old times are put back; otherwise that alone
    // would give the change away. The change time cannot be set this way.
    struct timespec ts[2] = {before.st_atim, before.st_mtim};
    utimensat(AT_FDCWD, (d.src + "/v").c_str(), ts, 0);
    recover_bytes(s.out.data, run, &err);
    // The change time moved too, unless within the save's second.
    EXPECT_TRUE(err.find("DATA MISMATCH FOR " + d.src + "/v.") != std::string::npos ||
                err.find(d.src + "/v has been modified since save.") != std::string::npos)
        << err;
    struct stat after;
    ASSERT_EQ(stat((d.src + "/v").c_str(), &after), 0);
    EXPECT_EQ(after.st_mode, before.st_mode) << "verify changes nothing";
}

TEST(Recover, BrokenStreamsEndWithStatusFiveAndFinishedFilesStayWhole) {
    Dirs d;
    ASSERT_TRUE(put(d.src + "/a", std::string(5000, 'a'), 0644));
    ASSERT_TRUE(put(d.src + "/b", std::string(5000, 'b'), 0644));
    TreeSaver s;
    ASSERT_EQ(s.save_tree(d.src), ASM_STATUS_WELL);
    const Bytes &full = s.out.data;
    // Asking for the flags of a descriptor fails when it is not open, so this counts the open ones
    // among the first 1024.
    auto open_fds = [] {
        int n = 0;
        for (int fd = 0; fd < 1024; ++fd)
            n += fcntl(fd, F_GETFD) != -1;
        return n;
    };
    // The count is taken after the save, so a later difference can come only from the recover
    // runs.
    const int fds_before = open_fds();
    std::mt19937 rng(99);
    std::vector<size_t> cuts;
    // The steps are 1 to 97 bytes long and start at 0, so the empty stream is tried too. The full
    // length is never among the cuts, so every one of them must fail.
    for (size_t cut = 0; cut < full.size(); cut += 1 + rng() % 97)
        cuts.push_back(cut);
    // Every cut in the last 16 bytes of each file (its end and checksum).
    for (size_t end = 0; end + 4 <= full.size(); end += 4)
        if (asdftest::get_be32(&full[end]) == 0 && end + 12 <= full.size() &&
            asdftest::get_be32(&full[end + 4]) == 0)
            for (size_t k = end; k < end + 12; ++k)
                cuts.push_back(k);
    for (size_t cut : cuts) {
        Dirs e;
        Bytes part(full.begin(), full.begin() + (long)cut);
        RecoverRun run;
        run.from = d.src;
        run.to = e.dst;
        std::string err;
        EXPECT_EQ(recover_bytes(part, run, &err), ASM_STATUS_ERROR) << cut;
        EXPECT_FALSE(err.empty()) << cut;
        // "a" comes first: once its record is finished it is whole.
        std::string a = vdxtest::read_file(e.dst + "/a");
        struct stat st;
        // Files come in order, so if "b" exists then the record of "a" has been finished, and its
        // 5000 bytes must all be there. Before that point nothing is asked of "a".
        if (stat((e.dst + "/b").c_str(), &st) == 0) {
            EXPECT_EQ(a, std::string(5000, 'a')) << cut;
        }
    }
    for (int i = 0; i < 300; ++i) {
        Dirs e;
        Bytes flipped = full;
        // One random bit is flipped. It may hit file data or the structure of the stream, so any
        // status from well to error is accepted, as long as nothing appears outside the
        // destination.
        flipped[rng() % flipped.size()] ^= (unsigned char)(1u << (rng() % 8));
        RecoverRun run;
        run.from = d.src;
        run.to = e.dst;
        std::string err;
        int r = recover_bytes(flipped, run, &err);
        EXPECT_GE(r, ASM_STATUS_WELL);
        EXPECT_LE(r, ASM_STATUS_ERROR);
        EXPECT_EQ(snapshot(e.out).size(), 0u);
    }
    // No cut (also just before a file's checksum) leaves a descriptor open.
    EXPECT_EQ(open_fds(), fds_before);
}

TEST(Recover, ConsumeFiledataSkipsBothFormsAndFailsOnTruncation) {
    StreamWriter w;
    w.data(std::string(20000, 'd'));
    w.data("x");
    w.end_file();
    VecStream in(w.b, false);
    EXPECT_EQ(consume_filedata(&in.x, 1, 1), 1);
    // The position has to be at the very end: the words that close the file belong to it, and
    // leaving them unread would put the next header out of step.
    EXPECT_EQ(in.rpos, w.b.size());
    Bytes chunked;
    for (int i = 0; i < 3; ++i) {
        // In the chunked form a 1 comes before each block of data and a 0 ends the list, with one
        // more word after it. That word is made up here, and the call still returns 1, so skipping
        // does not compare it with the data.
        put_be32(chunked, 1);
        StreamWriter::opaque(chunked, std::string(9000, 'c'));
    }
    put_be32(chunked, 0);
    put_be32(chunked, 0xabcd);
    VecStream c(chunked);
    EXPECT_EQ(consume_filedata(&c.x, 1, 0), 1);
    EXPECT_EQ(c.rpos, chunked.size());
    // The three cuts fall inside the first four-byte word, early in the stream, and one byte
    // before its end, so a stream that lacks just its last byte fails as well.
    for (size_t cut : {size_t{3}, size_t{100}, w.b.size() - 1}) {
        Bytes part(w.b.begin(), w.b.begin() + (long)cut);
        VecStream p(part);
        testing::internal::CaptureStderr();
        EXPECT_EQ(consume_filedata(&p.x, 1, 1), 0) << cut;
        testing::internal::GetCapturedStderr();
    }
}

TEST(Recover, MapRecoverPathRelocatesAtBoundariesOnly) {
    asm_t *a = asm_state();
    char from[] = "/a/b", to[] = "/x";
    a->Mapfrom = from;
    // The lengths are set by hand and have to match the strings: 4 for "/a/b" and 2 for "/x".
    a->Mapfromlen = 4;
    a->Mapto = to;
    a->Maptolen = 2;
    struct Case {
        const char *in, *out;
    } cases[] = {{"/a/b", "/x"}, {"/a/b/c", "/x/c"}, {"/a/bc", "/a/bc"}, {"/a", "/a"}};
    for (const Case &c : cases) {
        // The function takes the address of the pointer and may put a new string there, so it is
        // given a heap copy, and whatever it leaves is freed. "/a/b/c" becomes "/x" plus "/c";
        // "/a/bc" does not match at a slash and stays.
        char *p = strdup(c.in);
        EXPECT_EQ(map_recover_path(&p, 1), 1);
        EXPECT_STREQ(p, c.out) << c.in;
        free(p);
    }
    // The shared state points to arrays on this test's stack, so the pointers must be cleared
    // before it returns.
    a->Mapfrom = a->Mapto = nullptr;
}

TEST(Recover, DirnameAndRenameLimits) {
    char p1[] = "/a/b/c", p2[] = "plain", p3[] = "/top";
    // This dirname keeps the closing slash, where the standard one would give "/a/b". A name
    // without a slash gives "." as usual.
    EXPECT_STREQ(dirname(p1), "/a/b/");
    EXPECT_STREQ(dirname(p2), ".");
    EXPECT_STREQ(dirname(p3), "/");
    EXPECT_STREQ(p1, "/a/b/c") << "the argument is left alone";
    recover_tables();
    char *r = file_renamefile("/tmp/x", nullptr);
    ASSERT_NE(r, nullptr);
    EXPECT_STREQ(r, "/tmp/x.R");
    free(r);
    // The last component has 254 characters. With ".R" it would have 256, one more than the usual
    // limit of 255, so no name is returned.
    std::string longname = "/" + std::string(254, 'n');
    testing::internal::CaptureStderr();
    EXPECT_EQ(file_renamefile(longname.c_str(), nullptr), nullptr);
    std::string err = testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find("name too long"), std::string::npos) << err;
}

TEST(Recover, PermissionPolicies) {
    asm_creds c{1000, 100, 1, nullptr};
    // Group 200 is a further group beside the main group 100, so a file of either one is judged by
    // its group bits.
    gid_t g = 200;
    c.groups = &g;
    struct Case {
        int perm;
        uint32_t type, owner, group, mode;
        int want;
    } cases[] = {
        {0, 1, 0, 0, 0, 1},
        {1, 1, 1000, 0, 0, 1},
        {2, 1, 1000, 0, 0, 0},
        {2, 1, 1000, 100, 0040, 1},
        {1, 1, 5, 200, 0040, 1},
        {1, 1, 5, 300, 0040, 0},
        {1, 1, 5, 300, 0004, 1},
        {3, 1, 5, 100, 0777, 0},
        {3, 2, 5, 100, 0777, 1},
        {1, 5, 5, 5, 0, 1},
        {1, 0x20000001, 5, 100, 0777, 0},
    };
    for (const Case &k : cases) {
        asm_state()->Perm = k.perm;
        EXPECT_EQ(perm_check(&c, 0400, k.type, k.owner, k.group, k.mode), k.want)
            << k.perm << " " << k.type << " " << k.owner << " " << k.group << " " << k.mode;
    }
    c.uid = 0;
    // The last row left the policy at 1. User 0 passes under it although the file belongs to
    // someone else and its mode is 0.
    EXPECT_EQ(perm_check(&c, 0400, 1, 5, 5, 0), 1);
    asm_state()->Perm = 0;
}

TEST(Recover, LinkRecordsHashAndCountDown) {
    // Length 5 + 'b' 'c' 'd' 'e' = 5 + 98 + 99 + 100 + 101 = 403 -> 147 -> 3.
    EXPECT_EQ(linkrec_hash("abcde"), (5 + 98 + 99 + 100 + 101) % 256 % 16);
    // A name shorter than four characters adds all it has: 2 + 97 + 98 = 197, which is bucket 5.
    // The sum stays below 256, so that step changes nothing and is left out.
    EXPECT_EQ(linkrec_hash("ab"), (2 + 97 + 98) % 16);
    // A count of 3 allows two takes: the first name is the file itself, and two more links are to
    // follow. The heap copy passed in is not freed here, but each string that linkrec_take returns
    // belongs to the caller.
    lradd(strdup("/f"), "/f.R", 3);
    char *a = linkrec_take("/f");
    ASSERT_NE(a, nullptr);
    EXPECT_STREQ(a, "/f.R");
    free(a);
    char *b = linkrec_take("/f");
    ASSERT_NE(b, nullptr);
    free(b);
    EXPECT_EQ(linkrec_take("/f"), nullptr) << "the record is gone after the last link";
}

TEST(Recover, ProbeLargeFileLeavesNoDescriptorOrFile) {
    Dirs d;
    recover_tables();
    saverec sr{};
    std::string name = d.dst + "/large";
    // sr_name points into the buffer of name, so name must stay unchanged while the record is in
    // use.
    sr.sr_name = name.data();
    uca *ca = ca_alloc_func();
    int before = 0;
    for (int fd = 0; fd < 1024; ++fd)
        before += fcntl(fd, F_GETFD) != -1;
    testing::internal::CaptureStderr();
    // Whether the probe succeeds depends on the filesystem and the limits in force, so the result
    // is ignored. Only what it leaves behind is checked.
    int r = probe_large_file(&sr, ca);
    testing::internal::GetCapturedStderr();
    int after = 0;
    for (int fd = 0; fd < 1024; ++fd)
        after += fcntl(fd, F_GETFD) != -1;
    EXPECT_EQ(before, after);
    EXPECT_EQ(snapshot(d.dst).size(), 0u) << "the probe file is removed";
    (void)r;
    ca_free_func(ca);
}

TEST(Recover, LargeSparseFileKeepsItsSizeAndHoles) {
    Dirs d;
    // The size is 2147487744 bytes, just above the 2147483647 that a signed 32-bit offset can
    // hold, so a size or seek kept in 32 bits would fail here.
    const off_t size = (off_t{1} << 31) + 4096;
    int fd = open((d.src + "/large").c_str(), O_CREAT | O_WRONLY, 0644);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(pwrite(fd, "head", 4, 0), 4);
    ASSERT_EQ(pwrite(fd, "tail", 4, size - 4), 4);
    close(fd);
    TreeSaver s;
    ASSERT_EQ(s.save_tree(d.src), ASM_STATUS_WELL) << s.err;
    RecoverRun run;
    run.from = d.src;
    run.to = d.dst;
    std::string err;
    EXPECT_EQ(recover_bytes(s.out.data, run, &err), ASM_STATUS_WELL) << err;
    struct stat st;
    ASSERT_EQ(stat((d.dst + "/large").c_str(), &st), 0);
    EXPECT_EQ(st.st_size, size);
    // st_blocks counts units of 512 bytes, so the limit is 128 KiB for a file of more than 2 GiB.
    EXPECT_LT(st.st_blocks, 256) << "the hole stays a hole";
    char head[4] = {}, tail[4] = {};
    fd = open((d.dst + "/large").c_str(), O_RDONLY);
    ASSERT_GE(fd, 0);
    EXPECT_EQ(pread(fd, head, 4, 0), 4);
    // Reading the last four bytes at their offset shows that the data after the hole landed in the
    // right place, which the size alone would not prove.
    EXPECT_EQ(pread(fd, tail, 4, size - 4), 4);
    close(fd);
    EXPECT_EQ(std::string(head, 4), "head");
    EXPECT_EQ(std::string(tail, 4), "tail");
    EXPECT_EQ(snapshot(d.dst).size(), 1u) << "the probe file is gone";
}
