// Name lists, amounts of data, canonical paths, the helper-program search and
// the lending reader of counted byte strings.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <random>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "client/names.h"
#include "util/path_int.h"
#include "rpc/xdr_rec.h"
#include "client/test_xbsa_ref.h"
#include "util/path.h"
#include "util/print.h"

namespace {

// --- name lists ---

idasm *make(std::initializer_list<const char *> names) {
    // tail is the address of the link to fill next, so names are appended in order and the first
    // needs no special case. No names gives a null list.
    idasm *head = nullptr, **tail = &head;
    for (const char *n : names) {
        *tail = idalloc(n);
        tail = &(*tail)->next;
    }
    return head;
}

TEST(Names, ListsCopyCompareAndPrint) {
    idasm *a = make({"uasm", "-s", "*.dbf"});
    idasm *b = iddup(a);
    ASSERT_NE(b, nullptr);
    // Every node and every name must have an address of its own; otherwise freeing both lists at
    // the end would release the same memory twice.
    for (idasm *x = a, *y = b; x; x = x->next, y = y->next) {
        EXPECT_NE(x, y);
        EXPECT_NE(x->name, y->name); // own copies
        EXPECT_STREQ(x->name, y->name);
    }
    EXPECT_TRUE(ideq(a, b));
    EXPECT_TRUE(ideq(nullptr, nullptr));
    EXPECT_EQ(iddup(nullptr), nullptr);

    // The rows cover an equal list, one that ends early, one that goes on longer, one differing
    // only in letter case, and an empty one.
    struct {
        std::initializer_list<const char *> other;
        bool eq;
    } cases[] = {{{"uasm", "-s", "*.dbf"}, true},
                 {{"uasm", "-s"}, false},
                 {{"uasm", "-s", "*.dbf", "x"}, false},
                 {{"uasm", "-S", "*.dbf"}, false},
                 {{}, false}};
    for (auto &c : cases) {
        idasm *o = make(c.other);
        EXPECT_EQ(ideq(a, o) != 0, c.eq);
        // Compared in both orders, so that the shorter list stands once on each side.
        EXPECT_EQ(ideq(o, a) != 0, c.eq);
        idlistfree(o);
    }

    testing::internal::CaptureStderr();
    idlistprint(a);
    fflush(stderr);
    // Each name is followed by one blank, the last included, and there is no newline.
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "uasm -s *.dbf ");
    idlistfree(a);
    idlistfree(b);
    idlistfree(nullptr);
}

// --- amounts ---

TEST(Names, AmountOfKilobytes) {
    const struct {
        // Amounts in KB with decimal steps of 1000. Below 10 MB one decimal is shown, rounded half
        // up: 1949 gives 1.9 and 1950 gives 2.0. From 9950 the decimal is dropped. MB is kept up
        // to 9999000, and one more KB moves the text to GB.
        uint32_t k;
        const char *text;
    } cases[] = {
        {0, "0 KB"},          {999, "999 KB"},          {1000, "1.0 MB"},     {1949, "1.9 MB"},
        {1950, "2.0 MB"},     {9949, "9.9 MB"},         {9950, "10 MB"},      {123456, "123 MB"},
        {9999000, "9999 MB"}, {9999001, "10 GB"},       {2500000, "2500 MB"}, {10499999, "10 GB"},
        {10500000, "11 GB"},  {4294967295u, "4295 GB"},
    };
    for (auto &c : cases) {
        char buf[VDX_AMOUNT_SIZE];
        EXPECT_EQ(vdx_amount(c.k, buf), buf);
        EXPECT_STREQ(buf, c.text) << c.k;
    }
}

TEST(Names, AmountOfBytes) {
    const struct {
        // Counts from 1 to 999 are shown in bytes. Above that the count becomes KB of 1024 bytes,
        // rounded up, so 1025 gives 2 KB, while the steps from KB on are decimal: 1024000 bytes
        // are 1000 KB, shown as 1.0 MB.
        zt_uint64_t n;
        const char *text;
    } cases[] = {
        {0, "0 KB"},
        {1, "1  B"},
        {999, "999  B"},
        {1000, "1 KB"},
        {1024, "1 KB"},
        {1025, "2 KB"},
        {1024000, "1.0 MB"},
        // Above 4 TB the size is kept, and the top of the range does not wrap.
        {5000000000000ull, "4883 GB"},
        {~0ull, "18014398509 GB"},
    };
    for (auto &c : cases) {
        char buf[VDX_AMOUNT_SIZE];
        EXPECT_EQ(vdx_amount_bytes(c.n, buf), buf);
        EXPECT_STREQ(buf, c.text) << c.n;
    }
}

TEST(Names, ParseAmount) {
    const struct {
        // The result is in KB with decimal units, so 2.5G is 2500000. Digits need a unit, yet
        // blanks or a unit alone count as 0. Up to four fraction digits are taken and half a KB
        // rounds up: 1.2345M is 1234.5, giving 1235. The result must fit in 32 bits, so 4.2949T
        // passes and 4.295T, which is 4295000000, fails.
        const char *text;
        int ok;
        uint32_t k;
    } cases[] = {
        {"2.5G", 1, 2500000},
        {"10MB", 1, 10000},
        {" 7k", 1, 7},
        {"\t 7 Kb", 1, 7},
        {"7 K b", 0, 0},
        {"", 1, 0},
        {"   ", 1, 0},
        {"1T", 1, 1000000000},
        {"4T", 1, 4000000000u},
        {"4294967295K", 1, 4294967295u},
        {"4294967296K", 0, 0},
        {"4.294967295T", 0, 0}, // five and more fraction digits
        {"4.2949T", 1, 4294900000u},
        {"4.295T", 0, 0},
        {"1.5k", 1, 2},
        {"1.25M", 1, 1250},
        {"1.2345M", 1, 1235},
        {"0.0001G", 1, 100},
        {"1.23456M", 0, 0},
        {"1.M", 0, 0},
        {"100", 0, 0},
        {"5000T", 0, 0},
        {"b", 1, 0},
        {"B", 1, 0},
        {"K", 1, 0},
        {"12X", 0, 0},
        {"-5K", 0, 0},
        {"+5K", 0, 0},
        {"1 2K", 0, 0},
        {"99999999999999999999999999K", 0, 0},
        {"5kk", 0, 0},
        {"2g", 1, 2000000},
        {"3mb", 1, 3000},
    };
    for (auto &c : cases) {
        uint32_t k = 12345;
        EXPECT_EQ(vdx_parse_amount(c.text, &k), c.ok) << "'" << c.text << "'";
        // The output is compared only after success; what a failed call leaves in k is not part of
        // this test.
        if (c.ok) {
            EXPECT_EQ(k, c.k) << "'" << c.text << "'";
        }
    }
    // Only the first 127 characters count: the unit beyond them is not seen.
    std::string longtext = std::string(126, ' ') + "1K";
    uint32_t k;
    // The text has 128 characters, with the unit as the last. It still parses, because the leading
    // blanks do not use up the 127.
    EXPECT_EQ(vdx_parse_amount(longtext.c_str(), &k), 1); // blanks are skipped first
    EXPECT_EQ(k, 1u);
    // Here the blanks follow the digit, so they do count. The K is character 128 and gets cut off,
    // which leaves a number without a unit.
    std::string far = "1" + std::string(126, ' ') + "K"; // 128 characters
    EXPECT_EQ(vdx_parse_amount(far.c_str(), &k), 0);
    // Takes off the K and one blank, so that the K added again lands at position 127.
    far.pop_back();
    far.pop_back();
    far += "K"; // 127: the unit is inside the copy
    EXPECT_EQ(vdx_parse_amount(far.c_str(), &k), 1);
    EXPECT_EQ(k, 1u);
}

// --- canonical paths ---

TEST(Names, CanonTable) {
    const struct {
        // The rows pair a path with its canonical form. An extra ".." at the root stays at the
        // root, names such as "..b" and "..." are ordinary, and a relative path comes back
        // unchanged. In "/a/b/c/../../d" the two steps up drop c and b, which leaves "/a/d".
        const char *in, *out;
    } cases[] = {
        {"//a//b/./c/../", "/a/b"},
        {"/..", "/"},
        {"/../a", "/a"},
        {"/", "/"},
        {"///", "/"},
        {"/a/b/../../..", "/"},
        {"/a/./././b", "/a/b"},
        {"/a/..b/.c", "/a/..b/.c"},
        {"/...", "/..."},
        {"/a/b/c/../../d", "/a/d"},
        {"/.", "/"},
        {"/a/", "/a"},
        {"relative/./x", "relative/./x"},
    };
    for (auto &c : cases) {
        char buf[256];
        // The return value is the input pointer, not the buffer, so a caller has to read the
        // result from its second argument.
        EXPECT_EQ(canon(c.in, buf), c.in);
        EXPECT_STREQ(buf, c.out) << c.in;
        // In place.
        std::string same = c.in;
        // Source and destination are the same storage here. No result in the table is longer than
        // its input, so the string has room for it.
        canon(same.data(), same.data());
        EXPECT_STREQ(same.c_str(), c.out) << c.in;
    }
}

TEST(Names, CanonAgreesWithRealpathNoSymlinks) {
    // coreutils' textual resolution (realpath -m -s) of random absolute paths.
    if (system("realpath -m -s / >/dev/null 2>&1") != 0)
        GTEST_SKIP() << "realpath (coreutils) is not available";
    // The fixed seed gives the same 400 paths on each run, so a failure can be repeated.
    std::mt19937 rng(7);
    // Besides plain names the parts include the two special ones, an empty one that yields doubled
    // slashes, and "..." and "c.d", whose dots must not be taken for steps.
    const char *parts[] = {"a", "bb", ".", "..", "", "c.d", "..."};
    std::vector<std::string> paths;
    for (int i = 0; i < 400; i++) {
        std::string p;
        int n = 1 + rng() % 7;
        for (int j = 0; j < n; j++)
            p += std::string("/") + parts[rng() % 7];
        if (rng() % 3 == 0)
            p += "/";
        if (p.rfind("//", 0) == 0)
            p = "/" + p.substr(2); // a leading "//" is left to the system
        paths.push_back(p);
    }
    char tmpl[] = "/tmp/canonXXXXXX";
    const char *base = getenv("VDX_TEST_TMP");
    std::string file = std::string(base ? base : "/tmp") + "/canon_paths";
    if (base)
        mkdir(base, 0755);
    (void)tmpl;
    // xargs splits at newlines only and passes the paths as arguments, so a few processes serve
    // all of them instead of one for each path.
    std::string cmd = "xargs -d '\\n' realpath -m -s --";
    FILE *in = fopen(file.c_str(), "w");
    ASSERT_NE(in, nullptr);
    for (auto &p : paths)
        fprintf(in, "%s\n", p.c_str());
    // Closing the file flushes it, which must happen before the shell command below reads it.
    fclose(in);
    FILE *out = popen((cmd + " < '" + file + "'").c_str(), "r");
    ASSERT_NE(out, nullptr);
    char line[4096];
    for (auto &p : paths) {
        // realpath prints one line for each argument in the order given, so line and path stay in
        // step without any matching.
        ASSERT_NE(fgets(line, sizeof line, out), nullptr);
        line[strcspn(line, "\n")] = '\0';
        char buf[4096];
        canon(p.c_str(), buf);
        EXPECT_STREQ(buf, line) << p;
    }
    pclose(out);
    unlink(file.c_str());
}

// --- helper programs ---

class ExecPath : public testing::Test {
  protected:
    void SetUp() override {
        const char *base = getenv("VDX_TEST_TMP");
        std::string root = base ? base : (getenv("TMPDIR") ? getenv("TMPDIR") : "/tmp");
        mkdir(root.c_str(), 0755);
        std::string tmpl = root + "/execpathXXXXXX";
        // mkdtemp replaces the X characters inside the string's own storage, so tmpl holds the
        // real name only after this call.
        ASSERT_NE(mkdtemp(tmpl.data()), nullptr);
        dir_ = tmpl;
        // <dir>/inst/bin/prog is the running program.
        mk("/inst");
        mk("/inst/bin");
        mk("/inst/lib");
        mk("/inst/lib/vdx");
        mk("/inst/sbin");
        file("/inst/bin/prog", 0755);
        // The origin is kept between calls, so an earlier one is dropped before find_origin is
        // given this test's program. The program file has to exist by then.
        vdx::util::find_origin_reset();
        ASSERT_NE(find_origin((dir_ + "/inst/bin/prog").c_str()), nullptr);
    }
    void TearDown() override {
        // Drops the origin before its directory is removed, so that no later test searches a tree
        // that is gone.
        vdx::util::find_origin_reset();
        std::string cmd = "rm -rf '" + dir_ + "'";
        (void)!system(cmd.c_str());
    }
    // Creates one level only, so parents must be made before their children, as SetUp does.
    void mk(const std::string &rel) { ASSERT_EQ(mkdir((dir_ + rel).c_str(), 0755), 0); }
    void file(const std::string &rel, mode_t mode) {
        int fd = open((dir_ + rel).c_str(), O_CREAT | O_WRONLY, mode);
        ASSERT_GE(fd, 0);
        close(fd);
        // The mode given to open is reduced by the process's umask, so the exact bits are set
        // again here. The search depends on the execute bit.
        chmod((dir_ + rel).c_str(), mode);
    }
    // Resolves symbolic links in the temporary directory's own path, so that expected names can be
    // compared with what execpath reports. A path that does not exist gives an empty string.
    std::string real(const std::string &rel) {
        char *r = realpath((dir_ + rel).c_str(), nullptr);
        std::string s = r ? r : "";
        free(r);
        return s;
    }
    std::string dir_;
};

// Helpers are added from the last place searched to the first, so each new file must win over
// those already there. Adding them the other way round would not show the order.
TEST_F(ExecPath, FindsHelpersInOrder) {
    char buf[1024];
    // Nowhere: the name comes back, also in the buffer.
    EXPECT_STREQ(execpath("helper", buf, sizeof buf), "helper");
    EXPECT_STREQ(buf, "helper");
    // A file that is not executable does not count.
    file("/inst/sbin/helper", 0644);
    // The file exists now but has mode 0644, so the search must pass it by and still give back the
    // bare name.
    EXPECT_STREQ(execpath("helper", buf, sizeof buf), "helper");
    // ../sbin, then ../lib/vdx (earlier in the order), then next to the program.
    chmod((dir_ + "/inst/sbin/helper").c_str(), 0755);
    // Success is told by the returned pointer being the buffer itself; when nothing is found, the
    // name is returned instead.
    EXPECT_EQ(execpath("helper", buf, sizeof buf), buf);
    EXPECT_EQ(std::string(buf), real("/inst/sbin/helper"));
    file("/inst/lib/vdx/helper", 0755);
    EXPECT_EQ(execpath("helper", buf, sizeof buf), buf);
    EXPECT_EQ(std::string(buf), real("/inst/lib/vdx/helper"));
    file("/inst/bin/helper", 0755);
    EXPECT_EQ(execpath("helper", buf, sizeof buf), buf);
    EXPECT_EQ(std::string(buf), real("/inst/bin/helper"));
    EXPECT_NE(Origin, nullptr);
    // An absolute name is tried first as it is.
    std::string abs = real("/inst/sbin/helper");
    EXPECT_EQ(execpath(abs.c_str(), buf, sizeof buf), buf);
    EXPECT_EQ(std::string(buf), abs);
}

TEST_F(ExecPath, SmallBufferGivesTheName) {
    file("/inst/bin/helper", 0755);
    std::string o = Origin ? Origin : find_origin(nullptr);
    char buf[1024];
    // The size check asks for the origin, the name and two more bytes. One byte under that gives
    // the bare name, although an executable helper exists next to the program.
    uint32_t need = (uint32_t)(o.size() + strlen("helper") + 2);
    EXPECT_STREQ(execpath("helper", buf, need - 1), "helper");
    // Just enough for the size check, but a long candidate directory would
    // not fit: only candidates that fit are taken.
    file("/inst/lib/vdx/long_helper_name", 0755);
    uint32_t n = (uint32_t)(o.size() + strlen("long_helper_name") + 2);
    std::vector<char> small(n);
    // Either answer is allowed, since the candidate's length depends on how its directory is
    // written. What must hold is that a path returned in the buffer fits with its terminator.
    const char *r = execpath("long_helper_name", small.data(), n);
    if (r == small.data())
        EXPECT_LT(strlen(r), n);
    else
        EXPECT_STREQ(r, "long_helper_name");
}

TEST_F(ExecPath, TellsWhatItTriedAtDebugLevels) {
    file("/inst/sbin/helper", 0755);
    char buf[1024];
    // Debug is a global level, and each part of this test sets the one at which its message is
    // expected.
    Debug = 3;
    testing::internal::CaptureStderr();
    execpath("helper", buf, sizeof buf);
    std::string found = testing::internal::GetCapturedStderr();
    // A copy of the origin, used further down to build the text expected in the message about the
    // buffer size.
    std::string o = Origin;
    // Next to the program, ../lib/vdx, ../../lib/vdx, ../../bin, ../../sbin and ../bin were
    // tried before ../sbin.
    for (const char *rel : {"/inst/bin/helper", "/inst/lib/vdx/helper", "/lib/vdx/helper",
                            "/bin/helper", "/sbin/helper"})
        EXPECT_NE(found.find("`" + real("") + rel + "' not accessable,"), std::string::npos)
            << rel << "\n"
            << found;
    EXPECT_NE(found.find("using `" + real("/inst/sbin/helper") + "' as execpath for `helper'"),
              std::string::npos)
        << found;
    EXPECT_EQ(found.find("/bin/vdx/"), std::string::npos) << found; // stopped at the winner

    Debug = 1;
    testing::internal::CaptureStderr();
    // Four bytes cannot hold even the name, so the size check reports the limit and the name is
    // returned.
    EXPECT_STREQ(execpath("helper", buf, 4), "helper");
    found = testing::internal::GetCapturedStderr();
    EXPECT_NE(found.find("`" + o + "helper' exceeds 4 bytes for execpath"), std::string::npos)
        << found;
    Debug = 2;
    testing::internal::CaptureStderr();
    EXPECT_STREQ(execpath("nothing", buf, sizeof buf), "nothing");
    found = testing::internal::GetCapturedStderr();
    EXPECT_NE(found.find("using `nothing' for execpath,"), std::string::npos) << found;
    // Set back because the level outlives this test and would make later ones write to stderr.
    Debug = 0;
}

// A plain test outside the fixture, because the fixture's SetUp would set an origin. The reset
// also drops one left by an earlier test.
TEST(ExecPathNoOrigin, GivesTheName) {
    vdx::util::find_origin_reset();
    char buf[64];
    EXPECT_STREQ(execpath("helper", buf, sizeof buf), "helper");
}

// --- counted byte strings ---

// A memory stream that never lends its buffer.
int32_t *no_inline(XDR *, int) {
    // A refused inline request leaves xdr_fastbytes nothing to lend, so it must copy into the
    // caller's buffer.
    return nullptr;
}

TEST(Names, FastBytesLendsOrCopies) {
    // Covers no bytes at all, three bytes that need one of padding, and 9000 bytes that exactly
    // fill the capacity.
    for (std::string s : {std::string(""), std::string("abc"), std::string(9000, 'z')}) {
        SCOPED_TRACE(s.size());
        cref::Bytes wire = cref::enc_bytes(s); // libtirpc's xdr_bytes
        // This byte and the three zeros after it form one more word. Reading that word back as
        // 0xEE000000 proves that the stream stopped right after the padding.
        wire.push_back(0xEE);                  // something after the string
        wire.resize(wire.size() + 3, 0);

        XDR x;
        __zent_xdrmem_create(&x, (char *)wire.data(), (u_int)wire.size(), XDR_DECODE);
        std::vector<char> buf(9000);
        // The length goes both ways: the capacity on entry, the string's length on return.
        u_int len = 9000;
        char *p = xdr_fastbytes(&x, buf.data(), &len);
        ASSERT_NE(p, nullptr);
        EXPECT_EQ(len, s.size());
        // The string starts behind its 4-byte count, so a lent pointer lies at offset 4 of the
        // message.
        EXPECT_EQ(p, (char *)wire.data() + 4); // lent, not copied
        EXPECT_EQ(std::string(p, len), s);
        int32_t after;
        ASSERT_TRUE(XDR_GETLONG(&x, &after)); // the padding was consumed
        EXPECT_EQ((uint32_t)after, 0xEE000000u);

        xdr_ops ops = *x.x_ops;
        ops.x_inline = no_inline;
        __zent_xdrmem_create(&x, (char *)wire.data(), (u_int)wire.size(), XDR_DECODE);
        // Creating the stream sets its operations afresh, so the altered table has to be put in
        // afterwards.
        x.x_ops = &ops;
        // The call above replaced the capacity with the string's length, so it is set again.
        len = 9000;
        p = xdr_fastbytes(&x, buf.data(), &len);
        ASSERT_EQ(p, buf.data());
        EXPECT_EQ(std::string(p, len), s);
        ASSERT_TRUE(XDR_GETLONG(&x, &after));
        EXPECT_EQ((uint32_t)after, 0xEE000000u);
    }
}

TEST(Names, FastBytesFailures) {
    // Ten characters make 16 bytes on the wire: a count of 4, the text, and 2 of padding.
    cref::Bytes wire = cref::enc_bytes("0123456789");
    XDR x;
    std::vector<char> buf(16);
    u_int len;
    // Longer than the capacity.
    __zent_xdrmem_create(&x, (char *)wire.data(), (u_int)wire.size(), XDR_DECODE);
    // One less than the ten bytes on the wire, although the buffer itself has 16. The limit is the
    // capacity the caller states.
    len = 9;
    EXPECT_EQ(xdr_fastbytes(&x, buf.data(), &len), nullptr);
    // Truncated, lending or copying.
    xdr_ops ops;
    for (bool lend : {true, false}) {
        // Goes byte by byte, so it also cuts inside the padding. At n = 14 all ten characters are
        // there, and the call must still fail.
        for (size_t n = 0; n < wire.size(); n++) {
            __zent_xdrmem_create(&x, (char *)wire.data(), (u_int)n, XDR_DECODE);
            if (!lend) {
                // ops is declared outside the loops because x keeps pointing at it until the
                // stream is created again.
                ops = *x.x_ops;
                ops.x_inline = no_inline;
                x.x_ops = &ops;
            }
            len = 16;
            EXPECT_EQ(xdr_fastbytes(&x, buf.data(), &len), nullptr) << n;
        }
    }
    // Not decoding.
    __zent_xdrmem_create(&x, (char *)wire.data(), (u_int)wire.size(), XDR_ENCODE);
    // The buffer and capacity would both do, so the direction of the stream is what must make this
    // call fail.
    len = 16;
    EXPECT_EQ(xdr_fastbytes(&x, buf.data(), &len), nullptr);
    // No buffer and nothing lent.
    __zent_xdrmem_create(&x, (char *)wire.data(), (u_int)wire.size(), XDR_DECODE);
    ops = *x.x_ops;
    ops.x_inline = no_inline;
    x.x_ops = &ops;
    len = 16;
    EXPECT_EQ(xdr_fastbytes(&x, nullptr, &len), nullptr);
    // A length of 4 GB - 1 with an unlimited capacity does not overflow.
    cref::Bytes huge = {0xFF, 0xFF, 0xFF, 0xFF, 1, 2, 3, 4};
    __zent_xdrmem_create(&x, (char *)huge.data(), (u_int)huge.size(), XDR_DECODE);
    // The largest capacity lets the length 0xFFFFFFFF through the limit. Rounding it up to a
    // multiple of four in 32 bits would wrap to 0 and make the string seem to fit, so the call
    // must find the input too short instead.
    len = ~0u;
    EXPECT_EQ(xdr_fastbytes(&x, buf.data(), &len), nullptr);
}

// Record streams lend a string that lies inside one fragment and copy one
// that crosses fragments.
struct Feed {
    cref::Bytes bytes;
    // Offset of the first byte not yet handed out; feed_read advances it and never moves it past
    // the end.
    size_t pos = 0;
};

// Read callback of the record stream; h is the Feed given when the stream was created. It hands
// out at most len bytes, and at the end of the input returns -1, since a count of 0 would not tell
// the stream that reading has failed.
int feed_read(void *h, char *buf, int len) {
    Feed *f = static_cast<Feed *>(h);
    size_t n = std::min((size_t)len, f->bytes.size() - f->pos);
    memcpy(buf, f->bytes.data() + f->pos, n);
    f->pos += n;
    return n ? (int)n : -1;
}

int no_write(void *, char *, int) {
    // Decoding has nothing to send, so a write would be a mistake and is answered with a failure.
    return -1;
}

// Puts the record-marking header of RPC over TCP before body. The top bit marks the last fragment
// and the other 31 hold the length, so 28 bytes in a last fragment give 0x8000001C.
cref::Bytes fragment(const cref::Bytes &body, bool last) {
    uint32_t h = (uint32_t)body.size() | (last ? 0x80000000u : 0);
    cref::Bytes out(4 + body.size());
    for (int i = 0; i < 4; i++)
        out[i] = uint8_t(h >> (24 - 8 * i));
    std::copy(body.begin(), body.end(), out.begin() + 4);
    return out;
}

TEST(Names, FastBytesOnRecordStreams) {
    const std::string s = "record stream payload";
    cref::Bytes wire = cref::enc_bytes(s);
    // The message is 28 bytes: 4 of count, 21 of text and 3 of padding. A cut at 28 leaves one
    // fragment, at 4 it falls between count and text, and at 6 or 11 it splits the text itself.
    for (size_t cut : {wire.size(), (size_t)6, (size_t)4, (size_t)11}) {
        SCOPED_TRACE(cut);
        Feed f;
        cref::Bytes a(wire.begin(), wire.begin() + cut), b(wire.begin() + cut, wire.end());
        // Without a remainder the first fragment is also the last and has to carry the end mark.
        f.bytes = fragment(a, b.empty());
        if (!b.empty()) {
            cref::Bytes t = fragment(b, true);
            f.bytes.insert(f.bytes.end(), t.begin(), t.end());
        }
        XDR x;
        __zent_xdrrec_create(&x, 0, 0, &f, feed_read, no_write);
        // Creating a record stream does not set a direction, unlike the memory streams above, so
        // it is set by hand.
        x.x_op = XDR_DECODE;
        std::vector<char> buf(64);
        u_int len = 64;
        char *p = xdr_fastbytes(&x, buf.data(), &len);
        ASSERT_NE(p, nullptr);
        ASSERT_EQ(len, s.size());
        EXPECT_EQ(std::string(p, len), s);
        // At 4 the count is alone in the first fragment and the whole string lies in the second,
        // so it can be lent just as in the uncut message.
        if (cut <= 4 || cut == wire.size()) {
            EXPECT_NE(p, buf.data()); // inside one fragment: lent
        } else {
            EXPECT_EQ(p, buf.data()); // across fragments: copied
        }
        // A lent pointer refers to the stream's own buffer, so the stream is destroyed only after
        // the last look at p.
        XDR_DESTROY(&x);
    }
}

} // namespace
