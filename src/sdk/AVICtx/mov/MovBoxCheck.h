// The boxes of a MOV file's movie box that libquicktime reads besides the
// sample tables, checked the way the library reads them, before it sees
// the file.
//
// The library walks a box's children from one cursor: it reads a header,
// hands the box to that type's reader and goes on where the reader left
// the cursor. Most readers take their fields and skip to the box's end,
// but several take only their fields (mvhd, tkhd, mdhd, vmhd, smhd, elst,
// dref, ...), and every container reads one header before it looks at its
// own end. A reader that takes fewer or more bytes than its box holds, or
// an empty container, moves the library off the boxes this check (and the
// sample-table check) saw: an empty edit box made it take the track's
// media box for the edit list's place and skip it, and the track it then
// opened had no chunk table, which it read through a null pointer while
// it opened the file.
//
// The check walks the movie box with the library's cursor: each box type
// the library reads has one small reader here that takes what the
// library's reader of it takes, from where it takes it. Every box the
// library reads for a known type must be one of the boxes the box sizes
// give, and every such box must be read; where the library steps off the
// boxes and back on (QuickTime's base media information holds 2 bytes more
// than it reads) the walk steps with it.
#pragma once

#include <string>
#include <vector>

#include "sdk/AVICtx/mov/BoxWalker.h"

// True when libquicktime reads every box of the movie box (moov) on the
// boxes' own bounds, and no reader of it would read past the file's end,
// write outside a buffer, allocate by an unchecked count, or take a road
// meant for QuickTime VR movies. Otherwise false with the reason.
// withoutMedia, when given, takes the offsets of the track boxes whose
// media box the library passes over (an empty edit box hands it the media
// box as its edit list's place), which are then no fault here: the library
// sees such a track without media. Without it those are refused.
bool CheckMovBoxesAsRead(const BoxSource& src, const BoxInfo& moov, std::string* why,
                         std::vector<uint64_t>* withoutMedia = nullptr);

// The file-type box at the top: libquicktime takes its compatible brands by
// fours up to its end and goes on reading behind the last whole one.
bool CheckMovFileTypeBox(const BoxSource& src, const BoxInfo& ftyp, std::string* why);

// An elementary stream descriptor ("esds", in a picture or sound
// description): the decoder set-up it carries, which the library allocates
// and reads by the descriptor's length, must lie inside the box.
bool CheckMovStreamDescriptor(const BoxSource& src, const BoxInfo& esds, std::string* why);

// A sample description of the formats "text", "tx3g" or "tmcd" (true for
// any other): what the library's reader of that format takes, and the
// cursor it walks the description's boxes with, lie inside it.
bool CheckMovTextOrTimecodeDescription(const BoxSource& src, const BoxInfo& desc, std::string* why);
