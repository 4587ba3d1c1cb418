// A private product home for each test: the cluster home points at a fresh
// directory in the test area, and the error log's fallback
// directory lies inside it, so no test writes the real "/vdx" or "/tmp".
#pragma once

#include "common/test_kit.h"
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "util/vdxdirs.h"
#include "sbt/sbt.h"
#include "sbt/sbterr.h"

inline std::string make_test_dir(const char *tag) {
    return vdxtest::scratch_dir(tag);
}

inline std::string read_file(const std::string &path) {
    return vdxtest::read_file(path);
}

inline std::vector<std::string> split_lines(const std::string &text) {
    std::vector<std::string> lines;
    std::string cur;
    for (char c : text) {
        if (c == '\n') {
            lines.push_back(cur);
            cur.clear();
        } else {
            cur += c;
        }
    }
    if (!cur.empty())
        lines.push_back(cur);
    return lines;
}

// The output of a shell command.
inline std::string run_command(const std::string &cmd) {
    return vdxtest::tool_output(cmd);
}

// sbtinit, then sbtinit2 with the 2.0 interface version and a trace level.
inline void init_sbt20(sbtctx_t *ctx, int level = 0) {
    sbterr_t e = {0, 0};
    ASSERT_EQ(sbtinit(&e, nullptr, nullptr), 0);
    unsigned int vsn = SBT_API_VERSION_20;
    sbtitem_t items[] = {
        {SBTINIT2_TRACE_LEVEL, &level}, {SBTINIT2_API_VERSION, &vsn}, {SBTINIT2_END, nullptr}};
    ASSERT_EQ(sbtinit2(ctx, 0, items), 0);
}

class SbtHome : public ::testing::Test {
  protected:
    void SetUp() override {
        // No test reaches a real server: one it names itself, or none.
        setenv("VDX_SERVER", "no-such-host.invalid", 1);
        home = make_test_dir("sbt");
        ASSERT_FALSE(home.empty());
        applogs = home + "/applogs";
        fallback = home + "/fallback/";
        ASSERT_EQ(mkdir(applogs.c_str(), 0700), 0);
        ASSERT_EQ(mkdir(fallback.c_str(), 0700), 0);
        clu_set_specified_vdxdir(home.c_str());
        vdx::sbt::_vdx_set_errfallback_dir(fallback.c_str());
        errlog = applogs + "/kvn.messages";
        trace = home + "/oracle.trc";
    }
    void TearDown() override { run_command("rm -rf '" + home + "'"); }
    std::string errlog_text() { return read_file(errlog); }

    std::string home, applogs, fallback, errlog, trace;
};
