// Resource files through the resource-database handle: commits, sequence
// numbers, types, transactions, several writers, crashes and bad files.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>

#include "resdb/resdb.h"
#include "resdb/restext.h"
#include "resdb_test_util.h"
#include "util/ztinit.h"

namespace {

// A file that cannot be opened gives an empty string, just like an empty file, so comparing the
// result with "" does not prove that the file exists.
std::string slurp(const std::string &path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

// Gives each test its own directory holding res.res and a tmp directory for the lock file. Lists
// returned by all() and parse_file() belong to the test and go to reslist_free; attributes from
// make() go to attrlist_free. Handles are closed by the tests, not by TearDown.
struct ResFile : ::testing::Test {
    std::string dir, path;
    void SetUp() override {
        const char *base = getenv("VDX_TEST_TMP");
        std::string b = base != nullptr ? base : "/tmp";
        // The result is ignored because the base directory usually exists already; if it is really
        // missing, mkdtemp below fails and stops the test.
        mkdir(b.c_str(), 0755);
        dir = b + "/resfileXXXXXX";
        // mkdtemp replaces the six X's in place, so dir holds the real name only after this call,
        // and path can be built only later.
        ASSERT_NE(mkdtemp(dir.data()), nullptr);
        find_appdir(dir.c_str() + 1);
        // Locks are made here as res.res.lck. Without this directory an open for writing fails,
        // which BadInputFailsAndLeavesTheFileAlone relies on.
        ASSERT_EQ(mkdir((dir + "/tmp").c_str(), 0755), 0);
        path = dir + "/res.res";
    }
    void TearDown() override { std::system(("rm -rf '" + dir + "'").c_str()); }

    // One file of a handle, keeping the given types.
    resdb *open(const std::string &types = "", int flags = O_RDWR, const std::string &p = "") {
        attrlist files = nullptr;
        std::string name = p.empty() ? path : p;
        // The file name is added without a value first, so it is in the list even when no types
        // are given; the handle then keeps the types it finds in the file. Types are added as
        // further values of the same attribute.
        attrlist_add(&files, name.c_str(), nullptr);
        std::stringstream ts(types);
        std::string t;
        // Only commas separate types, so "VDX client" stays one type; an empty string runs the
        // loop zero times.
        while (std::getline(ts, t, ','))
            attrlist_add(&files, name.c_str(), t.c_str());
        resdb *db = nullptr;
        // The error is kept apart from the handle because a tolerant load can return both. The
        // handle is null when the open failed.
        last = resdb_file(files, flags, 0644, &db);
        attrlist_free(files);
        return db;
    }
    // Result of the latest open(), null when it went without error. The next open() overwrites it,
    // so it has to be checked before that.
    errinfo *last = nullptr;

    static resource make(const rtest::Named &attrs) {
        resource r;
        // Clears the identifier too, so a new resource starts with sequence number 0 and gets its
        // identifier from resdb_create.
        memset(&r, 0, sizeof r);
        r.res_attrs = rtest::make_attrs(attrs);
        return r;
    }
    static reslist *all(resdb *db, const char *type = nullptr) {
        // With no type the query list stays null, which matches each resource the handle keeps.
        attrlist q = nullptr;
        if (type != nullptr)
            attrlist_add(&q, "type", type);
        reslist *got = nullptr;
        errinfo *e = resdb_query(db, q, nullptr, RESDB_QUERY_ALL, &got);
        EXPECT_EQ(e, nullptr);
        attrlist_free(q);
        return got;
    }
    static int count(const reslist *l) {
        int n = 0;
        for (; l != nullptr; l = l->rl_next)
            n++;
        return n;
    }
    // Reads the file with the text-format reader, independently of the handle.
    reslist *parse_file() {
        FILE *fp = fopen(path.c_str(), "r");
        // An EXPECT is used because a fatal ASSERT returns without a value and does not compile in
        // a function that returns one; the null check below then ends the read.
        EXPECT_NE(fp, nullptr);
        if (fp == nullptr)
            return nullptr;
        char line[2048];
        int ln = 0, col = 0;
        reslist *l = nullptr;
        errinfo *e = reslist_parsefp(fp, line, sizeof line, &ln, &col, &l);
        // A parse error does not stop the caller: whatever list came back is returned, and the
        // caller's own count shows the damage.
        EXPECT_EQ(e, nullptr) << (e != nullptr ? e->text : "");
        fclose(fp);
        return l;
    }
};

// Maps success, a null pointer, to 0, so a result can be compared with an expected code without a
// null check.
int code(const errinfo *e) {
    return e == nullptr ? 0 : e->code;
}

TEST_F(ResFile, CreateCommitsAndANewHandleReadsItBack) {
    resdb *db = open("VDX client");
    ASSERT_NE(db, nullptr) << (last ? last->text : "");
    // The note contains a comma, a semicolon and quotes, characters with a meaning in the text
    // format, so it comes back intact only if the writer quotes and the reader unquotes it.
    resource r = make({{"type", {"VDX client"}}, {"name", {"alpha"}}, {"note", {"a, b; \"c\""}}});
    ASSERT_EQ(resdb_create(db, &r), nullptr);
    // resdb_create writes the new identifier into the caller's resource; the comparison with the
    // stored copy below depends on it.
    EXPECT_NE(r.res_id.rid_seq, 0u);
    resdb_close(db);

    struct stat st;
    ASSERT_EQ(stat((dir + "/tmp/res.res.lck").c_str(), &st), 0);
    // 07777 drops the file type bits, leaving the permissions to compare with the mode that open()
    // passes.
    EXPECT_EQ(st.st_mode & 07777, 0644u);
    EXPECT_NE(stat((dir + "/res.re~").c_str(), &st), 0) << "the temporary copy was renamed";

    // A second handle, opened after the first is closed, can get the resource only from disk.
    db = open("VDX client", O_RDONLY);
    ASSERT_NE(db, nullptr);
    reslist *got = all(db);
    ASSERT_EQ(count(got), 1);
    EXPECT_EQ(resid_cmp(&got->rl_res.res_id, &r.res_id), 0);
    EXPECT_TRUE(attrlist_hasattr(got->rl_res.res_attrs, "note", "a, b; \"c\""));
    reslist_free(got);
    // A type no file keeps, and a resource without a type.
    resource other = make({{"type", {"VDX pool"}}});
    // The codes tell the two cases apart, and both come back on this read-only handle: 35011 for a
    // type that no file keeps, 35003 for a missing type.
    EXPECT_EQ(code(resdb_create(db, &other)), 35011);
    resource none = make({{"name", {"x"}}});
    EXPECT_EQ(code(resdb_create(db, &none)), 35003);
    attrlist_free(other.res_attrs);
    attrlist_free(none.res_attrs);
    attrlist_free(r.res_attrs);
    resdb_close(db);
}

// An update compares the given number with the stored one. A higher number is stored as it is, an
// equal one becomes stored plus one, a lower nonzero one is refused with 35018, and 0 means no
// version and also gives stored plus one. Here the stored number goes 1, 4, 5, stays 5 on the
// refused 3, and ends at 6.
TEST_F(ResFile, SequenceNumbersOfUpdates) {
    resdb *db = open("t");
    ASSERT_NE(db, nullptr);
    resource r = make({{"type", {"t"}}, {"name", {"n"}}});
    ASSERT_EQ(resdb_create(db, &r), nullptr);
    r.res_id.rid_seq = 4;
    attrlist_set(&r.res_attrs, "name", "n4");
    ASSERT_EQ(resdb_update(db, &r), nullptr); // 4 over 1: taken as given
    EXPECT_EQ(r.res_id.rid_seq, 4u);
    ASSERT_EQ(resdb_update(db, &r), nullptr); // equal: one more
    EXPECT_EQ(r.res_id.rid_seq, 5u);
    r.res_id.rid_seq = 3;
    EXPECT_EQ(code(resdb_update(db, &r)), 35018);
    // Without a sequence number the change is stored like any other.
    r.res_id.rid_seq = 0;
    attrlist_set(&r.res_attrs, "name", "zero");
    ASSERT_EQ(resdb_update(db, &r), nullptr);
    EXPECT_EQ(r.res_id.rid_seq, 6u);
    resdb_close(db);
    // Reading the file directly shows that the number handed back to the caller is also the one on
    // disk.
    reslist *disk = parse_file();
    ASSERT_EQ(count(disk), 1);
    EXPECT_TRUE(attrlist_hasattr(disk->rl_res.res_attrs, "name", "zero"));
    EXPECT_EQ(disk->rl_res.res_id.rid_seq, 6u);
    reslist_free(disk);
    attrlist_free(r.res_attrs);
}

TEST_F(ResFile, ResourcesOfOtherTypesSurviveACommit) {
    // Three records, of which a handle for type A keeps two. The record without a type is visible
    // to it as well, while b1 stays hidden.
    std::ofstream(path) << "type: A;\nname: a1;\n\ntype: B;\nname: b1;\n\nname: untyped;\n\n";
    resdb *db = open("A");
    ASSERT_NE(db, nullptr);
    reslist *seen = all(db);
    EXPECT_EQ(count(seen), 2); // a1 and the untyped one
    for (reslist *r = seen; r != nullptr; r = r->rl_next)
        EXPECT_FALSE(attrlist_hasattr(r->rl_res.res_attrs, "type", "B"));
    reslist_free(seen);
    resource r = make({{"type", {"A"}}, {"name", {"a2"}}});
    ASSERT_EQ(resdb_create(db, &r), nullptr);
    attrlist_free(r.res_attrs);
    resdb_close(db);
    reslist *disk = parse_file();
    // A commit replaces the whole file, so records the handle does not show must be carried over:
    // a1, b1, the untyped one and the new a2 make four. Writing only the visible ones would leave
    // three.
    EXPECT_EQ(count(disk), 4);
    bool b1 = false;
    for (reslist *n = disk; n != nullptr; n = n->rl_next)
        b1 = b1 || attrlist_hasattr(n->rl_res.res_attrs, "name", "b1");
    EXPECT_TRUE(b1);
    reslist_free(disk);
}

TEST_F(ResFile, TwoHandlesKeepEachOthersChangesAndConflictsAreRefused) {
    resdb *one = open("t");
    resdb *two = open("t");
    ASSERT_NE(one, nullptr);
    ASSERT_NE(two, nullptr);
    resource a = make({{"type", {"t"}}, {"name", {"from one"}}});
    resource b = make({{"type", {"t"}}, {"name", {"from two"}}});
    ASSERT_EQ(resdb_create(one, &a), nullptr);
    // The second handle has to take in the change on disk before it writes; committing its old
    // copy would drop a and leave one resource.
    ASSERT_EQ(resdb_create(two, &b), nullptr); // two's copy predates a
    reslist *disk = parse_file();
    EXPECT_EQ(count(disk), 2);
    reslist_free(disk);
    // two now knows a too; both change it from the same version.
    resource a1 = a, a2 = a;
    a1.res_attrs = rtest::make_attrs({{"type", {"t"}}, {"name", {"one's change"}}});
    a2.res_attrs = rtest::make_attrs({{"type", {"t"}}, {"name", {"two's change"}}});
    ASSERT_EQ(resdb_update(one, &a1), nullptr);
    resource c = make({{"type", {"t"}}, {"name", {"later"}}});
    // An unrelated commit between the two updates moves the file on again, so the conflict must be
    // found by the version of the resource itself.
    ASSERT_EQ(resdb_create(one, &c), nullptr);
    // Both changes start from the same number. If that is 1, the first update stores 2, and the
    // second, still carrying 1, is lower than the stored number and is refused.
    EXPECT_EQ(code(resdb_update(two, &a2)), 35018);
    disk = parse_file();
    EXPECT_EQ(count(disk), 3);
    bool kept = false;
    for (reslist *n = disk; n != nullptr; n = n->rl_next) {
        EXPECT_FALSE(attrlist_hasattr(n->rl_res.res_attrs, "name", "two's change"));
        kept = kept || attrlist_hasattr(n->rl_res.res_attrs, "name", "one's change");
    }
    EXPECT_TRUE(kept);
    reslist_free(disk);
    // After the conflict two sees what is stored and may try again.
    reslist *now = all(two);
    // The refused update has still brought the second handle up to date: it sees a, b and c,
    // although c was made through the other handle.
    EXPECT_EQ(count(now), 3);
    reslist_free(now);
    for (resource *r : {&a, &b, &c, &a1, &a2})
        attrlist_free(r->res_attrs);
    resdb_close(one);
    resdb_close(two);
}

TEST_F(ResFile, PlantedLockLinkIsNotFollowed) {
    std::string victim = dir + "/victim";
    std::ofstream(victim) << "keep\n";
    chmod(victim.c_str(), 0600);
    // The link stands at the lock's path before the handle is opened. Following it would open the
    // victim as the lock file, and its mode or content could change.
    ASSERT_EQ(symlink(victim.c_str(), (dir + "/tmp/res.res.lck").c_str()), 0);
    resdb *db = open("t");
    EXPECT_EQ(db, nullptr);
    ASSERT_NE(last, nullptr);
    // The failure comes from the operating system, so it carries the system error type and not a
    // resource error.
    EXPECT_EQ(ERR_TYPE(last->code), ERR_TYPE_SYSTEM);
    struct stat st;
    ASSERT_EQ(stat(victim.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0600u);
    EXPECT_EQ(slurp(victim), "keep\n");
}

TEST_F(ResFile, PasswordsStayInAPrivateFileAndAreMaskedWhenPrinted) {
    resdb *db = open("NSR location");
    ASSERT_NE(db, nullptr);
    resource r = make({{"type", {"NSR location"}}, {"login", {"op"}}, {"password", {"s3cret"}}});
    ASSERT_EQ(resdb_create(db, &r), nullptr);
    resdb_close(db);
    struct stat st;
    ASSERT_EQ(stat(path.c_str(), &st), 0);
    // open() asks for 0644, yet group and others get no permission bits: the mode argument does
    // not widen the resource file.
    EXPECT_EQ(st.st_mode & 0077, 0u);
    EXPECT_NE(slurp(path).find("s3cret"), std::string::npos); // the file itself holds it

    char *buf = nullptr;
    size_t len = 0;
    FILE *mem = open_memstream(&buf, &len);
    res_print(mem, &r);
    // The stream must be closed before buf and len are read, because open_memstream updates them
    // only on a flush or close. The buffer is then the caller's to free.
    fclose(mem);
    std::string shown(buf, len);
    free(buf);
    EXPECT_EQ(shown.find("s3cret"), std::string::npos) << shown;
    // The attribute name must still be printed; only its value is hidden.
    EXPECT_NE(shown.find("password"), std::string::npos);
    attrlist_free(r.res_attrs);
}

TEST_F(ResFile, TransactionDefersWritesUntilItEnds) {
    resdb *db = open("t");
    ASSERT_NE(db, nullptr);
    // Transactions do not nest: ending one that was not begun and beginning a second one both give
    // 35017, and the refused begin leaves the first one open.
    EXPECT_EQ(code(resdb_etrans(db)), 35017);
    ASSERT_EQ(resdb_btrans(db), nullptr);
    EXPECT_EQ(code(resdb_btrans(db)), 35017);
    for (int i = 0; i < 3; i++) {
        resource r = make({{"type", {"t"}}, {"name", {std::to_string(i)}}});
        ASSERT_EQ(resdb_create(db, &r), nullptr);
        attrlist_free(r.res_attrs);
    }
    time_t when = 0;
    ASSERT_EQ(resdb_modtime(db, &when), nullptr);
    // While changes wait in memory the file has no meaningful modification time, so the handle
    // reports the dirty marker until resdb_etrans has written them.
    EXPECT_EQ(when, RESDB_MTIME_DIRTY);
    // The three creates succeeded, but nothing has reached the disk yet.
    EXPECT_EQ(slurp(path), "");
    ASSERT_EQ(resdb_etrans(db), nullptr);
    reslist *disk = parse_file();
    EXPECT_EQ(count(disk), 3);
    reslist_free(disk);
    ASSERT_EQ(resdb_modtime(db, &when), nullptr);
    EXPECT_NE(when, RESDB_MTIME_DIRTY);
    resdb_close(db);
}

TEST_F(ResFile, PatternQueriesTypesAndOneResource) {
    std::ofstream(path) << "type: t;\nname: abc;\n\ntype: t;\nname: ABD;\n\n"
                           "type: t;\nname: xyz;\n\ntype: u;\nname: abe;\n\n";
    // No types are named, so the handle keeps both t and u.
    resdb *db = open("", O_RDONLY);
    ASSERT_NE(db, nullptr) << (last ? last->text : "");
    // Both attributes must match. abc and ABD fit the pattern, as case is ignored; xyz fails on
    // the name and abe on its type, which leaves two.
    rtest::Attrs q(rtest::make_attrs({{"type", {"t"}}, {"name", {"ab*"}}}));
    // An attribute without a value selects by name only, so the results carry name and not type.
    rtest::Attrs sel(rtest::make_attrs({{"name", {}}}));
    reslist *got = nullptr;
    ASSERT_EQ(resdb_querypat(db, q.l, sel.l, RESDB_QUERY_ALL, &got), nullptr);
    ASSERT_EQ(count(got), 2);
    EXPECT_EQ(rtest::named(got->rl_res.res_attrs), (rtest::Named{{"name", {"abc"}}}));
    reslist_free(got);
    // Without a star the whole value has to match.
    rtest::Attrs exact(rtest::make_attrs({{"name", {"abc"}}}));
    ASSERT_EQ(resdb_querypat(db, exact.l, nullptr, RESDB_QUERY_ALL, &got), nullptr);
    EXPECT_EQ(count(got), 1);
    reslist_free(got);
    rtest::Vals types(resdb_types(db));
    // Each type is listed once, although three records share t.
    EXPECT_EQ(rtest::texts(types.l), (rtest::Texts{"t", "u"}));
    resource one;
    memset(&one, 0, sizeof one);
    ASSERT_EQ(resdb_oneres(db, "u", &one), nullptr);
    EXPECT_TRUE(attrlist_hasattr(one.res_attrs, "name", "abe"));
    attrlist_free(one.res_attrs);
    resdb_close(db);
}

TEST_F(ResFile, InterruptedCommitCopyReplacesAMissingFile) {
    // Under this name a commit writes its copy before renaming it. With no res.res beside it, the
    // copy is the only version left, and opening the file must use it.
    std::ofstream(dir + "/res.re~") << "type: t;\nname: saved;\n\n";
    resdb *db = open("t", O_RDONLY);
    ASSERT_NE(db, nullptr);
    reslist *got = all(db);
    ASSERT_EQ(count(got), 1);
    EXPECT_TRUE(attrlist_hasattr(got->rl_res.res_attrs, "name", "saved"));
    reslist_free(got);
    resdb_close(db);
}

TEST_F(ResFile, TolerantLoadKeepsGoodRecords) {
    // The middle record has a second colon where a value should end. Skipping just that record
    // leaves one and three, so the reader must find its place again at the next blank line.
    std::ofstream(path) << "type: t;\nname: one;\n\nname: one: two;\n\ntype: t;\nname: three;\n\n";
    resdb *db = open("t", O_RDONLY | RESDB_F_TOLERANT);
    ASSERT_NE(db, nullptr);
    // A tolerant load returns a usable handle and the error together, so a non-null error does not
    // mean that the open failed here.
    EXPECT_EQ(code(last), 35021);
    reslist *got = all(db);
    EXPECT_EQ(count(got), 2);
    reslist_free(got);
    resdb_close(db);
    // Strict: the load fails and the handle is gone.
    EXPECT_EQ(open("t", O_RDONLY), nullptr);
    EXPECT_EQ(code(last), 35021);
}

// Bad files: each gives its error and leaves what is on disk as it was.
TEST_F(ResFile, BadInputFailsAndLeavesTheFileAlone) {
    struct Row {
        const char *what;
        std::string text; // empty with dir_instead: the path is a directory
        int type;
    } rows[] = {
        {"syntax error", "type: t;\nname: one: two;\n\n", ERR_TYPE_RAP},
        {"truncated", "type: t;\nname: \"unterminated", ERR_TYPE_RAP},
        {"binary",
         std::string("\x7f"
                     "ELF\x02\x01\x01\0\0\0:;,\n\n",
                     16),
         ERR_TYPE_RAP},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.what);
        // Truncating gives each row a fresh file, and binary mode keeps the bytes as they are,
        // including the zeros in the last row.
        std::ofstream(path, std::ios::binary | std::ios::trunc) << row.text;
        EXPECT_EQ(open("t"), nullptr);
        ASSERT_NE(last, nullptr);
        EXPECT_EQ(ERR_TYPE(last->code), row.type) << last->text;
        EXPECT_EQ(slurp(path), row.text);
        struct stat st;
        // A failed load must not have started a commit, so there is no temporary copy either.
        EXPECT_NE(stat((dir + "/res.re~").c_str(), &st), 0);
    }
    // Unreadable: a directory where the file should be.
    std::string d = dir + "/isdir";
    mkdir(d.c_str(), 0755);
    EXPECT_EQ(open("t", O_RDONLY, d), nullptr);
    // The last three digits of a system error's code hold errno: with EISDIR at 21, as on Linux,
    // this is 15021.
    EXPECT_EQ(code(last), 10000 + 5000 + EISDIR);
    // No lock directory.
    std::ofstream(path, std::ios::trunc) << "type: t;\nname: x;\n\n";
    ASSERT_EQ(std::system(("rm -rf '" + dir + "/tmp'").c_str()), 0);
    EXPECT_EQ(open("t"), nullptr);
    ASSERT_NE(last, nullptr);
    EXPECT_EQ(last->code % 1000, ENOENT);
    EXPECT_EQ(slurp(path), "type: t;\nname: x;\n\n");
}

TEST_F(ResFile, TwoProcessesCommitFourHundredResources) {
    {
        // This handle is closed before the fork, so the children share no open handle; each opens
        // its own.
        resdb *db = open("t");
        ASSERT_NE(db, nullptr);
        resdb_close(db);
    }
    pid_t kids[2];
    for (int k = 0; k < 2; k++) {
        kids[k] = fork();
        ASSERT_GE(kids[k], 0);
        // The child leaves through _exit in each case. Returning from the test would run TearDown
        // in the child and remove the directory while the other one still writes. The exit codes
        // tell a failed open (10) from a failed create (11).
        if (kids[k] == 0) {
            resdb *db = open("t");
            if (db == nullptr)
                _exit(10);
            for (int i = 0; i < 200; i++) {
                // The names run from p0-0 to p1-199 and none repeats, so each of the 400 creates
                // must leave its own record.
                resource r = make({{"type", {"t"}},
                                   {"name", {"p" + std::to_string(k) + "-" + std::to_string(i)}}});
                if (resdb_create(db, &r) != nullptr)
                    _exit(11);
                attrlist_free(r.res_attrs);
                if (i % 50 == 0)
                    usleep(1000); // let the other one in between
            }
            resdb_close(db);
            _exit(0);
        }
    }
    for (pid_t k : kids) {
        int status = 0;
        ASSERT_EQ(waitpid(k, &status, 0), k);
        ASSERT_TRUE(WIFEXITED(status));
        EXPECT_EQ(WEXITSTATUS(status), 0);
    }
    reslist *disk = parse_file();
    // A commit made from an old copy would erase the other process's records and lower this count.
    EXPECT_EQ(count(disk), 400);
    reslist_free(disk);
}

// SIGKILL cannot be caught, so no destructor or exit handler gets to tidy up, much as in a sudden
// crash.
void kill_me(const char *) {
    kill(getpid(), SIGKILL);
}

TEST_F(ResFile, KilledBetweenWriteAndRenameLeavesTheOldFileWhole) {
    std::string old = "type: t;\nname: old;\nresource identifier: 1.2.3.4(7)\n\n";
    std::ofstream(path) << old;
    pid_t kid = fork();
    ASSERT_GE(kid, 0);
    if (kid == 0) {
        resdb *db = open("t");
        if (db == nullptr)
            _exit(10);
        // Set only in the child after the fork, so the parent's own commit further down is not
        // killed.
        resfile_before_rename_hook = kill_me;
        // The long name makes the temporary copy far larger than the old file, so mixing the two
        // up would be plain to see.
        resource r = make({{"type", {"t"}}, {"name", {std::string(100000, 'n')}}});
        resdb_create(db, &r);
        // Reached only if the hook did not fire; the parent then sees a normal exit where it
        // expects a signal.
        _exit(12);
    }
    int status = 0;
    ASSERT_EQ(waitpid(kid, &status, 0), kid);
    ASSERT_TRUE(WIFSIGNALED(status));
    EXPECT_EQ(WTERMSIG(status), SIGKILL);
    EXPECT_EQ(slurp(path), old);
    // The dead process's lock must not block this open, and its unfinished commit must not win:
    // while res.res exists, its content counts.
    resdb *db = open("t");
    ASSERT_NE(db, nullptr) << (last ? last->text : "");
    reslist *got = all(db);
    ASSERT_EQ(count(got), 1);
    EXPECT_TRUE(attrlist_hasattr(got->rl_res.res_attrs, "name", "old"));
    reslist_free(got);
    resource r = make({{"type", {"t"}}, {"name", {"next"}}});
    ASSERT_EQ(resdb_create(db, &r), nullptr);
    attrlist_free(r.res_attrs);
    resdb_close(db);
    reslist *disk = parse_file();
    // A later commit works despite what the killed one left behind: old and next.
    EXPECT_EQ(count(disk), 2);
    reslist_free(disk);
}

TEST_F(ResFile, FilesAddedToAHandleKeepTheirTypes) {
    std::string second = dir + "/jb.res";
    std::ofstream(second) << "type: VDX jukebox;\nname: jb1;\n\n";
    resdb *db = open("VDX client");
    ASSERT_NE(db, nullptr);
    attrlist more = nullptr;
    attrlist_add(&more, second.c_str(), nullptr); // types as found: "VDX jukebox"
    ASSERT_EQ(resdb_file(more, O_RDWR | RESDB_F_ADD, 0644, &db), nullptr);
    // The call fills in the types it found, so the list now names "VDX jukebox" explicitly when it
    // is used for the second handle.
    ASSERT_NE(more->a_values, nullptr);
    EXPECT_STREQ(more->a_values->v_text, "VDX jukebox");
    resdb *again = open("VDX client");
    ASSERT_NE(again, nullptr);
    // Adding a file is refused only when the same handle already has it; the other handle having
    // it open does not matter.
    ASSERT_EQ(resdb_file(more, O_RDWR | RESDB_F_ADD, 0644, &again), nullptr);
    // The same file twice: the failure closes the handle.
    EXPECT_EQ(code(resdb_file(more, O_RDWR | RESDB_F_ADD, 0644, &again)), 35003);
    // The pointer is cleared along with the close, so this handle must not be closed again below.
    EXPECT_EQ(again, nullptr);
    attrlist_free(more);
    resource c = make({{"type", {"VDX client"}}, {"name", {"c"}}});
    resource j = make({{"type", {"VDX jukebox"}}, {"name", {"jb2"}}});
    ASSERT_EQ(resdb_create(db, &c), nullptr);
    ASSERT_EQ(resdb_create(db, &j), nullptr);
    resdb_close(db);
    // The type decides which file a resource goes to: jb2 is written beside jb1 in the second file
    // and must not show up in the first.
    EXPECT_EQ(slurp(path).find("jb2"), std::string::npos);
    EXPECT_NE(slurp(second).find("jb2"), std::string::npos);
    EXPECT_NE(slurp(second).find("jb1"), std::string::npos);
    attrlist_free(c.res_attrs);
    attrlist_free(j.res_attrs);
}

TEST_F(ResFile, DeleteRetrieveAndIllegalArguments) {
    resdb *db = open("t");
    ASSERT_NE(db, nullptr);
    resource r = make({{"type", {"t"}}, {"name", {"gone"}}});
    ASSERT_EQ(resdb_create(db, &r), nullptr);
    resource back;
    memset(&back, 0, sizeof back);
    // Only the identifier is set; resdb_retrieve looks the resource up by it and fills in the
    // attributes.
    back.res_id = r.res_id;
    ASSERT_EQ(resdb_retrieve(db, &back), nullptr);
    EXPECT_TRUE(attrlist_hasattr(back.res_attrs, "name", "gone"));
    ASSERT_EQ(resdb_delete(db, &back), nullptr);
    // Deleting also frees the caller's attributes and clears the pointer, so back needs no
    // attrlist_free.
    EXPECT_EQ(back.res_attrs, nullptr);
    EXPECT_EQ(code(resdb_retrieve(db, &r)), 35012);
    // Deleting what is already gone counts as success, while retrieving it gives 35012.
    EXPECT_EQ(resdb_delete(db, &r), nullptr); // nothing left to delete
    attrlist_free(r.res_attrs);
    resdb_close(db);
    // The list is null when the count is 0, so there is nothing to free.
    EXPECT_EQ(count(parse_file()), 0);

    EXPECT_EQ(code(resdb_file(nullptr, 0, 0, nullptr)), 35017);
    EXPECT_EQ(code(resdb_query(nullptr, nullptr, nullptr, 1, nullptr)), 35017);
    EXPECT_EQ(code(resdb_btrans(nullptr)), 35017);
    EXPECT_EQ(code(resdb_noio(nullptr, 1)), 35017);
    // This function returns an int and not an error object, so a null handle is reported as -1.
    EXPECT_EQ(resfile_relock(nullptr), -1);
}

} // namespace
