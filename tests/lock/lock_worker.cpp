// A process that runs one lock operation over files, for tests that kill it
// at a random point or run it with a limited file size or as another user.
//   lock_worker [--fsize N] [--nobody] lock <password> <file>...
//   lock_worker [--fsize N] [--nobody] backup <password|-> <target folder> <file>...
//   lock_worker relock <folder> [<password>]  opened for play with the password first
//   lock_worker look <file>...                 looked at (what a listing does)
//   lock_worker unlock <password> <folder>     the lock removed for good
//   lock_worker delete <file>...               delete to the trash
// Exit code: the number of operations that failed.
#include <sys/resource.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "tools/MovieCopy.h"
#include "tools/MovieLock.h"

static std::u16string W(const char* s) { return std::u16string(s, s + std::strlen(s)); }

int main(int argc, char** argv) {
    int i = 1;
    for (; i < argc && argv[i][0] == '-' && argv[i][1] == '-'; ++i) {
        if (!std::strcmp(argv[i], "--fsize") && i + 1 < argc) {
            rlimit r{rlim_t(std::atoll(argv[++i])), rlim_t(std::atoll(argv[i]))};
            std::signal(SIGXFSZ, SIG_IGN);
            setrlimit(RLIMIT_FSIZE, &r);
        } else if (!std::strcmp(argv[i], "--nobody")) {
            if (setgid(65534) != 0 || setuid(65534) != 0) return 100;
        }
    }
    if (i >= argc) return 100;
    const std::string op = argv[i++];
    int failed = 0;
    if (op == "lock" && i < argc) {
        uint8_t pw[kMoviePasswordBytes];
        if (!MakeMoviePasswordBuffer(W(argv[i++]), pw)) return 100;
        for (; i < argc; ++i)
            if (SetMovieLock(W(argv[i]), u"", pw, kMoviePasswordBytes) != MOVLOCK_OK) ++failed;
    } else if (op == "backup" && i + 1 < argc) {
        const std::u16string pw = std::strcmp(argv[i], "-") ? W(argv[i]) : u"";
        const std::u16string target = W(argv[i + 1]);
        for (i += 2; i < argc; ++i)
            if (CopyMovieWithLock(W(argv[i]), target, pw) != MOVLOCK_OK) ++failed;
    } else if (op == "unlock" && i + 1 < argc) {
        if (ChangeMoviePassword(W(argv[i + 1]), u"", W(argv[i]), u"") != MOVLOCK_OK) ++failed;
    } else if (op == "delete") {
        for (; i < argc; ++i)
            if (!DeleteToRecycleBin(W(argv[i]))) ++failed;
    } else if (op == "relock" && i < argc) {
        if (i + 1 < argc && UnlockFolderMovies(W(argv[i]), u"", W(argv[i + 1])) != MOVLOCK_OK) return 100;
        int n = 0;
        RelockFolderMovies(W(argv[i]), &n);
        failed = n;
    } else if (op == "look") {
        for (; i < argc; ++i)
            if (IsMovieLocked(W(argv[i])) == 4) ++failed;
    } else {
        return 100;
    }
    return failed;
}
