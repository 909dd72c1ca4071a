// The movie password lock.
//
// The locked file and its trailer are laid out in one place,
// sdk/AVICtx/fileio/MovieLockState.h: bytes 0..159 zeroed, the marker
// ".CRYPTO" and the AES-256-CBC ciphertext (PKCS#7 padding, 176 bytes) of
// the plain bytes 0..159 at the end. The key is the platform's SHA-1 key
// derivation over a 45-byte, zero-filled password buffer; the IV is one
// fixed value. A file counts as locked when the marker lies in its last
// 200 bytes.
//
// Opening a movie for play never writes its header back: the plain header
// is handed to the player library, which serves it from memory while the
// file on the medium stays locked. Writes are ordered so that a file is at
// every moment either as it was or recoverable with its password: the
// trailer and a record proving the lock under way are appended and synced
// before the header is zeroed, and an unlock for good puts an unlock
// trailer in the lock trailer's place before it writes the header back. A
// lock or an unlock cut short at any moment is finished by the next
// operation here on the file, or the next listing of it (movielock::Finish):
// a movie is locked or plain. A trailer without that proof is never acted
// on without the password: a plain movie may end in the same bytes.
//
// All operations are plain functions without state; none shows a message.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "sdk/AVICtx/fileio/MovieLockState.h"

enum MovieLockCode : int {
    MOVLOCK_OK = 0,
    MOVLOCK_CRYPT_FAILED = 2,    // no cipher, or the decryption failed (wrong password)
    MOVLOCK_NO_MEMORY = 3,       // out of memory, or no trailer where one was needed
    MOVLOCK_OPEN_FAILED = 4,     // the file cannot be opened or written, or the folder cannot be listed
    MOVLOCK_KEY_FAILED = 5,      // no key from the password; folder test: the password opens no locked movie
    MOVLOCK_EMPTY_PASSWORD = 6,  // an empty password where one is needed
    MOVLOCK_NOT_LOCKED = 7,      // not locked, or nothing found
    // The movie cannot be locked, copied with a lock, or have its lock
    // changed or removed as it stands (shorter than a header, locked
    // already, a trailer not proven its own): nothing was written.
    MOVLOCK_REFUSED = 8,
};

constexpr int kMoviePasswordBytes = 45;     // the password buffer, zero-filled
constexpr int kMoviePasswordMaxChars = 8;   // what the dialogs take
constexpr size_t kMovieHeaderBytes = movielock::kHeaderBytes;
constexpr size_t kMovieCipherBytes = movielock::kCipherBytes;
constexpr size_t kMovieTrailerBytes = movielock::kTrailerBytes;
constexpr size_t kMovieMarkerWindow = movielock::kMarkerWindow;

// The one IV of every lock and unlock.
extern const uint8_t kMovieLockIv[16];

// The record handed to a crypt step. The output is allocated by the step and
// released with FreeCryptOutput (which wipes it).
struct CRYPTPARAM {
    const uint8_t* password = nullptr;
    int passwordLength = 0;
    const uint8_t* data = nullptr;
    uint32_t dataLength = 0;
    uint8_t* output = nullptr;
    uint32_t outputLength = 0;
};
void FreeCryptOutput(CRYPTPARAM* p);

using CryptProc = int (*)(CRYPTPARAM*, const uint8_t* iv, int blockSize);
using CryptStep = int (*)(CRYPTPARAM*);

// Printable ASCII (0x20..0x7E) only: those bytes are the same in every code
// page, so a password gives the same key on every machine.
bool IsMoviePasswordText(const std::u16string& password);
// The 45-byte buffer; false (buffer all zero) for a password that is not
// printable ASCII or does not fit.
bool MakeMoviePasswordBuffer(const std::u16string& password, uint8_t out[kMoviePasswordBytes]);

// Crypt steps and their runner.
bool DeriveMovieKey(uint8_t key[32], const uint8_t* password, int length, const uint8_t* iv);
int EncryptProc(CRYPTPARAM* p, const uint8_t* iv, int blockSize);
int DecryptProc(CRYPTPARAM* p, const uint8_t* iv, int blockSize);
int RunCryptProc(CRYPTPARAM* p, CryptProc step);
int EncryptMovieBlock(CRYPTPARAM* p);
int DecryptMovieBlock(CRYPTPARAM* p);

// 1 locked, 0 not locked (also shorter than 200 bytes, or unreadable), 4 the
// file cannot be opened.
int IsMovieLocked(const std::u16string& path);
// Lock (EncryptMovieBlock, lock true) or open for play (DecryptMovieBlock,
// lock false). A file shorter than 160 bytes, or already locked with its
// header zeroed, is refused with 8; an old trailer behind a present header
// is cut before the new one is written when this run opened it into that
// header, else the new trailer goes behind it.
int CryptMovieFile(CryptStep step, const std::u16string& path, bool lock, const uint8_t* password, int length);
// Back to the locked state: true when the header is zero over a whole
// trailer. A header in the clear over a trailer is zeroed only when this
// run opened that trailer into that very header; false otherwise, and
// without a trailer, which nothing could restore the header from.
bool ClearMovieHeader(const std::u16string& path);
// Cuts the trailer for good: 0 done (also when there is none). A movie
// opened for play in this run, its header zero on the medium, gets the
// header this run opened from that very trailer back before the cut. 8
// when the header is zero and not held (the cut would lose the movie's
// start) or the trailer is not known to be the movie's lock (this run did
// not open it into the header in the clear); 4 on I/O failure.
int RemoveMovieLock(const std::u16string& path);
// The file's end set at the offset (created when missing); true when its
// size is then exactly the offset.
bool TruncateFileAt(const std::u16string& path, int64_t offset);
// The step on the file's data without writing: mode 0 the ciphertext after
// the marker (3 without one), mode 1 the first 160 bytes; 4 when the file
// cannot be opened. A decryption counts only when it gives exactly 160 bytes.
int TestMoviePassword(const uint8_t* password, CryptStep step, int mode, const std::u16string& path, int length);
// Locks with a non-empty password, removes the lock with an empty one.
int SetMovieLock(const std::u16string& path, const std::u16string& ignored, const uint8_t* password, int length);
// 7 when not locked; else the header is opened into the player's memory.
int UnlockMovieForPlay(const std::u16string& path, const std::u16string& ignored, const uint8_t* password, int length);
int UnlockMovieForPlayW(const std::u16string& path, const std::u16string& password);
int TestMovieFilePassword(const std::u16string& path, const std::u16string& ignored, const uint8_t* password,
                          int length);

// Folder walks: every regular file at any depth; symbolic links are never
// followed; sub-folders that cannot be listed are skipped.
struct MovieFolderResult {
    int files = 0;         // files the step ran on
    int failed = 0;        // results other than 0 and 7
    int firstFailure = 0;  // the first such result
};
using MovieFileStep = int (*)(const std::u16string& path, const std::u16string& path2, const uint8_t* password,
                              int length);
// filter: a name ending (".MOV", any case) or empty for every file. 4 when
// the top folder cannot be listed, 7 when no file was found, else 0.
int ForEachFileInFolder(const std::u16string& folder, const uint8_t* password, int length,
                        const std::u16string& filter, MovieFileStep step, MovieFolderResult* result = nullptr);
using LockedFileStep = bool (*)(const std::u16string& path, intptr_t value);
// step for every file whose last 200 bytes hold the marker and for every
// file that cannot be opened; goes on past a failing file. False when the
// folder cannot be listed or any step failed.
bool ForEachLockedFile(const std::u16string& folder, intptr_t value, LockedFileStep step, int* failed = nullptr);
// Back to the locked state: the header zeroed on the medium where it is
// present, and forgotten by the player.
bool RelockFolderMovies(const std::u16string& folder, int* failed = nullptr);
// ".MOV" files opened for play; the first failure's code when any file
// failed (a wrong password gives 2), else 0, 4 or 7 as the walk gives.
int UnlockFolderMovies(const std::u16string& folder, const std::u16string& filter, const std::u16string& password,
                       MovieFolderResult* result = nullptr);
int LockFolderMovies(const std::u16string& folder, const std::u16string& filter, const std::u16string& password,
                     MovieFolderResult* result = nullptr);
// 0 as soon as the password opens a locked movie below the folder; 5 when
// locked movies were tried and none opened; 7 when there was none; 4 when
// the folder cannot be listed.
int TestFolderPassword(const std::u16string& folder, const std::u16string& password);
// New password for every locked ".MOV" below the folder (an empty new one
// removes the lock; a plain one gets the new lock). The trailer is replaced
// in one write; the header is never written in the clear unless the lock is
// removed. Every file is tried; the first failure's code is returned (a
// wrong password 2, a failed write 4), else 0, or 7 when there was no
// ".MOV", 4 when the folder cannot be listed.
int ChangeMoviePassword(const std::u16string& folder, const std::u16string& ignored, const std::u16string& oldPassword,
                        const std::u16string& newPassword);
int ChangeFolderMoviePassword(const std::u16string& folder, const uint8_t* oldPassword, int oldLength,
                              const uint8_t* newPassword, int newLength);
