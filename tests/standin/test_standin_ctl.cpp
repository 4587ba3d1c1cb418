/* The shell helper starts the server on a free port and stops it by pid. */
#include "common/test_kit.h"
#include "standin_test.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/stat.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>

using namespace standin_test;

namespace {

std::string run(const std::string &cmd, int *status) {
    return vdxtest::tool_output(cmd, status);
}

TEST(StandinCtl, StartsOnAFreePortAndStopsByPid) {
    std::string dir = vdxtest::scratch_dir("standin-ctl");
    ASSERT_FALSE(dir.empty());
    std::string ctl = std::string(VDX_SOURCE_DIR) + "/standin/server/vdx-standin-ctl";
    // The assignment stands in front of the command, so the shell passes it to that one command
    // only. The single quotes keep a path with spaces in one piece.
    std::string env = std::string("VDX_STANDIN='") + VDX_STANDIN_PATH + "' ";
    int st = 0;
    std::string out = run(env + ctl + " start '" + dir + "' --host localhost", &st);
    ASSERT_EQ(st, 0) << out;
    // atoi reads the leading digits, so the helper's output has to begin with the port. Text
    // without a number gives 0, which the next check rejects.
    int port = std::atoi(out.c_str());
    ASSERT_GT(port, 0) << out;
    std::ifstream pidf(dir + "/pid");
    pid_t pid = 0;
    pidf >> pid;
    ASSERT_GT(pid, 0);

    sockaddr_in sin{};
    sin.sin_family = AF_INET;
    sin.sin_port = htons(static_cast<unsigned short>(port));
    sin.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // RPC_ANYSOCK makes clnttcp_create open and connect a socket itself. The null call below then
    // proves that something answers at the printed port.
    int sock = RPC_ANYSOCK;
    CLIENT *c = clnttcp_create(&sin, 100000, 2, &sock, 0, 0);
    ASSERT_NE(c, nullptr);
    timeval tv = {10, 0};
    EXPECT_EQ(clnt_call(c, 0, XP(xdr_void), nullptr, XP(xdr_void), nullptr, tv), RPC_SUCCESS);
    clnt_destroy(c);

    out = run(env + ctl + " stop '" + dir + "'", &st);
    EXPECT_EQ(st, 0) << out;
    /* gone, or exited and not yet reaped by its new parent */
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string line;
    std::getline(stat, line);
    // The process name stands in parentheses and may itself contain one, so the last is taken. In
    // "812 (x) Z 1" the state letter is two characters after it.
    size_t paren = line.rfind(')');
    EXPECT_TRUE(line.empty() ||
                (paren != std::string::npos && line.compare(paren + 2, 1, "Z") == 0))
        << line;
    run("rm -rf '" + dir + "'", &st);
}

} // namespace
