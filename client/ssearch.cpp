// Sorted-array search routines.
#include "client/ssearch.h"

namespace {

template <typename T> int three_way(const void *a, const void *b) {
    T x = *static_cast<const T *>(a), y = *static_cast<const T *>(b);
    return x < y ? -1 : (x > y ? 1 : 0);
}

template <typename T> int member(const T &value, const T *array, int count, zt_compare_fn compare) {
    if (array == nullptr || count <= 0)
        return 0;
    return local_bsearch(&value, array, static_cast<size_t>(count), sizeof(T), compare) != nullptr;
}

} // namespace

VDX_BEGIN_DECLS

int comp_u_long(const void *a, const void *b) {
    return three_way<uint32_t>(a, b);
}

int comp_u_time(const void *a, const void *b) {
    return three_way<uint32_t>(a, b);
}

// A signed 64-bit comparison is the high words compared signed and then the
// low words unsigned.
int comp_zt_time(const void *a, const void *b) {
    return three_way<zt_time64_t>(a, b);
}

int is_arraymem(uint32_t value, const uint32_t *array, int count) {
    return member(value, array, count, comp_u_long);
}

int is_in_time_array(uint32_t time, const uint32_t *array, int count) {
    return member(time, array, count, comp_u_time);
}

int is_in_zt_time_array(zt_time64_t time, const zt_time64_t *array, int count) {
    return member(time, array, count, comp_zt_time);
}

void *bfsearch(const void *key, const void *base, size_t count, size_t size,
               zt_compare_fn compare) {
    auto *found = static_cast<char *>(local_bsearch(key, base, count, size, compare));
    if (found == nullptr)
        return nullptr;
    const char *first = static_cast<const char *>(base);
    // Equal elements are adjacent in a sorted array: walk back over them.
    while (found != first && compare(found, found - size) == 0)
        found -= size;
    return found;
}

VDX_END_DECLS
