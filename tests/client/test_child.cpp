// Child processes: real programs with their exit codes, signals, output,
// descriptors, sessions and environments.
#include <gtest/gtest.h>

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

#include "client/child.h"
#include "util/vdxdirs.h"
#include "platform/codeset.h"
#include "tests/util/test_print_capture.h"
#include "util/print.h"
#include "util/utf8.h"
#include "util/ztinit.h"

namespace {

std::string temp_dir(const char *tag) {
    const char *base = getenv("VDX_TEST_TMP");
    if (base == nullptr || *base == '\0')
        base = getenv("TMPDIR");
    if (base == nullptr || *base == '\0')
        base = "/tmp";
    mkdir(base, 0700);
    std::string t = std::string(base) + "/" + tag + ".XXXXXX";
    return mkdtemp(t.data()) != nullptr ? t : "";
}

std::string slurp(const std::string &path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// An argument vector that owns its texts.
struct Argv {
    std::vector<std::string> words;
    std::vector<char *> ptrs;
    Argv(std::initializer_list<std::string> w) : words(w) { fix(); }
    explicit Argv(std::vector<std::string> w) : words(std::move(w)) { fix(); }
    void fix() {
        ptrs.clear();
        for (auto &s : words)
            ptrs.push_back(s.data());
        ptrs.push_back(nullptr);
    }
    char *const *get() { return ptrs.data(); }
};

struct Result {
    pid_t pid = -1;
    int status = -1; // of the reaped child; -1 when spawn reaped it itself
    std::string out;
};

// Runs argv with its standard output on a pipe and reads all of it; a child
// that spawn did not reap is reaped here.
Result run(int flags, Argv argv, Argv *env = nullptr, uint32_t *keep = nullptr, int stdin_fd = -1) {
    Result r;
    int p[2];
    EXPECT_EQ(pipe(p), 0);
    int fds[3] = {stdin_fd, p[1], -1};
    r.pid = spawn(flags, argv.get(), keep, fds, env ? env->get() : nullptr);
    close(p[1]);
    char buf[4096];
    ssize_t n;
    while ((n = read(p[0], buf, sizeof buf)) > 0)
        r.out.append(buf, n);
    close(p[0]);
    if (r.pid > 0 && !(flags & SPAWN_WAIT)) {
        EXPECT_EQ(waitchild(r.pid, &r.status, 0), r.pid);
    }
    return r;
}

std::string lines_sorted(const std::string &text) {
    std::istringstream in(text);
    std::set<int> v;
    std::string w;
    while (in >> w)
        v.insert(atoi(w.c_str()));
    std::string s;
    for (int x : v)
        s += std::to_string(x) + " ";
    return s;
}

// The descriptors of the shell that the child runs.
const char kListFds[] = "ls /proc/$$/fd";

TEST(Snooze, WholeSecondsThroughTheSleepHook) {
    static std::vector<unsigned long> slept;
    zt_set_sleep_hook([](unsigned long ms) { slept.push_back(ms); });
    snooze(0);
    EXPECT_TRUE(slept.empty());
    snooze(3);
    snooze(1);
    EXPECT_EQ(slept, (std::vector<unsigned long>{3000, 1000}));
    zt_set_sleep_hook(nullptr);
}

TEST(Spawn, WaitReportsExitCodes) {
    Capture err(stderr);
    Result ok = run(SPAWN_WAIT, {"true"});
    EXPECT_GT(ok.pid, 0);
    Result three = run(SPAWN_WAIT, {"sh", "-c", "exit 3"});
    EXPECT_EQ(three.pid, -1);
    std::string text = err.stop();
    EXPECT_NE(text.find("sh terminated abnormally, pid "), std::string::npos) << text;
    EXPECT_EQ(text.find("true terminated"), std::string::npos) << text;
    // No child is left behind.
    EXPECT_EQ(waitpid(-1, nullptr, WNOHANG), -1);
    EXPECT_EQ(errno, ECHILD);
}

TEST(Spawn, MissingProgramEndsWith76) {
    Capture err(stderr);
    EXPECT_EQ(run(SPAWN_WAIT, {"/nonexistent/program"}).pid, -1);
    Result r = run(0, {"no-such-program-anywhere"});
    ASSERT_GT(r.pid, 0);
    EXPECT_TRUE(WIFEXITED(r.status));
    EXPECT_EQ(WEXITSTATUS(r.status), SPAWN_FAILED_EXIT);
    // The exact environment has no path search.
    r = run(SPAWN_EXACTENV, {"true"});
    EXPECT_EQ(WEXITSTATUS(r.status), SPAWN_FAILED_EXIT);
    // A standard descriptor that cannot be installed.
    int fds[3] = {987, -1, -1};
    char *argv[] = {const_cast<char *>("true"), nullptr};
    EXPECT_EQ(spawn(SPAWN_WAIT, argv, nullptr, fds, nullptr), -1);
    EXPECT_EQ(waitpid(-1, nullptr, WNOHANG), -1);
}

TEST(Spawn, KilledChildIsNotAbnormal) {
    Capture err(stderr);
    Result r = run(SPAWN_WAIT, {"sh", "-c", "kill -TERM $$; exit 9"});
    EXPECT_GT(r.pid, 0);
    EXPECT_EQ(err.stop().find("abnormally"), std::string::npos);
    r = run(0, {"sh", "-c", "kill -KILL $$"});
    EXPECT_TRUE(WIFSIGNALED(r.status));
    EXPECT_EQ(WTERMSIG(r.status), SIGKILL);
}

TEST(Spawn, StartAndWaitMessages) {
    Debug = 1;
    Capture err(stderr);
    Result r = run(SPAWN_WAIT, {"true"});
    std::string text = err.stop();
    Debug = 0;
    std::string pid = std::to_string(r.pid);
    EXPECT_NE(text.find("true started, pid " + pid + "\n"), std::string::npos) << text;
    EXPECT_NE(text.find("true waiting, pid " + pid + "\n"), std::string::npos) << text;
    EXPECT_NE(text.find("waitchild reaped, pid " + pid + "\n"), std::string::npos) << text;
}

// Words with every kind of shell syntax reach the program unchanged, with
// and without the shell.
TEST(Spawn, ArgumentsReachTheProgramExactly) {
    std::string dir = temp_dir("child");
    ASSERT_FALSE(dir.empty());
    std::string pwned = dir + "/pwned";
    std::vector<std::string> words = {"printf",
                                      "[%s]",
                                      "a b",
                                      "$HOME",
                                      "`touch " + pwned + "`",
                                      "x; touch " + pwned,
                                      "it's",
                                      "\"q\"",
                                      "*",
                                      "",
                                      "\\n",
                                      "$(id)",
                                      "a\nb",
                                      "|",
                                      "&&"};
    std::string want;
    for (size_t i = 2; i < words.size(); i++)
        want += "[" + words[i] + "]";
    for (int flags : {0, SPAWN_WAIT, SPAWN_SHELL, SPAWN_SHELL | SPAWN_WAIT}) {
        SCOPED_TRACE(flags);
        Result r = run(flags, Argv(words));
        EXPECT_GT(r.pid, 0);
        EXPECT_EQ(r.out, want);
        struct stat st;
        EXPECT_NE(stat(pwned.c_str(), &st), 0) << "a word ran as a command";
    }
    // The shell really is in between: a quoted word is no shell syntax, but
    // the shell's own $0 expansion would be; the program sees the words.
    Result r = run(SPAWN_SHELL, {"sh", "-c", "echo $0", "zero"});
    EXPECT_EQ(r.out, "zero\n");
    system(("rm -rf '" + dir + "'").c_str());
}

TEST(Spawn, OnlyTheKeepSetAndTheStandardDescriptorsReachTheChild) {
    int f = open("/dev/null", O_RDONLY);
    ASSERT_GE(f, 0);
    ASSERT_EQ(dup2(f, 20), 20);
    ASSERT_EQ(dup2(f, 21), 21);
    ASSERT_EQ(dup2(f, 33), 33);
    // Without a keep set: only 0, 1 and 2.
    Result r = run(0, {"sh", "-c", kListFds});
    EXPECT_EQ(lines_sorted(r.out), "0 1 2 ");
    uint32_t keep[VDX_FDMASK_WORDS] = {};
    keep[0] = 1u << 20;
    keep[1] = 1u << 1; // 33
    r = run(0, {"sh", "-c", kListFds}, nullptr, keep);
    EXPECT_EQ(lines_sorted(r.out), "0 1 2 20 33 ");
    EXPECT_EQ(keep[0], (1u << 20) | 0x7u);
    close(20);
    close(21);
    close(33);
    close(f);
}

// Standard descriptors {5, pipe, -1} with a keep set naming 5 and the pipe:
// 5 becomes the child's 0, its bit and the pipe's are cleared, 0..2 set.
TEST(Spawn, GivenStandardDescriptorsLeaveTheKeepSet) {
    std::string dir = temp_dir("child");
    ASSERT_FALSE(dir.empty());
    std::ofstream(dir + "/in") << "from five\n";
    int in = open((dir + "/in").c_str(), O_RDONLY);
    ASSERT_GE(in, 0);
    ASSERT_EQ(dup2(in, 5), 5);
    close(in);
    int p[2];
    ASSERT_EQ(pipe(p), 0);
    uint32_t keep[VDX_FDMASK_WORDS] = {};
    keep[0] = (1u << 5) | (1u << p[1]);
    int fds[3] = {5, p[1], -1};
    Argv argv{"sh", "-c", std::string("cat; ") + kListFds};
    pid_t pid = spawn(0, argv.get(), keep, fds, nullptr);
    ASSERT_GT(pid, 0);
    EXPECT_EQ(keep[0], 0x7u);
    close(p[1]);
    std::string out;
    char buf[512];
    ssize_t n;
    while ((n = read(p[0], buf, sizeof buf)) > 0)
        out.append(buf, n);
    close(p[0]);
    int status;
    EXPECT_EQ(waitchild(pid, &status, 0), pid);
    ASSERT_EQ(out.substr(0, 10), "from five\n");
    EXPECT_EQ(lines_sorted(out.substr(10)), "0 1 2 ");
    close(5);
    system(("rm -rf '" + dir + "'").c_str());
}

// Standard descriptors given among 0, 1 and 2 in another order.
TEST(Spawn, StandardDescriptorsMayBeSwapped) {
    std::string dir = temp_dir("child");
    ASSERT_FALSE(dir.empty());
    pid_t helper = fork();
    if (helper == 0) {
        int x = open((dir + "/x").c_str(), O_CREAT | O_RDWR, 0600);
        int y = open((dir + "/y").c_str(), O_CREAT | O_RDWR, 0600);
        if (dup2(x, 0) != 0 || dup2(y, 1) != 1)
            _exit(10);
        close(x);
        close(y);
        int fds[3] = {1, 0, -1};
        char *argv[] = {const_cast<char *>("sh"), const_cast<char *>("-c"),
                        const_cast<char *>("echo zero >&0; echo one"), nullptr};
        _exit(spawn(SPAWN_WAIT, argv, nullptr, fds, nullptr) > 0 ? 0 : 11);
    }
    int status;
    ASSERT_EQ(waitpid(helper, &status, 0), helper);
    EXPECT_EQ(WEXITSTATUS(status), 0);
    EXPECT_EQ(slurp(dir + "/y"), "zero\n");
    EXPECT_EQ(slurp(dir + "/x"), "one\n");
    system(("rm -rf '" + dir + "'").c_str());
}

TEST(Spawn, NewSessions) {
    std::string dir = temp_dir("child");
    ASSERT_FALSE(dir.empty());
    // Field 6 of the status line is the session; the shell's name has no blank.
    std::string script = "cut -d' ' -f6 /proc/$$/stat; echo $$; readlink /proc/$$/fd/0";
    Result r = run(SPAWN_SETSID, {"sh", "-c", script});
    std::istringstream in(r.out);
    std::string sid, pid, zero;
    in >> sid >> pid >> zero;
    EXPECT_EQ(sid, pid);
    EXPECT_EQ(zero, "/dev/null");
    EXPECT_EQ(sid, std::to_string(r.pid));
    // A given standard input stays.
    int p[2];
    ASSERT_EQ(pipe(p), 0);
    r = run(SPAWN_SETSID, {"sh", "-c", script}, nullptr, nullptr, p[0]);
    close(p[0]);
    close(p[1]);
    EXPECT_EQ(r.out.find("/dev/null"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("pipe:"), std::string::npos) << r.out;

    // All three on /dev/null: the child reports through a file.
    std::string out = dir + "/devnull";
    // (a pipe, so that no redirection of the shell's own 1 is in force while
    // it is looked at)
    script = "exec 3>" + out +
             "; readlink /proc/$$/fd/0 /proc/$$/fd/1 /proc/$$/fd/2 | cat >&3; echo $$ >&3; "
             "cut -d' ' -f6 /proc/$$/stat | cat >&3";
    r = run(SPAWN_DEVNULL, {"sh", "-c", script});
    EXPECT_EQ(r.out, "");
    std::istringstream dn(slurp(out));
    std::string f0, f1, f2;
    dn >> f0 >> f1 >> f2 >> pid >> sid;
    EXPECT_EQ(sid, pid);
    EXPECT_EQ(f0 + f1 + f2, "/dev/null/dev/null/dev/null");
    system(("rm -rf '" + dir + "'").c_str());
}

TEST(Spawn, CoreDirectoryInTheRelocatedHome) {
    std::string home = temp_dir("home");
    ASSERT_FALSE(home.empty());
    clu_set_specified_vdxdir(home.c_str());
    Result r = run(SPAWN_CORES, {"sh", "-c", "pwd"});
    EXPECT_EQ(r.out, home + "/cores/sh\n");
    struct stat st;
    EXPECT_EQ(stat((home + "/cores/sh").c_str(), &st), 0);
    system(("rm -rf '" + home + "'").c_str());
}

TEST(Spawn, Environments) {
    setMyname("starter");
    setenv("INHERITED_ONE", "yes", 1);
    Argv env{"ADDED=1", "ALSO=two words"};
    Result r = run(SPAWN_EXACTENV, {"/usr/bin/env"}, &env);
    EXPECT_EQ(r.out, "VDX_MAST=starter\nADDED=1\nALSO=two words\n");
    r = run(0, {"env"}, &env);
    for (const char *line :
         {"VDX_MAST=starter\n", "ADDED=1\n", "ALSO=two words\n", "INHERITED_ONE=yes\n"})
        EXPECT_NE(r.out.find(line), std::string::npos) << line;
    // The parent's own environment is not changed.
    EXPECT_EQ(getenv("ADDED"), nullptr);
    // Through the shell as well.
    r = run(SPAWN_SHELL | SPAWN_EXACTENV, {"/usr/bin/env"}, &env);
    EXPECT_NE(r.out.find("ADDED=1\n"), std::string::npos) << r.out;
    EXPECT_EQ(r.out.find("INHERITED_ONE"), std::string::npos) << r.out;
}

// With a locale of ISO 8859-1, a UTF-8 argument or variable reaches the
// program in that character set; plain ASCII is passed as it is.
TEST(Spawn, TextsInTheLocalesCharacterSet) {
    gl_lc_t *latin = nullptr, *utf8 = nullptr;
    gl_cv_t *to_utf8 = nullptr, *to_locale = nullptr;
    if (gl_lc_load("de_de.8859-1", &latin) < 0 || gl_lc_load("en_us.utf8", &utf8) < 0 ||
        gl_cv_load(latin, utf8, &to_utf8) < 0 || gl_cv_load(utf8, latin, &to_locale) < 0)
        GTEST_SKIP() << "no ISO 8859-1 converter";
    zt_set_test_codesets(1, to_utf8, to_locale);
    const std::string e_acute = "\xC3\xA9"; // U+00E9 in UTF-8
    Argv env{"NAME=caf" + e_acute};
    for (int flags : {0, SPAWN_EXACTENV, SPAWN_SHELL}) {
        SCOPED_TRACE(flags);
        Result r =
            run(flags, {"/usr/bin/printf", "%s|%s|%s", "caf" + e_acute, "plain", "\x7f"}, &env);
        EXPECT_EQ(r.out, "caf\xE9|plain|\x7f");
        r = run(flags, {"/bin/sh", "-c", "printf %s \"$NAME\""}, &env);
        EXPECT_EQ(r.out, "caf\xE9");
    }
    // A long non-ASCII argument is not cut.
    std::string longword;
    for (int i = 0; i < 10000; i++)
        longword += e_acute;
    Result r = run(0, {"/usr/bin/printf", "%s", longword});
    EXPECT_EQ(r.out, std::string(10000, '\xE9'));
    zt_set_test_codesets(0, nullptr, nullptr);
    gl_cv_unload(to_utf8);
    gl_cv_unload(to_locale);
    gl_lc_unload(latin);
    gl_lc_unload(utf8);
}

// ---------------------------------------------------------------------------

int report_fd = -1;
void child_function(void *arg) {
    int probe = *static_cast<int *>(arg);
    // The child's set is closed before the function runs.
    char c = fcntl(probe, F_GETFD) < 0 ? 'c' : 'o';
    write(report_fd, &c, 1);
    printf("function output\n"); // buffered: leaves when the child ends
}

TEST(SpawnThread, FunctionRunsInAForkedCopy) {
    std::string dir = temp_dir("thread");
    ASSERT_FALSE(dir.empty());
    int p[2];
    ASSERT_EQ(pipe(p), 0);
    report_fd = p[1];
    int child_only = open("/dev/null", O_RDONLY), parent_only = open("/dev/null", O_RDONLY);
    ASSERT_GT(child_only, 2);
    ASSERT_GT(parent_only, 2);
    uint32_t child_set[VDX_FDMASK_WORDS] = {}, parent_set[VDX_FDMASK_WORDS] = {};
    child_set[child_only / 32] |= 1u << (child_only % 32);
    parent_set[parent_only / 32] |= 1u << (parent_only % 32);
    parent_set[p[1] / 32] |= 1u << (p[1] % 32);

    // Output pending in the parent leaves once, not once more from the child.
    std::string outfile = dir + "/out";
    Capture out(stdout);
    printf("pending in the parent\n");
    pid_t pid = spawnthread(child_function, &child_only, parent_set, child_set, 1);
    ASSERT_GT(pid, 0);
    EXPECT_LT(fcntl(parent_only, F_GETFD), 0) << "parent's set closed";
    EXPECT_GE(fcntl(child_only, F_GETFD), 0);
    char c = 0;
    EXPECT_EQ(read(p[0], &c, 1), 1);
    EXPECT_EQ(c, 'c');
    int status = -1;
    EXPECT_EQ(waitchild(pid, &status, 0), pid);
    EXPECT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
    EXPECT_EQ(out.stop(), "pending in the parent\nfunction output\n");
    close(p[0]);
    close(child_only);
    system(("rm -rf '" + dir + "'").c_str());
}

TEST(SpawnThread, CloseSetNeverClosesZero) {
    int f = open("/dev/null", O_RDONLY);
    ASSERT_GT(f, 2);
    uint32_t set[VDX_FDMASK_WORDS] = {};
    set[0] = 1u | (1u << f);
    closefdset(set);
    EXPECT_GE(fcntl(0, F_GETFD), 0);
    EXPECT_LT(fcntl(f, F_GETFD), 0);
    closefdset(nullptr);
    EXPECT_GE(fcntl(0, F_GETFD), 0);
}

// ---------------------------------------------------------------------------

int wake_fd = -1;
volatile sig_atomic_t wakes;
void on_usr1(int) {
    wakes = wakes + 1;
    close(wake_fd);
}

// A signal that interrupts the wait does not end it.
TEST(WaitChild, InterruptedWaitGoesOn) {
    int p[2];
    ASSERT_EQ(pipe(p), 0);
    wake_fd = p[1];
    struct sigaction sa;
    memset(&sa, 0, sizeof sa);
    sa.sa_handler = on_usr1; // no SA_RESTART: waitpid fails with EINTR
    ASSERT_EQ(sigaction(SIGUSR1, &sa, nullptr), 0);
    wakes = 0;
    // The child signals once this process sits in wait4 (system call 61),
    // then waits for the handler to close the pipe.
    Argv argv{"sh", "-c",
              "i=0; while [ $i -lt 200000 ]; do read n r < /proc/$PPID/syscall; "
              "[ \"$n\" = 61 ] && break; i=$((i+1)); done; kill -USR1 $PPID; read x; exit 0"};
    int fds[3] = {p[0], -1, -1};
    pid_t pid = spawn(0, argv.get(), nullptr, fds, nullptr);
    ASSERT_GT(pid, 0);
    close(p[0]);
    int status = -1;
    EXPECT_EQ(waitchild(pid, &status, 0), pid);
    EXPECT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
    EXPECT_EQ(wakes, 1);
}

TEST(WaitChild, NoHangAndErrors) {
    int p[2];
    ASSERT_EQ(pipe(p), 0);
    Argv argv{"sh", "-c", "read x"};
    int fds[3] = {p[0], -1, -1};
    pid_t pid = spawn(0, argv.get(), nullptr, fds, nullptr);
    ASSERT_GT(pid, 0);
    close(p[0]);
    int status = 0;
    EXPECT_EQ(waitchild(pid, &status, WNOHANG), 0);
    close(p[1]);
    // Reap it through the sleep hook: the loop never waits for real.
    static int naps;
    zt_set_sleep_hook([](unsigned long) { naps++; });
    pid_t got = 0;
    for (int i = 0; i < 1000000 && got == 0; i++) {
        got = waitchild(pid, &status, WNOHANG);
        if (got == 0)
            zt_sleep_ms(1);
    }
    zt_set_sleep_hook(nullptr);
    EXPECT_EQ(got, pid);
    Debug = 1;
    Capture err(stderr);
    errno = 0;
    EXPECT_EQ(waitchild(pid, &status, 0), -1);
    EXPECT_EQ(errno, ECHILD);
    std::string text = err.stop();
    Debug = 0;
    EXPECT_NE(text.find("waitchild error on reap, pid " + std::to_string(pid) + " (" +
                        std::to_string(ECHILD) + ")\n"),
              std::string::npos)
        << text;
}

TEST(DupStdfiles, AllThreeOnDevNull) {
    pid_t pid = fork();
    if (pid == 0) {
        int next = open("/dev/null", O_RDONLY); // the lowest free descriptor
        close(next);
        dup_stdfiles();
        int ok = 1;
        for (int fd = 0; fd < 3; fd++) {
            char link[64] = "";
            ssize_t n =
                readlink(("/proc/self/fd/" + std::to_string(fd)).c_str(), link, sizeof link - 1);
            ok &= n > 0 && std::string(link, n) == "/dev/null";
        }
        // No extra descriptor stays open.
        ok &= fcntl(next, F_GETFD) < 0;
        _exit(ok ? 0 : 1);
    }
    int status;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    EXPECT_EQ(WEXITSTATUS(status), 0);
}

} // namespace
