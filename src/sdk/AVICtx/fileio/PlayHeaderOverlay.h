// Locked movies played without writing their secret header to the medium.
//
// A locked movie keeps zeros in its first 160 bytes and the enciphered
// header in a 183-byte trailer at its end. Once the password has opened the
// trailer, the plain header is registered here, in memory only; every disk
// file object that opens that file for reading then serves bytes 0..159
// from the registered copy and ends the file where the trailer begins, so
// the movie library and the box walker see the plain movie while the file
// on the card stays locked.
//
// Entries are keyed by the file's identity (device, inode, size and
// modification time), so a file that changes after it was registered is
// served as it is on disk.
#pragma once

#include <sys/stat.h>

#include <cstddef>
#include <cstdint>
#include <string>

#include "sdk/AVICtx/fileio/MovieLockState.h"

namespace playheader {

constexpr size_t kHeaderBytes = movielock::kHeaderBytes;
constexpr size_t kTrailerBytes = movielock::kTrailerBytes;

// True when the file ends in a trailer (marker at size - 183, at least 160
// movie bytes before it) and the header was stored.
bool Register(const std::string& path, const uint8_t header[kHeaderBytes]);
// True when this run opened the trailer that now ends the open file (the
// same file, size and trailer bytes) into exactly the header now at its
// start: the trailer is then known to be that movie's lock, whatever was
// written to the file since.
bool OpenedFromItsTrailer(int fd);
// The stored header of the file now at the path.
bool Lookup(const std::string& path, uint8_t header[kHeaderBytes]);
void Forget(const std::string& path);
// Wipes every stored header; the number forgotten.
int ForgetAll();
int Count();

// What a reader of an open file sees.
struct View {
    uint8_t header[kHeaderBytes];
    int64_t plainLength = 0;  // where the trailer begins
};
bool ForOpenFile(int fd, View* view);
// The same by the open file's status, as its open gave it.
bool ForOpenFile(const struct stat& st, View* view);

}  // namespace playheader
