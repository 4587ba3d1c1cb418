// Conflicts with existing files: a table of (policy letter, existing files,
// answers) against the tree and messages that result, with the answers
// coming through an answer stream (a pipe) and through the terminal (a pty).
#include "savestream/recover_kit.h"

#include <cstring>
#include <poll.h>
#include <pty.h>
#include <sys/wait.h>

#include "util/print.h"

using namespace rkit;
using namespace vdx::savestream;

namespace {

// One row drives a whole recovery: existing is laid out first, the stream then brings x and y with
// content "new", and the resulting tree must equal want exactly, so a stray extra file fails the
// row too.
struct Case {
    const char *what;
    // An upper-case letter settles conflicts without a question in these rows, while 'n' asks and
    // is also the default for an empty answer.
    char policy;
    std::vector<std::string> existing;       // "name=content", "name/" a directory
    std::string answers;                     // lines fed to the questions
    std::map<std::string, std::string> want; // name -> content ("/" directory)
    std::vector<std::string> messages;       // must appear on standard error
    // Checked in two ways: as the count of conflict headings in the pipe test and of prompts seen
    // on the terminal. Rows with 0 are left out of the terminal test.
    int questions;                           // conflict lines asked
};

// Entries are created in list order, so a directory has to come before anything inside it. An
// entry must not be empty, because its last character decides between directory and file.
void make_existing(const std::string &root, const std::vector<std::string> &list) {
    for (const std::string &e : list) {
        if (e.back() == '/') {
            mkdir((root + "/" + e).c_str(), 0755);
            continue;
        }
        // The first '=' splits the entry: "x.R=older" gives the file x.R with content "older". A
        // name therefore cannot contain '=', though content can.
        size_t eq = e.find('=');
        std::string n = e.substr(0, eq), c = e.substr(eq + 1);
        vdxtest::write_file(root + "/" + n, c.data(), c.size());
    }
}

// Flattens the recovered directory into the same form as Case::want, so one map comparison covers
// names, contents and kinds.
std::map<std::string, std::string> tree(const std::string &root) {
    std::map<std::string, std::string> m;
    // The snapshot keys are appended straight to root and so start with a slash; substr(1) drops
    // it, turning "/x" into "x".
    for (auto &[n, e] : snapshot(root))
        m[n.substr(1)] = S_ISDIR(e.mode) ? "/" : vdxtest::read_file(root + n);
    return m;
}

size_t count(const std::string &s, const std::string &what) {
    size_t n = 0;
    for (size_t p = s.find(what); p != std::string::npos; p = s.find(what, p + 1))
        ++n;
    return n;
}

const std::vector<Case> &cases() {
    // Built once and shared by both table tests. In the two rename rows x and x.R are both taken,
    // so the new file has to land in x.R.R; with 'R' that happens silently, with "r" each taken
    // name costs one question, hence 2.
    static const std::vector<Case> c = {
        {"N skips without asking",
         'N',
         {"x=old"},
         "",
         {{"x", "old"}},
         {"x: file exists, skipping"},
         0},
        {"Y overwrites without asking",
         'Y',
         {"x=old"},
         "",
         {{"x", "new"}},
         {"x: file exists, overwriting"},
         0},
        {"R renames past an existing x.R",
         'R',
         {"x=old", "x.R=older"},
         "",
         {{"x", "old"}, {"x.R", "older"}, {"x.R.R", "new"}},
         {"renaming to"},
         0},
        {"r asks again for x.R",
         'n',
         {"x=old", "x.R=older"},
         "r\nr\n",
         {{"x", "old"}, {"x.R", "older"}, {"x.R.R", "new"}},
         {"renaming"},
         2},
        {"empty answer takes the default n",
         'n',
         {"x=old"},
         "\n",
         {{"x", "old"}},
         {"skipping recover of"},
         1},
        {"unknown answer asks again",
         'n',
         {"x=old"},
         "q\ny\n",
         {{"x", "new"}},
         {"unknown response `q'", "overwriting"},
         2},
        {"no answer skips", 'n', {"x=old"}, "", {{"x", "old"}}, {}, 1},
        {"a directory is not overwritten by a file",
         'Y',
         {"x/"},
         "",
         {{"x", "/"}},
         {"cannot overwrite directory with a file"},
         0},
        {"Y then holds for later files",
         'n',
         {"x=old", "y=old"},
         "Y\n",
         {{"x", "new"}, {"y", "new"}},
         {},
         1},
    };
    return c;
}

// Names are absolute, so the recovery writes into the test's own temporary directory. The file y
// follows x to show that the run carries on after x's conflict is settled, whichever way it went.
Bytes stream_for(const std::string &dst) {
    StreamWriter w;
    w.dir(dst + "/");
    w.file(dst + "/x", "new");
    w.file(dst + "/y", "new");
    w.finish();
    return w.b;
}

} // namespace

TEST(RecoverConflict, PolicyAndAnswersThroughAPipe) {
    Vflag = 1;
    for (const Case &c : cases()) {
        vdxtest::TempDir t("cf");
        std::string dst = t.path();
        make_existing(dst, c.existing);
        std::map<std::string, std::string> want = c.want;
        // Rows that don't mention y have no conflict there, so it must arrive as "new" even when x
        // was skipped.
        if (want.count("y") == 0)
            want["y"] = "new";
        int fds[2];
        ASSERT_EQ(pipe(fds), 0);
        // All answers go in before the recovery starts. That works without a second thread because
        // the few bytes fit in the pipe's buffer.
        ASSERT_EQ(write(fds[1], c.answers.data(), c.answers.size()), (ssize_t)c.answers.size());
        // With the write end closed, a question beyond the last answer reads end of file instead
        // of blocking. The "no answer skips" row depends on this.
        close(fds[1]);
        RecoverRun run;
        run.iflg = c.policy;
        // The FILE takes over fds[0], so the descriptor is not closed separately.
        run.cfp = fdopen(fds[0], "r");
        std::string err;
        int r = recover_bytes(stream_for(dst), run, &err);
        EXPECT_LE(r, ASM_STATUS_WELL) << c.what << "\n" << err;
        EXPECT_EQ(tree(dst), want) << c.what << "\n" << err;
        for (const std::string &m : c.messages)
            EXPECT_NE(err.find(m), std::string::npos) << c.what << ": " << m << "\n" << err;
        EXPECT_EQ((int)count(err, "*!*!* File Conflict *!*!* "), c.questions) << c.what << "\n"
                                                                              << err;
        // The answer stream is closed through the global state if it is still set there, and the
        // pointer is cleared so that the next row cannot pick up a closed stream.
        if (asm_state()->Cfp != nullptr)
            fclose(asm_state()->Cfp);
        asm_state()->Cfp = nullptr;
    }
    Vflag = 0;
}

TEST(RecoverConflict, AnswersOnTheTerminal) {
    for (const Case &c : cases()) {
        if (c.questions == 0)
            continue;
        vdxtest::TempDir t("tty");
        std::string dst = t.path();
        make_existing(dst, c.existing);
        // Built before the fork, so the child inherits the finished bytes.
        Bytes stream = stream_for(dst);
        int master = -1;
        // The child gets the new pty as its controlling terminal and as standard input, output and
        // error. No answer stream is set in its run, so questions and messages all arrive at
        // master.
        pid_t pid = forkpty(&master, nullptr, nullptr, nullptr);
        ASSERT_GE(pid, 0);
        if (pid == 0) {
            RecoverRun run;
            run.iflg = c.policy;
            int r = recover_bytes(stream, run);
            // Leaves at once with the recovery status; returning would let the child go on running
            // the remaining tests as a second copy of the test program.
            _exit(r);
        }
        // Answer each question as it shows; the terminal echoes our lines.
        std::string seen;
        size_t answered = 0, asked = 0;
        std::vector<std::string> lines;
        // Cuts the answers into lines that keep their newline: "q\ny\n" becomes "q\n" and "y\n".
        // Each non-empty answers string must end in a newline, otherwise find gives npos, p wraps
        // to 0 and the loop never ends.
        for (size_t p = 0; p < c.answers.size();) {
            size_t nl = c.answers.find('\n', p);
            lines.push_back(c.answers.substr(p, nl - p + 1));
            p = nl + 1;
        }
        for (;;) {
            struct pollfd pf {
                master, POLLIN, 0
            };
            if (poll(&pf, 1, 10000) <= 0)
                break;
            char buf[512];
            ssize_t n = read(master, buf, sizeof buf);
            // On Linux a read from the master fails once the child has gone and the pty is closed,
            // so a negative result is the normal way out.
            if (n <= 0)
                break;
            seen.append(buf, (size_t)n);
            // Counted over everything seen so far and not per read, because one read may end in
            // the middle of a prompt.
            asked = count(seen, "file exists, overwrite (n, y, N, Y) or rename (r, R)");
            while (answered < asked) {
                // When the lines run out, Ctrl-D stands for end of file on the terminal, matching
                // the closed pipe of the other test.
                std::string a = answered < lines.size() ? lines[answered] : std::string("\x04");
                write(master, a.data(), a.size());
                ++answered;
            }
        }
        int st = 0;
        ASSERT_EQ(waitpid(pid, &st, 0), pid);
        ASSERT_TRUE(WIFEXITED(st)) << c.what;
        EXPECT_LE(WEXITSTATUS(st), ASM_STATUS_WELL) << c.what << "\n" << seen;
        std::map<std::string, std::string> want = c.want;
        if (want.count("y") == 0)
            want["y"] = "new";
        EXPECT_EQ(tree(dst), want) << c.what << "\n" << seen;
        EXPECT_EQ((int)asked, c.questions) << c.what << "\n" << seen;
        // Closed only after the child has been waited for, since closing the master hangs up the
        // child's terminal.
        close(master);
    }
}

// The stream names f as the target of both links, but f on disk is the old file. The links must
// follow the new data to f.R.
TEST(RecoverConflict, RenamedFileTakesItsLaterLinks) {
    vdxtest::TempDir t("hl");
    std::string dst = t.path();
    make_existing(dst, {"f=old"});
    StreamWriter w;
    w.header(dst + "/f", 1, 0100644, 3, 3);
    w.data("new");
    w.end_file();
    w.hardlink(dst + "/g", dst + "/f", 3);
    w.hardlink(dst + "/h", dst + "/f", 3);
    w.finish();
    RecoverRun run;
    run.iflg = 'R';
    std::string err;
    EXPECT_EQ(recover_bytes(w.b, run, &err), ASM_STATUS_WELL) << err;
    EXPECT_EQ(vdxtest::read_file(dst + "/f"), "old");
    EXPECT_EQ(vdxtest::read_file(dst + "/f.R"), "new");
    struct stat a, b, c;
    ASSERT_EQ(stat((dst + "/f.R").c_str(), &a), 0);
    ASSERT_EQ(stat((dst + "/g").c_str(), &b), 0);
    ASSERT_EQ(stat((dst + "/h").c_str(), &c), 0);
    // Equal inode numbers prove that g and h are links to f.R and not copies or links to the old
    // f.
    EXPECT_EQ(a.st_ino, b.st_ino);
    EXPECT_EQ(a.st_ino, c.st_ino);
    // The link record is looked up under the name from the stream, f, and must be used up once the
    // last link is made.
    EXPECT_EQ(linkrec_take((dst + "/f").c_str()), nullptr) << "the record is gone";
}

TEST(RecoverConflict, NameWithNewlineCannotFakeAQuestionLine) {
    vdxtest::TempDir t("nl");
    std::string dst = t.path();
    // If printed raw, this name would put a second, convincing question line about passwd on the
    // screen.
    std::string name = "x\n*!*!* File Conflict *!*!* passwd";
    make_existing(dst, {name + "=old"});
    StreamWriter w;
    w.file(dst + "/" + name, "new");
    w.finish();
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    close(fds[1]);
    RecoverRun run;
    run.iflg = 'n';
    run.cfp = fdopen(fds[0], "r");
    std::string err;
    recover_bytes(w.b, run, &err);
    // One match is the real heading, the other is the text inside the name, which is still shown
    // but no longer starts a line.
    EXPECT_EQ(count(err, "*!*!* File Conflict *!*!* "), 2u) << err;
    EXPECT_EQ(count(err, "\n*!*!* File Conflict *!*!* passwd"), 0u) << err;
    // The newline has to appear as a backslash followed by the letter n.
    EXPECT_NE(err.find("x\\n*!*!*"), std::string::npos) << err;
    asm_state()->Cfp = nullptr;
}

// check_response edits the line in place: an empty line becomes the default letter from Iflg, so
// "\n" turns into 'n', and an unknown letter returns 0 and stays as typed.
TEST(RecoverConflict, CheckResponseAndDefaultLetter) {
    struct {
        const char *in;
        int ok;
        char first;
    } rows[] = {{"y\n", 1, 'y'}, {"R\n", 1, 'R'}, {"\n", 1, 'n'}, {"x\n", 0, 'x'}, {"N", 1, 'N'}};
    asm_state()->Iflg = 'n';
    for (auto &r : rows) {
        // A writable copy is needed because the rows hold string literals.
        char line[16];
        std::strcpy(line, r.in);
        testing::internal::CaptureStderr();
        EXPECT_EQ(check_response(line), r.ok) << r.in;
        std::string err = testing::internal::GetCapturedStderr();
        EXPECT_EQ(line[0], r.first) << r.in;
        if (!r.ok) {
            EXPECT_NE(err.find("unknown response `x'"), std::string::npos) << err;
        }
    }
    for (char f : {'Y', 'y', 'N', 'n', 'R', 'r'}) {
        asm_state()->Iflg = f;
        EXPECT_EQ(interact_default_letter(), f);
    }
    asm_state()->Iflg = 'q';
    testing::internal::CaptureStderr();
    // An unknown flag is reported but still handed back unchanged.
    EXPECT_EQ(interact_default_letter(), 'q');
    EXPECT_NE(testing::internal::GetCapturedStderr().find("unknown flag q"), std::string::npos);
}
