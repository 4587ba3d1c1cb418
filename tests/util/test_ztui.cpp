// Unique identifiers: words, counter, host address and the checked text form.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <string>

#include "util/utf8.h"
#include "util/ztui.h"
#include "util/ztui_int.h"
#include "util/hostid_int.h"
#include "util/tool_run.h"

namespace {

time_t fixed_time(time_t *t) {
    time_t v = 0x5F5E1000;
    if (t)
        *t = v;
    return v;
}

// cksum of the identifier's words, most significant byte first.
std::string cksum_text(const ztui_t &id) {
    vdxtest::TempDir dir;
    unsigned char b[20];
    const uint32_t w[5] = {id.ztui_type, id.ztui_private, id.ztui_time, id.ztui_cnttime,
                           id.ztui_addr};
    // Shifting instead of copying memory keeps the sum independent of the machine's byte order:
    // 0x12345678 is stored as 12 34 56 78.
    for (int i = 0; i < 5; i++)
        for (int j = 0; j < 4; j++)
            b[4 * i + j] = (unsigned char)(w[i] >> (24 - 8 * j));
    vdxtest::write_file(dir.file("id"), b, 20);
    // cksum prints the sum in decimal, then the byte count; strtoul stops at the blank between
    // them.
    unsigned long v = strtoul(vdxtest::tool_output("cksum < " + dir.file("id")).c_str(), 0, 10);
    char t[16];
    snprintf(t, sizeof t, "%08lx", v);
    return t;
}

TEST(Ztui, TextFormCarriesTheCksum) {
    if (!vdxtest::have_tool("cksum"))
        GTEST_SKIP() << "cksum not installed";
    char buf[ZTUI_STRLEN + 1];
    EXPECT_EQ(std::string(ztui_to_string(&Zero_ztui, buf)),
              cksum_text(Zero_ztui) + "-00000000-00000000-00000000-00000000-00000000");
    ztui_t id = {0x00000006, 0x12345678, 0x9ABCDEF0, 0x00010000, 0x7F000001};
    // With a null buffer the result is copied into a string at once, so nothing here depends on
    // how long the returned storage lasts.
    std::string t = ztui_to_string(&id, nullptr);
    EXPECT_EQ(t, cksum_text(id) + "-00000006-12345678-9abcdef0-00010000-7f000001");
    EXPECT_EQ(t.size(), size_t(ZTUI_STRLEN));
}

TEST(Ztui, ParsingChecksTheSumAndTheShape) {
    ztui_t id = {2, 77, 1600000000, 5u << 16, 0x0A000001};
    char text[ZTUI_STRLEN + 1];
    ztui_to_string(&id, text);
    std::string good = text;

    ztui_t back;
    char *end = nullptr;
    // Leading blanks must be skipped, and end must stop right after the last digit, leaving the
    // blank before "rest" unread.
    std::string padded = "  \t" + good + " rest";
    ASSERT_EQ(string_to_ztui(padded.c_str(), &back, &end), 1);
    EXPECT_EQ(memcmp(&back, &id, sizeof id), 0);
    EXPECT_STREQ(end, " rest");

    // The full text has six groups of eight digits and five dashes, 53 characters, so the "short"
    // case loses the last three digits of the address.
    struct {
        const char *name;
        std::string text;
    } bad[] = {
        {"one digit changed",
         [&] {
             std::string s = good;
             // Position 20 is the third digit of the private word. The text stays well formed, so
             // only the checksum can reject it.
             s[20] = s[20] == '0' ? '1' : '0';
             return s;
         }()},
        {"checksum changed",
         [&] {
             std::string s = good;
             s[0] = s[0] == 'f' ? 'e' : 'f';
             return s;
         }()},
        {"short", good.substr(0, 50)},
        {"missing dash", good.substr(0, 8) + "+" + good.substr(9)},
        {"not hex", "zzzzzzzz" + good.substr(8)},
        {"empty", ""},
    };
    for (auto &b : bad) {
        end = nullptr;
        EXPECT_EQ(string_to_ztui(b.text.c_str(), &back, &end), 0) << b.name;
        EXPECT_EQ(end, b.text.c_str()) << b.name; // the position after the blanks
    }
    EXPECT_EQ(string_to_ztui(good.c_str(), &back, nullptr), 1);
}

TEST(Ztui, CounterTimeAndTypes) {
    vdx::util::ztui_reset();
    zt_set_time_source(fixed_time);
    ztui_t a, b, one;
    ztui_create(&a, 6, 9);
    ztui_create(&b, 6, 9);
    EXPECT_EQ(a.ztui_type, 6u);
    EXPECT_EQ(a.ztui_private, 9u);
    EXPECT_EQ(a.ztui_time, 0x5F5E1000u);
    EXPECT_EQ(a.ztui_cnttime, 1u << 16); // the first carries 1
    EXPECT_EQ(b.ztui_cnttime, 2u << 16); // same second, another counter
    EXPECT_NE(memcmp(&a, &b, sizeof a), 0);
    EXPECT_EQ(ztui_get_idtype(&a), 6u);
    EXPECT_EQ(ztui_get_private(&a), 9u);
    EXPECT_EQ(ztui_get_idtype(nullptr), 0u);

    // Type 1: type and private word only.
    ztui_create(&one, 1, 1234);
    // Or-ing the three words tests them together: one set bit in any of them makes the result
    // non-zero.
    EXPECT_EQ(one.ztui_time | one.ztui_cnttime | one.ztui_addr, 0u);
    EXPECT_EQ(one.ztui_private, 1234u);

    ztui_t old;
    // The last two arguments are the count word and then the time, the reverse of their order in
    // the structure.
    ztui_create_old(&old, 3, 4, 5, 6);
    EXPECT_EQ(old.ztui_time, 6u);
    EXPECT_EQ(old.ztui_cnttime, 5u);
    EXPECT_EQ(old.ztui_addr, 0x7F000001u);

    // The 16-bit counter wraps.
    ztui_t c;
    // Counts 1 and 2 went to a and b, so these 65534 calls end at 65536, which is 0 in 16 bits.
    // That holds only if the type 1 and old-form calls above used up no count.
    for (int i = 3; i <= 65536; i++)
        ztui_create(&c, 6, 0);
    EXPECT_EQ(c.ztui_cnttime >> 16, 0u);
    ztui_create(&c, 6, 0);
    EXPECT_EQ(c.ztui_cnttime >> 16, 1u);
    zt_set_time_source(nullptr);
}

// Interface lists handed to the address lookup.
struct sockaddr_in sin_of(const char *a) {
    struct sockaddr_in s = {};
    s.sin_family = AF_INET;
    inet_pton(AF_INET, a, &s.sin_addr);
    return s;
}

struct sockaddr_in g_addrs[4];
struct ifaddrs g_ifa[4];
int g_count = 0;

// Lists may hold at most four entries, the size of the static arrays. A second pass links the
// nodes once the count is known.
void set_interfaces(std::initializer_list<std::pair<const char *, unsigned>> list) {
    g_count = 0;
    for (auto &[addr, flags] : list) {
        g_addrs[g_count] = sin_of(addr);
        g_ifa[g_count] = {};
        g_ifa[g_count].ifa_name = const_cast<char *>("if");
        g_ifa[g_count].ifa_flags = flags;
        g_ifa[g_count].ifa_addr = reinterpret_cast<struct sockaddr *>(&g_addrs[g_count]);
        g_count++;
    }
    for (int i = 0; i < g_count; i++)
        g_ifa[i].ifa_next = i + 1 < g_count ? &g_ifa[i + 1] : nullptr;
}

int fake_getifaddrs(struct ifaddrs **out) {
    *out = g_count ? &g_ifa[0] : nullptr;
    return 0;
}
// Nothing to release, since the nodes live in static arrays.
void fake_freeifaddrs(struct ifaddrs *) {}

TEST(Ztui, HostAddressWord) {
    vdx::util::hostid_set_ifaddrs(fake_getifaddrs, fake_freeifaddrs);
    struct {
        const char *name;
        std::initializer_list<std::pair<const char *, unsigned>> ifs;
        uint32_t want;
    } cases[] = {
        {"none", {}, 0x7F000001u},
        {"loopback only", {{"127.0.0.1", IFF_UP | IFF_LOOPBACK}}, 0x7F000001u},
        {"down interface", {{"127.0.0.1", IFF_UP | IFF_LOOPBACK}, {"10.1.2.3", 0}}, 0x7F000001u},
        {"first up wins",
         {{"127.0.0.1", IFF_UP | IFF_LOOPBACK}, {"10.1.2.3", IFF_UP}, {"10.9.9.9", IFF_UP}},
         0x0A010203u},
    };
    for (auto &c : cases) {
        vdx::util::ztui_reset();
        set_interfaces(c.ifs);
        ztui_t id;
        ztui_create(&id, 6, 0);
        EXPECT_EQ(id.ztui_addr, c.want) << c.name;
    }
    vdx::util::hostid_set_ifaddrs(nullptr, nullptr);
}

} // namespace
