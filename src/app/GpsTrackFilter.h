// The whole track of a play list for the map page: one grid per recording
// (its GPS points, index and frame count), frame numbers made cumulative over
// the list, and lone points far off their neighbours dropped (a receiver's
// glitch), as are points without a fix.
#pragma once

#include <QVariantList>

#include <cstdint>
#include <functional>
#include <vector>

#include "sdk/KESDK.h"

struct GpsGrid {
    std::vector<_GpsValEntry> points;
    uint16_t gridIndex = 0;
    uint32_t frameCount = 0;
};

// Neighbours closer than this many frames are compared.
constexpr int kOutlierFrameWindow = 300;
// Degrees of latitude or longitude between a point and a neighbour that disagree.
constexpr double kOutlierDegrees = 0.02;

// The grids with cumulative frame numbers and without the dropped points.
std::vector<GpsGrid> FilterOutliers(const std::vector<GpsGrid>& loaded);

// One grid per record from first on, count of them: the samples of each
// (getGps(record, 1)) and its frame count. Every record gets its grid, however
// long the list is.
std::vector<GpsGrid> LoadGpsGrids(int first, int count,
                                  const std::function<std::vector<_GpsValEntry>(int first, int count)>& getGps,
                                  const std::function<uint32_t(int record)>& frameCount);

// The array the page receives: latitude, longitude and frame of each point of
// the filtered grids in order; then, when the current recording is past the
// first (recMidindx above 0), the number of points before its grid.
QVariantList WholeTrackArray(const std::vector<GpsGrid>& filtered, int recMidindx);
