// The process-wide limit of the codec kit's lists.
#include "rpc/xdr_codec.h"

#include <atomic>

namespace {
std::atomic<size_t> g_list_limit{vdx::rpc::kDefaultListLimit};
}

size_t vdx::rpc::list_limit() {
    return g_list_limit.load(std::memory_order_relaxed);
}

void vdx::rpc::set_list_limit(size_t n) {
    g_list_limit.store(n != 0 ? n : kDefaultListLimit, std::memory_order_relaxed);
}
