// tokenize in its four modes, and command_string of the words it found.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "util/tokenize.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size == 0)
        return 0;
    // Bit 0 goes to tokenize as its last argument and bit 1 selects the separators, which gives
    // four combinations.
    int mode = data[0];
    std::vector<char> text(data + 1, data + size);
    text.push_back('\0');
    const char *seps = (mode & 2) ? ":;" : nullptr;
    int count = -1;
    char **vec = nullptr;
    if (tokenize(text.data(), &count, &vec, seps, mode & 1) != 0)
        return 0;
    if (count < 0 || vec[count] != nullptr)
        abort();
    // The words must point into text itself, so text has to outlive vec, and only the vector is
    // freed.
    const char *end = text.data() + text.size();
    for (int i = 0; i < count; i++)
        if (vec[i] < text.data() || vec[i] >= end)
            abort();
    if (count > 0) {
        char *line = command_string(vec, 1, nullptr, 0);
        if (!line)
            abort();
        // Sixteen bytes are often too few for the joined words, which exercises the bounded form.
        char small[16];
        command_string(vec, 1, small, sizeof small);
        free(line);
    }
    free(vec);
    return 0;
}
