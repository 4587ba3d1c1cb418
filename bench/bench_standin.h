// The stand-in backup server of the benchmarks: in a network of the
// process's own (the port mapper sits on 7938), its state in the scratch
// directory.
#ifndef VDX_BENCH_BENCH_STANDIN_H
#define VDX_BENCH_BENCH_STANDIN_H

#include <cstdio>
#include <string>
#include <vector>

#include "bench_ref.h"
#include "standin_proc.h"

namespace vdxbench {

// false, with the reason on standard error, when it does not come up.
inline bool start_standin(vdx_standin::Server &srv, const std::vector<std::string> &args) {
    std::string why;
    if (!vdx_standin::enter_private_network(&why)) {
        fprintf(stderr, "no network of our own: %s\n", why.c_str());
        return false;
    }
    vdx_standin::Options opt;
    opt.state_dir = scratch_dir() + "/state";
    opt.args = {"--pmap-port", "7938"};
    opt.args.insert(opt.args.end(), args.begin(), args.end());
    if (!srv.start(opt, &why)) {
        fprintf(stderr, "stand-in: %s\n", why.c_str());
        return false;
    }
    return true;
}

} // namespace vdxbench

#endif
