// File-system saves into the stand-in media manager through its shared chunk
// area, where file data are read straight into the records, beside the same
// saves through chunk calls: the save sets the stand-in stores (read from its
// state directory) must be the same bytes, with holes, with in-place
// wrappers, and with immediate reads switched off.
#include <gtest/gtest.h>

#include "common/test_kit.h"

#ifdef VDX_HAVE_STANDIN

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <string>
#include <vector>

#include "client/asdf_frame.h"
#include "client/cattr.h"
#include "client/isave.h"
#include "client/isave_int.h"
#include "client/vdxsess.h"
#include "savestream/asdf_engine.h"
#include "savestream/asdf_wrap.h"
#include "savestream/directive.h"
#include "savestream/fileops.h"
#include "savestream/filedata.h"
#include "savestream/hlink.h"
#include "savestream/savefile_unix.h"
#include "savestream/savehandle.h"
#include "savestream/stream_reader.h"
#include "savestream/walk.h"
#include "standin_proc.h"
#include "util/print.h"
#include "util/ztinit.h"

using namespace vdx::savestream;

namespace {

std::string pattern(size_t n, unsigned seed) {
    std::string s(n, '\0');
    for (size_t i = 0; i < n; ++i)
        s[i] = static_cast<char>((i * 131 + seed) % 251 + 1);
    return s;
}

// A file of `size` bytes holding the given pieces, zeros (holes) elsewhere.
void make_file(const std::string &path, uint64_t size,
               const std::vector<std::pair<uint64_t, std::string>> &pieces) {
    int fd = open(path.c_str(), O_CREAT | O_TRUNC | O_WRONLY, 0644);
    ASSERT_GE(fd, 0) << path;
    for (const auto &[off, data] : pieces)
        ASSERT_EQ(pwrite(fd, data.data(), data.size(), static_cast<off_t>(off)),
                  static_cast<ssize_t>(data.size()));
    ASSERT_EQ(ftruncate(fd, static_cast<off_t>(size)), 0);
    close(fd);
}

class ZeroCopySave : public ::testing::Test {
  protected:
    void SetUp() override {
        std::string why;
        if (!vdx_standin::enter_private_network(&why))
            GTEST_SKIP() << why;
        zt_set_sleep_hook([](unsigned long) {});
        ASSERT_NO_FATAL_FAILURE(start_server({}));
        file_init();
        svrc_init();
        ca_init();
        asm_hlink_init();
        Vdx_read_size = 65536;
        tree_ = vdxtest::scratch_dir("zc");
        ASSERT_FALSE(tree_.empty());
    }
    void TearDown() override {
        set_do_not_use_immediate(0);
        vdx_exit();
        srv_.stop();
        zt_set_sleep_hook(nullptr);
    }

    void start_server(const std::vector<std::string> &extra) {
        std::string why;
        vdx_standin::Options opt;
        opt.args = {"--pmap-port", "7938", "--immediate", "Yes"};
        opt.args.insert(opt.args.end(), extra.begin(), extra.end());
        ASSERT_TRUE(srv_.start(opt, &why)) << why;
    }

    struct Saved {
        std::string stored;
        int in_place = 0; // sections committed where they were read
    };

    // One save session of the tree's files; the stored save set.
    Saved save(const char *name, bool immediate, int holes, asdf_wrapper *chain,
               zt_uint64_t cutoff = 0) {
        Saved out;
        set_do_not_use_immediate(immediate ? 0 : 1);
        EXPECT_EQ(vdx_init("localhost"), nullptr);
        // The save time goes into every header: the same for both forms.
        uint32_t when = when_;
        int direct = -1;
        errinfo *e = vdx_start("dbhost", name, 25, CTX_SAVE, 0, 0x7FFFFFFF, &when, nullptr, 0,
                               nullptr, 0, &direct);
        EXPECT_EQ(e, nullptr) << (e ? e->text : "");
        EXPECT_EQ(direct, 1);
        vdx_sc *sc = vdx_getsc();
        EXPECT_EQ(sc->sc_isave != nullptr, immediate);
        const uint32_t ssid = sc->sc_ssid;
        const uint32_t savetime = sc->sc_savetime;
        if (cutoff != 0)
            sc->sc_cutoff = cutoff;
        savestate ss{};
        ss.sections = 1;
        ss.stdrecover = 1;
        ss.holes = holes;
        ss.wrappers = chain;
        asm_savectx ctx{};
        ctx.xdrs = &sc->sc_xdrs;
        ctx.settings = &ss;
        idasm *mods = idalloc("uasm");
        ctx.asmlist = mods;
        std::vector<char *> argv{tree_.data(), nullptr};
        Quit = 0;
        // In-place commits are traced at level 5.
        const int debug = Debug;
        Debug = 5;
        testing::internal::CaptureStderr();
        int r = asm_save(&ctx, argv.data());
        const std::string err = testing::internal::GetCapturedStderr();
        Debug = debug;
        idlistfree(mods);
        EXPECT_EQ(r, ASM_STATUS_WELL);
        for (size_t at = 0; (at = err.find("set_immediate_buf():  cp", at)) != std::string::npos;
             ++at)
            out.in_place++;
        EXPECT_FALSE(sc->sc_media_failed);
        ctxstatus st{};
        e = vdx_end(&st);
        EXPECT_EQ(e, nullptr) << (e ? e->text : "");
        out.stored =
            vdxtest::read_file(srv_.state_dir() + "/savesets/" + std::to_string(ssid) + ".data");
        // Every header carries the save set's time (64 bits), which the
        // media manager takes from the clock: masked, as the one field that
        // may differ between two save sets of the same files.
        const std::string t{'\0',
                            '\0',
                            '\0',
                            '\0',
                            static_cast<char>(savetime >> 24),
                            static_cast<char>(savetime >> 16),
                            static_cast<char>(savetime >> 8),
                            static_cast<char>(savetime)};
        for (size_t at = 0; (at = out.stored.find(t, at)) != std::string::npos; at += t.size())
            out.stored.replace(at, t.size(), "SAVETIME");
        vdx_exit();
        return out;
    }

    // The same tree through both forms: identical stored save sets.
    // At least min_in_place sections of the immediate save must be written
    // where they were read (0: none may be).
    std::string compare(int holes, asdf_wrapper *chain, int min_in_place) {
        Saved net = save("piece_net", false, holes, chain);
        Saved imm = save("piece_imm", true, holes, chain);
        EXPECT_GT(net.stored.size(), 1000u);
        EXPECT_EQ(imm.stored.size(), net.stored.size());
        EXPECT_TRUE(imm.stored == net.stored) << "the stored save sets differ at " << [&] {
            size_t i = 0;
            while (i < imm.stored.size() && i < net.stored.size() && imm.stored[i] == net.stored[i])
                ++i;
            std::string at = std::to_string(i) + ":";
            for (const std::string *s : {&net.stored, &imm.stored}) {
                at += "\n";
                for (size_t j = i & ~size_t{3}; j < s->size() && j < (i & ~size_t{3}) + 64; j += 4)
                    at += std::to_string(streamread::be32(
                              reinterpret_cast<const unsigned char *>(s->data()) + j)) +
                          " ";
            }
            return at;
        }();
        EXPECT_EQ(net.in_place, 0);
        if (min_in_place > 0)
            EXPECT_GE(imm.in_place, min_in_place) << "file data did not go in place";
        else
            EXPECT_EQ(imm.in_place, 0);
        return imm.stored;
    }

    std::string file(const char *name) const { return tree_ + "/" + name; }

    // Regular data, holes inside and across blocks, all-zero blocks, a tail
    // that is not a multiple of 4, and a file larger than one record.
    void make_tree() {
        make_file(file("regular"), 300001, {{0, pattern(300001, 1)}});
        make_file(file("small"), 7, {{0, pattern(7, 2)}});
        make_file(file("zeros"), 1 << 20, {});
        make_file(file("holey"), 900000,
                  {{0, pattern(5000, 3)},
                   {5100, pattern(100, 4)},     // a short zero stretch stays in the run
                   {20000, pattern(3000, 5)},   // a hole inside a block
                   {300000, pattern(70000, 6)}, // across block boundaries
                   {899990, pattern(10, 7)}});
        make_file(file("big"), 3u << 20, {{0, pattern(3u << 20, 8)}});
        make_file(file("empty"), 0, {});
    }

    vdx_standin::Server srv_;
    std::string tree_;
    uint32_t when_ = static_cast<uint32_t>(time(nullptr)) - 10;
};

TEST_F(ZeroCopySave, FileDataReadIntoTheRecordsStoresAsCopiedData) {
    make_tree();
    if (HasFatalFailure())
        return;
    for (int holes : {0, 1}) {
        SCOPED_TRACE("holes " + std::to_string(holes));
        const std::string stored = compare(holes, nullptr, 40);
        // The stored stream read by the independent lister holds the files.
        std::vector<unsigned char> bytes(stored.begin(), stored.end());
        streamread::Listing l = streamread::list_stream(bytes);
        ASSERT_TRUE(l.ok) << l.error;
        for (const char *name : {"regular", "small", "holey", "zeros", "big", "empty"}) {
            SCOPED_TRACE(name);
            const streamread::File *f = l.find(file(name));
            ASSERT_NE(f, nullptr);
            const std::string want = vdxtest::read_file(file(name));
            EXPECT_EQ(f->length, want.size());
            EXPECT_TRUE(f->data == want);
        }
        if (holes == 1) {
            const streamread::File *z = l.find(file("zeros"));
            ASSERT_NE(z, nullptr);
            // All-zero blocks: one closing section with the whole hole.
            EXPECT_EQ(z->holes, std::vector<uint64_t>{(1u << 20) - 1});
        }
    }
}

TEST_F(ZeroCopySave, InPlaceWrappersWriteTheirHeadersIntoTheRecord) {
    make_tree();
    if (HasFatalFailure())
        return;
    Xlate_wrapper.next = &PosixCRC_wrapper;
    PosixCRC_wrapper.next = nullptr;
    for (asdf_wrapper *chain : {&PosixCRC_wrapper, &Xlate_wrapper}) {
        SCOPED_TRACE(chain->name);
        compare(1, chain, 40);
    }
}

TEST_F(ZeroCopySave, AWrapperThatNeedsAnOutputAreaCopies) {
    make_tree();
    if (HasFatalFailure())
        return;
    Compress_wrapper.next = nullptr;
    compare(1, &Compress_wrapper, 0);
}

TEST_F(ZeroCopySave, ImmediateReadsSwitchedOffCopy) {
    make_tree();
    if (HasFatalFailure())
        return;
    Noiread = 1;
    compare(1, nullptr, 0);
    Noiread = -1;
}

// Records too small for a whole block behind its headers: every block is
// copied into the record, and the stream is still the same.
TEST_F(ZeroCopySave, RecordsTooSmallForABlockCopy) {
    srv_.stop();
    ASSERT_NO_FATAL_FAILURE(start_server({"--irec-size", "65536"}));
    make_tree();
    if (HasFatalFailure())
        return;
    compare(1, nullptr, 0);
}

// Close to the save-set cut-off blocks are copied, so that a continuation
// never writes its header over a block waiting in the record.
TEST_F(ZeroCopySave, BlocksCloseToTheCutOffAreCopied) {
    make_tree();
    if (HasFatalFailure())
        return;
    Saved net = save("piece_net", false, 0, nullptr);
    Saved all = save("piece_all", true, 0, nullptr);
    // Never reached, but within reach of the last blocks.
    Saved near = save("piece_near", true, 0, nullptr, net.stored.size() + 4096);
    EXPECT_TRUE(near.stored == net.stored);
    EXPECT_GT(near.in_place, 4);
    EXPECT_LT(near.in_place, all.in_place);
}

// Holes of 2^31 bytes and more are carried by sections without data: one in
// front of a run inside a block, one at the end of an all-zero block.
TEST_F(ZeroCopySave, HolesBeyondTwoGibibytesAreCarriedTheSameWay) {
    const uint64_t g2 = uint64_t{1} << 31;
    make_file(file("far"), g2 + 3 * 65536, {{0, pattern(4096, 9)}, {g2 + 9192, pattern(4000, 10)}});
    make_file(file("allzero"), g2 + 65536, {});
    if (HasFatalFailure())
        return;
    const std::string stored = compare(1, nullptr, 4);
    std::vector<unsigned char> bytes(stored.begin(), stored.end());
    streamread::Listing l = streamread::list_stream(bytes);
    ASSERT_TRUE(l.ok) << l.error;
    const streamread::File *far = l.find(file("far"));
    ASSERT_NE(far, nullptr);
    EXPECT_EQ(far->length, g2 + 3 * 65536);
    // Runs end at the file's block boundaries.
    struct stat sb {};
    ASSERT_EQ(stat(file("far").c_str(), &sb), 0);
    const uint64_t bs = sb.st_blksize > 0 ? uint64_t(sb.st_blksize) : 8192;
    auto up = [bs](uint64_t v) { return (v + bs - 1) / bs * bs; };
    EXPECT_EQ(far->holes,
              (std::vector<uint64_t>{0, g2 - up(4096) + 9192, 0, 3 * 65536 - up(9192 + 4000) - 1}));
    const streamread::File *zero = l.find(file("allzero"));
    ASSERT_NE(zero, nullptr);
    EXPECT_EQ(zero->length, g2 + 65536);
    EXPECT_EQ(zero->holes, (std::vector<uint64_t>{g2, 65535}));
}

} // namespace

#endif
