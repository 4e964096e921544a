// The tempo map of a render: tempo and time signature changes at frames, and the musical
// position (quarter notes, bar start) of any frame, derived from the frame alone so that every
// sub-block's transport record comes from the one frame counter and nothing drifts.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace nuv
{
class CTempoMap
{
public:
    // The musical position of one frame.
    struct SPosition
    {
        double tempo;       // quarter notes a minute
        double ppq;         // quarter notes since frame 0
        double barStartPpq; // the position of the bar the frame lies in
        int numerator;
        int denominator;
    };

    // 120 bpm in 4/4 from frame 0, at `sampleRate`.
    void Clear(double sampleRate);
    // Room for this many changes of each kind without allocating.
    void Reserve(size_t count);

    // From `frame` on: `bpm` (positive); a later change at the same frame replaces it.
    bool AddTempo(int64_t frame, double bpm);
    // From `frame` on: the signature, whose first bar starts there.
    bool AddSignature(int64_t frame, int numerator, int denominator);

    SPosition At(int64_t frame) const;
    // The first frame after `frame` where the tempo or signature changes, or INT64_MAX.
    int64_t NextChangeAfter(int64_t frame) const;

private:
    struct STempo
    {
        int64_t frame;
        double bpm;
        double ppq; // the position at `frame`
    };
    struct SSignature
    {
        int64_t frame;
        int numerator;
        int denominator;
        double ppq; // the position at `frame`: where its bars are counted from
    };

    double PpqAt(int64_t frame) const;
    void Recompute();

    double m_sampleRate = 44100.0;
    std::vector<STempo> m_tempi;          // by frame; the first at frame 0
    std::vector<SSignature> m_signatures; // by frame; the first at frame 0
};
} // namespace nuv
