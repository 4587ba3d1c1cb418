// The backup-piece state and the prologue of a piece's save stream.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <unistd.h>
#include <vector>

#include "client/saverec.h"
#include "client/session.h"
#include "sbt/vdxsd.h"
#include "sbt_test_home.h"

using namespace vdx::savestream;
using namespace vdx::sbt;

namespace {

// Checks the prologue that opens a piece's save stream, word for word as written and again as read
// back, and then the state kept for an open piece. The prologue tests encode into memory with
// writeprologue, which takes the save-set id, offset and application id from the shared session
// record, so prime_session has to run before a write. They then damage, shorten or rebuild those
// bytes and give them to readprologue. The PieceState tests open pieces with vdxora_sd_init, which
// allows one at a time under handle 0 and replaces any piece still open.
constexpr uint32_t T = 0x5F5E1000;
// The four bytes all differ, so a word written in the wrong byte order cannot pass by chance.
constexpr uint32_t S = 0x00ABCDEF;

std::vector<uint32_t> words_of(const std::vector<char> &bytes) {
    // Bytes beyond the last whole word would be dropped without notice. That is fine here because
    // XDR output is a multiple of 4 bytes.
    std::vector<uint32_t> w(bytes.size() / 4);
    for (size_t i = 0; i < w.size(); i++) {
        // Copying avoids reading a word from an address that may not be aligned. XDR stores words
        // in big-endian order, hence the ntohl.
        uint32_t v;
        std::memcpy(&v, bytes.data() + 4 * i, 4);
        w[i] = ntohl(v);
    }
    return w;
}

// A session record as a started direct save leaves it: the 12 bytes of the
// stream's first three words already counted.
void prime_session(uint32_t savetime, uint32_t ssid, uint64_t written) {
    vdx_sc *sc = vdx_getsc();
    sc->sc_savetime = savetime;
    sc->sc_ssid = ssid;
    // This count becomes the offset in the file id, the second of its two words.
    sc->sc_written = written;
    sc->sc_appid = 25;
    sc->sc_sfstart = nullptr;
}

std::vector<char> write_prologue(const char *name, uint32_t savetime) {
    std::vector<char> buf(16384);
    XDR x;
    __zent_xdrmem_create(&x, buf.data(), static_cast<u_int>(buf.size()), XDR_ENCODE);
    EXPECT_EQ(writeprologue(&x, name, savetime), 0);
    // Cuts the buffer to the bytes actually encoded. The position has to be read before the stream
    // is destroyed.
    buf.resize(XDR_GETPOS(&x));
    XDR_DESTROY(&x);
    return buf;
}

int read_prologue(std::vector<char> bytes, long *magic) {
    XDR x;
    __zent_xdrmem_create(&x, bytes.data(), static_cast<u_int>(bytes.size()), XDR_DECODE);
    int rc = readprologue(&x, magic);
    XDR_DESTROY(&x);
    return rc;
}

std::vector<char> from_words(std::initializer_list<uint32_t> words) {
    std::vector<char> out;
    for (uint32_t w : words) {
        uint32_t be = htonl(w);
        out.insert(out.end(), reinterpret_cast<char *>(&be), reinterpret_cast<char *>(&be) + 4);
    }
    return out;
}

// The error log's path is computed once; each test has its own home.
class Prologue : public SbtHome {
  protected:
    void SetUp() override {
        SbtHome::SetUp();
        // Without this, the log path from an earlier test's home would still be in use, and
        // log_text would read the wrong file.
        _vdx_reset_errfnam();
    }
    std::string log_text() { return read_file(_vdx_geterrfnam()); }
};

TEST_F(Prologue, BytesOfAPieceStartWordForWord) {
    prime_session(T, S, 12);
    std::vector<uint32_t> w = words_of(write_prologue("0a1b2c3d_1_1", T));
    uint32_t name[3];
    // Twelve characters fill exactly three words, so this name needs no padding.
    std::memcpy(name, "0a1b2c3d_1_1", 12);
    const std::vector<uint32_t> want = {
        1,
        0x03175800,
        0, // more, stream magic, check flag
        1,
        0x03175800,
        0, // header: more, magic, reserved
        12,
        0,
        T,
        25, // id, size, save time, application id
        12,
        ntohl(name[0]),
        ntohl(name[1]),
        ntohl(name[2]),
        8,
        S,
        12, // file id: ssid, offset
        0,
        0x05281983,
        56, // no modules, UNIX attributes, their length
        1,
        0600,
        1,
        static_cast<uint32_t>(getuid()),
        static_cast<uint32_t>(getgid()),
        0,
        0,
        0,
        0,
        0,
        T,
        T,
        T, // size ... inode, three times
        0, // no extension
    };
    // That makes 34 words, or 136 bytes: the 124 that do not depend on the name plus its 12. The
    // attribute length 56 covers the last 14 words, including the one for no extension.
    EXPECT_EQ(w, want);
}

TEST_F(Prologue, NameLengthsPadToWords) {
    for (const std::string &name : std::vector<std::string>{
             "", "a", "abc", "abcd", std::string(63, 'x'), std::string(1024, 'y')}) {
        prime_session(T, S, 12);
        std::vector<char> bytes = write_prologue(name.c_str(), T);
        // The name is rounded up to a multiple of 4: "" gives 124 bytes, "a" and "abc" both give
        // 128, and 63 characters give 124 + 64 = 188.
        EXPECT_EQ(bytes.size(), 124 + ((name.size() + 3) & ~size_t{3})) << name.size();
        long magic = 0;
        EXPECT_EQ(read_prologue(bytes, &magic), 0) << name.size();
        EXPECT_EQ(magic, 0x03175800L);
    }
}

TEST_F(Prologue, BucketizedSessionIsRefused) {
    prime_session(T, S, 12);
    asm_state()->Force_magic1 = 1;
    std::vector<char> buf(1024);
    XDR x;
    __zent_xdrmem_create(&x, buf.data(), static_cast<u_int>(buf.size()), XDR_ENCODE);
    EXPECT_EQ(writeprologue(&x, "piece", T), -1);
    // The refusal has to come before the first word, so a refused piece leaves no partial prologue
    // in the stream.
    EXPECT_EQ(XDR_GETPOS(&x), 0u) << "nothing written";
    XDR_DESTROY(&x);
    // The flag lives in shared state and would make writeprologue refuse in later tests too.
    asm_state()->Force_magic1 = 0;
    EXPECT_NE(log_text().find("bucketized saves are not supported"), std::string::npos);
}

TEST_F(Prologue, FullStreamFailsEachStep) {
    prime_session(T, S, 12);
    const size_t whole = write_prologue("piece", T).size();
    // XDR writes in units of 4 bytes, so these sizes stop the encoder after each possible number
    // of whole words. "piece" takes 124 + 8 = 132 bytes, so room runs from 0 to 128.
    for (size_t room = 0; room < whole; room += 4) {
        // The extra byte keeps the vector from being empty when room is 0, so the stream still
        // gets a real address.
        std::vector<char> buf(room + 1);
        XDR x;
        __zent_xdrmem_create(&x, buf.data(), static_cast<u_int>(room), XDR_ENCODE);
        EXPECT_EQ(writeprologue(&x, "piece", T), -1) << room;
        XDR_DESTROY(&x);
    }
}

TEST_F(Prologue, ReaderRefusesWhatIsNotAPiece) {
    prime_session(T, S, 12);
    std::vector<char> good = write_prologue("piece", T);

    struct Case {
        const char *what;
        std::vector<char> bytes;
        long magic; // expected stored magic, 0 when none is read
        const char *log;
    };
    std::vector<char> false_first = good;
    // Byte 3 is the low byte of the first word and turns its 1 into 0.
    false_first[3] = 0;
    std::vector<char> magic64 = good;
    // Byte 7 is the low byte of the magic, so 0x03175800 becomes 0x03175803, which the log prints
    // in decimal as 51861507.
    magic64[7] = 0x03;
    // The fourth word is the header's own "more" flag. At 0 it says that no record follows.
    std::vector<char> header_end = from_words({1, 0x03175800, 0, 0});
    std::vector<char> wrong_kind = good;
    // The client-attributes kind is the word after the empty module list.
    size_t kind_off = 4 * 17;
    ASSERT_EQ(words_of(good)[17], 0x05281983u);
    wrong_kind[kind_off + 3] = 0x84;
    const std::vector<Case> cases = {
        {"empty", {}, 0, "invalid empty save stream"},
        {"no magic", from_words({1}), 0, "error decoding magic number"},
        {"bad magic", magic64, 0x03175803L, "bad magic number: 51861507"},
        {"no check flag", from_words({1, 0x03175800}), 0x03175800L, "error decoding check flag"},
        {"end header", header_end, 0x03175800L, "unexpected end of stream"},
        {"wrong kind", wrong_kind, 0x03175800L, "invalid save record type"},
    };
    for (const auto &c : cases) {
        long magic = 0;
        EXPECT_EQ(read_prologue(c.bytes, &magic), -1) << c.what;
        // The magic is handed back even when it is refused, so the caller can see what was found.
        EXPECT_EQ(magic, c.magic) << c.what;
        // The log grows from case to case, but each case looks for a text of its own, so an
        // earlier entry cannot satisfy a later one.
        EXPECT_NE(log_text().find(c.log), std::string::npos) << c.what;
    }
    // The first word is read but not judged.
    long magic = 0;
    EXPECT_EQ(read_prologue(false_first, &magic), 0);
    EXPECT_EQ(magic, 0x03175800L);
}

TEST_F(Prologue, EveryTruncationFails) {
    prime_session(T, S, 12);
    std::vector<char> good = write_prologue("0a1b2c3d_1_1", T);
    // Steps by single bytes, so cuts in the middle of a word are covered as well as cuts between
    // words.
    for (size_t len = 0; len < good.size(); len++) {
        std::vector<char> cut(good.begin(), good.begin() + static_cast<long>(len));
        long magic = 0;
        EXPECT_EQ(read_prologue(cut, &magic), -1) << len;
    }
}

TEST_F(Prologue, OlderWrappedHeaderIsRead) {
    saverec clr{};
    clr.sr_name = const_cast<char *>("old piece");
    clr.sr_catype = SR_CATTR_UNIX;
    std::vector<char> attrs(256);
    XDR m;
    // The attributes are an opaque byte string inside the record, so they are encoded into a
    // buffer of their own first.
    __zent_xdrmem_create(&m, attrs.data(), static_cast<u_int>(attrs.size()), XDR_ENCODE);
    unixattr ua;
    init_prologue_attrs(&ua, T);
    ASSERT_TRUE(xdr_unixattr(&m, &ua));
    clr.sr_cattr.clientattr_len = XDR_GETPOS(&m);
    clr.sr_cattr.clientattr_val = attrs.data();
    XDR_DESTROY(&m);
    ssaverec ssr{};
    // Packs the plain record into the older wrapped form. The body is allocated here and has to be
    // freed by this test once it has been encoded.
    ASSERT_TRUE(sr_clr_to_opq(&clr, &ssr));

    std::vector<char> buf(4096);
    XDR x;
    __zent_xdrmem_create(&x, buf.data(), static_cast<u_int>(buf.size()), XDR_ENCODE);
    bool_t more = TRUE, check = FALSE;
    // This magic tells the reader to expect a wrapped record after the same three opening words.
    long magic = 0x09265900L;
    ASSERT_TRUE(__zent_xdr_bool(&x, &more));
    ASSERT_TRUE(__zent_xdr_long(&x, &magic));
    ASSERT_TRUE(__zent_xdr_bool(&x, &check));
    ASSERT_TRUE(xdr_ssaverec(&x, &ssr));
    buf.resize(XDR_GETPOS(&x));
    XDR_DESTROY(&x);
    std::free(ssr.ssr_body.wrapclntrec_val);

    long got = 0;
    EXPECT_EQ(read_prologue(buf, &got), 0);
    EXPECT_EQ(got, 0x09265900L);
    // Without its last word the wrapped record is incomplete and must fail, just like a shortened
    // prologue of the newer form.
    buf.resize(buf.size() - 4);
    EXPECT_EQ(read_prologue(buf, &got), -1);
}

class PieceState : public Prologue {
  protected:
    void TearDown() override {
        // The open piece outlives the test object, so it is released here before the home
        // directory's own teardown. The switches are cleared because the next open would read
        // them.
        _vdx_sdfree(0);
        for (const char *v :
             {"VDX_CHECKSUM", "VDX_COMPRESSION", "VDX_ENCRYPTION", "VDX_KVN_BENCHMARK_1"})
            unsetenv(v);
        Prologue::TearDown();
    }
};

TEST_F(PieceState, HandlesAreValidOnlyWhileAPieceIsOpen) {
    EXPECT_EQ(_vdx_validsd(0), -1);
    EXPECT_EQ(_vdx_sdtovdxsd(0), nullptr);
    sbterr_t err{};
    vdxsd_t *sd = nullptr;
    ASSERT_EQ(vdxora_sd_init(&err, "p", 8192, VDXSD_WRITING, &sd), 0);
    ASSERT_NE(sd, nullptr);
    for (int h : {-1, 1, 2, 1000})
        EXPECT_EQ(_vdx_validsd(h), -1) << h;
    EXPECT_EQ(_vdx_validsd(0), 0);
    EXPECT_EQ(_vdx_sdtovdxsd(0), sd);
    // Freeing a handle that is not in use must leave the open piece alone.
    _vdx_sdfree(7); // ignored
    EXPECT_EQ(_vdx_validsd(0), 0);
    _vdx_sdfree(0);
    EXPECT_EQ(_vdx_validsd(0), -1);
}

TEST_F(PieceState, WritingAndReadingStatesAreLaidOut) {
    sbterr_t err{};
    vdxsd_t *sd = nullptr;
    ASSERT_EQ(vdxora_sd_init(&err, "w", 4096, VDXSD_WRITING, &sd), 0);
    EXPECT_EQ(sd->status, VDXSD_NEW);
    EXPECT_EQ(sd->sections, 1);
    EXPECT_STREQ(sd->name, "w");
    // The caller's data starts behind a reserved gap, so a header can be put in front of the block
    // without moving it.
    EXPECT_EQ(sd->payload, sd->wbuf + VDXSD_HEADROOM);
    EXPECT_EQ(sd->rlist.rl_chunks, nullptr);
    EXPECT_EQ(sd->section.fd, -1);
    EXPECT_EQ(sd->section.status, 3);
    EXPECT_EQ(sd->section.bucketless, 1);
    EXPECT_EQ(sd->benchfd, -1);
    std::memset(sd->payload, 0x5A, 4096); // the whole block fits after the headroom

    // A second open replaces the first.
    ASSERT_EQ(vdxora_sd_init(&err, "r", 512, VDXSD_READING, &sd), 0);
    EXPECT_EQ(sd->wbuf, nullptr);
    ASSERT_NE(sd->rlist.rl_chunks, nullptr);
    // A piece opened for reading has no write buffer, but it has a read list with a single range
    // starting at offset 0.
    EXPECT_EQ(sd->rlist.rl_chunks->rc_count, 1u);
    ASSERT_NE(sd->rlist.rl_chunks->rc_chunks, nullptr);
    EXPECT_EQ(sd->rlist.rl_chunks->rc_chunks->cl_offset, 0u);
    EXPECT_EQ(sd->rlist.rl_chunks->rc_next, nullptr);
}

TEST_F(PieceState, SwitchesAreOnOnlyForTrue) {
    struct Row {
        const char *value;
        int on;
    };
    // The whole value must be "true" in either case of letters, so "truex" and "1" both leave a
    // switch off.
    for (const Row &r : {Row{"true", 1}, Row{"TRUE", 1}, Row{"True", 1}, Row{"yes", 0}, Row{"1", 0},
                         Row{"", 0}, Row{"truex", 0}}) {
        setenv("VDX_COMPRESSION", r.value, 1);
        setenv("VDX_CHECKSUM", r.value, 1);
        setenv("VDX_ENCRYPTION", r.value, 1);
        sbterr_t err{};
        vdxsd_t *sd = nullptr;
        // The variables are read at each open, so no reset is needed between rows.
        ASSERT_EQ(vdxora_sd_init(&err, "p", 512, VDXSD_WRITING, &sd), 0);
        EXPECT_EQ(sd->compress, r.on) << r.value;
        EXPECT_EQ(sd->checksum, r.on) << r.value;
        EXPECT_EQ(sd->xlate, r.on) << r.value;
    }
}

TEST_F(PieceState, BenchmarkWritesGoToDevNullAndReadsAreRefused) {
    setenv("VDX_KVN_BENCHMARK_1", "true", 1);
    sbterr_t err{};
    vdxsd_t *sd = nullptr;
    ASSERT_EQ(vdxora_sd_init(&err, "b", 512, VDXSD_READING, &sd), 0);
    // Opening for reading succeeds by itself; it is the benchmark step that turns a reading piece
    // down.
    EXPECT_EQ(vdxora_benchmarks_init(&err, &sd), -1);
    EXPECT_EQ(err.sbterrcode, 7009);
    EXPECT_NE(log_text().find("KVN can't benchmark reads"), std::string::npos);

    err = {};
    ASSERT_EQ(vdxora_sd_init(&err, "b", 512, VDXSD_WRITING, &sd), 0);
    EXPECT_EQ(vdxora_benchmarks_init(&err, &sd), 0);
    ASSERT_GE(sd->benchfd, 0);
    std::string link = "/proc/self/fd/" + std::to_string(sd->benchfd);
    char target[64] = {};
    // readlink does not add a terminating null. The zeroed array and the size less one keep the
    // result a valid string.
    ASSERT_GT(readlink(link.c_str(), target, sizeof target - 1), 0);
    EXPECT_STREQ(target, "/dev/null");
    // Kept separately because the next open replaces the state that holds it.
    int fd = sd->benchfd;
    // A later open releases the leftover state, descriptor included.
    unsetenv("VDX_KVN_BENCHMARK_1");
    ASSERT_EQ(vdxora_sd_init(&err, "n", 512, VDXSD_WRITING, &sd), 0);
    EXPECT_EQ(vdxora_benchmarks_init(&err, &sd), 0);
    // F_GETFD gives -1 for a number that is not open, which shows that the earlier descriptor was
    // closed.
    EXPECT_EQ(fcntl(fd, F_GETFD), -1);
}

} // namespace
