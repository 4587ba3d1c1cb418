// The error log, the debug file and their safety.
#include <ctime>
#include <gtest/gtest.h>

#include <clocale>
#include <cstring>
#include <fcntl.h>
#include <map>
#include <regex>
#include <sys/stat.h>
#include <sys/wait.h>

#include "sbt/sbt.h"
#include "util/print.h"
#include "sbt_test_home.h"

using namespace vdx::sbt;

namespace {

// Runs the error log and the debug file against real files in each test's own home directory, and
// checks where lines land, with which permissions, and which kinds of file are refused. The tests
// write through _vdx_error, _vdx_debug or sbtinit and then read back the file or the captured
// standard error. The log's path is worked out on first use and then kept, so a test has to put
// its obstacle in place (a link, a foreign file, a missing directory) before the first call that
// needs the path. Later tests use the same log to check that two processes can share it and that
// its time text follows the process's locale.
mode_t mode_of(const std::string &path) {
    struct stat st;
    return lstat(path.c_str(), &st) == 0 ? (st.st_mode & 07777) : 0;
}

TEST_F(SbtHome, ErrorLogIsCreatedPrivateInAppLogs) {
    EXPECT_EQ(std::string(_vdx_geterrfnam()), errlog);
    // mode_of gives 0 when the file is missing, so this also fails if asking for the name did not
    // create the log.
    EXPECT_EQ(mode_of(errlog), 0600u);
    EXPECT_EQ(_vdx_geterrfnam(), _vdx_geterrfnam()) << "computed once";
}

// The layer's files carry UTF-8 while they are open; once closed, their
// descriptor numbers go back to the default kind for whatever opens next.
TEST_F(SbtHome, ClosedLogDescriptorsKeepNoMark) {
    // With the default at 0, a descriptor without a mark counts as user-facing. The 1 expected
    // after closing depends on that.
    ASSERT_EQ(Mast_flag, 0) << "streams are user-facing by default here";
    int fd = _vdx_open(errlog.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
    ASSERT_GE(fd, 0);
    EXPECT_EQ(vdx::util::zt_is_user_fd(fd), 0) << "open: UTF-8";
    EXPECT_EQ(_vdx_close(fd), 0);
    EXPECT_EQ(vdx::util::zt_is_user_fd(fd), 1) << "closed: back to the default";

    const std::string dbg = home + "/debug.log";
    struct Step {
        const char *what;
        void (*run)(const char *dbg);
    };
    // The lambdas capture nothing, so they convert to plain function pointers; the debug path
    // comes in as an argument instead. The steps run in order: "debug line" writes to the file
    // that "debug file set" chose.
    const Step steps[] = {
        {"error log line", [](const char *) { _vdx_error(nullptr, 0, 0, "%s", "a line"); }},
        {"error log path", [](const char *) { _vdx_reset_errfnam(), (void)_vdx_geterrfnam(); }},
        {"debug file set", [](const char *d) { _vdx_setdbgfnam(d, 1); }},
        {"debug line", [](const char *) { _vdx_debug("%s", "a debug line"); }},
        {"locked append", [](const char *d) { _vdx_funlock(_vdx_flock(d)); }},
    };
    for (const Step &step : steps) {
        step.run(dbg.c_str());
        // open returns the lowest free number, so /dev/null gets the one a step has just closed. A
        // mark left on that number would show here as 0.
        int next = open("/dev/null", O_WRONLY);
        ASSERT_GE(next, 0);
        EXPECT_EQ(vdx::util::zt_is_user_fd(next), 1) << step.what;
        close(next);
    }
    // The debug setting belongs to the process and would otherwise carry over into later tests.
    _vdx_setdbgfnam(nullptr, 0);
}

TEST_F(SbtHome, ErrorLogFallsBackWhenAppLogsIsMissing) {
    // rmdir only removes an empty directory, so this also shows that no log has been created in it
    // yet.
    ASSERT_EQ(rmdir(applogs.c_str()), 0);
    EXPECT_EQ(std::string(_vdx_geterrfnam()), fallback + "kvn.messages");
    _vdx_error(nullptr, 0, 0, "to the fallback");
    EXPECT_NE(read_file(fallback + "kvn.messages").find("to the fallback"), std::string::npos);
    EXPECT_EQ(mode_of(fallback + "kvn.messages"), 0600u);
}

// A log name that is a link, a FIFO or another user's file is never written.
TEST_F(SbtHome, ErrorLogRefusesLinksAndFifos) {
    std::string victim = home + "/victim";
    {
        std::ofstream f(victim);
        f << "precious\n";
    }
    ASSERT_EQ(symlink(victim.c_str(), errlog.c_str()), 0);
    _vdx_error(nullptr, 0, 0, "through a link");
    // The unchanged text shows that nothing went through the link. The path reported next shows
    // that the writer moved to the fallback file instead of dropping the line.
    EXPECT_EQ(read_file(victim), "precious\n");
    EXPECT_EQ(std::string(_vdx_geterrfnam()), fallback + "kvn.messages");

    // A FIFO in place of the log must not block the writer.
    std::string fifo = home + "/fifo";
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    // Nobody has the FIFO open for reading, so a plain blocking open for writing would hang here
    // instead of returning.
    EXPECT_EQ(_vdx_flock(fifo.c_str()), nullptr);
    FILE *own = _vdx_flock(victim.c_str());
    EXPECT_NE(own, nullptr) << "a plain file of our own is taken";
    _vdx_funlock(own);
    EXPECT_EQ(_vdx_flock(""), nullptr);
    EXPECT_EQ(_vdx_flock(nullptr), nullptr);
}

TEST_F(SbtHome, LogFilesOfOtherUsersAreRefused) {
    if (geteuid() != 0)
        GTEST_SKIP() << "needs root to give a file to another user";
    // Root may write this file whatever its mode, so the refusal has to come from looking at the
    // owner, not from a failed open.
    int fd = open(errlog.c_str(), O_WRONLY | O_CREAT, 0666);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(fchown(fd, 4242, 4242), 0);
    close(fd);
    _vdx_error(nullptr, 0, 0, "not into a foreign file");
    EXPECT_EQ(read_file(errlog), "");
    EXPECT_EQ(std::string(_vdx_geterrfnam()), fallback + "kvn.messages");
    std::string dbg = home + "/foreign.dbg";
    fd = open(dbg.c_str(), O_WRONLY | O_CREAT, 0666);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(fchown(fd, 4242, 4242), 0);
    close(fd);
    _vdx_setdbgfnam(dbg.c_str(), 0);
    // Capturing starts after the file name is set, so the text found below comes from the debug
    // line itself.
    testing::internal::CaptureStderr();
    _vdx_debug("debug %d", 1);
    std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(read_file(dbg), "");
    EXPECT_NE(err.find("debug 1"), std::string::npos) << "falls back to standard error";
}

TEST_F(SbtHome, DebugFileSettings) {
    std::string dbg = home + "/debug.log";
    // NULL: off.
    _vdx_setdbgfnam(nullptr, 1);
    // A null name switches debugging off even though the second argument is 1.
    EXPECT_EQ(_vdx_debugging, 0);
    testing::internal::CaptureStderr();
    _vdx_debug("silent");
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    // Empty: on, to standard error.
    _vdx_setdbgfnam("", 1);
    EXPECT_EQ(_vdx_debugging, 1);
    testing::internal::CaptureStderr();
    _vdx_debug("to stderr %s", "x");
    // _vdx_debug adds the process id in front and the newline at the end; the format passed in has
    // neither.
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "(" + std::to_string(getpid()) + ") to stderr x\n");
    // A name, created private.
    _vdx_setdbgfnam(dbg.c_str(), 1);
    EXPECT_EQ(mode_of(dbg), 0600u);
    _vdx_debug("line %d", 2);
    // The comparison covers the whole file, so choosing the name must not have written anything of
    // its own.
    EXPECT_EQ(read_file(dbg), "(" + std::to_string(getpid()) + ") line 2\n");
    // A link is not followed, not even to create.
    std::string victim = home + "/victim", link = home + "/link.dbg";
    // The target does not exist yet. An open that creates files and follows links would make it,
    // and the access check below would then find it.
    ASSERT_EQ(symlink(victim.c_str(), link.c_str()), 0);
    _vdx_setdbgfnam(link.c_str(), 1);
    EXPECT_EQ(access(victim.c_str(), F_OK), -1) << "the link's target was created";
    // Refusing the file does not switch debugging off.
    EXPECT_EQ(_vdx_debugging, 1);
}

TEST_F(SbtHome, DebugFileFromEnvironment) {
    // An empty value acts like the empty name in DebugFileSettings: debugging is on and goes to
    // standard error.
    setenv("VDX_DEBUG_FILE", "", 1);
    setenv("VDX_SERVER", "backup-1", 1);
    sbterr_t e = {0, 0};
    testing::internal::CaptureStderr();
    ASSERT_EQ(sbtinit(&e, nullptr, nullptr), 0);
    std::string err = testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find("Entering sbtinit()\n"), std::string::npos) << err;
    EXPECT_NE(err.find("Sbtinit: VDX_SERVER: backup-1\n"), std::string::npos);
    EXPECT_NE(err.find("YRK 3.0.0.0 \n"), std::string::npos);
    EXPECT_NE(err.find("Leaving sbtinit (0)\n"), std::string::npos);
    unsetenv("VDX_DEBUG_FILE");
    testing::internal::CaptureStderr();
    // sbtinit reads the variable on each call, so the second call turns off what the first one
    // turned on.
    ASSERT_EQ(sbtinit(&e, nullptr, nullptr), 0);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "") << "debugging off again";
}

// Two processes each logging 1000 failures leave 2000 whole lines.
TEST_F(SbtHome, TwoProcessesShareTheLogLineByLine) {
    // Sets the host version that the records are written under. The pattern below expects one line
    // per failure, starting with SBT- and the process id.
    API_clnt_vsn = SBT_API_VERSION_20;
    _vdx_geterrfnam(); // create it before the children race
    constexpr int per_child = 1000;
    // The padding takes each line past 700 bytes, so a line written in several pieces, or wrapped
    // for display, would fail to match the pattern.
    const std::string pad(700, 'p');
    pid_t kids[2];
    for (int k = 0; k < 2; k++) {
        kids[k] = fork();
        ASSERT_GE(kids[k], 0);
        if (kids[k] == 0) {
            for (int i = 0; i < per_child; i++) {
                sbterr_t rec = {0, 0};
                _vdx_error(&rec, 7501, 0, "child %d failure %d %s", k, i, pad.c_str());
            }
            // _exit leaves without running the parent's exit handlers or the rest of the test in
            // the child. The parent sees only the exit status.
            _exit(0);
        }
    }
    for (pid_t kid : kids) {
        int status = 0;
        ASSERT_EQ(waitpid(kid, &status, 0), kid);
        ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    }
    std::string log = errlog_text();
    ASSERT_FALSE(log.empty());
    EXPECT_EQ(log.back(), '\n');
    std::vector<std::string> lines = split_lines(log);
    ASSERT_EQ(lines.size(), 2u * per_child);
    std::regex form("SBT-([0-9]+) .+ child ([01]) failure ([0-9]+) (p+)");
    // A missing key starts at 0, so each child's first line must carry number 0 and each later one
    // the next number. A lost, repeated or swapped line breaks the sequence.
    std::map<int, int> next;
    for (const auto &l : lines) {
        std::smatch m;
        ASSERT_TRUE(std::regex_match(l, m, form)) << l.substr(0, 120);
        int k = std::stoi(m[2]);
        // The child number in the text picks the process id that the line's prefix must show.
        EXPECT_EQ(std::stoi(m[1]), kids[k]);
        EXPECT_EQ(std::stoi(m[3]), next[k]++) << "lines of one process stay in order";
        EXPECT_EQ(m[4].length(), pad.size());
    }
    EXPECT_EQ(next[0], per_child);
    EXPECT_EQ(next[1], per_child);
}

// The time text of a log line is what date prints for "%x %X" in the same
// locale.
class LogTime : public SbtHome, public ::testing::WithParamInterface<const char *> {};

TEST_P(LogTime, MatchesDate) {
    const char *loc = GetParam();
    if (setlocale(LC_ALL, loc) == nullptr) {
        // Not installed: build it privately when the system can.
        std::string name = loc, lang = name.substr(0, name.find('.'));
        std::string dir = home + "/locales";
        mkdir(dir.c_str(), 0700);
        run_command("localedef -i " + lang + " -f UTF-8 '" + dir + "/" + name + "' 2>/dev/null");
        // The C library looks in LOCPATH for locales, so the second setlocale can find the one
        // just built under the test's home.
        setenv("LOCPATH", dir.c_str(), 1);
        if (setlocale(LC_ALL, loc) == nullptr)
            GTEST_SKIP() << "locale " << loc << " is not installed and cannot be built";
    }
    sbterr_t e = {0, 0};
    ASSERT_EQ(sbtinit(&e, nullptr, nullptr), 0);
    // Start-up settles the library's own locale; the process's locale in
    // force when a line is written is the one its time text follows.
    ASSERT_NE(setlocale(LC_ALL, loc), nullptr);
    const time_t first = time(nullptr);
    _vdx_error(nullptr, 0, 0, "time check");
    const time_t last = time(nullptr);
    std::string log = errlog_text();
    // The dot does not match a newline, so the group holds just the time text between the version
    // and the end of that line.
    std::regex form("\\([0-9]+\\) YRK 3\\.0\\.0\\.0: (.*)\ntime check\n");
    std::smatch m;
    ASSERT_TRUE(std::regex_search(log, m, form)) << log;
    // The line was written at some second of [first, last]; date must print
    // the same text for one of them.
    std::string seen;
    bool matched = false;
    for (time_t t = first; t <= last && !matched; t++) {
        // setlocale does not change the environment, so the child process has to be given the
        // locale explicitly.
        std::string text = run_command(std::string("LC_ALL=") + loc + " date -d @" +
                                       std::to_string(static_cast<long long>(t)) + " +'%x %X'");
        ASSERT_FALSE(text.empty());
        // Removes the newline that date prints. The check above matters because pop_back on an
        // empty string is undefined.
        text.pop_back();
        matched = m[1] == text;
        seen += text + "; ";
    }
    EXPECT_TRUE(matched) << m[1] << " vs " << seen;
}

INSTANTIATE_TEST_SUITE_P(Locales, LogTime,
                         ::testing::Values("C", "C.UTF-8", "de_DE.UTF-8", "en_US.UTF-8"),
                         [](const auto &info) {
                             // Test names may hold only letters, digits and underscores, so
                             // "de_DE.UTF-8" becomes "de_DE_UTF_8".
                             std::string n = info.param;
                             for (auto &c : n)
                                 if (!isalnum(static_cast<unsigned char>(c)))
                                     c = '_';
                             return n;
                         });

} // namespace
