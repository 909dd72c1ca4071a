// The flat interface's entries for locked movies opened for play.
#include "sdk/AVICtx/fileio/PlayHeaderOverlay.h"
#include "sdk/KESDK.h"
#include "platform/textconv.h"

bool KE_SetMoviePlayHeader(const std::u16string& path, const uint8_t header[160]) {
    return playheader::Register(platform::WideToUtf8(path), header);
}

bool KE_GetMoviePlayHeader(const std::u16string& path, uint8_t header[160]) {
    return playheader::Lookup(platform::WideToUtf8(path), header);
}

bool KE_MovieOpenedFromItsTrailer(int fd) { return playheader::OpenedFromItsTrailer(fd); }

void KE_ForgetMoviePlayHeader(const std::u16string& path) { playheader::Forget(platform::WideToUtf8(path)); }

int32_t KE_ForgetMoviePlayHeaders() { return playheader::ForgetAll(); }

int32_t KE_MoviePlayHeaderCount() { return playheader::Count(); }
