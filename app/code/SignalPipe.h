// The end signals (SIGTERM, SIGINT, SIGHUP) as ordinary events of the main thread. The handler
// does nothing but write the signal's number to a pipe, which is all a signal handler may
// safely do; the main run loop watches the pipe's reading end and turns what it reads into a
// terminate request, made once the application has finished launching.
#pragma once

#include <csignal>
#include <cstddef>

namespace signalpipe
{
// The signals that end the application through its quit handshake.
constexpr int kEndSignals[] = {SIGTERM, SIGINT, SIGHUP};

// Holds the end signals back (pending, not lost) in the calling thread, and in every thread it
// starts afterwards, until UnblockEndSignals.
bool BlockEndSignals();
bool UnblockEndSignals();

// Creates the pipe once (both ends close-on-exec and non-blocking) and installs the handler for
// every end signal, replacing whatever handler was there. Safe to call again: the pipe stays,
// the handler is put back where something else replaced it. False when the pipe or a handler
// could not be set up.
bool Install();
// Whether every end signal still goes to our handler.
bool Installed();
// The pipe's reading end, or -1 before Install.
int ReadEnd();
// Reads what has arrived on the pipe without waiting: the number of signals taken; the last
// one's number in `lastSignal` (untouched when none).
size_t Drain(int& lastSignal);
} // namespace signalpipe

// When a signal's terminate request is made: at once while the application runs, and only once
// it has finished launching for a signal that came during the launch. Requests are not counted:
// any number of signals before the launch ends give one request.
class CSignalQuitGate
{
public:
    // A signal was read from the pipe: true when the request is to be made now.
    bool OnSignal();
    // The application has finished launching: true when a signal is waiting for it.
    bool OnLaunched();
    bool Launched() const { return m_bLaunched; }

private:
    bool m_bLaunched = false;
    bool m_bPending = false;
};
