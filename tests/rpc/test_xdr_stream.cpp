// Buffer-at-a-time, descriptor and standard-I/O streams, xdr_flush, and the
// tracing of connections with their statistics files.
#include "common/test_kit.h"
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "util/vdxdirs.h"
#include "rpc/xdr.h"
#include "rpc/xdr_int.h"
#include "rpc/xdr_rec.h"
#include "rpc/xdr_stream.h"
#include "util/sha.h"

namespace {

// Output callbacks that record what they are handed.
struct Sink {
    std::string got;
    std::vector<std::pair<size_t, size_t>> calls; // (buffer bytes, data bytes)
    // The callbacks lend out this same storage on every call, so its contents must be appended to
    // got before they return it, or the next puts would overwrite them.
    std::vector<char> buf = std::vector<char>(4096);
    bool fail = false;
};
// The callbacks find their Sink through this global, so a test has to point it at its own local
// before the stream asks for its first buffer.
Sink *sink;

// On entry *lenp is the number of bytes filled in b, on return the room in the buffer handed back.
// A null b means there is nothing to take yet, as on the first request, which records a call of 0
// bytes.
char *out1(XDR *, char *b, u_int *lenp) {
    if (sink->fail)
        return nullptr;
    if (b)
        sink->got.append(b, *lenp);
    // The count has to be recorded before *lenp is overwritten with the capacity.
    sink->calls.push_back({*lenp, 0});
    *lenp = (u_int)sink->buf.size();
    return sink->buf.data();
}
// Like out1, but one call can also carry a block of caller data that bypassed the buffer. The
// buffer is appended first because its bytes come earlier in the stream.
char *out2(XDR *, char *b, u_int *lenp, char *data, u_int dlen) {
    if (sink->fail)
        return nullptr;
    if (b)
        sink->got.append(b, *lenp);
    if (dlen)
        sink->got.append(data, dlen);
    sink->calls.push_back({*lenp, dlen});
    *lenp = (u_int)sink->buf.size();
    return sink->buf.data();
}

// Input callback serving fixed pieces.
struct Source {
    std::vector<std::string> pieces;
    size_t next = 0;
};
Source *source;
// Each call lends the next piece in place, without copying, so the Source has to outlive the
// stream and its pieces must stay unmodified. Null signals the end of input.
char *in1(XDR *, char *, u_int *lenp) {
    if (source->next >= source->pieces.size())
        return nullptr;
    std::string &p = source->pieces[source->next++];
    *lenp = (u_int)p.size();
    return p.data();
}

// 31 is odd, so the bytes run through all 256 values before repeating, and another seed gives a
// shifted sequence. Lost, swapped or misplaced blocks therefore show up in a comparison. With seed
// 1 the string starts 1, 32, 63.
std::string pattern(size_t n, unsigned seed) {
    std::string s(n, '\0');
    for (size_t i = 0; i < n; i++)
        s[i] = (char)(i * 31 + seed);
    return s;
}

std::string tmpdir() {
    return vdxtest::scratch_dir("xdrst");
}

// Opening truncates, so a second call on the same path replaces the old content. The temporary
// stream closes at the end of the statement, which means the file is complete on return.
void touch(const std::string &path, const std::string &content = "") {
    std::ofstream(path) << content;
}

// A file that can't be opened gives an empty string, the same as an empty file.
std::string slurp(const std::string &path) {
    std::ifstream f(path);
    std::stringstream ss;
    ss << f.rdbuf();
    return ss.str();
}

} // namespace

// Runs the same puts through both callback styles. Of the 1501 bytes, the 1500 that make whole
// 4-byte units skip the buffer and the odd one is copied.
TEST(XdrFr, PutOf1501AlignedBytesGoesStraightOut) {
    for (bool two : {false, true}) {
        SCOPED_TRACE(two);
        // These counters are global and outlive a stream; without the reset the second pass would
        // start from the first one's totals.
        _Fixed_fast = _Fixed_fastbytes = 0;
        Sink s;
        sink = &s;
        XDR x;
        if (two)
            ASSERT_TRUE(xdrfrw2_create(&x, nullptr, out2));
        else
            ASSERT_TRUE(xdrfr_create(&x, nullptr, out1, 1));
        int32_t w = 0x0a0b0c0d;
        ASSERT_TRUE(XDR_PUTLONG(&x, &w)); // first put fetches a buffer
        std::string a = pattern(1500, 1);
        // The buffer now holds 4 + 1500 = 1504 bytes, the figure expected below when the bypass
        // pushes it out.
        ASSERT_TRUE(XDR_PUTBYTES(&x, a.data(), 1500));
        EXPECT_EQ(_Fixed_fast, 0u) << "1500 bytes are copied";
        size_t calls = s.calls.size();
        std::string b = pattern(1501, 2);
        ASSERT_TRUE(XDR_PUTBYTES(&x, b.data(), 1501));
        EXPECT_EQ(_Fixed_fast, 1u);
        EXPECT_EQ(_Fixed_fastbytes, 1500u);
        if (two) {
            ASSERT_EQ(s.calls.size(), calls + 1);
            // The two-part callback receives the pending buffer and the direct data together, so
            // one call is enough.
            EXPECT_EQ(s.calls.back(), (std::pair<size_t, size_t>{1504, 1500}));
        } else {
            // The buffer, then the data as a buffer of its own.
            ASSERT_EQ(s.calls.size(), calls + 2);
            EXPECT_EQ(s.calls[calls], (std::pair<size_t, size_t>{1504, 0}));
            EXPECT_EQ(s.calls[calls + 1], (std::pair<size_t, size_t>{1500, 0}));
        }
        // The bypass left a fresh 4096-byte buffer, and the single copied byte leaves 4095.
        EXPECT_EQ(xdrfr_remaining(&x), 4095u) << "the last byte was copied";
        EXPECT_EQ(xdrfr_flush(&x), 4096);
        // The explicit length and byte order spell out w as XDR sends it, most significant byte
        // first. Comparing against w, a and b in sequence proves that the direct data did not
        // overtake the buffered bytes.
        std::string want = std::string("\x0a\x0b\x0c\x0d", 4) + a + b;
        EXPECT_TRUE(s.got == want);
        XDR_DESTROY(&x);
    }
}

TEST(XdrFr, UnalignedOrNoBypassIsCopiedAndCounted) {
    Sink s;
    sink = &s;
    XDR x;
    // The last argument, 0, turns the bypass off, so even 5000 aligned bytes are copied. They
    // overflow one 4096-byte buffer but still count as a single slow put.
    ASSERT_TRUE(xdrfr_create(&x, nullptr, out1, 0));
    zt_uint64_t n = 0;
    // The stream keeps a pointer to n and adds to it as data is put: 5000 is visible below before
    // any flush. n must therefore live as long as the stream is used.
    xdrfr_count(&x, &n);
    std::string a = pattern(5000, 3);
    ASSERT_TRUE(XDR_PUTBYTES(&x, a.data(), 5000));
    EXPECT_EQ(_Fixed_fast, 0u);
    EXPECT_EQ(_Fixed_slow, 1u);
    EXPECT_EQ(_Fixed_slowbytes, 5000u);
    EXPECT_EQ(n, 5000u);
    EXPECT_FALSE(XDR_SETPOS(&x, 0)) << "a counter makes positions unusable";
    ASSERT_NE(xdrfr_flush(&x), -1);
    EXPECT_TRUE(s.got == a);
    s.fail = true;
    // This put succeeds although the sink now fails, because 100 bytes fit in the current buffer.
    // The error surfaces at the flush, after which no room is left and the next put fails as well.
    ASSERT_TRUE(XDR_PUTBYTES(&x, a.data(), 100));
    EXPECT_EQ(xdrfr_flush(&x), -1);
    EXPECT_EQ(xdrfr_remaining(&x), 0u);
    EXPECT_FALSE(XDR_PUTBYTES(&x, a.data(), 100));
    XDR_DESTROY(&x);
}

TEST(XdrFr, GetsCrossBuffersAndFailWhenInputEnds) {
    Source src;
    // The cuts are chosen so that items straddle them: the second integer has two bytes in the
    // first piece and two in the next, and the 8-byte text ends in the third.
    src.pieces = {std::string("\0\0\0\1\0\0", 6), std::string("\0\2abcdefg", 9), "h"};
    source = &src;
    XDR x;
    ASSERT_TRUE(xdrfr_create(&x, in1, nullptr, 0));
    // xdrfr_create takes no direction, so the test sets it itself.
    x.x_op = XDR_DECODE;
    int32_t a, b;
    char s[8];
    ASSERT_TRUE(XDR_GETLONG(&x, &a));
    ASSERT_TRUE(XDR_GETLONG(&x, &b));
    EXPECT_EQ(a, 1);
    EXPECT_EQ(b, 2);
    // The second piece had 9 bytes and the integer used 2 of them.
    EXPECT_EQ(xdrfr_remaining(&x), 7u);
    ASSERT_TRUE(XDR_GETBYTES(&x, s, 8));
    EXPECT_EQ(std::string(s, 8), "abcdefgh");
    EXPECT_FALSE(XDR_GETBYTES(&x, s, 1));
    XDR_DESTROY(&x);
    XDR m;
    // A memory stream is of another kind, so the xdrfr helpers have to recognise that and report
    // failure or zero instead of treating its private data as their own.
    __zent_xdrmem_create(&m, s, 8, XDR_DECODE);
    EXPECT_EQ(xdrfr_flush(&m), -1);
    EXPECT_EQ(xdrfr_refill(&m), -1);
    EXPECT_EQ(xdrfr_remaining(&m), 0u);
}

namespace {
std::string empty_piece;
// Unlike in1 at its end, this returns a valid pointer with a length of zero, and does so on every
// call. A reader that simply retried would loop forever.
char *always_empty(XDR *, char *, u_int *lenp) {
    *lenp = 0;
    return empty_piece.data();
}
} // namespace

TEST(XdrFr, InputOfEmptyBuffersEndsInsteadOfSpinning) {
    XDR x;
    ASSERT_TRUE(xdrfr_create(&x, always_empty, nullptr, 0));
    x.x_op = XDR_DECODE;
    int32_t w;
    EXPECT_FALSE(XDR_GETLONG(&x, &w));
    XDR_DESTROY(&x);
}

TEST(XdrFd, DescriptorStreamRoundTripWithDigest) {
    std::string dir = tmpdir();
    std::string path = dir + "/fd.xdr";
    int fd = open(path.c_str(), O_CREAT | O_RDWR | O_TRUNC, 0644);
    ASSERT_GE(fd, 0);
    sha_ctx ctx;
    sha_init(&ctx);
    XDR x;
    // With a null buffer and null state the stream provides its own. The 100-byte buffer is far
    // smaller than the 30000-byte items, so each item needs more than one buffer's worth of
    // output.
    ASSERT_TRUE(xdrfdbuf_create(&x, fd, nullptr, 100, nullptr, &ctx, XDR_ENCODE));
    std::string big = pattern(30000, 4);
    char *p = big.data();
    u_int len = (u_int)big.size();
    for (int i = 0; i < 3; i++) {
        int32_t w = i;
        ASSERT_TRUE(XDR_PUTLONG(&x, &w));
        ASSERT_TRUE(__zent_xdr_bytes(&x, &p, &len, ~0u));
    }
    XDR_DESTROY(&x); // flushes
    unsigned char d1[20], d2[20];
    // The digest is finished after the destroy, since that is what pushes out the last buffered
    // bytes.
    sha_final(d1, &ctx);
    std::string file = slurp(path);
    // Each round is a 4-byte integer, a 4-byte length and 30000 bytes, which is a multiple of 4
    // and so needs no padding.
    EXPECT_EQ(file.size(), 3u * (8 + 30000));
    sha_ctx c2;
    sha_init(&c2);
    sha_update(&c2, file.data(), file.size());
    sha_final(d2, &c2);
    EXPECT_EQ(memcmp(d1, d2, 20), 0) << "the digest saw every byte written";
    // Destroying the stream left the descriptor open, with its offset at the end of the written
    // data.
    lseek(fd, 0, SEEK_SET);
    ASSERT_TRUE(xdrfd_create(&x, fd, XDR_DECODE));
    for (int i = 0; i < 3; i++) {
        int32_t w;
        // A null pointer makes the decoder allocate the bytes, which the caller then frees.
        char *q = nullptr;
        u_int n = 0;
        ASSERT_TRUE(XDR_GETLONG(&x, &w));
        EXPECT_EQ(w, i);
        ASSERT_TRUE(__zent_xdr_bytes(&x, &q, &n, ~0u));
        EXPECT_TRUE(std::string(q, n) == big);
        free(q);
    }
    // End of file: one empty buffer, then nothing.
    EXPECT_EQ(xdrfr_refill(&x), 0);
    EXPECT_EQ(xdrfr_refill(&x), -1);
    int32_t w;
    EXPECT_FALSE(XDR_GETLONG(&x, &w));
    XDR_DESTROY(&x);
    close(fd);
}

// A module or peer that has gone away: the write fails, the host process
// is not killed by SIGPIPE, and the caller's signal mask and pending signals
// are as they were.
TEST(XdrFd, WriteToAClosedReaderFailsWithoutSigpipe) {
    struct {
        const char *what;
        bool socket;
        bool put; // a put of 1501 bytes and more goes out at once, else the flush
    } cases[] = {{"pipe, flush", false, false},
                 {"pipe, direct put", false, true},
                 {"socket, flush", true, false}};
    for (auto &c : cases) {
        SCOPED_TRACE(c.what);
        // The write happens in a child, so that a SIGPIPE would end that process and appear in its
        // wait status instead of ending the test run.
        pid_t pid = fork();
        ASSERT_GE(pid, 0);
        if (pid == 0) {
            // An ignored SIGPIPE would be inherited across fork and hide a stream that lets the
            // signal through.
            signal(SIGPIPE, SIG_DFL);
            int fds[2];
            int r = c.socket ? socketpair(AF_UNIX, SOCK_STREAM, 0, fds) : pipe(fds);
            if (r != 0)
                _exit(10);
            // Either end of a socket pair can write, but a pipe is written through fds[1].
            int wr = c.socket ? fds[0] : fds[1], rd = c.socket ? fds[1] : fds[0];
            close(rd);
            XDR x;
            if (!xdrfd_create(&x, wr, XDR_ENCODE))
                _exit(11);
            std::string big(c.put ? 4000 : 100, 'x');
            // 4000 bytes go out during the put itself, while 100 stay buffered until the flush.
            // The && covers both: whichever step writes first is the one that must fail.
            bool ok = XDR_PUTBYTES(&x, big.data(), (u_int)big.size()) && xdrfr_flush(&x) >= 0;
            // errno is saved at once, before the signal calls below can change it.
            int e = errno;
            sigset_t mask, pending;
            // With a null new set this only reads the current mask.
            pthread_sigmask(SIG_SETMASK, nullptr, &mask);
            sigpending(&pending);
            if (ok || e != EPIPE)
                _exit(12);
            if (sigismember(&mask, SIGPIPE) || sigismember(&pending, SIGPIPE))
                _exit(13);
            // _exit skips the exit handlers and buffered output inherited from the parent. The
            // codes tell the parent which step failed: 10 and 11 are setup, 12 a missing EPIPE, 13
            // a signal left blocked or pending.
            _exit(0);
        }
        int status = 0;
        waitpid(pid, &status, 0);
        EXPECT_TRUE(WIFEXITED(status)) << "killed by signal " << WTERMSIG(status);
        EXPECT_EQ(WEXITSTATUS(status), 0);
    }
}

TEST(XdrFd, CallerStateAndBufferAreNotFreed) {
    int pfd[2];
    ASSERT_EQ(pipe(pfd), 0);
    xdrfr_state st;
    char buf[64];
    XDR x;
    ASSERT_TRUE(xdrfdbuf_create(&x, pfd[1], buf, sizeof buf, &st, nullptr, XDR_ENCODE));
    // The stream works directly in the caller's state, so st and buf must outlive it.
    EXPECT_EQ(x.x_private, (char *)&st);
    int32_t w = 0x41424344;
    ASSERT_TRUE(XDR_PUTLONG(&x, &w));
    ASSERT_TRUE(xdr_flush(&x));
    char got[4];
    ASSERT_EQ(read(pfd[0], got, 4), 4);
    EXPECT_EQ(std::string(got, 4), "ABCD");
    XDR_DESTROY(&x); // ASan would catch a free of the caller's memory
    // Destroy drops the reference to the caller's buffer, and it leaves the pipe open for the test
    // to close.
    EXPECT_EQ(st.buf, nullptr);
    close(pfd[0]);
    close(pfd[1]);
}

TEST(XdrStdio, RoundTripAndPositions) {
    FILE *f = tmpfile();
    ASSERT_NE(f, nullptr);
    XDR x;
    __zent_xdrstdio_create(&x, f, XDR_ENCODE);
    char text[] = "hello";
    char *p = text;
    int32_t w = -9;
    ASSERT_TRUE(XDR_PUTLONG(&x, &w));
    ASSERT_TRUE(__zent_xdr_wrapstring(&x, &p));
    // 4 for the integer, 4 for the string length, 5 for the text and 3 of padding make 16.
    EXPECT_EQ(XDR_GETPOS(&x), 16u);
    // A standard-I/O stream has no buffer of its own to lend out, so callers must be ready for
    // null and use the ordinary puts.
    EXPECT_EQ(XDR_INLINE(&x, 4), nullptr);
    ASSERT_TRUE(xdr_flush(&x));
    XDR_DESTROY(&x);
    rewind(f);
    __zent_xdrstdio_create(&x, f, XDR_DECODE);
    // Position 4 skips the integer and lands on the string's length word.
    ASSERT_TRUE(XDR_SETPOS(&x, 4));
    char *q = nullptr;
    ASSERT_TRUE(__zent_xdr_wrapstring(&x, &q));
    EXPECT_STREQ(q, "hello");
    free(q);
    EXPECT_FALSE(XDR_GETLONG(&x, &w));
    fclose(f);
}

TEST(XdrFlush, UnknownKindPrintsAndFails) {
    char buf[8];
    XDR x;
    __zent_xdrmem_create(&x, buf, 8, XDR_ENCODE);
    testing::internal::CaptureStderr();
    EXPECT_FALSE(xdr_flush(&x));
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "xdr_flush: unknown xdr type to flush\n");
}

// ---- tracing ----

TEST(XdrDebug, ChecksumRotatesRightAndAdds) {
    x_debug_state d;
    x_debug_init(&d);
    EXPECT_EQ(d.fd, -1);
    // Worked through: 0 rotated is 0, plus 1 gives 1; 1 rotated right moves its bit to the top,
    // plus 1 gives 0x80000001. Feeding the bytes in separate calls shows that the checksum carries
    // over between them.
    const char one[] = {1, 1};
    x_debug_stats(&d, &d.wr, one, 1);
    EXPECT_EQ(d.wr.cksum, 1u);
    x_debug_stats(&d, &d.wr, one + 1, 1);
    EXPECT_EQ(d.wr.cksum, 0x80000001u);
    EXPECT_EQ(d.wr.sum, 2u);
    EXPECT_EQ(d.wr.bytes, 2u);
    d.cntonly = 1;
    x_debug_stats(&d, &d.wr, one, 2);
    EXPECT_EQ(d.wr.bytes, 4u);
    EXPECT_EQ(d.wr.sum, 2u) << "count-only keeps no sum";
}

namespace {
// A connected pair of loopback TCP sockets.
struct Tcp {
    int a = -1, b = -1;
    // The bind leaves the port at zero so that the kernel picks a free one, which getsockname then
    // reads back for the connect. One thread can do both sides because the kernel completes the
    // connection in the listen queue before accept is called.
    Tcp() {
        int l = socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in sin{};
        sin.sin_family = AF_INET;
        sin.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        EXPECT_EQ(bind(l, (sockaddr *)&sin, sizeof sin), 0);
        EXPECT_EQ(listen(l, 1), 0);
        socklen_t sl = sizeof sin;
        getsockname(l, (sockaddr *)&sin, &sl);
        a = socket(AF_INET, SOCK_STREAM, 0);
        EXPECT_EQ(connect(a, (sockaddr *)&sin, sizeof sin), 0);
        b = accept(l, nullptr, nullptr);
        close(l);
    }
    ~Tcp() {
        close(a);
        close(b);
    }
    static unsigned port(int fd, bool peer) {
        sockaddr_in sin{};
        socklen_t sl = sizeof sin;
        if (peer)
            getpeername(fd, (sockaddr *)&sin, &sl);
        else
            getsockname(fd, (sockaddr *)&sin, &sl);
        return ntohs(sin.sin_port);
    }
};

// Reads fail and writes claim full success, so a record stream can be created and destroyed with
// no connection behind it.
int nop_read(void *, char *, int) {
    return -1;
}
int nop_write(void *, char *, int len) {
    return len;
}

// Points the tracing code at fresh directories, and must be built before x_debug_setup or
// x_debug_init_vars runs. Without with_stats the variable still names a path, but nothing exists
// there. The variables stay set after the object is gone.
struct Env {
    std::string dbg, stats;
    explicit Env(bool with_stats) {
        std::string t = tmpdir();
        dbg = t + "/debug";
        stats = t + "/checksums";
        mkdir(dbg.c_str(), 0755);
        if (with_stats)
            mkdir(stats.c_str(), 0755);
        setenv("VDX_DEBUG_DIR", dbg.c_str(), 1);
        setenv("VDX_CHECKSUMS_DIR", stats.c_str(), 1);
    }
};

// A record stream over no connection and a cleared tracing record.
struct Traced {
    XDR rec;
    x_debug_state d;
    Traced() {
        __zent_xdrrec_create(&rec, 0, 0, nullptr, nop_read, nop_write);
        x_debug_init(&d);
    }
    // Ends the stream but not the tracing: a test that had a statistics file opened calls
    // x_debug_close itself while rec still exists.
    ~Traced() { XDR_DESTROY(&rec); }
};

// Skips names starting with a dot, which covers "." and "..". A directory that can't be opened
// gives an empty list, so callers can't tell it from an empty one.
std::vector<std::string> files_in(const std::string &dir) {
    std::vector<std::string> v;
    if (DIR *d = opendir(dir.c_str())) {
        while (dirent *e = readdir(d))
            if (e->d_name[0] != '.')
                v.push_back(e->d_name);
        closedir(d);
    }
    return v;
}
} // namespace

TEST(XdrDebug, TracedConnectionWritesStatisticsFile) {
    Env env(true);
    Tcp t;
    Traced tr;
    XDR &rec = tr.rec;
    x_debug_state &d = tr.d;
    EXPECT_EQ(x_debug_setup(&d, &rec, t.a, "mm_clnt", nullptr, nullptr), 1);
    // The name joins the connection name, the process id and the local and peer ports, so it has
    // to be built from the live sockets.
    std::string name = "mm_clnt,pid_" + std::to_string(getpid()) +
                       ",port=" + std::to_string(Tcp::port(t.a, false)) +
                       "-port=" + std::to_string(Tcp::port(t.a, true));
    EXPECT_EQ(files_in(env.stats), std::vector<std::string>{name});
    EXPECT_STREQ(d.fname, name.c_str());
    // The two written bytes give checksum 0x80000001, printed as 2147483649, with sum 2. The
    // single byte read gives 2 for both.
    const char data[] = {1, 1, 2};
    x_debug_stats(&d, &d.wr, data, 2);
    x_debug_stats(&d, &d.rd, data + 2, 1);
    d.rd.nblock = 3;
    x_debug_write_stats(&d);
    EXPECT_EQ(slurp(env.stats + "/" + name),
              "WROTE:\tcrc 2147483649\tsum          2\tcnt          2\n"
              " READ:\tcrc          2\tsum          2\tcnt          1\tnblock   3\n");
    x_debug_close(&d, &rec, 1);
    EXPECT_TRUE(files_in(env.stats).empty()) << "removed when tracing ends";
    EXPECT_EQ(d.on, 0);
}

TEST(XdrDebug, MarkersSwitchCountOnlyBlockingAndKeepTheFile) {
    Env env(true);
    // Markers work by existing; their content is empty here. They have to be in place before
    // x_debug_setup, which copies them into d.
    touch(env.dbg + "/cntonly");
    touch(env.dbg + "/blockingonly");
    touch(env.dbg + "/noremove");
    Tcp t;
    Traced tr;
    XDR &rec = tr.rec;
    x_debug_state &d = tr.d;
    x_debug_setup(&d, &rec, t.b, "idx_serv", nullptr, nullptr);
    EXPECT_EQ(d.cntonly, 1);
    EXPECT_EQ(d.blockingonly, 1);
    x_debug_stats(&d, &d.wr, "abc", 3);
    auto f = files_in(env.stats);
    ASSERT_EQ(f.size(), 1u);
    // Count-only drops the crc and sum columns. There is no x_debug_write_stats call here: the
    // file is expected to be current after x_debug_stats alone.
    EXPECT_EQ(slurp(env.stats + "/" + f[0]), "WROTE:\tcnt          3\n READ:\tcnt          0\n");
    x_debug_close(&d, &rec, 1);
    EXPECT_EQ(files_in(env.stats).size(), 1u) << "noremove keeps it";
}

TEST(XdrDebug, NoMarkerOfShortNameCountsOnlyWithoutFile) {
    Env env(true);
    // The marker is "no" plus the part of the connection name before the underscore. Tracing still
    // starts and returns 1, but no file is opened.
    touch(env.dbg + "/nomm");
    Tcp t;
    Traced tr;
    XDR &rec = tr.rec;
    x_debug_state &d = tr.d;
    EXPECT_EQ(x_debug_setup(&d, &rec, t.a, "mm_clnt", nullptr, nullptr), 1);
    EXPECT_EQ(d.cntonly, 1);
    EXPECT_EQ(d.fd, -1);
    EXPECT_TRUE(files_in(env.stats).empty());
    x_debug_close(&d, &rec, 1);
}

// A connection whose tracing is started again under another name keeps one
// statistics file open, not one per start.
TEST(XdrDebug, TracingStartedAgainKeepsOneFileOpen) {
    Env env(true);
    Tcp t;
    Traced tr;
    XDR &rec = tr.rec;
    x_debug_state &d = tr.d;
    // Listing the directory opens a descriptor that is itself counted. It is included in every
    // count, so the differences stay exact.
    auto open_fds = [] { return files_in("/proc/self/fd").size(); };
    size_t before = open_fds();
    // Each name differs from the one before it, so every start has to switch files, and the last
    // goes back to a name already used.
    for (const char *name : {"mm_clnt", "MM_clnt", "mm_clnt"}) {
        EXPECT_EQ(x_debug_setup(&d, &rec, t.a, name, nullptr, nullptr), 1);
        EXPECT_GT(d.fd, 2) << name;
        EXPECT_EQ(open_fds(), before + 1) << name;
    }
    x_debug_close(&d, &rec, 1);
    EXPECT_EQ(open_fds(), before);
}

TEST(XdrDebug, WithoutStatisticsDirectoryCountsOnly) {
    Env env(false);
    int sp[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, sp), 0);
    Traced tr;
    XDR &rec = tr.rec;
    x_debug_state &d = tr.d;
    EXPECT_EQ(x_debug_setup(&d, &rec, sp[0], "clnt", nullptr, nullptr), 1);
    EXPECT_EQ(d.cntonly, 1);
    EXPECT_EQ(d.fd, -1);
    x_debug_stats(&d, &d.rd, "abcd", 4);
    EXPECT_EQ(d.rd.bytes, 4u);
    struct stat sb;
    // Setup must not create the missing directory; it falls back to counting.
    EXPECT_NE(stat(env.stats.c_str(), &sb), 0);
    close(sp[0]);
    close(sp[1]);
}

TEST(XdrDebug, UnixSocketFileIsNamedByDescriptor) {
    Env env(true);
    int sp[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, sp), 0);
    Traced tr;
    XDR &rec = tr.rec;
    x_debug_state &d = tr.d;
    x_debug_setup(&d, &rec, sp[0], nullptr, nullptr, nullptr);
    // A socketpair has a peer, but not an IP one: both address texts are empty.
    auto f = files_in(env.stats);
    ASSERT_EQ(f.size(), 1u);
    // The null name leaves nothing before the first comma, and the two empty address texts leave
    // just the dash.
    EXPECT_EQ(f[0], ",pid_" + std::to_string(getpid()) + ",-");
    x_debug_close(&d, &rec, 1);
    close(sp[0]);
    close(sp[1]);
}

namespace {
struct Ov {
    int calls = 0;
};
void ov(void *c, u_long) {
    ((Ov *)c)->calls++;
}
struct Feed {
    std::string in;
    size_t at = 0;
};
// Serves what is left, up to len, and returns -1 once it is used up. at never passes the size of
// in, so the unsigned subtraction can't wrap.
int feed_read(void *h, char *buf, int len) {
    Feed *f = (Feed *)h;
    size_t n = std::min((size_t)len, f->in.size() - f->at);
    if (n == 0)
        return -1;
    memcpy(buf, f->in.data() + f->at, n);
    f->at += n;
    return (int)n;
}
// Reads one header of the given length through a traced stream.
int overflows_for(u_long fraglen) {
    Feed f;
    // A record header keeps the last-fragment flag in the top bit and the length in the other 31,
    // so 8 becomes 0x80000008. fraglen has to stay below 2^31.
    uint32_t h = htonl(0x80000000u | (uint32_t)fraglen);
    f.in.assign((char *)&h, 4);
    // Just 8 bytes follow whatever length is claimed. That is enough for the 4-byte read, and a
    // huge length can be tested without supplying the data.
    f.in += std::string(8, 'x');
    XDR rec;
    __zent_xdrrec_create(&rec, 0, 0, &f, feed_read, nop_write);
    rec.x_op = XDR_DECODE;
    x_debug_state d;
    x_debug_init(&d);
    Ov o;
    x_debug_setup(&d, &rec, -1, "c", ov, &o);
    int32_t w;
    // The result doesn't matter; the read is there to make the stream fetch and judge the header.
    XDR_GETLONG(&rec, &w);
    x_debug_close(&d, &rec, 0);
    XDR_DESTROY(&rec);
    return o.calls;
}
} // namespace

TEST(XdrDebug, FragmaxMarkerSetsTheLimitAndZeroKeepsTheDefault) {
    Env env(false);
    // 104857601 is one more than 100 * 1024 * 1024.
    EXPECT_EQ(overflows_for(104857601), 1) << "default limit";
    EXPECT_EQ(overflows_for(8), 0);
    touch(env.dbg + "/fragmax", "1000\n");
    EXPECT_EQ(overflows_for(1001), 1);
    // The limit itself is still allowed: with 1000 in the marker, 1000 passes and 1001 does not.
    EXPECT_EQ(overflows_for(1000), 0);
    touch(env.dbg + "/fragmax", "0");
    // 1001 passes again, so the earlier limit of 1000 is not carried over; each setup takes the
    // marker afresh.
    EXPECT_EQ(overflows_for(1001), 0);
    EXPECT_EQ(overflows_for(104857601), 1);
}

TEST(XdrDebug, SwitchesAreReadOnceFromTheDebugDirectory) {
    Env env(false);
    touch(env.dbg + "/nowritev");
    touch(env.dbg + "/nodelayeor");
    x_debug_init_vars();
    EXPECT_EQ(X_nowritev, 1);
    EXPECT_EQ(X_noreadv, 0);
    EXPECT_EQ(X_nodelayeor, 1);
    EXPECT_FALSE(x_noabortconn());
    touch(env.dbg + "/noabortconn");
    // No second x_debug_init_vars is needed: this check looks for its marker when called, unlike
    // the X_ switches, which are set by that function.
    EXPECT_TRUE(x_noabortconn());
}

// Without VDX_DEBUG_DIR the markers live in the product's debug directory,
// which follows a home that a cluster layer names.
TEST(XdrDebug, WithoutDebugDirSettingMarkersComeFromTheProductHome) {
    // Env leaves this variable set in the process, and it would take precedence over the home
    // directory.
    unsetenv("VDX_DEBUG_DIR");
    unsetenv("VDX_MOVES_DOUBLES");
    std::string home = tmpdir();
    mkdir((home + "/debug").c_str(), 0755);
    touch(home + "/debug/noreadv");
    touch(home + "/debug/VDX_MOVES_DOUBLES", "n");
    clu_set_specified_vdxdir(home.c_str());
    x_debug_init_vars();
    EXPECT_EQ(X_nowritev, 0);
    EXPECT_EQ(X_noreadv, 1);
    EXPECT_EQ(X_nodelayeor, 0);
    // Starts from the opposite value, so that false afterwards can only come from the calibration
    // reading "n" in the marker file.
    vdx::rpc::xdr::moves_doubles = true;
    calibrate_xdrcopy(1);
    EXPECT_FALSE(vdx::rpc::xdr::moves_doubles) << "the home's marker file decides";
    // The named home is process-wide state; clearing it keeps later tests from looking in this
    // scratch directory.
    clu_set_specified_vdxdir(nullptr);
}
