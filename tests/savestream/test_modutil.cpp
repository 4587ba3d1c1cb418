// Module utilities: paths around the current directory, the program name,
// specifications from name lists, debugging prints and the mount aliases.
#include "common/test_kit.h"
#include <gtest/gtest.h>

#include <array>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "savestream/modutil.h"
#include "util/print.h"

using namespace vdx::savestream;

namespace {

// Trailing newlines are stripped, as the shell does in command substitution, so a tool's answer
// can be compared with a plain string. Newlines inside the output stay.
std::string run(const std::string &cmd) {
    std::string out = vdxtest::tool_output(cmd);
    while (!out.empty() && out.back() == '\n')
        out.pop_back();
    return out;
}

// Within single quotes the shell treats no character specially except the quote itself, so that
// one closes the string, adds an escaped quote and opens it again: a'b becomes 'a'\''b'.
std::string shq(const std::string &s) {
    std::string q = "'";
    for (char c : s)
        q += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return q + "'";
}

std::string make_tmpdir() {
    return vdxtest::scratch_dir("modutil");
}

TEST(ModUtil, AddDirSepAppendsOnlyWhenMissing) {
    const struct {
        const char *in, *out;
    } rows[] = {{"", "/"}, {"/", "/"}, {"a", "a/"}, {"/x/y", "/x/y/"}, {"/x/y/", "/x/y/"}};
    for (const auto &r : rows) {
        // addDirSep edits its argument in place and returns it, so the buffer needs room for one
        // character more than the input. An empty string also gets the slash.
        char buf[64];
        strcpy(buf, r.in);
        EXPECT_EQ(addDirSep(buf), buf);
        EXPECT_STREQ(buf, r.out) << r.in;
    }
}

// getpwd gives the directory as the system resolves it, with a '/'; resolveDot
// goes through the table's pointer.
TEST(ModUtil, GetpwdAgreesWithRealpath) {
    std::string dir = make_tmpdir();
    // The space in the name makes the quoting in the realpath command matter.
    std::string sub = dir + "/a b";
    ASSERT_EQ(mkdir(sub.c_str(), 0755), 0);
    ASSERT_EQ(chdir(sub.c_str()), 0);
    // With -s realpath tidies the text without expanding symbolic links, and -m accepts missing
    // parts. The result therefore matches getpwd as long as the scratch path itself has no
    // symbolic link in it.
    std::string want = run("realpath -m -s " + shq(sub)) + "/";
    char buf[ASM_PWD_SIZE];
    EXPECT_EQ(getpwd(buf), buf);
    EXPECT_EQ(std::string(buf), want);
    char buf2[ASM_PWD_SIZE];
    EXPECT_STREQ(resolveDot(buf2), want.c_str());

    // The counter is static because a lambda that becomes a plain function pointer cannot capture
    // a local variable.
    static int calls;
    stat_getpwd_func = [](char *b) {
        calls++;
        strcpy(b, "/elsewhere/");
        return b;
    };
    EXPECT_STREQ(resolveDot(buf2), "/elsewhere/");
    EXPECT_EQ(calls, 1);
    // The pointer is shared by the whole process, so it goes back to getpwd before another test
    // calls resolveDot.
    stat_getpwd_func = getpwd;
}

TEST(ModUtil, GetpwdFailsWithoutEndingTheProcessWhenTheDirectoryIsGone) {
    std::string dir = make_tmpdir() + "/gone";
    ASSERT_EQ(mkdir(dir.c_str(), 0755), 0);
    // The block runs in a child process, so the parent keeps its own working directory. Status 9
    // means that the setup failed, 3 that getpwd did not return null with an empty buffer; the
    // text must appear on the child's stderr.
    EXPECT_EXIT(
        {
            if (chdir(dir.c_str()) != 0 || rmdir(dir.c_str()) != 0)
                _exit(9);
            char buf[ASM_PWD_SIZE];
            _exit(getpwd(buf) == nullptr && buf[0] == '\0' ? 0 : 3);
        },
        testing::ExitedWithCode(0), "getcwd failed");
}

// The program name loses its directory like basename(1) and a final ".pure"
// or ".q".
TEST(ModUtil, AsmMynameAgainstBasename) {
    // One suffix is removed, and just at the very end: "b.q.pure" keeps its ".q" and "tool.purex"
    // is untouched. A name that is nothing but the suffix, ".q", stays as it is, so the result is
    // not empty.
    const struct {
        const char *started, *want;
    } rows[] = {{"/usr/bin/tool.pure", "tool"},
                {"/usr/bin/tool.q", "tool"},
                {"tool", "tool"},
                {"./x/uasm", "uasm"},
                {"/a/b.q.pure", "b.q"},
                {"/a/tool.purex", "tool.purex"},
                {"/a/.q", ".q"}};
    for (const auto &r : rows) {
        setMyname(r.started);
        std::string base = run(std::string("basename ") + shq(r.started));
        std::string got = asm_myname();
        EXPECT_EQ(got, r.want) << r.started;
        // basename still has the suffix, so the program name has to be a prefix of it rather than
        // equal to it.
        EXPECT_EQ(base.compare(0, got.size(), got), 0) << r.started;
    }
}

TEST(ModUtil, ArInitCopiesTheNames) {
    asm_spec spec{}, next{};
    char a[] = "xasm", b[] = "-v", c[] = "-q";
    char *names[] = {a, b, c, nullptr};
    ASSERT_EQ(ar_init(&spec, names, &next), &spec);
    EXPECT_EQ(spec.next, &next);
    EXPECT_EQ(spec.files, nullptr);
    std::vector<std::string> got;
    for (idasm *i = spec.asmlist; i; i = i->next) {
        got.push_back(i->name);
        // A different address from the caller's array shows that the list holds its own copy,
        // which idlistfree releases below.
        EXPECT_NE(i->name, a);
    }
    EXPECT_EQ(got, (std::vector<std::string>{"xasm", "-v", "-q"}));
    idlistfree(spec.asmlist);

    // A list without a single name is reported by a null return instead of the spec.
    char *empty[] = {nullptr};
    EXPECT_EQ(ar_init(&spec, empty, nullptr), nullptr);
}

// The tail pointer refers to the link to be filled next, which keeps the names in order and makes
// an empty list come back as null. The end of the list relies on idalloc returning a node whose
// next is null.
idasm *ids(std::initializer_list<const char *> names) {
    idasm *head = nullptr, **tail = &head;
    for (const char *n : names) {
        *tail = idalloc(n);
        tail = &(*tail)->next;
    }
    return head;
}

asm_spec *spec(std::initializer_list<const char *> asmwords,
               std::initializer_list<const char *> files) {
    // calloc leaves the remaining fields zero, next among them, so a spec starts out as the end of
    // its chain.
    auto *s = static_cast<asm_spec *>(calloc(1, sizeof(asm_spec)));
    s->asmlist = ids(asmwords);
    s->files = ids(files);
    return s;
}

TEST(ModUtil, PrintdaShowsGroupsAndWork) {
    asm_spec *l = spec({"xasm", "-v"}, {"*.c"});
    asm_spec *p = spec({"yasm"}, {"a", "b"});
    asm_spec *i = spec({"zasm"}, {});
    l->next = p;
    p->next = i;
    // The three specs form one chain, l to p to i, and the set marks where the plus and inherit
    // groups begin. The printed margin follows from that: blanks for l, "+" for p and "I" for i.
    asm_da set{nullptr, l, p, i, nullptr};
    testing::internal::CaptureStderr();
    printda(&set);
    fflush(stderr);
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "  xasm -v : *.c \n+ yasm : a b \nI zasm : \n--- work list ---\n"
              "--- end work list ---\n");
    // A broken set is reported; the host goes on.
    asm_da broken{nullptr, l, nullptr, i, nullptr};
    // The first broken set has an inherit start but no plus start. In the second both starts point
    // to a spec that the chain from l does not reach.
    asm_spec stray{};
    asm_da broken2{nullptr, l, &stray, &stray, nullptr};
    for (asm_da *b : {&broken, &broken2}) {
        testing::internal::CaptureStderr();
        printda(b);
        fflush(stderr);
        std::string err = testing::internal::GetCapturedStderr();
        EXPECT_NE(err.find("bad printda() inheritance list"), std::string::npos) << err;
    }
    // The stack set lets go of the specs before they are passed on. The chain from l still holds p
    // and i, so giving l to the heap set hands over all three.
    set.first = nullptr;
    set.first_plus = set.first_inherit = nullptr;
    set.older = nullptr;
    asm_da *heap = static_cast<asm_da *>(calloc(1, sizeof(asm_da)));
    heap->first = l;
    directive_free_set(heap);
}

TEST(ModUtil, PrintdirListsEntries) {
    // The entry b is declared first because a links to it. File ids are padded to five places, an
    // empty directory name prints as "./", and a null list gives just the heading.
    asm_dirent b{nullptr, "b", 12345};
    asm_dirent a{&b, "a", 7};
    testing::internal::CaptureStderr();
    printdir("", &a);
    printdir("/d/", nullptr);
    fflush(stderr);
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "directory contents for ./:\n`a'\tfileid=    7\n`b'\tfileid=12345\n"
              "directory contents for /d/:\n");
}

TEST(ModUtil, ProtoresetFreesEveryPrototype) {
    asm_t *a = asm_state();
    for (const char *dir : {"/a/", "/bb/", "/q/"}) {
        auto *psp = static_cast<asm_psp *>(calloc(1, sizeof(asm_psp)));
        psp->path = strdup(dir);
        // lastp points at the closing slash, not at the terminator.
        psp->lastp = psp->path + strlen(dir) - 1;
        for (int k = 0; k < 2; k++) {
            auto *set = static_cast<asm_da *>(calloc(1, sizeof(asm_da)));
            set->first = spec({"xasm"}, {"*"});
            // New sets go in front, so each prototype has two of them linked through older, and
            // the reset has a chain to follow.
            set->older = psp->sets;
            psp->sets = set;
        }
        // The bucket is the length without the closing slash, modulo 16: "/a/" and "/q/" both give
        // 2 and "/bb/" gives 3. Bucket 2 thus holds two prototypes, which tests the chain through
        // next as well.
        size_t b = (strlen(dir) - 1) & 15;
        psp->next = a->Proto[b];
        a->Proto[b] = psp;
    }
    a->Protoflag = 1;
    testing::internal::CaptureStderr();
    printproto();
    fflush(stderr);
    std::string out = testing::internal::GetCapturedStderr();
    // Searching backwards from position 0 can match only at the start, so this checks that the
    // output begins with the heading.
    EXPECT_EQ(out.rfind("current prototype asm specifications:\n", 0), 0u);
    EXPECT_NE(out.find("<< /bb/ >>\n  xasm : * \n"), std::string::npos);
    protoreset();
    EXPECT_EQ(a->Protoflag, 0);
    for (asm_psp *b : a->Proto)
        EXPECT_EQ(b, nullptr);
}

// The names are copied into strings, so the result does not depend on nodes that deleteAliasInfo
// may remove later.
std::vector<std::pair<std::string, std::string>> aliases() {
    std::vector<std::pair<std::string, std::string>> v;
    for (asm_alias *n = getAlias(); n; n = n->next)
        v.emplace_back(n->first, n->second);
    return v;
}

TEST(ModUtil, AliasesAreParsedAndAppended) {
    EXPECT_FALSE(useAlias());
    EXPECT_STREQ(swapAliasInfo("/export/f"), "/export/f");
    // Any run of blanks and tabs separates the two words, and what follows the second is dropped.
    // A single word, as in "/solo", stands for both halves.
    setAliasInfo("/export \t /net/x  tail");
    setAliasInfo("/solo");
    setAliasInfo("/m\t/n");
    EXPECT_TRUE(useAlias());
    using P = std::pair<std::string, std::string>;
    EXPECT_EQ(aliases(), (std::vector<P>{{"/export", "/net/x"}, {"/solo", "/solo"}, {"/m", "/n"}}));

    int count = -1;
    char **names = nullptr;
    // The macro takes names by reference and compares it after the call has filled it. The caller
    // owns both the array and the strings in it, and frees them separately below.
    EXPECT_EQ(getAllAliasNames(&count, &names), names);
    ASSERT_EQ(count, 3);
    EXPECT_STREQ(names[0], "/export");
    EXPECT_STREQ(names[2], "/m");
    EXPECT_EQ(names[3], nullptr);
    for (int i = 0; i < count; i++)
        free(names[i]);
    free(names);

    deleteAliasInfo("/solo");
    EXPECT_EQ(aliases(), (std::vector<P>{{"/export", "/net/x"}, {"/m", "/n"}}));
    deleteAliasInfo("/none");
    deleteAliasInfo("/export");
    deleteAliasInfo("/m");
    EXPECT_FALSE(useAlias());
}

TEST(ModUtil, AliasLookupsAndSwap) {
    setAliasInfo("/export /net/x");
    setAliasInfo("/export/home /h");
    // Aliases are tried in the order they were added, not by length: "/export/home/f" matches
    // "/export" first and becomes "/net/x/home/f", not "/h/f". A match must end at a slash or at
    // the end of the path, so "/exports/f" is left alone.
    const struct {
        const char *path;
        const char *swapped;
        const char *orig;  // getOrigMnt
        const char *alias; // getAliasMnt
    } rows[] = {
        {"/export/home/f", "/net/x/home/f", "/net/x", nullptr},
        {"/export", "/net/x", "/net/x", nullptr},
        {"/exports/f", "/exports/f", nullptr, nullptr},
        {"/net/x/y", "/net/x/y", nullptr, "/export"},
        {"/h/z", "/h/z", nullptr, "/export/home"},
        {"/other", "/other", nullptr, nullptr},
    };
    for (const auto &r : rows) {
        EXPECT_STREQ(swapAliasInfo(r.path), r.swapped) << r.path;
        const char *o = getOrigMnt(r.path);
        const char *m = getAliasMnt(r.path);
        EXPECT_STREQ(o ? o : "(null)", r.orig ? r.orig : "(null)") << r.path;
        EXPECT_STREQ(m ? m : "(null)", r.alias ? r.alias : "(null)") << r.path;
    }
    // The path is longer than the usual 4096 byte limit, so a result built in a buffer of that
    // size would be cut short.
    std::string longpath = "/export/" + std::string(5000, 'a');
    EXPECT_EQ(std::string(swapAliasInfo(longpath.c_str())), "/net/x/" + std::string(5000, 'a'));
}

} // namespace
