// Fuzz target: the conversions between the locale's character set and UTF-8
// on arbitrary bytes, and the one-character coders.
#include "util/utf8.h"
#include "util/ztypes.h"

#include "platform/codeset.h"

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

namespace {

// Both pointers stay null if a codeset fails to load. The last entry of pairs is such an empty
// pair, so the conversions also run without a converter.
struct Pair {
    gl_cv_t *to_utf8 = nullptr, *to_locale = nullptr;
};

Pair load(const char *name) {
    Pair p;
    gl_lc_t *lc = nullptr, *u = nullptr;
    if (gl_lc_load(name, &lc) == 0 && gl_lc_load("en_us.utf8", &u) == 0) {
        gl_cv_load(lc, u, &p.to_utf8);
        gl_cv_load(u, lc, &p.to_locale);
    }
    // Both codesets are released on either path, while the converters made from them stay in use
    // for the whole run.
    gl_lc_unload(lc);
    gl_lc_unload(u);
    return p;
}

void check(bool ok) {
    if (!ok)
        __builtin_trap();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    // Being static, the converters are loaded on the first input only and never released.
    static Pair pairs[] = {load("de_de.8859-1"), load("ja_jp.ujis"), load("ja_jp.sjis"),
                           load("en_us.utf8"), Pair{}};
    if (size < 2)
        return 0;
    const Pair &p = pairs[data[0] % 5];
    size_t out_size = data[1];
    std::string text(reinterpret_cast<const char *>(data + 2), size - 2);
    text = text.c_str(); // up to the first NUL, as the callers pass it

    // Any output size: terminated within it, never written beyond.
    std::vector<char> out(out_size + 16, '#');
    for (int tolerance = 0; tolerance < 2; tolerance++) {
        for (int whole = 0; whole < 2; whole++) {
            // Here out_size includes the terminator, so with 10 at most 9 bytes of text fit and
            // out[10] must keep its filler.
            int used = zt_conv_to_utf8(p.to_utf8, out.data(), text.data(), text.size(), out_size,
                                       tolerance, whole, nullptr);
            check(used >= 0 && static_cast<size_t>(used) <= text.size());
            // With size 0 there is no room even for a terminator, so strlen would have nothing to
            // stop at.
            if (out_size) {
                check(std::strlen(out.data()) < out_size);
            }
            check(out[out_size] == '#');
            std::fill(out.begin(), out.end(), '#');
            // In this direction out_size leaves out the terminator: with 10, ten bytes and a NUL
            // may be written, and out[11] is the first guard byte. The later call passes
            // back.size() - 1 for the same reason.
            used = zt_conv_to_locale(p.to_locale, out.data(), text.data(), text.size(), out_size,
                                     tolerance, whole, nullptr);
            check(used >= 0 && static_cast<size_t>(used) <= text.size());
            check(std::strlen(out.data()) <= out_size);
            check(out[out_size + 1] == '#');
            std::fill(out.begin(), out.end(), '#');
        }
    }

    // With room, a complete text comes back unchanged.
    if (p.to_utf8) {
        // Three bytes for each input byte are enough: a half-width katakana is one byte in
        // Shift-JIS but three in UTF-8.
        std::vector<char> u(text.size() * 3 + 1), back(text.size() * 3 + 1);
        int lossy = 0;
        zt_conv_to_utf8(p.to_utf8, u.data(), text.data(), text.size(), u.size(), 1, 1, &lossy);
        check(lossy == 0);
        size_t ulen = std::strlen(u.data());
        zt_conv_to_locale(p.to_locale, back.data(), u.data(), ulen, back.size() - 1, 1, 1, &lossy);
        check(lossy == 0 && text == back.data());
    }

    // Each decoded character encodes back to the same bytes.
    const char *s = text.c_str();
    size_t left = text.size();
    while (left) {
        wchar_t v;
        int n = utf8_mbtowc(&v, s, left);
        // An undecodable byte is skipped alone, so decoding resumes at the very next byte.
        if (n <= 0) {
            s++;
            left--;
            continue;
        }
        char b[8];
        // This also catches overlong forms: C1 81 taken as "A" would encode back to one byte, not
        // two.
        check(utf8_wctomb(b, v) == n && std::memcmp(b, s, n) == 0);
        s += n;
        left -= n;
    }

    int err;
    char *end;
    // The remainder gives bases 0 to 36. end starts uninitialised, so the parser has to set it
    // even when it finds no number.
    zt_strtoi64(text.c_str(), &end, data[1] % 37, &err);
    check(end >= text.c_str() && end <= text.c_str() + text.size());
    zt_strtoui64(text.c_str(), &end, data[1] % 37, &err);
    check(end >= text.c_str() && end <= text.c_str() + text.size());
    return 0;
}
