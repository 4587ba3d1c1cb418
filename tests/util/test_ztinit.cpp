// Start-up, data areas, memory, privileges, application directory, signal
// handlers and the sleep and clock hooks.
#include "common/test_kit.h"
#include "util/ztinit.h"

#include "util/print.h"
#include "util/test_print_capture.h"
#include "util/utf8.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <set>
#include <string>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <utility>
#include <vector>

namespace {

// A directory under the test tree, given to start-up as the application
// name: find_appdir puts "/" in front of it.
std::string temp_dir() {
    return vdxtest::scratch_dir("ztinit");
}

std::string app_name_for(const std::string &dir) {
    // "/tmp/x" becomes "tmp/x", and find_appdir turns it back into "/tmp/x". The path must not be
    // empty, since substr(1) would throw.
    return dir.substr(1);
}

// Runs fn in a child process that then exits through exit(); returns what
// the child wrote on the pipe given to fn, and its exit status.
template <typename F> std::pair<std::string, int> in_child(F fn) {
    // The child has its own copy of the process state, so fn may change user ids, the environment
    // or the data areas without touching later tests. The second value returned is the raw wait
    // status, to be read with WIFEXITED and WEXITSTATUS.
    int fds[2];
    if (pipe(fds) != 0)
        return {"pipe failed", -1};
    pid_t pid = fork();
    if (pid == 0) {
        close(fds[0]);
        fn(fds[1]);
        // exit() and not _exit(), because the exit handlers must run. The child's write end stays
        // open until the process ends, so those handlers can still report through it.
        std::exit(0);
    }
    // The parent has to give up its own write end. While it is open, the read loop would never see
    // the end of the data.
    close(fds[1]);
    std::string out;
    char buf[256];
    ssize_t n;
    // Reads to the end before waiting. With waitpid first, a child that filled the pipe would
    // block and both would wait for each other.
    while ((n = read(fds[0], buf, sizeof buf)) > 0)
        out.append(buf, n);
    close(fds[0]);
    int st = 0;
    waitpid(pid, &st, 0);
    return {out, st};
}

// ---------------------------------------------------------------------------
// Data areas.

int init_calls;
// The count shows how often an area was really created, which the returned pointers alone could
// not prove.
void *counting_init(varp_clean_t *) {
    init_calls++;
    return std::calloc(1, 16);
}

// The initialiser itself is the key: asking again with the same function gives the existing area.
// Process and thread areas are kept apart even for the same function, hence two creations in all.
TEST(DataAreas, CreatedOnceOnFirstUse) {
    init_calls = 0;
    void *a = P_GetDataAreaPtr(counting_init);
    void *b = P_GetDataAreaPtr(counting_init);
    ASSERT_NE(a, nullptr);
    EXPECT_EQ(a, b);
    EXPECT_EQ(init_calls, 1);
    // The same initialiser as a thread area is another area.
    void *t = T_GetDataAreaPtr(counting_init);
    EXPECT_NE(t, a);
    EXPECT_EQ(T_GetDataAreaPtr(counting_init), t);
    EXPECT_EQ(init_calls, 2);
}

// Each N makes a separate function with its own address and thus its own key. The stored number
// tells later which initialiser made the area.
template <int N> void *numbered_init(varp_clean_t *) {
    int *area = static_cast<int *>(std::malloc(sizeof(int)));
    *area = N;
    return area;
}

// Expands the sequence 0 to N-1 into a list of function pointers, so element i is the initialiser
// that stores i.
template <int... N> std::vector<varp_init_t> numbered_inits(std::integer_sequence<int, N...>) {
    return {&numbered_init<N>...};
}

// 130 initialisers in 64 buckets: some must share one, and still every
// module gets its own area.
TEST(DataAreas, InitialisersNeverShareAnArea) {
    auto inits = numbered_inits(std::make_integer_sequence<int, 130>{});
    // Works out the bucket as bucket_of does for a process area. There are 64 possible values for
    // 130 functions, so the assertion below must hold, and it shows that the lookup really has to
    // tell entries within one bucket apart.
    std::set<unsigned> buckets;
    for (varp_init_t f : inits)
        buckets.insert(((reinterpret_cast<uintptr_t>(f) >> 4) + 0) & 63);
    ASSERT_LT(buckets.size(), inits.size());
    // The first round creates the areas and the second finds them again with all the others
    // present. A lookup that stopped at the bucket would return another module's number.
    for (int round = 0; round < 2; round++) {
        for (size_t i = 0; i < inits.size(); i++) {
            EXPECT_EQ(*static_cast<int *>(P_GetDataAreaPtr(inits[i])), static_cast<int>(i));
            EXPECT_EQ(*static_cast<int *>(T_GetDataAreaPtr(inits[i])), static_cast<int>(i));
        }
    }
    std::set<void *> areas;
    for (varp_init_t f : inits) {
        areas.insert(P_GetDataAreaPtr(f));
        areas.insert(T_GetDataAreaPtr(f));
    }
    // 130 process areas and 130 thread areas must give 260 different pointers.
    EXPECT_EQ(areas.size(), 2 * inits.size());
}

// Three requests but two creations: the repeated one must print nothing. The thread area continues
// the count of the process area, so both kinds share one counter. The initialisers 1001 and 1002
// are used nowhere else, so neither area exists beforehand.
TEST(DataAreas, DebugCountRisesOnlyOnCreation) {
    liblvars_set_debug(3);
    Capture cap(stderr);
    P_GetDataAreaPtr(numbered_init<1001>);
    P_GetDataAreaPtr(numbered_init<1001>);
    T_GetDataAreaPtr(numbered_init<1002>);
    // Capturing ends before the checks, so their failure messages reach the real stderr.
    std::string out = cap.stop();
    liblvars_set_debug(0);
    EXPECT_NE(out.find("varp: creating a new varp, count is 1\n"), std::string::npos) << out;
    EXPECT_NE(out.find("varp: creating a new varp, count is 2\n"), std::string::npos) << out;
    EXPECT_EQ(out.find("count is 3"), std::string::npos) << out;
}

// Clean-ups that write their area's name on the test's pipe.
int report_fd = -1;
// The clean-up receives the area itself, and the area is its own name. It writes straight to the
// descriptor, so the order of the bytes is the order of the clean-ups.
void report(void *area) {
    const char *name = static_cast<const char *>(area);
    (void)!write(report_fd, name, std::strlen(name));
}
// An initialiser hands over its clean-up through the parameter. The area is a static array, one
// for each C, so report must not free it.
template <char C> void *named_init(varp_clean_t *clean) {
    *clean = report;
    static char name[2] = {C, 0};
    return name;
}

// Drops the low four address bits, adds tkey and keeps six bits. For address 0x401230 the shift
// gives 0x40123, whose low six bits are 35; with tkey 1 the bucket is 36. The tests pass 0 for a
// process area and 1 for a thread area.
unsigned bucket_of(varp_init_t f, unsigned tkey) {
    return static_cast<unsigned>((reinterpret_cast<uintptr_t>(f) >> 4) + tkey) & 63;
}

// Process area a, thread area b, process area c get the sequence numbers 1,
// 1 and 2: c goes first at exit, then a and b in bucket order.
TEST(DataAreas, ExitDestroysInReverseCreationOrder) {
    auto [out, st] = in_child([](int fd) {
        // Set in the child alone; the parent's copy of report_fd does not change.
        report_fd = fd;
        P_GetDataAreaPtr(named_init<'a'>);
        T_GetDataAreaPtr(named_init<'b'>);
        P_GetDataAreaPtr(named_init<'c'>);
    });
    ASSERT_TRUE(WIFEXITED(st) && WEXITSTATUS(st) == 0);
    // Areas with equal sequence numbers are destroyed by rising bucket number. Buckets come from
    // function addresses, which can differ from build to build, so the expected order is worked
    // out here.
    unsigned ba = bucket_of(named_init<'a'>, 0), bb = bucket_of(named_init<'b'>, 1);
    // Same bucket: the newer entry (b) stands first.
    std::string first_two = ba < bb ? "ab" : "ba";
    EXPECT_EQ(out, "c" + first_two);
}

TEST(DataAreas, LaterAreasGoFirstAtExit) {
    auto [out, st] = in_child([](int fd) {
        report_fd = fd;
        P_GetDataAreaPtr(named_init<'p'>);
        P_GetDataAreaPtr(named_init<'q'>);
        P_GetDataAreaPtr(named_init<'r'>);
        T_GetDataAreaPtr(named_init<'x'>);
        T_GetDataAreaPtr(named_init<'y'>);
    });
    ASSERT_TRUE(WIFEXITED(st) && WEXITSTATUS(st) == 0);
    // Sequence numbers: p1 q2 r3, x1 y2.
    ASSERT_EQ(out.size(), 5u);
    // Only r has number 3, so its place is certain. q and y share 2, p and x share 1, and their
    // order depends on the buckets. The checks below therefore compare pairs: both "rqypx" and
    // "ryqxp" would pass.
    EXPECT_EQ(out[0], 'r');
    EXPECT_EQ(out.find('q') < out.find('p'), true) << out;
    EXPECT_EQ(out.find('y') < out.find('x'), true) << out;
    EXPECT_EQ(out.find('y') > out.find('r'), true) << out;
}

TEST(DataAreas, NoExitHandlerWhenSwitchedOff) {
    auto [out, st] = in_child([](int fd) {
        report_fd = fd;
        // Called before the first area is created. The child still ends through exit(), so the
        // empty output shows that no clean-up ran there.
        set_use_atexit(0);
        P_GetDataAreaPtr(named_init<'a'>);
        T_GetDataAreaPtr(named_init<'b'>);
    });
    ASSERT_TRUE(WIFEXITED(st) && WEXITSTATUS(st) == 0);
    EXPECT_EQ(out, "");
}

TEST(DataAreas, ThreadExitDestroysOnlyThreadAreas) {
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    report_fd = fds[1];
    // The process area p outlives this test. Without this, its clean-up would run at exit and
    // write to a descriptor that was closed long before.
    set_use_atexit(0);
    void *p = P_GetDataAreaPtr(named_init<'p'>);
    T_GetDataAreaPtr(named_init<'x'>);
    T_GetDataAreaPtr(named_init<'y'>);
    T_GetDataAreaPtr(named_init<'z'>);
    // The thread areas go in reverse order of creation, z, y, x. p must not appear in the output
    // and keeps its address.
    T_threadexit();
    // With the write end closed, a test in which nothing was written reads zero bytes and fails,
    // where it would otherwise wait for ever.
    close(fds[1]);
    char buf[16] = {};
    ssize_t n = read(fds[0], buf, sizeof buf - 1);
    close(fds[0]);
    EXPECT_EQ(std::string(buf, n > 0 ? n : 0), "zyx");
    EXPECT_EQ(P_GetDataAreaPtr(named_init<'p'>), p);
    // A thread area asked for again is created again.
    init_calls = 0;
    T_GetDataAreaPtr(counting_init);
    T_threadexit();
    T_GetDataAreaPtr(counting_init);
    EXPECT_EQ(init_calls, 2);
}

// Another party destroys a thread's areas through its id.
TEST(DataAreas, ThreadExitThroughAnId) {
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    report_fd = fds[1];
    set_use_atexit(0);
    T_GetDataAreaPtr(named_init<'x'>);
    T_GetDataAreaPtr(named_init<'y'>);
    // The id is taken by the thread that owns the areas, since it stands for the calling thread.
    zt_varp_id *id = zt_varp_get_id();
    ASSERT_NE(id, nullptr);
    zt_varp_threadexit(nullptr); // does nothing
    // The areas are destroyed from a different thread, whose own areas are not the ones meant.
    // join makes sure this is finished before the id is destroyed and the pipe is read.
    std::thread([id] { zt_varp_threadexit(id); }).join();
    zt_varp_destroy_id(id);
    close(fds[1]);
    char buf[16] = {};
    ssize_t n = read(fds[0], buf, sizeof buf - 1);
    close(fds[0]);
    EXPECT_EQ(std::string(buf, n > 0 ? n : 0), "yx");
}

// ---------------------------------------------------------------------------
// Memory.

int fail_left;
std::vector<size_t> handler_sizes;
std::vector<unsigned long> slept;
// The first fail_left calls return null and later ones go to the real allocator. The counter runs
// below zero after that, which still counts as "no more failures".
void *failing_malloc(size_t n) {
    return fail_left-- > 0 ? nullptr : std::malloc(n);
}
void *failing_calloc(size_t c, size_t n) {
    return fail_left-- > 0 ? nullptr : std::calloc(c, n);
}
void record_handler(size_t n) {
    handler_sizes.push_back(n);
}
void record_sleep(unsigned long ms) {
    slept.push_back(ms);
}

// xmalloc and xcalloc do not report a passing shortage: they call the handler and try again until
// memory comes.
TEST(Memory, ShortageWaitsThroughTheHandler) {
    zt_set_alloc_hooks(failing_malloc, failing_calloc);
    handler_sizes.clear();
    set_xmalloc_failed(record_handler);
    fail_left = 3;
    void *p = xmalloc(100);
    EXPECT_NE(p, nullptr);
    // Three refusals give three handler calls with the size asked for, and the fourth attempt
    // succeeds.
    EXPECT_EQ(handler_sizes, (std::vector<size_t>{100, 100, 100}));
    std::free(p);
    handler_sizes.clear();
    fail_left = 2;
    p = xcalloc(10, 30);
    EXPECT_NE(p, nullptr);
    // For xcalloc the handler is told the whole amount, 10 * 30 = 300, not the size of one
    // element.
    EXPECT_EQ(handler_sizes, (std::vector<size_t>{300, 300}));
    std::free(p);
    // The default handler sleeps 5 seconds, through the sleep hook.
    set_xmalloc_failed(nullptr);
    // The sleep hook records the waits in place of sleeping, so the two waits of 5000 ms cost the
    // test no time.
    zt_set_sleep_hook(record_sleep);
    slept.clear();
    fail_left = 2;
    p = xmalloc(8);
    EXPECT_NE(p, nullptr);
    EXPECT_EQ(slept, (std::vector<unsigned long>{5000, 5000}));
    std::free(p);
    zt_set_sleep_hook(nullptr);
    zt_set_alloc_hooks(nullptr, nullptr);
}

// A request that can never succeed must return null with ENOMEM at once. Waiting through the
// handler would go on for ever.
TEST(Memory, ImpossibleRequestsAreRefused) {
    handler_sizes.clear();
    set_xmalloc_failed(record_handler);
    struct {
        size_t count, size;
    } calloc_cases[] = {{SIZE_MAX / 2, 3}, {SIZE_MAX, SIZE_MAX}, {1, SIZE_MAX}, {2, SIZE_MAX / 2}};
    for (const auto &c : calloc_cases) {
        // errno is cleared before each call, so ENOMEM cannot be left over from the one before.
        errno = 0;
        EXPECT_EQ(xcalloc(c.count, c.size), nullptr) << c.count << " x " << c.size;
        EXPECT_EQ(errno, ENOMEM);
    }
    errno = 0;
    EXPECT_EQ(xmalloc(SIZE_MAX), nullptr);
    EXPECT_EQ(errno, ENOMEM);
    EXPECT_EQ(xmalloc(static_cast<size_t>(PTRDIFF_MAX) + 1), nullptr);
    // More than memory and swap together, refused by malloc: no endless wait.
    zt_set_alloc_hooks(failing_malloc, failing_calloc);
    // Far more refusals than one attempt uses up: if the request were retried, the handler would
    // be called and the check for an empty list below would fail.
    fail_left = 1000;
    errno = 0;
    EXPECT_EQ(xmalloc(static_cast<size_t>(1) << 60), nullptr);
    EXPECT_EQ(errno, ENOMEM);
    // 2^30 * 2^30 = 2^60 bytes, the same amount as above, so the limit applies to the product and
    // not to either factor.
    EXPECT_EQ(xcalloc(static_cast<size_t>(1) << 30, static_cast<size_t>(1) << 30), nullptr);
    zt_set_alloc_hooks(nullptr, nullptr);
    EXPECT_TRUE(handler_sizes.empty());
    set_xmalloc_failed(nullptr);

    char *s = xstrdup("abc");
    EXPECT_STREQ(s, "abc");
    std::free(s);
}

// ---------------------------------------------------------------------------
// Hooks.

unsigned long long fake_now = 42;
unsigned long long fake_clock() {
    return fake_now;
}

// With the hook set, 30 seconds are recorded and the call returns at once. After the hook is
// cleared, a real sleep of 20 ms must move the real clock by at least 20.
TEST(Hooks, SleepAndClockAreReplaceable) {
    slept.clear();
    zt_set_sleep_hook(record_sleep);
    zt_sleep_ms(30000);
    EXPECT_EQ(slept, (std::vector<unsigned long>{30000}));
    zt_set_sleep_hook(nullptr);
    unsigned long long t0 = zt_clock_ms();
    zt_sleep_ms(20);
    EXPECT_GE(zt_clock_ms(), t0 + 20);
    zt_set_clock_hook(fake_clock);
    EXPECT_EQ(zt_clock_ms(), 42u);
    zt_set_clock_hook(nullptr);
    // The clock must be the real one again and not have gone back behind the first reading.
    EXPECT_GE(zt_clock_ms(), t0);
}

// ---------------------------------------------------------------------------
// Application directory, paths, signals, identification.

TEST(Appdir, FirstNameWins) {
    // The order of these calls is the test: null before any name has been given, then the first
    // name with a slash in front, then that same answer whatever is passed. It needs a process in
    // which no application name has been set.
    EXPECT_EQ(find_appdir(nullptr), nullptr);
    EXPECT_STREQ(find_appdir("vdx"), "/vdx");
    EXPECT_STREQ(find_appdir("other"), "/vdx");
    EXPECT_STREQ(find_appdir(nullptr), "/vdx");
}

TEST(Paths, ConcatTable) {
    struct {
        const char *dir, *name, *expected;
    } cases[] = {
        {"/a/", "b", "/a/b"}, {nullptr, "b", "./b"}, {"/a", nullptr, "/a/"},
        {"/a", "b", "/a/b"},  {"", "b", "/b"},       {"/", "", "/"},
    };
    // A slash is added only when the directory does not end in one. A null directory becomes ".",
    // while an empty one gives "/b", and a null name counts as empty. Only two nulls together give
    // a null result. The caller frees the text.
    for (const auto &c : cases) {
        char *p = path_concat(c.dir, c.name);
        EXPECT_STREQ(p, c.expected) << (c.dir ? c.dir : "(null)");
        std::free(p);
    }
    EXPECT_EQ(path_concat(nullptr, nullptr), nullptr);
}

void on_signal(int) {}

// regevent puts its own set of blocked signals in place of the caller's mask; it does not add to
// it.
TEST(Signals, RegeventBlocksTheFixedSet) {
    struct sigaction sa = {};
    sa.sa_handler = on_signal;
    sigaddset(&sa.sa_mask, SIGQUIT); // cleared first
    ASSERT_EQ(regevent(SIGWINCH, &sa), 0);
    // Passing a null action makes sigaction report what is installed, so the check sees the
    // handler and mask in force and not the test's own structure.
    struct sigaction now = {};
    ASSERT_EQ(sigaction(SIGWINCH, nullptr, &now), 0);
    EXPECT_EQ(now.sa_handler, on_signal);
    for (int s : {SIGWINCH, SIGHUP, SIGINT, SIGPIPE, SIGALRM, SIGTERM, SIGUSR1, SIGUSR2, SIGCHLD,
                  SIGXFSZ, SIGXCPU})
        EXPECT_TRUE(sigismember(&now.sa_mask, s)) << s;
    EXPECT_FALSE(sigismember(&now.sa_mask, SIGQUIT));
    EXPECT_FALSE(sigismember(&now.sa_mask, SIGSTKFLT)); // 16 on Linux is not SIGUSR1
    // A null action is refused with -1.
    EXPECT_EQ(regevent(SIGWINCH, nullptr), -1);
}

TEST(Identification, PrintedLineByLine) {
    // The text goes to standard output, so it is captured and compared whole, with its final
    // newline.
    Capture cap(stdout);
    ztprint_identifier();
    std::string out = cap.stop();
    EXPECT_EQ(out, "libvdxora for Linux x86-64\n");
}

TEST(Debug, LevelIsSet) {
    liblvars_set_debug(5);
    EXPECT_EQ(Debug, 5);
    liblvars_set_debug(0);
    EXPECT_EQ(Debug, 0);
}

// ---------------------------------------------------------------------------
// Privileges.

TEST(Privileges, SetreuidChangesOnlyTheEffectiveId) {
    if (geteuid() != 0)
        GTEST_SKIP() << "needs root to change user ids";
    // Done in a child because a process that gave up its user id here would run the remaining
    // tests under the wrong one.
    auto [out, st] = in_child([](int fd) {
        std::string r;
        // The first argument names 5 but the real id stays 0 and the effective id becomes 5; the
        // POSIX call would change the real id.
        r += std::to_string(setreuid(5, static_cast<uid_t>(-1))) + " ";
        r += std::to_string(getuid()) + "/" + std::to_string(geteuid()) + " ";
        // Back to 0 first: with effective id 5 the process may not take on an unrelated id such as
        // 7.
        r += std::to_string(setreuid(static_cast<uid_t>(-1), 0)) + " ";
        r += std::to_string(setreuid(static_cast<uid_t>(-1), 7)) + " ";
        r += std::to_string(getuid()) + "/" + std::to_string(geteuid());
        (void)!write(fd, r.data(), r.size());
    });
    EXPECT_EQ(out, "0 0/5 0 0 0/7");
}

// A program started with effective root by a user drops to the user and can
// come back; one started without it never gains it.
TEST(Privileges, DropAndRegain) {
    if (geteuid() != 0)
        GTEST_SKIP() << "needs root to play a set-user-id program";
    auto [out, st] = in_child([](int fd) {
        std::string r;
        // Real id 1000 with effective and saved id 0 is what the kernel gives a set-user-id root
        // program started by user 1000. It has to be in place before the first privilege call.
        if (setresuid(1000, 0, 0) != 0)
            r = "setresuid failed";
        set_nonprivileged();
        r += std::to_string(getuid()) + "/" + std::to_string(geteuid()) + " ";
        set_privileged();
        r += std::to_string(getuid()) + "/" + std::to_string(geteuid()) + " ";
        uid_t ru = 1, eu = 1;
        // The saved ids are those of the start, 1000/0, and not the result of the switches made
        // since.
        get_saved_uids(&ru, &eu);
        r += std::to_string(ru) + "/" + std::to_string(eu);
        (void)!write(fd, r.data(), r.size());
    });
    EXPECT_EQ(out, "1000/1000 1000/0 1000/0");
    auto [out2, st2] = in_child([](int fd) {
        std::string r;
        // The kernel's saved id is 0, so the system itself would let this process become root. It
        // must stay 1000/1000 all the same, because it did not start with effective root.
        if (setresuid(1000, 1000, 0) != 0)
            r = "setresuid failed";
        set_privileged();
        r += std::to_string(getuid()) + "/" + std::to_string(geteuid());
        (void)!write(fd, r.data(), r.size());
    });
    EXPECT_EQ(out2, "1000/1000");
}

TEST(Privileges, SavedIdsOfAnOrdinaryStart) {
    // Values unlike the expected ids, so an output that was not written is noticed.
    uid_t ru = 12345, eu = 12345;
    get_saved_uids(&ru, &eu);
    EXPECT_EQ(ru, getuid());
    EXPECT_EQ(eu, geteuid());
    // Both outputs are optional; null pointers are passed over.
    get_saved_uids(nullptr, nullptr);
    uid_t before = geteuid();
    // Dropping and then regaining must end at the effective id the process had before.
    set_nonprivileged();
    set_privileged();
    EXPECT_EQ(geteuid(), before);
}

// ---------------------------------------------------------------------------
// Start-up.

TEST(Startup, RunsOnceAndMarksDone) {
    std::string dir = temp_dir();
    ASSERT_FALSE(dir.empty());
    // Needs a process in which start-up has not run yet.
    EXPECT_EQ(ztinit_done(), 0);
    opterr = 1;
    ztinit(app_name_for(dir).c_str());
    EXPECT_EQ(ztinit_done(), 1);
    EXPECT_EQ(opterr, 0);
    EXPECT_EQ(std::string(find_appdir(nullptr)), dir);
    // Set again to tell the two kinds of work apart: opterr is cleared on each call, while the
    // application directory keeps the name from the first call.
    opterr = 1;
    ztinit("vdx"); // step 1 does not run again
    EXPECT_EQ(opterr, 0);
    EXPECT_EQ(std::string(find_appdir(nullptr)), dir);
}

TEST(Startup, PrintsUserIdsWhenAsked) {
    std::string dir = temp_dir();
    // A child, because the environment, the debug level and descriptor 2 are all changed here.
    auto [out, st] = in_child([&](int fd) {
        setenv("VDX_PRINT_UIDS", "1", 1);
        liblvars_set_debug(1);
        // Makes standard error the pipe, so the debug line reaches the parent. It may come with
        // other output, hence the search for a part below.
        dup2(fd, 2);
        ztinit(app_name_for(dir).c_str());
    });
    EXPECT_NE(out.find("set_nonprivileged: saved uid " + std::to_string(getuid()) + " euid " +
                       std::to_string(geteuid())),
              std::string::npos)
        << out;
}

TEST(Startup, ArgumentsWithHighBytesAreConverted) {
    std::string dir = temp_dir();
    // The byte 0xE9 lies outside ASCII and marks the argument for conversion. Plain arguments keep
    // their pointers. The null entry must be skipped without ending the loop, so the argument
    // after it is there to be checked.
    char a0[] = "prog", a1[] = "plain", a2[] = "caf\xE9", a3[] = "after-null";
    char *argv[] = {a0, a1, a2, nullptr, a3};
    _ztinit(app_name_for(dir).c_str(), 5, argv);
    EXPECT_EQ(argv[0], a0);
    EXPECT_EQ(argv[1], a1);
    EXPECT_NE(argv[2], a2); // a buffer of its own, kept for the process
    // No locale-name file: no converter, the bytes are carried unchanged.
    EXPECT_STREQ(argv[2], "caf\xE9");
    EXPECT_EQ(argv[4], a3);
    // A long argument is converted whole.
    std::string longarg(20000, 'x');
    longarg += "\xE9";
    char *argv2[] = {a0, longarg.data()};
    _ztinit(nullptr, 2, argv2);
    EXPECT_EQ(std::string(argv2[1]), longarg);
}

TEST(Startup, NothingConvertedUnderMast) {
    std::string dir = temp_dir();
    // With this variable set, even an argument with a high byte keeps its own pointer.
    setenv("VDX_MAST", "1", 1);
    char a0[] = "prog", a1[] = "caf\xE9";
    char *argv[] = {a0, a1};
    _ztinit(app_name_for(dir).c_str(), 2, argv);
    EXPECT_EQ(argv[1], a1);
    // The environment belongs to the process, so the variable is removed before later tests expect
    // conversion.
    unsetenv("VDX_MAST");
}

} // namespace
