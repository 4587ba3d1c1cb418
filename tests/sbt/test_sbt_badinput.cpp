// Bad input at the SBT entries: piece names and block sizes at and past their
// limits, garbage settings, calls out of order and blocks of another size
// than the piece's. Each ends with its code, through both interface
// versions, and nothing is written past the caller's context or record.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "sbt/sbt.h"
#include "sbt/sbtlookup.h"
#include "sbt_test_home.h"

#ifdef VDX_HAVE_STANDIN
#include "sbt_standin.h"
#endif

namespace {

constexpr size_t kCanary = 64;
constexpr unsigned char kFill = 0xA5;

// Oracle's context and 1.1 record, each followed by bytes nobody may touch.
struct Guarded {
    std::unique_ptr<unsigned char[]> mem{new unsigned char[SBT_CONTEXT_SIZE + kCanary]};
    std::unique_ptr<unsigned char[]> errmem{new unsigned char[sizeof(sbterr_t) + kCanary]};
    Guarded() {
        memset(mem.get(), 0, SBT_CONTEXT_SIZE);
        memset(mem.get() + SBT_CONTEXT_SIZE, kFill, kCanary);
        memset(errmem.get(), 0, sizeof(sbterr_t));
        memset(errmem.get() + sizeof(sbterr_t), kFill, kCanary);
    }
    sbtctx_t *ctx() { return reinterpret_cast<sbtctx_t *>(mem.get()); }
    sbterr_t *err() { return reinterpret_cast<sbterr_t *>(errmem.get()); }
    bool intact() const {
        for (size_t i = 0; i < kCanary; i++)
            if (mem[SBT_CONTEXT_SIZE + i] != kFill || errmem[sizeof(sbterr_t) + i] != kFill)
                return false;
        return true;
    }
};

class BadInput : public SbtHome {
  protected:
    void init20() { init_sbt20(g.ctx()); }
    // The 2.0 code and text sbterror reports; code 0 when none.
    std::pair<int, std::string> last_error() {
        int code = 0;
        char *native = nullptr, *utf8 = nullptr;
        if (sbterror(g.ctx(), 0, &code, &native, &utf8) != 0)
            return {0, ""};
        return {code, native != nullptr ? native : ""};
    }
    static std::string unwrapped(std::string s) {
        for (char &c : s)
            if (c == '\n')
                c = ' ';
        return s;
    }
    Guarded g;
};

struct OpenRow {
    const char *what;
    size_t name_len; // SIZE_MAX: no name at all
    size_t block;
    int code11;
    const char *text; // what the 2.0 message holds
};

// Without a server every open that gets past its checks fails on the
// server name (7009): the row shows which check stopped it.
const OpenRow kOpenRows[] = {
    {"no name", SIZE_MAX, 8192, 7012, "Sbtopen: bad filename"},
    {"empty name", 0, 8192, 7012, "Sbtopen: bad filename"},
    {"63 bytes", 63, 8192, 7009, "Sbtopen: could not determine server name"},
    {"64 bytes", 64, 8192, 7009, "Sbtopen: could not determine server name"},
    {"511 bytes", 511, 8192, 7009, "Sbtopen: could not determine server name"},
    {"512 bytes", 512, 8192, 7012, "Sbtopen: bad filename"},
    {"1025 bytes", 1025, 8192, 7012, "Sbtopen: bad filename"},
    {"64 KiB", 65536, 8192, 7012, "Sbtopen: bad filename"},
    {"block 0", 5, 0, 7003, "Sbtopen: bad block size: 0"},
    {"block 1", 5, 1, 7003, "Sbtopen: bad block size: 1"},
    {"block 511", 5, 511, 7003, "Sbtopen: bad block size: 511"},
    {"block 1000", 5, 1000, 7003, "Sbtopen: bad block size: 1000"},
    {"block 512", 5, 512, 7009, "Sbtopen: could not determine server name"},
    {"block 2 GiB", 5, size_t(1) << 31, 7003, "Sbtopen: bad block size: 2147483648"},
    {"block of all ones", 5, ~size_t(0), 7003, "Sbtopen: bad block size: 18446744073709551615"},
};

std::string name_of(const OpenRow &r) {
    return r.name_len == SIZE_MAX ? std::string() : std::string(r.name_len, 'n');
}

TEST_F(BadInput, OpenArgumentsThroughOneOne) {
    sbterr_t e = {0, 0};
    ASSERT_EQ(sbtinit(&e, nullptr, nullptr), 0);
    for (const OpenRow &r : kOpenRows) {
        std::string name = name_of(r);
        char *p = r.name_len == SIZE_MAX ? nullptr : name.data();
        for (unsigned long mode : {SBTOPEN_READ, SBTOPEN_WRITE, SBTOPEN_WRITE_ALT}) {
            *g.err() = {0, 0};
            EXPECT_EQ(sbtopen(g.err(), p, mode, r.block, nullptr), -1) << r.what;
            EXPECT_EQ(g.err()->sbterrcode, r.code11) << r.what << " mode " << mode;
            EXPECT_TRUE(g.intact()) << r.what;
        }
        EXPECT_NE(errlog_text().find(std::string("\n") + r.text + "\n"), std::string::npos)
            << r.what;
        // Nothing is left open by a refused open.
        *g.err() = {0, 0};
        char block[512];
        EXPECT_EQ(sbtwrite(g.err(), 0, block), -1);
        EXPECT_EQ(g.err()->sbterrcode, 7040) << r.what;
    }
}

TEST_F(BadInput, OpenArgumentsThroughTwoZero) {
    ASSERT_NO_FATAL_FAILURE(init20());
    for (const OpenRow &r : kOpenRows) {
        std::string name = name_of(r);
        char *p = r.name_len == SIZE_MAX ? nullptr : name.data();
        for (int restore = 0; restore < 2; restore++) {
            memset(g.ctx()->name, 'x', sizeof g.ctx()->name);
            int rc = restore ? sbtrestore(g.ctx(), 0, p, r.block)
                             : sbtbackup(g.ctx(), 0, p, nullptr, r.block, 0, 0, 0);
            EXPECT_EQ(rc, -1) << r.what;
            EXPECT_EQ(g.ctx()->handle, -1) << r.what;
            auto [code, text] = last_error();
            EXPECT_EQ(code, SBT_ERROR_MM) << r.what;
            EXPECT_EQ(unwrapped(text), r.text) << r.what;
            EXPECT_TRUE(g.intact()) << r.what;
            // The context keeps what fits of the name, always ended.
            if (p != nullptr) {
                size_t kept = strnlen(g.ctx()->name, sizeof g.ctx()->name);
                EXPECT_LT(kept, sizeof g.ctx()->name) << r.what;
                EXPECT_EQ(std::string(g.ctx()->name), name.substr(0, kept)) << r.what;
                EXPECT_EQ(kept, std::min(name.size(), sizeof g.ctx()->name - 1)) << r.what;
            }
        }
    }
}

// Item lists with unknown types, empty values and at once the end.
TEST_F(BadInput, ItemListsOfEveryShape) {
    sbterr_t e = {0, 0};
    sbtitem_t *out = nullptr;
    sbtitem_t odd[] = {
        {77, nullptr}, {SBTINIT_TRACE_NAME, nullptr}, {-5, &e}, {SBTINIT_END, nullptr}};
    EXPECT_EQ(sbtinit(&e, odd, &out), 0);
    ASSERT_NE(out, nullptr);
    EXPECT_EQ(out[0].type, SBTINIT_OUT_IDENTITY);
    sbtitem_t end_only[] = {{SBTINIT_END, &e}};
    EXPECT_EQ(sbtinit(&e, end_only, nullptr), 0);

    int level = 2;
    sbtitem_t items2[] = {{SBTINIT2_TRACE_LEVEL, nullptr}, {SBTINIT2_API_VERSION, nullptr},
                          {SBTINIT2_NOTIFY, nullptr},      {12345, &level},
                          {SBTINIT_END, &level}, // 1 does not end a 2.0 list
                          {SBTINIT2_END, nullptr}};
    g.ctx()->trace_level = 0;
    EXPECT_EQ(sbtinit2(g.ctx(), 0, items2), 0);
    EXPECT_EQ(g.ctx()->trace_level, 2) << "type 1 of a 2.0 list is the trace level";
    EXPECT_EQ(API_clnt_vsn, SBT_API_VERSION_11) << "an empty version item changes nothing";
    sbtitem_t end2[] = {{SBTINIT2_END, nullptr}};
    EXPECT_EQ(sbtinit2(g.ctx(), 0, end2), 0);
    EXPECT_EQ(sbtinit2(nullptr, 0, items2), 0);
    EXPECT_TRUE(g.intact());
    ASSERT_NO_FATAL_FAILURE(init20());

    // Piece-name arrays: none, empty, and names of every length.
    sbtitem_t *list = nullptr;
    EXPECT_EQ(sbtinfo2(g.ctx(), 0, nullptr, &list), -1);
    EXPECT_EQ(last_error().second, "sbtinfo2: NULL pointer passed in");
    char n[] = "p";
    char *names[] = {n, nullptr};
    EXPECT_EQ(sbtinfo2(g.ctx(), 0, names, nullptr), -1);
    EXPECT_EQ(last_error().first, SBT_ERROR_MM);
    char *none[] = {nullptr};
    EXPECT_EQ(sbtremove2(g.ctx(), 0, none), 0);
    EXPECT_EQ(sbtremove2(g.ctx(), 0, nullptr), 0);
    std::string huge(5000, 'h');
    char empty[] = "";
    char *odd_names[] = {empty, huge.data(), nullptr};
    EXPECT_EQ(sbtremove2(g.ctx(), 0, odd_names), -1);
    EXPECT_EQ(last_error().first, SBT_ERROR_MM);
    *g.err() = {0, 0};
    EXPECT_EQ(sbtinfo(g.err(), empty, nullptr), nullptr);
    EXPECT_EQ(g.err()->sbterrcode, 7095);
    EXPECT_EQ(sbtinfo(g.err(), huge.data(), nullptr), nullptr);
    EXPECT_EQ(g.err()->sbterrcode, 7092) << "no server to ask";
    EXPECT_TRUE(g.intact());
}

// Calls out of order with no piece open.
TEST_F(BadInput, CallsWithNoPieceOpen) {
    ASSERT_NO_FATAL_FAILURE(init20());
    char block[512] = {};
    struct Row {
        const char *what;
        std::function<int(sbterr_t *)> call;
        int code11;
        const char *text;
    };
    const Row rows[] = {
        {"write", [&](sbterr_t *e) { return sbtwrite(e, 0, block); }, 7040,
         "Sbtwrite: stream descriptor is invalid: 0"},
        {"write, handle 1", [&](sbterr_t *e) { return sbtwrite(e, 1, block); }, 7040,
         "Sbtwrite: stream descriptor is invalid: 1"},
        {"write, handle -1", [&](sbterr_t *e) { return sbtwrite(e, -1, block); }, 7040,
         "Sbtwrite: stream descriptor is invalid: -1"},
        {"read", [&](sbterr_t *e) { return sbtread(e, 0, block); }, 7060,
         "Sbtread: invalid backup file handle: 0"},
        {"read, handle 7", [&](sbterr_t *e) { return sbtread(e, 7, block); }, 7060,
         "Sbtread: invalid backup file handle: 7"},
        {"close", [&](sbterr_t *e) { return sbtclose(e, 0, 0); }, 7020,
         "Sbtclose: stream descriptor is invalid: 0"},
    };
    for (const Row &r : rows) {
        *g.err() = {0, 0};
        clean_errmsg();
        EXPECT_EQ(r.call(g.err()), -1) << r.what;
        EXPECT_EQ(g.err()->sbterrcode, r.code11) << r.what;
        EXPECT_EQ(errbuf_native, std::string(r.text)) << r.what;
        EXPECT_TRUE(g.intact()) << r.what;
    }
    // Through 2.0, the context's handle decides.
    g.ctx()->handle = 3;
    EXPECT_EQ(sbtwrite2(g.ctx(), 0, block), -1);
    EXPECT_EQ(
        last_error(),
        std::make_pair(SBT_ERROR_MM, std::string("Sbtwrite: stream descriptor is invalid: 3")));
    EXPECT_EQ(sbtread2(g.ctx(), 0, block), -1);
    EXPECT_EQ(last_error().second, "Sbtread: invalid backup file handle: 3");
    EXPECT_EQ(sbtclose2(g.ctx(), 0), -1);
    EXPECT_EQ(last_error().second, "Sbtclose: stream descriptor is invalid: 3");
    EXPECT_TRUE(g.intact());
}

#ifdef VDX_HAVE_STANDIN

// Blocks of a piece: generated bytes that differ from block to block.
std::vector<char> piece_bytes(size_t n, unsigned seed) {
    std::vector<char> out(n);
    uint64_t x = 0x9E3779B97F4A7C15ull * (seed + 1);
    for (size_t i = 0; i < n; i++) {
        x ^= x << 13;
        x ^= x >> 7;
        x ^= x << 17;
        out[i] = static_cast<char>(x >> 24);
    }
    return out;
}

class BadInputStandin : public WithStandin<BadInput> {
  protected:
    void SetUp() override {
        WithStandin<BadInput>::SetUp();
        sbt_lookup_reset_for_tests();
    }
    // Backs the bytes up in blocks of bs through 2.0, each block in a heap
    // buffer of exactly bs bytes; the result of the close (or of the first
    // failure).
    int backup(const std::string &name, const std::vector<char> &bytes, size_t bs,
               unsigned copy = 0) {
        std::string n = name;
        if (sbtbackup(g.ctx(), 0, n.data(), nullptr, bs, 0, copy, 0) != 0)
            return -1;
        for (size_t off = 0; off < bytes.size(); off += bs) {
            std::unique_ptr<char[]> b(new char[bs]);
            memcpy(b.get(), bytes.data() + off, bs);
            if (sbtwrite2(g.ctx(), 0, b.get()) != 0) {
                sbtclose2(g.ctx(), 0);
                return -1;
            }
        }
        return sbtclose2(g.ctx(), 0);
    }
    // Restores in blocks of bs: the bytes of the whole blocks read, and the
    // 2.0 code the reads ended with (-1 when the open failed).
    std::vector<char> restore(const std::string &name, size_t bs, int *code) {
        std::vector<char> got;
        std::string n = name;
        *code = -1;
        if (sbtrestore(g.ctx(), 0, n.data(), bs) != 0)
            return got;
        for (;;) {
            std::unique_ptr<char[]> b(new char[bs]);
            if (sbtread2(g.ctx(), 0, b.get()) != 0)
                break;
            got.insert(got.end(), b.get(), b.get() + bs);
        }
        *code = last_error().first;
        EXPECT_EQ(sbtclose2(g.ctx(), 0), 0) << name;
        return got;
    }
    bool exists(const std::string &name) {
        unsigned long id = 0;
        bool found = getssinfo(name.c_str(), "localhost", nullptr, nullptr, &id, 0) == SSINFO_FOUND;
        mmdb_server(nullptr);
        return found;
    }
};

// Names at the limits of the media database (63, 64) and of the context
// (511) make whole pieces; 512 and more are refused before the server is
// asked anything.
TEST_F(BadInputStandin, NameLengthsAtTheirLimits) {
    ASSERT_NO_FATAL_FAILURE(start({"--index-entries", "Yes"}));
    ASSERT_NO_FATAL_FAILURE(init20());
    const std::vector<char> data = piece_bytes(3 * 8192, 1);
    for (size_t len : {size_t(1), size_t(63), size_t(64), size_t(511)}) {
        std::string name(len, 'a' + static_cast<char>(len % 26));
        ASSERT_EQ(backup(name, data, 8192), 0) << len << ": " << last_error().second;
        int code = 0;
        EXPECT_EQ(restore(name, 8192, &code), data) << len;
        EXPECT_EQ(code, SBT_ERROR_EOF) << len;
        char *names[] = {name.data(), nullptr};
        sbtitem_t *list = nullptr;
        ASSERT_EQ(sbtinfo2(g.ctx(), 0, names, &list), 0) << len;
        EXPECT_EQ(list[1].type, SBTBFINFO_METHOD) << len << ": listed";
        EXPECT_EQ(sbtremove2(g.ctx(), 0, names), 0) << len;
        EXPECT_FALSE(exists(name)) << len;
        EXPECT_TRUE(g.intact()) << len;
    }
    for (size_t len : {size_t(512), size_t(1025), size_t(100000)}) {
        std::string name(len, 'z');
        EXPECT_EQ(backup(name, data, 8192), -1) << len;
        EXPECT_EQ(unwrapped(last_error().second), "Sbtopen: bad filename") << len;
        EXPECT_FALSE(exists(name.substr(0, 511))) << len;
        // Asked about or removed, such a name is simply not there.
        char *names[] = {name.data(), nullptr};
        sbtitem_t *list = nullptr;
        ASSERT_EQ(sbtinfo2(g.ctx(), 0, names, &list), 0) << len;
        EXPECT_EQ(list[0].type, SBTBFINFO_NAME);
        EXPECT_EQ(list[1].type, SBTBFINFO_NOTFOUND) << len;
        EXPECT_EQ(list[2].type, SBTBFINFO_END) << len;
        EXPECT_EQ(sbtremove2(g.ctx(), 0, names), 0) << len;
        *g.err() = {0, 0};
        EXPECT_EQ(sbtinfo(g.err(), name.data(), nullptr), nullptr);
        EXPECT_EQ(g.err()->sbterrcode, 7090) << len;
        EXPECT_TRUE(g.intact()) << len;
    }
}

struct EnvRow {
    const char *what;
    std::vector<std::pair<const char *, const char *>> env;
    unsigned copy;
    const char *text; // the start of the 2.0 message
};

TEST_F(BadInputStandin, GarbageSettingsAreRefusedBeforeAnyData) {
    ASSERT_NO_FATAL_FAILURE(start());
    ASSERT_NO_FATAL_FAILURE(init20());
    const EnvRow rows[] = {
        {"expiry not a date",
         {{"VDX_SAVESET_EXPIRATION", "when pigs fly"}},
         0,
         "Sbtopen: invalid expiration time: when pigs fly"},
        {"expiry of binary bytes",
         {{"VDX_SAVESET_EXPIRATION", "\x01\x02\xff"}},
         0,
         "Sbtopen: invalid expiration time: "},
        {"expiry in the past",
         {{"VDX_SAVESET_EXPIRATION", "1/1/2001"}},
         0,
         "Sbtopen: expiration time 1/1/2001 not in future"},
        {"copy 1 without a pool",
         {},
         1,
         "Sbtopen: unable to start save session with server localhost: "
         "VDX_DATA_VOLUME_POOL  is not set"},
        {"copy 3 with the first pool only",
         {{"VDX_DATA_VOLUME_POOL", "Default"}},
         3,
         "Sbtopen: unable to start save session with server localhost: "
         "VDX_DATA_VOLUME_POOL2 is not set"},
        {"copy 9",
         {{"VDX_DATA_VOLUME_POOL", "Default"}},
         9,
         "Sbtopen: unable to start save session with server localhost: "
         "VDX_DATA_VOLUME_POOL8 is not set"},
    };
    const std::vector<char> data = piece_bytes(8192, 2);
    for (const EnvRow &r : rows) {
        for (auto &[k, v] : r.env)
            setenv(k, v, 1);
        std::string name = std::string("env_") + std::to_string(&r - rows);
        EXPECT_EQ(backup(name, data, 8192, r.copy), -1) << r.what;
        auto [code, text] = last_error();
        EXPECT_EQ(code, SBT_ERROR_MM) << r.what;
        EXPECT_EQ(unwrapped(text).rfind(r.text, 0), 0u) << r.what << ": " << text;
        EXPECT_FALSE(exists(name)) << r.what;
        for (auto &[k, v] : r.env)
            unsetenv(k);
    }
    // Switches that do not say "true", and an obfuscation word that is not
    // one, change nothing the restore needs to know.
    setenv("VDX_COMPRESSION", "yes", 1);
    setenv("VDX_CHECKSUM", "1", 1);
    setenv("VDX_NO_BUSY_ERRORS", "\xff", 1);
    setenv("VDX_ENCRYPTION", "TRUE", 1);
    setenv("VDX_ENCRYPTION_KEY", "not hex", 1);
    ASSERT_EQ(backup("switches", data, 8192), 0) << last_error().second;
    unsetenv("VDX_ENCRYPTION_KEY");
    int code = 0;
    EXPECT_EQ(restore("switches", 8192, &code), data);
    EXPECT_EQ(code, SBT_ERROR_EOF);
    EXPECT_TRUE(g.intact());
}

// A piece read back in blocks of another size: whole blocks only; a stream
// that ends inside a block is a failure, never a short block.
TEST_F(BadInputStandin, RestoreInBlocksOfAnotherSize) {
    ASSERT_NO_FATAL_FAILURE(start());
    ASSERT_NO_FATAL_FAILURE(init20());
    const std::vector<char> data = piece_bytes(3 * 8192, 3);
    ASSERT_EQ(backup("sized", data, 8192), 0) << last_error().second;
    struct Row {
        size_t bs;
        size_t whole; // bytes that come back
        int code;
    };
    for (const Row &r :
         {Row{512, data.size(), SBT_ERROR_EOF}, Row{4096, data.size(), SBT_ERROR_EOF},
          Row{3 * 8192, data.size(), SBT_ERROR_EOF}, Row{16384, 16384, SBT_ERROR_MM},
          Row{4 * 8192, 0, SBT_ERROR_MM}, Row{1 << 20, 0, SBT_ERROR_MM}}) {
        int code = 0;
        std::vector<char> got = restore("sized", r.bs, &code);
        EXPECT_EQ(got.size(), r.whole) << r.bs;
        EXPECT_TRUE(std::equal(got.begin(), got.end(), data.begin())) << r.bs;
        EXPECT_EQ(code, r.code) << r.bs;
    }
    EXPECT_TRUE(g.intact());
}

// Calls out of order around open pieces; the piece stays usable after each.
TEST_F(BadInputStandin, CallsOutOfOrderAroundAnOpenPiece) {
    ASSERT_NO_FATAL_FAILURE(start());
    ASSERT_NO_FATAL_FAILURE(init20());
    const std::vector<char> data = piece_bytes(2 * 8192, 4);
    std::string name = "order";
    ASSERT_EQ(sbtbackup(g.ctx(), 0, name.data(), nullptr, 8192, 0, 0, 0), 0);
    std::unique_ptr<char[]> b(new char[8192]);
    EXPECT_EQ(sbtread2(g.ctx(), 0, b.get()), -1);
    EXPECT_EQ(last_error().second, "Sbtread: order not open for reading");
    EXPECT_EQ(sbtwrite2(g.ctx(), 0, nullptr), -1);
    EXPECT_EQ(last_error().second, "Sbtwrite: invalid NULL block");
    memcpy(b.get(), data.data(), 8192);
    EXPECT_EQ(sbtwrite2(g.ctx(), 0, b.get()), 0);
    memcpy(b.get(), data.data() + 8192, 8192);
    EXPECT_EQ(sbtwrite2(g.ctx(), 0, b.get()), 0);
    EXPECT_EQ(sbtclose2(g.ctx(), 0), 0);
    EXPECT_EQ(sbtclose2(g.ctx(), 0), -1);
    EXPECT_EQ(last_error().second, "Sbtclose: stream descriptor is invalid: 0");

    ASSERT_EQ(sbtrestore(g.ctx(), 0, name.data(), 8192), 0);
    EXPECT_EQ(sbtwrite2(g.ctx(), 0, b.get()), -1);
    EXPECT_EQ(last_error().second, "Sbtwrite: not open for writing");
    EXPECT_EQ(sbtread2(g.ctx(), 0, nullptr), -1);
    EXPECT_EQ(last_error().second, "Sbtread: invalid NULL block");
    std::vector<char> got;
    while (sbtread2(g.ctx(), 0, b.get()) == 0)
        got.insert(got.end(), b.get(), b.get() + 8192);
    EXPECT_EQ(got, data);
    EXPECT_EQ(last_error().first, SBT_ERROR_EOF);
    // A read after the end: 7063 in the 1.1 record, an error for sbterror.
    *g.err() = {0, 0};
    EXPECT_EQ(sbtread(g.err(), 0, b.get()), -1);
    EXPECT_EQ(g.err()->sbterrcode, 7063);
    EXPECT_EQ(sbtread2(g.ctx(), 0, b.get()), -1);
    EXPECT_EQ(last_error().first, SBT_ERROR_MM);
    EXPECT_EQ(sbtclose2(g.ctx(), 0), 0);
    EXPECT_TRUE(g.intact());
}

// A failed open leaves no piece: closing it with the removal flag must not
// remove the piece of that name that was there before.
TEST_F(BadInputStandin, RemovingCloseAfterAFailedOpenKeepsThePiece) {
    ASSERT_NO_FATAL_FAILURE(start({"--index-entries", "Yes"}));
    ASSERT_NO_FATAL_FAILURE(init20());
    const std::vector<char> data = piece_bytes(8192, 5);
    std::string keep(511, 'k');
    ASSERT_EQ(backup(keep, data, 8192), 0);
    ASSERT_EQ(backup("kept", data, 8192), 0);
    ASSERT_TRUE(exists(keep));

    // The piece exists: 7503, and the removing close removes nothing.
    std::string n = "kept";
    EXPECT_EQ(sbtbackup(g.ctx(), 0, n.data(), nullptr, 8192, 0, 0, 0), -1);
    EXPECT_EQ(last_error().first, SBT_ERROR_EXISTS);
    EXPECT_EQ(sbtclose2(g.ctx(), SBTCLOSE2_REMOVE), -1);
    EXPECT_TRUE(exists("kept"));

    // A name too long for the context is refused; the context holds its
    // first 511 bytes, which name the other piece.
    std::string longer = keep + "more";
    EXPECT_EQ(sbtbackup(g.ctx(), 0, longer.data(), nullptr, 8192, 0, 0, 0), -1);
    EXPECT_EQ(sbtclose2(g.ctx(), SBTCLOSE2_REMOVE), -1);
    EXPECT_TRUE(exists(keep));

    // A piece just written and closed with the flag goes.
    std::string fresh = "fresh";
    ASSERT_EQ(sbtbackup(g.ctx(), 0, fresh.data(), nullptr, 8192, 0, 0, 0), 0);
    std::unique_ptr<char[]> b(new char[8192]);
    memcpy(b.get(), data.data(), 8192);
    ASSERT_EQ(sbtwrite2(g.ctx(), 0, b.get()), 0);
    EXPECT_EQ(sbtclose2(g.ctx(), SBTCLOSE2_REMOVE), 0);
    EXPECT_FALSE(exists("fresh"));
    EXPECT_TRUE(g.intact());
}

// An open while a piece is open gives the first one up (its save is dropped,
// never committed by this library) and the new piece goes through whole.
TEST_F(BadInputStandin, OpenWhileAPieceIsOpen) {
    // Through the chunk areas: the retrieve given up holds a mapped area.
    ASSERT_NO_FATAL_FAILURE(start({"--immediate", "Yes"}));
    ASSERT_NO_FATAL_FAILURE(init20());
    const std::vector<char> data = piece_bytes(2 * 8192, 6);
    std::string first = "first", second = "second";
    ASSERT_EQ(sbtbackup(g.ctx(), 0, first.data(), nullptr, 8192, 0, 0, 0), 0);
    std::unique_ptr<char[]> b(new char[8192]);
    memcpy(b.get(), data.data(), 8192);
    ASSERT_EQ(sbtwrite2(g.ctx(), 0, b.get()), 0);
    ASSERT_EQ(backup(second, data, 8192), 0) << last_error().second;
    EXPECT_NE(errlog_text().find("Sbtopen: backup piece first was not closed: abandoned"),
              std::string::npos);
    EXPECT_FALSE(exists("first"));
    int code = 0;
    EXPECT_EQ(restore(second, 8192, &code), data);
    EXPECT_EQ(code, SBT_ERROR_EOF);

    // A restore given up half way: the next restore reads from the start.
    ASSERT_EQ(sbtrestore(g.ctx(), 0, second.data(), 8192), 0);
    ASSERT_EQ(sbtread2(g.ctx(), 0, b.get()), 0);
    EXPECT_EQ(restore(second, 8192, &code), data);
    EXPECT_EQ(code, SBT_ERROR_EOF);
    EXPECT_TRUE(g.intact());
}

// Pieces of one client saved within the same second share a save time: each
// restore still gets its own piece's bytes.
TEST_F(BadInputStandin, PiecesOfTheSameSecondRestoreApart) {
    ASSERT_NO_FATAL_FAILURE(start());
    ASSERT_NO_FATAL_FAILURE(init20());
    const std::vector<char> a = piece_bytes(8192, 7), b = piece_bytes(8192, 8);
    ASSERT_EQ(backup("same_a", a, 8192), 0);
    ASSERT_EQ(backup("same_b", b, 8192), 0);
    int code = 0;
    EXPECT_EQ(restore("same_b", 8192, &code), b);
    EXPECT_EQ(restore("same_a", 8192, &code), a);
}

#endif

} // namespace
