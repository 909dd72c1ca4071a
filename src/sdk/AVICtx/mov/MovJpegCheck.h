// The first picture of a JPEG track, as libquicktime's JPEG codec takes it.
// While it opens a file the codec decodes that picture in full, into
// buffers it sizes by the description (width and height rounded up to 16,
// one plane layout chosen by the luma's sampling), through libjpeg, which
// writes each line as wide and as many lines as the picture's own frame
// header says. A picture larger than its description, or sampled in a way
// the chosen layout does not hold, is written past those buffers, into the
// heap around them. With two fields (a "fiel" box) the codec takes the
// second field's place from the picture's "mjpg" marker, unchecked.
#pragma once

#include <cstdint>
#include <string>

#include "sdk/AVICtx/mov/BoxWalker.h"

// The field count libquicktime takes from a picture description: that of
// the last "fiel" box among those from boxesAt bytes into its payload on
// (behind its fixed fields and any colour table), 1 without one. False
// (with the reason) when a "fiel" box does not hold its count, or a box
// there is damaged.
bool MovPictureFields(const BoxSource& src, const BoxInfo& desc, uint64_t boxesAt, uint32_t* fields,
                      std::string* why);

// True when libquicktime may decode the first picture (n bytes at offset)
// of a track whose description says width x height in fields: every
// marker segment up to the picture data lies inside it, and each field's
// frame header fits the codec's buffers.
bool MovJpegFirstPictureFits(const BoxSource& src, uint64_t offset, uint64_t n, uint32_t width, uint32_t height,
                             uint32_t fields, std::string* why);
