// A private product home for each test: the cluster home points at a fresh
// directory under VDX_TEST_TMP (or TMPDIR), and the error log's fallback
// directory lies inside it, so no test writes the real "/vdx" or "/tmp".
#pragma once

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
#include "sbt/sbterr.h"

inline std::string make_test_dir(const char *tag) {
    const char *base = getenv("VDX_TEST_TMP");
    if (base == nullptr || *base == '\0')
        base = getenv("TMPDIR");
    if (base == nullptr || *base == '\0')
        base = "/tmp";
    mkdir(base, 0700);
    std::string tmpl = std::string(base) + "/" + tag + ".XXXXXX";
    std::vector<char> buf(tmpl.begin(), tmpl.end());
    buf.push_back('\0');
    if (mkdtemp(buf.data()) == nullptr)
        return "";
    return buf.data();
}

inline std::string read_file(const std::string &path) {
    std::ifstream f(path, std::ios::binary);
    std::stringstream ss;
    ss << f.rdbuf();
    return ss.str();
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
    std::string out;
    FILE *p = popen(cmd.c_str(), "r");
    if (p == nullptr)
        return out;
    char buf[4096];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, p)) > 0)
        out.append(buf, n);
    pclose(p);
    return out;
}

class SbtHome : public ::testing::Test {
  protected:
    void SetUp() override {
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
