/*
 * Matches the candidates on disk with the findings of the old cache and has the rest examined in
 * one batch. Results are placed by index: vctFound has a place per candidate, and toExamine, slots
 * and hashes grow side by side, so that answer k finds its way back. The merged list then goes to
 * UpdateCache. Without an executable examiner Scan returns before the cache is read.
 */
#include "Scanner.h"

#include "ExamineProcesses.h"
#include "ScanCache.h"
#include "ScanFolders.h"

#include <unistd.h>

#include <chrono>
#include <ctime>
#include <map>

namespace nuv
{
namespace
{
// A steady clock, so that setting the system time during a scan does not distort the duration.
double Now()
{
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

struct SCandidate
{
    std::string strPath;
    long long llSize = 0, llModified = 0;
    bool bStamped = false;
};
} // namespace

// sysconf gives -1 when it cannot tell; a count outside 1 to 1023 becomes one job.
int DefaultScanJobs()
{
    const long processors = sysconf(_SC_NPROCESSORS_ONLN);
    return processors > 0 && processors < 1024 ? static_cast<int>(processors) : 1;
}

SScanOutcome Scan(const SScanSettings& settings)
{
    SScanOutcome outcome;
    const double start = Now();
    if (settings.vctExaminer.empty() || access(settings.vctExaminer[0].c_str(), X_OK) != 0)
    {
        outcome.strError = "no examining program" +
                           (settings.vctExaminer.empty() ? "" : ": " + settings.vctExaminer[0]);
        return outcome;
    }
    const std::string cachePath =
        settings.strCache.empty() ? DefaultCachePath() : AbsolutePath(settings.strCache);
    std::vector<std::string> folders =
        settings.vctFolders.empty() ? DefaultScanFolders() : settings.vctFolders;
    for (std::string& folder : folders)
        folder = AbsolutePath(folder);

    std::vector<SScanEntry> cached;
    ReadCache(cachePath, cached, outcome.strNote);
    std::map<std::string, const SScanEntry*> byPath;
    // The map points into cached, which must not grow or shrink from here on. When a path occurs
    // twice, the later entry wins.
    for (const SScanEntry& entry : cached)
        byPath[entry.strPath] = &entry;

    // Each candidate: its entry from the cache when unchanged, else a place to examine.
    std::vector<SCandidate> candidates;
    for (const std::string& path : FindCandidates(folders))
    {
        SCandidate candidate;
        candidate.strPath = path;
        // The stamp is taken before the examination, so a file replaced meanwhile is stored with
        // its old size and time and normally fails to match at the next scan.
        candidate.bStamped = CandidateStamp(path, candidate.llSize, candidate.llModified);
        candidates.push_back(candidate);
    }
    outcome.vctFound.resize(candidates.size());
    std::vector<std::string> toExamine;
    std::vector<size_t> slots;
    std::vector<uint64_t> hashes;
    for (size_t i = 0; i < candidates.size(); ++i)
    {
        const SCandidate& c = candidates[i];
        const auto at = byPath.find(c.strPath);
        const SScanEntry* old = at == byPath.end() ? nullptr : at->second;
        if (old && !settings.bRescan && c.bStamped && old->llSize == c.llSize &&
            old->llModified == c.llModified)
        {
            outcome.vctFound[i] = *old;
            ++outcome.lFromCache;
            continue;
        }
        // Computed for a new candidate too, since the hash is stored with its finding; without a
        // stamp it stays 0.
        uint64_t hash = 0;
        const bool hashed = c.bStamped && CandidateHash(c.strPath, hash);
        if (old && !settings.bRescan && hashed && old->llSize == c.llSize && old->ullHash == hash)
        {
            // Touched or copied with new times, the same bytes: the old finding holds.
            outcome.vctFound[i] = *old;
            // With the new time stored, the next scan can match by stamp and need not read the
            // content again.
            outcome.vctFound[i].llModified = c.llModified;
            ++outcome.lFromCache;
            ++outcome.lRehashed;
            continue;
        }
        toExamine.push_back(c.strPath);
        slots.push_back(i);
        hashes.push_back(hash);
    }

    SExamineSettings examine;
    examine.vctCommand = settings.vctExaminer;
    examine.iJobs = settings.iJobs > 0 ? settings.iJobs : DefaultScanJobs();
    examine.dSeconds = settings.dSeconds;
    const std::vector<SScanEntry> examined = ExamineInChildren(toExamine, examine, nullptr);
    const long long now = static_cast<long long>(time(nullptr));
    for (size_t k = 0; k < examined.size(); ++k)
    {
        // The answers are taken to be in the order of toExamine. Path, size, time and hash are set
        // from this process, whatever the answer holds.
        SScanEntry entry = examined[k];
        const SCandidate& c = candidates[slots[k]];
        entry.strPath = c.strPath;
        entry.llSize = c.llSize;
        entry.llModified = c.llModified;
        entry.ullHash = hashes[k];
        entry.llScannedAt = now;
        outcome.vctFound[slots[k]] = entry;
    }
    outcome.lExamined = static_cast<long>(examined.size());
    outcome.bOk =
        UpdateCache(cachePath, outcome.vctFound, folders, outcome.vctCache, outcome.strError);
    outcome.dSeconds = Now() - start;
    return outcome;
}
} // namespace nuv
