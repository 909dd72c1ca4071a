/*
 * Maps the sound output's byte counts back to media time, and drops sound that an earlier run
 * already played. Before a packet goes out, Trim shortens or refuses it; once the output has taken
 * it, Written asks for the output's total and records which bytes of the run belong to which
 * recording and time. HeardNow looks the heard byte up in those records, and the clock and resume
 * methods turn its answer into a place in the recording they are asked about.
 */
#include "sdk/AVICtx/play/SoundClock.h"

#include <algorithm>

using playrules::PlayAudioPacket;

bool SoundClock::Trim(PlayAudioPacket* offer) {
    if (m_nextFromNs >= 0 && offer->openSerial != m_fromSerial && !IsPrevious(offer->openSerial)) {
        // The first other recording whose sound comes is the next one.
        if (m_nextSerial == 0) m_nextSerial = offer->openSerial;
        if (offer->openSerial == m_nextSerial) return Cut(offer, &m_nextFromNs);
    }
    // Packets of a recording that has no limit set pass unchanged.
    if (m_fromNs < 0 || offer->openSerial != m_fromSerial) return true;
    return Cut(offer, &m_fromNs);
}

bool SoundClock::Cut(PlayAudioPacket* offer, int64_t* fromNs) {
    const uint32_t fb = playrules::PcmFrameBytes(offer->formatId);
    if (fb == 0 || offer->sampleRate == 0) {
        *fromNs = -1;  // blocks that cannot be cut: played whole
        return true;
    }
    // With a limit of 1.2 s, a packet covering 1.0 to 1.5 s loses its first 0.2 s and then starts
    // at 1.2 s; one ending at 1.2 s is refused whole.
    const int64_t end = offer->pts + playrules::PcmBytesToNs(offer->length, fb, offer->sampleRate);
    if (end <= *fromNs) return false;  // heard before the pause
    if (offer->pts < *fromNs) {
        uint64_t cut = playrules::PcmNsToBytes(*fromNs - offer->pts, fb, offer->sampleRate);
        // Keeps the unsigned length from wrapping below zero.
        cut = std::min<uint64_t>(cut, offer->length);
        if (offer->data) offer->data += cut;
        offer->length -= static_cast<uint32_t>(cut);
        offer->pts += playrules::PcmBytesToNs(cut, fb, offer->sampleRate);
        offer->userData = nullptr;  // its mark went out with the heard part
        offer->userDataLength = 0;
    }
    return true;
}

// Call this after the output took the packet: the piece ends at the output's written total, which
// must already include it.
void SoundClock::Written(const PlayAudioPacket& offered) {
    if (!offered.data) return;  // nothing was written
    playrules::SoundPosition pos;
    if (!m_query(&pos)) return;
    uint64_t start = 0;
    // Pieces of one run join end to end: if the last ended at byte 4000 and 6000 are now written,
    // this one is 4000 to 6000. A new run starts again at 0.
    if (m_count > 0 && Back(0).run == pos.run) start = Back(0).end;
    if (start > pos.written) start = pos.written;
    m_pieces[m_next] = Piece{pos.run, start, pos.written, offered.openSerial, offered.pts};
    m_next = (m_next + 1) % kPieces;
    if (m_count < kPieces) m_count++;
    if (playrules::PcmFrameBytes(offered.formatId) == 0 || offered.sampleRate == 0) return;
    Kept& k = m_kept[m_keptNext];
    k.packet = offered;
    // The copy outlives the packet, so it keeps no pointers; its sound is in bytes.
    k.packet.data = nullptr;
    k.packet.userData = nullptr;
    k.packet.userDataLength = 0;
    k.packet.decoder = nullptr;
    k.bytes.assign(offered.data, offered.data + offered.length);
    m_keptNext = (m_keptNext + 1) % kKept;
}

bool SoundClock::UnheardOfPrevious(PlayAudioPacket* packet, std::vector<uint8_t>* bytes) const {
    Heard h;
    if (m_prevSerial == 0 || !HeardNow(&h, true) || h.all || h.serial != m_prevSerial) return false;
    bytes->clear();
    for (int i = 0; i < kKept; ++i) {
        // m_keptNext is the slot overwritten next, so counting from it goes oldest first; slots
        // not yet filled are empty.
        const Kept& k = m_kept[(m_keptNext + i) % kKept];
        if (k.bytes.empty() || k.packet.openSerial != m_prevSerial) continue;
        const uint32_t fb = playrules::PcmFrameBytes(k.packet.formatId);
        const int64_t end = k.packet.pts + playrules::PcmBytesToNs(k.bytes.size(), fb, k.packet.sampleRate);
        if (end <= h.ns) continue;
        uint64_t cut = 0;
        if (k.packet.pts < h.ns)
            cut = std::min<uint64_t>(playrules::PcmNsToBytes(h.ns - k.packet.pts, fb, k.packet.sampleRate), k.bytes.size());
        // The first block with unheard sound supplies the record, later ones just add bytes. Heard
        // up to 10.3 s, blocks 9-10, 10-11 and 11-12 s give one packet at 10.3 s, 1.7 s long.
        if (bytes->empty()) {
            *packet = k.packet;
            packet->pts = k.packet.pts + playrules::PcmBytesToNs(cut, fb, k.packet.sampleRate);
        }
        bytes->insert(bytes->end(), k.bytes.begin() + static_cast<long>(cut), k.bytes.end());
    }
    if (bytes->empty()) return false;
    packet->length = static_cast<uint32_t>(bytes->size());
    return true;
}

bool SoundClock::HeardNow(Heard* h, bool taken) const {
    if (m_count == 0) return false;
    playrules::SoundPosition pos;
    if (!m_query(&pos) || pos.bytesPerSec == 0) return false;
    // The sample after the last one the card took, less what it took while
    // muted (silent: not heard).
    if (taken) pos.heard = std::min(pos.taken, pos.audible);
    const Piece& last = Back(0);
    // Byte positions of another run say nothing about this one.
    if (last.run != pos.run) return false;
    auto ns = [&](uint64_t bytes) {
        // The product passes 64 bits beyond about 18 GB, hence the wider type.
        return static_cast<int64_t>(static_cast<unsigned __int128>(bytes) * 1000000000u / pos.bytesPerSec);
    };
    h->queued = pos.written > pos.heard ? pos.written - pos.heard : 0;
    if (pos.heard >= last.end) {
        h->all = true;
        h->serial = last.serial;
        h->ns = last.pts + ns(last.end - last.start);
        return true;
    }
    // Newest first, so the first piece starting at or before the heard byte holds it. At 16000
    // bytes a second, byte 40000 in a piece that starts at byte 32000 and 5 s is 5.5 s.
    for (int i = 0; i < m_count; ++i) {
        const Piece& p = Back(i);
        if (p.run != pos.run) break;
        if (pos.heard >= p.start) {
            h->all = false;
            h->serial = p.serial;
            h->ns = p.pts + ns(pos.heard - p.start);
            return true;
        }
    }
    // The heard byte lies before the oldest piece still in the ring.
    return false;
}

bool SoundClock::HeardOnClock(uint32_t cur, uint32_t next, int64_t curLengthNs, int64_t* ns) const {
    Heard h;
    if (!HeardNow(&h) || h.all) return false;
    // The previous recording's end comes out negative on cur's clock: 59.8 s of 60 s is -0.2 s.
    // The next one's sound counts on past cur's length.
    if (h.serial == cur) *ns = h.ns;
    else if (IsPrevious(h.serial)) *ns = h.ns - m_prevLengthNs;
    else if (h.serial == next) *ns = h.ns + curLengthNs;
    else return false;
    return true;
}

int64_t SoundClock::ResumeAt(uint32_t serial, uint32_t next, int64_t lengthNs) const {
    // What the card holds is still heard as playback stops.
    Heard h;
    if (!HeardNow(&h, true)) {
        // Paused again before any sound of this run went out: the sound is
        // still where the last pause left it, or, once play moved on to
        // the next recording, where that one's was left.
        if (m_fromNs >= 0 && m_fromSerial == serial) return m_fromNs;
        // Until Trim has met the next recording's sound its serial is unknown; serial is then
        // taken for it if the recording this run started with is now the previous one.
        const bool isNext = serial != m_fromSerial && (serial == m_nextSerial || (m_nextSerial == 0 && IsPrevious(m_fromSerial)));
        return m_nextFromNs >= 0 && isNext ? m_nextFromNs : -1;
    }
    if (h.serial == serial) return h.ns;
    if (h.serial == m_prevSerial) return 0;  // the last one's end was still playing
    if (next != 0 && next != serial && h.serial == next) return lengthNs;
    return -1;
}

int64_t SoundClock::ResumeLater(uint32_t serial, int64_t resumeNs, uint32_t next, int64_t lengthNs) const {
    Heard h;
    if (resumeNs < 0 || !HeardNow(&h, true)) return resumeNs;
    // The place only moves forward, and an unknown one (-1) stays unknown.
    if (h.serial == serial && h.ns > resumeNs) return h.ns;
    if (next != 0 && next != serial && h.serial == next) return std::max(resumeNs, lengthNs);
    return resumeNs;
}

int64_t SoundClock::NextResumeAt(uint32_t serial, uint32_t next, int64_t nextNs) const {
    Heard h;
    // Without a heard position, the limit left by the last pause counts only while serial is still
    // the recording the run started with.
    if (!HeardNow(&h, true)) return serial == m_fromSerial ? std::max(nextNs, m_nextFromNs) : nextNs;
    if (next != 0 && next != serial && h.serial == next) return std::max(nextNs, h.ns);
    return nextNs;
}

bool SoundClock::QueuedMs(uint64_t* ms) const {
    playrules::SoundPosition pos;
    // Refusing written below heard keeps the unsigned difference from wrapping.
    if (!m_query(&pos) || pos.bytesPerSec == 0 || pos.written < pos.heard) return false;
    *ms = (pos.written - pos.heard) * 1000 / pos.bytesPerSec;
    return true;
}

bool SoundClock::LeftToHear(uint64_t* heard, uint64_t* leftMs) const {
    if (m_count == 0) return false;
    playrules::SoundPosition pos;
    // Unlike QueuedMs, this needs a recorded piece from the output's current run.
    if (!m_query(&pos) || pos.run != Back(0).run || pos.heard >= pos.written || pos.bytesPerSec == 0) return false;
    *heard = pos.heard;
    *leftMs = (pos.written - pos.heard) * 1000 / pos.bytesPerSec;
    return true;
}
