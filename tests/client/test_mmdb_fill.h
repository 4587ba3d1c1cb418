// Filled media database records for the comparisons with rpcgen: the same
// sequence of values as the reference side (rules in test_mmdb_ref.c).
#ifndef VDX_TESTS_CLIENT_TEST_MMDB_FILL_H
#define VDX_TESTS_CLIENT_TEST_MMDB_FILL_H

#include <deque>
#include <string>
#include <vector>

#include <cstring>

#include "client/mmdb_xdr.h"
#include "resdb/attr.h"
#include "client/test_mmdb_ref.h"

namespace mmdbtest {

// Hands out recognisable values from one running counter and builds whole record trees from them.
// Each draw steps the counter once, so a value depends on how many draws came before it. The order
// of statements in the builders is therefore part of the expected data: swapping two of them
// changes both fields. Text and structures stay in the filler's own storage, so a record is valid
// only while its filler lives and must not go to a routine that frees its parts.
class Filler {
  public:
    // The counter is stepped before use, so the first draw of a new filler gives 0x11110001. The
    // prefix tells which kind of draw a value came from.
    u_long w32() { return 0x11110000u + ++k_; }
    // Both halves share one step: with the counter at 1 the result is 0x2222000133330001. Two
    // steps here would shift every later value.
    zt_uint64_t w64() {
        ++k_;
        return ((zt_uint64_t)(0x22220000u + k_) << 32) | (0x33330000u + k_);
    }
    // All five words carry the same count and differ only in their prefix, so a swapped pair of
    // words shows in a comparison.
    ztui_t ui() {
        ++k_;
        ztui_t z{};
        z.ztui_type = 0x44440000u + k_;
        z.ztui_private = 0x55550000u + k_;
        z.ztui_time = 0x66660000u + k_;
        z.ztui_cnttime = 0x77770000u + k_;
        z.ztui_addr = 0x88880000u + k_;
        return z;
    }
    // The returned pointer goes into the stored string itself. A deque leaves its elements in
    // place when it grows at the end; a vector could move them and leave earlier pointers
    // dangling, short strings above all.
    char *str() {
        ++k_;
        strs_.push_back("s" + std::to_string(k_));
        return strs_.back().data();
    }
    // True on odd counts, so the first draw of a new filler is true. It uses up a step like the
    // other draws.
    bool_t flag() { return (++k_) & 1; }

    // Two attributes: the first with two values, the second with none.
    attr *attrs() {
        // The four texts are drawn first, in the order name, value, value, name. On a new filler
        // that is s1 with values s2 and s3, then s4 without values. The nodes are then built back
        // to front, because each needs the address of its successor.
        char *n1 = str(), *t1 = str(), *t2 = str(), *n2 = str();
        val *v2 = value(t2, nullptr), *v1 = value(t1, v2);
        attr *a2 = attribute(n2, nullptr), *a1 = attribute(n1, v1);
        a1->a_next = a2;
        return a1;
    }
    val *value(const char *text, val *next) {
        // The text sits at the end of the node, so the block is made larger by its length plus the
        // terminator.
        val *v = reinterpret_cast<val *>(alloc<unsigned char>(sizeof(val) + strlen(text) + 1));
        v->v_next = next;
        strcpy(v->v_text, text);
        return v;
    }
    attr *attribute(const char *name, val *values) {
        // The link to the next attribute is not set here; it stays null from the zeroed storage
        // until the caller chains the nodes.
        attr *a = reinterpret_cast<attr *>(alloc<unsigned char>(sizeof(attr) + strlen(name) + 1));
        a->a_values = values;
        strcpy(a->a_name, name);
        return a;
    }

    void frag(ssfrag_t *f) {
        f->sf_offset = (nulong_t)w32();
        f->sf_volid = (nulong_t)w32();
        // The value passes through a signed 32-bit type before widening, so it is read as signed
        // even where long has 64 bits.
        f->sf_word = (long)(int32_t)w32();
        for (auto &w : f->sf_words)
            w = w32();
    }
    void clone(ssclone_t *c) {
        c->sc_time = w32();
        c->sc_word = w32();
        c->sc_frags.sc_frags_len = 2;
        // The array is allocated before it is filled, which takes no step of the counter; only the
        // two fragments do.
        c->sc_frags.sc_frags_val = alloc<ssfrag_t>(2);
        frag(&c->sc_frags.sc_frags_val[0]);
        frag(&c->sc_frags.sc_frags_val[1]);
    }
    ss_t *ss() {
        ss_t *s = alloc<ss_t>(1);
        s->ss_rflags = w32();
        s->ss_savetime = (time_t)(int32_t)w32();
        s->ss_id = (nulong_t)w32();
        s->ss_clientid = (nulong_t)w32();
        s->ss_client = str();
        s->ss_name = str();
        s->ss_level = (long)(int32_t)w32();
        s->ss_flags = w32();
        s->ss_size = w32();
        s->ss_count = w32();
        s->ss_expiry = (time_t)(int32_t)w32();
        s->ss_attrs = attrs();
        s->ss_clones.ss_clones_len = 2;
        s->ss_clones.ss_clones_val = alloc<ssclone_t>(2);
        clone(&s->ss_clones.ss_clones_val[0]);
        clone(&s->ss_clones.ss_clones_val[1]);
        return s;
    }
    void ssids(ssids_t *a) {
        a->ssids_t_len = 2;
        a->ssids_t_val = alloc<ssid_t>(2);
        a->ssids_t_val[0] = (nulong_t)w32();
        a->ssids_t_val[1] = (nulong_t)w32();
    }
    vol_t *vol() {
        vol_t *v = alloc<vol_t>(1);
        v->vl_rflags = w32();
        v->vl_id = (nulong_t)w32();
        // The list fixes the order in which the six strings are drawn. On a new filler the two
        // words before it take counts 1 and 2, so the name is s3 and the media type s4.
        for (char **p : {&v->vl_name, &v->vl_mediatype, &v->vl_str3, &v->vl_location, &v->vl_str5,
                         &v->vl_str6})
            *p = str();
        for (auto &w : v->vl_words)
            w = w32();
        ssids(&v->vl_ssids);
        return v;
    }
    void frag6(ssfrag6_t *f) {
        f->sf6_offset = (zt_off64_t)w64();
        // An id takes one step although it has five words, just as the 64-bit values around it do.
        f->sf6_volid = ui();
        for (auto &c : f->sf6_counts)
            c = w64();
        f->sf6_time = (zt_time64_t)w64();
    }
    void clone6(ssclone6_t *c) {
        c->sc6_time = (zt_time64_t)w64();
        c->sc6_word = (nulong_t)w32();
        c->sc6_frags.sc6_frags_len = 2;
        c->sc6_frags.sc6_frags_val = alloc<ssfrag6_t>(2);
        frag6(&c->sc6_frags.sc6_frags_val[0]);
        frag6(&c->sc6_frags.sc6_frags_val[1]);
    }
    ss6_t *ss6() {
        ss6_t *s = alloc<ss6_t>(1);
        s->ss6_rflags = (nulong_t)w32();
        s->ss6_id = ui();
        s->ss6_clientid = ui();
        for (auto &t : s->ss6_times)
            t = (zt_time64_t)w64();
        s->ss6_other = ui();
        s->ss6_client = str();
        s->ss6_name = str();
        s->ss6_group = str();
        s->ss6_annotation = str();
        s->ss6_level = (nulong_t)w32();
        s->ss6_flags = (nulong_t)w32();
        s->ss6_size = w64();
        s->ss6_count = w64();
        s->ss6_expiry = (zt_time64_t)w64();
        s->ss6_browse = (nulong_t)w32();
        s->ss6_retention = (nulong_t)w32();
        s->ss6_attrs = attrs();
        s->ss6_clones.ss6_clones_len = 2;
        s->ss6_clones.ss6_clones_val = alloc<ssclone6_t>(2);
        clone6(&s->ss6_clones.ss6_clones_val[0]);
        clone6(&s->ss6_clones.ss6_clones_val[1]);
        return s;
    }
    void ssids6(ssids6_t *a) {
        a->ssids6_t_len = 2;
        a->ssids6_t_val = alloc<ztui_t>(2);
        a->ssids6_t_val[0] = ui();
        a->ssids6_t_val[1] = ui();
    }
    vol6_t *vol6() {
        vol6_t *v = alloc<vol6_t>(1);
        v->vl6_rflags = (nulong_t)w32();
        v->vl6_id = ui();
        for (char **p : {&v->vl6_name, &v->vl6_mediatype, &v->vl6_str3, &v->vl6_location,
                         &v->vl6_str5, &v->vl6_str6})
            *p = str();
        v->vl6_word1 = (nulong_t)w32();
        for (auto &c : v->vl6_counts)
            c = w64();
        v->vl6_word8 = (nulong_t)w32();
        for (auto &t : v->vl6_times)
            t = (zt_time64_t)w64();
        for (auto &w : v->vl6_words)
            w = (nulong_t)w32();
        v->vl6_attrs = attrs();
        ssids6(&v->vl6_ssids);
        return v;
    }
    void range(mmdb_range *r) {
        r->mr_first = (time_t)(int32_t)w32();
        r->mr_second = (time_t)(int32_t)w32();
        r->mr_count = (int)w32();
    }
    void range6(mmdb_range6 *r) {
        r->mr6_first = (zt_time64_t)w64();
        r->mr6_second = (zt_time64_t)w64();
        r->mr6_count = w64();
    }
    void svi(select_vol_info *s) {
        s->svi_str1 = str();
        s->svi_str2 = str();
        s->svi_word1 = w32();
        s->svi_word2 = w32();
        s->svi_str3 = str();
        s->svi_word3 = w32();
        range(&s->svi_range);
        s->svi_attrs = attrs();
        s->svi_volid = (nulong_t)w32();
        s->svi_word = (int)w32();
    }
    void svi6(select_vol6_info *s) {
        s->svi6_str1 = str();
        s->svi6_str2 = str();
        s->svi6_word1 = (nulong_t)w32();
        s->svi6_word2 = (nulong_t)w32();
        s->svi6_str3 = str();
        s->svi6_word3 = (nulong_t)w32();
        range6(&s->svi6_range);
        s->svi6_attrs = attrs();
        s->svi6_volid = ui();
        s->svi6_word = (int)w32();
    }
    // Builds n linked nodes in one array, with the record maker and the node's record field given
    // as member pointers, so one template serves the different list types. Records are made in
    // list order, which keeps the counter in step; the last node's link is null.
    template <typename N, typename R> N *list(R *(Filler::*make)(), R *N::*rec, int n = 3) {
        N *nodes = alloc<N>(n);
        for (int i = 0; i < n; i++) {
            nodes[i].*rec = (this->*make)();
            nodes[i].next = i + 1 < n ? &nodes[i + 1] : nullptr;
        }
        return nodes;
    }

    // Zeroed storage that lives as long as the filler.
    template <typename T> T *alloc(size_t n) {
        // Each block is a vector of its own whose buffer stays put when more blocks are added, so
        // pointers between records hold. The zero fill gives null links and zero padding; no
        // constructor of T is run.
        blocks_.emplace_back(n * sizeof(T), 0);
        return reinterpret_cast<T *>(blocks_.back().data());
    }

  private:
    unsigned k_ = 0;
    std::deque<std::string> strs_;
    std::deque<std::vector<unsigned char>> blocks_;
};

} // namespace mmdbtest

#endif
