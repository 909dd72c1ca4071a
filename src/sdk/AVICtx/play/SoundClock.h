// SoundClock: where the player's sound is. It keeps the blocks handed to
// the sound output during one presenter run (each one's bytes in the
// output's run and the recording and media time it starts at), so that the
// byte the output reports as heard tells which sample of which recording is
// being heard; and the place a pause left the sound at, which the next run
// goes on from. The presenter's clock follows it, a pause keeps its place
// from it, and the end of the list waits until it was all heard.
//
// Used by the presenter thread only.
#pragma once

#include <cstdint>
#include <functional>
#include <utility>
#include <vector>

#include "sdk/AVICtx/play/PlayCtrlRules.h"

class SoundClock {
public:
    // Asks the sound output where it is; false when it cannot tell.
    using Query = std::function<bool(playrules::SoundPosition*)>;
    explicit SoundClock(Query query) : m_query(std::move(query)) {}

    // The sample being heard: its recording (opening serial) and media time,
    // and what of the sound written is still to be heard.
    struct Heard {
        uint32_t serial = 0;
        int64_t ns = 0;
        uint64_t queued = 0;
        bool all = false;  // everything written was heard (ns: the end of it)
    };

    // A run starts at a resume: the sound of recording serial before media
    // time fromNs was heard before the pause (-1: nothing to leave out), and
    // of the recording after it (opened anew, under a serial of its own)
    // the sound before nextFromNs.
    void Start(uint32_t serial, int64_t fromNs, int64_t nextFromNs = -1) {
        m_fromSerial = serial;
        m_fromNs = fromNs;
        m_nextFromNs = nextFromNs;
        m_nextSerial = 0;
    }
    // The packet as it is to be offered: without what was heard before the
    // pause. False when all of it was heard.
    bool Trim(playrules::PlayAudioPacket* offer);
    // The packet went to the output as offered (a packet without data, as at
    // the fast speeds, wrote nothing).
    void Written(const playrules::PlayAudioPacket& offered);
    // The sound goes on from here without leaving anything out: a packet went
    // out at its time, or a seek or a return to normal speed lets the reader
    // place the sound anew.
    void Forget() {
        m_fromNs = -1;
        m_nextFromNs = -1;
    }
    // The presenter moved on from recording prevSerial, whose pictures last
    // lengthNs: its sound may still be heard for a moment.
    void Switched(uint32_t prevSerial, int64_t lengthNs) {
        m_prevSerial = prevSerial;
        m_prevLengthNs = lengthNs;
    }
    bool IsPrevious(uint32_t serial) const { return m_prevSerial != 0 && serial == m_prevSerial; }
    uint32_t PreviousSerial() const { return m_prevSerial; }
    int64_t PreviousLengthNs() const { return m_prevLengthNs; }
    bool AnyWritten() const { return m_count > 0; }

    // The sample heard now; with taken, the sample after the last one the
    // card took at a volume (what it took while muted was not heard).
    bool HeardNow(Heard* h, bool taken = false) const;
    // The media time heard, on the clock of recording cur (next: the reader's
    // recording after it, whose sound follows cur's curLengthNs of pictures).
    // False when it cannot tell, or when all that was written was heard.
    bool HeardOnClock(uint32_t cur, uint32_t next, int64_t curLengthNs, int64_t* ns) const;
    // Where the sound of recording serial goes on after a pause made now:
    // after the last sample the card took; where the last pause left it when
    // nothing of this run went out; -1 when it cannot tell. The card may
    // already play next, the recording after it, whose pictures lengthNs
    // long are still to be shown: all of serial's sound was heard then.
    int64_t ResumeAt(uint32_t serial, uint32_t next = 0, int64_t lengthNs = -1) const;
    // The same place, once more as the output is about to stop (the card
    // went on taking sound meanwhile): the later of the two.
    int64_t ResumeLater(uint32_t serial, int64_t resumeNs, uint32_t next = 0, int64_t lengthNs = -1) const;
    // Where next's sound goes on, when the card had begun it before the
    // switch to it: after the last sample the card took (the later of that
    // and nextNs), or where the last pause left it when nothing of this run
    // went out; -1 when none of it was heard.
    int64_t NextResumeAt(uint32_t serial, uint32_t next, int64_t nextNs = -1) const;
    // A pause right after a switch, while the end of the recording left was
    // still to be heard: its decoder is closed, so the sound written of it
    // after the last sample the card took is kept (as one packet of its own
    // bytes; false when none is), to go out again first at the resume.
    bool UnheardOfPrevious(playrules::PlayAudioPacket* packet, std::vector<uint8_t>* bytes) const;
    // Milliseconds written and not yet heard; false when the output cannot tell.
    bool QueuedMs(uint64_t* ms) const;
    // What of this run is still to be heard: the byte heard now and the
    // milliseconds left. False when nothing is (or the output cannot tell).
    bool LeftToHear(uint64_t* heard, uint64_t* leftMs) const;

private:
    struct Piece {
        uint32_t run;
        uint64_t start, end;
        uint32_t serial;
        int64_t pts;
    };
    static constexpr int kPieces = 64;
    // Cuts off what of the packet lies before *fromNs.
    static bool Cut(playrules::PlayAudioPacket* offer, int64_t* fromNs);
    const Piece& Back(int back) const { return m_pieces[(m_next - 1 - back + kPieces) % kPieces]; }

    // Copies of the last blocks of decoded sound written (their bytes, and
    // their records without pointers), oldest first from m_keptNext.
    struct Kept {
        playrules::PlayAudioPacket packet;
        std::vector<uint8_t> bytes;
    };
    static constexpr int kKept = 3;

    Query m_query;
    Kept m_kept[kKept];
    int m_keptNext = 0;
    Piece m_pieces[kPieces]{};
    int m_count = 0, m_next = 0;
    uint32_t m_fromSerial = 0;
    int64_t m_fromNs = -1;
    uint32_t m_nextSerial = 0;  // the next recording's serial, once its sound came
    int64_t m_nextFromNs = -1;
    uint32_t m_prevSerial = 0;
    int64_t m_prevLengthNs = 0;
};
