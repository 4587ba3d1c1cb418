// Recover through the swap, raw and synthetic-data modules: swap files come
// back full of zeros or sparse by their saved block count, raw data goes
// onto an existing target up to the saved length, synthetic data is checked.
#include "savestream/recover_kit.h"

#include "savestream/specialasm.h"
#include "util/print.h"

using namespace rkit;
using namespace vdx::savestream;

TEST(SpecialRecover, SwapFileFilledOrSparseByItsBlocks) {
    vdxtest::TempDir t("swap");
    // The block count decides the outcome. In units of 512 bytes, 2048 blocks cover the whole 1 <<
    // 20 bytes, so the file is written out; 8 blocks cover only 4096 bytes, so it stays sparse.
    struct Row {
        uint32_t blocks;
        bool full;
    } rows[] = {{8, false}, {2048, true}};
    for (const Row &r : rows) {
        std::string name = t.file("swap" + std::to_string(r.blocks));
        StreamWriter w;
        w.module = {"swapasm"};
        // No data section follows this header: the size and the block count are all that recover
        // has to rebuild the file from.
        w.header(name, 1, 0100600, 1 << 20, 1, 0, "", 1700000000, 0, 0, r.blocks);
        w.end_file();
        w.finish();
        RecoverRun run;
        std::string err;
        EXPECT_EQ(recover_bytes(w.b, run, &err), ASM_STATUS_WELL) << err;
        struct stat st;
        ASSERT_EQ(stat(name.c_str(), &st), 0);
        EXPECT_EQ(st.st_size, 1 << 20);
        EXPECT_EQ(st.st_mode & 07777, 0600u);
        if (r.full) {
            // A lower bound, as a file system may count blocks of its own on top of the data. The
            // sparse case likewise leaves room below 64.
            EXPECT_GE(st.st_blocks, 2048) << "written out";
        } else {
            EXPECT_LT(st.st_blocks, 64) << "sparse";
        }
        // Holes read back as zeros, so the contents are the same in both rows and only st_blocks
        // tells them apart.
        std::string data = vdxtest::read_file(name);
        EXPECT_EQ(data, std::string(1 << 20, '\0'));
    }
}

TEST(SpecialRecover, RawDataGoesOntoAnExistingTargetUpToItsLength) {
    vdxtest::TempDir t("raw");
    std::string target = t.file("dev");
    // Longer than the 1500 bytes saved, so a truncated target or a write past the limit would show
    // in the tail.
    std::string old(2000, 'o');
    asdftest::Bytes pat = asdftest::pattern(1500, 3);
    std::string fresh(pat.begin(), pat.end());
    struct Row {
        std::vector<std::string> module;
        bool chunked;
        size_t written;
    } rows[] = {
        {{"rawasm"}, true, 1500},
        {{"rawasm", "-L1000"}, true, 1000},
        {{"rawasm", "-L", "1000"}, true, 1000},
        {{"rawasm"}, false, 1500},
    };
    for (const Row &r : rows) {
        // Restores the old contents for each row; otherwise bytes written by an earlier row could
        // make a later one pass.
        ASSERT_TRUE(vdxtest::write_file(target, old.data(), old.size()));
        // Differs from the 0777 in the stream's header, so a mode applied by recover would be
        // noticed.
        chmod(target.c_str(), 0640);
        StreamWriter w;
        w.module = r.module;
        w.chunked = r.chunked;
        w.header(target, 1, 0100777, 1500);
        // Split at 700 so that a limit of 1000 falls inside the second piece: 700 bytes are taken
        // from the first and 300 of the 800 in the other.
        w.data(fresh.substr(0, 700));
        w.data(fresh.substr(700));
        w.end_file();
        // Without a module the next file is recovered the ordinary way. It arrives intact only if
        // the raw data before it was read to its end, including the 500 bytes beyond a limit of
        // 1000.
        w.module.clear();
        w.file(t.file("after"), "in step");
        w.finish();
        RecoverRun run;
        run.iflg = 'Y';
        std::string err;
        EXPECT_EQ(recover_bytes(w.b, run, &err), ASM_STATUS_WELL) << err;
        std::string got = vdxtest::read_file(target);
        EXPECT_EQ(got.size(), 2000u);
        EXPECT_EQ(got.substr(0, r.written), fresh.substr(0, r.written)) << r.written;
        // For a limit of 1000, bytes 1000 to 1999 must still be the old ones, although the stream
        // carried 1500.
        EXPECT_EQ(got.substr(r.written), old.substr(r.written));
        struct stat st;
        ASSERT_EQ(stat(target.c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 07777, 0640u) << "only data changes on the target";
        EXPECT_EQ(vdxtest::read_file(t.file("after")), "in step");
    }
    // A missing target is never created.
    StreamWriter w;
    w.module = {"rawasm"};
    w.header(t.file("absent"), 1, 0100644, 3);
    w.data("abc");
    w.end_file();
    w.finish();
    RecoverRun run;
    std::string err;
    // The skipped file costs a warning, not a failure of the whole run.
    EXPECT_EQ(recover_bytes(w.b, run, &err), ASM_STATUS_WARNING);
    EXPECT_NE(err.find("doesn't already exist, skipping recover"), std::string::npos) << err;
    EXPECT_EQ(access(t.file("absent").c_str(), F_OK), -1);
}

TEST(SpecialRecover, SyntheticDataIsCheckedAndNothingWritten) {
    vdxtest::TempDir t("big");
    std::string name = t.file("synthetic");
    for (bool corrupt : {false, true}) {
        StreamWriter w;
        w.module = {"bigasm"};
        w.header(name, 1, 0100644, 8192);
        for (uint32_t off = 0; off < 8192; off += 4096) {
            std::vector<unsigned char> block(4096);
            // Each block is filled for its own offset, 0 and then 4096, which is what the check on
            // recover compares against.
            bigasm_fill_block(block.data(), block.size(), off);
            // Damages the first word of the second block, hence the 4096 looked for in the message
            // below.
            if (corrupt && off == 4096)
                block[0] ^= 1;
            w.section(ASDF_BIGASM, asdftest::Bytes(block.begin(), block.end()));
        }
        w.end_file();
        w.finish();
        RecoverRun run;
        std::string err;
        int r = recover_bytes(w.b, run, &err);
        EXPECT_EQ(r, corrupt ? ASM_STATUS_WARNING : ASM_STATUS_WELL) << err;
        if (corrupt) {
            EXPECT_NE(err.find("expected data value 4096"), std::string::npos) << err;
        }
        EXPECT_EQ(access(name.c_str(), F_OK), -1) << "synthetic data is never written";
    }
}
