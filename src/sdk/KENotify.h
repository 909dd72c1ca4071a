// The player library's notifications to the application: private window
// messages WM_USER+7000..7021 posted to the notify window with the
// controller in wParam. The library posts only the sixteen below; 7004..7006
// and 7016..7018 belong to the application's own windows.
//
// lParam contracts (what the receiver may rely on):
//   WM_KE_PLAY_END        0; not posted when the controller's abort flag is set
//   WM_KE_JOB_DONE        0; the last act of every job, also of one that fails
//   WM_KE_JOB_STEP        0; one unit of a job done. The application's own
//                         workers post JOB_STEP/JOB_DONE with wParam 0.
//   WM_KE_PLAY_NEXT       the new play-list index
//   WM_KE_GPS_SAMPLE      the frame's GPS sample (_GpsValEntry). It travels in
//                         the message's payload, owned by the message, so
//                         nothing leaks when a post is dropped; lParam holds
//                         the same address for receivers that read it there.
//                         valid byte 0: a frame without fix.
//   WM_KE_JOB_FAILED      -9 (kJobFailedCode), always
//   WM_KE_REPAIR_DONE     0; right before the repair job's JOB_DONE
//   WM_KE_GPS_LOST        0 (GPS state 3; the player never sets it)
//   WM_KE_SENSOR_DATA     the G-sensor block of the opened recording (payload)
//   WM_KE_SENSOR_HEADER   the block's header (payload); length 0 without data
//                         and again with 0 when a recording with a block closes
//   WM_KE_PLAY_TIME       frame index within the current recording
//   WM_KE_FILE_LENGTH     frame count of the current recording (0: skipped)
//   WM_KE_PLAY_POSITION   0; right after WM_KE_FILE_LENGTH
//   WM_KE_CARD_LOST       0
//   WM_KE_EXPORT_START    0
//   WM_KE_TIME_MARK       user-data record of an audio packet (payload)
#pragma once

#include <cstdint>

#include "platform/window.h"

constexpr uint32_t WM_KE_PLAY_END = platform::WM_USER + 7000;       // 8024
constexpr uint32_t WM_KE_JOB_DONE = platform::WM_USER + 7001;       // 8025
constexpr uint32_t WM_KE_JOB_STEP = platform::WM_USER + 7002;       // 8026
constexpr uint32_t WM_KE_PLAY_NEXT = platform::WM_USER + 7003;      // 8027
constexpr uint32_t WM_KE_GPS_SAMPLE = platform::WM_USER + 7007;     // 8031
constexpr uint32_t WM_KE_JOB_FAILED = platform::WM_USER + 7008;     // 8032
constexpr uint32_t WM_KE_REPAIR_DONE = platform::WM_USER + 7009;    // 8033
constexpr uint32_t WM_KE_GPS_LOST = platform::WM_USER + 7010;       // 8034
constexpr uint32_t WM_KE_SENSOR_DATA = platform::WM_USER + 7011;    // 8035
constexpr uint32_t WM_KE_SENSOR_HEADER = platform::WM_USER + 7012;  // 8036
constexpr uint32_t WM_KE_PLAY_TIME = platform::WM_USER + 7013;      // 8037
constexpr uint32_t WM_KE_FILE_LENGTH = platform::WM_USER + 7014;    // 8038
constexpr uint32_t WM_KE_PLAY_POSITION = platform::WM_USER + 7015;  // 8039
constexpr uint32_t WM_KE_CARD_LOST = platform::WM_USER + 7019;      // 8043
constexpr uint32_t WM_KE_EXPORT_START = platform::WM_USER + 7020;   // 8044
constexpr uint32_t WM_KE_TIME_MARK = platform::WM_USER + 7021;      // 8045

// The application's own messages of the range; the library never posts them.
constexpr uint32_t WM_KESTRA_JOB_UI_DONE = platform::WM_USER + 7004;
constexpr uint32_t WM_KESTRA_LISTS_ENABLE = platform::WM_USER + 7005;
constexpr uint32_t WM_KESTRA_LISTS_DISABLE = platform::WM_USER + 7006;
constexpr uint32_t WM_KESTRA_GSENSOR_CLOSE = platform::WM_USER + 7016;
constexpr uint32_t WM_KESTRA_MAP_CLOSE = platform::WM_USER + 7017;
constexpr uint32_t WM_KESTRA_DOCK_TOGGLE = platform::WM_USER + 7018;

// The only lParam the library gives WM_KE_JOB_FAILED. The application also
// knows -10 from its own workers.
constexpr intptr_t kJobFailedCode = -9;

// True for the sixteen numbers the library posts.
constexpr bool IsLibraryNotification(uint32_t id) {
    return (id >= WM_KE_PLAY_END && id <= WM_KE_PLAY_NEXT) ||
           (id >= WM_KE_GPS_SAMPLE && id <= WM_KE_PLAY_POSITION) ||
           (id >= WM_KE_CARD_LOST && id <= WM_KE_TIME_MARK);
}
