#include "tools/MovieLock.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <new>
#include <string>
#include <vector>

#include "platform/crypto_aes.h"
#include "platform/regular_file.h"
#include "platform/textconv.h"
#include "sdk/KESDK.h"
#include "sdk/AVICtx/fileio/MovieFileIO.h"
#include "sdk/AVICtx/fileio/MovieLockState.h"

// CryptoAPI's IV when none is set: 16 zero bytes.
const uint8_t kMovieLockIv[16] = {0};

using moviefile::AllZero;
using moviefile::Join;
using movielock::FindLockTrailer;
using moviefile::ReadAt;
using moviefile::WriteAt;
using movielock::WritableScope;

namespace {

std::string U8(const std::u16string& s) { return platform::WideToUtf8(s); }
std::u16string U16(const std::string& s) { return platform::Utf8ToWide(s); }

// An open file descriptor that closes itself.
class Fd {
public:
    explicit Fd(int fd = -1) : m_fd(fd) {}
    ~Fd() { Close(); }
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    int get() const { return m_fd; }
    bool ok() const { return m_fd >= 0; }
    int Close() {
        int rc = 0;
        if (m_fd >= 0) rc = ::close(m_fd);
        m_fd = -1;
        return rc;
    }

private:
    int m_fd;
};

// Regular files only, never through a symbolic link.
int OpenFile(const std::string& path, int flags, struct stat* st) {
    // Checked without blocking: a FIFO named like a movie is no movie.
    return platform::OpenRegularFile(path, flags | O_NOFOLLOW, 0666, st);
}

bool Sync(int fd) {
    int rc;
    do rc = fsync(fd);
    while (rc != 0 && errno == EINTR);
    return rc == 0;
}

// Runs a crypt step on bytes; the output length, or -code.
int RunStep(CryptStep step, const uint8_t* password, int length, const uint8_t* data, size_t n,
            std::vector<uint8_t>* out) {
    CRYPTPARAM p;
    p.password = password;
    p.passwordLength = length;
    p.data = data;
    p.dataLength = uint32_t(n);
    int rc = step(&p);
    if (rc == MOVLOCK_OK && out) out->assign(p.output, p.output + p.outputLength);
    FreeCryptOutput(&p);
    return rc;
}

// A decryption counts only when it gives back the whole header: the padding
// check alone lets about one wrong password in 250 through.
int DecryptHeader(const uint8_t* password, int length, const std::vector<uint8_t>& cipher, uint8_t header[160]) {
    std::vector<uint8_t> plain;
    int rc = RunStep(DecryptMovieBlock, password, length, cipher.data(), cipher.size(), &plain);
    if (rc == MOVLOCK_OK && plain.size() != kMovieHeaderBytes) rc = MOVLOCK_CRYPT_FAILED;
    if (rc == MOVLOCK_OK) std::memcpy(header, plain.data(), kMovieHeaderBytes);
    platform::SecureZero(plain.data(), plain.size());
    return rc;
}

// True when the header in the clear is the one this program opened from the
// file's trailer with its password in this run: only then is that trailer
// known to be the lock of this movie and not bytes a plain movie ends in.
bool HeaderOpenedHere(const std::u16string&, int fd) { return KE_MovieOpenedFromItsTrailer(fd); }

int LockFile(const std::u16string& widePath, const uint8_t* password, int length) {
    const std::string path = U8(widePath);
    // What was cut short and is provably ours ends first.
    movielock::Finish(path);
    uint8_t header[kMovieHeaderBytes];
    off_t plainLength = 0;
    bool cutOld = false;
    {
        struct stat st {};
        Fd fd(OpenFile(path, O_RDONLY, &st));
        if (!fd.ok()) return MOVLOCK_OPEN_FAILED;
        if (st.st_size < off_t(kMovieHeaderBytes)) return MOVLOCK_REFUSED;
        if (!ReadAt(fd.get(), header, sizeof header, 0)) return MOVLOCK_OPEN_FAILED;
        const movielock::Look look = movielock::LookAt(fd.get());
        plainLength = st.st_size;
        switch (look.state) {
            case movielock::State::kLocked:
                // Its zeros would be enciphered and the real header lost.
                return MOVLOCK_REFUSED;
            case movielock::State::kLocking:
            case movielock::State::kUnlocking:
            case movielock::State::kUnreadable:
                return MOVLOCK_OPEN_FAILED;  // still under way: the medium took no write
            case movielock::State::kOpenOnMedium:
                // The old trailer goes only when it is known to be this
                // movie's lock; else it may be the movie's own last bytes,
                // and the new trailer goes behind it (the last one counts).
                if (HeaderOpenedHere(widePath, fd.get())) {
                    plainLength = look.trailerAt;
                    cutOld = true;
                }
                break;
            default:
                break;
        }
    }
    std::vector<uint8_t> cipher;
    int rc = RunStep(EncryptMovieBlock, password, length, header, sizeof header, &cipher);
    if (rc == MOVLOCK_OK && cipher.size() != kMovieCipherBytes) rc = MOVLOCK_CRYPT_FAILED;
    // The trailer and, behind it, the record that proves the lock under way.
    uint8_t tail[kMovieTrailerBytes + movielock::kLockRecordBytes];
    if (rc == MOVLOCK_OK) {
        movielock::MakeLockTrailer(cipher.data(), tail);
        if (!movielock::MakeLockRecord(header, tail, uint64_t(plainLength), tail + kMovieTrailerBytes))
            rc = MOVLOCK_CRYPT_FAILED;
    }
    if (rc != MOVLOCK_OK) {
        platform::SecureZero(header, sizeof header);
        return rc;
    }

    WritableScope writable(path);
    Fd fd(OpenFile(path, O_WRONLY, nullptr));
    rc = MOVLOCK_OPEN_FAILED;
    static const uint8_t zeros[kMovieHeaderBytes] = {0};
    if (!fd.ok()) {
    } else if (cutOld && (ftruncate(fd.get(), plainLength) != 0 || !Sync(fd.get()))) {
        // An old trailer goes first: the file is then plain, which is safe.
    } else if (!WriteAt(fd.get(), tail, sizeof tail, plainLength) || !Sync(fd.get())) {
        // The trailer is on the medium before the header goes.
        if (ftruncate(fd.get(), plainLength) == 0) Sync(fd.get());
    } else if (!WriteAt(fd.get(), zeros, sizeof zeros, 0) || !Sync(fd.get())) {
        // Back to the plain movie.
        if (WriteAt(fd.get(), header, sizeof header, 0) && Sync(fd.get()) && ftruncate(fd.get(), plainLength) == 0)
            Sync(fd.get());
    } else if (ftruncate(fd.get(), plainLength + off_t(kMovieTrailerBytes)) == 0 && Sync(fd.get())) {
        // Locked; a record left by a failed cut is ended by the next look.
        rc = fd.Close() == 0 ? MOVLOCK_OK : MOVLOCK_OPEN_FAILED;
    }
    platform::SecureZero(header, sizeof header);
    if (rc == MOVLOCK_OK) KE_ForgetMoviePlayHeader(widePath);
    return rc;
}

int OpenForPlay(const std::u16string& widePath, const uint8_t* password, int length) {
    const std::string path = U8(widePath);
    movielock::Finish(path);
    struct stat st {};
    std::vector<uint8_t> cipher;
    {
        Fd fd(OpenFile(path, O_RDONLY, &st));
        if (!fd.ok()) return MOVLOCK_OPEN_FAILED;
        if (!FindLockTrailer(fd.get(), st.st_size, nullptr, &cipher)) return MOVLOCK_NO_MEMORY;
    }
    uint8_t header[kMovieHeaderBytes];
    int rc = DecryptHeader(password, length, cipher, header);
    if (rc == MOVLOCK_OK && !KE_SetMoviePlayHeader(widePath, header)) rc = MOVLOCK_OPEN_FAILED;
    platform::SecureZero(header, sizeof header);
    return rc;
}

// One entry of a folder: regular files and real folders only.
struct DirEntry {
    std::string path;
    bool folder;
};

bool ListFolder(const std::string& folder, std::vector<DirEntry>* out) {
    out->clear();
    if (folder.empty()) return false;
    DIR* d = opendir(folder.c_str());
    if (!d) return false;
    while (dirent* e = readdir(d)) {
        if (!std::strcmp(e->d_name, ".") || !std::strcmp(e->d_name, "..")) continue;
        std::string p = Join(folder, e->d_name);
        struct stat st {};
        if (lstat(p.c_str(), &st) != 0) continue;
        if (S_ISDIR(st.st_mode)) out->push_back({p, true});
        else if (S_ISREG(st.st_mode)) out->push_back({p, false});
    }
    closedir(d);
    return true;
}

bool EndsWithNoCase(const std::string& s, const std::string& end) {
    if (end.size() > s.size()) return false;
    return std::equal(end.begin(), end.end(), s.end() - long(end.size()),
                      [](char a, char b) { return std::tolower(uint8_t(a)) == std::tolower(uint8_t(b)); });
}

// Calls fn(path) for every file at any depth; false when the top folder
// cannot be listed. fn returns false to stop the walk.
template <class Fn>
bool Walk(const std::string& folder, Fn&& fn, bool top = true) {
    std::vector<DirEntry> entries;
    if (!ListFolder(folder, &entries)) return !top;
    for (const auto& e : entries) {
        if (e.folder) {
            if (!Walk(e.path, fn, false)) return false;
        } else if (!fn(e.path)) {
            return false;
        }
    }
    return true;
}

// The plain movie back from its lock trailer at marker and its header. The
// unlock trailer takes the lock trailer's place first, so every moment
// after it is an unlock under way that the next look ends (never a header
// in the clear beside a lock trailer); then the header goes back and the
// trailer is cut.
int UnlockForGood(int fd, off_t marker, const uint8_t header[kMovieHeaderBytes]) {
    uint8_t unlock[kMovieTrailerBytes];
    int rc = MOVLOCK_OK;
    if (!movielock::MakeUnlockTrailer(header, unlock)) rc = MOVLOCK_NO_MEMORY;
    else if (!WriteAt(fd, unlock, sizeof unlock, marker) || !Sync(fd) || !WriteAt(fd, header, kMovieHeaderBytes, 0) ||
             !Sync(fd) || ftruncate(fd, marker) != 0 || !Sync(fd))
        rc = MOVLOCK_OPEN_FAILED;
    platform::SecureZero(unlock, sizeof unlock);
    return rc;
}

bool RelockMovieProc(const std::u16string& path, intptr_t) {
    // Zeroed while the header this run opened still proves the trailer.
    const bool ok = IsMovieLocked(path) == 0 || ClearMovieHeader(path);
    KE_ForgetMoviePlayHeader(path);
    return ok;
}

// A locked movie (header zero on the medium) opened for play in this run:
// the header it was opened into is held for the file as it is now, so the
// trailer it came from is this movie's lock, and the plain movie comes back.
// Without a held header the cut would lose the movie's start: refused.
int RemoveHeldMovieLock(const std::u16string& widePath) {
    const std::string path = U8(widePath);
    uint8_t header[kMovieHeaderBytes];
    if (!KE_GetMoviePlayHeader(widePath, header)) return MOVLOCK_REFUSED;
    int rc = MOVLOCK_REFUSED;
    {
        WritableScope writable(path);
        Fd fd(OpenFile(path, O_RDWR, nullptr));
        if (!fd.ok()) {
            rc = MOVLOCK_OPEN_FAILED;
        } else {
            const movielock::Look look = movielock::LookAt(fd.get());
            // Looked at again through the open file: still locked, and still
            // the file whose header is held.
            uint8_t again[kMovieHeaderBytes];
            if (look.state == movielock::State::kLocked && KE_GetMoviePlayHeader(widePath, again) &&
                std::memcmp(again, header, sizeof header) == 0)
                rc = UnlockForGood(fd.get(), look.trailerAt, header);
            platform::SecureZero(again, sizeof again);
            if (fd.Close() != 0 && rc == MOVLOCK_OK) rc = MOVLOCK_OPEN_FAILED;
        }
    }
    platform::SecureZero(header, sizeof header);
    if (rc == MOVLOCK_OK) KE_ForgetMoviePlayHeader(widePath);
    return rc;
}

}  // namespace

void FreeCryptOutput(CRYPTPARAM* p) {
    if (!p || !p->output) return;
    platform::SecureZero(p->output, p->outputLength);
    delete[] p->output;
    p->output = nullptr;
    p->outputLength = 0;
}

bool IsMoviePasswordText(const std::u16string& password) {
    return std::all_of(password.begin(), password.end(), [](char16_t c) { return c >= 0x20 && c <= 0x7E; });
}

bool MakeMoviePasswordBuffer(const std::u16string& password, uint8_t out[kMoviePasswordBytes]) {
    std::memset(out, 0, kMoviePasswordBytes);
    if (password.size() > size_t(kMoviePasswordBytes) || !IsMoviePasswordText(password)) return false;
    for (size_t i = 0; i < password.size(); ++i) out[i] = uint8_t(password[i]);
    return true;
}

bool DeriveMovieKey(uint8_t key[32], const uint8_t* password, int length, const uint8_t* iv) {
    if (!key || !password || length <= 0 || !iv) return false;
    return platform::DeriveAes256KeyFromSha1(password, size_t(length), key);
}

namespace {
int CryptProcCommon(CRYPTPARAM* p, const uint8_t* iv, int blockSize, bool encrypt) {
    if (!p || blockSize != int(platform::kAesBlockBytes) || (!p->data && p->dataLength)) return MOVLOCK_CRYPT_FAILED;
    if (p->passwordLength == 0) return MOVLOCK_EMPTY_PASSWORD;
    uint8_t key[32];
    if (!DeriveMovieKey(key, p->password, p->passwordLength, iv)) return MOVLOCK_KEY_FAILED;
    std::vector<uint8_t> out;
    bool ok = encrypt ? platform::Aes256CbcEncrypt(key, iv, p->data, p->dataLength, &out)
                      : platform::Aes256CbcDecrypt(key, iv, p->data, p->dataLength, &out);
    platform::SecureZero(key, sizeof key);
    if (!ok) return MOVLOCK_CRYPT_FAILED;
    // Room for the data and one more block, zero-filled, as the steps promise.
    const size_t room = size_t(blockSize) * (p->dataLength / uint32_t(blockSize) + 1);
    p->output = new (std::nothrow) uint8_t[std::max(room, out.size())]();
    if (!p->output) {
        platform::SecureZero(out.data(), out.size());
        return MOVLOCK_NO_MEMORY;
    }
    std::memcpy(p->output, out.data(), out.size());
    p->outputLength = uint32_t(out.size());
    platform::SecureZero(out.data(), out.size());
    return MOVLOCK_OK;
}
}  // namespace

int EncryptProc(CRYPTPARAM* p, const uint8_t* iv, int blockSize) { return CryptProcCommon(p, iv, blockSize, true); }
int DecryptProc(CRYPTPARAM* p, const uint8_t* iv, int blockSize) { return CryptProcCommon(p, iv, blockSize, false); }

int RunCryptProc(CRYPTPARAM* p, CryptProc step) {
    if (!step) return MOVLOCK_CRYPT_FAILED;
    // A fresh copy of the IV for every operation.
    uint8_t* iv = new (std::nothrow) uint8_t[16];
    if (!iv) return MOVLOCK_NO_MEMORY;
    std::memcpy(iv, kMovieLockIv, 16);
    int rc = step(p, iv, 16);
    delete[] iv;
    return rc;
}

int EncryptMovieBlock(CRYPTPARAM* p) { return RunCryptProc(p, EncryptProc); }
int DecryptMovieBlock(CRYPTPARAM* p) { return RunCryptProc(p, DecryptProc); }

int IsMovieLocked(const std::u16string& path) {
    // Looking at a movie ends a lock or an unlock cut short.
    movielock::Finish(U8(path));
    struct stat st {};
    Fd fd(OpenFile(U8(path), O_RDONLY, &st));
    if (!fd.ok()) return 4;
    return FindLockTrailer(fd.get(), st.st_size, nullptr, nullptr) ? 1 : 0;
}

int CryptMovieFile(CryptStep step, const std::u16string& path, bool lock, const uint8_t* password, int length) {
    if (!step || !password) return MOVLOCK_CRYPT_FAILED;
    if (lock) {
        if (step != EncryptMovieBlock) return MOVLOCK_CRYPT_FAILED;
        return LockFile(path, password, length);
    }
    if (step != DecryptMovieBlock) return MOVLOCK_CRYPT_FAILED;
    return OpenForPlay(path, password, length);
}

bool ClearMovieHeader(const std::u16string& widePath) {
    const std::string path = U8(widePath);
    const movielock::State state = movielock::Finish(path);
    if (state == movielock::State::kLocked) return true;
    if (state != movielock::State::kOpenOnMedium) return false;
    // A header in the clear over a whole trailer is zeroed only when this
    // program opened that trailer into this very header: a plain movie may
    // end in the same bytes, and its header would be lost for good.
    WritableScope writable(path);
    Fd fd(OpenFile(path, O_RDWR, nullptr));
    if (!fd.ok() || movielock::LookAt(fd.get()).state != movielock::State::kOpenOnMedium ||
        !HeaderOpenedHere(widePath, fd.get()))
        return false;
    static const uint8_t zeros[kMovieHeaderBytes] = {0};
    return WriteAt(fd.get(), zeros, sizeof zeros, 0) && Sync(fd.get()) && fd.Close() == 0;
}

int RemoveMovieLock(const std::u16string& widePath) {
    const std::string path = U8(widePath);
    // An unlock or a lock cut short ends first.
    const movielock::State state = movielock::Finish(path);
    if (state == movielock::State::kPlain || state == movielock::State::kStrayMarker) return MOVLOCK_OK;
    if (state == movielock::State::kLocked) return RemoveHeldMovieLock(widePath);
    if (state != movielock::State::kOpenOnMedium) return MOVLOCK_REFUSED;
    off_t marker = 0;
    {
        struct stat st {};
        Fd fd(OpenFile(path, O_RDONLY, &st));
        if (!fd.ok()) return MOVLOCK_OPEN_FAILED;
        const movielock::Look look = movielock::LookAt(fd.get());
        if (look.state != movielock::State::kOpenOnMedium) return MOVLOCK_REFUSED;
        // Only a trailer known to be this movie's lock is cut: else it may
        // be the movie's own last bytes.
        if (!HeaderOpenedHere(widePath, fd.get())) return MOVLOCK_REFUSED;
        marker = look.trailerAt;
    }
    KE_ForgetMoviePlayHeader(widePath);
    return TruncateFileAt(widePath, marker) ? MOVLOCK_OK : MOVLOCK_OPEN_FAILED;
}

bool TruncateFileAt(const std::u16string& widePath, int64_t offset) {
    if (offset < 0) return false;
    const std::string path = U8(widePath);
    WritableScope writable(path);
    Fd fd(OpenFile(path, O_WRONLY | O_CREAT, nullptr));
    if (!fd.ok()) return false;
    struct stat st {};
    if (ftruncate(fd.get(), off_t(offset)) != 0 || !Sync(fd.get()) || fstat(fd.get(), &st) != 0) return false;
    return fd.Close() == 0 && st.st_size == off_t(offset);
}

int TestMoviePassword(const uint8_t* password, CryptStep step, int mode, const std::u16string& path, int length) {
    if (!password || !step) return MOVLOCK_CRYPT_FAILED;
    movielock::Finish(U8(path));
    struct stat st {};
    std::vector<uint8_t> data;
    {
        Fd fd(OpenFile(U8(path), O_RDONLY, &st));
        if (!fd.ok()) return MOVLOCK_OPEN_FAILED;
        if (mode == 0) {
            if (!FindLockTrailer(fd.get(), st.st_size, nullptr, &data)) return MOVLOCK_NO_MEMORY;
        } else {
            if (st.st_size < off_t(kMovieHeaderBytes)) return MOVLOCK_REFUSED;
            data.resize(kMovieHeaderBytes);
            if (!ReadAt(fd.get(), data.data(), data.size(), 0)) return MOVLOCK_OPEN_FAILED;
        }
    }
    if (step == DecryptMovieBlock && mode == 0) {
        uint8_t header[kMovieHeaderBytes];
        int rc = DecryptHeader(password, length, data, header);
        platform::SecureZero(header, sizeof header);
        return rc;
    }
    std::vector<uint8_t> out;
    int rc = RunStep(step, password, length, data.data(), data.size(), &out);
    platform::SecureZero(out.data(), out.size());
    return rc;
}

int SetMovieLock(const std::u16string& path, const std::u16string&, const uint8_t* password, int length) {
    if (password && password[0] != 0) return CryptMovieFile(EncryptMovieBlock, path, true, password, length);
    return RemoveMovieLock(path);
}

int UnlockMovieForPlay(const std::u16string& path, const std::u16string&, const uint8_t* password, int length) {
    if (IsMovieLocked(path) == 0) return MOVLOCK_NOT_LOCKED;
    return CryptMovieFile(DecryptMovieBlock, path, false, password, length);
}

int UnlockMovieForPlayW(const std::u16string& path, const std::u16string& password) {
    uint8_t buf[kMoviePasswordBytes];
    if (!MakeMoviePasswordBuffer(password, buf)) return MOVLOCK_KEY_FAILED;
    int rc = UnlockMovieForPlay(path, path, buf, kMoviePasswordBytes);
    platform::SecureZero(buf, sizeof buf);
    return rc;
}

int TestMovieFilePassword(const std::u16string& path, const std::u16string&, const uint8_t* password, int length) {
    if (IsMovieLocked(path) == 0) return MOVLOCK_NOT_LOCKED;
    return TestMoviePassword(password, DecryptMovieBlock, 0, path, length);
}

int ForEachFileInFolder(const std::u16string& folder, const uint8_t* password, int length,
                        const std::u16string& filter, MovieFileStep step, MovieFolderResult* result) {
    MovieFolderResult r;
    const std::string end = U8(filter);
    bool listed = Walk(U8(folder), [&](const std::string& p) {
        if (!end.empty() && !EndsWithNoCase(p, end)) return true;
        ++r.files;
        const std::u16string w = U16(p);
        int rc = step ? step(w, w, password, length) : MOVLOCK_OK;
        if (rc != MOVLOCK_OK && rc != MOVLOCK_NOT_LOCKED) {
            if (r.failed++ == 0) r.firstFailure = rc;
        }
        return true;
    });
    if (result) *result = r;
    if (!listed) return MOVLOCK_OPEN_FAILED;
    return r.files == 0 ? MOVLOCK_NOT_LOCKED : MOVLOCK_OK;
}

bool ForEachLockedFile(const std::u16string& folder, intptr_t value, LockedFileStep step, int* failed) {
    int bad = 0;
    bool listed = Walk(U8(folder), [&](const std::string& p) {
        const std::u16string w = U16(p);
        movielock::Finish(p);
        struct stat st {};
        Fd fd(OpenFile(p, O_RDONLY, &st));
        bool call = !fd.ok();
        if (fd.ok()) call = FindLockTrailer(fd.get(), st.st_size, nullptr, nullptr);
        fd.Close();
        if (call && step && !step(w, value)) ++bad;
        return true;
    });
    if (failed) *failed = bad;
    return listed && bad == 0;
}

bool RelockFolderMovies(const std::u16string& folder, int* failed) {
    return ForEachLockedFile(folder, 0, RelockMovieProc, failed);
}

int UnlockFolderMovies(const std::u16string& folder, const std::u16string& filter, const std::u16string& password,
                       MovieFolderResult* result) {
    uint8_t buf[kMoviePasswordBytes];
    if (!MakeMoviePasswordBuffer(password, buf)) return MOVLOCK_KEY_FAILED;
    MovieFolderResult r;
    int rc = ForEachFileInFolder(folder, buf, kMoviePasswordBytes, filter.empty() ? u".MOV" : filter,
                                 UnlockMovieForPlay, &r);
    platform::SecureZero(buf, sizeof buf);
    if (result) *result = r;
    return r.failed ? r.firstFailure : rc;
}

int LockFolderMovies(const std::u16string& folder, const std::u16string& filter, const std::u16string& password,
                     MovieFolderResult* result) {
    uint8_t buf[kMoviePasswordBytes];
    if (!MakeMoviePasswordBuffer(password, buf)) return MOVLOCK_KEY_FAILED;
    MovieFolderResult r;
    int rc = ForEachFileInFolder(folder, buf, kMoviePasswordBytes, filter.empty() ? u".MOV" : filter, SetMovieLock,
                                 &r);
    platform::SecureZero(buf, sizeof buf);
    if (result) *result = r;
    return r.failed ? r.firstFailure : rc;
}

int TestFolderPassword(const std::u16string& folder, const std::u16string& password) {
    uint8_t buf[kMoviePasswordBytes];
    const bool valid = MakeMoviePasswordBuffer(password, buf);
    int tried = 0;
    bool opened = false;
    bool listed = Walk(U8(folder), [&](const std::string& p) {
        const std::u16string w = U16(p);
        if (IsMovieLocked(w) == 0) return true;
        ++tried;
        if (valid && TestMoviePassword(buf, DecryptMovieBlock, 0, w, kMoviePasswordBytes) == MOVLOCK_OK) {
            opened = true;
            return false;
        }
        return true;
    });
    platform::SecureZero(buf, sizeof buf);
    if (opened) return MOVLOCK_OK;
    if (!listed) return MOVLOCK_OPEN_FAILED;
    return tried ? MOVLOCK_KEY_FAILED : MOVLOCK_NOT_LOCKED;
}

int ChangeMoviePassword(const std::u16string& folder, const std::u16string&, const std::u16string& oldPassword,
                        const std::u16string& newPassword) {
    if (oldPassword.empty()) return MOVLOCK_EMPTY_PASSWORD;
    uint8_t o[kMoviePasswordBytes], n[kMoviePasswordBytes];
    int rc = MOVLOCK_KEY_FAILED;
    if (MakeMoviePasswordBuffer(oldPassword, o) && MakeMoviePasswordBuffer(newPassword, n))
        rc = ChangeFolderMoviePassword(folder, o, kMoviePasswordBytes, n, kMoviePasswordBytes);
    platform::SecureZero(o, sizeof o);
    platform::SecureZero(n, sizeof n);
    return rc;
}

namespace {
// One locked movie to a new password (or plain when it is empty).
int ChangeOne(const std::u16string& widePath, const uint8_t* oldPw, int oldLen, const uint8_t* newPw, int newLen) {
    const std::string path = U8(widePath);
    movielock::Finish(path);
    struct stat st {};
    off_t marker = 0;
    std::vector<uint8_t> cipher;
    uint8_t now[kMovieHeaderBytes];
    {
        Fd fd(OpenFile(path, O_RDONLY, &st));
        if (!fd.ok()) return MOVLOCK_OPEN_FAILED;
        if (!FindLockTrailer(fd.get(), st.st_size, &marker, &cipher)) return MOVLOCK_NOT_LOCKED;
        if (st.st_size < off_t(kMovieHeaderBytes) || !ReadAt(fd.get(), now, sizeof now, 0)) return MOVLOCK_OPEN_FAILED;
    }
    if (marker != st.st_size - off_t(kMovieTrailerBytes) || marker < off_t(kMovieHeaderBytes))
        return MOVLOCK_REFUSED;
    uint8_t header[kMovieHeaderBytes];
    int rc = DecryptHeader(oldPw, oldLen, cipher, header);
    // A header in the clear that the trailer does not give back is not this
    // lock's movie: it is left as it is.
    if (rc == MOVLOCK_OK && !AllZero(now, sizeof now) && std::memcmp(now, header, sizeof now) != 0)
        rc = MOVLOCK_REFUSED;
    platform::SecureZero(now, sizeof now);
    if (rc != MOVLOCK_OK) {
        platform::SecureZero(header, sizeof header);
        return rc;
    }
    WritableScope writable(path);
    Fd fd(OpenFile(path, O_WRONLY, nullptr));
    if (!fd.ok()) rc = MOVLOCK_OPEN_FAILED;
    else if (newPw && newPw[0] != 0) {
        std::vector<uint8_t> c2;
        rc = RunStep(EncryptMovieBlock, newPw, newLen, header, sizeof header, &c2);
        if (rc == MOVLOCK_OK && c2.size() != kMovieCipherBytes) rc = MOVLOCK_CRYPT_FAILED;
        if (rc == MOVLOCK_OK) {
            uint8_t trailer[kMovieTrailerBytes];
            movielock::MakeLockTrailer(c2.data(), trailer);
            if (!WriteAt(fd.get(), trailer, sizeof trailer, marker) || !Sync(fd.get())) rc = MOVLOCK_OPEN_FAILED;
        }
    } else {
        rc = UnlockForGood(fd.get(), marker, header);
    }
    platform::SecureZero(header, sizeof header);
    if (fd.ok() && fd.Close() != 0 && rc == MOVLOCK_OK) rc = MOVLOCK_OPEN_FAILED;
    KE_ForgetMoviePlayHeader(widePath);
    return rc;
}
}  // namespace

int ChangeFolderMoviePassword(const std::u16string& folder, const uint8_t* oldPassword, int oldLength,
                              const uint8_t* newPassword, int newLength) {
    int files = 0, failure = MOVLOCK_OK;
    bool listed = Walk(U8(folder), [&](const std::string& p) {
        if (!EndsWithNoCase(p, ".MOV")) return true;
        ++files;
        const std::u16string w = U16(p);
        int rc = ChangeOne(w, oldPassword, oldLength, newPassword, newLength);
        if (rc == MOVLOCK_NOT_LOCKED) {
            // A plain movie is no failure; it gets the new lock when there is one.
            rc = newPassword && newPassword[0] != 0 ? CryptMovieFile(EncryptMovieBlock, w, true, newPassword, newLength)
                                                    : MOVLOCK_OK;
        }
        // A wrong password or a failed write is told, the first one's code;
        // the other files are still tried.
        if (rc != MOVLOCK_OK && failure == MOVLOCK_OK) failure = rc;
        return true;
    });
    if (!listed) return MOVLOCK_OPEN_FAILED;
    if (failure != MOVLOCK_OK) return failure;
    return files ? MOVLOCK_OK : MOVLOCK_NOT_LOCKED;
}
