// regex_cmp and regex_exec on arbitrary expressions and texts.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "util/pattern.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    // expression NUL text
    std::string in(reinterpret_cast<const char *>(data), size);
    size_t cut = in.find('\0');
    std::string pat = in.substr(0, cut);
    std::string text = cut == std::string::npos ? "" : in.substr(cut + 1);
    text = text.substr(0, text.find('\0'));
    // Back references defeat the failure memo: the search is then
    // exponential in the number of stars by nature, so keep those small.
    bool back = false;
    size_t stars = 0;
    for (size_t i = 0; i < pat.size(); i++) {
        if (pat[i] == '\\' && i + 1 < pat.size() && pat[i + 1] >= '1' && pat[i + 1] <= '9')
            back = true;
        stars += pat[i] == '*';
    }
    if (back && (stars > 4 || text.size() > 64))
        return 0;
    char *prog = regex_cmp(pat.c_str());
    if (!prog)
        return 0;
    const char *m = regex_exec(prog, text.c_str());
    if (m && (m < text.c_str() || m > text.c_str() + text.size()))
        abort();
    regex_done(prog);
    return 0;
}
