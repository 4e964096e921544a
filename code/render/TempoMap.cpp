/*
 * Turns a frame number into a musical position using two lists sorted by frame, one of tempo
 * changes and one of signature changes. Entries store the quarter-note position at their own
 * frame, so a lookup is a binary search and one multiplication. Clear has to come first: it puts
 * an entry at frame 0 into both lists, and the lookups step back to the entry before the one they
 * find. Adding a change keeps the order and then recomputes the stored positions.
 */
#include "TempoMap.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace nuv
{
void CTempoMap::Clear(double sampleRate)
{
    m_sampleRate = sampleRate > 0.0 ? sampleRate : 44100.0;
    m_tempi.clear();
    m_signatures.clear();
    m_tempi.push_back({0, 120.0, 0.0});
    m_signatures.push_back({0, 4, 4, 0.0});
}

void CTempoMap::Reserve(size_t count)
{
    // One more than asked for, to hold the entry Clear puts at frame 0.
    m_tempi.reserve(count + 1);
    m_signatures.reserve(count + 1);
}

bool CTempoMap::AddTempo(int64_t frame, double bpm)
{
    // Written as a negated comparison so that NaN is refused as well.
    if (!(bpm > 0.0) || !std::isfinite(bpm) || frame < 0) return false;
    auto at = std::lower_bound(m_tempi.begin(), m_tempi.end(), frame,
                               [](const STempo& t, int64_t f) { return t.frame < f; });
    if (at != m_tempi.end() && at->frame == frame)
        at->bpm = bpm;
    else
        m_tempi.insert(at, {frame, bpm, 0.0});
    Recompute();
    return true;
}

bool CTempoMap::AddSignature(int64_t frame, int numerator, int denominator)
{
    if (numerator <= 0 || denominator <= 0 || frame < 0) return false;
    auto at = std::lower_bound(m_signatures.begin(), m_signatures.end(), frame,
                               [](const SSignature& s, int64_t f) { return s.frame < f; });
    if (at != m_signatures.end() && at->frame == frame)
    {
        at->numerator = numerator;
        at->denominator = denominator;
    }
    else
    {
        m_signatures.insert(at, {frame, numerator, denominator, 0.0});
    }
    Recompute();
    return true;
}

void CTempoMap::Recompute()
{
    // The first entry keeps position 0. At 120 bpm and 44100 Hz, a change at frame 44100 lies at
    // 44100 * 120 / (60 * 44100) = 2 quarter notes. Signatures follow in a second loop because
    // PpqAt reads the finished tempo positions.
    for (size_t i = 1; i < m_tempi.size(); ++i)
    {
        const STempo& before = m_tempi[i - 1];
        m_tempi[i].ppq = before.ppq + static_cast<double>(m_tempi[i].frame - before.frame) *
                                          before.bpm / (60.0 * m_sampleRate);
    }
    for (SSignature& signature : m_signatures)
        signature.ppq = PpqAt(signature.frame);
}

double CTempoMap::PpqAt(int64_t frame) const
{
    auto after = std::upper_bound(m_tempi.begin(), m_tempi.end(), frame,
                                  [](int64_t f, const STempo& t) { return f < t.frame; });
    const STempo& tempo = *(after - 1); // the first entry lies at frame 0
    return tempo.ppq + static_cast<double>(frame - tempo.frame) * tempo.bpm / (60.0 * m_sampleRate);
}

CTempoMap::SPosition CTempoMap::At(int64_t frame) const
{
    auto tempo = std::upper_bound(m_tempi.begin(), m_tempi.end(), frame,
                                  [](int64_t f, const STempo& t) { return f < t.frame; }) -
                 1;
    auto signature = std::upper_bound(m_signatures.begin(), m_signatures.end(), frame,
                                      [](int64_t f, const SSignature& s) { return f < s.frame; }) -
                     1;
    SPosition position;
    position.tempo = tempo->bpm;
    position.ppq =
        tempo->ppq + static_cast<double>(frame - tempo->frame) * tempo->bpm / (60.0 * m_sampleRate);
    position.numerator = signature->numerator;
    position.denominator = signature->denominator;
    // In quarter notes: 4 for 4/4, 3 for 6/8. At position 5 in 4/4 counted from 0, one whole bar
    // has passed and the bar starts at 4.
    const double barLength = 4.0 * signature->numerator / signature->denominator;
    // A small allowance, so that a frame on a bar line is not counted in the bar before it
    // through rounding.
    const double bars = std::floor((position.ppq - signature->ppq) / barLength + 1e-9);
    position.barStartPpq = signature->ppq + bars * barLength;
    return position;
}

// A change at `frame` itself is not returned, so a sub-block that ends at the result has at least
// one frame.
int64_t CTempoMap::NextChangeAfter(int64_t frame) const
{
    int64_t next = std::numeric_limits<int64_t>::max();
    auto tempo = std::upper_bound(m_tempi.begin(), m_tempi.end(), frame,
                                  [](int64_t f, const STempo& t) { return f < t.frame; });
    if (tempo != m_tempi.end()) next = tempo->frame;
    auto signature = std::upper_bound(m_signatures.begin(), m_signatures.end(), frame,
                                      [](int64_t f, const SSignature& s) { return f < s.frame; });
    if (signature != m_signatures.end()) next = std::min(next, signature->frame);
    return next;
}
} // namespace nuv
