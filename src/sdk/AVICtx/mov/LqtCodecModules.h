// libquicktime loads a codec's module (dlopen) for every movie it opens and
// unloads it (dlclose) when the movie closes. Mapping, relocating and
// unmapping the module again for every file was most of the time of listing
// a folder of movies. A module that served a movie once stays loaded for the
// rest of the process; the library's own open and close then only count.
#pragma once

struct quicktime_s;

// Keeps the modules of the open movie's track codecs loaded.
void KeepCodecModulesLoaded(quicktime_s* movie);
