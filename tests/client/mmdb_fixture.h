// A stand-in backup server for the media database client's tests: its own
// state directory, the library's port mappers pointed at it, sleeps and the
// clock on fakes that count the pauses.
#ifndef VDX_TESTS_CLIENT_MMDB_FIXTURE_H
#define VDX_TESTS_CLIENT_MMDB_FIXTURE_H

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "client/mmdb.h"
#include "client/mmdb_state.h"
#include "rpc/pmap.h"
#include "standin_proc.h"
#include "util/ztinit.h"

namespace mmdbtest {

// Both globals outlive a single test. SetUp empties g_pauses and puts g_now back to 1000000, so a
// test sees just its own pauses.
inline std::vector<unsigned long> g_pauses;
inline unsigned long long g_now;
// Advances the clock instead of waiting: after pauses of 500 and 1000, g_now reads 1001500.
inline void fake_sleep(unsigned long ms) {
    g_pauses.push_back(ms);
    g_now += ms;
}
// SetUp does not install this hook. A test that wants it passes it to zt_set_clock_hook, and
// TearDown clears it either way.
inline unsigned long long fake_clock() {
    return g_now;
}

template <class T> xdrproc_t P(bool_t (*f)(XDR *, T *)) {
    return reinterpret_cast<xdrproc_t>(f);
}
// Frees what the list holds through its filter, then the list itself, so l must come from malloc.
template <class L> void free_list(bool_t (*f)(XDR *, L *), L *l) {
    if (l != nullptr) {
        __zent_xdr_free(P(f), l);
        free(l);
    }
}
template <class T> void free_rec(bool_t (*f)(XDR *, T *), T *r) {
    if (r != nullptr)
        __zent_xdr_free_pointer(P(f), r);
}

class MmdbServed : public ::testing::Test {
  protected:
    void SetUp() override {
        state_ = make_state_dir();
        // A fatal failure here skips the test body, but TearDown still runs, with an empty state_.
        ASSERT_FALSE(state_.empty());
        g_pauses.clear();
        g_now = 1000000;
        zt_set_sleep_hook(fake_sleep);
    }
    void TearDown() override {
        mmdb_server(nullptr);
        mdb_cache_setsize(0);
        // The server stops before its directory is removed.
        srv_.stop();
        remove_state_dir(state_);
        zt_set_sleep_hook(nullptr);
        zt_set_clock_hook(nullptr);
    }
    // Records the server should find at startup must be added before this call.
    void start(std::vector<std::string> args = {}) {
        vdx_standin::Options opt;
        opt.state_dir = state_;
        opt.args = std::move(args);
        std::string err;
        ASSERT_TRUE(srv_.start(opt, &err)) << err;
        rpc_pmap_ports[0] = rpc_pmap_ports[1] = srv_.pmap_port();
    }

    std::string state_;
    vdx_standin::Server srv_;
};

} // namespace mmdbtest

#endif
