// libquicktime's codec registry, kept by the program.
//
// The library keeps the list of its codec modules in a file it reads at its
// first use and rewrites in place, without a temporary, whenever a module
// is new to it: by default ~/.libquicktime_codecs, shared with every other
// program that uses the library. A kill or a full disk during that write
// leaves a file cut short, and the library's reader of it then crashes at
// every later start. So the program gives the library a registry of its
// own (LQT_CODEC_FILE, in the program's state folder) that it checks before
// the library reads it: a whole registry ends in a seal line (a comment to
// the library) with the digest of everything before it and of the module
// folder's listing. A registry that is missing, cut, or older than the
// modules is built again: the library scans its modules in a new process of
// the program (so that no codec module is ever mapped into this one) and
// writes a temporary, which is sealed and renamed into place. The library
// checks none of its writes, so that process writes the registry twice and
// takes it only when both agree and name every codec the library found. A
// seal alone is no proof against another program's file: a registry is
// taken only in the form the library's reader can read safely (every line
// known, every count met, every field it uses present, every module one of
// the folder's); anything else is built again. The scan's files that
// killed starts left beside the registry go at every start.
//
// When no registry can be made, the library is pointed at an empty module
// folder: it then knows no codec, which the reader never asks it for.
#pragma once

#include <string>

namespace lqtregistry {

// Once per process, before the library's first call; thread-safe.
void Prepare();

// The library's module folder (LIBQUICKTIME_PLUGIN_DIR when set, else the
// folder beside the library).
std::string ModuleFolder();
// The program's registry file; empty without a state folder.
std::string RegistryPath();
// True when the file is a sealed registry of the modules now in the folder,
// in the form the library's reader takes.
bool IsWhole(const std::string& path, const std::string& moduleFolder);
// Builds the registry at path for the folder (a new process, sealed, renamed
// into place); false when it could not be made.
bool Build(const std::string& path, const std::string& moduleFolder);

}  // namespace lqtregistry
