// Host identity against ip(8) and fakes, the cluster path list, and the
// haget runner driven with a fake utility named through HA_UTIL.
#include <gtest/gtest.h>

#include <algorithm>
#include <arpa/inet.h>
#include <cstdlib>
#include <dlfcn.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <netdb.h>
#include <regex>
#include <string>
#include <sys/stat.h>
#include <vector>

#include "util/hostid.h"
#include "util/hostid_int.h"
#include "util/tool_run.h"

namespace {

// Checks host identity, name matching, the cluster path list and the runs of haget. Resolver,
// interface listing and utility are replaced by fakes, and the results are compared with fixed
// tables or with the output of ip. The code under test keeps answers between calls (address array,
// local name, cluster decision, path list), so tests reset or free that state where a fresh answer
// is needed. A path list test goes through a fixed order: add paths, assign owners, finalize, then
// query owners or mounts.
std::string readlink_f(const std::string &p) {
    std::string out = vdxtest::tool_output("readlink -f -- '" + p + "'");
    while (!out.empty() && out.back() == '\n')
        out.pop_back();
    return out;
}

// A resolver that knows a few names: canonical name, then aliases.
struct hostent *fake_resolve(const char *name) {
    // The entry and its strings are static, so the pointer stays valid after the return, but the
    // next name that is found overwrites them. Looking up "lh1" and then "vm" leaves the first
    // pointer showing Host.Example.COM.
    static struct hostent h;
    static char *aliases[4];
    static std::string canon, a1, a2;
    // The name must not be null. The comparison is case-sensitive, so "LH1" is unknown here and
    // the LH1/lh1 row of the matching test has to succeed without the resolver's help.
    std::string n = name;
    if (n == "vm" || n == "Host.Example.COM" || n == "hostalias") {
        canon = "Host.Example.COM";
        a1 = "hostalias";
        a2 = "vm";
    } else if (n == "lh1" || n == "lh1.example.com" || n == "lh1-alias") {
        canon = "lh1.example.com";
        a1 = "lh1-alias";
        a2 = "lh1";
    } else {
        return nullptr;
    }
    // The pointers are taken after the strings are assigned, since an assignment may move the
    // text. The list ends with a null pointer, as readers of a hostent expect. No address is
    // filled in.
    aliases[0] = a1.data();
    aliases[1] = a2.data();
    aliases[2] = nullptr;
    h.h_name = canon.data();
    h.h_aliases = aliases;
    return &h;
}

// Fails every lookup, so a test does not depend on the name service of the machine it runs on.
struct hostent *resolve_nothing(const char *) {
    return nullptr;
}

TEST(HostIdentity, InterfaceAddressesMatchIp) {
    if (!vdxtest::have_tool("ip"))
        GTEST_SKIP() << "ip (iproute2) not installed";
    std::string out = vdxtest::tool_output("ip -o -4 addr");
    std::vector<std::string> want, got;
    std::regex inet("inet ([0-9.]+)/");
    for (std::sregex_iterator it(out.begin(), out.end(), inet), end; it != end; ++it)
        want.push_back((*it)[1]);
    struct sockaddr *addrs = nullptr;
    int n = get_myaddrs(&addrs);
    // An assertion rather than an expectation, because the loop below indexes the array by this
    // count.
    ASSERT_EQ(n, int(want.size()));
    for (int i = 0; i < n; i++) {
        ASSERT_EQ(addrs[i].sa_family, AF_INET);
        char t[INET_ADDRSTRLEN];
        inet_ntop(AF_INET, &reinterpret_cast<struct sockaddr_in *>(&addrs[i])->sin_addr, t,
                  sizeof t);
        got.push_back(t);
    }
    // The two sources may list the interfaces in different orders, so both lists are sorted as
    // text. Duplicates stay and must agree too.
    std::sort(want.begin(), want.end());
    std::sort(got.begin(), got.end());
    EXPECT_EQ(got, want);
    // Cached: the same array again.
    struct sockaddr *again = nullptr;
    EXPECT_EQ(get_myaddrs(&again), n);
    // Pointer equality shows that no second array was built. The test does not free it, and later
    // calls may hand it out again.
    EXPECT_EQ(again, addrs);

    for (const std::string &a : want) {
        struct in_addr in;
        inet_pton(AF_INET, a.c_str(), &in);
        EXPECT_EQ(is_myaddr(AF_INET, &in, 4), 1) << a;
    }
    struct in_addr doc;
    inet_pton(AF_INET, "192.0.2.77", &doc);
    EXPECT_EQ(is_myaddr(AF_INET, &doc, 4), 0);
    EXPECT_EQ(is_myaddr(AF_INET6, &doc, 4), 0);
}

// Backing store of the fake interface list: g_ifa[i] points at g_addrs[i], and g_count tells how
// many entries are in use. A list given to set_interfaces may have at most four entries.
struct sockaddr_in g_addrs[4];
struct ifaddrs g_ifa[4];
int g_count = 0;
bool g_fail = false;

// Follows the contract of getifaddrs: -1 with errno set on failure, otherwise 0 and the head of
// the list, which is null when there are no interfaces.
int fake_getifaddrs(struct ifaddrs **out) {
    if (g_fail) {
        errno = ENOMEM;
        return -1;
    }
    *out = g_count ? &g_ifa[0] : nullptr;
    return 0;
}
// The nodes are static arrays, so there is nothing to release.
void fake_freeifaddrs(struct ifaddrs *) {}

// Fills the entries first and links them in a second pass, once g_count is final. With two entries
// the first points to the second, and the second ends the list.
void set_interfaces(std::vector<std::pair<const char *, unsigned>> list) {
    g_count = 0;
    for (auto &[addr, flags] : list) {
        g_addrs[g_count] = {};
        g_addrs[g_count].sin_family = AF_INET;
        inet_pton(AF_INET, addr, &g_addrs[g_count].sin_addr);
        g_ifa[g_count] = {};
        // Every entry has the same name, so a choice between them can rest only on flags, address
        // and position.
        g_ifa[g_count].ifa_name = const_cast<char *>("if");
        g_ifa[g_count].ifa_flags = flags;
        g_ifa[g_count].ifa_addr = reinterpret_cast<struct sockaddr *>(&g_addrs[g_count]);
        g_count++;
    }
    for (int i = 0; i < g_count; i++)
        g_ifa[i].ifa_next = i + 1 < g_count ? &g_ifa[i + 1] : nullptr;
}

TEST(HostIdentity, MyAddressPrefersAnUpInterfaceOverLoopback) {
    // Without this reset, an address array cached by an earlier test could answer the get_myaddrs
    // calls at the end, and the failed listing would not be seen.
    vdx::util::hostid_reset();
    vdx::util::hostid_set_ifaddrs(fake_getifaddrs, fake_freeifaddrs);
    struct {
        const char *name;
        std::vector<std::pair<const char *, unsigned>> ifs;
        bool fail;
        const char *want; // null: the caller's record untouched
    } cases[] = {
        {"loopback only", {{"127.0.0.1", IFF_UP | IFF_LOOPBACK}}, false, "127.0.0.1"},
        {"later interface",
         {{"127.0.0.1", IFF_UP | IFF_LOOPBACK}, {"10.0.0.5", IFF_UP}},
         false,
         "10.0.0.5"},
        {"down ones skipped", {{"10.0.0.4", 0}, {"10.0.0.6", IFF_UP}}, false, "10.0.0.6"},
        {"nothing up", {{"10.0.0.4", 0}}, false, nullptr},
        {"no interfaces", {}, false, nullptr},
        {"listing fails", {{"10.0.0.4", IFF_UP}}, true, nullptr},
    };
    for (auto &c : cases) {
        set_interfaces(c.ifs);
        g_fail = c.fail;
        struct sockaddr_in a;
        // The filler makes a write visible. For the rows without a wanted address, all bytes must
        // still hold it after the call.
        memset(&a, 0x5A, sizeof a);
        __zent_get_myaddress(&a);
        if (c.want == nullptr) {
            unsigned char same[sizeof a];
            memset(same, 0x5A, sizeof same);
            EXPECT_EQ(memcmp(&a, same, sizeof a), 0) << c.name;
            continue;
        }
        char t[INET_ADDRSTRLEN];
        EXPECT_EQ(a.sin_family, AF_INET) << c.name;
        EXPECT_STREQ(inet_ntop(AF_INET, &a.sin_addr, t, sizeof t), c.want) << c.name;
    }
    // A failed listing gives -1 and is tried again on the next call.
    g_fail = true;
    struct sockaddr *addrs;
    EXPECT_EQ(get_myaddrs(&addrs), -1);
    g_fail = false;
    // Here the loopback address counts as well, so the wanted number is 2.
    set_interfaces({{"10.0.0.4", IFF_UP}, {"127.0.0.1", IFF_UP | IFF_LOOPBACK}});
    EXPECT_EQ(get_myaddrs(&addrs), 2);
    vdx::util::hostid_set_ifaddrs(nullptr, nullptr);
}

TEST(HostIdentity, LocalHostIsTheCanonicalNameLowerCased) {
    char name[256];
    ASSERT_EQ(gethostname(name, sizeof name), 0);
    // When the name cannot be resolved, the result is the plain gethostname text, with its case
    // kept.
    vdx::util::hostid_set_resolver(resolve_nothing);
    EXPECT_STREQ(getlocalhost(), name);
    // Drops the name found by the first call, so that the second one has to ask the new resolver.
    vdx::util::hostid_reset();
    // The lambda ignores the name it is asked for, because the real host name is not in the fake's
    // table. It answers as for "vm", whose canonical name Host.Example.COM must come back in lower
    // case.
    vdx::util::hostid_set_resolver(
        [](const char *) -> struct hostent * { return fake_resolve("vm"); });
    EXPECT_STREQ(getlocalhost(), "host.example.com");
    vdx::util::hostid_set_resolver(nullptr);
}

TEST(HostIdentity, NamesMatchThroughCaseCallbackAndResolver) {
    vdx::util::hostid_set_resolver(fake_resolve);
    // "lh1" and "hostalias" both resolve, but to lh1.example.com and Host.Example.COM, so they do
    // not match. An unknown name or a null first name gives 0.
    struct {
        const char *a, *b;
        int want;
    } cases[] = {
        {"LH1", "lh1", 1},       {"lh1.example.com", "lh1", 1}, // a's canonical name
        {"lh1", "lh1-alias", 1},                                // same canonical name
        {"lh1-alias", "lh1", 1},                                // alias of b
        {"lh1", "hostalias", 0}, {"unknown", "lh1", 0},         {nullptr, "lh1", 0},
    };
    for (auto &c : cases)
        EXPECT_EQ(clu_hosts_matchbyname(c.a, c.b, nullptr), c.want)
            << (c.a ? c.a : "(null)") << " " << c.b;
    // "x" and "y" differ and the resolver knows neither, so a 1 can come only from the callback:
    // first passed as an argument, then registered through clu_init.
    auto always = [](const char *, const char *) { return 1; };
    EXPECT_EQ(clu_hosts_matchbyname("x", "y", always), 1);
    clu_init(always);
    EXPECT_EQ(clu_hosts_matchbyname("x", "y", nullptr), 1);
    // The registered callback outlives the test, and left in place it would make unrelated names
    // match later.
    clu_init(nullptr);
    vdx::util::hostid_set_resolver(nullptr);
}

// "/" and <root>/global/data owned by lh1 on a real tree (paths resolve
// through fullpath2).
class PathList : public ::testing::Test {
  protected:
    vdxtest::TempDir tmp;
    std::string root;
    void SetUp() override {
        vdx::util::hostid_set_resolver(resolve_nothing);
        // The path list resolves links. If the temporary directory were itself reached through a
        // link, expected strings built from the unresolved name would not compare equal.
        root = readlink_f(tmp.path());
        // "database" sits next to "data" to test a prefix that ends in the middle of a component.
        // The target of datalink is relative to the root, where the link lies.
        ASSERT_EQ(system(("mkdir -p '" + root + "/global/data/x' '" + root +
                          "/global/database' && ln -s global/data '" + root + "/datalink'")
                             .c_str()),
                  0);
    }
    void TearDown() override {
        // The list is shared by the whole process. Freeing it lets the next test start with
        // clu_is_pathl_created() at 0.
        clu_pathl_free();
        vdx::util::hostid_set_resolver(nullptr);
    }
    std::string owner(const std::string &p) {
        // The host name is allocated for the caller, who frees it. A null result becomes the text
        // "(null)", so a comparison fails readably instead of crashing.
        char *h = clu_pathl_gethost(p.c_str());
        std::string s = h ? h : "(null)";
        free(h);
        return s;
    }
};

TEST_F(PathList, OwnerByLongestPrefixOnComponentBoundary) {
    EXPECT_EQ(clu_is_pathl_created(), 0);
    // "/" gets no explicit owner, so it belongs to the local host and catches every path that has
    // no longer match.
    clu_pathl_addpath("/");
    clu_pathl_addpath((root + "/global/data").c_str());
    pathlist_add_a_clushost((root + "/global/data").c_str(), "lh1");
    clu_pathl_finalize();
    EXPECT_EQ(clu_is_pathl_created(), 1);
    std::string local = getlocalhost();
    EXPECT_EQ(owner(root + "/global/data/x"), "lh1");
    EXPECT_EQ(owner(root + "/global/data"), "lh1");
    EXPECT_EQ(owner(root + "/datalink/x"), "lh1"); // links resolved first
    // "global/data" is a textual prefix of "global/database", but the next character is "b" and
    // not a slash, so the lookup falls back to "/".
    EXPECT_EQ(owner(root + "/global/database"), local);
    EXPECT_EQ(owner("/nonexistent/global/data"), local);

    EXPECT_EQ(clu_pathl_hostpath_match("LH1", (root + "/global/data/x").c_str(), nullptr), 1);
    EXPECT_EQ(clu_pathl_hostpath_match("lh2", (root + "/global/data/x").c_str(), nullptr), 0);
    EXPECT_EQ(clu_pathl_hostpath_match(nullptr, "/", nullptr), 0);

    char **mounts = nullptr;
    clu_pathl_getmounts("lh1", &mounts, nullptr);
    ASSERT_NE(mounts, nullptr);
    EXPECT_EQ(std::string(mounts[0]), root + "/global/data");
    EXPECT_EQ(mounts[1], nullptr);
    // The array and its strings are separate allocations, ended by a null pointer, and the caller
    // frees both.
    for (char **m = mounts; *m; m++)
        free(*m);
    free(mounts);
    // mounts still holds the freed pointer here, so the call itself must store null when the host
    // owns nothing.
    clu_pathl_getmounts("nobody", &mounts, nullptr);
    EXPECT_EQ(mounts, nullptr);

    // Relative paths are taken from the current directory.
    char cwd[1024];
    ASSERT_NE(getcwd(cwd, sizeof cwd), nullptr);
    ASSERT_EQ(chdir((root + "/global").c_str()), 0);
    EXPECT_EQ(owner("data/x"), "lh1");
    // The last component does not exist, yet the name still gets the owner of its directory.
    EXPECT_EQ(owner("data/not-there"), "lh1");
    ASSERT_EQ(chdir(cwd), 0);
}

TEST_F(PathList, PathAddedTwiceIsOwnedThroughOneEntry) {
    std::string p = root + "/global/data";
    clu_pathl_addpath(p.c_str());
    clu_pathl_addpath(p.c_str());
    pathlist_add_a_clushost(p.c_str(), "lh1");
    // A null path is accepted and must not add an entry.
    pathlist_add_a_clushost(nullptr, "lh1");
    clu_pathl_finalize();
    char **mounts = nullptr;
    clu_pathl_getmounts("lh1", &mounts, nullptr);
    ASSERT_NE(mounts, nullptr);
    EXPECT_EQ(mounts[1], nullptr);
    free(mounts[0]);
    free(mounts);

    // The callback returns newly allocated text for each owner: "lh1" becomes "n-lh1", and the
    // mounts are then found under the new name.
    clu_pathl_normalize([](char *o) {
        std::string s = std::string("n-") + o;
        return strdup(s.c_str());
    });
    clu_pathl_getmounts("n-lh1", &mounts, nullptr);
    ASSERT_NE(mounts, nullptr);
    free(mounts[0]);
    free(mounts);
}

TEST(Cluster, ModeFileDecidedOnce) {
    vdxtest::TempDir tmp;
    EXPECT_EQ(clu_is_cluster_mode("vdx", nullptr), 0); // not decided
    // The file is empty: its presence alone, under the program name plus ".clustersvr", turns the
    // mode on.
    ASSERT_TRUE(vdxtest::write_file(tmp.file("vdx.clustersvr"), "", 0));
    EXPECT_EQ(clu_is_cluster_mode("vdx", tmp.path().c_str()), 1);
    unlink(tmp.file("vdx.clustersvr").c_str());
    // The file is gone, but the earlier answer stands until hostid_reset; after that the missing
    // file gives 0.
    EXPECT_EQ(clu_is_cluster_mode("vdx", tmp.path().c_str()), 1);
    vdx::util::hostid_reset();
    EXPECT_EQ(clu_is_cluster_mode("vdx", tmp.path().c_str()), 0);
}

TEST(Cluster, WithoutTheUtilityNothingIsACluster) {
    for (const char *d : {"/opt/SUNWcluster/bin", "/bin", "/sbin", "/usr/sbin", "/usr/bin"})
        if (access((std::string(d) + "/haget").c_str(), X_OK) == 0)
            GTEST_SKIP() << "a haget utility is installed in " << d;
    unsetenv("HA_UTIL");
    EXPECT_EQ(clu_is_cluster_host(), 0);
    EXPECT_EQ(clu_is_localvirthost("lh1"), 0);
    EXPECT_EQ(clus_get_vfstabs(1), nullptr);
    clu_pathl_addpath("/");
    // With no logical hosts to add, this must leave "/" with the local host.
    clu_pathl_addvirthosts();
    clu_pathl_finalize();
    char **m = nullptr;
    clu_pathl_getmounts(getlocalhost(), &m, nullptr);
    ASSERT_NE(m, nullptr);
    EXPECT_STREQ(m[0], "/");
    free(m[0]);
    free(m);
    clu_pathl_free();
}

// A fake haget: logs each argument on its own line, answers from tables.
class FakeHaget : public ::testing::Test {
  protected:
    vdxtest::TempDir tmp;
    std::string log, tab1, tab2;
    void SetUp() override {
        log = tmp.file("args.log");
        tab1 = tmp.file("vfstab.lh1");
        tab2 = tmp.file("vfstab.lh2");
        // The script picks its answer by position: $2 follows -f and $4 follows -h. "-f
        // vfstab_file -h lh1" prints the path of the first table; lh3 and the odd name match no
        // inner case and print nothing. The "--" line closes each call in the log, so a test can
        // match the exact arguments of one run.
        std::string script = "#!/bin/sh\n"
                             "for a in \"$@\"; do printf '%s\\n' \"$a\" >> '" +
                             log +
                             "'; done\n"
                             "echo '--' >> '" +
                             log +
                             "'\n"
                             "case \"$2\" in\n"
                             "all_logical_hosts) printf 'lh1\\nlh2\\nlh3\\nlh;touch " +
                             tmp.file("pwned") +
                             "\\n' ;;\n"
                             "mastered) echo lh1 ;;\n"
                             "vfstab_file) case \"$4\" in\n"
                             "  lh1) echo '" +
                             tab1 +
                             "' ;;\n"
                             "  lh2) echo '" +
                             tab2 +
                             "' ;;\n"
                             "  esac ;;\n"
                             "esac\n";
        ASSERT_TRUE(vdxtest::write_file(tmp.file("haget"), script.data(), script.size()));
        ASSERT_EQ(chmod(tmp.file("haget").c_str(), 0755), 0);
        std::string t1 = "/dev/a /global/one ufs rw 0 0\n/dev/b /global/two ufs rw 0 0\n";
        std::string t2 = "# comment\n/dev/c /global/three ufs rw 0 0\n";
        ASSERT_TRUE(vdxtest::write_file(tab1, t1.data(), t1.size()));
        ASSERT_TRUE(vdxtest::write_file(tab2, t2.data(), t2.size()));
        setenv("HA_UTIL", tmp.path().c_str(), 1);
        // Comes after HA_UTIL is set, so that answers found without the fake are dropped and the
        // next call runs it.
        vdx::util::hostid_reset();
        vdx::util::hostid_set_resolver(resolve_nothing);
    }
    void TearDown() override {
        unsetenv("HA_UTIL");
        vdx::util::hostid_set_resolver(nullptr);
    }
};

TEST_F(FakeHaget, LogicalHostsAndTheirTables) {
    EXPECT_EQ(clu_is_cluster_host(), 1);
    EXPECT_EQ(clu_is_localvirthost("lh1"), 1);
    EXPECT_EQ(clu_is_localvirthost("lh2"), 0);

    // Hosts in reverse order of the lines; lh3 has no table.
    std::vector<std::string> tabs;
    // Each call with 0 moves on to the next table, and null marks the end. The text is copied into
    // a string, so it does not depend on the returned pointer lasting.
    for (char *t = clus_get_vfstabs(0); t != nullptr; t = clus_get_vfstabs(0))
        tabs.push_back(t);
    EXPECT_EQ(tabs, (std::vector<std::string>{tab2, tab1}));
    // An argument of 1 starts the walk again, so two such calls in a row both give the first
    // table, tab2.
    ASSERT_NE(clus_get_vfstabs(1), nullptr);
    EXPECT_EQ(std::string(clus_get_vfstabs(1)), tab2);

    // The odd host name reached haget as one argument, and no shell ran it.
    std::string args = vdxtest::read_file(log);
    EXPECT_NE(args.find("-f\nvfstab_file\n-h\nlh;touch " + tmp.file("pwned") + "\n--\n"),
              std::string::npos)
        << args;
    EXPECT_NE(args.find("-f\nall_logical_hosts\n--\n"), std::string::npos);
    EXPECT_NE(args.find("-f\nmastered\n--\n"), std::string::npos);
    struct stat st;
    EXPECT_NE(stat(tmp.file("pwned").c_str(), &st), 0);
}

TEST_F(FakeHaget, MountPointsOfLogicalHostsGetTheirOwner) {
    // The paths are added before addvirthosts, which then gives owners from the mount point column
    // of the tables. /global/four is in no table and stays with the local host.
    for (const char *p : {"/", "/global/one", "/global/two", "/global/three", "/global/four"})
        clu_pathl_addpath(p);
    clu_pathl_addvirthosts();
    clu_pathl_finalize();
    struct {
        const char *host;
        std::vector<std::string> want;
    } cases[] = {
        {"lh1", {"/global/one", "/global/two"}},
        {"lh2", {"/global/three"}},
    };
    for (auto &c : cases) {
        char **m = nullptr;
        clu_pathl_getmounts(c.host, &m, nullptr);
        std::vector<std::string> got;
        for (char **p = m; p && *p; p++) {
            got.push_back(*p);
            free(*p);
        }
        free(m);
        EXPECT_EQ(got, c.want) << c.host;
    }
    char **m = nullptr;
    clu_pathl_getmounts(getlocalhost(), &m, nullptr);
    ASSERT_NE(m, nullptr);
    EXPECT_STREQ(m[0], "/");
    EXPECT_STREQ(m[1], "/global/four");
    free(m[0]);
    free(m[1]);
    free(m);
    // This fixture's TearDown does not free the path list, so the test does.
    clu_pathl_free();
}

TEST(Cluster, ServiceHostNames) {
    vdxtest::TempDir tmp;
    vdx::util::hostid_set_resolver(fake_resolve);
    // The third argument selects the answer: 1 gives the local host, 2 the canonical name of the
    // given host, and 3 is refused with null. The calls that give null must not fix the answer,
    // since the later call with 2 still finds lh1.example.com.
    char *one = clus_get_service_hostname("lh1", "/", 1, nullptr);
    EXPECT_STREQ(one, getlocalhost());
    free(one);
    EXPECT_EQ(clus_get_service_hostname("lh1", "/", 3, nullptr), nullptr);
    EXPECT_EQ(clus_get_service_hostname("unknown", "/", 2, nullptr), nullptr);
    char *two = clus_get_service_hostname("lh1-alias", "/", 2, nullptr);
    EXPECT_STREQ(two, "lh1.example.com");
    free(two);
    // Decided once.
    char *again = clus_get_hostname("other", nullptr);
    EXPECT_STREQ(again, "lh1.example.com");
    free(again);
    vdx::util::hostid_set_resolver(nullptr);
}

// Declared outside the test because HA_close takes a plain function, so its lambda can capture
// nothing. ha_object is static for the same reason.
int closed_with = 0;
TEST(Cluster, FreeClosesTheHostProgramsClusterLibrary) {
    // Any loadable library will do: the test only needs a real handle that can be closed.
    HA_handle = dlopen("libm.so.6", RTLD_NOW);
    ASSERT_NE(HA_handle, nullptr);
    static int ha_object;
    HA = &ha_object;
    HA_close = [](void *ha) {
        closed_with += ha == &ha_object;
        return 0;
    };
    clu_pathl_free();
    EXPECT_EQ(closed_with, 1);
    EXPECT_EQ(HA_handle, nullptr);
    clu_pathl_free_solaris(); // nothing left to close
    EXPECT_EQ(closed_with, 1);
}

} // namespace

namespace {

// A haget that cannot be started: no hosts, no cluster.
TEST(Cluster, UtilityThatCannotStart) {
    vdxtest::TempDir tmp;
    // The file is executable, so a permission check passes, but starting it fails because its
    // interpreter does not exist.
    const char bad[] = "#!/nonexistent/interpreter\n";
    ASSERT_TRUE(vdxtest::write_file(tmp.file("haget"), bad, sizeof bad - 1));
    ASSERT_EQ(chmod(tmp.file("haget").c_str(), 0755), 0);
    setenv("HA_UTIL", tmp.path().c_str(), 1);
    vdx::util::hostid_reset();
    EXPECT_EQ(clu_is_cluster_host(), 0);
    EXPECT_EQ(clu_is_localvirthost("lh1"), 0);
    unsetenv("HA_UTIL");
}

} // namespace
