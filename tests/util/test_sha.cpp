// SHA-1 against the FIPS 180 vectors and sha1sum.
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "util/sha.h"
#include "util/sha_int.h"
#include "util/tool_run.h"

namespace {

// Compares SHA-1 digests with published vectors, with sha1sum and with a second transform, using
// whole, piecewise and stream input. A digest takes sha_init, any number of sha_update calls, then
// sha_final, whose result sha_to_string turns into text. sha_stream covers the whole sequence for
// an open file.
std::string digest_text(const void *data, size_t len) {
    sha_ctx ctx;
    sha_digest d;
    char text[SHA_STRING_LEN];
    sha_init(&ctx);
    sha_update(&ctx, data, len);
    return sha_to_string(sha_final(d, &ctx), text);
}

// sha1sum prints 40 digits in one run, while sha_to_string puts a blank between groups of eight.
std::string plain_hex(std::string grouped) {
    std::erase(grouped, ' ');
    return grouped;
}

TEST(Sha1, Fips180Vectors) {
    struct {
        std::string data;
        const char *want;
    } cases[] = {
        {"abc", "a9993e36 4706816a ba3e2571 7850c26c 9cd0d89d"},
        {"", "da39a3ee 5e6b4b0d 3255bfef 95601890 afd80709"},
        {"abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",
         "84983e44 1c3bd26e baae4aa1 f95129e5 e54670f1"},
        {std::string(1000000, 'a'), "34aa973c d4c4daa4 f61eeb2b dbad2731 6534016f"},
    };
    for (auto &c : cases)
        EXPECT_EQ(digest_text(c.data.data(), c.data.size()), c.want) << c.data.substr(0, 20);
}

TEST(Sha1, TextFormIsFiveBlankSeparatedGroups) {
    sha_digest d;
    for (int i = 0; i < 20; i++)
        d[i] = (unsigned char)(0xF0 + i % 16);
    char text[SHA_STRING_LEN];
    // The filler shows that the function writes its own terminator: 40 digits and 4 blanks make 44
    // characters.
    memset(text, 'x', sizeof text);
    EXPECT_STREQ(sha_to_string(d, text), "f0f1f2f3 f4f5f6f7 f8f9fafb fcfdfeff f0f1f2f3");
    EXPECT_EQ(strlen(text), 44u);
}

// Pieces of any size give the digest of the whole, with the transform of the
// processor and the portable one alike.
TEST(Sha1, PiecesGiveTheDigestOfTheWhole) {
    std::mt19937 rng(180);
    std::vector<unsigned char> data(10000);
    for (auto &b : data)
        b = (unsigned char)rng();
    std::string whole = digest_text(data.data(), data.size());
    // The sizes lie around the 64-byte block, so pieces end just before, on and just after a block
    // boundary.
    for (size_t piece : {1u, 63u, 64u, 65u, 127u, 4096u}) {
        sha_ctx ctx;
        sha_digest d;
        char text[SHA_STRING_LEN];
        sha_init(&ctx);
        for (size_t pos = 0; pos < data.size(); pos += piece) {
            sha_update(&ctx, data.data() + pos, std::min(piece, data.size() - pos));
            // An empty update must leave the running state alone.
            sha_update(&ctx, data.data(), 0);
        }
        EXPECT_EQ(sha_to_string(sha_final(d, &ctx), text), whole) << "piece " << piece;
    }
    // The portable transform agrees block by block.
    uint32_t h1[5] = {1, 2, 3, 4, 5}, h2[5] = {1, 2, 3, 4, 5};
    sha_ctx ctx;
    sha_init(&ctx);
    // Both transforms start from the same made-up state. 150 whole blocks leave no partial block
    // waiting, so ctx.digest can be compared without sha_final.
    memcpy(ctx.digest, h1, sizeof h1);
    sha_update(&ctx, data.data(), 64 * 150);
    vdx::util::sha_transform_portable(h2, data.data(), 150);
    EXPECT_EQ(0, memcmp(ctx.digest, h2, sizeof h2));
}

TEST(Sha1, MatchesSha1sumOnRandomFiles) {
    if (!vdxtest::have_tool("sha1sum"))
        GTEST_SKIP() << "sha1sum not installed";
    vdxtest::TempDir dir;
    std::mt19937 rng(1);
    // Padding needs one byte plus an 8-byte length: 55 bytes just fill a block (55 + 9 = 64) and
    // 56 spill into another. 119 and 120 repeat this one block later.
    for (size_t size : {0u, 55u, 56u, 57u, 64u, 119u, 120u, 8191u, 8192u, 100001u, 3u << 20}) {
        std::vector<unsigned char> data(size);
        for (auto &b : data)
            b = (unsigned char)rng();
        std::string f = dir.file("d");
        ASSERT_TRUE(vdxtest::write_file(f, data.data(), size));
        // The first 40 characters are the digest; the file name column is cut off.
        std::string want = vdxtest::tool_output("sha1sum < '" + f + "'").substr(0, 40);

        EXPECT_EQ(plain_hex(digest_text(data.data(), size)), want) << size;

        FILE *s = fopen(f.c_str(), "rb");
        ASSERT_NE(s, nullptr);
        sha_ctx ctx;
        sha_digest d;
        char text[SHA_STRING_LEN];
        sha_init(&ctx);
        sha_update(&ctx, "junk before", 11); // the stream digest starts afresh
        EXPECT_EQ(sha_stream(&ctx, s, d), d);
        fclose(s);
        EXPECT_EQ(plain_hex(sha_to_string(d, text)), want) << size;
    }
}

} // namespace
