// Host and client names, remote device names, packed attributes and the
// storage-node monitors' lock files.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "client/hostnames.h"
#include "client/vdxdirs.h"
#include "util/ztinit.h"

namespace {

// Frees the malloc'd result after copying it. Null reads as "(null)", so the tables below can tell
// a missing host from an empty one.
std::string owned(char *p) {
    std::string s = p != nullptr ? p : "(null)";
    free(p);
    return s;
}

// The prefix is matched in either case while the host keeps its own. Without brackets the first
// colon ends the host, so "rd=fe80::1:/dev/x" splits into "fe80" and ":1:/dev/x". Brackets let an
// IPv6 address keep its colons. A name with no colon or no closing bracket is not remote: its host
// is null and its path is the whole text.
TEST(DeviceNames, SplitAndBuild) {
    struct Row {
        const char *device, *host, *path;
    } rows[] = {
        {"rd=jb1:/dev/rmt/0", "jb1", "/dev/rmt/0"},
        {"RD=Jb1:/dev/rmt/0cbn", "Jb1", "/dev/rmt/0cbn"},
        {"/dev/rmt/0", "(null)", "/dev/rmt/0"},
        {"rd=nohost", "(null)", "rd=nohost"},
        {"rd=:/dev/x", "", "/dev/x"},
        {"rd=h:/a:b", "h", "/a:b"},
        {"rd=[fe80::1]:/dev/rmt/1", "fe80::1", "/dev/rmt/1"},
        {"rd=[fe80::1/dev/x", "(null)", "rd=[fe80::1/dev/x"},
        {"rd=fe80::1:/dev/x", "fe80", ":1:/dev/x"},
        {"rd=", "(null)", "rd="},
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(r.device);
        EXPECT_EQ(owned(device_host(r.device)), r.host);
        EXPECT_STREQ(device_path(r.device), r.path);
    }
    EXPECT_EQ(owned(device_full("/dev/rmt/0", "jb1")), "rd=jb1:/dev/rmt/0");
    EXPECT_EQ(owned(device_full("/dev/rmt/0", nullptr)), "/dev/rmt/0");
    // A full name splits back into what built it, an IPv6 host too.
    char *full = device_full("/dev/rmt/2", "fe80::2");
    EXPECT_EQ(owned(device_host(full)), "fe80::2");
    EXPECT_STREQ(device_path(full), "/dev/rmt/2");
    free(full);
    // A null device gives a null host, not an empty string.
    EXPECT_EQ(device_host(nullptr), nullptr);
}

// unpack(pack(x)) == x for every value.
TEST(AttrPack, EveryValueRoundTrips) {
    // The fixed seed makes each run produce the same values, so a failure can be repeated.
    std::mt19937 rng(42);
    const char *names[] = {"name", "auth ssname", "level", "client", "x"};
    // Made of the characters the packed form itself uses, plus a backslash, a tab and a two-byte
    // UTF-8 letter. Bytes are picked singly, so half a letter can turn up as well.
    const std::string alphabet = "ab \"\";:,\\'\t\xc3\xa9\"; \"; x";
    std::vector<std::string> fixed = {"",      "\"",   "\"; ", "a\"; b: \"c",         "\\",
                                      "end\"", "\"\"", "; \"", std::string(3000, '"')};
    // The first nine rounds give one fixed value to all five names; the other 291 draw values of 0
    // to 11 bytes. The fixed ones include text that looks like the end of one attribute and the
    // start of the next, and 3000 quotes in a row.
    for (int round = 0; round < 300; round++) {
        attrlist in = nullptr;
        for (const char *n : names) {
            std::string v;
            if (round < static_cast<int>(fixed.size()))
                v = fixed[round];
            else
                for (int k = rng() % 12; k > 0; k--)
                    v += alphabet[rng() % alphabet.size()];
            vallist one = nullptr;
            vallist_add(&one, v.c_str());
            attrlist_setlist(&in, n, one);
            vallist_free(one);
        }
        char *text = nullptr;
        ASSERT_EQ(vdx_attr_pack(in, &text), nullptr);
        attrlist out = nullptr;
        ASSERT_EQ(vdx_attr_unpack(&out, text), nullptr);
        EXPECT_TRUE(attrlist_equal(in, out)) << text;
        free(text);
        attrlist_free(in);
        attrlist_free(out);
    }
    // Starts from a pointer that is not null, so the check below proves that packing an empty list
    // stores null rather than leaving the variable alone.
    char *text = reinterpret_cast<char *>(1);
    EXPECT_EQ(vdx_attr_pack(nullptr, &text), nullptr);
    EXPECT_EQ(text, nullptr);
}

// Null and empty text are errors, but a damaged tail is not: what was complete before it is kept.
// In the third row a is set, and b is dropped because its value is never closed. A quote inside a
// value does not end it, so the row with "x\"y" still sets a.
TEST(AttrPack, UnpackOfBadTexts) {
    struct Row {
        const char *text;
        int code;        // 0: accepted
        const char *set; // names set, in order, ',' separated
    } rows[] = {
        {nullptr, 889, ""},           {"", 889, ""},
        {"a: \"1\"; b: \"2", 0, "a"}, {"no separators at all", 0, ""},
        {"a: \"1\"; junk", 0, "a"},   {": \"v\"; ", 0, ""},
        {"a: \"x\"y\"; ", 0, "a"},    {"a: \"\"\"", 0, ""},
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(r.text != nullptr ? r.text : "(null)");
        attrlist out = nullptr;
        errinfo *e = vdx_attr_unpack(&out, r.text);
        EXPECT_EQ(e != nullptr ? e->code : 0, r.code);
        std::string names;
        for (const attr *a = out; a != nullptr; a = a->a_next)
            names += std::string(names.empty() ? "" : ",") + a->a_name;
        EXPECT_EQ(names, r.set);
        attrlist_free(out);
    }
    // The target list has to be empty on entry. One that already holds an attribute is refused
    // with the same code as empty text.
    attrlist full = nullptr;
    attrlist_add(&full, "a", "b");
    EXPECT_EQ(vdx_attr_unpack(&full, "c: \"d\"; ")->code, 889);
    attrlist_free(full);
}

// Gives each test its own product directory with tmp and res below it, and removes the tree at the
// end.
struct Home : ::testing::Test {
    std::string dir;
    void SetUp() override {
        const char *base = getenv("VDX_TEST_TMP");
        mkdir(base ? base : "/tmp", 0755);
        dir = std::string(base ? base : "/tmp") + "/homeXXXXXX";
        ASSERT_NE(mkdtemp(dir.data()), nullptr);
        // mkdtemp creates the directory with mode 0700; this opens it for reading and searching by
        // others.
        chmod(dir.c_str(), 0755);
        find_appdir(dir.c_str() + 1);
        clu_set_specified_vdxdir(dir.c_str());
        mkdir((dir + "/tmp").c_str(), 0755);
        mkdir((dir + "/res").c_str(), 0755);
    }
    void TearDown() override { std::system(("rm -rf '" + dir + "'").c_str()); }
    resdb *names_db() {
        return file_db("names.res", "type: VDX client;\nname: Alpha;\naliases: vm, alpha.example;\n"
                                    "storage nodes: vdxserverhost;\n\n");
    }
    // A read-only handle on a resource file of the given text.
    resdb *file_db(const char *name, const char *text) {
        std::string path = dir + "/" + name;
        // The temporary stream is closed at the end of this statement, so the text is on file
        // before resdb_file opens it.
        std::ofstream(path) << text;
        attrlist files = nullptr;
        // The file is passed as an attribute name without a value. The caller closes the handle
        // that comes back; if opening fails, that handle is still null.
        attrlist_add(&files, path.c_str(), nullptr);
        resdb *db = nullptr;
        EXPECT_EQ(resdb_file(files, O_RDONLY, 0644, &db), nullptr);
        attrlist_free(files);
        return db;
    }
};

TEST_F(Home, ClientNamesComeFromTheDatabaseOnce) {
    resdb *db = names_db();
    ASSERT_NE(db, nullptr);
    set_clientname_db(db);
    // The host is found through the aliases of the client Alpha, and the name comes back in lower
    // case. The lookup two lines on shows that the case of the host does not matter either.
    EXPECT_EQ(owned(clientname("alpha.example")), "alpha");
    EXPECT_EQ(owned(clientname("nobody.example")), "(null)");
    EXPECT_EQ(owned(clientname("ALPHA.example")), "alpha");
    // Detached before it is closed, so the next lookup has no database to turn to and can be
    // answered from the cache alone.
    set_clientname_db(nullptr);
    resdb_close(db);
    // Cached: no database needed for the same host again.
    EXPECT_EQ(owned(clientname("alpha.example")), "alpha");
    vallist nodes = nullptr;
    db = names_db();
    nodes = get_client_vl(db, "Alpha", "storage nodes");
    ASSERT_NE(nodes, nullptr);
    EXPECT_STREQ(nodes->v_text, "vdxserverhost");
    vallist_free(nodes);
    EXPECT_EQ(get_client_vl(db, "nobody", "storage nodes"), nullptr);
    resdb_close(db);
}

TEST_F(Home, SimilarNamesAndLocalDevices) {
    EXPECT_TRUE(similarnames("LocalHost", "localhost"));
    EXPECT_FALSE(similarnames("localhost", nullptr));
    vallist l = vallistbyname("localhost");
    EXPECT_NE(vallist_find(l, "localhost"), nullptr);
    // The list was built from the name, yet the numeric loopback address matches it too.
    EXPECT_TRUE(similarname(l, "127.0.0.1"));
    EXPECT_FALSE(similarname(nullptr, "localhost"));
    vallist_free(l);
    EXPECT_TRUE(is_on_host("/dev/rmt/0", "localhost"));
    EXPECT_TRUE(is_on_host("rd=localhost:/dev/rmt/0", nullptr));
    char *full = nullptr;
    // The result 1 means the device is on the given host, and the full name then stays without an
    // "rd=" prefix. The documentation address below is not this host, so it gives 0.
    EXPECT_EQ(check_addhost("/dev/rmt/0", "localhost", nullptr, &full, nullptr), 1);
    EXPECT_EQ(owned(full), "/dev/rmt/0");
    EXPECT_EQ(check_addhost("rd=192.0.2.7:/dev/rmt/0", nullptr, nullptr, &full, nullptr), 0);
}

TEST_F(Home, JukeboxDeviceHost) {
    resdb *db =
        file_db("jb.res", "type: VDX client;\nname: Alpha;\nstorage nodes: vdxserverhost;\n\n"
                          "type: VDX jukebox;\nname: \"rd=localhost:qb\";\nmodel: Quillbox;\n"
                          "devices: \"rd=localhost:/dev/rmt/1\", /dev/rmt/2;\n\n"
                          "type: VDX jukebox;\nname: \"rd=vm:other\";\nmodel: Other;\n"
                          "devices: \"rd=localhost:/dev/rmt/3\";\n\n");
    ASSERT_NE(db, nullptr);
    EXPECT_EQ(owned(jukebox_device_host(db, "rd=localhost:qb", "Alpha", "localhost")), "localhost");
    // The only device of this jukebox is on localhost, but the answer is vm, the host in the
    // jukebox's own name. An unknown jukebox gives null.
    EXPECT_EQ(owned(jukebox_device_host(db, "rd=vm:other", "Alpha", "localhost")), "vm");
    EXPECT_EQ(owned(jukebox_device_host(db, "unknown", "Alpha", "localhost")), "(null)");
    resdb_close(db);
}

// A child that holds a lock file until it is signalled.
pid_t hold(const std::string &path) {
    // The pipe is a handshake: the child writes one byte once it has the lock, so the caller never
    // goes on with the file still unlocked.
    int ready[2];
    if (pipe(ready) != 0)
        return -1;
    pid_t kid = fork();
    if (kid == 0) {
        int fd = open(path.c_str(), O_RDWR | O_CREAT, 0644);
        // A record lock belongs to a process and never conflicts with locks of that same process,
        // which is why a child has to hold it. Start and length of 0 cover the whole file.
        struct flock fl = {};
        fl.l_type = F_WRLCK;
        fl.l_whence = SEEK_SET;
        if (fd < 0 || fcntl(fd, F_SETLK, &fl) != 0)
            _exit(3);
        char c = 1;
        (void)!write(ready[1], &c, 1);
        for (;;)
            pause();
    }
    // The parent's copy of the write end must go first. If the child then exits without the lock,
    // read sees end of file and returns 0 instead of blocking, and the caller gets -1.
    close(ready[1]);
    char c = 0;
    if (read(ready[0], &c, 1) != 1)
        kid = -1;
    close(ready[0]);
    return kid;
}

pid_t idle_child() {
    pid_t kid = fork();
    if (kid == 0)
        for (;;)
            pause();
    return kid;
}

// Pauses asked for, in milliseconds. The hook only records them, so the test does not wait.
std::vector<unsigned long> g_sleeps;
void note_sleep(unsigned long ms) {
    g_sleeps.push_back(ms);
}

TEST_F(Home, MonitorLocksSignalOnlyTheirHolder) {
    zt_set_sleep_hook(note_sleep);
    std::string tmp = dir + "/tmp/";
    EXPECT_EQ(mondaemon_check(0, 0, nullptr), nullptr); // nothing there: one pass, no sleep
    EXPECT_TRUE(g_sleeps.empty());

    pid_t innocent = idle_child();
    ASSERT_GT(innocent, 0);
    // Names that lie: an innocent process, junk, pid 1; only the holder counts.
    std::ofstream(tmp + "mondlck." + std::to_string(innocent)) << "";
    std::ofstream(tmp + "mondlck.1") << "";
    std::ofstream(tmp + "vdxstage.0") << "";
    pid_t holder = hold(tmp + "mondlck.junk");
    ASSERT_GT(holder, 0);

    // With a first argument of 0 the holder is reported, not signalled: it is still there for the
    // next call to end.
    errinfo *e = mondaemon_check(0, 0, nullptr);
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(e->code, 51888);
    EXPECT_NE(std::string(e->text).find("mondlck.junk"), std::string::npos) << e->text;

    EXPECT_EQ(mondaemon_check(1, 5, "vdxstage"), nullptr);
    int status = 0;
    // Blocks until the holder is gone. The child has no handler for SIGUSR1, so the default action
    // ends it and the status names the signal.
    ASSERT_EQ(waitpid(holder, &status, 0), holder);
    EXPECT_TRUE(WIFSIGNALED(status));
    EXPECT_EQ(WTERMSIG(status), SIGUSR1);
    ASSERT_FALSE(g_sleeps.empty());
    // The 5 passed above is in seconds and reaches the hook as 5000 ms.
    EXPECT_EQ(g_sleeps.front(), 5000u);
    // With WNOHANG, 0 means the child exists and has not ended, so a process merely named by a
    // file was left alone.
    EXPECT_EQ(waitpid(innocent, &status, WNOHANG), 0) << "the innocent process was signalled";
    struct stat st;
    // Files that nobody has locked are removed, for both the mondlck and the vdxstage names.
    EXPECT_NE(stat((tmp + "mondlck." + std::to_string(innocent)).c_str(), &st), 0);
    EXPECT_NE(stat((tmp + "vdxstage.0").c_str(), &st), 0);
    kill(innocent, SIGKILL);
    waitpid(innocent, &status, 0);

    // A lock directory others may write to is not trusted.
    chmod((dir + "/tmp").c_str(), 0777);
    // The directory was opened to all just above. The check now fails on its mode, although no
    // lock is held any more.
    e = mondaemon_check(1, 0, nullptr);
    ASSERT_NE(e, nullptr);
    EXPECT_NE(std::string(e->text).find("unsafe"), std::string::npos);
    zt_set_sleep_hook(nullptr);
}

TEST_F(Home, NotAClusterHere) {
    // Asked twice, so that a repeated call must give the same answer as the first.
    EXPECT_EQ(clus_startmode(), CLUS_START_NOT_CLUSTER);
    EXPECT_EQ(clus_startmode(), CLUS_START_NOT_CLUSTER);
}

} // namespace
