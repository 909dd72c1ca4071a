// What the program's writers and file jobs leave when they are killed at
// any moment (SIGKILL after a delay, or by strace at the n-th file call) or
// meet a write fault (strace injecting ENOSPC at the n-th write), and what
// the next look or the next run of the job leaves:
// - the main dialog's KML export, settings files, the device-setting file,
//   a snapshot: the earlier file or the new whole one, and no leftover once
//   the next write to the place has run;
// - lock and unlock of movies: locked or plain after the next look;
// - backup copies: no leftover after the next backup into the folder;
// - delete to the trash without a data folder: the file at its place or in
//   the home trash, and nothing written anywhere else.
// Results are judged with xmllint, gpsbabel, ffprobe and openssl.
#include <gtest/gtest.h>

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <set>
#include <string>
#include <vector>

#include "jobs/run_tool.h"
#include "lock/lock_test_util.h"
#include "platform/dir_tree.h"
#include "platform/file_replace.h"
#include "reliability/fault_support.h"
#include "tools/MovieLock.h"

namespace {

using fault::CallPoint;
using fault::ChildEnd;
using fault::Launch;
using Args = std::vector<std::string>;
constexpr std::chrono::microseconds kWhole{-1};

std::string Env(const char* n) {
    const char* v = std::getenv(n);
    return v ? v : "";
}

using dirtree::Names;
using dirtree::Tree;

// A variable set for the programs a case runs, and taken back however the
// case ends.
struct ScopedEnv {
    std::string name, old;
    bool had;
    ScopedEnv(const char* n, const std::string& v) : name(n), had(std::getenv(n) != nullptr) {
        if (had) old = std::getenv(n);
        ::setenv(n, v.c_str(), 1);
    }
    ~ScopedEnv() {
        if (had) ::setenv(name.c_str(), old.c_str(), 1);
        else ::unsetenv(name.c_str());
    }
};

bool IsWrite(const CallPoint& p) { return p.call == "write" || p.call == "pwrite64"; }

// Runs check after every kill and every fault of a sweep over the calls a
// whole run makes below folder, and after kills at spread delays. prepare
// sets the stage before each run. A fault that the writer reported (exit
// status 1) and one it did not (0) are both handed to check.
struct Sweep {
    Args args;
    std::string folder;
    Launch how;
    std::function<void()> prepare;
    std::function<void(const std::string& what, const ChildEnd& end)> check;
    size_t most = 12;  // points of the sweep in a bounded run
    int kills = 6;     // kills at delays

    int Run() {
        int runs = 0;
        prepare();
        const std::vector<CallPoint> points = fault::Bounded(fault::CallCensus(args, folder, how), most);
        EXPECT_FALSE(points.empty()) << "the census saw no call below " << folder;
        for (const CallPoint& p : points) {
            const std::string at = p.call + " #" + std::to_string(p.n);
            prepare();
            check("killed at " + at, fault::RunInjected(args, p, "signal=KILL", how));
            ++runs;
            if (!IsWrite(p) && p.call != "fsync") continue;
            prepare();
            check((IsWrite(p) ? "ENOSPC at " : "EIO at ") + at,
                  fault::RunInjected(args, p, IsWrite(p) ? "error=ENOSPC" : "error=EIO", how));
            ++runs;
        }
        for (auto d : fault::KillDelays(prepare, args, how, kills)) {
            prepare();
            check("killed after " + std::to_string(d.count()) + " us", fault::RunProgram(args, d, how));
            ++runs;
        }
        std::printf("%s: %zu points of the sweep, %d runs\n", args.size() > 1 ? args[1].c_str() : "?",
                    points.size(), runs);
        return runs;
    }
};

class WriteFaults : public ::testing::Test {
protected:
    void SetUp() override {
        writer = Env("KE_WRITE_WORKER");
        locker = Env("KE_LOCK_WORKER");
        if (writer.empty() || locker.empty()) GTEST_SKIP() << "the worker programs are not set";
        if (fault::Strace().empty()) GTEST_SKIP() << "no strace";
    }
    std::string writer, locker;
    TempDir dir;
};

// ---- the main dialog's KML export ------------------------------------------

// The fault a user met: a KML export killed part way left a cut file in
// place of the earlier one.
TEST_F(WriteFaults, DialogKmlLeavesTheEarlierOrTheNewWholeFile) {
    const std::string scratch = dir.file("scratch"), out = dir.file("kml");
    mkdir(scratch.c_str(), 0700);
    mkdir(out.c_str(), 0700);
    const std::string path = out + "/trip.kml";
    // A state folder of this case's own: the writers' notes of their
    // temporaries go there, and the start below reads only them.
    const ScopedEnv state("XDG_STATE_HOME", dir.file("state"));
    auto args = [&](int seed) { return Args{writer, "dialog-kml", scratch, out + "/trip", "60", "40", std::to_string(seed)}; };
    ASSERT_EQ(fault::RunProgram(args(2), kWhole).status, 0);
    const std::string fresh = ReadFileBytes(path);
    ASSERT_EQ(fault::RunProgram(args(1), kWhole).status, 0);
    const std::string earlier = ReadFileBytes(path);
    ASSERT_NE(earlier, fresh);
    // Both whole: well formed, every point read back by gpsbabel.
    for (const std::string* k : {&earlier, &fresh}) {
        ASSERT_TRUE(WriteFileBytes(dir.file("check.kml"), *k));
        if (HaveTool("xmllint")) {
            EXPECT_EQ(RunTool({"xmllint", "--noout", dir.file("check.kml")}).status, 0);
        }
        if (HaveTool("gpsbabel")) {
            const ToolResult r =
                RunTool({"gpsbabel", "-t", "-i", "kml", "-f", dir.file("check.kml"), "-o", "unicsv", "-F", "-"});
            EXPECT_EQ(r.status, 0);
            EXPECT_EQ(std::count(r.out.begin(), r.out.end(), '\n'), 60 * 40 + 1);
        }
    }
    int kept = 0, replaced = 0;
    Sweep s;
    s.args = args(2);
    s.folder = out;
    s.prepare = [&] { ASSERT_TRUE(WriteFileBytes(path, earlier)); };
    s.check = [&](const std::string& what, const ChildEnd& end) {
        const std::string now = ReadFileBytes(path);
        EXPECT_TRUE(now == earlier || now == fresh) << what << " left " << now.size() << " bytes";
        // A fault the export met is told, and then the earlier file stays.
        if (!end.killed) {
            EXPECT_EQ(now == fresh, end.status == 0) << what << ": status " << end.status;
        }
        (now == fresh ? replaced : kept)++;
        // Once the viewer has started again, nothing of the killed export
        // is left beside the file.
        EXPECT_EQ(RunTool({writer, "start"}).status, 0);
        EXPECT_EQ(Names(out), std::vector<std::string>{"trip.kml"}) << what;
    };
    s.most = 4;
    s.kills = 2;
    s.Run();
    EXPECT_GT(kept, 0);
    EXPECT_GT(replaced, 0);
    // The next export takes away what the killed ones left beside the file.
    ASSERT_EQ(fault::RunProgram(args(2), kWhole).status, 0);
    EXPECT_EQ(ReadFileBytes(path), fresh);
    EXPECT_EQ(Names(out), std::vector<std::string>{"trip.kml"});
}

// ---- settings files and snapshots ---------------------------------------------

TEST_F(WriteFaults, SettingsAndSnapshotsLeaveTheEarlierOrTheNewWholeFile) {
    const std::string folder = dir.file("files");
    mkdir(folder.c_str(), 0700);
    const std::vector<std::string> files = {"KESTRA.ini", "lxr5300.qmt", "snapshot.jpg"};
    auto args = [&](int seed) { return Args{writer, "settings", folder, std::to_string(seed)}; };
    auto read = [&] {
        std::vector<std::string> v;
        for (const auto& f : files) v.push_back(ReadFileBytes(folder + "/" + f));
        return v;
    };
    ASSERT_EQ(fault::RunProgram(args(2), kWhole).status, 0);
    const std::vector<std::string> fresh = read();
    ASSERT_EQ(fault::RunProgram(args(1), kWhole).status, 0);
    const std::vector<std::string> earlier = read();
    Sweep s;
    s.args = args(2);
    s.folder = folder;
    s.prepare = [&] {
        for (size_t i = 0; i < files.size(); ++i) ASSERT_TRUE(WriteFileBytes(folder + "/" + files[i], earlier[i]));
    };
    s.check = [&](const std::string& what, const ChildEnd&) {
        const std::vector<std::string> now = read();
        for (size_t i = 0; i < files.size(); ++i)
            EXPECT_TRUE(now[i] == earlier[i] || now[i] == fresh[i]) << files[i] << ", " << what << ": " << now[i].size()
                                                                    << " bytes";
    };
    s.most = 8;
    s.kills = 2;
    s.Run();
    // The next writes take away what the killed ones left beside the files.
    ASSERT_EQ(fault::RunProgram(args(2), kWhole).status, 0);
    EXPECT_EQ(read(), fresh);
    EXPECT_EQ(Names(folder), (std::vector<std::string>{"KESTRA.ini", "lxr5300.qmt", "snapshot.jpg"}));
}

// ---- lock and unlock ------------------------------------------------------

// Camera-like movies and their locked forms made with openssl.
struct Movies {
    std::vector<std::string> paths;
    std::vector<locktest::Bytes> plain, locked;
    bool Make(const std::string& dir, const std::string& folder) {
        for (int i = 0; i < 3; ++i) {
            movfix::MovSpec spec;
            spec.seconds = 1.0 + 0.2 * i;
            spec.width = 160;
            spec.height = 120;
            const std::string p = folder + "/REC000" + std::to_string(i) + ".MOV";
            if (!movfix::MakeMov(p, spec)) return false;
            paths.push_back(p);
            plain.push_back(locktest::Slurp(p));
            locked.push_back(locktest::CliLocked(dir, "pw", plain.back()));
            if (locked.back().empty()) return false;
        }
        return true;
    }
    void Put(bool lockedForm) const {
        for (size_t i = 0; i < paths.size(); ++i) locktest::Spit(paths[i], lockedForm ? locked[i] : plain[i]);
    }
};

// A movie that ffprobe reads, or one it cannot (its header is gone).
bool Readable(const std::string& path) {
    return HaveTool("ffprobe") && RunTool({"ffprobe", "-v", "error", "-show_format", path}).status == 0;
}

// The fault a user met: a lock or an unlock killed between its two writes
// left the lock trailer and a header in the clear, which ffprobe reads
// without the password.
TEST_F(WriteFaults, LockAndUnlockLeaveEveryMovieLockedOrPlainAfterTheNextLook) {
    const std::string folder = dir.file("card");
    mkdir(folder.c_str(), 0700);
    Movies m;
    ASSERT_TRUE(m.Make(dir.path(), folder));
    EXPECT_TRUE(Readable(m.paths[0]));
    locktest::Spit(dir.file("locked.MOV"), m.locked[0]);
    EXPECT_FALSE(Readable(dir.file("locked.MOV")));
    struct Case {
        const char* what;
        Args args;
        bool startLocked;
    } cases[] = {
        {"lock", {locker, "lock", "pw", m.paths[0], m.paths[1], m.paths[2]}, false},
        {"unlock", {locker, "unlock", "pw", folder}, true},
    };
    for (const Case& c : cases) {
        int locked = 0, plain = 0;
        Sweep s;
        s.args = c.args;
        s.folder = folder;
        s.prepare = [&] { m.Put(c.startLocked); };
        s.check = [&](const std::string& what, const ChildEnd&) {
            // The next look at the movies: what opening the folder does.
            for (const std::string& p : m.paths) EXPECT_NE(IsMovieLocked(locktest::W(p)), 4) << c.what << ", " << what;
            for (size_t i = 0; i < m.paths.size(); ++i) {
                const locktest::Bytes now = locktest::Slurp(m.paths[i]);
                const bool isLocked = now == m.locked[i], isPlain = now == m.plain[i];
                EXPECT_TRUE(isLocked || isPlain) << c.what << ", " << what << ": movie " << i << " is neither";
                (isLocked ? locked : plain) += isLocked || isPlain ? 1 : 0;
            }
            EXPECT_EQ(Names(folder).size(), m.paths.size()) << c.what << ", " << what;
        };
        s.most = 8;
        s.kills = 3;
        s.Run();
        EXPECT_GT(locked, 0) << c.what;
        EXPECT_GT(plain, 0) << c.what;
    }
    // The locked form is the peers' format: openssl opens it, ffprobe not.
    m.Put(false);
    ASSERT_EQ(fault::RunProgram({locker, "lock", "pw", m.paths[1]}, kWhole).status, 0);
    EXPECT_TRUE(locktest::IsLockedFormOf(dir.path(), "pw", locktest::Slurp(m.paths[1]), m.plain[1]));
    EXPECT_FALSE(Readable(m.paths[1]));
    ASSERT_EQ(fault::RunProgram({locker, "unlock", "pw", folder}, kWhole).status, 0);
    EXPECT_TRUE(Readable(m.paths[1]));
}

// ---- backup copies -----------------------------------------------------------

// The fault a user met: a backup with a password killed part way left a
// hidden temporary that the next complete backup and the next start kept.
TEST_F(WriteFaults, BackupLeftoversGoWithTheNextBackupIntoTheFolder) {
    const std::string src = dir.file("src"), dst = dir.file("dst");
    mkdir(src.c_str(), 0700);
    mkdir(dst.c_str(), 0700);
    std::vector<std::string> paths;
    std::vector<locktest::Bytes> locked;
    for (int i = 0; i < 3; ++i) {
        // Past the copy's 1 MiB block, so that each copy takes several writes.
        const locktest::Bytes plain = locktest::Pattern(3 * 512 * 1024 + size_t(i), uint32_t(i + 7));
        paths.push_back(src + "/REC000" + std::to_string(i) + ".MOV");
        locktest::Spit(paths.back(), plain);
        locked.push_back(locktest::CliLocked(dir.path(), "pw", plain));
    }
    Args args = {locker, "backup", "pw", dst};
    args.insert(args.end(), paths.begin(), paths.end());
    Sweep s;
    s.args = args;
    s.folder = dst;
    s.prepare = [&] {
        for (int i = 0; i < 3; ++i) unlink((dst + "/REC000" + std::to_string(i) + ".MOV").c_str());
    };
    s.check = [&](const std::string& what, const ChildEnd&) {
        // Under its own name a copy is whole, and locked.
        for (int i = 0; i < 3; ++i) {
            const std::string copy = dst + "/REC000" + std::to_string(i) + ".MOV";
            if (access(copy.c_str(), F_OK) == 0) {
                EXPECT_TRUE(locktest::Slurp(copy) == locked[size_t(i)]) << what << " " << i;
            }
        }
        // What a kill leaves beside holds no plain header.
        for (const std::string& n : Names(dst)) {
            const locktest::Bytes b = locktest::Slurp(dst + "/" + n);
            EXPECT_TRUE(b.size() < 160 || std::all_of(b.begin(), b.begin() + 160, [](uint8_t v) { return v == 0; }))
                << what << ": " << n;
        }
    };
    s.most = 6;
    s.kills = 2;
    s.Run();
    // What an earlier version's killed copy left for a file of the folder,
    // and a user's own hidden file, which is not the program's.
    locktest::Spit(dst + "/.REC0001.MOV.Ab3xQ9", locktest::Bytes(500, 0));
    locktest::Spit(dst + "/.notes.txt.kestra", locktest::Bytes(5, 'n'));
    ASSERT_EQ(fault::RunProgram(args, kWhole).status, 0);
    EXPECT_EQ(Names(dst), (std::vector<std::string>{".notes.txt.kestra", "REC0000.MOV", "REC0001.MOV", "REC0002.MOV"}));
    for (int i = 0; i < 3; ++i)
        EXPECT_TRUE(locktest::Slurp(dst + "/REC000" + std::to_string(i) + ".MOV") == locked[size_t(i)]) << i;
    EXPECT_TRUE(locktest::IsLockedFormOf(dir.path(), "pw", locktest::Slurp(dst + "/REC0002.MOV"),
                                         locktest::Slurp(paths[2])));
}

// ---- delete to the trash -------------------------------------------------------

// The fault a user met: with no data folder the delete made files/ and
// info/ in the working directory. Here, killed or faulted at any call, the
// movie is at its place or in the home trash, the working directory stays
// empty and the home holds nothing but the trash.
TEST_F(WriteFaults, DeleteWithoutADataFolderWritesOnlyToTheTrash) {
    const std::string home = dir.file("home"), cwd = dir.file("cwd"), src = dir.file("DCIM");
    for (const std::string& d : {home, cwd, src}) mkdir(d.c_str(), 0755);
    const std::string movie = src + "/REC0001.MOV";
    const std::string trash = ".local/share/Trash/";
    const std::set<std::string> allowed = {".local/", ".local/share/", trash, trash + "files/", trash + "info/",
                                           trash + "files/REC0001.MOV", trash + "info/REC0001.MOV.trashinfo"};
    Launch how;
    how.cwd = cwd;
    how.env = {"HOME=" + home, "-XDG_DATA_HOME"};
    int trashed = 0, kept = 0;
    Sweep s;
    s.args = {locker, "delete", movie};
    s.folder = dir.path();
    s.how = how;
    s.prepare = [&] {
        for (auto it = Tree(home); !it.empty(); it.pop_back())
            (it.back().back() == '/' ? rmdir : unlink)((home + "/" + it.back()).c_str());
        ASSERT_TRUE(WriteFileBytes(movie, "the movie"));
    };
    s.check = [&](const std::string& what, const ChildEnd& end) {
        EXPECT_TRUE(Names(cwd).empty()) << what << ": the working directory was written";
        const std::vector<std::string> tree = Tree(home);
        for (const std::string& p : tree) EXPECT_TRUE(allowed.count(p)) << what << ": " << p;
        const bool inTrash = ReadFileBytes(home + "/" + trash + "files/REC0001.MOV") == "the movie";
        const bool atPlace = ReadFileBytes(movie) == "the movie";
        EXPECT_NE(inTrash, atPlace) << what;
        if (inTrash) {
            ++trashed;
            EXPECT_NE(ReadFileBytes(home + "/" + trash + "info/REC0001.MOV.trashinfo").find("Path=" + movie + "\n"),
                      std::string::npos)
                << what;
        } else {
            ++kept;
        }
        // A delete that did not happen is told (and leaves no record).
        if (!end.killed) {
            EXPECT_EQ(end.status == 0, inTrash) << what;
            if (!inTrash) {
                EXPECT_FALSE(std::count(tree.begin(), tree.end(), trash + "info/REC0001.MOV.trashinfo")) << what;
            }
        }
    };
    s.most = 10;
    s.kills = 2;
    s.Run();
    EXPECT_GT(trashed, 0);
    EXPECT_GT(kept, 0);
    // A whole delete writes nothing but the trash, the movie's folder and
    // the program's note of the move in flight.
    s.prepare();
    const std::string notes = platform::TemporaryNotesFolder() + "/";
    for (const std::string& p : fault::WrittenPaths(s.args, dir.path(), how))
        EXPECT_TRUE(p.rfind(home + "/.local", 0) == 0 || p == movie || p.rfind(notes, 0) == 0) << "written: " << p;
}

}  // namespace
