// External modules: argument vectors (counted, however many levels of
// verbosity), save and recover through stub programs that record what they
// were given and exit with the codes of the module contract, the reuse and
// retirement of recover children.
#include "savestream/recover_kit.h"

#include <csignal>
#include <cstdlib>
#include <fstream>
#include <sstream>

#include "savestream/extasm.h"
#include "util/path.h"
#include "util/print.h"

using namespace rkit;
using namespace vdx::savestream;

namespace {

// Walks to the terminating null pointer, so a vector that lacks one would be read past its end. A
// null vector gives an empty result. The strings are copied, so the result stays usable after the
// vector is freed.
std::vector<std::string> argv_of(char **v) {
    std::vector<std::string> out;
    for (; v != nullptr && *v != nullptr; ++v)
        out.push_back(*v);
    return out;
}

// Builds a list in the order given: tail points at the link to fill next, first head itself and
// then the next field of the newest node. No names give a null list. The caller releases the
// result with idlistfree.
idasm *list(std::initializer_list<const char *> names) {
    idasm *head = nullptr, **tail = &head;
    for (const char *n : names) {
        *tail = idalloc(n);
        tail = &(*tail)->next;
    }
    return head;
}

// Collects the paths of entries whose name ends in suffix and has at least one character before
// it. readdir promises no order, so the paths are sorted to make picking by index repeatable. A
// directory that cannot be opened gives an empty result.
std::vector<std::string> files_with(const std::string &dir, const std::string &suffix) {
    std::vector<std::string> out;
    DIR *d = opendir(dir.c_str());
    while (d != nullptr) {
        struct dirent *e = readdir(d);
        if (e == nullptr)
            break;
        std::string n = e->d_name;
        if (n.size() > suffix.size() &&
            n.compare(n.size() - suffix.size(), suffix.size(), suffix) == 0)
            out.push_back(dir + "/" + n);
    }
    if (d != nullptr)
        closedir(d);
    std::sort(out.begin(), out.end());
    return out;
}

std::vector<std::string> lines_of(const std::string &path) {
    std::vector<std::string> out;
    std::ifstream in(path);
    for (std::string l; std::getline(in, l);)
        out.push_back(l);
    return out;
}

// Resets the state that these tests share through the process: the STUB_ variables, which the stub
// children inherit, the fields of asm_state() and Vflag. Each test makes one first and then
// changes what it needs. The temporary directory is a member, so it exists before the constructor
// body puts its path into STUB_DIR.
struct ExtFixture {
    vdxtest::TempDir t{"ext"};
    ExtFixture() {
        // The stub programs lie beside this program, where the search looks.
        char self[4096];
        // readlink writes no terminator, hence the byte held back for it. A failed call returns -1
        // and leaves an empty string.
        ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
        self[n > 0 ? n : 0] = 0;
        find_origin(self);
        setenv("STUB_DIR", t.path().c_str(), 1);
        unsetenv("STUB_EXIT");
        unsetenv("STUB_SIGNAL");
        unsetenv("STUB_STREAM");
        asm_t *a = asm_state();
        a->Iflg = 'n';
        std::strcpy(a->Sufx, ".R");
        a->Cfp = nullptr;
        a->Perm = 0;
        a->Nflg = 0;
        a->When = 0;
        a->Bflg = a->Ignor = a->Xflg = 0;
        Vflag = 0;
    }
};

} // namespace

TEST(ExtAsm, ArgumentVectors) {
    ExtFixture f;
    asm_t *a = asm_state();
    idasm *mod = list({"fooasm", "-opt"});
    idasm *files = list({"first", "-second"});
    a->Mode = 's';
    Vflag = 2;
    char **v = build_asm_argv(mod, files, "/p/fooasm", "/dir", 0);
    // The given path stands in for the module's first name, and the module's own arguments follow
    // the switches. A file name that starts with a dash gets "./" in front, so that the child
    // cannot take "-second" for an option.
    EXPECT_EQ(argv_of(v), (std::vector<std::string>{"/p/fooasm", "-s", "-p", "/dir", "-v", "-v",
                                                    "-opt", "first", "./-second"}));
    // Only the vector is freed; the lists mod and files serve the later calls and are released at
    // the end.
    free(v);
    a->Mode = 'r';
    Vflag = 1;
    v = build_asm_argv(mod, nullptr, "/p/fooasm", nullptr, 0);
    // The fixture's values, Iflg 'n', suffix ".R" and the zeroed fields, add no switch of their
    // own, so only the mode, one -v and the module's argument remain.
    EXPECT_EQ(argv_of(v), (std::vector<std::string>{"/p/fooasm", "-r", "-v", "-opt"}));
    free(v);
    // Every recover switch, and far more levels than the fixed room.
    a->Iflg = 'Y';
    std::strcpy(a->Sufx, ".old");
    a->Perm = 2;
    a->Nflg = 1;
    // The stream travels as its descriptor number: stdin is descriptor 0, which gives -t0.
    a->Cfp = stdin;
    Vflag = 60;
    v = build_asm_argv(mod, files, "/p/fooasm", nullptr, 0);
    // Seven entries up to -n, sixty times -v and three names make 70 strings before the
    // terminating null.
    std::vector<std::string> want = {"/p/fooasm", "-r", "-iY", "-z.old", "-t0", "-p2", "-n"};
    want.insert(want.end(), 60, "-v");
    want.insert(want.end(), {"-opt", "first", "./-second"});
    EXPECT_EQ(argv_of(v), want);
    free(v);
    // Iflg, Sufx, Perm and Cfp keep their values from the recover case, yet none of them appears:
    // mode 'v' turns into -c without those recover switches.
    a->Mode = 'v';
    Vflag = 0;
    a->Nflg = 0;
    v = build_asm_argv(mod, nullptr, "/p/fooasm", nullptr, 0);
    EXPECT_EQ(argv_of(v), (std::vector<std::string>{"/p/fooasm", "-c", "-opt"}));
    free(v);
    a->Cfp = nullptr;
    idlistfree(mod);
    idlistfree(files);
}

TEST(ExtAsm, SaveChildOutcomesByExitCode) {
    ExtFixture f;
    // What the child "saves": one file's records and data, made by save_file.
    std::string src = f.t.file("src");
    mkdir(src.c_str(), 0755);
    vdxtest::write_file(src + "/one", "payload", 7);
    // The saved tree becomes a file that STUB_STREAM names, so the stub can hand genuine records
    // to extern_save.
    TreeSaver ts;
    ASSERT_EQ(ts.save_tree(src), ASM_STATUS_WELL);
    std::string streamfile = f.t.file("child.stream");
    vdxtest::write_file(streamfile, ts.out.data.data(), ts.out.data.size());
    struct Row {
        const char *exit, *sig;
        int want;
        const char *message;
    } rows[] = {
        {"0", "", ASM_STATUS_WELL, nullptr},
        {"228", "", ASM_STATUS_WARNING, "were not successfully saved"},
        {"76", "", ASM_STATUS_ERROR, "cannot invoke external ASM `stubasm'"},
        {"9", "", ASM_STATUS_ERROR, "external ASM `stubasm' exited with code 9"},
        {"0", "15", ASM_STATUS_ERROR, "stubasm died with signal 15"},
    };
    for (const Row &r : rows) {
        setenv("STUB_EXIT", r.exit, 1);
        setenv("STUB_SIGNAL", r.sig, 1);
        setenv("STUB_STREAM", streamfile.c_str(), 1);
        VecStream out{XDR_ENCODE};
        savestate ss{};
        asm_savectx ctx{};
        ctx.xdrs = &out.x;
        ctx.settings = &ss;
        // The trailing slash matters, because this string is expected back unchanged as the
        // argument of -p.
        std::string dir = src + "/";
        ctx.name = dir.data();
        asm_state()->Mode = 's';
        asm_state()->Bflg = 0;
        asm_work w{list({"stubasm", "-k"}), list({"one", "-two"}), nullptr};
        testing::internal::CaptureStderr();
        int status = extern_save(&ctx, &w, nullptr);
        std::string err = testing::internal::GetCapturedStderr();
        EXPECT_EQ(status, r.want) << r.exit << "/" << r.sig << "\n" << err;
        if (r.message != nullptr) {
            EXPECT_NE(err.find(r.message), std::string::npos) << err;
        }
        if (r.want == ASM_STATUS_WELL) {
            // The child's records went onto the save stream unchanged in
            // substance: a recover of it yields the file.
            std::string dst = f.t.file("dst");
            mkdir(dst.c_str(), 0755);
            // Four zero bytes are one XDR false, the word that says no further record follows. The
            // child's records come without it, and the recover below needs it to find the end of
            // the stream.
            out.data.push_back(0), out.data.push_back(0), out.data.push_back(0),
                out.data.push_back(0);
            RecoverRun run;
            run.from = src;
            run.to = dst;
            std::string rerr;
            EXPECT_EQ(recover_bytes(out.data, run, &rerr), ASM_STATUS_WELL) << rerr;
            EXPECT_EQ(vdxtest::read_file(dst + "/one"), "payload");
            // The successful row runs first, so no child of another row has left an argument
            // record here yet.
            auto args = files_with(f.t.path(), ".argv");
            ASSERT_FALSE(args.empty());
            auto l = lines_of(args.back());
            ASSERT_GE(l.size(), 6u);
            // The record starts after the program name. Just six lines are compared because it
            // goes on past the arguments, as the ASMINHERIT check shows.
            EXPECT_EQ(std::vector<std::string>(l.begin(), l.begin() + 6),
                      (std::vector<std::string>{"-s", "-p", dir, "-k", "one", "./-two"}));
            EXPECT_NE(vdxtest::read_file(args.back()).find("\nASMINHERIT=\n"), std::string::npos);
        }
        idlistfree(w.asmlist);
        idlistfree(w.files);
    }
}

TEST(ExtAsm, RecoverChildGetsTheFileAndEndsAtTheEndOfTheWalk) {
    ExtFixture f;
    StreamWriter w;
    // A record whose module list names the external module.
    std::string name = f.t.file("x");
    {
        StreamWriter one;
        one.file(name, "for the child");
        // Splice a module list {"stubasm", "-q"} in place of "no list".
        Bytes b = one.b;
        // Offset of the module list word: seven words, the name's length word, the name padded to
        // a multiple of four, and one word more. A name of 13 bytes takes 16, so the offset is 28
        // + 4 + 16 + 4 = 52.
        size_t at = 4 * 7 + 4 + ((name.size() + 3) & ~size_t{3}) + 4;
        // XDR writes an optional item as a 1 followed by the item, or as a 0 when there is none.
        // Each name therefore has a 1 in front of it, and a 0 closes each chain.
        Bytes ar;
        put_be32(ar, 1); // a module record
        put_be32(ar, 1);
        StreamWriter::opaque(ar, "stubasm");
        put_be32(ar, 1);
        StreamWriter::opaque(ar, "-q");
        put_be32(ar, 0); // end of names
        put_be32(ar, 0); // no optional name
        put_be32(ar, 0); // no next record
        // Guards the offset: if the record layout changes, the test stops here instead of cutting
        // into some other field.
        ASSERT_EQ(asdftest::get_be32(&b[at]), 0u);
        b.erase(b.begin() + (long)at, b.begin() + (long)at + 4);
        b.insert(b.begin() + (long)at, ar.begin(), ar.end());
        // This replaces the writer's whole buffer, so the plain file and the end of the stream
        // must be added afterwards.
        w.b = b;
    }
    w.file(f.t.file("plain"), "not for the child");
    w.finish();
    RecoverRun run;
    std::string err;
    EXPECT_EQ(recover_bytes(w.b, run, &err), ASM_STATUS_WELL) << err;
    EXPECT_EQ(asmport_running(), 0);
    EXPECT_EQ(access(name.c_str(), F_OK), -1) << "the child recovers it, not the library";
    EXPECT_EQ(vdxtest::read_file(f.t.file("plain")), "not for the child");
    // A single input record shows that the file without a module list started no child.
    auto in = files_with(f.t.path(), ".stdin");
    ASSERT_EQ(in.size(), 1u) << err;
    std::string got = vdxtest::read_file(in[0]);
    Bytes bytes(got.begin(), got.end());
    VecStream s(bytes);
    sfhead h{};
    // The child's input is decoded in stream order, header, file data, then the flag for a further
    // file, since each call starts where the one before stopped. The final position check proves
    // that nothing follows the flag.
    ASSERT_TRUE(xdr_sfhead(&s.x, &h));
    EXPECT_STREQ(h.sf_sr.sr_name, name.c_str());
    EXPECT_EQ(consume_filedata(&s.x, 1, 1), 1);
    // Releases what decoding allocated inside the header, so the name has to be compared before
    // this.
    __zent_xdr_free(reinterpret_cast<xdrproc_t>(xdr_saverec), &h.sf_sr);
    bool_t more = TRUE;
    ASSERT_TRUE(__zent_xdr_bool(&s.x, &more));
    EXPECT_FALSE(more) << "the child is told that no more files come";
    EXPECT_EQ(s.rpos, bytes.size());
    auto args = lines_of(files_with(f.t.path(), ".argv").at(0));
    EXPECT_EQ(args.at(0), "-r");
    EXPECT_EQ(args.at(1), "-iN");
    EXPECT_EQ(args.at(2), "-q");

    // A child that exits badly fails its walk and every later one of the
    // process, though a new child takes the module's next files.
    setenv("STUB_EXIT", "3", 1);
    EXPECT_EQ(recover_bytes(w.b, run, &err), ASM_STATUS_WARNING) << err;
    // The next child exits well, so the warning that still comes back is the one remembered from
    // the failed child.
    unsetenv("STUB_EXIT");
    EXPECT_EQ(recover_bytes(w.b, run, &err), ASM_STATUS_WARNING) << err;
    // One input record for each of the three recovers: no child outlived its own walk.
    EXPECT_EQ(files_with(f.t.path(), ".stdin").size(), 3u);
}

TEST(ExtAsm, AFourthModuleRetiresTheLeastRecentlyUsedChild) {
    ExtFixture f;
    asm_t *a = asm_state();
    a->Iflg = 'Y'; // no questions can arise: three children may run
    a->Mode = 'r';
    std::vector<asmport *> ports;
    for (const char *n : {"stubasm", "stub2asm", "stub3asm"}) {
        idasm *l = list({n});
        asmport *p = open_asmport(l);
        ASSERT_NE(p, nullptr) << n;
        ports.push_back(p);
        idlistfree(l);
    }
    EXPECT_EQ(asmport_running(), 3);
    // Using the first again makes the second the oldest.
    idasm *l1 = list({"stubasm"});
    // The list is a new one with the same name, and the first lists are already freed, so the
    // match rests on the names and not on the list's address.
    EXPECT_EQ(open_asmport(l1), ports[0]);
    idlistfree(l1);
    // From oldest to newest the order is now stub2asm, stub3asm, stubasm. Opening a fourth retires
    // stub2asm and keeps the count at three.
    idasm *l4 = list({"stub4asm"});
    ASSERT_NE(open_asmport(l4), nullptr);
    idlistfree(l4);
    EXPECT_EQ(asmport_running(), 3);
    auto done = files_with(f.t.path(), ".done");
    ASSERT_EQ(done.size(), 1u);
    EXPECT_NE(done[0].find("/stub2asm."), std::string::npos) << done[0];
    // Ends the three children still running; with the one retired earlier that makes four .done
    // files.
    EXPECT_EQ(free_asmport(0), 1);
    EXPECT_EQ(asmport_running(), 0);
    EXPECT_EQ(files_with(f.t.path(), ".done").size(), 4u);
}

TEST(ExtAsm, ArgumentVectorsSeenByStrace) {
    if (!vdxtest::have_tool("strace"))
        GTEST_SKIP() << "strace is not available";
    // This program's own children-retiring case, run again under strace:
    // execve shows the vectors of a recover with policy Y and of one without
    // any switch.
    ExtFixture f;
    char self[4096];
    ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
    ASSERT_GT(n, 0);
    self[n] = 0;
    // Runs one test of this program in a new process under strace and returns the log. strace
    // passes on the exit status of the program it traces, so a status of 0 also means that the
    // inner test passed.
    auto trace = [&](const std::string &test) {
        std::string log = f.t.file("trace." + test);
        int st = 0;
        // The option -f is needed because execve happens in the forked children, and -s 256 keeps
        // long paths from being cut short in the log.
        std::string out = vdxtest::tool_output(
            // Leak checks cannot run under a tracer.
            "ASAN_OPTIONS=detect_leaks=0 strace -f -qq -s 256 -e trace=execve -o '" + log + "' '" +
                self + "' --gtest_filter='ExtAsm." + test + "' 2>&1",
            &st);
        EXPECT_EQ(st, 0) << out;
        return vdxtest::read_file(log);
    };
    std::string t = trace("AFourthModuleRetiresTheLeastRecentlyUsedChild");
    if (t.empty())
        GTEST_SKIP() << "tracing is not permitted here";
    // The closing bracket is part of the search, so it also proves that no argument follows -iY.
    EXPECT_NE(t.find("stub4asm\", \"-r\", \"-iY\"]"), std::string::npos) << t;
    t = trace("SaveChildOutcomesByExitCode");
    // The vector is checked in two pieces because the directory between them is the traced
    // process's own temporary one, whose name is not known here.
    EXPECT_NE(t.find("stubasm\", \"-s\", \"-p\", "), std::string::npos) << t;
    EXPECT_NE(t.find("\", \"-k\", \"one\", \"./-two\"]"), std::string::npos) << t;
    t = trace("RecoverChildGetsTheFileAndEndsAtTheEndOfTheWalk");
    EXPECT_NE(t.find("stubasm\", \"-r\", \"-iN\", \"-q\"]"), std::string::npos) << t;
}

TEST(ExtAsm, CountingRunReadsTheChildsTotals) {
    ExtFixture f;
    std::string counts = f.t.file("counts");
    // In a counting run the child's output is this text instead of records. The data total lies
    // above 2^32 - 1 = 4294967295, so a 32-bit counter anywhere on the way would spoil it.
    std::string text = "3 records (0x0000000000000003)\n"
                       "300 header bytes (0x000000000000012c) \n"
                       "5000000000 data bytes (0x000000012a05f200) \n";
    ASSERT_TRUE(vdxtest::write_file(counts, text.data(), text.size()));
    setenv("STUB_STREAM", counts.c_str(), 1);
    VecStream out{XDR_ENCODE};
    savestate ss{};
    asm_savectx ctx{};
    ctx.xdrs = &out.x;
    ctx.settings = &ss;
    std::string dir = f.t.path() + "/";
    ctx.name = dir.data();
    asm_state()->Mode = 's';
    asm_state()->Bflg = 1;
    asm_work w{list({"stubasm"}), list({"a"}), nullptr};
    testing::internal::CaptureStderr();
    int status = extern_save(&ctx, &w, nullptr);
    std::string err = testing::internal::GetCapturedStderr();
    // Cleared at once, because the flag belongs to the whole process and would turn later saves
    // into counting runs.
    asm_state()->Bflg = 0;
    EXPECT_EQ(status, ASM_STATUS_WELL) << err;
    EXPECT_EQ(ctx.records, 3u);
    // The child reports 300 header bytes and the context is expected to hold four more, while the
    // record and data totals are taken over as they are.
    EXPECT_EQ(ctx.hdrbytes, 304u);
    EXPECT_EQ(ctx.databytes, 5000000000u);
    EXPECT_TRUE(out.data.empty()) << "a counting run writes nothing";
    auto l = lines_of(files_with(f.t.path(), ".argv").at(0));
    EXPECT_EQ(l.at(0), "-s");
    EXPECT_EQ(l.at(1), "-b");
    idlistfree(w.asmlist);
    idlistfree(w.files);
}
