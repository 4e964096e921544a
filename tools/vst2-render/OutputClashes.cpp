// The outputs of a command line against its inputs and against each other.
#include "OutputClashes.h"

#include <sys/stat.h>
#include <unistd.h>

#include <climits>

namespace
{
// Where a path leads: an existing file by device and inode, or a file to be created by its
// folder's device and inode and its name.
struct SPlace
{
    bool bKnown = false; // false when the path cannot lead anywhere (a loop of links, ...)
    bool bExists = false;
    dev_t device = 0;
    ino_t inode = 0;
    std::string strName; // of a file to be created
};

std::string FolderOf(const std::string& path)
{
    const size_t slash = path.rfind('/');
    if (slash == std::string::npos) return ".";
    return slash == 0 ? "/" : path.substr(0, slash);
}

std::string NameOf(const std::string& path)
{
    const size_t slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

SPlace PlaceOf(const std::string& path)
{
    SPlace place;
    if (path.empty()) return place;
    struct stat status;
    if (stat(path.c_str(), &status) == 0)
    {
        place.bKnown = place.bExists = true;
        place.device = status.st_dev;
        place.inode = status.st_ino;
        return place;
    }
    // Not there (yet): follow the links of the last part, a dangling link to where it points.
    std::string target = path;
    for (int hops = 0; hops < 40; ++hops)
    {
        if (lstat(target.c_str(), &status) != 0 || !S_ISLNK(status.st_mode)) break;
        char link[PATH_MAX];
        const ssize_t length = readlink(target.c_str(), link, sizeof(link));
        if (length < 0 || static_cast<size_t>(length) >= sizeof(link)) return place;
        const std::string next(link, static_cast<size_t>(length));
        target = next[0] == '/' ? next : FolderOf(target) + "/" + next;
    }
    if (stat(FolderOf(target).c_str(), &status) != 0) return place;
    place.bKnown = true;
    place.device = status.st_dev;
    place.inode = status.st_ino;
    place.strName = NameOf(target);
    return place;
}

bool SamePlace(const SPlace& a, const SPlace& b)
{
    return a.bKnown && b.bKnown && a.bExists == b.bExists && a.device == b.device &&
           a.inode == b.inode && a.strName == b.strName;
}

struct SNamed
{
    std::string strPath;
    std::string strRole; // "the input X", "the output of X", ...
};
} // namespace

bool CheckOutputs(const SRenderOptions& options, const std::vector<SRenderJob>& jobs,
                  std::string& error)
{
    std::vector<SNamed> reads;
    auto read = [&](const std::string& path, const std::string& kind)
    {
        if (!path.empty()) reads.push_back({path, kind + path});
    };
    for (const SRenderJob& job : jobs)
    {
        read(job.strInput, "the input ");
        read(job.strMidi, "the MIDI file ");
    }
    for (const SPluginOptions& plugin : options.vctPlugins)
    {
        read(plugin.strPath, "the plug-in ");
        read(plugin.strFxp, "the preset ");
        read(plugin.strFxb, "the bank ");
        read(plugin.strState, "the state file ");
    }
    std::vector<SNamed> writes;
    for (const SRenderJob& job : jobs)
        writes.push_back(
            {job.strOutput,
             jobs.size() == 1
                 ? std::string("the output")
                 : "the output of " + (job.strInput.empty() ? job.strMidi : job.strInput)});
    for (const SRenderJob& job : jobs)
        if (!job.strMidiOut.empty())
            writes.push_back(
                {job.strMidiOut, jobs.size() == 1
                                     ? std::string("the --midi-out file")
                                     : "the --midi-out file of " +
                                           (job.strInput.empty() ? job.strMidi : job.strInput)});
    if (!options.strJson.empty()) writes.push_back({options.strJson, "the --json report"});

    std::vector<SPlace> readPlaces, writePlaces;
    for (const SNamed& named : reads)
        readPlaces.push_back(PlaceOf(named.strPath));
    for (const SNamed& named : writes)
        writePlaces.push_back(PlaceOf(named.strPath));
    for (size_t w = 0; w < writes.size(); ++w)
    {
        const std::string is = writes[w].strPath + ": " + writes[w].strRole + " is ";
        for (size_t r = 0; r < reads.size(); ++r)
            if (SamePlace(writePlaces[w], readPlaces[r]))
                return (error = is + reads[r].strRole), false;
        for (size_t o = 0; o < w; ++o)
            if (SamePlace(writePlaces[w], writePlaces[o]))
                return (error = is + "also " + writes[o].strRole), false;
    }
    return true;
}
