// sbtcommand: the command's words run as a program (never through a shell),
// the wait polls once a second through the sleep hook, and the exit status
// decides the result and the 2.0 error.
#include <gtest/gtest.h>

#include <cerrno>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <regex>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

#include "sbt/sbt.h"
#include "sbt_test_home.h"
#include "util/ztinit.h"

namespace {

// Pauses asked for by the wait loop. The hook never waits for a time: it
// lets the running command finish (waitid without reaping it), so the
// loop's next look finds it ended.
std::vector<unsigned long> pauses;
// Pauses to let pass before the command may finish (see the FIFO test).
int release_after = 0;
std::string release_fifo;

void await_child_hook(unsigned long ms) {
    pauses.push_back(ms);
    if (!release_fifo.empty()) {
        if (static_cast<int>(pauses.size()) < release_after)
            return;
        // Opening for writing waits for the command to open its end; the
        // close then gives it end of file.
        int fd = open(release_fifo.c_str(), O_WRONLY);
        if (fd >= 0)
            close(fd);
        release_fifo.clear();
    }
    siginfo_t info;
    while (waitid(P_ALL, 0, &info, WEXITED | WNOWAIT) != 0 && errno == EINTR) {
    }
}

class SbtCommand : public SbtHome {
  protected:
    void SetUp() override {
        SbtHome::SetUp();
        // A wait that hangs fails the test instead of blocking it.
        alarm(20);
        sbterr_t e = {0, 0};
        ASSERT_EQ(sbtinit(&e, nullptr, nullptr), 0);
        unsigned int vsn = SBT_API_VERSION_20;
        sbtitem_t items[] = {
            {SBTINIT2_TRACE_LEVEL, &level}, {SBTINIT2_API_VERSION, &vsn}, {SBTINIT2_END, nullptr}};
        ASSERT_EQ(sbtinit2(&ctx, 0, items), 0);
        pauses.clear();
        release_fifo.clear();
        zt_set_sleep_hook(await_child_hook);
        args = home + "/args.sh";
        argsout = home + "/args.out";
        // Writes what the program saw: its standard descriptors, whether it
        // leads its own session, then each argument in brackets.
        const char *script = "#!/bin/sh\n"
                             "out=$1; shift\n"
                             "fds=\"$(readlink /proc/$$/fd/0) $(readlink /proc/$$/fd/1)\"\n"
                             "fds=\"$fds $(readlink /proc/$$/fd/2)\"\n"
                             "sid=$(cut -d' ' -f6 /proc/$$/stat)\n"
                             "[ \"$sid\" = $$ ] && fds=\"$fds leader\"\n"
                             "{ echo \"$fds\"; for a in \"$@\"; do printf '[%s]\\n' \"$a\"; done; "
                             "} >\"$out\"\n";
        FILE *f = fopen(args.c_str(), "w");
        ASSERT_NE(f, nullptr);
        fputs(script, f);
        fclose(f);
        ASSERT_EQ(chmod(args.c_str(), 0755), 0);
    }
    void TearDown() override {
        zt_set_sleep_hook(nullptr);
        alarm(0);
        SbtHome::TearDown();
    }
    // The program's report: the descriptor line, then the arguments.
    std::vector<std::string> seen() { return split_lines(read_file(argsout)); }

    int level = 0;
    sbtctx_t ctx = {};
    std::string args, argsout;
};

constexpr const char *kDevNull = "/dev/null /dev/null /dev/null leader";

struct Row {
    std::string command; // "@A@" and "@O@" stand for the script and its report
    bool null_pointer;
    int rc;
    std::string message;            // "" for success
    size_t max_pauses;              // spawned commands look once, maybe pause once
    std::string debug;              // a debug line the call writes
    std::vector<std::string> words; // the arguments the script reports, when run
};

std::string fill(const std::string &text, const std::string &args, const std::string &out) {
    std::string r;
    for (size_t i = 0; i < text.size();) {
        if (text.compare(i, 3, "@A@") == 0) {
            r += args;
            i += 3;
        } else if (text.compare(i, 3, "@O@") == 0) {
            r += out;
            i += 3;
        } else {
            r += text[i++];
        }
    }
    return r;
}

TEST_F(SbtCommand, TableOfCommands) {
    const std::string dbg = home + "/debug.log";
    _vdx_setdbgfnam(dbg.c_str(), 1);
    const std::string made = home + "/made";
    const Row rows[] = {
        {"/bin/true", false, 0, "", 1, "\"/bin/true\" existed with 0", {}},
        {"/bin/sh -c 'exit 3'",
         false,
         -1,
         "\"/bin/sh -c 'exit 3'\" exited with 3",
         1,
         "\"/bin/sh -c 'exit 3'\" existed with 3",
         {}},
        // The command is never a format.
        {"/bin/sh -c 'exit 3' %s%n",
         false,
         -1,
         "\"/bin/sh -c 'exit 3' %s%n\" exited with 3",
         1,
         "\"/bin/sh -c 'exit 3' %s%n\" existed with 3",
         {}},
        {"/bin/sh -c 'kill -9 $$'",
         false,
         -1,
         "\"/bin/sh -c 'kill -9 $$'\" terminated by signal 9: Killed",
         1,
         "/bin/sh -c 'kill -9 $$' terminated by a signal",
         {}},
        {"/bin/sh -c 'kill -TERM $$'",
         false,
         -1,
         "\"/bin/sh -c 'kill -TERM $$'\" terminated by signal 15: Terminated",
         1,
         "/bin/sh -c 'kill -TERM $$' terminated by a signal",
         {}},
        // A program that cannot be started ends its child with 76.
        {"/nonexistent/program arg",
         false,
         -1,
         "\"/nonexistent/program arg\" exited with 76",
         1,
         "\"/nonexistent/program arg\" existed with 76",
         {}},
        {"no-such-program-on-the-path",
         false,
         -1,
         "\"no-such-program-on-the-path\" exited with 76",
         1,
         "existed with 76",
         {}},
        {"", false, -1, "Null command", 0, "Command = ", {}},
        {"", true, -1, "Null command", 0, "Command = ", {}},
        // Blanks only: no words, nothing to start.
        {"  \t ",
         false,
         -1,
         std::string("spawn() failed(22) on:   \t : ") + strerror(EINVAL),
         0,
         "spawn() failed(22) on:   \t ",
         {}},
        // Quotes group words, backslashes escape inside them.
        {"@A@ @O@ plain 'two words' \"dq  words\" 'it\\'s' \"say \\\"hi\\\"\" a\\\"b (y z)",
         false,
         0,
         "",
         1,
         "existed with 0",
         {"plain", "two words", "dq  words", "it's", "say \"hi\"", "a\"b", "y z"}},
        {"@A@ @O@\ttab\nnewline", false, 0, "", 1, "existed with 0", {"tab", "newline"}},
        // Shell syntax stays words: nothing runs, nothing is expanded.
        {"@A@ @O@ ; touch " + made + " $(touch " + made + ") `touch " + made + "` | && $HOME * >" +
             made,
         false,
         0,
         "",
         1,
         "existed with 0",
         {";", "touch", made, "$(touch", made, "touch " + made, "|", "&&", "$HOME", "*",
          ">" + made}},
    };
    for (const auto &r : rows) {
        const std::string text = fill(r.command, args, argsout);
        SCOPED_TRACE(text);
        unlink(argsout.c_str());
        ASSERT_EQ(truncate(dbg.c_str(), 0), 0);
        pauses.clear();
        std::vector<char> buf(text.begin(), text.end());
        buf.push_back('\0');
        errCode = 4711;
        int rc = sbtcommand(&ctx, 0, r.null_pointer ? nullptr : buf.data());
        EXPECT_EQ(rc, r.rc);
        if (r.message.empty()) {
            EXPECT_EQ(errCode, 0) << errbuf_native;
            int code = 0;
            char *native = nullptr, *utf8 = nullptr;
            EXPECT_EQ(sbterror(&ctx, 0, &code, &native, &utf8), -1);
        } else {
            EXPECT_EQ(errCode, SBT_ERROR_MM);
            EXPECT_EQ(std::string(errbuf_native), r.message);
            int code = 0;
            char *native = nullptr, *utf8 = reinterpret_cast<char *>(&code);
            EXPECT_EQ(sbterror(&ctx, 0, &code, &native, &utf8), 0);
            EXPECT_EQ(code, SBT_ERROR_MM);
            EXPECT_EQ(utf8, nullptr);
        }
        EXPECT_LE(pauses.size(), r.max_pauses);
        for (unsigned long ms : pauses)
            EXPECT_EQ(ms, 1000u);
        const std::string debug = read_file(dbg);
        EXPECT_NE(debug.find(r.debug), std::string::npos) << debug;
        EXPECT_NE(debug.find("Leaving sbtcommand (" + std::to_string(r.rc) + ")"),
                  std::string::npos)
            << debug;
        if (!r.words.empty()) {
            auto lines = seen();
            ASSERT_FALSE(lines.empty()) << "the program did not run";
            EXPECT_EQ(lines[0], kDevNull) << "descriptors and session of the program";
            std::vector<std::string> words(lines.begin() + 1, lines.end());
            std::vector<std::string> want;
            for (const auto &w : r.words)
                want.push_back("[" + w + "]");
            EXPECT_EQ(words, want);
        }
        struct stat st;
        EXPECT_NE(stat(made.c_str(), &st), 0) << "a shell ran part of the command";
    }
    // No child is left behind.
    EXPECT_EQ(waitpid(-1, nullptr, WNOHANG), -1);
    EXPECT_EQ(errno, ECHILD);
    _vdx_setdbgfnam(nullptr, 0);
}

// The longest command that fits runs whole.
TEST_F(SbtCommand, LongestCommandRunsWhole) {
    std::string head = args + " " + argsout + " ";
    ASSERT_LT(head.size(), SBT_MSG_SIZE - 2u);
    std::string word(SBT_MSG_SIZE - 1 - head.size(), 'w');
    std::string text = head + word;
    ASSERT_EQ(text.size(), SBT_MSG_SIZE - 1u);
    EXPECT_EQ(sbtcommand(&ctx, 0, text.data()), 0);
    auto lines = seen();
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[1], "[" + word + "]");
}

// The wait never hangs: it looks, pauses a second through the sleep hook
// and looks again until the command has ended. The command here waits on
// a FIFO that the hook opens only at the third pause; a hanging wait would
// never get there (the alarm ends the test).
TEST_F(SbtCommand, PollsOnceASecondUntilTheCommandEnds) {
    const std::string fifo = home + "/gate";
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    release_fifo = fifo;
    release_after = 3;
    std::string text = "/bin/cat " + fifo;
    EXPECT_EQ(sbtcommand(&ctx, 0, text.data()), 0) << errbuf_native;
    EXPECT_EQ(pauses, (std::vector<unsigned long>{1000, 1000, 1000}));
}

// A process that ignores SIGCHLD has its children reaped by the system:
// the command cannot be waited for.
TEST_F(SbtCommand, ChildThatCannotBeWaitedFor) {
    struct sigaction ign = {}, old = {};
    ign.sa_handler = SIG_IGN;
    ASSERT_EQ(sigaction(SIGCHLD, &ign, &old), 0);
    char text[] = "/bin/true";
    EXPECT_EQ(sbtcommand(&ctx, 0, text), -1);
    sigaction(SIGCHLD, &old, nullptr);
    EXPECT_EQ(errCode, SBT_ERROR_MM);
    std::regex want(std::string("Process [0-9]+\\(/bin/true\\) does not exist: ") +
                    strerror(ECHILD));
    EXPECT_TRUE(std::regex_match(errbuf_native, want)) << errbuf_native;
}

// Trace level 2 shows the whole command; failures reach the error log.
TEST_F(SbtCommand, TraceAndLogLines) {
    // Oracle creates its trace file; the library only appends to it.
    FILE *f = fopen(trace.c_str(), "w");
    ASSERT_NE(f, nullptr);
    fclose(f);
    _vdx_settrcfnam(trace.c_str());
    int two = 2;
    sbtitem_t items[] = {{SBTINIT2_TRACE_LEVEL, &two}, {SBTINIT2_END, nullptr}};
    ASSERT_EQ(sbtinit2(&ctx, 0, items), 0);
    char text[] = "/bin/sh -c 'exit 4' \"a b\"";
    EXPECT_EQ(sbtcommand(&ctx, 7, text), -1);
    const std::string tr = read_file(trace);
    EXPECT_NE(tr.find("Entering sbtcommand()\nctx = 0x"), std::string::npos) << tr;
    EXPECT_NE(tr.find(", flags = 7, cmd = /bin/sh -c 'exit 4' \"a b\"\n"), std::string::npos) << tr;
    EXPECT_NE(tr.find("\"/bin/sh -c 'exit 4' \"a b\"\" exited with 4"), std::string::npos) << tr;
    EXPECT_NE(tr.find("Leaving sbtcommand (-1)\n"), std::string::npos) << tr;
    std::regex line("SBT-" + std::to_string(getpid()) +
                    " [^\n]+ \"/bin/sh -c 'exit 4' \"a b\"\" exited with 4\n");
    EXPECT_TRUE(std::regex_search(errlog_text(), line)) << errlog_text();
}

} // namespace
