// The recover side of the built-in modules: a tree whose directive file picks
// compression, translation, log, holey, mail, access-time, skip and null
// rules, saved with asm_save and recovered with asm_recover into an empty
// directory; the chunked forms of the filters and the older holey form from
// independently written streams; the sections of other systems' ACLs.
#include <gtest/gtest.h>

#include <algorithm>
#include <fcntl.h>
#include <map>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "savestream/asdf_engine.h"
#include "savestream/asdf_wrap.h"
#include "savestream/builtins.h"
#include "savestream/extras.h"
#include "savestream/recover_kit.h"
#include "savestream/stream_reader.h"
#include "savestream/walk.h"
#include "util/ztinit.h"

using namespace vdx::savestream;
using asdftest::Bytes;

namespace {

std::string pattern(size_t n, unsigned seed) {
    std::string s(n, '\0');
    uint32_t x = seed * 2654435761u + 1;
    for (char &c : s) {
        x ^= x << 13;
        x ^= x >> 17;
        x ^= x << 5;
        c = static_cast<char>(x >> 24);
    }
    return s;
}

void put(const std::string &path, const std::string &data) {
    ASSERT_TRUE(vdxtest::write_file(path, data.data(), data.size())) << path;
}

std::string q(const std::string &p) {
    return "'" + p + "'";
}

bool contains(const std::vector<unsigned char> &hay, const std::string &needle) {
    const std::vector<unsigned char> n(needle.begin(), needle.end());
    return std::search(hay.begin(), hay.end(), n.begin(), n.end()) != hay.end();
}

// The ACL of a file as getfacl prints it, without the name line.
std::string acl_of(const std::string &path) {
    return vdxtest::tool_output("getfacl --omit-header -n " + q(path) + " 2>/dev/null");
}

void fresh_tables() {
    file_init();
    svrc_init();
    ca_init();
    asm_hlink_init();
}

// Saves the tree with asm_save under the "uasm" module, ending the stream.
struct TreeSave {
    asdftest::VecStream out{XDR_ENCODE};
    savestate ss{};
    asm_savectx ctx{};
    idasm *mods = idalloc("uasm");
    std::string err;
    TreeSave() {
        fresh_tables();
        ctx.xdrs = &out.x;
        ctx.settings = &ss;
        ctx.asmlist = mods;
        ss.sections = 1;
        ss.stdrecover = 1;
        asm_state()->Mode = 's';
        asm_state()->Bflg = 0;
    }
    ~TreeSave() { idlistfree(mods); }
    int run(const std::string &root) {
        char *argv[] = {const_cast<char *>(root.c_str()), nullptr};
        testing::internal::CaptureStderr();
        int r = asm_save(&ctx, argv);
        err = testing::internal::GetCapturedStderr();
        bool_t more = FALSE;
        __zent_xdr_bool(&out.x, &more);
        return r;
    }
};

TEST(BuiltinRecover, TableRowsInOrderWithTheirFilters) {
    std::vector<std::string> names;
    for (asmrfunc *f = Asmrfuncs; f != nullptr; f = f->next)
        names.push_back(f->name);
    EXPECT_EQ(names,
              (std::vector<std::string>{"uasm", "xlateasm", "compressasm", "logasm", "holey",
                                        "mailasm", "swapasm", "atimeasm", "rawasm", "bigasm"}));
    for (asmrfunc *f = Asmrfuncs; f != nullptr; f = f->next) {
        const std::string n = f->name;
        EXPECT_EQ(f->filter != nullptr, n == "xlateasm" || n == "compressasm") << n;
        EXPECT_NE(f->recover, nullptr) << n;
    }
    EXPECT_EQ(Atimerfuncs.recover, &default_recover);
}

TEST(BuiltinRecover, SvrcInitFillsTheRecoverSlots) {
    asm_init_recover_handle_func = asm_fini_recover_handle_func = nullptr;
    asm_open_recover_handle_func = asm_init_verify_handle_func = nullptr;
    asm_open_verify_handle_func = asm_do_checkfile_func = asm_renamefile_func = nullptr;
    svrc_init();
    EXPECT_EQ(asm_init_recover_handle_func,
              reinterpret_cast<asm_code_ptr>(&file_init_recover_handle));
    EXPECT_EQ(asm_open_recover_handle_func,
              reinterpret_cast<asm_code_ptr>(&file_open_recover_handle));
    EXPECT_EQ(asm_fini_recover_handle_func,
              reinterpret_cast<asm_code_ptr>(&file_fini_recover_handle));
    EXPECT_EQ(asm_init_verify_handle_func,
              reinterpret_cast<asm_code_ptr>(&file_init_verify_handle));
    EXPECT_EQ(asm_open_verify_handle_func,
              reinterpret_cast<asm_code_ptr>(&file_open_verify_handle));
    EXPECT_EQ(asm_do_checkfile_func, reinterpret_cast<asm_code_ptr>(&file_do_checkfile));
    EXPECT_EQ(asm_renamefile_func, reinterpret_cast<asm_code_ptr>(&file_renamefile));
}

// The whole road: directive rules on save, the recover of every module's
// files, ACLs set back, and the tree equal to the original.
TEST(BuiltinRecover, DirectiveTreeRoundTrip) {
    vdxtest::TempDir t("bir");
    const std::string src = t.path() + "/src", dst = t.path() + "/dst";
    ASSERT_EQ(mkdir(src.c_str(), 0755), 0);
    ASSERT_EQ(mkdir(dst.c_str(), 0755), 0);
    put(src + "/.vdx", "+compressasm : *.txt\nxlateasm : *.x\nlogasm : app.log\nholey : sparse\n"
                       "mailasm : mbox\natimeasm : at\nskip : *.o\nnull : junk\n");
    std::string text;
    for (int i = 0; i < 4000; ++i)
        text += "line " + std::to_string(i % 37) + " of the compressible text\n";
    const std::string secret = pattern(30000, 5);
    put(src + "/a.txt", text);
    put(src + "/b.x", secret);
    put(src + "/app.log", "log 1\nlog 2\n");
    {
        int fd = open((src + "/sparse").c_str(), O_CREAT | O_WRONLY, 0640);
        ASSERT_GE(fd, 0);
        const std::string block = pattern(4096, 9);
        ASSERT_EQ(pwrite(fd, block.data(), block.size(), 512 * 1024), 4096);
        ASSERT_EQ(ftruncate(fd, 1 << 20), 0);
        close(fd);
    }
    put(src + "/mbox", "From someone\nhello\n");
    put(src + "/at", "access time kept");
    put(src + "/x.o", "object");
    put(src + "/junk", "junk");
    const std::string plain = pattern(5000, 11);
    put(src + "/plain", plain);
    ASSERT_EQ(mkdir((src + "/d").c_str(), 0750), 0);
    put(src + "/d/inner.txt", text.substr(0, 9000));
    ASSERT_EQ(chmod((src + "/b.x").c_str(), 0604), 0);
    ASSERT_EQ(chmod((src + "/mbox").c_str(), 0600), 0);
    ASSERT_EQ(symlink("plain", (src + "/ln").c_str()), 0);

    bool acls = vdxtest::have_tool("setfacl") && vdxtest::have_tool("getfacl");
    if (acls) {
        int st = 0;
        vdxtest::tool_output("setfacl -m u:1234:rw-,g:55:r-- " + q(src + "/plain") + " 2>&1", &st);
        acls = st == 0;
        if (acls) {
            vdxtest::tool_output("setfacl -d -m u:77:r-x " + q(src + "/d") + " 2>&1", &st);
            EXPECT_EQ(st, 0);
            vdxtest::tool_output("setfacl -m u:99:rwx " + q(src + "/d") + " 2>&1", &st);
            EXPECT_EQ(st, 0);
            // A set-user-id file given to another owner keeps its bits
            // with its ACL (giving a file away clears them).
            put(src + "/suid", "#!/bin/true\n");
            vdxtest::tool_output("setfacl -m u:1234:r-x " + q(src + "/suid") + " 2>&1", &st);
            EXPECT_EQ(st, 0);
            if (geteuid() == 0) {
                EXPECT_EQ(chown((src + "/suid").c_str(), 4321, 4321), 0);
            }
            EXPECT_EQ(chmod((src + "/suid").c_str(), 06750), 0);
        }
    }
    // Directory times are set last on recover; the tree is touched no more.
    for (const char *p : {"/d/inner.txt", "/d", "/plain", "/a.txt", "/at"}) {
        struct timespec ts[2] = {{1600000000, 0}, {1600000000, 0}};
        ASSERT_EQ(utimensat(AT_FDCWD, (src + p).c_str(), ts, AT_SYMLINK_NOFOLLOW), 0);
    }

    TreeSave s;
    ASSERT_EQ(s.run(src), ASM_STATUS_WELL) << s.err;
    streamread::Listing l = streamread::list_stream(s.out.data);
    ASSERT_TRUE(l.ok) << l.error;
    EXPECT_EQ(l.find(src + "/x.o"), nullptr);
    EXPECT_EQ(l.find(src + "/junk"), nullptr);
    // Compressed and translated data are stored otherwise than the plain
    // bytes; the plain file's bytes are there as they are.
    const streamread::File *a = l.find(src + "/a.txt"), *b = l.find(src + "/b.x");
    ASSERT_NE(a, nullptr);
    ASSERT_NE(b, nullptr);
    ASSERT_FALSE(a->kinds.empty());
    EXPECT_EQ(a->kinds[0], 0x1600u);
    ASSERT_FALSE(b->kinds.empty());
    EXPECT_EQ(b->kinds[0], 0x1400u);
    EXPECT_FALSE(contains(s.out.data, text.substr(0, 200)));
    EXPECT_FALSE(contains(s.out.data, secret.substr(100, 64)));
    ASSERT_NE(l.find(src + "/plain"), nullptr);
    EXPECT_EQ(l.find(src + "/plain")->kinds, (std::vector<uint32_t>{0x0F00u, 0x0100u}));
    EXPECT_TRUE(contains(s.out.data, plain.substr(100, 64)));
    EXPECT_EQ(l.find(src + "/mbox")->modules, (std::vector<std::string>{"mailasm"}));
    ASSERT_NE(l.find(src + "/d"), nullptr);
    EXPECT_TRUE(l.find(src + "/d")->slash) << "a directory is named with its final '/'";

    // The skipped and nulled files are not in the stream: they go from the
    // original, which the recovered tree must then equal.
    ASSERT_EQ(unlink((src + "/x.o").c_str()), 0);
    ASSERT_EQ(unlink((src + "/junk").c_str()), 0);
    // The access-time module's file was read without its access time moving,
    // and comes back with it.
    struct stat at {};
    ASSERT_EQ(stat((src + "/at").c_str(), &at), 0);
    EXPECT_EQ(at.st_atime, 1600000000);
    rkit::RecoverRun run;
    run.from = src;
    run.to = dst;
    std::string err;
    EXPECT_EQ(rkit::recover_bytes(s.out.data, run, &err), ASM_STATUS_WELL) << err;
    ASSERT_EQ(stat((dst + "/at").c_str(), &at), 0);
    EXPECT_EQ(at.st_atime, 1600000000);
    int st = 0;
    std::string diff = vdxtest::tool_output("diff -r " + q(src) + " " + q(dst) + " 2>&1", &st);
    EXPECT_EQ(st, 0) << diff;
    auto want = rkit::snapshot(src), got = rkit::snapshot(dst);
    ASSERT_EQ(got.size(), want.size());
    for (const auto &[name, e] : want) {
        SCOPED_TRACE(name);
        ASSERT_EQ(got.count(name), 1u);
        const rkit::Entry &g = got.at(name);
        EXPECT_EQ(g.mode, e.mode);
        EXPECT_EQ(g.uid, e.uid);
        EXPECT_EQ(g.gid, e.gid);
        EXPECT_EQ(g.size, e.size);
        EXPECT_EQ(g.nlink, e.nlink);
        EXPECT_EQ(g.link, e.link);
        if (!S_ISLNK(e.mode)) {
            EXPECT_EQ(g.mtime, e.mtime);
        }
    }
    EXPECT_LE(got.at("/sparse").blocks, 64) << "the holes stay holes";
    EXPECT_EQ(access((dst + "/mbox.lock").c_str(), F_OK), -1) << "the mail lock is taken back";
    if (acls) {
        for (const auto &[p, entry] : std::map<std::string, std::string>{
                 {"/plain", "user:1234:rw-"}, {"/d", "user:99:rwx"}, {"/suid", "user:1234:r-x"}}) {
            SCOPED_TRACE(p);
            const std::string w = acl_of(src + p);
            EXPECT_NE(w.find(entry), std::string::npos) << w;
            EXPECT_EQ(acl_of(dst + p), w);
        }
        EXPECT_NE(acl_of(dst + "/d").find("default:user:77:r-x"), std::string::npos);
    }
}

// A damaged compressed section stops its file, which is reported; the files
// after it in the stream still come back.
TEST(BuiltinRecover, DamagedCompressedSectionInATree) {
    vdxtest::TempDir t("bird");
    const std::string src = t.path() + "/src", dst = t.path() + "/dst";
    ASSERT_EQ(mkdir(src.c_str(), 0755), 0);
    ASSERT_EQ(mkdir(dst.c_str(), 0755), 0);
    put(src + "/.vdx", "compressasm : a.txt\n");
    std::string text;
    for (int i = 0; i < 4000; ++i)
        text += "row " + std::to_string(i % 29) + " of a text that compresses well\n";
    put(src + "/a.txt", text);
    put(src + "/b", "bee");
    put(src + "/c", "sea");
    TreeSave s;
    ASSERT_EQ(s.run(src), ASM_STATUS_WELL) << s.err;
    // The first compressed section: its payload's bytes are flipped.
    std::vector<unsigned char> &b = s.out.data;
    const std::vector<unsigned char> kind = {0, 0, 0x16, 0};
    auto at = std::search(b.begin(), b.end(), kind.begin(), kind.end());
    ASSERT_NE(at, b.end());
    const size_t off = static_cast<size_t>(at - b.begin()) + 24;
    ASSERT_LT(off + 64, b.size());
    for (size_t i = off; i < off + 64; ++i)
        b[i] ^= 0x5A;
    rkit::RecoverRun run;
    run.from = src;
    run.to = dst;
    std::string err;
    const int r = rkit::recover_bytes(b, run, &err);
    // A section that cannot be unwrapped is a broken stream for its file.
    EXPECT_EQ(r, ASM_STATUS_ERROR) << err;
    EXPECT_NE(err.find("decompress expected"), std::string::npos) << err;
    EXPECT_NE(vdxtest::read_file(dst + "/a.txt"), text) << "damage never passes for good data";
    EXPECT_EQ(vdxtest::read_file(dst + "/b"), "bee") << err;
    EXPECT_EQ(vdxtest::read_file(dst + "/c"), "sea") << err;
}

// Streams written here from the record tables: the chunked forms of the
// filters' data, the older holey form and the log module's size rule.
struct Chunked {
    rkit::StreamWriter w;
    Chunked() { w.chunked = true; }
    void item(const std::string &bytes) { w.data(bytes); }
    void end_file() { w.end_file(); }
};

std::vector<std::string> filter_items(int (*filter)(XDR *, char *, u_int, void *), char mode,
                                      const std::string &data) {
    char saved = *getMode();
    *getMode() = mode;
    asdftest::VecStream out{XDR_ENCODE};
    for (size_t at = 0; at < data.size(); at += 8192) {
        std::string piece = data.substr(at, 8192);
        EXPECT_EQ(filter(&out.x, piece.data(), static_cast<u_int>(piece.size()), nullptr),
                  ASM_STATUS_WELL);
    }
    filter(&out.x, nullptr, 0, nullptr);
    *getMode() = saved;
    std::vector<std::string> items;
    streamread::Cursor c{out.data.data(), out.data.size()};
    while (c.p < out.data.size() && c.u32() == 1)
        items.push_back(c.opaque(9016));
    return items;
}

std::string read_file(const std::string &p) {
    return vdxtest::read_file(p);
}

TEST(BuiltinRecover, ChunkedFilterDataAndDamagedItem) {
    fresh_tables();
    vdxtest::TempDir t("birc");
    const std::string d = t.path();
    std::string text;
    for (int i = 0; i < 3000; ++i)
        text += "chunk " + std::to_string(i % 13) + "\n";
    const std::string noise = pattern(20000, 3);
    Chunked c;
    // Compressed: '~' items the filter writes, an item it gave up on (0x00),
    // and translated items.
    c.w.module = {"compressasm"};
    std::vector<std::string> comp = filter_items(compress_filter, 's', text);
    ASSERT_FALSE(comp.empty());
    EXPECT_EQ(comp[0][0], '~');
    c.w.header(d + "/c.txt", 1, 0100644, static_cast<uint32_t>(text.size()));
    for (const std::string &i : comp)
        c.item(i);
    c.end_file();
    std::vector<std::string> raw = filter_items(compress_filter, 's', noise);
    EXPECT_EQ(raw[0][0], '\0');
    c.w.header(d + "/noise", 1, 0100600, static_cast<uint32_t>(noise.size()));
    for (const std::string &i : raw)
        c.item(i);
    c.end_file();
    // A damaged item: its form byte is none the filter writes.
    c.w.header(d + "/damaged", 1, 0100644, 100);
    c.item(std::string(1, 'Q') + std::string(99, 'q'));
    c.item(std::string(1, '\0') + "tail");
    c.end_file();
    // A '~' item whose compressed bytes are garbage.
    c.w.header(d + "/garbled", 1, 0100644, 100);
    c.item("~" + pattern(50, 1));
    c.end_file();
    c.w.module = {"xlateasm"};
    std::vector<std::string> xl = filter_items(xlate_filter, 'x', noise);
    ASSERT_FALSE(xl.empty());
    EXPECT_NE(xl[0], noise.substr(0, xl[0].size()));
    c.w.header(d + "/x", 1, 0100644, static_cast<uint32_t>(noise.size()));
    for (const std::string &i : xl)
        c.item(i);
    c.end_file();
    // The older holey form: data at 0 and at 3000, ending at 5000 of 8192.
    c.w.module = {"holey"};
    c.w.header(d + "/holey", 1, 0100644, 8192);
    auto at = [](uint32_t off, const std::string &bytes) {
        Bytes b;
        asdftest::put_be32(b, off);
        return std::string(b.begin(), b.end()) + bytes;
    };
    c.item(at(0, "head"));
    c.item(at(3000, std::string(2000, 'h')));
    c.end_file();
    c.w.module = {};
    c.w.header(d + "/after", 1, 0100644, 5);
    c.item("after");
    c.end_file();
    c.w.finish();

    rkit::RecoverRun run;
    std::string err;
    EXPECT_EQ(rkit::recover_bytes(c.w.b, run, &err), ASM_STATUS_WARNING) << err;
    EXPECT_EQ(read_file(d + "/c.txt"), text);
    EXPECT_EQ(read_file(d + "/noise"), noise);
    EXPECT_EQ(read_file(d + "/x"), noise);
    EXPECT_NE(err.find("decompress bad header 51"), std::string::npos) << err;
    EXPECT_NE(err.find("decompress bad header 7e"), std::string::npos) << err;
    const std::string h = read_file(d + "/holey");
    ASSERT_EQ(h.size(), 8192u);
    EXPECT_EQ(h.substr(0, 4), "head");
    EXPECT_EQ(h.substr(4, 2996), std::string(2996, '\0'));
    EXPECT_EQ(h.substr(3000, 2000), std::string(2000, 'h'));
    EXPECT_EQ(h.substr(5000), std::string(3192, '\0'));
    EXPECT_EQ(read_file(d + "/after"), "after") << "the walk stays in step after damage";
}

// The log module's file may have changed while saved: no size warning;
// without the module the same record warns.
TEST(BuiltinRecover, LogFileSizeIsNotChecked) {
    fresh_tables();
    vdxtest::TempDir t("birl");
    for (bool log : {true, false}) {
        SCOPED_TRACE(log);
        rkit::StreamWriter w;
        if (log)
            w.module = {"logasm"};
        const std::string name = t.path() + (log ? "/log" : "/plain");
        w.header(name, 1, 0100644, 100);
        w.data("ten bytes!");
        w.end_file();
        w.finish();
        std::string err;
        EXPECT_EQ(rkit::recover_bytes(w.b, rkit::RecoverRun{}, &err),
                  log ? ASM_STATUS_WELL : ASM_STATUS_WARNING)
            << err;
        EXPECT_EQ(read_file(name), "ten bytes!");
        EXPECT_EQ(err.find("shrunk") == std::string::npos, log) << err;
    }
}

// A mail file is recovered under the spool lock, which waits while another
// holder keeps it and goes away afterwards.
TEST(BuiltinRecover, MailFileUnderItsLock) {
    fresh_tables();
    vdxtest::TempDir t("birm");
    const std::string box = t.path() + "/box";
    put(box + ".lock", "");
    static int waits;
    static std::string lock;
    lock = box + ".lock";
    waits = 0;
    zt_set_sleep_hook([](unsigned long) {
        if (++waits == 3)
            unlink(lock.c_str());
    });
    rkit::StreamWriter w;
    w.module = {"mailasm"};
    w.file(box, "From x\nbody\n", 0100600);
    w.finish();
    std::string err;
    int r = rkit::recover_bytes(w.b, rkit::RecoverRun{}, &err);
    zt_set_sleep_hook(nullptr);
    EXPECT_EQ(r, ASM_STATUS_WELL) << err;
    EXPECT_EQ(waits, 3);
    EXPECT_EQ(read_file(box), "From x\nbody\n");
    EXPECT_EQ(access(lock.c_str(), F_OK), -1);
}

// Other systems' ACL and metadata sections are reported and passed over;
// the file's data still comes back; verify accepts them silently. An ACL
// section on a symbolic link does nothing.
TEST(BuiltinRecover, ForeignSectionsWarn) {
    fresh_tables();
    vdxtest::TempDir t("birf");
    struct Row {
        uint32_t type;
        const char *text; // null: accepted without a word
    } rows[] = {{0x0C00, "HP-UX ACL"},
                {0x0D00, "AIX ACL"},
                {0x1100, "Digital OSF/1 ACL"},
                {0x2600, "PTX ACL"},
                {0x2700, "PTX ACL"},
                {0x2000, "Digital OSF/1 meta data"},
                {0x2200, "DG/UX meta data"},
                {0x3300, "HP MPE/iX meta data"},
                {0x2300, nullptr}};
    for (const Row &row : rows) {
        SCOPED_TRACE(row.type);
        const std::string name = t.path() + "/f" + std::to_string(row.type);
        unlink(name.c_str());
        rkit::StreamWriter w;
        w.header(name, 1, 0100644, 4, 1, 0, "", 1700000000);
        w.section(row.type, Bytes(24, 0x11));
        w.data("data");
        w.end_file();
        w.finish();
        std::string err;
        EXPECT_EQ(rkit::recover_bytes(w.b, rkit::RecoverRun{}, &err),
                  row.text != nullptr ? ASM_STATUS_WARNING : ASM_STATUS_WELL)
            << err;
        EXPECT_EQ(read_file(name), "data");
        if (row.text != nullptr) {
            EXPECT_NE(err.find(std::string("Warning: The ") + row.text + " for `" + name +
                               "' cannot be recovered"),
                      std::string::npos)
                << err;
        }
        rkit::RecoverRun verify;
        verify.mode = 'v';
        EXPECT_EQ(rkit::recover_bytes(w.b, verify, &err), ASM_STATUS_WELL) << err;
        EXPECT_EQ(err.find("cannot be recovered"), std::string::npos) << err;
    }
    rkit::StreamWriter w;
    const std::string ln = t.path() + "/ln";
    w.header(ln, 5, 0120777, 6, 1, EXT_SYMLINK, "target");
    Bytes acl;
    for (uint32_t word : {1u, 0u, 0x00060000u})
        asdftest::put_be32(acl, word);
    w.section(0x0F00, acl);
    w.end_file();
    w.finish();
    std::string err;
    EXPECT_EQ(rkit::recover_bytes(w.b, rkit::RecoverRun{}, &err), ASM_STATUS_WELL) << err;
    struct stat sb {};
    ASSERT_EQ(lstat(ln.c_str(), &sb), 0);
    EXPECT_TRUE(S_ISLNK(sb.st_mode));
}

} // namespace
