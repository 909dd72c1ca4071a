/*
 * Builds test recordings with known contents, records what a player posts and paints, and judges
 * that stream against the recordings. MakeRecordings writes the movies and keeps their reference
 * pictures, GPS and sensor values; FlowWindow and RecordPaints put messages and painted pictures
 * into one ordered event list behind a mutex. The list is either turned into a string by Tokens,
 * in the same vocabulary Expect uses, or walked by CheckStream, which reports mismatches through
 * gtest. Both ways run a GpsModel beside the stream, so its Match and Seek calls must follow the
 * order in which frames were delivered.
 */
#include "sdk/flow_support.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <ctime>

#include "sdk/AVICtx/play/MediaPlayCtrlGps.h"
#include "sdk/KENotify.h"
#include "platform/kit.h"
#include "video/av_test_util.h"

namespace flow {

// Turns degrees and minutes packed as dddmm, with the minutes' fraction as a separate integer,
// into signed degrees. For v = 3723, f = 4567, digits = 4 the minutes are 23.4567, giving 37 +
// 23.4567 / 60 = 37.390945. The digit count is needed because f loses its leading zeros. A
// hemisphere other than N or E makes the result negative.
double Nmea(uint16_t v, uint16_t f, uint8_t digits, char hemi) {
    double d = static_cast<double>(v / 100) + (static_cast<double>(v % 100) + f / std::pow(10.0, digits)) / 60.0;
    return (hemi == 'N' || hemi == 'E') ? d : -d;
}

// Each gain step adds 5 % and the product is cut toward zero, not rounded: gain 10 turns 101 into
// 151.5 and then 151, and -101 into -151. The limit is applied before the cast to 16 bits, so 800
// at gain 10 gives 1024 instead of 1200.
int16_t ScaleAxis(int16_t a, uint8_t gain) {
    double v = std::trunc((1.0 + gain * 0.05) * a);
    if (v > 1024) v = 1024;
    if (v < -1024) v = -1024;
    return static_cast<int16_t>(v);
}

namespace {

// The raw record is kept even without a fix, because GpsModel needs its frame number to know when
// the sample is due. Without status 'A' the decoded fields stay at their defaults.
Sample Meaning(const movfix::Gps& g) {
    Sample s;
    s.raw = g;
    if (g.status == 'A') {
        s.valid = true;
        s.lat = Nmea(g.latInt, g.latFrac, g.latDigits, g.ns);
        s.lon = Nmea(g.lonInt, g.lonFrac, g.lonDigits, g.ew);
        // Knots to km/h: 10 knots become 18.52.
        s.speedKmh = (g.speedInt + g.speedFrac / std::pow(10.0, g.speedDigits)) * 1.852;
        s.course = g.course;
    }
    return s;
}

// Decodes one picture per packet, so the index in pictures is the frame number that CheckStream
// looks up. r->frames, width and height must be set before the call; a picture count other than
// r->frames is a failure.
bool DecodeAll(Recording* r) {
    std::vector<vtest::Packet> packets;
    std::vector<uint8_t> extra;
    if (!vtest::ReadPackets(r->path, &packets, &extra)) return false;
    vtest::RefDecoder dec(AV_CODEC_ID_H264, extra);
    for (const auto& p : packets) {
        if (!dec.Decode(p)) return false;
        r->pictures.push_back(dec.Scale(r->width, r->height, AV_PIX_FMT_BGRA));
    }
    return static_cast<int>(r->pictures.size()) == r->frames;
}

}  // namespace

// Returns at once when the given file cannot be read, as there is no time to wait for.
void NextSecondAfter(const std::string& path) {
    struct stat st {};
    if (stat(path.c_str(), &st) != 0) return;
    // File times come from a coarser clock than time(): wait until a file
    // made now carries a later second than the one given.
    const std::string probe = path + ".second";
    for (;;) {
        if (FILE* f = fopen(probe.c_str(), "w")) fclose(f);
        struct stat now {};
        // st_mtime holds whole seconds, so a file made at 100.9 s is passed only once the probe
        // reads 101. The probe lies beside the file, which gives both the same file system's
        // clock.
        const bool later = stat(probe.c_str(), &now) == 0 && now.st_mtime > st.st_mtime;
        unlink(probe.c_str());
        if (later) return;
        usleep(20000);
    }
}

// Fills out in the order of specs. On a failure it returns false and leaves the recordings
// finished so far in out.
bool MakeRecordings(const std::string& dir, const std::vector<RecordingSpec>& specs, std::vector<Recording>* out,
                    std::string* err) {
    for (size_t k = 0; k < specs.size(); ++k) {
        const RecordingSpec& s = specs[k];
        // Gives neighbouring recordings different modification times in whole seconds, rising in
        // list order.
        if (k > 0) NextSecondAfter(out->back().path);
        Recording r;
        r.path = dir + "/" + s.name;
        r.width = 320;
        r.height = 240;
        movfix::MovSpec m;
        m.seconds = s.seconds;
        m.width = r.width;
        m.height = r.height;
        m.video = s.video;
        m.gop = 15;
        m.audio = movfix::Audio::Sowt;
        m.sampleRate = 8000;
        bool ok;
        // Without the camera box the GPS and sensor lists of the spec go unused. The recording
        // then has no samples, and GpsModel reports state 2 for each of its frames.
        if (s.cameraBox) {
            movfix::CameraBoxes c;
            c.gps = s.gps;
            c.withGsrh = !s.gsensor.empty();
            std::memcpy(c.gains, s.gains, 3);
            c.gsensor = s.gsensor;
            ok = movfix::MakeCameraMov(r.path, m, c, err);
            // The expected values are derived here from the same spec that feeds the file,
            // independently of the player's own parsing.
            for (const auto& g : s.gps) r.gps.push_back(Meaning(g));
            for (const auto& g : s.gsensor)
                r.gsensor.push_back({g.frame, ScaleAxis(g.x, s.gains[0]), ScaleAxis(g.y, s.gains[1]),
                                     ScaleAxis(g.z, s.gains[2])});
            // Eight bytes per sample, so 30 samples give 240. This is the length CheckStream
            // expects in the sensor header; an empty list gives 0, which means no data message
            // follows.
            r.gsensorBytes = static_cast<int32_t>(s.gsensor.size() * 8);
            std::memcpy(r.gains, s.gains, 3);
        } else {
            ok = movfix::MakeMov(r.path, m, err);
        }
        if (!ok) return false;
        // The count is read back from the written file instead of being computed from the seconds.
        // Text that is no number becomes 0 and is rejected below.
        r.frames = std::atoi(movfix::ProbeStream(r.path, "v:0", "nb_frames").c_str());
        if (r.frames <= 0 || !DecodeAll(&r)) {
            if (err) *err = "cannot decode " + r.path;
            return false;
        }
        out->push_back(std::move(r));
    }
    return true;
}

// ---- the notify window ----------------------------------------------------

void FlowWindow::Post(platform::Message m) {
    // The copy is needed because m is moved into the list before the callback gets to see it.
    const platform::Message copy = m;
    {
        std::lock_guard<std::mutex> lk(mu_);
        Event e;
        e.msg = std::move(m);
        events_.push_back(std::move(e));
    }
    // Called after the lock is released, so the callback may use Events, Count or Clear; under the
    // lock those would block on the same mutex. The event is already in the list by then.
    if (afterPost) afterPost(copy);
}

// Records the message in the same list as posted ones and counts it in sends, but does not run
// afterPost. The sender gets 0.
intptr_t FlowWindow::Send(platform::Message m) {
    std::lock_guard<std::mutex> lk(mu_);
    ++sends;
    Event e;
    e.msg = std::move(m);
    events_.push_back(std::move(e));
    return 0;
}

void FlowWindow::Drawn(QImage image) {
    std::lock_guard<std::mutex> lk(mu_);
    Event e;
    e.draw = true;
    e.image = std::move(image);
    events_.push_back(std::move(e));
}

// Appends one draw event for each new picture the pane shows, told apart by its draw count. The
// handler keeps plain pointers, so window and pane must outlive it; the counter is shared with the
// handler and survives this function's return.
void RecordPaints(FlowWindow* window, platform::VideoPane* pane) {
    struct Recorded {
        std::mutex mu;
        uint64_t draws = 0;
    };
    auto rec = std::make_shared<Recorded>();
    // Pictures drawn before the recording starts are not reported.
    rec->draws = pane->DrawCount();
    pane->SetRepaintHandler([window, pane, rec] {
        // The count first: a snapshot that draws a waiting picture records
        // it from within, under a later count.
        const uint64_t n = pane->DrawCount();
        // Taken before rec->mu is locked, because the snapshot can enter this handler again and
        // would block on the mutex.
        QImage shown = pane->Snapshot();
        std::lock_guard<std::mutex> lk(rec->mu);
        // If the outer call read 5 and its snapshot drew picture 6, the nested call has already
        // stored 6; the outer one stops here, so the picture is recorded once.
        if (n <= rec->draws) return;
        rec->draws = n;
        window->Drawn(std::move(shown));
    });
}

std::vector<Event> FlowWindow::Events() {
    std::lock_guard<std::mutex> lk(mu_);
    return events_;
}

size_t FlowWindow::Size() {
    std::lock_guard<std::mutex> lk(mu_);
    return events_.size();
}

void FlowWindow::Clear() {
    std::lock_guard<std::mutex> lk(mu_);
    events_.clear();
}

// Meant for an index taken earlier from Size: it returns what arrived since. An index at or past
// the end, as after a Clear, gives an empty list.
std::vector<Event> FlowWindow::From(size_t index) {
    std::lock_guard<std::mutex> lk(mu_);
    if (index >= events_.size()) return {};
    return std::vector<Event>(events_.begin() + static_cast<long>(index), events_.end());
}

int FlowWindow::Count(uint32_t id) {
    std::lock_guard<std::mutex> lk(mu_);
    int n = 0;
    for (const auto& e : events_) n += !e.draw && e.msg.id == id;
    return n;
}

// ---- GPS model ------------------------------------------------------------

int GpsModel::Match(int frame, const Sample** taken) {
    *taken = nullptr;
    // Set before the empty check, so that Seek and CheckStream can compare against it for
    // recordings without GPS too.
    lastDelivered = frame;
    const auto& s = *s_;
    if (s.empty()) return 2;
    int state = 0;
    // Takes all samples due by this frame; the last of them decides the state. The state is 0 when
    // none is due, 1 for a fix and 2 for no fix or no samples at all. With samples at 0, 30 and
    // 60, frame 0 takes the first, frames 1 to 29 give 0 and frame 30 takes the second.
    while (cursor_ < s.size() && static_cast<int>(s[cursor_].raw.frame) <= frame) {
        *taken = &s[cursor_];
        state = s[cursor_].valid ? 1 : 2;
        // The cursor stays on the last sample, so later frames match it again. If it lies at frame
        // 60 and is valid, frames 60 to 120 give 1 and frame 121 onward gives 2.
        if (cursor_ + 1 == s.size()) {
            if (frame > static_cast<int>(s[cursor_].raw.frame) + 60) state = 2;
            break;
        }
        ++cursor_;
    }
    return state;
}

// Moves the cursor to the first sample at or after the frame, or to the last one if there is none.
// With samples at 0, 30 and 60, a seek to 31 selects the one at 60, so frames 31 to 59 report no
// sample.
void GpsModel::Seek(int frame) {
    const auto& s = *s_;
    // Seeking to the frame last delivered leaves the cursor alone, so a sample already taken is
    // not taken again. The empty check also protects the access to s[0] below.
    if (frame == lastDelivered || s.empty()) return;
    cursor_ = 0;
    while (static_cast<int>(s[cursor_].raw.frame) < frame && cursor_ + 1 < s.size()) ++cursor_;
}

// ---- tokens ---------------------------------------------------------------

namespace {

// True for a picture of one colour, alpha ignored, and for a null one. The lines are read as
// 32-bit pixels, so the image must have such a format.
bool Uniform(const QImage& img) {
    if (img.isNull()) return true;
    const QRgb first = img.pixel(0, 0) & 0xFFFFFF;
    for (int y = 0; y < img.height(); ++y) {
        const QRgb* line = reinterpret_cast<const QRgb*>(img.constScanLine(y));
        for (int x = 0; x < img.width(); ++x)
            if ((line[x] & 0xFFFFFF) != first) return false;
    }
    return true;
}

}  // namespace

std::vector<Event> Collapse(const std::vector<Event>& events) {
    std::vector<Event> out;
    for (size_t i = 0; i < events.size(); ++i) {
        // Drops a one-colour picture only when another draw follows directly. One followed by a
        // message stays, and of several in a row the last stays.
        if (events[i].draw && i + 1 < events.size() && events[i + 1].draw && Uniform(events[i].image)) continue;
        out.push_back(events[i]);
    }
    return out;
}

// Writes the events as words separated by spaces. Opening a 30-frame recording with 240 sensor
// bytes reads "SH240 SD FL30 PP PT0".
std::string Tokens(const std::vector<Event>& events) {
    std::string out;
    auto add = [&out](const std::string& t) { out += (out.empty() ? "" : " ") + t; };
    for (const auto& e : events) {
        if (e.draw) {
            add("D");
            continue;
        }
        const auto l = std::to_string(e.msg.lParam);
        switch (e.msg.id) {
            case WM_KE_SENSOR_HEADER: {
                auto b = std::static_pointer_cast<const GSensorBlock>(e.msg.payload);
                add(b ? "SH" + std::to_string(b->info.length) : "SH?");
                break;
            }
            case WM_KE_SENSOR_DATA: add("SD"); break;
            case WM_KE_FILE_LENGTH: add("FL" + l); break;
            // Position 0 is written without its number, which is the form Expect::Open uses.
            case WM_KE_PLAY_POSITION: add(e.msg.lParam ? "PP" + l : "PP"); break;
            case WM_KE_PLAY_TIME: add("PT" + l); break;
            case WM_KE_GPS_SAMPLE: add("GPS"); break;
            case WM_KE_GPS_LOST: add("GL"); break;
            case WM_KE_PLAY_NEXT: add("PN" + l); break;
            case WM_KE_PLAY_END: add("PE"); break;
            case WM_KE_TIME_MARK: add("TM"); break;
            case WM_KE_JOB_STEP: add("JS"); break;
            case WM_KE_JOB_DONE: add("JD"); break;
            case WM_KE_JOB_FAILED: add("JF" + l); break;
            case WM_KE_REPAIR_DONE: add("RD"); break;
            case WM_KE_EXPORT_START: add("ES"); break;
            case WM_KE_CARD_LOST: add("CL"); break;
            // Unlisted messages still show up by number, so an unexpected one changes the string.
            default: add("M" + std::to_string(e.msg.id)); break;
        }
    }
    return out;
}

// Must come before Frame and Seek, since it creates the GPS model they use. The model points into
// the recording list, which therefore has to stay in place. PN is not written here, although
// CheckStream wants that message after a switch.
void Expect::Open(int i) {
    // A recording that had a sensor block is closed with an empty header before the next one's own
    // header.
    if (cur_ >= 0 && (*recs_)[static_cast<size_t>(cur_)].gsensorBytes > 0) Token("SH0");
    const Recording& r = (*recs_)[static_cast<size_t>(i)];
    Token("SH" + std::to_string(r.gsensorBytes));
    if (r.gsensorBytes > 0) Token("SD");
    Token("FL" + std::to_string(r.frames));
    Token("PP");
    Token("PT0");
    cur_ = i;
    gps_ = std::make_unique<GpsModel>(&r.gps);
}

void Expect::Frame(int n) {
    Token("PT" + std::to_string(n));
    const Sample* taken = nullptr;
    // State 2 also expects GPS and not GL: a missing fix arrives as a sample marked invalid.
    if (gps_->Match(n, &taken) != 0) Token("GPS");
    Token("D");
}

void Expect::Seek(int reached) {
    // Reaching the frame that was delivered last brings no new play time.
    if (reached != gps_->lastDelivered) Token("PT" + std::to_string(reached));
    gps_->Seek(reached);
}

// ---- the checker ----------------------------------------------------------

int PixelDiff(const QImage& pane, const std::vector<uint8_t>& bgra, int width, int height) {
    // A pane or reference that is too small counts as wholly different, so it cannot pass as a
    // match. A larger pane is compared in its top left part only.
    if (pane.width() < width || pane.height() < height || bgra.size() < static_cast<size_t>(width) * height * 4)
        return width * height;
    int diff = 0;
    for (int y = 0; y < height; ++y) {
        const uint32_t* line = reinterpret_cast<const uint32_t*>(pane.constScanLine(y));
        for (int x = 0; x < width; ++x) {
            uint32_t want;
            // The four bytes B, G, R, A read as one little-endian word match Qt's 0xAARRGGBB; the
            // mask then leaves out alpha.
            std::memcpy(&want, &bgra[(static_cast<size_t>(y) * width + x) * 4], 4);
            diff += (line[x] & 0xFFFFFF) != (want & 0xFFFFFF);
        }
    }
    return diff;
}

namespace {

// False past the end of the list, so callers can look ahead without checking the range.
bool IsMsg(const std::vector<Event>& ev, size_t i, uint32_t id) {
    return i < ev.size() && !ev[i].draw && ev[i].msg.id == id;
}

// The frame a picture shows, searched over the whole recording (for a
// readable failure).
int WhichFrame(const QImage& img, const Recording& r) {
    // When several frames look the same, the lowest number is returned.
    for (size_t k = 0; k < r.pictures.size(); ++k)
        if (PixelDiff(img, r.pictures[k], r.width, r.height) == 0) return static_cast<int>(k);
    return -1;
}

}  // namespace

// Walks the events with one index and consumes them in groups: an open sequence, a skipped entry,
// a seek's play time, or a frame with its GPS message and picture. Most mismatches are reported
// and the walk goes on. The result lists the entry and frame of each drawn picture.
std::vector<Presented> CheckStream(const std::vector<Event>& ev, const std::vector<Recording>& list, uintptr_t wParam,
                                   int firstEntry) {
    std::vector<Presented> shown;
    int cur = -1;
    bool hadBlock = false;
    std::unique_ptr<GpsModel> model;
    int skipped = -1;  // the last entry the reader passed over
    size_t i = 0;
    while (i < ev.size()) {
        const Event& e = ev[i];
        // A picture that belongs to a frame is consumed with its play time below, so one met here
        // stands alone.
        if (e.draw) {
            ADD_FAILURE() << "event " << i << ": a picture without its play time";
            ++i;
            continue;
        }
        EXPECT_EQ(e.msg.wParam, wParam) << "event " << i << " message " << e.msg.id;
        switch (e.msg.id) {
            case WM_KE_SENSOR_HEADER: {
                auto block = std::static_pointer_cast<const GSensorBlock>(e.msg.payload);
                if (!block) {
                    ADD_FAILURE() << "event " << i << ": sensor header without its block";
                    ++i;
                    break;
                }
                EXPECT_EQ(e.msg.lParam, reinterpret_cast<intptr_t>(&block->info)) << "event " << i;
                // An empty header is ambiguous: it closes the old block or opens a recording
                // without sensor data. It is a close only if a block was open and another header
                // follows. After a recording with data, SH0 SH0 is thus a close and then an open.
                if (block->info.length == 0 && hadBlock && IsMsg(ev, i + 1, WM_KE_SENSOR_HEADER)) {
                    hadBlock = false;  // the closed recording's block is gone
                    ++i;
                    break;
                }
                // With entry 0 playing and entry 1 skipped, the next open must be entry 2.
                const int next = cur < 0 ? firstEntry : std::max(cur, skipped) + 1;
                if (next >= static_cast<int>(list.size())) {
                    ADD_FAILURE() << "event " << i << ": a recording opened beyond the list";
                    // The walk ends here because there is no recording to compare the rest with.
                    return shown;
                }
                const Recording& r = list[static_cast<size_t>(next)];
                EXPECT_EQ(block->info.length, r.gsensorBytes) << r.path;
                ++i;
                if (r.gsensorBytes > 0) {
                    EXPECT_TRUE(IsMsg(ev, i, WM_KE_SENSOR_DATA)) << "event " << i;
                    if (IsMsg(ev, i, WM_KE_SENSOR_DATA)) {
                        auto data = std::static_pointer_cast<const GSensorBlock>(ev[i].msg.payload);
                        EXPECT_TRUE(data);
                        if (data) {
                            EXPECT_EQ(data->info.length, r.gsensorBytes);
                            EXPECT_EQ(data->info.gainX, r.gains[0]);
                            EXPECT_EQ(data->info.gainY, r.gains[1]);
                            EXPECT_EQ(data->info.gainZ, r.gains[2]);
                            EXPECT_EQ(ev[i].msg.lParam, reinterpret_cast<intptr_t>(data->samples.data()));
                            EXPECT_EQ(data->samples.size(), r.gsensor.size());
                            for (size_t k = 0; k < std::min(data->samples.size(), r.gsensor.size()); ++k) {
                                EXPECT_EQ(data->samples[k].frame, r.gsensor[k].frame) << k;
                                EXPECT_EQ(data->samples[k].x, r.gsensor[k].x) << k;
                                EXPECT_EQ(data->samples[k].y, r.gsensor[k].y) << k;
                                EXPECT_EQ(data->samples[k].z, r.gsensor[k].z) << k;
                            }
                        }
                        ++i;
                    }
                } else {
                    EXPECT_FALSE(IsMsg(ev, i, WM_KE_SENSOR_DATA)) << "event " << i << ": data without a block";
                }
                // The message id at i with lParam want; moves past it.
                auto take = [&](uint32_t id, intptr_t want) {
                    if (!IsMsg(ev, i, id)) {
                        ADD_FAILURE() << "event " << i << ": message " << id << " missing in the open of " << r.path;
                        return;
                    }
                    EXPECT_EQ(ev[i].msg.lParam, want) << "event " << i << " message " << id;
                    // The index moves only when the message was found, so one missing message
                    // gives one failure and the others still line up.
                    ++i;
                };
                take(WM_KE_FILE_LENGTH, r.frames);
                take(WM_KE_PLAY_POSITION, 0);
                take(WM_KE_PLAY_TIME, 0);
                if (cur >= 0) take(WM_KE_PLAY_NEXT, next);  // a switch during playback
                cur = next;
                hadBlock = r.gsensorBytes > 0;
                // A fresh model starts at the first sample; the old cursor belongs to the previous
                // recording.
                model = std::make_unique<GpsModel>(&r.gps);
                break;
            }
            case WM_KE_PLAY_TIME: {
                if (!model) {
                    ADD_FAILURE() << "event " << i << ": play time before any recording opened";
                    ++i;
                    break;
                }
                const Recording& r = list[static_cast<size_t>(cur)];
                const int p = static_cast<int>(e.msg.lParam);
                size_t j = i + 1;
                const bool gpsMsg = IsMsg(ev, j, WM_KE_GPS_SAMPLE) || IsMsg(ev, j, WM_KE_GPS_LOST);
                if (gpsMsg) ++j;
                // A frame a stop passes on its way to the picture it shows
                // brings its play time (and GPS message) but no draw; a
                // seek's play time is followed by that of the frame reached.
                const bool drawn = j < ev.size() && ev[j].draw;
                // In PT40 PT40 GPS D the first play time is the seek's and the second belongs to
                // the frame. In PT40 PT41 D the first is a frame passed without a draw, because
                // the numbers differ.
                const bool seekTime = !drawn && !gpsMsg &&
                                      (i + 1 >= ev.size() || (IsMsg(ev, i + 1, WM_KE_PLAY_TIME) && ev[i + 1].msg.lParam == p));
                if (!seekTime) {
                    const Sample* taken = nullptr;
                    // Called for undrawn frames as well, since they use up samples too; leaving
                    // them out would put the model behind the player.
                    const int state = model->Match(p, &taken);
                    if (state == 0) {
                        EXPECT_FALSE(gpsMsg) << "event " << i + 1 << ": GPS message for frame " << p << " of " << r.path;
                    } else {
                        EXPECT_TRUE(IsMsg(ev, i + 1, WM_KE_GPS_SAMPLE))
                            << "event " << i + 1 << ": no GPS sample for frame " << p << " (state " << state << ")";
                        if (IsMsg(ev, i + 1, WM_KE_GPS_SAMPLE)) {
                            auto g = std::static_pointer_cast<const _GpsValEntry>(ev[i + 1].msg.payload);
                            EXPECT_TRUE(g);
                            if (g) {
                                EXPECT_EQ(ev[i + 1].msg.lParam, reinterpret_cast<intptr_t>(g.get()));
                                // copied out: the record is packed
                                const int32_t frame = g->frame;
                                const int valid = g->valid;
                                const double lat = g->latitude, lon = g->longitude, speed = g->speed,
                                             course = g->course;
                                EXPECT_EQ(frame, p);
                                EXPECT_EQ(valid, state == 1 ? 1 : 0) << "frame " << p;
                                if (state == 1 && taken) {
                                    EXPECT_NEAR(lat, taken->lat, 1e-9) << "frame " << p;
                                    EXPECT_NEAR(lon, taken->lon, 1e-9) << "frame " << p;
                                    EXPECT_NEAR(speed, taken->speedKmh, 1e-9) << "frame " << p;
                                    EXPECT_NEAR(course, taken->course, 1e-9) << "frame " << p;
                                }
                            }
                        }
                    }
                    if (p < 0 || p >= static_cast<int>(r.pictures.size())) {
                        ADD_FAILURE() << "event " << i << ": play time " << p << " outside " << r.path;
                    } else if (drawn) {
                        const int diff = PixelDiff(ev[j].image, r.pictures[static_cast<size_t>(p)], r.width, r.height);
                        EXPECT_EQ(diff, 0) << "event " << j << ": the pane does not show frame " << p << " of "
                                           << r.path << " (it shows frame " << WhichFrame(ev[j].image, r) << ")";
                    }
                    if (drawn) shown.push_back({cur, p});
                    // j already stands after the GPS message if there was one, so only a draw
                    // needs one step more.
                    i = drawn ? j + 1 : j;
                } else {
                    // a seek's play time: only when the frame reached is not
                    // the one last delivered
                    EXPECT_NE(p, model->lastDelivered) << "event " << i << ": seek to the frame last delivered";
                    model->Seek(p);
                    ++i;
                }
                break;
            }
            case WM_KE_GPS_SAMPLE:
            case WM_KE_GPS_LOST:
                ADD_FAILURE() << "event " << i << ": GPS message outside a presented frame";
                ++i;
                break;
            case WM_KE_FILE_LENGTH:
                // An entry that cannot be opened: length 0, position, time 0
                // and its index, from the reader while frames of the current
                // recording may still be shown.
                if (e.msg.lParam == 0 && IsMsg(ev, i + 1, WM_KE_PLAY_POSITION) && IsMsg(ev, i + 2, WM_KE_PLAY_TIME) &&
                    IsMsg(ev, i + 3, WM_KE_PLAY_NEXT)) {
                    // The position and time must both be 0; the entry's index comes in the fourth
                    // message.
                    EXPECT_EQ(ev[i + 1].msg.lParam, 0);
                    EXPECT_EQ(ev[i + 2].msg.lParam, 0);
                    const int k = static_cast<int>(ev[i + 3].msg.lParam);
                    EXPECT_EQ(k, std::max(cur, skipped) + 1) << "event " << i + 3 << ": the skipped entry";
                    // Takes the index from the message even if it was wrong, so that later entries
                    // are judged from there.
                    skipped = k;
                    i += 4;
                    break;
                }
                ADD_FAILURE() << "event " << i << ": frame count outside an open sequence";
                ++i;
                break;
            case WM_KE_SENSOR_DATA:
            case WM_KE_PLAY_POSITION:
            case WM_KE_PLAY_NEXT:
                ADD_FAILURE() << "event " << i << ": message " << e.msg.id << " outside an open sequence";
                ++i;
                break;
            // Other messages, such as those of jobs, have only their wParam checked.
            default:
                ++i;
                break;
        }
    }
    return shown;
}

// Checks every 20 ms and once more after the last sleep, so a limit of 0 still checks once. A
// limit of 50 sleeps three times, 60 ms in all; time spent in pred itself is not counted.
bool WaitFor(const std::function<bool()>& pred, uint32_t limitMs) {
    for (uint32_t t = 0; t < limitMs; t += 20) {
        if (pred()) return true;
        platform::Sleep(20);
    }
    return pred();
}

}  // namespace flow
