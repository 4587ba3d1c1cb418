// Locks against another process, the test-and-set byte under contention,
// temporary files, user names, numeric settings, searching and sorting.
#include "common/test_kit.h"
#include "util/sysutil.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <dlfcn.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <pwd.h>
#include <random>
#include <set>
#include <string>
#include <poll.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

#include "util/print.h"
#include "test_print_capture.h"

namespace {

// Checks the system helpers against an independent witness: another process, the kernel's file
// state, atol, or std::lower_bound. The lock tests start a PythonHolder, which owns the lock from
// the moment start() returns true until stop() has reaped it, and then watch how lockex behaves
// before and after. The other tests compare results with tables or with values worked out in
// place. Tests that look at printed messages redirect stderr through Capture and read it back with
// stop() before asserting. Debug and the environment are shared by the whole process, so a test
// that depends on them sets them itself first.
std::string temp_dir() {
    return vdxtest::scratch_dir("sysutil");
}

// A second process holding a lockf lock on path until its stdin closes.
struct PythonHolder {
    // In all three fields -1 means there is nothing to close or reap. stop() puts them back to -1,
    // so the destructor does nothing more after an explicit stop().
    pid_t pid = -1;
    int to_child = -1;
    int from_child = -1;
    // Returns true only after the child has reported the lock as held, so the caller needs no
    // delay before trying to lock. If python3 is missing or the lock fails, the child ends, the
    // pipe reaches its end and the result is false.
    bool start(const std::string &path) {
        int in[2], out[2];
        if (pipe(in) || pipe(out))
            return false;
        pid = fork();
        if (pid == 0) {
            dup2(in[0], 0);
            dup2(out[1], 1);
            // The child must drop its own copy of the write end of its stdin. Otherwise
            // sys.stdin.read() would never see the end of input, and stop() would wait forever.
            close(in[1]);
            close(out[0]);
            // The file is opened 'r+' because an exclusive lockf lock needs a writable descriptor.
            // The flush is needed because stdout is a pipe and would otherwise be buffered. The
            // final read blocks until stdin closes; the script then ends, and its exit frees the
            // lock.
            const char *prog = "import fcntl,os,sys\n"
                               "f=open(sys.argv[1],'r+')\n"
                               "fcntl.lockf(f,fcntl.LOCK_EX)\n"
                               "print('locked',flush=True)\n"
                               "sys.stdin.read()\n";
            execlp("python3", "python3", "-c", prog, path.c_str(), (char *)nullptr);
            // Reached only when execlp fails. _exit skips the exit handlers and stream buffers
            // that fork copied from the test program.
            _exit(127);
        }
        // With the parent's copies of the child's ends closed, a child that dies early shows up as
        // end of file in the read loop below instead of blocking it.
        close(in[0]);
        close(out[1]);
        to_child = in[1];
        // Kept open until the end: python may write the line end apart, and
        // a closed pipe would kill it (and free the lock) right there.
        from_child = out[0];
        std::string got;
        char buf[16];
        ssize_t n;
        // A pipe may deliver the six bytes of "locked" in pieces, so reading goes on until they
        // are there or until end of file or an error. A shorter text then fails the comparison.
        while (got.size() < 6 && (n = read(from_child, buf, sizeof buf)) > 0)
            got.append(buf, static_cast<size_t>(n));
        return got.compare(0, 6, "locked") == 0;
    }
    // The order matters: closing the child's stdin makes it exit, and only then can waitpid
    // return. Once it has returned, the kernel has released the lock, so callers may lock right
    // away.
    void stop() {
        if (to_child >= 0)
            close(to_child);
        to_child = -1;
        if (from_child >= 0)
            close(from_child);
        from_child = -1;
        if (pid > 0)
            waitpid(pid, nullptr, 0);
        pid = -1;
    }
    ~PythonHolder() { stop(); }
};

// Runs the non-blocking form, lockex(fd, 1), first against a held lock and then against a free
// one, on the same descriptor.
TEST(Lockex, RefusedWhileAnotherProcessHoldsTheLock) {
    std::string dir = temp_dir();
    std::string path = dir + "/lockfile";
    int fd = open(path.c_str(), O_RDWR | O_CREAT, 0644);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(write(fd, "data", 4), 4);
    // lockf counts its range from the current file offset, which the write left at 4. Going back
    // to 0 makes the range begin at the first byte, as the holder's does.
    ASSERT_EQ(lseek(fd, 0, SEEK_SET), 0);
    PythonHolder holder;
    if (!holder.start(path))
        GTEST_SKIP() << "python3 cannot hold a lock here";
    Capture cap(stderr);
    errno = 0;
    int r = lockex(fd, 1);
    // errno is saved before cap.stop(), which does I/O of its own and could change it.
    int e = errno;
    std::string err = cap.stop();
    EXPECT_EQ(r, -1);
    // POSIX allows either error for a lock held elsewhere, so both are accepted.
    EXPECT_TRUE(e == EAGAIN || e == EACCES) << e;
    // A lock held by somebody else is an ordinary outcome and must print nothing, unlike the bad
    // descriptor in ReportsUnexpectedFailure.
    EXPECT_EQ(err, "");
    holder.stop();
    EXPECT_EQ(lockex(fd, 1), 0);
    // unlockex returns the descriptor on success, not 0. The blocking form afterwards must succeed
    // at once, since nobody holds the lock any more.
    EXPECT_EQ(unlockex(fd), fd);
    EXPECT_EQ(lockex(fd, 0), 0);
    close(fd);
}

// Whether the process is inside fcntl (lockf) right now.
bool in_fcntl(pid_t pid) {
    // The file starts with the number of the system call the process is blocked in. For a process
    // that is running it holds a word instead, so fscanf converts nothing and the answer is false.
    // A file that cannot be opened also counts as "not seen".
    std::string path = "/proc/" + std::to_string(pid) + "/syscall";
    FILE *f = fopen(path.c_str(), "r");
    if (!f)
        return false;
    long nr = -1;
    bool ok = fscanf(f, "%ld", &nr) == 1 && nr == SYS_fcntl;
    fclose(f);
    return ok;
}

// Does nothing, but has to exist: the default action of SIGUSR1 would kill the child, and an
// ignored signal would not interrupt its wait.
void on_usr1(int) {}

// Three processes take part: the python holder, a child blocked in lockex(fd, 0), and the parent,
// which sends signals and watches. The child reports through the pipe rep only when lockex
// returns, so any byte there before holder.stop() means it stopped waiting too soon.
TEST(Lockex, WaitsThroughInterruptions) {
    std::string dir = temp_dir();
    std::string path = dir + "/lockfile";
    int fd = open(path.c_str(), O_RDWR | O_CREAT, 0644);
    ASSERT_GE(fd, 0);
    PythonHolder holder;
    if (!holder.start(path))
        GTEST_SKIP() << "python3 cannot hold a lock here";
    int rep[2];
    ASSERT_EQ(pipe(rep), 0);
    pid_t child = fork();
    if (child == 0) {
        // The holder's stdin must close when the parent lets go of it.
        close(holder.to_child);
        close(holder.from_child);
        close(rep[0]);
        struct sigaction sa {};
        // The handler is installed before lockex is called, so a signal sent while the child waits
        // for the lock finds it in place.
        sa.sa_handler = on_usr1; // no SA_RESTART: lockf returns EINTR
        sigaction(SIGUSR1, &sa, nullptr);
        int r = lockex(fd, 0);
        // The result goes through the pipe and not only into the exit status, so the parent can
        // poll for it without blocking.
        char c = r == 0 ? 'y' : 'n';
        _exit(write(rep[1], &c, 1) == 1 ? 0 : 1);
    }
    ASSERT_GT(child, 0);
    // Once the parent's write end is closed, a child that dies without writing hangs up the pipe.
    // poll reports that as an event too, so the loops below end in that case as well.
    close(rep[1]);
    bool seen = false, early = false;
    // Spins until the child is seen in fcntl or has already answered. The bound keeps the test
    // from hanging where /proc does not show system calls.
    for (long spin = 0; spin < 5000000 && !seen && !early; spin++) {
        seen = in_fcntl(child);
        pollfd pf{rep[0], POLLIN, 0};
        // A timeout of 0 only looks. The result 1 means that the single descriptor has data or a
        // hang-up.
        early = poll(&pf, 1, 0) == 1;
        if (!seen)
            sched_yield();
    }
    if (early) {
        waitpid(child, nullptr, 0);
        FAIL() << "the lock was not held by the other process";
    }
    if (!seen) {
        // The child still waits for a lock that the holder keeps, so it would not end by itself;
        // it has to be killed before it can be reaped.
        kill(child, SIGKILL);
        waitpid(child, nullptr, 0);
        GTEST_SKIP() << "cannot see the waiting process in /proc";
    }
    // Several signals are sent because code that retries just once would survive the first one.
    for (int i = 0; i < 5; i++) {
        kill(child, SIGUSR1);
        // It goes back to waiting instead of giving up.
        bool back = false, gave_up = false;
        for (long spin = 0; spin < 5000000 && !back && !gave_up; spin++) {
            back = in_fcntl(child);
            pollfd pf{rep[0], POLLIN, 0};
            gave_up = poll(&pf, 1, 0) == 1;
            if (!back)
                sched_yield();
        }
        ASSERT_FALSE(gave_up) << "lockex returned on an interruption";
        ASSERT_TRUE(back);
    }
    // Only now does the lock become free. The child's lockex should return 0, and the read below
    // blocks until the 'y' arrives.
    holder.stop();
    char c = 0;
    EXPECT_EQ(read(rep[0], &c, 1), 1);
    EXPECT_EQ(c, 'y');
    int st = 0;
    waitpid(child, &st, 0);
    EXPECT_TRUE(WIFEXITED(st) && WEXITSTATUS(st) == 0);
    close(rep[0]);
    close(fd);
}

// Descriptor -1 fails with EBADF, which has nothing to do with another holder. Such an error must
// be reported on stderr, and errno must still hold it after the message has been printed.
TEST(Lockex, ReportsUnexpectedFailure) {
    Capture cap(stderr);
    errno = 0;
    EXPECT_EQ(lockex(-1, 1), -1);
    EXPECT_EQ(errno, EBADF);
    std::string err = cap.stop();
    EXPECT_NE(err.find("unexpected lockf problem"), std::string::npos) << err;
}

TEST(Tas, ExclusiveUnderForkStress) {
    // Lives in a shared anonymous mapping, so parent and children work on the same bytes. The
    // kernel fills it with zeros, which means an open lock and a counter of 0.
    struct Shared {
        unsigned char lock;
        long counter;
    };
    auto *sh = static_cast<Shared *>(
        mmap(nullptr, sizeof(Shared), PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0));
    ASSERT_NE(sh, MAP_FAILED);
    // tas returns the byte's previous value: 0 for the caller that gets the lock, then 0xFF, the
    // value the first call stored.
    EXPECT_EQ(tas(&sh->lock), 0);
    EXPECT_EQ(tas(&sh->lock), 0xFF);
    sh->lock = 0;
    const int kids = 8, rounds = 20000;
    std::vector<pid_t> pids;
    for (int k = 0; k < kids; k++) {
        pid_t p = fork();
        if (p == 0) {
            for (int i = 0; i < rounds; i++) {
                // Any nonzero result means another process is inside. Yielding lets the owner run
                // on machines with fewer processors than children.
                while (tas(&sh->lock) != 0)
                    sched_yield();
                // A plain read-modify-write: only the lock keeps it whole.
                long v = *static_cast<volatile long *>(&sh->counter);
                *static_cast<volatile long *>(&sh->counter) = v + 1;
                // The release order makes the new counter value visible before the lock is seen
                // open, so the next owner cannot read an old one.
                __atomic_store_n(&sh->lock, 0, __ATOMIC_RELEASE);
            }
            // The child must not return into the test framework, or it would go on with the
            // parent's remaining tests.
            _exit(0);
        }
        ASSERT_GT(p, 0);
        pids.push_back(p);
    }
    for (pid_t p : pids) {
        int st = 0;
        ASSERT_EQ(waitpid(p, &st, 0), p);
        EXPECT_TRUE(WIFEXITED(st) && WEXITSTATUS(st) == 0);
    }
    // 8 children times 20000 rounds give 160000. If two of them were ever inside together, an
    // increment could be lost and the sum would be lower.
    EXPECT_EQ(sh->counter, long(kids) * rounds);
    munmap(sh, sizeof(Shared));
}

// ---------------------------------------------------------------------------

TEST(Mkstemp, RandomPrivateExclusive) {
    std::string dir = temp_dir();
    std::set<std::string> names;
    // Three X in hexadecimal give 4096 names, and the files stay in place, so 200 draws will
    // probably hit a taken name a few times. Such a hit must lead to another try, not to an error
    // or a name handed out twice.
    for (int i = 0; i < 200; i++) {
        std::string t = dir + "/fileXXX";
        int fd = vdx_mkstemp(t.data());
        ASSERT_GE(fd, 0) << strerror(errno);
        struct stat st;
        ASSERT_EQ(fstat(fd, &st), 0);
        // The mask drops the file type and keeps all permission bits, so the mode has to be
        // exactly 0600: no access for group or others.
        EXPECT_EQ(st.st_mode & 07777, 0600u);
        close(fd);
        std::string suffix = t.substr(t.size() - 3);
        EXPECT_EQ(suffix.find_first_not_of("0123456789abcdef"), std::string::npos) << t;
        EXPECT_TRUE(names.insert(t).second) << "name made twice: " << t;
    }
    // A counter would give 001, 002, ... in order.
    std::string seq;
    // Builds "001002003004005", the suffixes a counter would have used first.
    for (int i = 1; i <= 5; i++) {
        char b[8];
        snprintf(b, sizeof b, "%03x", i);
        seq += b;
    }
    std::string got;
    // The set is sorted, so its first five entries have the lowest suffixes. With a counter these
    // would be exactly 001 to 005.
    for (auto it = names.begin(); it != names.end() && got.size() < 15; ++it)
        got += it->substr(it->size() - 3);
    EXPECT_NE(got, seq);
    // Every name taken: EEXIST, and no existing file is opened or truncated.
    for (int i = 0; i < 16; i++) {
        std::string p = dir + "/one" + "0123456789abcdef"[i];
        int fd = open(p.c_str(), O_WRONLY | O_CREAT, 0644);
        ASSERT_GE(fd, 0);
        ASSERT_EQ(write(fd, "keep", 4), 4);
        close(fd);
    }
    std::string t = dir + "/oneX";
    errno = 0;
    // A single X has 16 possible values, and one0 to onef all exist, so the search has to end with
    // an error instead of going on forever.
    EXPECT_EQ(vdx_mkstemp(t.data()), -1);
    EXPECT_EQ(errno, EEXIST);
    for (int i = 0; i < 16; i++) {
        struct stat st;
        std::string p = dir + "/one" + "0123456789abcdef"[i];
        ASSERT_EQ(stat(p.c_str(), &st), 0);
        // Four bytes are still the length of "keep"; a file opened with truncation would have 0.
        EXPECT_EQ(st.st_size, 4);
    }
}

TEST(Mkstemp, TemplateForms) {
    std::string dir = temp_dir();
    // No X: tried once as it is.
    std::string plain = dir + "/plain";
    int fd = vdx_mkstemp(plain.data());
    ASSERT_GE(fd, 0);
    close(fd);
    std::string again = plain;
    errno = 0;
    // The first call created the file, and a template without X offers no second name to try.
    EXPECT_EQ(vdx_mkstemp(again.data()), -1);
    EXPECT_EQ(errno, EEXIST);
    // At most six X are replaced.
    std::string eight = dir + "/eXXXXXXXX";
    fd = vdx_mkstemp(eight.data());
    ASSERT_GE(fd, 0);
    close(fd);
    // Of the eight X only the last six change, so after the slash the name still begins with e and
    // two X. The next check covers the six replaced characters.
    EXPECT_EQ(eight.substr(dir.size() + 1, 3), "eXX");
    EXPECT_EQ(eight.substr(dir.size() + 4).find('X'), std::string::npos);
    char empty[] = "";
    errno = 0;
    EXPECT_EQ(vdx_mkstemp(empty), -1);
    EXPECT_EQ(errno, EEXIST);
}

TEST(Mkstemp, LibraryAnswersToBothNames) {
    // Code that calls mkstemp through <stdlib.h> (mkstemp64 here) reaches the
    // library's function: glibc would refuse three X with EINVAL.
    std::string dir = temp_dir();
    std::string t = dir + "/fXXX";
    int fd = mkstemp(t.data());
    ASSERT_GE(fd, 0) << strerror(errno);
    close(fd);
    // The shared library exports it as "mkstemp".
    void *h = dlopen(VDX_LIBRARY_PATH, RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(h, nullptr) << dlerror();
    auto *fn = reinterpret_cast<int (*)(char *)>(dlsym(h, "mkstemp"));
    ASSERT_NE(fn, nullptr);
    std::string u = dir + "/gXXX";
    // dlsym also searches the libraries that this one depends on, so a missing export could yield
    // glibc's mkstemp. The three X tell them apart, since glibc wants six.
    fd = fn(u.data());
    EXPECT_GE(fd, 0);
    if (fd >= 0)
        close(fd);
    // fn points into the library, so closing the handle has to wait until after the last call.
    dlclose(h);
}

// ---------------------------------------------------------------------------

TEST(UserNames, AlwaysTerminated) {
    const passwd *pw = getpwuid(getuid());
    std::string name = pw ? pw->pw_name : "nobody";
    // Runs from room for the terminator alone to one byte more than needed. For the name "root",
    // len 3 must give "ro" and len 5 the whole name.
    for (int len = 1; len <= static_cast<int>(name.size()) + 2; len++) {
        // One byte more than the function is told about. It must still be 'Z' afterwards, which
        // shows that nothing was written at buf[len].
        std::vector<char> buf(len + 1, 'Z');
        EXPECT_EQ(getusername(buf.data(), len), buf.data());
        EXPECT_EQ(std::string(buf.data()), name.substr(0, len - 1)) << len;
        EXPECT_EQ(buf[len], 'Z');
        std::fill(buf.begin(), buf.end(), 'Z');
        geteusername(buf.data(), len);
        // The effective user may have another name, so only the termination within len bytes is
        // checked.
        EXPECT_LT(strlen(buf.data()), static_cast<size_t>(len));
    }
    char b[2] = {'Z', 'Z'};
    // Size 0 leaves no room even for a terminator: the buffer comes back untouched.
    EXPECT_EQ(getusername(b, 0), b);
    EXPECT_EQ(b[0], 'Z');
    EXPECT_STREQ(getadminname(), "root");
}

// ---------------------------------------------------------------------------

struct GCase {
    // The variable's name, '=', the default and optional limits "low:high". The default uses the
    // same notation as the variable's value.
    const char *spec;
    const char *value; // null: unset
    // What the relative forms refer to: %50 is half of it, "<100" the smaller of it and 100,
    // ">20000" the larger, and D the value itself.
    unsigned long current;
    unsigned long want;
};

TEST(GetenvUlong, Table) {
    // Limits apply last. With current 10000, "<100" gives 100, which the lower limit raises to
    // 1024; "junk" reads as 0 and ends there too. A single limit is a lower one, so "5,10" gives
    // 10. Negative defaults wrap to large unsigned values, which is why -1 under 5:100 ends at
    // 100.
    const GCase cases[] = {
        {"X_SIZE=%50,1024:*", nullptr, 10000, 5000},
        {"X_SIZE=%50,1024:*", "<100", 10000, 1024},
        {"X_SIZE=%50,1024:*", "=0", 10000, 1024},
        {"X_SIZE=%50,1024:*", "%200", 10000, 20000},
        {"X_SIZE=%50,1024:*", ">20000", 10000, 20000},
        {"X_SIZE=%50,1024:*", ">2", 10000, 10000},
        {"X_SIZE=%50,1024:*", "D", 10000, 10000},
        {"X_SIZE=%50,1024:*", "4096", 10000, 4096},
        {"X_SIZE=%50,1024:*", "junk", 10000, 1024},
        // A negative number is atol's, compared unsigned: it is large.
        {"X_SIZE=%50,1024:*", "-5", 10000, 0xFFFFFFFFul},
        {"X=-1", nullptr, 0, 0xFFFFFFFFul},
        {"X=-1,5:100", nullptr, 0, 100},
        {"X=<-1", nullptr, 77, 77},
        {"X=>-1,0:*", nullptr, 77, 0xFFFFFFFFul},
        {"X==-2,0:18446744073709551615", nullptr, 77, 18446744073709551614ul},
        {"X=-99999999999999999999,0:18446744073709551615", nullptr, 0, 1ul << 63},
        {"X=D", nullptr, 77, 77},
        {"X=D", "", 77, 0},
        {"X=5,10", nullptr, 0, 10},
        {"X=500,*:100", nullptr, 0, 100},
        {"X=500,1:*", nullptr, 0, 500},
        // 64-bit intermediate: 0xFFFFFFFF x 50 does not wrap.
        {"X=%50", nullptr, 0xFFFFFFFFul, 0x7FFFFFFFul},
        {"X=%100", nullptr, 4000000000ul, 4000000000ul},
        // The documented maximum 0xFFFFFFFF unless the setting names another.
        {"X=99999999999", nullptr, 0, 0xFFFFFFFFul},
        {"X=99999999999,0:*", nullptr, 0, 0xFFFFFFFFul},
        {"X=99999999999,0:999999999999", nullptr, 0, 99999999999ul},
        {"X=%300,0:99999999999", nullptr, 0xFFFFFFFFul, 0xFFFFFFFFul * 3},
        {"X=999999999999999999999999", nullptr, 0, 0xFFFFFFFFul},
    };
    for (const auto &c : cases) {
        std::string spec = c.spec;
        // The name ends at the first '=', which matters for "X==-2", where the second one belongs
        // to the value.
        std::string name = spec.substr(0, spec.find('='));
        if (c.value)
            setenv(name.c_str(), c.value, 1);
        else
            unsetenv(name.c_str());
        EXPECT_EQ(getenv_ulong(c.spec, c.current), c.want)
            << c.spec << " with " << (c.value ? c.value : "(unset)");
    }
}

// Plain numbers read as atol reads them, taken as unsigned.
TEST(GetenvUlong, NumbersAsAtolReadsThem) {
    const char *numbers[] = {
        "0", "42", "-1", "-5", " -7", "+9", "12abc", "-9223372036854775808", "9223372036854775807"};
    for (const char *n : numbers) {
        setenv("X_NUM", n, 1);
        // The limits span the whole unsigned 64-bit range, so no result is cut: "-1" must come out
        // as 18446744073709551615.
        EXPECT_EQ(getenv_ulong("X_NUM=0,0:18446744073709551615", 1),
                  static_cast<unsigned long>(atol(n)))
            << n;
    }
    unsetenv("X_NUM");
}

TEST(GetenvUlong, PrintsTheResult) {
    // The table test can leave a value in X_SIZE, and the expected 5000 is the default, half of
    // 10000.
    unsetenv("X_SIZE");
    int saved = Debug;
    Debug = 2;
    Capture cap(stderr);
    getenv_ulong("X_SIZE=%50,1024:*", 10000);
    std::string err = cap.stop();
    // Debug is restored before the check, so a failure here does not leave later tests printing.
    Debug = saved;
    EXPECT_NE(err.find("getenv_ulong(X_SIZE=%50,1024:*, 10000) returning 5000\n"),
              std::string::npos)
        << err;
}

TEST(GetenvUlongDeathTest, MalformedSpecAborts) {
    // The threadsafe style runs the test program afresh for each death check instead of continuing
    // in a plain fork. The abort happens in that child, and the pattern is matched against its
    // stderr.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_DEATH(getenv_ulong("=5", 1), "improperly formated string '=5'");
    EXPECT_DEATH(getenv_ulong("NAME=", 1), "improperly formated string 'NAME='");
    EXPECT_DEATH(getenv_ulong("NAME", 1), "improperly formated string 'NAME'");
}

// ---------------------------------------------------------------------------

int cmp_int(const void *a, const void *b) {
    int x = *static_cast<const int *>(a), y = *static_cast<const int *>(b);
    // Compares instead of subtracting, because x - y could overflow for values far apart. The
    // result is -1, 0 or 1.
    return x < y ? -1 : x > y;
}

TEST(Search, AgainstLowerBound) {
    // A fixed seed gives the same arrays on each run, so a failure can be repeated.
    std::mt19937 rng(99);
    for (int round = 0; round < 300; round++) {
        // Sizes run from 0 to 39, so empty arrays are covered as well.
        std::vector<int> v(rng() % 40);
        for (auto &x : v)
            x = static_cast<int>(rng() % 100) * 2; // even keys only
        std::sort(v.begin(), v.end());
        // With equal keys a binary search may land on any of them; removing duplicates leaves one
        // right index to compare with.
        v.erase(std::unique(v.begin(), v.end()), v.end());
        // Stored keys lie between 0 and 198, so the loop also asks for keys below and above all of
        // them, and each odd key falls in a gap.
        for (int key = -1; key <= 201; key++) {
            auto it = std::lower_bound(v.begin(), v.end(), key);
            bool present = it != v.end() && *it == key;
            void *found = local_bsearch(&key, v.data(), v.size(), sizeof(int), cmp_int);
            size_t idx = local_bsearch_i(&key, v.data(), v.size(), sizeof(int), cmp_int);
            if (present) {
                ASSERT_EQ(found, &*it);
                ASSERT_EQ(idx, static_cast<size_t>(it - v.begin()));
            } else {
                ASSERT_EQ(found, nullptr);
                // For a missing key the index is that of the last smaller element, or 0 if there
                // is none. In {2, 6}, key 7 gives 1, and keys 5 and 1 both give 0. An index alone
                // therefore does not prove that the key was found.
                size_t below = it == v.begin() ? 0 : static_cast<size_t>(it - v.begin()) - 1;
                ASSERT_EQ(idx, below) << "key " << key;
            }
        }
    }
    // With no elements there is nothing to compare, so any key address will do here.
    EXPECT_EQ(local_bsearch_i(&rng, nullptr, 0, sizeof(int), cmp_int), 0u);
}

TEST(Search, Ztqsort) {
    std::vector<int> v = {5, 3, 9, 1, 1, 7};
    ztqsort(v.data(), v.size(), sizeof(int), cmp_int);
    EXPECT_EQ(v, (std::vector<int>{1, 1, 3, 5, 7, 9}));
    int one[1] = {4};
    ztqsort(one, 1, sizeof(int), cmp_int);
    // A null array must be left alone even though the count says 10.
    ztqsort(nullptr, 10, sizeof(int), cmp_int);
    EXPECT_EQ(one[0], 4);
}

TEST(Console, OpensTheTerminalOnceOrNothing) {
    // Both start as non-null junk, so the null checks below pass only if open_console really
    // stored null.
    FILE *in = reinterpret_cast<FILE *>(1), *out = reinterpret_cast<FILE *>(1);
    open_console(&in, &out);
    // The test opens the terminal itself to learn which outcome to expect; this fails when the
    // process has no controlling terminal.
    int fd = open("/dev/tty", O_RDWR);
    if (fd < 0) {
        EXPECT_EQ(in, nullptr);
        EXPECT_EQ(out, nullptr);
    } else {
        close(fd);
        EXPECT_NE(in, nullptr);
        EXPECT_NE(out, nullptr);
        FILE *in2 = nullptr, *out2 = nullptr;
        // A second call must hand out the same streams instead of opening new ones.
        open_console(&in2, &out2);
        EXPECT_EQ(in2, in);
        EXPECT_EQ(out2, out);
    }
    close_console();
}

} // namespace
