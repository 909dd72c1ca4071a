#include "app/GpsTrackFilter.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>

#include "platform/trace.h"

namespace {

// A neighbour near in frames that lies far off.
bool Disagrees(const _GpsValEntry* n, const _GpsValEntry& p) {
    if (!n) return false;
    const int32_t nf = n->frame, pf = p.frame;
    if (std::llabs(int64_t(nf) - int64_t(pf)) >= kOutlierFrameWindow) return false;
    const double nlat = n->latitude, plat = p.latitude, nlng = n->longitude, plng = p.longitude;
    return std::fabs(nlat - plat) > kOutlierDegrees || std::fabs(nlng - plng) > kOutlierDegrees;
}

}  // namespace

std::vector<GpsGrid> FilterOutliers(const std::vector<GpsGrid>& loaded) {
    std::vector<GpsGrid> g = loaded;
    uint64_t before = 0;
    for (auto& grid : g) {
        for (auto& p : grid.points) p.frame = int32_t(uint32_t(int64_t(p.frame) + int64_t(before)));
        before += grid.frameCount;
    }
    auto prevOf = [&](size_t i, size_t j) -> const _GpsValEntry* {
        if (j > 0) return &g[i].points[j - 1];
        for (size_t k = i; k-- > 0;)
            if (!g[k].points.empty()) return &g[k].points.back();
        return nullptr;
    };
    auto nextOf = [&](size_t i, size_t j) -> const _GpsValEntry* {
        if (j + 1 < g[i].points.size()) return &g[i].points[j + 1];
        for (size_t k = i + 1; k < g.size(); ++k)
            if (!g[k].points.empty()) return &g[k].points.front();
        return nullptr;
    };
    for (size_t i = 0; i < g.size(); ++i) {
        size_t j = (i == 0) ? 1 : 0;  // the very first point is kept as it is
        while (j < g[i].points.size()) {
            const _GpsValEntry p = g[i].points[j];
            const bool drop = p.valid == 0 || (Disagrees(prevOf(i, j), p) && Disagrees(nextOf(i, j), p));
            if (drop) {
                const double lat = p.latitude, lng = p.longitude;
                platform::Trace("FailPoint i=%d j=%d %f %f\n", int(i), int(j), lat, lng);
                g[i].points.erase(g[i].points.begin() + std::ptrdiff_t(j));
                continue;  // the point that took its place is next
            }
            ++j;
        }
    }
    return g;
}

std::vector<GpsGrid> LoadGpsGrids(int first, int count,
                                  const std::function<std::vector<_GpsValEntry>(int first, int count)>& getGps,
                                  const std::function<uint32_t(int record)>& frameCount) {
    std::vector<GpsGrid> grids(size_t(std::max(0, count)));
    for (size_t j = 0; j < grids.size(); ++j) {
        const int record = first + int(j);
        if (getGps) grids[j].points = getGps(record, 1);
        grids[j].gridIndex = uint16_t(j);
        grids[j].frameCount = frameCount ? frameCount(record) : 0;
    }
    return grids;
}

QVariantList WholeTrackArray(const std::vector<GpsGrid>& filtered, int recMidindx) {
    QVariantList out;
    size_t total = 0;
    for (const auto& g : filtered) total += g.points.size();
    platform::Trace("TotalVectorGPS.size=%d\n", int(total));
    for (const auto& g : filtered)
        for (const auto& p : g.points) {
            const double lat = p.latitude, lng = p.longitude;
            out << lat << lng << uint32_t(p.frame);
        }
    if (recMidindx > 0) {
        uint32_t begin = 0;
        for (size_t k = 0; k + 1 < size_t(recMidindx) && k < filtered.size(); ++k) begin += uint32_t(filtered[k].points.size());
        out << begin;
    }
    return out;
}
