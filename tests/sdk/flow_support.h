// What the end-to-end tests of the player library share: recordings made
// with ffmpeg and completed with the camera's metadata box, every frame of
// them decoded and scaled independently (libavcodec + libswscale) as the
// reference for what the video pane must show, a notify window that logs
// every message together with every picture drawn into the pane (one
// ordered stream), and a checker that walks that stream with the message
// rules written down independently of the engine: the open sequence, one
// play time per presented frame followed by its GPS sample, the switch to
// the next recording, seeks, and the end.
#pragma once

#include <QImage>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "fixtures/mov_builder.h"
#include "platform/ddraw.h"
#include "sdk/KESDK.h"
#include "platform/window.h"

namespace flow {

// One GPS sample of a fixture as the camera stores it, and what it means.
struct Sample {
    movfix::Gps raw;
    double lat = 0, lon = 0, speedKmh = 0, course = 0;
    bool valid = false;
};

// One G-sensor sample after the gain scaling.
struct GValue {
    uint16_t frame;
    int16_t x, y, z;
};

struct Recording {
    std::string path;
    int frames = 0;             // as ffprobe counts them
    std::vector<Sample> gps;    // stored order
    std::vector<GValue> gsensor;
    int32_t gsensorBytes = 0;   // 8 per stored sample, 0 without a block
    uint8_t gains[3] = {0, 0, 0};
    std::vector<std::vector<uint8_t>> pictures;  // BGRA, width x height, per frame
    int width = 0, height = 0;
};

struct RecordingSpec {
    std::string name;
    double seconds = 1;
    movfix::Video video = movfix::Video::H264;
    bool cameraBox = false;     // GPS and G-sensor data
    std::vector<movfix::Gps> gps;
    uint8_t gains[3] = {0, 0, 0};
    std::vector<movfix::CameraBoxes::G> gsensor;
};

// Degrees of an NMEA ddmm.f value; negative unless N or E.
double Nmea(uint16_t v, uint16_t f, uint8_t digits, char hemi);
// trunc((1 + gain x 0.05) x a), limited to -1024..1024.
int16_t ScaleAxis(int16_t a, uint8_t gain);

// Waits until the clock has left the second in which path last changed
// (files made after it sort after it).
void NextSecondAfter(const std::string& path);

// Makes the recordings in dir one after another, each in a later second of
// the clock than the one before, so that they sort in the order given.
// Decodes every frame for the pane comparison. False with a reason.
bool MakeRecordings(const std::string& dir, const std::vector<RecordingSpec>& specs, std::vector<Recording>* out,
                    std::string* err);

// Sleeps on the kit's clock in 20 ms steps until pred holds or limitMs
// passed; pred's last answer.
bool WaitFor(const std::function<bool()>& pred, uint32_t limitMs);

// One entry of the stream: a message, or a picture drawn into the pane.
struct Event {
    bool draw = false;
    platform::Message msg;
    QImage image;
};

class FlowWindow final : public platform::Window {
public:
    void Post(platform::Message m) override;
    intptr_t Send(platform::Message m) override;
    void Drawn(QImage image);
    std::vector<Event> Events();
    size_t Size();
    void Clear();
    // Events from index on.
    std::vector<Event> From(size_t index);
    int Count(uint32_t id);
    int sends = 0;
    // Called on the posting thread after a message is recorded (a receiver
    // that takes its time).
    std::function<void(const platform::Message&)> afterPost;

private:
    std::mutex mu_;
    std::vector<Event> events_;
};

// Records the pane's pictures in window's stream as a GUI that paints at
// every repaint it is asked for: a picture that waits for a paint is drawn
// then, and each drawing is recorded once.
void RecordPaints(FlowWindow* window, platform::VideoPane* pane);

// A window that receives nothing (the video windows).
class QuietWindow final : public platform::Window {
public:
    void Post(platform::Message) override {}
    intptr_t Send(platform::Message) override { return 0; }
};

// The GPS matching of frames to samples as the camera's viewer does it: a
// cursor over the samples; a frame takes every sample at or before it; the
// last sample is reported on for 60 frames, then "no fix".
class GpsModel {
public:
    explicit GpsModel(const std::vector<Sample>* samples) : s_(samples) {}
    // 0 no new sample, 1 fix, 2 no fix; *taken is the sample reported.
    int Match(int frame, const Sample** taken);
    void Seek(int frame);  // reposition after a seek that moved
    int lastDelivered = 0;

private:
    const std::vector<Sample>* s_;
    size_t cursor_ = 0;
};

// A clear of the pane right before a picture is part of that picture's
// presentation: drops a uniformly filled draw that another draw follows.
std::vector<Event> Collapse(const std::vector<Event>& events);

// The stream as short tokens ("SH16 SD FL60 PP PT0 PT0 GPS D ..."), for
// exact comparison and readable failures.
std::string Tokens(const std::vector<Event>& events);

// Builds the expected tokens of the stream.
class Expect {
public:
    explicit Expect(const std::vector<Recording>* recs) : recs_(recs) {}
    // The open sequence of list entry i, up to its play time 0.
    void Open(int i);
    void Frame(int n);        // a presented frame of the current recording
    void Seek(int reached);   // a seek while not playing, without its frame
    void Token(const std::string& t) { out_ += (out_.empty() ? "" : " ") + t; }
    const std::string& Str() const { return out_; }

private:
    const std::vector<Recording>* recs_;
    std::string out_;
    int cur_ = -1;
    std::unique_ptr<GpsModel> gps_;
};

// Walks the stream with the message rules and checks every payload: the
// G-sensor blocks, the frame counts, one play time before every picture,
// the picture equal to the decoded frame of that number, the GPS sample of
// every frame that has one. Adds gtest failures; returns the presented
// frames as (list index, frame number).
struct Presented {
    int entry, frame;
};
std::vector<Presented> CheckStream(const std::vector<Event>& events, const std::vector<Recording>& list,
                                   uintptr_t wParam, int firstEntry);

// The pane's top-left width x height against a reference picture: the
// number of pixels that differ.
int PixelDiff(const QImage& pane, const std::vector<uint8_t>& bgra, int width, int height);

// A controller with a player and two registered panes, and a card image
// opened and listed as the application does it.
struct CardSession {
    FlowWindow notify;
    QuietWindow ch0, ch1;
    std::shared_ptr<platform::VideoPane> pane0, pane1;
    KECtrl* ctrl = nullptr;
    MediaPlayCtrl* player = nullptr;
    std::u16string image;

    explicit CardSession(std::u16string cardImage) : image(std::move(cardImage)) {
        pane0 = std::make_shared<platform::VideoPane>(&ch0);
        pane1 = std::make_shared<platform::VideoPane>(&ch1);
        pane0->SetGeometry(platform::PaneGeometry{100, 100, 320, 240});
        pane1->SetGeometry(platform::PaneGeometry{500, 100, 320, 240});
        platform::RegisterVideoPane(pane0);
        platform::RegisterVideoPane(pane1);
        ctrl = KE_CreateCtrl();
        KE_SetNotifyWindow(ctrl, &notify, nullptr);
        KE_SetVideoWindows(ctrl, &ch0, &ch1);
        player = KE_CreatePlayer(ctrl);
    }
    ~CardSession() {
        KE_CloseCard();
        if (player) KE_ReleasePlayer(player);
        KE_Stop(ctrl);
        KE_DestroyCtrl(ctrl);
        platform::UnregisterVideoPane(&ch0);
        platform::UnregisterVideoPane(&ch1);
    }
    CardSession(const CardSession&) = delete;
    CardSession& operator=(const CardSession&) = delete;
    int32_t OpenCard() {
        KE_SetSourceType(player, KE_SOURCE_CARD);
        if (KE_OpenCard(image, u"") != 0) return -1;
        KE_SetCardVolumePath(ctrl, image);
        if (KE_LoadCardFileEntries() < 0) return -1;
        return KE_LoadFolder(player, u"");
    }
};

}  // namespace flow
