// The player library's flat interface: the only way the application reaches
// the engine. Functions take the controller (KECtrl) or the player
// (MediaPlayCtrl) as their first argument, or work on the library's
// process-wide objects: the controller singleton (the controller given to
// the first KE_CreatePlayer), the player singleton and the card file system.
// Every answer the engine has for the application arrives as a WM_KE_*
// message on the notify window (KENotify.h).
//
// Functions marked "singleton" ignore their controller argument; they do
// nothing and give 0 / false while no player exists.
//
// The interface is this header and the ones it includes from sdk/: the
// notifications (KENotify.h), the job item (JobGroupItem.h) and the records
// the engine hands out (KERecords.h). The application includes nothing else
// from sdk/.
#pragma once

#include <functional>
#include <cstdint>
#include <string>
#include <vector>

#include "sdk/JobGroupItem.h"
#include "sdk/KENotify.h"
#include "sdk/KERecords.h"
#include "platform/eventcb.h"
#include "platform/window.h"

// The handles: the application holds them and passes them back, it never
// reaches into them.
class KECtrl;
class MediaPlayCtrl;

// ---- controller and player lifetime ---------------------------------------

KECtrl* KE_CreateCtrl();
// KECtrl::Stop, then the controller is deleted (nothing for null).
void KE_DestroyCtrl(KECtrl* ctrl);
void KE_SetNotifyWindow(KECtrl* ctrl, platform::Window* notify, platform::Window* second);
// Must come before KE_CreatePlayer.
void KE_SetVideoWindows(KECtrl* ctrl, platform::Window* ch0, platform::Window* ch1);
// The player (the existing one on a second call, the argument then ignored).
MediaPlayCtrl* KE_CreatePlayer(KECtrl* ctrl);
// Deletes the player and clears both singletons.
void KE_ReleasePlayer(MediaPlayCtrl* player);
void KE_Stop(KECtrl* ctrl);
int32_t KE_RegisterEventCallback(KECtrl* ignored, int32_t eventId, KEEventCallback fn, void* owner);
// Kept for a player made later, too.
void KE_SetOwnerCode(KECtrl* ignored, uint32_t ownerCode, uint32_t flags);
// Forgets the kept owner code, so that the next player has no owner check
// (the state is process-wide: tests take theirs back).
void KE_ForgetOwnerCode();
// -1 for a null password or one of 64 characters or more; 0 stored.
int32_t KE_SetExportPassword(KECtrl* ignored, const char* password, const char16_t* text);
// The export password as stored (for the export job); false when none set.
bool KE_GetExportPassword(std::string* password, std::u16string* text);

// ---- play list and playback (player) ---------------------------------------

// 1 disk AVI, 2 card, 4 MOV files.
int32_t KE_SetSourceType(MediaPlayCtrl* player, int32_t type);
int32_t KE_LoadFile(MediaPlayCtrl* player, const std::u16string& path);
int32_t KE_LoadFolder(MediaPlayCtrl* player, const std::u16string& folder);
int32_t KE_LoadFileList(MediaPlayCtrl* player, std::vector<std::u16string> paths);
std::vector<std::u16string> KE_GetFileList(MediaPlayCtrl* player);
// The entries in list order; null at the end. The entry stays valid until
// the list is loaded again.
const KEFileInfo* KE_GetFirstFileInfo(MediaPlayCtrl* player, int32_t* index);
const KEFileInfo* KE_GetNextFileInfo(MediaPlayCtrl* player, const KEFileInfo* entry);
int32_t KE_OpenFile(MediaPlayCtrl* player, const std::u16string& path);
int32_t KE_SelectFile(MediaPlayCtrl* player, int32_t index);
int32_t KE_Close(MediaPlayCtrl* player);
bool KE_IsOpen(MediaPlayCtrl* player);
bool KE_IsPlaying(MediaPlayCtrl* player);
// True when refused (nothing open), false when playback runs.
bool KE_Play(MediaPlayCtrl* player);
int32_t KE_Pause(MediaPlayCtrl* player);     // 0 paused, 1 refused
int32_t KE_StopPlay(MediaPlayCtrl* player);  // 0 done, 1 nothing open
int32_t KE_Seek(MediaPlayCtrl* player, int32_t frameIndex);
int32_t KE_SetRepeatRange(MediaPlayCtrl* player, int32_t first, int32_t last);
// Speed index 0..8 (4 normal); outside that nothing changes.
void KE_SetSpeed(MediaPlayCtrl* player, int32_t speedIndex);
int32_t KE_SetPlayMode(MediaPlayCtrl* player, int32_t mode);
// The user data of entry index: 12-byte records and one data buffer, both
// copied out. 0 ok, -1 failure (no entry, no reader, no data).
int32_t KE_GetUserData(MediaPlayCtrl* player, int32_t index, std::vector<uint8_t>* records,
                       std::vector<uint8_t>* data);
// The GPS samples of recordings [first, first + count); true when at least
// one sample was found.
bool KE_GetGPSData(MediaPlayCtrl* player, std::vector<_GpsValEntry>* samples, int32_t first, int32_t count);
bool KE_DumpIspData(MediaPlayCtrl* player, const std::u16string& path);
// The first video frame of a recording (source type 4 MOV, 1 disk AVI),
// decoded off screen by a reader of its own and scaled with area averaging
// to width x height, as opaque 0xAARRGGBB pixels row by row. Safe on any
// thread beside playback. 0 done; -1 bad arguments, -2 the file does not
// open, -3 no video frame, -4 the frame does not decode.
int32_t KE_GetFirstFrame(const std::u16string& path, int32_t sourceType, int32_t width, int32_t height,
                         std::vector<uint32_t>* pixels);

// ---- display, sound and snapshot (singleton) -------------------------------

// Level 0 mutes, 10 and above is full volume.
void KE_SetVolume(KECtrl* ignored, int32_t level);
void KE_SetFrameHalf(KECtrl* ignored, int32_t mode);
void KE_SetRotate180(KECtrl* ignored, bool on);
void KE_SetStretch(KECtrl* ignored, bool on);
void KE_SetColorAdjust(KECtrl* ignored, int32_t brightness, int32_t contrast, int32_t saturation);
void KE_EnableRender(KECtrl* ignored, bool on);
void KE_Redraw(KECtrl* ignored);
// 1 requested, 0 refused.
int32_t KE_SnapShot(KECtrl* ignored, bool autoName, int32_t a, int32_t b, const std::u16string& name);
void KE_SetChannelFlags(KECtrl* ignored, int32_t ch0, int32_t ch1);
// The snapshot writer's EXIF splice: the JPEG (bytes, or the file at path)
// with its EXIF block replaced by exif (from "Exif\0\0" on), the picture's
// bytes unchanged, written beside the file and renamed. 0 written, -1 not a
// JPEG, -2 write failure, -3 the file cannot be read.
int32_t KE_WriteJpegWithExif(const std::vector<uint8_t>& jpeg, const std::vector<uint8_t>& exif, const std::u16string& path);
int32_t KE_ReplaceJpegExif(const std::u16string& path, const std::vector<uint8_t>& exif);
// The EXIF block of an application snapshot (from "Exif\0\0" on): the date
// and the GPS position, altitude, speed (mph when asked) and direction.
std::vector<uint8_t> KE_BuildPositionExif(int64_t time, double latitude, double longitude, double altitude,
                                          double speedKmh, double course, bool mph);
// The KML track file's pieces, byte for byte as the library's KML jobs
// write them: lines 1 to 21 with the title, one position line (with its
// CR LF, C-locale numbers), and the closing lines.
std::string KE_KmlHead(const std::string& titleUtf8);
std::string KE_KmlPosition(double longitude, double latitude);
std::string KE_KmlTail();

// ---- jobs -------------------------------------------------------------------
// True while the started job runs, false when nothing was started.

bool KE_StartJob(KECtrl* ctrl, const JobGroupItem* items, int32_t count, int32_t kind);
bool KE_StartJobByTime(KECtrl* ctrl, const std::u16string& target, const int32_t values[5], int32_t kind);
bool KE_ExportByGroup(KECtrl* ignored, const JobGroupItem* items, int32_t count, int32_t halfSelector);
bool KE_DeleteByGroup(KECtrl* ignored, const JobGroupItem* items, int32_t count, int32_t value);
bool KE_UnlockByGroup(KECtrl* ignored, const JobGroupItem* items, int32_t count, int32_t value);
bool KE_RepairByGroup(KECtrl* ignored, const JobGroupItem* items, int32_t count, int32_t value);
bool KE_ExportKmlByGroup(KECtrl* ignored, const JobGroupItem* items, int32_t count, int32_t value);
bool KE_ExportKmlByGpsLog(const std::u16string& outputName, std::vector<GPSLOG_LIST> days);
void KE_SetCardVolumePath(KECtrl* ctrl, const std::u16string& path);

// ---- card --------------------------------------------------------------------

// -1 without player or when the device password does not match; otherwise
// the card file system's Init result.
int32_t KE_OpenCard(const std::u16string& drive, const std::u16string& devicePassword);
// Called by the card watcher; posts WM_KE_CARD_LOST while a player exists.
void KE_OnCardLost(uint32_t value = 0);
bool KE_IsCardOpen();
int32_t KE_CloseCard();
int32_t KE_LoadCardFileEntries();
std::vector<GPSLOG_LIST> KE_GetGpsLogDates();
int32_t KE_CheckCardPassword(KECtrl* ctrl, std::u16string drive, const std::u16string& password);
int32_t KE_ChangeCardPassword(KECtrl* ctrl, std::u16string drive, const std::u16string& oldPassword,
                              const std::u16string& newPassword);
using KEProgressFn = void (*)(void* owner, int percent);
// True when formatted; *error (may be null) gets 0 or -1.
bool KE_FormatCard(KECtrl* ctrl, std::u16string drive, const uint8_t* firstArea, uint32_t size,
                   KEProgressFn progress, void* owner, int32_t* error);
int32_t KE_RemoveCardFormat(KECtrl* ctrl, std::u16string drive, KEProgressFn progress, void* owner);
int32_t KE_WriteFirmware(KECtrl* ctrl, std::u16string drive, const uint8_t* image, uint32_t length,
                         uint32_t wordSum, uint32_t partialSum, uint32_t targetMiB);
// settings: resolution, frame rate, TV system, microphone, G-sensor x, y, z.
int32_t KE_WriteDeviceSettings(KECtrl* ctrl, std::u16string drive, const uint8_t settings[7]);
int32_t KE_SetCardTimeZone(KECtrl* ctrl, std::u16string drive, int32_t hours);
int32_t KE_TestCardSpeed(KECtrl* ctrl, std::u16string drive, KEProgressFn progress, void* owner);
// Where the card tools' own messages (the speed test's result) go; unset,
// they only reach the trace. Called on the tool's worker thread.
void KE_SetCardMessageSink(std::function<void(const std::u16string& text)> sink);

// ---- live source ---------------------------------------------------------------

bool KE_SetSourceUrl(KECtrl* ctrl, const std::u16string& url);
std::u16string KE_GetSourceUrl(KECtrl* ctrl);

// The singletons (null when no player exists).
KECtrl* KE_ControllerSingleton();
MediaPlayCtrl* KE_PlayerSingleton();

// ---- locked movies opened for play ---------------------------------------------
// The plain 160-byte header of a locked movie is kept in memory and served
// to every reader of that file; the file on the medium stays locked.
// Set: false when the file does not end in a lock trailer.

bool KE_SetMoviePlayHeader(const std::u16string& path, const uint8_t header[160]);
bool KE_GetMoviePlayHeader(const std::u16string& path, uint8_t header[160]);
// The open file's trailer was opened with its password in this run into the
// header now at its start.
bool KE_MovieOpenedFromItsTrailer(int fd);
void KE_ForgetMoviePlayHeader(const std::u16string& path);
int32_t KE_ForgetMoviePlayHeaders();  // the number forgotten
int32_t KE_MoviePlayHeaderCount();    // the number held
