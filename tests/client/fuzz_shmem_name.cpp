// Fuzz target: the names of shared-memory segments that another process
// hands over. Only the parsing is reached: a name that would attach or map a
// real segment is not passed on.
#include <stddef.h>
#include <stdint.h>
#include <string.h>

#include <string>

#include "client/shmem.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size > 4096)
        return 0;
    std::string name(reinterpret_cast<const char *>(data), size);
    name = name.c_str(); // up to the first NUL, as a C caller hands it
    int id = -1;
    bool semid = shmem_parse_semid(name.c_str(), &id);
    const char *colon = strchr(name.c_str(), ':');
    std::string rest = colon != nullptr ? std::string(colon + 1) : name;
    bool reaches = semid || shmem_parse_semid(rest.c_str(), &id) ||
                   name.find('/') != std::string::npos || name.compare(0, 5, "mmap:") == 0;
    if (!reaches) {
        shmem_t *seg = nullptr;
        (void)shmem_map(name.c_str(), 4096, 0, &seg);
    }
    return 0;
}
