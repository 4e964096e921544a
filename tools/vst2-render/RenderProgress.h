// vst2-render's progress bar on stderr while a file renders.
#pragma once

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <string>

// A progress bar on stderr, redrawn at most ten times a second and erased at the end.
class CProgress
{
public:
    // `content` is the frame count the bar treats as 100%; frames beyond it are shown as tail.
    // `rate` turns frames into seconds for the speed.
    CProgress(bool on, const std::string& name, int64_t content, double rate)
        : m_bOn(on), m_strName(name), m_lContent(content), m_dRate(rate)
    {
    }
    ~CProgress()
    {
        // Only a bar that was drawn is erased, so a quiet render sends no escape codes to stderr.
        if (m_bOn && m_bDrawn) fputs("\r\033[K", stderr);
    }
    // A copy would erase the terminal line a second time when it is destroyed.
    CProgress(const CProgress&) = delete;
    CProgress& operator=(const CProgress&) = delete;

    void Update(int64_t frames, double cpuSeconds)
    {
        if (!m_bOn) return;
        const auto now = std::chrono::steady_clock::now();
        // The first call always draws, since m_Last holds no real time until then.
        if (m_bDrawn && now - m_Last < std::chrono::milliseconds(100)) return;
        m_Last = now;
        m_bDrawn = true;
        // Capped at 1 because the tail runs past the content; without any content the bar is full
        // from the start.
        const double share =
            m_lContent > 0 ? std::min(1.0, double(frames) / double(m_lContent)) : 1;
        // The precision cuts the 30 signs and the width pads them: a share of 0.5 prints 15 signs
        // and 15 spaces.
        const int filled = static_cast<int>(share * 30);
        // Seconds of audio per CPU second: 441000 frames at 44100 Hz in 2 CPU seconds give 5.0x.
        const double speed = cpuSeconds > 0 ? double(frames) / m_dRate / cpuSeconds : 0;
        fprintf(stderr, "\r\033[K%s [%-30.*s] %3.0f%% %lld frames%s %.1fx real time",
                m_strName.c_str(), filled, "==============================", share * 100,
                static_cast<long long>(frames), frames > m_lContent ? " (tail)" : "", speed);
        fflush(stderr);
    }

private:
    bool m_bOn;
    bool m_bDrawn = false;
    std::string m_strName;
    int64_t m_lContent;
    double m_dRate;
    std::chrono::steady_clock::time_point m_Last;
};
