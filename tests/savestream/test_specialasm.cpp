// Raw length options (units, refusals, no "-L" is no limit), the bounded
// raw read over a real file, the synthetic size in 64 bits and the check of
// every word of a synthetic block.
#include <gtest/gtest.h>

#include <cerrno>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "savestream/asmstate.h"
#include "savestream/fileops.h"
#include "savestream/specialasm.h"
#include "common/test_kit.h"

using namespace vdx::savestream;

namespace {

// An option list from words.
struct Opts {
    // Declared ahead of nodes because members are initialised in declaration order and nodes takes
    // its count from words.size(), after w has been moved from.
    std::vector<std::string> words;
    std::vector<idasm> nodes;
    // Links one node per word. The names point into the strings of words and the next pointers
    // into nodes, so neither vector may grow or be copied elsewhere while the list is in use.
    explicit Opts(std::vector<std::string> w) : words(std::move(w)), nodes(words.size()) {
        for (size_t i = 0; i < words.size(); ++i) {
            nodes[i].name = words[i].data();
            nodes[i].next = i + 1 < words.size() ? &nodes[i + 1] : nullptr;
        }
    }
    idasm *head() { return nodes.empty() ? nullptr : nodes.data(); }
};

TEST(RawAsm, LengthOptions) {
    // Units multiply: 10m is 10 * 1000 * 1024 = 10240000, 3k is 3 * 1024 and 2b is 2 * 512. Row
    // order matters, since Rawasm_length carries over: "-L1000" sets the 1000 that the three
    // refused rows after it must still find.
    struct {
        std::vector<std::string> words;
        int ok;
        zt_uint64_t length;
    } cases[] = {
        {{"-L10m"}, 1, 10240000},
        {{"-L", "3k"}, 1, 3072},
        {{"-L2b"}, 1, 1024},
        {{"-L1000"}, 1, 1000},
        {{"-L10x"}, 0, 1000}, // refused: the length in force stays
        {{"-L0"}, 0, 1000},
        {{"-Lm"}, 0, 1000},
        {{"-L8000000m"}, 1, 8192000000000ull}, // beyond 32 bits
        {{}, 1, 0},                            // the next device has no limit
        {{"-x", "-L5"}, 1, 5},
        {{"-L"}, 1, 0},
    };
    Rawasm_length = 1000;
    for (auto &c : cases) {
        Opts o(c.words);
        testing::internal::CaptureStderr();
        EXPECT_EQ(rawasm_length(o.head(), "dev"), c.ok) << (c.words.empty() ? "" : c.words[0]);
        testing::internal::GetCapturedStderr();
        EXPECT_EQ(Rawasm_length, c.length) << (c.words.empty() ? "" : c.words[0]);
        if (c.ok == 1 && c.length == 10240000)
            Rawasm_length = 1000;
    }
}

TEST(RawAsm, ReadStopsAtTheLengthAndReportsAShortDevice) {
    vdxtest::TempDir t;
    ASSERT_FALSE(t.path().empty());
    std::string p = t.file("dev");
    std::vector<char> data(600, 'x');
    int fd = open(p.c_str(), O_CREAT | O_WRONLY, 0600);
    ASSERT_EQ(write(fd, data.data(), data.size()), 600);
    close(fd);
    file_init();
    // One limit inside the 600-byte file, one past its end and 0 for no limit.
    for (zt_uint64_t limit : {zt_uint64_t{500}, zt_uint64_t{1000}, zt_uint64_t{0}}) {
        Rawasm_length = limit;
        asm_handle h;
        asm_handle_reset(&h);
        h.fd = open(p.c_str(), O_RDONLY);
        // Smaller than each limit that is set, so several calls are needed. For 500, a full first
        // read of 256 leaves 244, and the next call must stop there though the file has more.
        char buf[256];
        long got, total = 0;
        testing::internal::CaptureStderr();
        while ((got = rawasm_read(&h, buf, sizeof buf)) > 0) {
            // The caller advances the offset; the 600 in the expected message is the sum of these
            // steps.
            h.offset += (zt_uint64_t)got;
            total += got;
        }
        // Saved at once, because ending the capture and closing the descriptor may change errno.
        int e = errno;
        std::string err = testing::internal::GetCapturedStderr();
        close(h.fd);
        if (limit == 1000) {
            EXPECT_EQ(got, -1);
            EXPECT_EQ(e, EIO);
            EXPECT_NE(err.find("rawasm expected EOF at offset 600 before 1000 bytes read"),
                      std::string::npos);
            EXPECT_EQ(total, 600);
        } else {
            EXPECT_EQ(got, 0);
            EXPECT_EQ(total, limit == 0 ? 600 : 500);
        }
    }
    // The limit is global, so it is cleared for whatever test runs next in this process.
    Rawasm_length = 0;
}

TEST(BigAsm, SizeFromOptionOrFile) {
    zt_stat_t st{};
    st.st.st_mode = S_IFREG | 0644;
    st.st_size64 = 5;
    Opts k({"-S100K"});
    // 100K is 100 * 1024 = 102400, and the option wins over the file's 5 bytes.
    EXPECT_EQ(bigasm_size(k.head(), &st), 102400u);
    Opts big({"-S", "5G"});
    EXPECT_EQ(bigasm_size(big.head(), &st), 5000000ull * 1024) << "kept in 64 bits";
    Opts bad({"-S100"});
    testing::internal::CaptureStderr();
    // A refused option gives the same result as no option at all: 1024 for this 5-byte regular
    // file.
    EXPECT_EQ(bigasm_size(bad.head(), &st), 1024u);
    EXPECT_NE(testing::internal::GetCapturedStderr().find("ignoring bad bigasm -S<size> arg `100'"),
              std::string::npos);
    EXPECT_EQ(bigasm_size(nullptr, &st), 1024u);
    // With no option, a character device yields 0 instead of the 1024 a small regular file gets.
    st.st.st_mode = S_IFCHR | 0644;
    EXPECT_EQ(bigasm_size(nullptr, &st), 0u);
}

TEST(BigAsm, EveryWordOfABlockIsChecked) {
    for (int all : {1, 0}) {
        Bigasm_checkall = all;
        std::vector<unsigned char> b(4096);
        bigasm_fill_block(b.data(), b.size(), 8192);
        EXPECT_EQ(bigasm_check_block(b.data(), b.size(), 8192), 1);
        testing::internal::CaptureStderr();
        // The same bytes checked against another offset must fail in both modes, which shows that
        // the contents depend on the block's position.
        EXPECT_EQ(bigasm_check_block(b.data(), b.size(), 4096), 0);
        testing::internal::GetCapturedStderr();
        // A single changed byte is only required to be found when all words are checked; the other
        // mode makes no promise here.
        if (all) {
            // A word in the last quarter, past what a check of L/16 words saw.
            b[4000] ^= 1;
            testing::internal::CaptureStderr();
            EXPECT_EQ(bigasm_check_block(b.data(), b.size(), 8192), 0);
            testing::internal::GetCapturedStderr();
        }
    }
    Bigasm_checkall = 1;
    // Short blocks: whole words are checked, a block of 3 bytes has none.
    unsigned char s[8];
    bigasm_fill_block(s, 8, 40);
    EXPECT_EQ(bigasm_check_block(s, 8, 40), 1);
    // Changes the last byte, so the check fails only if it reaches the end of the block.
    s[7] ^= 1;
    testing::internal::CaptureStderr();
    EXPECT_EQ(bigasm_check_block(s, 8, 40), 0);
    testing::internal::GetCapturedStderr();
    // Passes although s was altered above, since 3 bytes hold no whole word to compare.
    EXPECT_EQ(bigasm_check_block(s, 3, 0), 1);
}

} // namespace
