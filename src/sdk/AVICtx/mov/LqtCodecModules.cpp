#include "sdk/AVICtx/mov/LqtCodecModules.h"

#include <dlfcn.h>
#include <lqt/lqt.h>
#include <lqt/lqt_codecinfo.h>

#include <cstring>
#include <mutex>
#include <set>
#include <string>

namespace {

std::mutex& KeptLock() {
    static std::mutex m;
    return m;
}
// Codecs already seen, as 'a' or 'v' and the four characters.
std::set<std::string>& Seen() {
    static std::set<std::string> s;
    return s;
}

void Keep(lqt_codec_info_t** info) {
    if (!info) return;
    if (info[0] && info[0]->module_filename) {
        // The movie holds the module now: take one more reference that is
        // never given back, so the movie's close leaves it mapped.
        void* h = dlopen(info[0]->module_filename, RTLD_NOW | RTLD_NOLOAD | RTLD_NODELETE);
        (void)h;
    }
    lqt_destroy_codec_info(info);
}

std::string Key(char kind, const char* fourcc) {
    std::string k(1, kind);
    if (fourcc) k.append(fourcc, strnlen(fourcc, 4));
    return k;
}

}  // namespace

void KeepCodecModulesLoaded(quicktime_s* q) {
    if (!q) return;
    std::lock_guard<std::mutex> lk(KeptLock());
    for (int t = 0; t < quicktime_audio_tracks(q); ++t) {
        const std::string k = Key('a', quicktime_audio_compressor(q, t));
        if (!Seen().insert(k).second) continue;
        // The library's info of a track without a decoder is not to be asked.
        if (quicktime_supported_audio(q, t)) Keep(lqt_audio_codec_from_file(q, t));
    }
    for (int t = 0; t < quicktime_video_tracks(q); ++t) {
        const std::string k = Key('v', quicktime_video_compressor(q, t));
        if (!Seen().insert(k).second) continue;
        if (quicktime_supported_video(q, t)) Keep(lqt_video_codec_from_file(q, t));
    }
}
