// Directive files, prototype sources, the rule groups, matching, queued work,
// module settings and the ASMINHERIT text.
#include "common/test_kit.h"
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "savestream/directive.h"
#include "savestream/modutil.h"
#include "util/path.h"
#include "util/print.h"

using namespace vdx::savestream;

namespace {

// The path goes through realpath before use, so a symbolic link in the scratch path cannot make an
// expected string differ from what the rules hold. realpath with a null buffer allocates its
// result, which is copied into the string before it is freed.
std::string make_tmpdir() {
    std::string made = vdxtest::scratch_dir("directive");
    EXPECT_FALSE(made.empty());
    // The rules compare resolved directories.
    char *real = realpath(made.c_str(), nullptr);
    std::string r = real;
    free(real);
    return r;
}

// The stream is a temporary, so it is flushed and closed at the end of the statement and a parser
// called next reads the full text. An existing file is truncated, which lets one path serve
// several cases in a test.
void write_file(const std::string &path, const std::string &text) {
    std::ofstream(path, std::ios::binary) << text;
}

// A blank follows each name, the last one included, so "xasm" and "-a" give "xasm -a " and a null
// list gives "". This is why the expected strings in this file end in a blank.
std::string words(const idasm *l) {
    std::string s;
    for (; l; l = l->next)
        s += std::string(l->name) + " ";
    return s;
}

// Each specification as "K asmwords: patterns".
std::vector<std::string> dump(const asm_da *set) {
    // The kind comes from directive_kind, which takes the set as well as the rule, and is followed
    // by a separating blank. A local rule xasm with file a therefore reads "  xasm : a ", with two
    // blanks in front, while an inheritable one starts with "+ ". A null set gives an empty
    // vector, so a prototype that was not created compares equal to {}.
    std::vector<std::string> v;
    if (set == nullptr)
        return v;
    for (const asm_spec *s = set->first; s; s = s->next)
        v.push_back(std::string(1, static_cast<char>(directive_kind(set, s))) + " " +
                    words(s->asmlist) + ": " + words(s->files));
    return v;
}

using V = std::vector<std::string>;

// Every program is found unless its name begins with "no".
int fake_exec(const char *name) {
    return strncmp(name, "no", 2) != 0;
}

std::vector<std::string> handled;
int fake_directive(idasm *list, asm_da *, int phase) {
    // The words already end in a blank, so a call for "allow -x" in phase 0 is recorded as "allow
    // -x 0". The vector outlives a test, hence the test that reads it clears it first.
    handled.push_back(words(list) + std::to_string(phase));
    return 0;
}
sdirfunc ignore_fn{nullptr, "ignore", fake_directive};
// The first member links to the next entry, so installing allow_fn as the head of the list makes
// both directives known.
sdirfunc allow_fn{&ignore_fn, "allow", fake_directive};

asmsfunc builtin_uasm{};
asmsfunc builtin_holey{};

class Directive : public testing::Test {
  protected:
    void SetUp() override {
        // Hooks are process-wide and some tests install their own, so they are put back before
        // each test. With fake_exec, external modules are accepted without a program on disk.
        directive_set_hooks(fake_exec, nullptr, nullptr);
        Sdirfuncs = &allow_fn;
        builtin_uasm.name = "uasm";
        builtin_holey.name = "holey";
        // The built-in modules form a linked list, holey first and uasm behind it. Names outside
        // this list and the directive list are handled as external programs.
        builtin_holey.next = &builtin_uasm;
        Asmsfuncs = &builtin_holey;
        // The last component of this path becomes the "save: " prefix of the messages compared
        // further down.
        setMyname("/usr/sbin/save");
        // initda also takes rules from this variable, so a value left by the caller's environment
        // would add rules to the expected sets.
        unsetenv("ASMINHERIT");
    }
    // Parses a prototype text and gives the newest set of dir's prototype.
    static asm_da *proto(const std::string &text, const char *dir) {
        // The parser must return 1 for each text passed here. The lookup wants the directory with
        // its final slash, so "<< /d >>" is found as "/d/". The sets are linked newest first
        // through older, so the head is the one just parsed.
        EXPECT_EQ(protomem_nochdir(text.c_str(), "test"), 1);
        asm_psp *p = asm_pslookup(dir, nullptr);
        return p ? p->sets : nullptr;
    }
    static std::string stderr_of(const std::string &text, int *result = nullptr) {
        testing::internal::CaptureStderr();
        int r = protomem_nochdir(text.c_str(), "test");
        // The captured text is read back from a file, so buffered output has to be pushed out
        // before the capture ends.
        fflush(stderr);
        if (result)
            *result = r;
        return testing::internal::GetCapturedStderr();
    }
};

TEST_F(Directive, StatementsOfAPrototype) {
    // The rows fix several reading rules. A built-in without a file list, such as uasm alone,
    // yields no rule, while an external one is kept with an empty list. A '#' starts a comment
    // only at the start of a word, so "b#c" stays whole, and '+' inside "a+b" is an ordinary
    // character. Quotes, backslashes and a backslash before the newline keep or join text. '+'
    // rules are listed behind the local ones whatever their place in the text.
    const struct {
        const char *text;
        V want;
    } rows[] = {
        {"<< /d >>\n+ xasm -a -b : *.c *.h\n", {"+ xasm -a -b : *.c *.h "}},
        {"<</d>>\nuasm\nholey : *\nxasm\n", {"  holey : * ", "  xasm : "}},
        {"<< /d >> xasm : a\n", {"  xasm : a "}},
        {"<< \"/d\" >>\nxasm : 'a b' \"c:d\"\n", {"  xasm : a b c:d "}},
        {"<< /d >>\nxasm : a\\ b \\#c \\+d e\\:f\n", {"  xasm : a b #c +d e:f "}},
        {"<< /d >>\nxasm : \\\nmore\n", {"  xasm : more "}},
        {"<< /d >>\n# comment xasm : a\n  \t\r\nxasm : b#c # a comment\n", {"  xasm : b#c "}},
        {"<< /d >>\nxasm : a+b\n+yasm:c\n", {"  xasm : a+b ", "+ yasm : c "}},
        {"<< /d >>\nxasm : last", {"  xasm : last "}},
        {"<< /d >>\n+ xasm : 1\n zasm : 2\n+ yasm : 3\n",
         {"  zasm : 2 ", "+ xasm : 1 ", "+ yasm : 3 "}},
        {"<< /d/ >>\nxasm : \\\t\n", {"  xasm :  "}},
    };
    for (const auto &r : rows) {
        // The rows declare the same directory, so the prototypes of the previous row must go or
        // its rules could show up in this result.
        protoreset();
        EXPECT_EQ(dump(proto(r.text, "/d/")), r.want) << r.text;
    }
}

TEST_F(Directive, BadWordsAndNamesAreReported) {
    // The extent of the damage differs by fault. A bad argument or file name costs that word
    // alone, an unclosed quote or a non-printable character costs the statement, and reading
    // resumes with the next line. A bad directory specification leaves no prototype. If illegal
    // patterns were the whole list, the built-in uasm loses its rule, while the external xasm
    // stays with an empty list.
    const struct {
        const char *text;
        const char *message;
        V want;
    } rows[] = {
        {"<< /d >>\nxasm bad -ok : a\n",
         "ignored bad ASM argument 'bad' in file test\n",
         {"  xasm -ok : a "}},
        {"<< /d >>\nxasm : x/y .. . ok\n",
         "bad file name x/y in test, ignored\nbad file name .. in test, ignored\n",
         {"  xasm : . ok "}},
        {"<< /d >>\ntool : a\n", "ignoring illegal external ASM name `tool' in test\n", {}},
        {"<< /d >>\nnoasm : a\n", "ignoring ASM specification for `noasm' in test\n", {}},
        {"<< /d >>\nxasm : 'open\nyasm : b\n",
         "bad quoted string, line 2 of test\n",
         {"  yasm : b "}},
        {"<< \"/d >>\n", "bad quoted dir, line 1 of test\n", {}},
        {"<< /d\nxasm : a\n", "bad dir spec, line 1 of test\n", {}},
        {"<< /d >>\nxasm : a \x01 b\nyasm : c\n",
         "non printable char on line 2 of test\n",
         {"  yasm : c "}},
        {"<< /d >>\n: a\nxasm : b\n", "test line 2: parse error\n", {"  xasm : b "}},
        {"<< /d >>\n\x02\nxasm : b\n",
         "non printable char on line 2 of test\ntest line 2: illegal token\n",
         {"  xasm : b "}},
        // An illegal pattern is dropped when read: it matches nothing.
        {"<< /d >>\nuasm : [abc *.c\n", "illegal pattern [abc\n", {"  uasm : *.c "}},
        {"<< /d >>\nuasm : [abc\n", "illegal pattern [abc\n", {}},
        {"<< /d >>\nxasm : 'a[b' \"'c\"\n",
         "illegal pattern a[b\nillegal pattern 'c\n",
         {"  xasm : "}},
    };
    for (const auto &r : rows) {
        protoreset();
        std::string err = stderr_of(r.text);
        // The message is searched for, not compared whole, because some rows print more than the
        // text they name. The lookup may give null here, which dump turns into the expected empty
        // vector.
        EXPECT_NE(err.find(r.message), std::string::npos) << r.text << "\n got: " << err;
        asm_psp *p = asm_pslookup("/d/", nullptr);
        EXPECT_EQ(dump(p ? p->sets : nullptr), r.want) << r.text;
    }
}

TEST_F(Directive, TraceKeywordTogglesTheEcho) {
    // The echo covers the tokens after the first keyword. The second keyword is itself still
    // echoed, as id(__trace__), and then the echo is off, so the yasm statement leaves no output
    // although its rule is stored.
    std::string err = stderr_of("__TRACE__\n<< /d >>\n+ xasm : a\n__trace__\nyasm : b\n");
    EXPECT_EQ(err, "<< /d >> \n+ (xasm) : (a) \nid(__trace__) \n");
    EXPECT_EQ(dump(asm_pslookup("/d/", nullptr)->sets), (V{"  yasm : b ", "+ xasm : a "}));
}

// A line longer than the line buffer is read in pieces that still make one
// statement; a file without a final newline parses the same.
TEST_F(Directive, LongLinesAndFilesWithoutFinalNewline) {
    std::string dir = make_tmpdir();
    std::string dslash = dir + "/";
    std::string pats;
    V want_files;
    std::string w;
    // The patterns are numbered so that a word lost, repeated or cut between two pieces shows up
    // in the comparison. The loop runs until the list holds at least 1500 bytes.
    for (int i = 0; pats.size() < 1500; i++) {
        std::string p = "pattern" + std::to_string(i);
        pats += p + " ";
        w += p + " ";
    }
    for (const char *tail : {"\n", ""}) {
        protoreset();
        write_file(dir + "/p", "<< " + dir + " >>\nxasm : " + pats + tail);
        EXPECT_EQ(protofile((dir + "/p").c_str()), 1);
        EXPECT_EQ(dump(asm_pslookup(dslash.c_str(), nullptr)->sets), (V{"  xasm : " + w})) << tail;
    }
    // A word that straddles the pieces stays whole.
    protoreset();
    std::string big(1500, 'q');
    write_file(dir + "/p", "<< " + dir + " >>\nxasm : " + big + "\n");
    EXPECT_EQ(protofile((dir + "/p").c_str()), 1);
    EXPECT_EQ(dump(asm_pslookup(dslash.c_str(), nullptr)->sets), (V{"  xasm : " + big + " "}));

    // A continuation whose backslash ends a full piece.
    protoreset();
    // "xasm : " takes 7 bytes, the padding 1015 and the backslash 1, which makes 1023. That fills
    // a 1024-byte buffer together with its terminator, so the newline that the backslash escapes
    // arrives in the next piece.
    std::string pad(1015, 'p');
    write_file(dir + "/p", "<< " + dir + " >>\nxasm : " + pad + "\\\nnext\n");
    EXPECT_EQ(protofile((dir + "/p").c_str()), 1);
    EXPECT_EQ(dump(asm_pslookup(dslash.c_str(), nullptr)->sets), (V{"  xasm : " + pad + " next "}));

    testing::internal::CaptureStderr();
    EXPECT_EQ(protofile((dir + "/missing").c_str()), 0);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "cannot open vdx directive prototype file " +
                                                          dir +
                                                          "/missing: No such file or directory\n");
    // A null name means there is no prototype file to read and counts as success, unlike a name
    // that cannot be opened.
    EXPECT_EQ(protofile(nullptr), 1);
}

TEST_F(Directive, ProtofileFromStandardInput) {
    std::string dir = make_tmpdir();
    write_file(dir + "/in", "<< " + dir + "/./ >>\nxasm : a\n<< /no/such/dir >>\nyasm : b\n");
    // The name "-" makes protofile read standard input, so stdin is redirected for this process.
    // "/./" is resolved to the plain directory. The directory that does not exist gets no
    // prototype, yet the result is still 1.
    ASSERT_NE(freopen((dir + "/in").c_str(), "r", stdin), nullptr);
    EXPECT_EQ(protofile("-"), 1);
    asm_psp *p = asm_pslookup((dir + "/").c_str(), nullptr);
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(dump(p->sets), (V{"  xasm : a "}));
    EXPECT_EQ(asm_pslookup("/no/such/dir/", nullptr), nullptr);
    EXPECT_EQ(fgetc(stdin), EOF); // now /dev/null
}

TEST_F(Directive, FgetsMemSplitsLines) {
    const char *text = "ab\n\ncdefgh\nlast";
    const char *cur = text;
    // Five bytes hold four characters and the terminator, so "cdefgh" comes out as "cdef" and
    // "gh". The newline is consumed but not stored, and an empty line gives an empty string; the
    // end of the text is signalled by null alone. The cursor carries the position from call to
    // call.
    char buf[5];
    V got;
    while (fgets_mem(buf, sizeof buf, &cur))
        got.push_back(buf);
    EXPECT_EQ(got, (V{"ab", "", "cdef", "gh", "last"}));
    EXPECT_EQ(fgets_mem(buf, sizeof buf, &cur), nullptr);
}

TEST_F(Directive, DirectoryDirectivesRunOnlyForTheWorkingDirectory) {
    std::string dir = make_tmpdir();
    // The handlers run for a directive only when its prototype directory is the working one, so
    // the first "ignore" is stored but not called and handled gets two entries.
    ASSERT_EQ(chdir(dir.c_str()), 0);
    handled.clear();
    std::string err =
        stderr_of("<< /elsewhere >>\nignore\n<< " + dir + " >>\nignore : *.o\n+ allow -x\n");
    EXPECT_EQ(handled, (V{"ignore 0", "allow -x 0"}));
    EXPECT_NE(err.find("ignoring file list for `ignore' in test\n"), std::string::npos);
    EXPECT_NE(err.find("ignoring `+' inheritance for `allow' in test\n"), std::string::npos);
    // Kept inside the prototype, without files, as local rules.
    EXPECT_EQ(dump(asm_pslookup((dir + "/").c_str(), nullptr)->sets),
              (V{"  ignore : ", "  allow -x : "}));
    EXPECT_EQ(dump(asm_pslookup("/elsewhere/", nullptr)->sets), (V{"  ignore : "}));
}

TEST_F(Directive, GroupsKeepTheirOrder) {
    asm_da set{};
    // addap has no set parameter: it appends to the set named by the last initdap or initpsp.
    // Calling it without one of them first would add to whatever set was current before.
    initdap(&set);
    const struct {
        int kind;
        const char *name;
    } adds[] = {{'I', "i1"}, {' ', "l1"}, {'+', "p1"}, {'I', "i2"}, {' ', "l2"}, {'+', "p2"}};
    // The kinds are added interleaved to show that each rule goes to the end of its own group, and
    // that the groups stand in the order local, '+', inherited.
    for (const auto &a : adds) {
        auto *s = static_cast<asm_spec *>(calloc(1, sizeof(asm_spec)));
        s->asmlist = idalloc(a.name);
        addap(a.kind, s);
    }
    EXPECT_EQ(dump(&set), (V{"  l1 : ", "  l2 : ", "+ p1 : ", "+ p2 : ", "I i1 : ", "I i2 : "}));
    // Rebuilding the tails finds the same groups.
    initdap(&set);
    auto *s = static_cast<asm_spec *>(calloc(1, sizeof(asm_spec)));
    s->asmlist = idalloc("p3");
    // The new rule must land behind p2 and before i1, at index 4 after l1, l2, p1 and p2. A wrong
    // tail would put it in another group.
    addap('+', s);
    EXPECT_EQ(dump(&set).at(4), "+ p3 : ");
    addasmwork(&set, "f", set.first->asmlist);
    // The second argument is the first rule to keep. The local rules before it are freed, the
    // queued work is dropped, and the '+' rules that remain now count as inherited. This is the
    // step by which rules pass from a directory to the one below.
    freeda(&set, set.first_plus);
    EXPECT_EQ(dump(&set), (V{"I p1 : ", "I p2 : ", "I p3 : ", "I i1 : ", "I i2 : "}));
    EXPECT_EQ(set.work, nullptr);
    freeda(&set, nullptr);
    EXPECT_EQ(set.first, nullptr);
    // An unknown kind ends the process, so the call is made in the child process of a death test.
    EXPECT_DEATH(addap('X', s), "bad addap\\(\\) inherit value of `X'");
}

TEST_F(Directive, FirstInheritedRuleWithEmptyPlusGroup) {
    asm_da set{};
    initdap(&set);
    auto mk = [](const char *n) {
        auto *s = static_cast<asm_spec *>(calloc(1, sizeof(asm_spec)));
        s->asmlist = idalloc(n);
        return s;
    };
    addap(' ', mk("l"));
    asm_spec *i = mk("i");
    addap('I', i);
    EXPECT_EQ(set.first_inherit, i);
    // The groups are marked by pointers into one list. While there is no '+' rule, first_plus
    // points at the first inherited rule, and a later '+' rule is put in front of that one.
    EXPECT_EQ(set.first_plus, i);
    addap('+', mk("p"));
    EXPECT_EQ(dump(&set), (V{"  l : ", "+ p : ", "I i : "}));
    freeda(&set, nullptr);
}

TEST_F(Directive, PrototypeLookupAndDuplicates) {
    initpsp("/a/b/");
    asm_psp *p = asm_pslookup("/a/b/", nullptr);
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(asm_state()->Protoflag, 1);
    asm_da *first = p->sets;
    initpsp("/a/b/"); // current: nothing changes
    EXPECT_EQ(p->sets, first);
    initpsp("/c/");
    // Going back to a directory that is no longer current starts a fresh set in front of the old
    // one, which stays reachable through older. Repeating the current directory, as above, opens
    // no new set.
    initpsp("/a/b/");
    EXPECT_NE(p->sets, first);
    EXPECT_EQ(p->sets->older, first);
    const char path[] = "/a/b/c";
    // The second argument points at the last character that counts, not one past it. Here path + 4
    // is the slash after b, so "/a/b/" is looked up and the "c" is left out.
    EXPECT_EQ(asm_pslookup(path, path + 4), p);
    EXPECT_EQ(asm_pslookup("/a/b", nullptr), nullptr);
    EXPECT_EQ(asm_pslookup("/q/b/", nullptr), nullptr); // same bucket, other text
}

struct Tree {
    std::string root;
    asm_savectx ctx{};
    explicit Tree(const std::string &r) : root(r) {}
    void enter(const std::string &path) {
        asm_t *a = asm_state();
        // ctx.name refers to the Name buffer of the thread's state instead of a copy, so the
        // descent and the context work on the same text. initda then changes the working directory
        // to the last directory of the path.
        snprintf(a->Name, sizeof a->Name, "%s", path.c_str());
        ctx.name = a->Name;
        ctx.namesize = sizeof a->Name;
        initda(&ctx);
    }
};

// initda descends from the root, reading every ".vdx" on the way: local rules
// hold in their own directory, '+' rules are inherited below.
TEST_F(Directive, DescentInheritsPlusRules) {
    std::string root = make_tmpdir();
    ASSERT_EQ(mkdir((root + "/a").c_str(), 0755), 0);
    ASSERT_EQ(mkdir((root + "/a/b").c_str(), 0755), 0);
    write_file(root + "/.vdx", "+ xasm -r : *.x\nlocalasm : *.l\n");
    write_file(root + "/a/.vdx", "yasm : *.y\n+ holey : *.h\n");
    write_file(root + "/a/b/.vdx", "uasm : *.u\n");
    Tree t(root);
    t.enter(root + "/a/b/");
    char cwd[4096];
    ASSERT_NE(getcwd(cwd, sizeof cwd), nullptr);
    EXPECT_EQ(std::string(cwd), root + "/a/b");
    // The local rules of the upper directories, localasm and yasm, are gone. The '+' rules have
    // become inherited ones, with those of the nearer directory /a before those of the root, so a
    // deeper rule is tried earlier.
    EXPECT_EQ(dump(t.ctx.dirstack), (V{"  uasm : *.u ", "I holey : *.h ", "I xasm -r : *.x "}));

    // Matching: built-in gives 1 with the entry, external is queued.
    asmsfunc *entry = nullptr;
    idasm *list = nullptr;
    EXPECT_EQ(isnewasm(&t.ctx, "f.h", &entry, &list), 1);
    EXPECT_EQ(entry, &builtin_holey);
    EXPECT_EQ(words(list), "holey ");
    // An external match also returns 0, the same value as no match; the difference is the file
    // added to the work list. New files go to the front, so f.x and then g.x read back as "g.x f.x
    // ".
    EXPECT_EQ(isnewasm(&t.ctx, "f.x", &entry, &list), 0);
    EXPECT_EQ(isnewasm(&t.ctx, "g.x", &entry, &list), 0);
    EXPECT_EQ(isnewasm(&t.ctx, "f.l", &entry, &list), 0); // not inherited
    ASSERT_NE(t.ctx.dirstack->work, nullptr);
    EXPECT_EQ(words(t.ctx.dirstack->work->files), "g.x f.x ");
    // The module already running is not chosen again.
    idasm *running = idalloc("uasm");
    // The context holds the name list of the running module. f.u does match the uasm rule, but
    // choosing it again would make the module call itself for the same file.
    t.ctx.asmlist = running;
    EXPECT_EQ(isnewasm(&t.ctx, "f.u", &entry, &list), 0);
    idlistfree(running);

    // The lambda is passed as a plain function pointer and so cannot capture. A static vector is
    // what it can still reach.
    static std::vector<std::string> ran;
    directive_set_hooks(
        fake_exec,
        [](asm_savectx *, asm_work *w) {
            ran.push_back(words(w->asmlist) + ": " + words(w->files));
            return 4;
        },
        nullptr);
    EXPECT_EQ(saveasms(&t.ctx), 4);
    EXPECT_EQ(ran, (V{"xasm -r : g.x f.x "}));
    // saveasms also ends the directory: its local rule uasm is freed and the inherited ones stay
    // for what follows. With nothing queued, the next call gives 1.
    EXPECT_EQ(dump(t.ctx.dirstack), (V{"I holey : *.h ", "I xasm -r : *.x "}));
    EXPECT_EQ(saveasms(&t.ctx), 1);
    // A set made by initda is released with directive_free_set. The sets that tests keep on the
    // stack are emptied with freeda instead.
    directive_free_set(t.ctx.dirstack);
}

TEST_F(Directive, ReaddaReportsAndAppliesPrototypes) {
    std::string root = make_tmpdir();
    ASSERT_EQ(chdir(root.c_str()), 0);
    write_file(root + "/.vdx", "<< / >>\nxasm : a\n<< ./sub >>\n+ zasm : *.z\n"
                               "xasm bad : *.c\n");
    ASSERT_EQ(mkdir((root + "/sub").c_str(), 0755), 0);
    write_file(root + "/sub/.vdx", "# empty\n");
    // This level makes the "parsed" and "found protofile" reports appear. The variable is global,
    // so it is set back to 0 once the output has been collected.
    Vflag = 2;
    Tree t(root);
    testing::internal::CaptureStderr();
    t.enter(root + "/sub/");
    fflush(stderr);
    std::string err = testing::internal::GetCapturedStderr();
    Vflag = 0;
    EXPECT_NE(err.find("ignoring directory specification for `/' in\n`" + root +
                       "/.vdx' - not contained within directory `" + root + "/'\n"),
              std::string::npos)
        << err;
    EXPECT_NE(err.find("save: " + root + "/.vdx parsed\n"), std::string::npos) << err;
    EXPECT_NE(err.find("found protofile spec for " + root + "/sub/:\n"), std::string::npos);
    // The section for "/" is refused because a directive file may specify only directories within
    // its own, so its rule for a is absent. The ./sub section applies to root/sub, with "bad"
    // removed from the xasm statement.
    EXPECT_EQ(dump(t.ctx.dirstack), (V{"  xasm : *.c ", "+ zasm : *.z "}));
    EXPECT_EQ(asm_pslookup("/", nullptr), nullptr);
    directive_free_set(t.ctx.dirstack);

    // With Ignor the files are not read.
    asm_state()->Ignor = 1;
    Tree t2(root);
    t2.enter(root + "/sub/");
    // The prototype stays in the thread's state.
    EXPECT_EQ(dump(t2.ctx.dirstack), (V{"  xasm : *.c ", "+ zasm : *.z "}));
    directive_free_set(t2.ctx.dirstack);
}

TEST_F(Directive, UnparsableAndUnreadableFiles) {
    std::string root = make_tmpdir();
    ASSERT_EQ(mkdir((root + "/.vdx").c_str(), 0755), 0); // a directory cannot be parsed
    Tree t(root);
    testing::internal::CaptureStderr();
    t.enter(root + "/");
    std::string err = testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find("Warning - could not parse " + root + "/.vdx\n"), std::string::npos) << err;
    directive_free_set(t.ctx.dirstack);
}

TEST_F(Directive, DescentFailsWithoutEndingTheProcessWhenADirectoryIsMissing) {
    std::string root = make_tmpdir();
    Tree t(root);
    // Cleared beforehand, so that the 1 found after the call comes from this descent.
    asm_state()->Fatal = 0;
    testing::internal::CaptureStderr();
    // The last part has no slash and so is a file name. The descent stops one level earlier, which
    // is why the message names "nothere/" and not x.
    t.enter(root + "/nothere/x");
    std::string err = testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find("cannot chdir to nothere/, "), std::string::npos) << err;
    EXPECT_NE(err.find(": No such file or directory"), std::string::npos) << err;
    EXPECT_EQ(asm_state()->Fatal, 1);
    EXPECT_EQ(std::string(asm_state()->Name), root + "/nothere/x") << "Name is left whole";
    directive_free_set(t.ctx.dirstack);
}

// An illegal pattern that reaches the rules (through ASMINHERIT) matches no
// file; as a match a skip rule would drop the whole directory.
TEST_F(Directive, IllegalPatternMatchesNothing) {
    asm_da set{};
    initdap(&set);
    auto *bad = static_cast<asm_spec *>(calloc(1, sizeof(asm_spec)));
    bad->asmlist = idalloc("holey");
    bad->files = idalloc("[abc");
    // The illegal pattern is added first, so that it is tried before the good rule. The rules are
    // built by hand because the prototype parser would drop such a pattern.
    addap(' ', bad);
    auto *good = static_cast<asm_spec *>(calloc(1, sizeof(asm_spec)));
    good->asmlist = idalloc("uasm");
    good->files = idalloc("*.c");
    addap(' ', good);
    asm_savectx ctx{};
    ctx.dirstack = &set;
    asmsfunc *e = nullptr;
    idasm *l = nullptr;
    testing::internal::CaptureStderr();
    EXPECT_EQ(isnewasm(&ctx, "anything", &e, &l), 0);
    // After the illegal pattern the search goes on to the next rule and finds uasm. The pattern is
    // reported at each attempt, so two lookups give two messages.
    EXPECT_EQ(isnewasm(&ctx, "a.c", &e, &l), 1);
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "illegal pattern [abc\nillegal pattern [abc\n");
    EXPECT_EQ(e, &builtin_uasm);
    freeda(&set, nullptr);
}

// The program of an external module comes only from the product's program
// directories (beside the program and the fixed places relative to it),
// owned by root or the user and writable by nobody else; never from the
// directory being saved, where the walk has changed to.
TEST_F(Directive, ModuleProgramsComeOnlyFromTheProgramDirectories) {
    // Without the fake, programs are really looked up on disk.
    directive_set_hooks(nullptr, nullptr, nullptr);
    std::string root = make_tmpdir();
    ASSERT_EQ(chmod(root.c_str(), 0755), 0);
    auto dir = [&](const std::string &d, mode_t mode) {
        ASSERT_EQ(mkdir((root + d).c_str(), mode), 0) << d;
        // mkdir applies the umask, which would turn 0775 into 0755 on many systems and void the
        // case of the group-writable directory. chmod sets the exact mode.
        ASSERT_EQ(chmod((root + d).c_str(), mode), 0) << d;
    };
    auto program = [&](const std::string &p, mode_t mode) {
        write_file(root + p, "#!/bin/sh\nexit 0\n");
        ASSERT_EQ(chmod((root + p).c_str(), mode), 0) << p;
    };
    dir("/prog", 0755);
    dir("/prog/bin", 0755);
    dir("/prog/lib", 0755);
    // The directory is writable by its group, so gwasm is refused although its own mode is 0755.
    dir("/prog/lib/vdx", 0775);
    dir("/work", 0755);
    program("/prog/bin/save", 0755);
    program("/prog/bin/goodasm", 0755);
    program("/prog/bin/owasm", 0757);
    program("/prog/lib/vdx/gwasm", 0755);
    program("/work/evilasm", 0755);
    std::string rules = "evilasm : *\ngoodasm : *\nowasm : *\ngwasm : *\n";
    V dropped = {"evilasm", "owasm", "gwasm"};
    // Giving a file to another owner needs root, so the case of a foreign owner is added only
    // then, together with its rule and its expected messages.
    if (geteuid() == 0) {
        program("/prog/bin/otherasm", 0755);
        ASSERT_EQ(chown((root + "/prog/bin/otherasm").c_str(), 4242, 4242), 0);
        rules += "otherasm : *\n";
        dropped.push_back("otherasm");
    }
    // The program directories are derived from the location of the running program, so that has to
    // be established before the descent checks the rules.
    ASSERT_NE(find_origin((root + "/prog/bin/save").c_str()), nullptr);
    write_file(root + "/work/.vdx", rules);

    Tree t(root);
    testing::internal::CaptureStderr();
    t.enter(root + "/work/");
    std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(dump(t.ctx.dirstack), (V{"  goodasm : * "})) << err;
    for (const std::string &name : dropped) {
        EXPECT_NE(err.find("external ASM `" + name + "' not found or not executable\n"),
                  std::string::npos)
            << err;
        EXPECT_NE(
            err.find("ignoring ASM specification for `" + name + "' in " + root + "/work/.vdx\n"),
            std::string::npos)
            << err;
    }
    char buffer[1024];
    char *path = nullptr;
    // On success the full path is written into the caller's buffer and path points at it. On
    // failure the result is 0 and path is null.
    EXPECT_EQ(mkexecpath("goodasm", buffer, &path), 1);
    EXPECT_EQ(path, buffer);
    EXPECT_EQ(std::string(buffer), root + "/prog/bin/goodasm");
    testing::internal::CaptureStderr();
    // A name with a slash is refused even though this one would resolve to goodasm, because a
    // module is named by its file name alone.
    EXPECT_EQ(mkexecpath("../bin/goodasm", buffer, &path), 0);
    EXPECT_EQ(mkexecpath("evilasm", buffer, &path), 0);
    EXPECT_EQ(path, nullptr);
    testing::internal::GetCapturedStderr();
    directive_free_set(t.ctx.dirstack);
}

// The first matching rule in list order wins: local, then '+', then
// inherited, and within a group the earlier one.
TEST_F(Directive, PrecedenceOfRules) {
    std::string root = make_tmpdir();
    ASSERT_EQ(mkdir((root + "/d").c_str(), 0755), 0);
    write_file(root + "/.vdx", "+ xasm : *\n+ holey : *.h\n");
    write_file(root + "/d/.vdx", "+ yasm : *.y *.c\nuasm : *.c\nuasm : keep.*\n");
    Tree t(root);
    t.enter(root + "/d/");
    EXPECT_EQ(dump(t.ctx.dirstack), (V{"  uasm : *.c ", "  uasm : keep.* ", "+ yasm : *.y *.c ",
                                       "I xasm : * ", "I holey : *.h "}));
    // "keep.y" goes to uasm although the '+' rule with *.y is written earlier in the file, since
    // local rules come first. "c.h" is queued for xasm, because the inherited "*" stands before
    // holey's "*.h".
    const struct {
        const char *file;
        int builtin;
        const char *queued_for; // external ASM that got the file, or ""
    } rows[] = {{"a.c", 1, ""},
                {"keep.y", 1, ""},
                {"b.y", 0, "yasm "},
                {"c.h", 0, "xasm "},
                {"", 0, ""} /* "." is not matched by "*" */,
                {"z", 0, "xasm "}};
    for (const auto &r : rows) {
        // Without this, the work queued for the previous row would still be at the head and be
        // taken as this row's answer.
        freeda(t.ctx.dirstack, t.ctx.dirstack->first); // empty the work list only
        initdap(t.ctx.dirstack);
        asmsfunc *e = nullptr;
        idasm *l = nullptr;
        EXPECT_EQ(isnewasm(&t.ctx, r.file, &e, &l), r.builtin) << r.file;
        std::string q = t.ctx.dirstack->work ? words(t.ctx.dirstack->work->asmlist) : "";
        EXPECT_EQ(q, r.queued_for) << r.file;
    }
    directive_free_set(t.ctx.dirstack);
}

TEST_F(Directive, QueuedWorkGroupsByModule) {
    asm_da set{};
    idasm *x = idalloc("xasm"), *y = idalloc("yasm"), *x2 = idalloc("xasm");
    EXPECT_EQ(addasmwork(&set, "a", x), 1);
    EXPECT_EQ(addasmwork(&set, "b", y), 1);
    // x2 is a separate list with the same words, so entries are matched by content and not by
    // pointer. Within an entry the newest file comes first.
    EXPECT_EQ(addasmwork(&set, "c", x2), 1); // equal name list: same entry
    EXPECT_EQ(addasmwork(&set, "/abs", y), 1);
    EXPECT_EQ(addasmwork(&set, "d", y), 1); // found before any absolute name
    V got;
    for (asm_work *w = set.work; w; w = w->next)
        got.push_back(words(w->asmlist) + ": " + words(w->files));
    EXPECT_EQ(got, (V{"xasm : c a ", "yasm : d /abs b "}));
    freeda(&set, nullptr);
    // An entry whose newest name is absolute ends the search.
    EXPECT_EQ(addasmwork(&set, "/p", x), 1);
    // The search stops at the xasm entry, because its newest name is "/p", and the new yasm entry
    // is placed in front of it. In the first half no absolute name was in the way, and yasm went
    // to the end.
    EXPECT_EQ(addasmwork(&set, "q", y), 1);
    EXPECT_EQ(addasmwork(&set, "r", y), 1);
    got.clear();
    for (asm_work *w = set.work; w; w = w->next)
        got.push_back(words(w->asmlist) + ": " + words(w->files));
    EXPECT_EQ(got, (V{"yasm : r q ", "xasm : /p "}));
    freeda(&set, nullptr);
    // The name lists were used again after the set was freed, so they do not belong to the work
    // entries and are freed here.
    idlistfree(x);
    idlistfree(y);
    idlistfree(x2);
}

TEST_F(Directive, QueuedDirectoriesAreWalked) {
    asm_da set{};
    asm_t *a = asm_state();
    strcpy(a->Name, "/r/d/");
    asm_savectx ctx{};
    ctx.dirstack = &set;
    ctx.name = a->Name;
    ctx.namesize = sizeof a->Name;
    // slashp marks the final slash of the directory part: in "/r/d/" that is index 4. Queued names
    // are appended behind it.
    ctx.slashp = a->Name + 4;
    // Work under an empty module name is not given to a program but walked as directories. "." is
    // left out, "s1" gets a slash and "s2/" keeps its own.
    idasm *empty = idalloc("");
    addasmwork(&set, ".", empty);
    addasmwork(&set, "s1", empty);
    addasmwork(&set, "s2/", empty);
    static V walked;
    directive_set_hooks(fake_exec, nullptr, [](asm_savectx *c) {
        walked.push_back(c->name);
        return 3;
    });
    // Both walks return 3 and so does saveasms, so the results are not added up. Name must be back
    // to "/r/d/" afterwards, because each walk extends it in place.
    EXPECT_EQ(saveasms(&ctx), 3);
    EXPECT_EQ(walked, (V{"/r/d/s2/", "/r/d/s1/"}));
    EXPECT_STREQ(a->Name, "/r/d/");
    addasmwork(&set, "s3", empty);
    // This points at the "r", not at a slash.
    ctx.slashp = a->Name + 1;
    // A broken position is reported and fails the work; the host goes on.
    testing::internal::CaptureStderr();
    EXPECT_EQ(saveasms(&ctx), 5);
    EXPECT_NE(testing::internal::GetCapturedStderr().find("walk_dirs bad ep"), std::string::npos);
    idlistfree(empty);
    freeda(&set, nullptr);
}

// The two functions do the same, because only their identity matters: a wrapper counts as already
// present when its wrap function is the same.
asdf_hdr *wrap_a(asdf_hdr *s, asdf_hdr *, asm_handle *, void **) {
    return s;
}
asdf_hdr *wrap_b(asdf_hdr *s, asdf_hdr *, asm_handle *, void **) {
    return s;
}
int query_fn(asm_savectx *, void *) {
    return 0;
}

TEST_F(Directive, SettingsOfABuiltInModule) {
    savestate s{};
    s.since = 77;
    s.holes = 2;
    s.log = 1;
    s.skip = 1;
    // since_ctl -1 sets since to this value, and 1 sets it to 0.
    asm_state()->When = 1234;
    asdf_wrapper wa{}, wa2{}, wb{};
    wa.wrap = wa2.wrap = wrap_a;
    wb.wrap = wrap_b;
    asm_savectx ctx{};
    ctx.settings = &s;
    asmsfunc e{};
    e.query = query_fn;
    e.filter_percent = 50; // no filter: not copied
    e.wrapper = &wa;
    e.stdrecover = 1;
    e.sections = 1;
    // For the control fields, 0 leaves the setting as it was, as log shows. For holes, 1 turns 2
    // into 3 and -1 gives 0, while skip falls from 1 to 0.
    e.since_ctl = -1;
    e.holes_ctl = 1;
    e.log_ctl = 0;
    e.atime_ctl = 1;
    e.skip_ctl = -1;
    e.null_ctl = 0;
    apply_savestate(&ctx, &e);
    EXPECT_EQ(s.query, query_fn);
    EXPECT_EQ(s.filter_percent, 0);
    EXPECT_EQ(s.wrappers, &wa);
    EXPECT_EQ(s.stdrecover, 1);
    EXPECT_EQ(s.sections, 1);
    EXPECT_EQ(s.since, 1234);
    EXPECT_EQ(s.holes, 3);
    EXPECT_EQ(s.log, 1);
    EXPECT_EQ(s.atime, 1);
    EXPECT_EQ(s.skip, 0);
    EXPECT_EQ(s.null, 0);
    // This entry has mostly zero fields and shows which settings carry over: a null query leaves
    // the earlier one in place, while stdrecover is copied even when it is 0.
    asmsfunc e2{};
    e2.wrapper = &wa2; // same operation: not added again
    e2.since_ctl = 1;
    e2.holes_ctl = -1;
    apply_savestate(&ctx, &e2);
    EXPECT_EQ(s.wrappers, &wa);
    EXPECT_EQ(wa.next, nullptr);
    EXPECT_EQ(s.query, query_fn);
    EXPECT_EQ(s.stdrecover, 0);
    EXPECT_EQ(s.since, 0);
    EXPECT_EQ(s.holes, 0);
    e2.wrapper = &wb;
    apply_savestate(&ctx, &e2);
    EXPECT_EQ(s.wrappers, &wb);
    // The wrapper is put at the front by writing into its own next field, not into a copy, so the
    // structures must live as long as the settings use them.
    EXPECT_EQ(wb.next, &wa);
}

TEST_F(Directive, VerbosityOptions) {
    // An option counts only if it starts with "-v", and counting stops at the first other letter,
    // so "-vxv" adds 1. The levels of several options add up: "-v" and "-vv" give 3.
    const struct {
        std::vector<const char *> opts;
        int raised, vflag;
    } rows[] = {{{"-vvv"}, 1, 3},
                {{"-v", "-x", "-vv"}, 1, 3},
                {{"-x", "v"}, 0, 0},
                {{"-vxv"}, 1, 1},
                {{}, 0, 0}};
    for (const auto &r : rows) {
        Vflag = 0;
        idasm *head = nullptr, **tail = &head;
        for (const char *o : r.opts) {
            *tail = idalloc(o);
            tail = &(*tail)->next;
        }
        EXPECT_EQ(handle_internal_args(head), r.raised);
        EXPECT_EQ(Vflag, r.vflag);
        idlistfree(head);
    }
    Vflag = 0;
}

TEST_F(Directive, AsmInheritRoundTrip) {
    asm_da set{};
    initdap(&set);
    auto mk = [](std::initializer_list<const char *> w, std::initializer_list<const char *> f) {
        auto *s = static_cast<asm_spec *>(calloc(1, sizeof(asm_spec)));
        idasm **t = &s->asmlist;
        for (const char *n : w) {
            *t = idalloc(n);
            t = &(*t)->next;
        }
        t = &s->files;
        for (const char *n : f) {
            *t = idalloc(n);
            t = &(*t)->next;
        }
        return s;
    };
    addap(' ', mk({"xasm", "-a"}, {"*.c", "*.h"}));
    addap('+', mk({"yasm"}, {}));
    addap('I', mk({"holey"}, {"*"}));
    // Blanks separate the words in the variable, so the pattern "a b" would be read back as two.
    // The rule is left out and the others are still passed on.
    addap(' ', mk({"zasm"}, {"a b"})); // cannot be carried
    asm_t *a = asm_state();
    // Prototypes are carried only for directories below Name, so /top/sub/ gets a D line and
    // /other/ does not.
    strcpy(a->Name, "/top/");
    initpsp("/top/sub/");
    addap('+', mk({"qasm"}, {"*.q"}));
    initpsp("/other/");
    addap(' ', mk({"rasm"}, {"*.r"}));
    // initpsp made the prototypes the target of addap; this makes the test's own set current
    // again.
    initdap(&set);
    char *entry = setasminherit(&set);
    ASSERT_NE(entry, nullptr);
    EXPECT_STREQ(entry, "ASMINHERIT=\n  xasm -a : *.c *.h \n+ yasm : \nI holey : * \n"
                        "D /top/sub/ \n+ qasm : *.q \n");
    // putenv places this very string in the environment without copying it. The variable therefore
    // has to be removed before entry is freed at the end.
    putenv(entry);
    // With the prototypes dropped, those found below can only come from the text of the variable.
    protoreset();
    asm_da back{};
    EXPECT_EQ(getasminherit(&back), 1);
    EXPECT_EQ(dump(&back), (V{"  xasm -a : *.c *.h ", "+ yasm : ", "I holey : * "}));
    ASSERT_NE(asm_pslookup("/top/sub/", nullptr), nullptr);
    EXPECT_EQ(dump(asm_pslookup("/top/sub/", nullptr)->sets), (V{"+ qasm : *.q "}));
    EXPECT_EQ(asm_pslookup("/other/", nullptr), nullptr);
    unsetenv("ASMINHERIT");
    free(entry);
    EXPECT_EQ(getasminherit(&back), 0);
    freeda(&back, nullptr);
    freeda(&set, nullptr);
}

TEST_F(Directive, AsmInheritRejectsMalformedLines) {
    // The rows break the strict form one piece at a time: a known kind in the first column, a
    // blank in the second, a blank after each word and after the colon, and for D an absolute
    // directory ending in a slash. Reading stops at the bad line, which is reported with its
    // newline, and the rules before it are kept.
    const struct {
        const char *value;
        const char *bad; // the reported line
        V kept;
    } rows[] = {
        {"\nX xasm : a \n", "X xasm : a \n", {}},
        {"\n  xasm : a \nX yasm : b \n", "X yasm : b \n", {"  xasm : a "}},
        {"\n xasm : a \n", " xasm : a \n", {}},
        {"\n  xasm : a\n", "  xasm : a\n", {}},
        {"\n  xasm :\n", "  xasm :\n", {}},
        {"\n  : a \n", "  : a \n", {}},
        {"\n  xasm bad : a \n", "  xasm bad : a \n", {}},
        {"\n  xasm : ../x \n", "  xasm : ../x \n", {}},
        {"\nD rel/ \n", "D rel/ \n", {}},
        {"\nD /d \n", "D /d \n", {}},
        {"\nD /d/\n", "D /d/\n", {}},
        {"\n+\n", "+\n", {}},
    };
    for (const auto &r : rows) {
        setenv("ASMINHERIT", r.value, 1);
        asm_da set{};
        testing::internal::CaptureStderr();
        EXPECT_EQ(getasminherit(&set), 0) << r.value;
        EXPECT_EQ(testing::internal::GetCapturedStderr(),
                  std::string("save: bad ASM spec: ") + r.bad)
            << r.value;
        EXPECT_EQ(dump(&set), r.kept) << r.value;
        freeda(&set, nullptr);
    }
    // Text up to the first newline is ignored, so an empty value or leading junk is accepted. An
    // empty file list is accepted too when its blank follows the colon.
    for (const char *ok : {"", "\n", "\n  uasm : \n", "junk before\nI uasm : * \n"}) {
        setenv("ASMINHERIT", ok, 1);
        asm_da set{};
        EXPECT_EQ(getasminherit(&set), 1) << ok;
        freeda(&set, nullptr);
    }
}

TEST_F(Directive, AsmInheritTooLong) {
    asm_da set{};
    initdap(&set);
    // Each rule takes 19 to 21 bytes, such as "  xasm : pattern999 " with its newline, so the
    // thousand make about 20,900 bytes, well over the limit of 8192.
    for (int i = 0; i < 1000; i++) {
        auto *s = static_cast<asm_spec *>(calloc(1, sizeof(asm_spec)));
        s->asmlist = idalloc("xasm");
        s->files = idalloc(("pattern" + std::to_string(i)).c_str());
        addap(' ', s);
    }
    testing::internal::CaptureStderr();
    char *e = setasminherit(&set);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "save: ASMINHERIT value too long\n");
    ASSERT_NE(e, nullptr);
    size_t n = strlen(e);
    EXPECT_LT(n, 8192u);
    // The value is cut at a line boundary, so a child process reading it does not meet a partial
    // rule.
    EXPECT_EQ(e[n - 1], '\n');
    free(e);
    freeda(&set, nullptr);
}

// ASMINHERIT from the parent seeds the descent, which starts at Home.
TEST_F(Directive, DescentStartsAtHomeWithInheritedRules) {
    std::string root = make_tmpdir();
    ASSERT_EQ(mkdir((root + "/h").c_str(), 0755), 0);
    ASSERT_EQ(mkdir((root + "/h/s").c_str(), 0755), 0);
    // A directive file above Home is not read.
    write_file(root + "/.vdx", "+ topasm : *\n");
    write_file(root + "/h/s/.vdx", "+ sasm : *.s\n");
    setenv("ASMINHERIT", "\n+ pasm : *.p \n", 1);
    asm_t *a = asm_state();
    // The descent begins here and not at the root of the file system. The rule from the variable
    // is entered as '+' at this level and so arrives in h/s as an inherited one, behind that
    // directory's own rule.
    snprintf(a->Home, sizeof a->Home, "%s/h/", root.c_str());
    Tree t(root);
    t.enter(root + "/h/s/");
    char cwd[4096];
    ASSERT_NE(getcwd(cwd, sizeof cwd), nullptr);
    EXPECT_EQ(std::string(cwd), root + "/h/s");
    EXPECT_EQ(dump(t.ctx.dirstack), (V{"+ sasm : *.s ", "I pasm : *.p "}));
    directive_free_set(t.ctx.dirstack);
}

} // namespace
