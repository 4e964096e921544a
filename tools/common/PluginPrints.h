// Keeps what plug-ins print apart from a tool's own output. Plug-in code writes to the
// process's standard output and error (descriptors 1 and 2) as it likes; while a CPluginPrints
// is active both lead into a pipe, and every line that arrives there is written to the tool's
// standard error with the name of the plug-in it came from: "[amsynth] ...". The tool itself
// writes through Out() and Err(), which lead where standard output and error led before.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdio>
#include <mutex>
#include <string>
#include <thread>

class CPluginPrints
{
public:
    CPluginPrints() = default;
    ~CPluginPrints();
    CPluginPrints(const CPluginPrints&) = delete;
    CPluginPrints& operator=(const CPluginPrints&) = delete;

    // Takes descriptors 1 and 2 over; false with the reason when it could not, and then Out()
    // and Err() are stdout and stderr.
    bool Begin(std::string& error);
    // The name the lines printed from now on are attributed to.
    void SetSource(const std::string& name);
    // Puts descriptors 1 and 2 back and writes out what is left; also done on destruction,
    // which closes Out() and Err() too.
    void End();

    FILE* Out() const { return m_pOut ? m_pOut : stdout; }
    FILE* Err() const { return m_pErr ? m_pErr : stderr; }

private:
    void Forward();
    void WriteLine(const std::string& line);
    void Take(std::string& pending);

    FILE* m_pOut = nullptr;
    FILE* m_pErr = nullptr;
    int m_iSavedOut = -1;
    int m_iSavedErr = -1;
    int m_iReadFd = -1;
    std::thread m_thread;
    std::mutex m_mutex;
    std::string m_strSource;
    std::atomic<bool> m_bStop{false};
    // SetSource waits until the reader has taken everything written before it: a marker sent
    // through the pipe, counted when the reader meets it.
    std::condition_variable m_synced;
    long m_lSyncSent = 0;
    long m_lSyncSeen = 0;
};
