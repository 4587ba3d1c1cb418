// The stand-in backup server on the fixed port mapper port, in a network of
// the test's own, for tests of the SBT layer against a server.
#pragma once

#ifdef VDX_HAVE_STANDIN

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "client/mmdb.h"
#include "standin_proc.h"
#include "util/ztinit.h"

template <class Base> class WithStandin : public Base {
  protected:
    void start(std::vector<std::string> extra = {}) {
        std::string why;
        if (!vdx_standin::enter_private_network(&why))
            GTEST_SKIP() << why;
        zt_set_sleep_hook([](unsigned long) {});
        vdx_standin::Options opt;
        opt.args = {"--pmap-port", "7938"};
        opt.args.insert(opt.args.end(), extra.begin(), extra.end());
        ASSERT_TRUE(srv.start(opt, &why)) << why;
        setenv("VDX_SERVER", "localhost", 1);
        setenv("VDX_CLIENT", "localhost", 1);
    }
    void TearDown() override {
        mmdb_server(nullptr);
        srv.stop();
        Base::TearDown();
    }

    vdx_standin::Server srv;
};

#endif
