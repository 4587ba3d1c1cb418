// Sessions with the stand-in backup server, through the port mapper on its
// fixed port inside a network of the test's own: direct and indirect saves,
// cut-offs into continuation save sets, a recover start and retrieve, the
// media-failure and busy faults. The stored save sets are read from the
// stand-in's state directory, never through the library.
#include <gtest/gtest.h>

#include "common/test_kit.h"

#include <dirent.h>
#include <sys/shm.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "client/asdf_frame.h"
#include "client/isave.h"
#include "client/isave_int.h"
#include "client/index.h"
#include "client/mm_more.h"
#include "client/savefile.h"
#include "client/vdxquery.h"
#include "client/vdxsess.h"
#include "rpc/xdr_stream.h"
#include "util/ztinit.h"

#ifdef VDX_HAVE_STANDIN
#include "standin_proc.h"

namespace {

unsigned long long g_clock = 0;
std::vector<unsigned long> g_pauses;
void fake_sleep(unsigned long ms) {
    g_pauses.push_back(ms);
    g_clock += ms;
}
unsigned long long fake_clock() {
    return g_clock;
}

using Record = std::map<std::string, std::string>;

std::string file_bytes(const std::string &path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

// The stand-in's committed save sets: its record files, key=value lines.
std::map<uint32_t, Record> committed(const std::string &state) {
    std::map<uint32_t, Record> out;
    std::string dir = state + "/savesets";
    DIR *d = opendir(dir.c_str());
    if (d == nullptr)
        return out;
    while (dirent *e = readdir(d)) {
        std::string n = e->d_name;
        if (n.size() < 5 || n.substr(n.size() - 4) != ".rec")
            continue;
        Record r;
        std::istringstream lines(file_bytes(dir + "/" + n));
        for (std::string line; std::getline(lines, line);)
            if (auto eq = line.find('='); eq != std::string::npos)
                r[line.substr(0, eq)] = line.substr(eq + 1);
        out[static_cast<uint32_t>(std::stoul(r["ssid"]))] = r;
    }
    closedir(d);
    return out;
}

std::string pattern(size_t n, unsigned seed) {
    std::string v(n, '\0');
    for (size_t i = 0; i < n; ++i)
        v[i] = static_cast<char>((i * 131 + seed * 7 + (i >> 12)) & 0xff);
    return v;
}

uint32_t be32(const std::string &s, size_t at) {
    auto b = [&](size_t i) { return static_cast<uint32_t>(static_cast<unsigned char>(s[at + i])); };
    return b(0) << 24 | b(1) << 16 | b(2) << 8 | b(3);
}

// The stored stream read from the record tables alone: save-file headers
// (the 32-bit form), bucketless sections, the end section, the checksum
// word, the false word that ends the stream. A part cut off mid-file ends
// right after a section.
struct Decoded {
    std::vector<std::string> names; // of the headers
    std::vector<uint32_t> kinds;    // their client-attribute kinds
    std::vector<std::string> sections;
    int end_sections = 0;
    bool stream_end = false;
    std::string error;
};

Decoded decode(const std::string &s) {
    Decoded d;
    size_t at = 0;
    auto word = [&](uint32_t &v) {
        if (s.size() - at < 4)
            return false;
        v = be32(s, at);
        at += 4;
        return true;
    };
    auto counted = [&](std::string &out) {
        uint32_t n = 0;
        if (!word(n) || s.size() - at < n)
            return false;
        out = s.substr(at, n);
        at += (n + 3) & ~3u;
        return at <= s.size();
    };
    auto fail = [&](const char *why) {
        d.error = std::string(why) + " at " + std::to_string(at);
        return d;
    };
    bool in_file = false;
    while (at < s.size()) {
        if (!in_file) {
            uint32_t more = 0, magic = 0, v = 0;
            if (!word(more))
                return fail("short");
            if (more == 0) {
                d.stream_end = true;
                break;
            }
            std::string name, fid, cattr;
            uint32_t kind = 0;
            if (!word(magic) || magic != SF_MAGIC_32 || !word(v) || !word(v) || !word(v) ||
                !word(v) || !word(v) || !counted(name) || !counted(fid) || !word(v) || v != 0 ||
                !word(kind) || !counted(cattr))
                return fail("bad header");
            d.names.push_back(name);
            d.kinds.push_back(kind);
            in_file = true;
            continue;
        }
        uint32_t type = 0, len = 0;
        if (!word(type) || !word(len))
            return fail("short section");
        if (type == 0 && len == 0) {
            uint32_t sum = 0;
            if (!word(sum))
                return fail("no checksum");
            d.end_sections++;
            in_file = false;
            continue;
        }
        if (s.size() - at < len)
            return fail("section past the end");
        d.sections.push_back(s.substr(at, len));
        at += (len + 3) & ~size_t(3);
    }
    if (at != s.size())
        return fail("trailing bytes");
    return d;
}

// One section of the given kind through the framing, bucketless.
void write_section(XDR *x, uint32_t kind, const std::string &body) {
    std::vector<uint32_t> buf((8 + body.size() + 3) / 4 + 1);
    auto *h = reinterpret_cast<asdf_hdr *>(buf.data());
    h->type = kind;
    h->length = static_cast<uint32_t>(body.size());
    std::memcpy(reinterpret_cast<char *>(buf.data()) + 8, body.data(), body.size());
    ASSERT_EQ(asdf_write_section(x, 0, h, nullptr), 1);
}

class VdxSession : public ::testing::Test {
  protected:
    void cut_off_continues(bool immediate);
    // The stream the stand-in stored for a committed save set.
    std::string stored_set(uint32_t ssid) const {
        return file_bytes(srv_.state_dir() + "/savesets/" + std::to_string(ssid) + ".data");
    }
    // The recover's end on the media manager, then the session's.
    void end_recover(rstart_reply &reply) {
        rstatus_reply rs{};
        EXPECT_EQ(mm_rend(&vdx_getsc()->sc_mm, reply.rr_info->rs_recover_id, &rs), nullptr);
        __zent_xdr_free(
            reinterpret_cast<xdrproc_t>(reinterpret_cast<void (*)()>(xdr_rstatus_reply)), &rs);
        __zent_xdr_free(reinterpret_cast<xdrproc_t>(reinterpret_cast<void (*)()>(xdr_rstart_reply)),
                        &reply);
        ctxstatus st{};
        EXPECT_EQ(vdx_end(&st), nullptr);
    }
    void start(std::vector<std::string> args = {}) {
        std::string why;
        if (!vdx_standin::enter_private_network(&why))
            GTEST_SKIP() << why;
        zt_set_sleep_hook(fake_sleep);
        zt_set_clock_hook(fake_clock);
        vdx_standin::Options opt;
        opt.args = {"--pmap-port", "7938"};
        opt.args.insert(opt.args.end(), args.begin(), args.end());
        ASSERT_TRUE(srv_.start(opt, &why)) << why;
        errinfo *e = vdx_init("localhost");
        ASSERT_EQ(e, nullptr) << e->text;
    }
    void TearDown() override {
        vdx_exit();
        srv_.stop();
        zt_set_sleep_hook(nullptr);
        zt_set_clock_hook(nullptr);
    }
    // A save session of the Oracle application; its direct flag.
    int begin_save(const char *name, int index_flag = 0) {
        uint32_t when = static_cast<uint32_t>(time(nullptr)) - 10;
        int direct = -1;
        errinfo *e = vdx_start("dbhost", name, 25, CTX_SAVE, 0, 0x7FFFFFFF, &when, nullptr, 0,
                               nullptr, index_flag, &direct);
        EXPECT_EQ(e, nullptr) << (e ? e->text : "");
        return direct;
    }
    // One saved file: its header, the data in writes of the given size, the
    // end of the file.
    void save_file(const char *path, const std::string &data, size_t write) {
        vdx_sc *sc = vdx_getsc();
        sfhead h{};
        h.sf_magic = SF_MAGIC_32;
        h.sf_sr.sr_name = const_cast<char *>(path);
        ASSERT_TRUE(xdr_sfhead(&sc->sc_xdrs, &h));
        for (size_t off = 0; off < data.size(); off += write) {
            u_int n = static_cast<u_int>(std::min(write, data.size() - off));
            ASSERT_TRUE(XDR_PUTBYTES(&sc->sc_xdrs, data.data() + off, n));
        }
        ASSERT_EQ(sf_end(), 1);
    }
    vdx_standin::Server srv_;
};

TEST_F(VdxSession, DirectSaveCommitsTheStreamWithTheFilesCounted) {
    ASSERT_NO_FATAL_FAILURE(start());
    if (IsSkipped())
        return;
    ASSERT_EQ(begin_save("piece_direct"), 1);
    vdx_sc *sc = vdx_getsc();
    EXPECT_NE(sc->sc_ssid, VDX_NO_SSID);
    EXPECT_EQ(vdx_get_t()->vt_clnt, nullptr); // the daemon's client is gone
    const uint32_t ssid = sc->sc_ssid;
    const std::string a = pattern(300000, 1), b = pattern(400001 & ~3u, 2);
    ASSERT_NO_FATAL_FAILURE(save_file("/a", a, 65536));
    ASSERT_NO_FATAL_FAILURE(save_file("/b", b, 10000));
    const zt_uint64_t written = sc->sc_written;
    ctxstatus st{};
    errinfo *e = vdx_end(&st);
    ASSERT_EQ(e, nullptr) << e->text;
    EXPECT_EQ(st.cs_stat.vs_status, VDXSTAT_OK);
    EXPECT_EQ(st.cs_files, 2);
    EXPECT_EQ(static_cast<zt_uint64_t>(st.cs_size), written);

    auto sets = committed(srv_.state_dir());
    ASSERT_EQ(sets.count(ssid), 1u);
    Record &r = sets[ssid];
    EXPECT_EQ(r["client"], "dbhost");
    EXPECT_EQ(r["name"], "piece_direct");
    EXPECT_EQ(r["files"], "2");
    // The stored stream: both files' data where the headers put them, and
    // the false word that ends the stream.
    std::string stored = stored_set(ssid);
    ASSERT_EQ(stored.size(), written + 4);
    EXPECT_EQ(std::stoull(r["size"]), stored.size());
    EXPECT_EQ(be32(stored, 0), 1u);          // more
    EXPECT_EQ(be32(stored, 4), SF_MAGIC_32); // header magic
    size_t first = stored.find(a.substr(0, 64));
    ASSERT_NE(first, std::string::npos);
    EXPECT_EQ(stored.compare(first, a.size(), a), 0);
    size_t second = stored.find(b.substr(0, 64), first + a.size());
    ASSERT_NE(second, std::string::npos);
    EXPECT_EQ(stored.compare(second, b.size(), b), 0);
    EXPECT_EQ(second + b.size() + 4, stored.size());
    EXPECT_EQ(be32(stored, stored.size() - 4), 0u);
}

// Disabled: the batched chunk write of a client that never times out can
// block on a peer that stops reading before it drops the connection.
TEST_F(VdxSession, ADroppedConnectionFailsTheSaveAndCommitsNothing) {
    ASSERT_NO_FATAL_FAILURE(start({"--fault", "drop-save 100000"}));
    if (IsSkipped())
        return;
    ASSERT_EQ(begin_save("piece_dropped"), 1);
    // No index entries are asked for, so only the media failure counts.
    EXPECT_FALSE(vdx_getsc()->sc_storeindex);
    // Chunk calls are batched: the failure shows once the socket refuses.
    for (int i = 0; i < 64 && !vdx_getsc()->sc_media_failed; i++)
        ASSERT_NO_FATAL_FAILURE(save_file("/a", pattern(262144, 3), 65536));
    EXPECT_TRUE(vdx_getsc()->sc_media_failed);
    ctxstatus st{};
    errinfo *e = vdx_end(&st);
    ASSERT_NE(e, nullptr);
    EXPECT_STREQ(e->text, "mm save failure");
    EXPECT_EQ(st.cs_stat.vs_status, VDXSTAT_ERROR);
    free(st.cs_stat.vs_err.text);
    EXPECT_TRUE(committed(srv_.state_dir()).empty());
}

// A chunk call that failed once leaves a hole in the save set: the commit,
// which the connection would still allow, is not made.
TEST_F(VdxSession, OneFailedChunkFailsTheSaveThoughTheCommitCouldWork) {
    ASSERT_NO_FATAL_FAILURE(start());
    if (IsSkipped())
        return;
    ASSERT_EQ(begin_save("piece_hole"), 1);
    ASSERT_NO_FATAL_FAILURE(save_file("/a", pattern(100000, 3), 8192));
    vdx_getsc()->sc_media_failed = 1; // as a failed chunk call leaves it
    ASSERT_NO_FATAL_FAILURE(save_file("/b", pattern(100000, 4), 8192));
    ctxstatus st{};
    errinfo *e = vdx_end(&st);
    ASSERT_NE(e, nullptr);
    EXPECT_STREQ(e->text, "mm save failure");
    EXPECT_EQ(st.cs_stat.vs_status, VDXSTAT_ERROR);
    EXPECT_STREQ(st.cs_stat.vs_err.text, "mm save failure");
    free(st.cs_stat.vs_err.text);
    EXPECT_TRUE(committed(srv_.state_dir()).empty());
}

// One cut-off save: every part a save set of its own under a numbered name.
void VdxSession::cut_off_continues(bool immediate) {
    std::vector<std::string> args = {"--ss-cutoff", "64 KB"};
    if (immediate)
        args.insert(args.end(), {"--immediate", "Yes", "--irec-size", "16384"});
    ASSERT_NO_FATAL_FAILURE(start(args));
    if (IsSkipped())
        return;
    ASSERT_EQ(begin_save("piece_cut"), 1);
    vdx_sc *sc = vdx_getsc();
    ASSERT_EQ(sc->sc_isave != nullptr, immediate);
    ASSERT_EQ(sc->sc_cutoff, 65536u);
    const uint32_t first = sc->sc_ssid, t0 = sc->sc_savetime;
    // The section layer calls for the cut-off once the part is full.
    std::vector<uint32_t> ids = {first};
    sfhead h{};
    h.sf_magic = SF_MAGIC_32;
    h.sf_sr.sr_name = const_cast<char *>("/big");
    ASSERT_TRUE(xdr_sfhead(&sc->sc_xdrs, &h));
    const std::string data = pattern(200000, 4);
    for (size_t off = 0; off < data.size(); off += 8192) {
        if (sc->sc_written >= sc->sc_cutoff) {
            char text[256] = "x";
            ASSERT_EQ(sscont(&sc->sc_xdrs, 1, text), 1) << text;
            EXPECT_STREQ(text, "");
            ids.push_back(sc->sc_ssid);
        }
        u_int n = static_cast<u_int>(std::min<size_t>(8192, data.size() - off));
        ASSERT_TRUE(XDR_PUTBYTES(&sc->sc_xdrs, data.data() + off, n));
    }
    ASSERT_EQ(sf_end(), 1);
    ASSERT_EQ(ids.size(), 4u);
    EXPECT_STREQ(sc->sc_ssname, "<3>piece_cut");
    ctxstatus st{};
    errinfo *e = vdx_end(&st);
    ASSERT_EQ(e, nullptr) << e->text;
    EXPECT_LT(st.cs_size, 0); // kilobytes over all parts
    EXPECT_EQ(st.cs_files, 1);

    auto sets = committed(srv_.state_dir());
    ASSERT_EQ(sets.size(), 4u);
    const char *names[] = {"piece_cut", "<1>piece_cut", "<2>piece_cut", "<3>piece_cut"};
    for (size_t i = 0; i < ids.size(); i++) {
        SCOPED_TRACE(i);
        Record &r = sets[ids[i]];
        EXPECT_EQ(r["name"], names[i]);
        EXPECT_EQ(r["client"], "dbhost");
        EXPECT_EQ(std::stol(r["savetime"]), static_cast<long>(t0 + i));
    }
    // Every part after the first opens with the continuation header.
    char want[128];
    snprintf(want, sizeof want, VDX_CONT_FORMAT, static_cast<long>(first), static_cast<long>(t0));
    std::string part = stored_set(ids[1]);
    EXPECT_EQ(be32(part, 4), SF_MAGIC_32);
    EXPECT_NE(part.find(want), std::string::npos);
    const uint32_t kind = VDX_CONT_CATYPE;
    const char kindbytes[4] = {static_cast<char>(kind >> 24), static_cast<char>(kind >> 16),
                               static_cast<char>(kind >> 8), static_cast<char>(kind)};
    EXPECT_NE(part.substr(0, 256).find(std::string(kindbytes, 4)), std::string::npos);
}

TEST_F(VdxSession, ACutOffContinuesUnderNumberedNamesAndLaterSaveTimes) {
    cut_off_continues(false);
}

// Through the media manager's chunk area the continuation keeps the area and
// the parts are the same save sets.
TEST_F(VdxSession, ACutOffContinuesThroughTheChunkArea) {
    cut_off_continues(true);
}

TEST_F(VdxSession, AFourGigabyteCutOffNeedsSixtyFourBits) {
    ASSERT_NO_FATAL_FAILURE(start({"--ss-cutoff", "4194304 KB"}));
    if (IsSkipped())
        return;
    ASSERT_EQ(begin_save("piece_4g"), 1);
    EXPECT_EQ(vdx_getsc()->sc_cutoff, 4294967296ull);
}

TEST_F(VdxSession, ABusyMediaManagerEndsTheContinuationAtTheDeadline) {
    ASSERT_NO_FATAL_FAILURE(start({"--ss-cutoff", "8 KB"}));
    if (IsSkipped())
        return;
    ASSERT_EQ(begin_save("piece_busy"), 1);
    srv_.set_control("busy mm 1");
    Vdx_busy_deadline_ms = 60000;
    vdx_t *vt = vdx_get_t();
    g_pauses.clear();
    errinfo *e = sscont_next_saveset(vt);
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(e->code, -13);
    EXPECT_TRUE(vt->vt_sc.sc_media_failed);
    EXPECT_EQ(g_pauses.size(), 6u); // 10 s apart until the minute is over
}

TEST_F(VdxSession, WithoutDirectSavesTheStreamGoesThroughTheDaemon) {
    ASSERT_NO_FATAL_FAILURE(start({"--fault", "no-direct"}));
    if (IsSkipped())
        return;
    ASSERT_EQ(begin_save("piece_indirect"), 0);
    EXPECT_TRUE(is_magic1());
    EXPECT_GE(vdx_get_t()->vt_sessid, 0);
    static const std::string data = pattern(123456 & ~3u, 5);
    errinfo *e = vdx_save([](XDR *x, save_request *) -> bool_t {
        return XDR_PUTBYTES(x, data.data(), static_cast<u_int>(data.size()));
    });
    ASSERT_EQ(e, nullptr) << e->text;
    ctxstatus st{};
    e = vdx_end(&st);
    ASSERT_EQ(e, nullptr) << e->text;
    auto sets = committed(srv_.state_dir());
    ASSERT_EQ(sets.size(), 1u);
    Record &r = sets.begin()->second;
    EXPECT_EQ(r["name"], "piece_indirect");
    std::string got = file_bytes(srv_.state_dir() + "/savesets/" + r["ssid"] + ".data");
    EXPECT_EQ(got.size(), data.size());
    EXPECT_TRUE(got == data);
}

TEST_F(VdxSession, ARecoverStartAndRetrieveGiveBackTheStoredBytes) {
    ASSERT_NO_FATAL_FAILURE(start());
    if (IsSkipped())
        return;
    ASSERT_EQ(begin_save("piece_back"), 1);
    const uint32_t ssid = vdx_getsc()->sc_ssid, savetime = vdx_getsc()->sc_savetime;
    ASSERT_NO_FATAL_FAILURE(save_file("/a", pattern(70000, 6), 4096));
    ASSERT_EQ(vdx_end(nullptr), nullptr);
    const std::string stored = stored_set(ssid);

    ASSERT_EQ(vdx_init("localhost"), nullptr);
    int direct = -1;
    errinfo *e = vdx_start("dbhost", "piece_back", 25, CTX_BROWSE, 0, 0, nullptr, nullptr, 0,
                           nullptr, 0, &direct);
    ASSERT_EQ(e, nullptr) << e->text;
    // The save set named by its save time alone, as the recover of a piece asks.
    rlist_t rl{};
    rl.rl_savetime = savetime;
    rstart_reply reply{};
    e = vdx_rstart(&rl, 1, &reply);
    ASSERT_EQ(e, nullptr) << e->text;
    ASSERT_NE(reply.rr_info, nullptr);
    e = vdx_bind_recov_mm(reply.rr_info, 1, "localhost", "dbhost", 25);
    ASSERT_EQ(e, nullptr) << e->text;
    vdx_sc *sc = vdx_getsc();
    ASSERT_NE(sc->sc_mm, nullptr);
    Recv_immediate = 0; // the network form: the record after the reply
    XDR *in = nullptr;
    e = mm_retrieve(sc->sc_mm, reply.rr_info->rs_recover_id, &in);
    ASSERT_EQ(e, nullptr) << e->text;
    std::string back(stored.size(), '\0');
    ASSERT_TRUE(XDR_GETBYTES(in, back.data(), static_cast<u_int>(back.size())));
    EXPECT_EQ(back, stored);
    ASSERT_NO_FATAL_FAILURE(end_recover(reply));
}

TEST_F(VdxSession, RecoverListsThatDoNotFitTheWireAreRefused) {
    ASSERT_NO_FATAL_FAILURE(start());
    if (IsSkipped())
        return;
    ASSERT_EQ(
        vdx_start("dbhost", "x", 25, CTX_BROWSE, 0, 0, nullptr, nullptr, 0, nullptr, 0, nullptr),
        nullptr);
    clist_t big = {0, 0x100000000ull, 0};
    rchnk_t chunks = {1, &big, nullptr};
    rlist_t cases[3]{};
    cases[0].rl_ssid = 0x100000001ull;
    cases[1].rl_ssid = 7;
    cases[1].rl_chunks = &chunks;
    cases[2].rl_ssid = 7;
    cases[2].rl_next = &cases[0];
    for (rlist_t &rl : cases) {
        rstart_reply reply{};
        errinfo *e = vdx_rstart(&rl, 1, &reply);
        ASSERT_NE(e, nullptr);
        EXPECT_EQ(ERR_TYPE(e->code), ERR_TYPE_SYSTEM);
        EXPECT_EQ(e->code % 1000, EOVERFLOW);
        EXPECT_EQ(reply.rr_info, nullptr);
    }
    retrieve_results rr{};
    errinfo *e = vdx_retrieve(&cases[0], &rr);
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(e->code % 1000, EOVERFLOW);
    // The media manager's recover start refuses them the same way.
    mm_handle *h = nullptr;
    mm_version(&h, MMVERS);
    rstart_reply reply{};
    e = mm_rstart(h, nullptr, &cases[1], 0, &reply);
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(e->code % 1000, EOVERFLOW);
    mm_exit(&h);
}

TEST_F(VdxSession, InitTwiceIsRefusedAndEndWithoutSessionLeavesTheStatus) {
    ASSERT_NO_FATAL_FAILURE(start());
    if (IsSkipped())
        return;
    errinfo *e = vdx_init("localhost");
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(e->code, 52001);
    EXPECT_STREQ(e->text, "Connection already initiated");
    ctxstatus st{};
    st.cs_files = 77;
    EXPECT_EQ(vdx_end(&st), nullptr);
    EXPECT_EQ(st.cs_files, 77);
    e = vdx_start("dbhost", "x", 25, CTX_SAVE, 0, 0, nullptr, nullptr, 0, nullptr, 0, nullptr);
    ASSERT_NE(e, nullptr);
    EXPECT_STREQ(e->text, "No current connection");
}

TEST_F(VdxSession, PurgeSkipsAMissingIndexAndPurgesTheOthers) {
    ASSERT_NO_FATAL_FAILURE(start());
    if (IsSkipped())
        return;
    index_purgenode *list = nullptr;
    index_purgelist(&list, "dbhost", 1700000000);
    index_purgelist(&list, "nosuchclient", 1700000001);
    index_purgelist(&list, "otherhost", 1700000002);
    errinfo *e = index_purge(list);
    index_purgelist_free(list);
    // Every index was tried; the stand-in knows them all, so all went well.
    EXPECT_EQ(e, nullptr) << e->text;
}

TEST_F(VdxSession, ABusyCommitEndsAtTheDeadline) {
    ASSERT_NO_FATAL_FAILURE(start());
    if (IsSkipped())
        return;
    ASSERT_EQ(begin_save("piece_busy_send"), 1);
    ASSERT_NO_FATAL_FAILURE(save_file("/a", pattern(4096, 1), 4096));
    srv_.set_control("busy mm 4");
    Vdx_busy_deadline_ms = 10000;
    g_pauses.clear();
    ctxstatus st{};
    errinfo *e = vdx_end(&st);
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(e->code, -13);
    EXPECT_EQ(g_pauses, std::vector<unsigned long>(5, 2000)); // 2 s apart for 10 s
    free(st.cs_stat.vs_err.text);
    EXPECT_TRUE(committed(srv_.state_dir()).empty());
}

// Busy indexes: each purge gives up at the deadline and the next is tried.
TEST_F(VdxSession, PurgeOfBusyIndexesEndsAndReportsIt) {
    ASSERT_NO_FATAL_FAILURE(start({"--fault", "busy vdxfx 1"}));
    if (IsSkipped())
        return;
    Vdx_busy_deadline_ms = 60000;
    index_purgenode *list = nullptr;
    index_purgelist(&list, "dbhost", 1700000000);
    index_purgelist(&list, "otherhost", 1700000002);
    g_pauses.clear();
    errinfo *e = index_purge(list);
    index_purgelist_free(list);
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(e->code / 1000 % 10, 3);
    EXPECT_EQ(g_pauses.size(), 2u * 3u); // 20 s apart, for each of the two
}

// Look-ups and versions of what a direct save indexed: through the server
// daemon in an indirect session, through the index in a direct one.
TEST_F(VdxSession, LookupsAndVersionsThroughTheDaemonAndTheIndex) {
    ASSERT_NO_FATAL_FAILURE(start({"--index-entries", "Yes"}));
    if (IsSkipped())
        return;
    for (int round = 0; round < 2; round++) {
        ASSERT_EQ(begin_save(round == 0 ? "piece_q1" : "piece_q2"), 1);
        EXPECT_TRUE(vdx_getsc()->sc_storeindex);
        ASSERT_NO_FATAL_FAILURE(save_file("/q/file", pattern(1000 + round * 8, 1), 512));
        ASSERT_NO_FATAL_FAILURE(save_file("/q/dir/", pattern(16, 2), 16));
        ASSERT_EQ(vdx_end(nullptr), nullptr);
        ASSERT_EQ(vdx_init("localhost"), nullptr);
    }
    const uint32_t now = static_cast<uint32_t>(time(nullptr)) + 5;
    for (int direct_wanted : {0, 1}) {
        SCOPED_TRACE(direct_wanted ? "direct" : "through the daemon");
        Use_direct = direct_wanted;
        int direct = -1;
        errinfo *e = vdx_start("dbhost", "browse", 25, CTX_BROWSE, 0, 0, nullptr, nullptr, 0,
                               nullptr, 0, &direct);
        ASSERT_EQ(e, nullptr) << e->text;
        EXPECT_EQ(direct, direct_wanted);
        mlookup_reply lr{};
        ASSERT_EQ(getlr("/q/file", now, &lr), 1);
        ASSERT_NE(lr.lr_rec, nullptr);
        EXPECT_STREQ(lr.lr_rec->sr_name, "/q/file");
        __zent_xdr_free(
            reinterpret_cast<xdrproc_t>(reinterpret_cast<void (*)()>(xdr_mlookup_reply)), &lr);
        // Known only with its slash: found on the second try.
        ASSERT_EQ(getlr("/q/dir", now, &lr), 1);
        EXPECT_STREQ(lr.lr_rec->sr_name, "/q/dir/");
        __zent_xdr_free(
            reinterpret_cast<xdrproc_t>(reinterpret_cast<void (*)()>(xdr_mlookup_reply)), &lr);
        EXPECT_EQ(getlr("/q/none/", now, &lr), 0);
        vdx_key key{};
        key.k_type = VDX_KEY_NAME;
        key.k_u.k_name = const_cast<char *>("/q/file");
        mversions_reply vr{};
        e = vdx_versions(&key, now, 150, &vr);
        ASSERT_EQ(e, nullptr) << e->text;
        ASSERT_EQ(vr.mv_count, 2u);
        EXPECT_FALSE(vr.mv_more);
        for (u_int i = 0; i < vr.mv_count; i++) {
            ASSERT_NE(vr.mv_list[i].vl_rec, nullptr);
            EXPECT_STREQ(vr.mv_list[i].vl_rec->sr_name, "/q/file");
            EXPECT_STREQ(vr.mv_list[i].vl_disp.d_name, "standin.001");
        }
        __zent_xdr_free(
            reinterpret_cast<xdrproc_t>(reinterpret_cast<void (*)()>(xdr_mversions_reply)), &vr);
        // One version asked for: one given, and more are said to exist.
        e = vdx_versions(&key, now, 1, &vr);
        ASSERT_EQ(e, nullptr) << e->text;
        EXPECT_EQ(vr.mv_count, 1u);
        EXPECT_TRUE(vr.mv_more);
        __zent_xdr_free(
            reinterpret_cast<xdrproc_t>(reinterpret_cast<void (*)()>(xdr_mversions_reply)), &vr);
        EXPECT_EQ(vdx_volumes_supported(), 1);
        EXPECT_EQ(vdx_get_t()->vt_volumes, 1);
        ctxstatus st{};
        EXPECT_EQ(vdx_end(&st), nullptr);
        ASSERT_EQ(vdx_init("localhost"), nullptr);
    }
}

// A server without START_POOLS gets START for a save; a clone session does
// not fall back.
TEST_F(VdxSession, WithoutStartPoolsASaveStartsWithStart) {
    ASSERT_NO_FATAL_FAILURE(start({"--fault", "unserve vdxd 15", "--fault", "no-direct"}));
    if (IsSkipped())
        return;
    EXPECT_EQ(begin_save("piece_old_server"), 0);
    EXPECT_GE(vdx_get_t()->vt_sessid, 0);
    ctxstatus st{};
    EXPECT_EQ(vdx_end(&st), nullptr);
    ASSERT_EQ(vdx_init("localhost"), nullptr);
    errinfo *e =
        vdx_start("dbhost", "clone", 25, CTX_CLONE, 0, 0, nullptr, nullptr, 0, nullptr, 0, nullptr);
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(ERR_TYPE(e->code), ERR_TYPE_RPC);
    EXPECT_EQ(e->code % 1000, RPC_PROCUNAVAIL);
}

TEST_F(VdxSession, MediaManagerSelectedByVersionAndHost) {
    ASSERT_NO_FATAL_FAILURE(start());
    if (IsSkipped())
        return;
    mm_handle *h = nullptr;
    ASSERT_EQ(mm_version(&h, 5), h);
    ASSERT_NE(h, nullptr);
    EXPECT_EQ(h->version, 5u);
    mm_handle *same = h;
    EXPECT_EQ(mm_version(&h, 5), same);
    EXPECT_EQ(mm_server(h, "localhost"), nullptr);
    EXPECT_EQ(h->host, nullptr); // this host
    errinfo *e = mm_server(h, "no-such-host.invalid");
    ASSERT_NE(e, nullptr);
    EXPECT_NE(std::string(e->text).find("is not a known host name"), std::string::npos);
    EXPECT_EQ(mm_server(h, nullptr), nullptr);
    e = mm_null_old(h);
    ASSERT_EQ(e, nullptr) << e->text;
    EXPECT_EQ(mm_set_callback(h, nullptr, nullptr), nullptr);
    EXPECT_EQ(mm_bufferdone(h), nullptr);
    // The stand-in serves no clone starts: the RPC error comes back.
    ssid_t id = 0;
    e = mm_clonestart(h, nullptr, &id);
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(ERR_TYPE(e->code), ERR_TYPE_RPC);
    EXPECT_EQ(e->code % 1000, RPC_PROCUNAVAIL);
    EXPECT_FALSE(h->clone);
    mm_exit(&h);
}

// 50 MB in eight sections, one saved file: what the stand-in stored gives
// the sections back.
TEST_F(VdxSession, FiftyMegabytesInEightSectionsComeBackFromTheStoredSaveSet) {
    ASSERT_NO_FATAL_FAILURE(start());
    if (IsSkipped())
        return;
    ASSERT_EQ(begin_save("piece_50m"), 1);
    vdx_sc *sc = vdx_getsc();
    const uint32_t ssid = sc->sc_ssid;
    sfhead h{};
    h.sf_magic = SF_MAGIC_32;
    h.sf_sr.sr_name = const_cast<char *>("piece_50m");
    ASSERT_TRUE(xdr_sfhead(&sc->sc_xdrs, &h));
    std::vector<std::string> sent;
    for (unsigned i = 0; i < 8; i++) {
        sent.push_back(pattern(50u * 1024 * 1024 / 8 + (i == 7 ? 3 : 0), 10 + i));
        ASSERT_NO_FATAL_FAILURE(write_section(&sc->sc_xdrs, 0x3200, sent.back()));
    }
    ASSERT_TRUE(savefile_fini(&sc->sc_xdrs, 1, nullptr));
    ctxstatus st{};
    errinfo *e = vdx_end(&st);
    ASSERT_EQ(e, nullptr) << e->text;
    EXPECT_EQ(st.cs_files, 1);
    auto sets = committed(srv_.state_dir());
    ASSERT_EQ(sets.size(), 1u);
    EXPECT_EQ(sets[ssid]["files"], "1");
    Decoded d = decode(stored_set(ssid));
    ASSERT_EQ(d.error, "");
    EXPECT_EQ(d.names, std::vector<std::string>{"piece_50m"});
    EXPECT_EQ(d.end_sections, 1);
    EXPECT_TRUE(d.stream_end);
    ASSERT_EQ(d.sections.size(), sent.size());
    for (size_t i = 0; i < sent.size(); i++)
        EXPECT_TRUE(d.sections[i] == sent[i]) << "section " << i;
}

// The same with a cut-off of 10 MB: two sections fit a part, so the sections
// are spread over continuation save sets, each opened by its header.
TEST_F(VdxSession, ATenMegabyteCutOffSpreadsTheSectionsOverContinuations) {
    ASSERT_NO_FATAL_FAILURE(start({"--ss-cutoff", "10 MB"}));
    if (IsSkipped())
        return;
    ASSERT_EQ(begin_save("piece_10m"), 1);
    vdx_sc *sc = vdx_getsc();
    ASSERT_EQ(sc->sc_cutoff, 10000u * 1024); // the amount counts 1000 KB a MB
    const uint32_t first = sc->sc_ssid, t0 = sc->sc_savetime;
    std::vector<uint32_t> ids = {first};
    sfhead h{};
    h.sf_magic = SF_MAGIC_32;
    h.sf_sr.sr_name = const_cast<char *>("piece_10m");
    ASSERT_TRUE(xdr_sfhead(&sc->sc_xdrs, &h));
    std::vector<std::string> sent;
    for (unsigned i = 0; i < 8; i++) {
        sent.push_back(pattern(50u * 1024 * 1024 / 8, 20 + i));
        ASSERT_NO_FATAL_FAILURE(write_section(&sc->sc_xdrs, 0x3200, sent.back()));
        if (sc->sc_ssid != ids.back())
            ids.push_back(sc->sc_ssid);
    }
    // The end section finds the fourth part full too: a fifth holds it.
    ASSERT_TRUE(savefile_fini(&sc->sc_xdrs, 1, nullptr));
    if (sc->sc_ssid != ids.back())
        ids.push_back(sc->sc_ssid);
    ASSERT_EQ(vdx_end(nullptr), nullptr);
    ASSERT_EQ(ids.size(), 5u);
    auto sets = committed(srv_.state_dir());
    ASSERT_EQ(sets.size(), 5u);
    std::vector<std::string> got;
    for (size_t i = 0; i < ids.size(); i++) {
        SCOPED_TRACE(i);
        Record &r = sets[ids[i]];
        EXPECT_EQ(r["name"],
                  i == 0 ? std::string("piece_10m") : "<" + std::to_string(i) + ">piece_10m");
        EXPECT_EQ(std::stol(r["savetime"]), static_cast<long>(t0 + i));
        Decoded d = decode(stored_set(ids[i]));
        ASSERT_EQ(d.error, "");
        ASSERT_EQ(d.names.size(), 1u);
        if (i == 0) {
            EXPECT_EQ(d.names[0], "piece_10m");
        } else {
            char want[128];
            snprintf(want, sizeof want, VDX_CONT_FORMAT, static_cast<long>(ids[i - 1]),
                     static_cast<long>(t0 + i - 1));
            EXPECT_EQ(d.names[0], want);
            EXPECT_EQ(d.kinds[0], VDX_CONT_CATYPE);
        }
        EXPECT_EQ(d.end_sections, i + 1 == ids.size() ? 1 : 0);
        EXPECT_EQ(d.stream_end, i + 1 == ids.size());
        got.insert(got.end(), d.sections.begin(), d.sections.end());
    }
    ASSERT_EQ(got.size(), sent.size());
    for (size_t i = 0; i < sent.size(); i++)
        EXPECT_TRUE(got[i] == sent[i]) << "section " << i;
}

// ---- Immediate saves and recovers through the stand-in's chunk areas ----

// A System V segment that no process holds any more is gone.
bool segment_gone(int id) {
    struct shmid_ds ds;
    return shmctl(id, IPC_STAT, &ds) != 0;
}

class ImmediateSession : public VdxSession {
  protected:
    void TearDown() override {
        set_do_not_use_immediate(0);
        VdxSession::TearDown();
    }
    // One save of the same files; the stored stream and, when the save went
    // through shared memory, the segment it used.
    std::string save_files(const char *name, bool immediate, int *segment = nullptr) {
        set_do_not_use_immediate(immediate ? 0 : 1);
        EXPECT_EQ(vdx_init("localhost"), nullptr);
        EXPECT_EQ(begin_save(name), 1);
        vdx_sc *sc = vdx_getsc();
        EXPECT_EQ(sc->sc_isave != nullptr, immediate);
        if (segment != nullptr)
            *segment = sc->sc_isave != nullptr ? sc->sc_isave->is_area.ia_seg->shmid : -1;
        const uint32_t ssid = sc->sc_ssid;
        save_file("/small", pattern(1000, 1), 1000);
        save_file("/big", pattern(2500000, 2), 65536);
        save_file("/odd", pattern(777 * 4, 3), 10);
        save_file("/marks", pattern(600000, 4), 8192);
        ctxstatus st{};
        errinfo *e = vdx_end(&st);
        EXPECT_EQ(e, nullptr) << (e ? e->text : "");
        EXPECT_EQ(st.cs_files, 4);
        return stored_set(ssid);
    }
};

// The stream with the save time of its headers zeroed: two saves of the same
// data differ only there, when they start in different seconds.
std::string timeless(std::string s, size_t headers) {
    std::vector<size_t> times_at; // a true word, the magic, reserved, offset, size, the time
    for (size_t at = 4; at + 24 <= s.size(); at += 4)
        if (be32(s, at - 4) == 1 && be32(s, at) == SF_MAGIC_32)
            times_at.push_back(at + 16);
    EXPECT_EQ(times_at.size(), headers);
    const uint32_t first = times_at.empty() ? 0 : be32(s, times_at[0]);
    for (size_t at : times_at) {
        EXPECT_EQ(be32(s, at), first);
        s.replace(at, 4, 4, '\0');
    }
    return s;
}

TEST_F(ImmediateSession, TheSameDataStoresTheSameBytesThroughSharedMemoryAndTheNetwork) {
    ASSERT_NO_FATAL_FAILURE(start({"--immediate", "Yes"}));
    if (IsSkipped())
        return;
    vdx_exit();
    const std::string net = timeless(save_files("piece_net", false), 4);
    int seg = -1;
    const std::string imm = timeless(save_files("piece_imm", true, &seg), 4);
    ASSERT_GT(net.size(), 3000000u);
    EXPECT_EQ(imm.size(), net.size());
    const auto diff = std::mismatch(imm.begin(), imm.end(), net.begin(), net.end());
    EXPECT_TRUE(imm == net) << "first difference at byte " << (diff.first - imm.begin());
    ASSERT_GE(seg, 0);
    EXPECT_TRUE(segment_gone(seg));
}

TEST_F(ImmediateSession, AnImmediateRecoverGivesBackTheStoredBytesAndEndsWithAZeroWord) {
    ASSERT_NO_FATAL_FAILURE(start({"--immediate", "Yes", "--irec-count", "4"}));
    if (IsSkipped())
        return;
    vdx_exit();
    int seg = -1;
    const std::string stored = save_files("piece_rec", true, &seg);
    ASSERT_EQ(vdx_init("localhost"), nullptr);
    int direct = -1;
    ASSERT_EQ(vdx_start("dbhost", "piece_rec", 25, CTX_BROWSE, 0, 0, nullptr, nullptr, 0, nullptr,
                        0, &direct),
              nullptr);
    rlist_t rl{};
    rl.rl_savetime = vdx_get_sstime();
    auto sets = committed(srv_.state_dir());
    ASSERT_EQ(sets.size(), 1u);
    rl.rl_ssid = sets.begin()->first;
    rstart_reply reply{};
    ASSERT_EQ(vdx_rstart(&rl, 1, &reply), nullptr);
    ASSERT_NE(reply.rr_info, nullptr);
    ASSERT_EQ(vdx_bind_recov_mm(reply.rr_info, 1, "localhost", "dbhost", 25), nullptr);
    vdx_sc *sc = vdx_getsc();
    Recv_immediate = 1;
    XDR *in = nullptr;
    errinfo *e = mm_retrieve(sc->sc_mm, reply.rr_info->rs_recover_id, &in);
    ASSERT_EQ(e, nullptr) << e->text;
    // Four records hold the first megabyte; the rest comes inline.
    std::string back(stored.size(), '\0');
    size_t at = 0;
    for (u_int n : {4u, 100000u, 1u << 20, 3u}) {
        ASSERT_TRUE(XDR_GETBYTES(in, back.data() + at, n));
        at += n;
    }
    ASSERT_TRUE(XDR_GETBYTES(in, back.data() + at, static_cast<u_int>(back.size() - at)));
    EXPECT_TRUE(back == stored);
    int32_t last = -1;
    ASSERT_TRUE(XDR_GETLONG(in, &last));
    EXPECT_EQ(last, 0);
    EXPECT_FALSE(XDR_GETLONG(in, &last));
    xdrimmediate_detach(in);
    ASSERT_NO_FATAL_FAILURE(end_recover(reply));
    EXPECT_TRUE(segment_gone(seg));
}

// Areas the client must not use: it keeps to the network form, and the save
// set is still whole.
TEST_F(ImmediateSession, UnsafeOrMalformedAreasAreRefusedAndTheSaveGoesByNetwork) {
    for (const char *knob : {"imm-area mode-0666", "imm-area bad-layout", "imm-area path"}) {
        SCOPED_TRACE(knob);
        ASSERT_NO_FATAL_FAILURE(start({"--immediate", "Yes", "--fault", knob}));
        if (IsSkipped())
            return;
        ASSERT_EQ(begin_save("piece_refused"), 1);
        EXPECT_EQ(vdx_getsc()->sc_isave, nullptr);
        const uint32_t ssid = vdx_getsc()->sc_ssid;
        const std::string a = pattern(300000, 9);
        ASSERT_NO_FATAL_FAILURE(save_file("/a", a, 65536));
        ASSERT_EQ(vdx_end(nullptr), nullptr);
        std::string stored = stored_set(ssid);
        EXPECT_NE(stored.find(a), std::string::npos);
        vdx_exit();
        srv_.stop();
    }
}

TEST_F(ImmediateSession, AnAreaThatStaysInactiveFailsTheSave) {
    ASSERT_NO_FATAL_FAILURE(start({"--immediate", "Yes", "--fault", "imm-area inactive"}));
    if (IsSkipped())
        return;
    ASSERT_EQ(begin_save("piece_inactive"), 1);
    ASSERT_NE(vdx_getsc()->sc_isave, nullptr);
    vdx_sc *sc = vdx_getsc();
    sfhead h{};
    h.sf_magic = SF_MAGIC_32;
    h.sf_sr.sr_name = const_cast<char *>("/a");
    EXPECT_FALSE(xdr_sfhead(&sc->sc_xdrs, &h));
    EXPECT_TRUE(sc->sc_media_failed);
    errinfo *e = vdx_end(nullptr);
    ASSERT_NE(e, nullptr);
    EXPECT_STREQ(e->text, "mm save failure");
    EXPECT_TRUE(committed(srv_.state_dir()).empty());
}

// A lock byte left set by a holder that died is broken after two waits in
// which the media manager kept answering.
TEST_F(ImmediateSession, ALockLeftByADeadHolderIsBrokenAfterTwoWaits) {
    ASSERT_NO_FATAL_FAILURE(start({"--immediate", "Yes", "--fault", "imm-area stuck-lock"}));
    if (IsSkipped())
        return;
    ASSERT_EQ(begin_save("piece_lock"), 1);
    ASSERT_NE(vdx_getsc()->sc_isave, nullptr);
    const uint32_t ssid = vdx_getsc()->sc_ssid;
    g_pauses.clear();
    const std::string a = pattern(100000, 5);
    ASSERT_NO_FATAL_FAILURE(save_file("/a", a, 4096));
    unsigned long slept = 0;
    for (unsigned long ms : g_pauses)
        slept += ms;
    // 1, 2, 3 ... ms: two waits of 15000 ms, each ending in a ping.
    EXPECT_GE(slept, 30000u);
    EXPECT_LT(slept, 31000u);
    ASSERT_EQ(vdx_end(nullptr), nullptr);
    std::string stored = stored_set(ssid);
    EXPECT_NE(stored.find(a), std::string::npos);
}

TEST_F(ImmediateSession, AMediaManagerThatStopsAnsweringEndsTheWaitForARecord) {
    ASSERT_NO_FATAL_FAILURE(start({"--immediate", "Yes", "--irec-count", "2"}));
    if (IsSkipped())
        return;
    ASSERT_EQ(begin_save("piece_gone"), 1);
    vdx_sc *sc = vdx_getsc();
    ASSERT_NE(sc->sc_isave, nullptr);
    // Every record taken by someone else, and nobody answers the pings.
    isave_state *st = sc->sc_isave;
    for (uint32_t i = 0; i < st->is_area.ia_count; ++i)
        st->is_area.ia_header[ICHUNK_W_INUSE + i] = 12345;
    srv_.stop();
    sfhead h{};
    h.sf_magic = SF_MAGIC_32;
    h.sf_sr.sr_name = const_cast<char *>("/a");
    EXPECT_FALSE(xdr_sfhead(&sc->sc_xdrs, &h));
    EXPECT_TRUE(sc->sc_media_failed);
}

TEST_F(ImmediateSession, SectionsBuiltInTheRecordStoreAsWrittenOnes) {
    ASSERT_NO_FATAL_FAILURE(start({"--immediate", "Yes"}));
    if (IsSkipped())
        return;
    vdx_exit();
    std::string stored[2];
    // The record's room decides how much of a body fits in place: the
    // network save then writes the same bodies.
    std::vector<std::string> bodies;
    for (int imm = 1; imm >= 0; --imm) {
        set_do_not_use_immediate(imm ? 0 : 1);
        ASSERT_EQ(vdx_init("localhost"), nullptr);
        ASSERT_EQ(begin_save(imm ? "piece_inplace" : "piece_copied"), 1);
        vdx_sc *sc = vdx_getsc();
        ASSERT_EQ(sc->sc_isave != nullptr, imm == 1);
        const uint32_t ssid = sc->sc_ssid;
        sfhead h{};
        h.sf_magic = SF_MAGIC_32;
        h.sf_sr.sr_name = const_cast<char *>("/inplace");
        ASSERT_TRUE(xdr_sfhead(&sc->sc_xdrs, &h));
        for (int i = 0; i < 40; ++i) {
            if (!imm) {
                write_section(&sc->sc_xdrs, 7, bodies[i]);
                continue;
            }
            char *buf = nullptr;
            u_int len = 30000 + i * 4;
            ASSERT_EQ(get_immediate_buf(&buf, &len, ASDF_HDR_SIZE, i % 2 ? 4096 : 0), 1);
            EXPECT_EQ(len % 512, 0u);
            EXPECT_EQ(is_immediate_buf(buf), 1);
            EXPECT_EQ(reinterpret_cast<uintptr_t>(buf) % (i % 2 ? 4096 : 4), 0u);
            ASSERT_GT(len, 0u);
            bodies.push_back(pattern(std::min<size_t>(len, 30000 + i * 4), 20 + i));
            const std::string &body = bodies.back();
            std::memcpy(buf, body.data(), body.size());
            auto *hdr = reinterpret_cast<asdf_hdr *>(buf - ASDF_HDR_SIZE);
            hdr->type = 7;
            hdr->length = static_cast<uint32_t>(body.size());
            ASSERT_EQ(asdf_write_section(&sc->sc_xdrs, 0, hdr, ASDF_BODY_IMMEDIATE), 1);
        }
        ASSERT_EQ(sf_end(), 1);
        ASSERT_EQ(vdx_end(nullptr), nullptr);
        stored[imm] = timeless(stored_set(ssid), 1);
    }
    EXPECT_GT(stored[0].size(), 1000000u);
    EXPECT_TRUE(stored[0] == stored[1]);
    EXPECT_EQ(is_immediate_buf(stored[0].data()), 0);
}

// The descriptors as they are built: the first record starts with a mark of
// the mark length, a later one does not; a buffer finished with nothing in
// it sends nothing and gives its record back; a file mark cuts the data.
TEST_F(ImmediateSession, DescriptorsOfTheFirstRecordOfAMarkAndOfAnEmptyBuffer) {
    ASSERT_NO_FATAL_FAILURE(start({"--immediate", "Yes"}));
    if (IsSkipped())
        return;
    ASSERT_EQ(begin_save("piece_desc"), 1);
    vdx_t *vt = vdx_get_t();
    vdx_sc *sc = &vt->vt_sc;
    isave_state *st = sc->sc_isave;
    ASSERT_NE(st, nullptr);
    const uint32_t rh = st->is_area.ia_rechdr, ch = st->is_area.ia_chunkhdr, ml = st->is_marklen;
    int32_t word = 1;
    ASSERT_TRUE(XDR_PUTLONG(&sc->sc_xdrs, &word)); // claims the first record
    ASSERT_EQ(st->is_count, 2u);
    EXPECT_EQ(st->is_chunks[0].files, 0u);
    EXPECT_EQ(st->is_chunks[0].off, rh + ch);
    EXPECT_EQ(st->is_chunks[0].len, ml);
    EXPECT_EQ(st->is_chunks[1].files, ICHUNK_DATA);
    EXPECT_EQ(st->is_chunks[1].off, rh + 2 * ch + ml);

    // A mark: the data so far ends where it starts, the mark follows one
    // chunk header later, new data after it and its own header.
    sc->sc_files = 3;
    immediate_mark(vt);
    ASSERT_EQ(st->is_count, 4u);
    EXPECT_EQ(st->is_chunks[1].len, 4u);
    const uint32_t d = st->is_chunks[1].off + 4;
    EXPECT_EQ(st->is_chunks[2].files, 3u);
    EXPECT_EQ(st->is_chunks[2].off, d + ch);
    EXPECT_EQ(st->is_chunks[2].len, ml);
    EXPECT_EQ(st->is_chunks[3].files, ICHUNK_DATA);
    EXPECT_EQ(st->is_chunks[3].off, d + 2 * ch + ml);
    EXPECT_EQ(sc->sc_written, 4u) << "the reserved bytes are not stream bytes";

    // With 100 header bytes and no alignment a multiple of 512 is granted.
    char *buf = nullptr;
    u_int len = 1000;
    ASSERT_EQ(get_immediate_buf(&buf, &len, 100, 0), 1);
    EXPECT_EQ(len % 512, 0u);
    EXPECT_GT(len, 0u);

    const auto calls = vdx::client::isave_stats.ichunk_calls;
    ASSERT_GE(xdrfr_flush(&sc->sc_xdrs), 0);
    EXPECT_EQ(vdx::client::isave_stats.ichunk_calls, calls + 1);
    const int second = st->is_rec;
    ASSERT_EQ(st->is_count, 1u) << "no mark in a later record";
    EXPECT_EQ(st->is_chunks[0].off, rh + ch);
    // Nothing written: nothing sent, and the record is free again.
    ASSERT_GE(xdrfr_flush(&sc->sc_xdrs), 0);
    EXPECT_EQ(vdx::client::isave_stats.ichunk_calls, calls + 1);
    EXPECT_EQ(st->is_area.ia_header[ICHUNK_W_INUSE + second], 0u);
    EXPECT_NE(st->is_rec, second);
    EXPECT_EQ(st->is_area.ia_header[ICHUNK_W_INUSE + st->is_rec], st->is_ssid);
}

TEST_F(ImmediateSession, TheNoimmediateMarkerKeepsSavesAndRecoversOnTheNetwork) {
    const std::string dbg = vdxtest::scratch_dir("debug");
    ASSERT_FALSE(dbg.empty());
    ASSERT_EQ(system(("touch '" + dbg + "/noimmediate'").c_str()), 0);
    setenv("VDX_DEBUG_DIR", dbg.c_str(), 1);
    ASSERT_NO_FATAL_FAILURE(start({"--immediate", "Yes"}));
    if (IsSkipped())
        return;
    ASSERT_EQ(begin_save("piece_marker"), 1);
    EXPECT_EQ(vdx_getsc()->sc_isave, nullptr);
    mmretrieve_reply r{};
    EXPECT_EQ(immediate_retrieve(1, vdx_getsc()->sc_mm, &r), nullptr);
    EXPECT_EQ(Recv_immediate, 0);
    unsetenv("VDX_DEBUG_DIR");
    ASSERT_EQ(system(("rm -rf '" + dbg + "'").c_str()), 0);
}

// With no snooze the saver spins: nothing is slept, and the prods come
// every 15000 tries.
TEST_F(ImmediateSession, WithoutASnoozeTheSaverSpinsAndStillBreaksADeadLock) {
    setenv("VDX_ISNOOZE_MS", "0", 1);
    ASSERT_NO_FATAL_FAILURE(start({"--immediate", "Yes", "--fault", "imm-area stuck-lock"}));
    if (IsSkipped())
        return;
    ASSERT_EQ(begin_save("piece_spin"), 1);
    ASSERT_NE(vdx_getsc()->sc_isave, nullptr);
    const uint32_t ssid = vdx_getsc()->sc_ssid;
    g_pauses.clear();
    const std::string a = pattern(50000, 8);
    testing::internal::CaptureStderr();
    save_file("/a", a, 4096);
    const std::string said = testing::internal::GetCapturedStderr();
    ASSERT_FALSE(HasFatalFailure());
    EXPECT_NE(said.find("breaking the chunk area lock, held through 30000 tries"),
              std::string::npos)
        << said;
    EXPECT_TRUE(g_pauses.empty());
    EXPECT_EQ(Ms_isnooze, 0u);
    ASSERT_EQ(vdx_end(nullptr), nullptr);
    std::string stored = stored_set(ssid);
    EXPECT_NE(stored.find(a), std::string::npos);
    unsetenv("VDX_ISNOOZE_MS");
}

// An area that is not served any more is replaced once by a fresh set-up;
// the save goes on in the new area.
TEST_F(ImmediateSession, AnInactiveAreaIsReplacedOnceAndTheSaveGoesOn) {
    ASSERT_NO_FATAL_FAILURE(start({"--immediate", "Yes", "--fault", "imm-area inactive-once"}));
    if (IsSkipped())
        return;
    ASSERT_EQ(begin_save("piece_rebound"), 1);
    vdx_sc *sc = vdx_getsc();
    ASSERT_NE(sc->sc_isave, nullptr);
    const int first = sc->sc_isave->is_area.ia_seg->shmid;
    const uint32_t ssid = sc->sc_ssid;
    const std::string a = pattern(700000, 11);
    ASSERT_NO_FATAL_FAILURE(save_file("/a", a, 65536));
    ASSERT_NE(sc->sc_isave, nullptr);
    EXPECT_NE(sc->sc_isave->is_area.ia_seg->shmid, first);
    EXPECT_TRUE(segment_gone(first));
    ASSERT_EQ(vdx_end(nullptr), nullptr);
    std::string stored = stored_set(ssid);
    EXPECT_NE(stored.find(a), std::string::npos);
}

} // namespace
#endif
