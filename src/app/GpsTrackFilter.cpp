#include "app/GpsTrackFilter.h"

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
