// The scanner in Python: a scan of the plug-in folders into the shared cache, the cache's
// entries, the lookup of a plug-in by name or unique ID, and the examination of one file that a
// scan's child process runs. Entries go to Python as dicts; nuvhost/_scan.py makes objects.
#include "Bindings.h"
#include "GilRelease.h"

#include "Examine.h"
#include "ExamineProcesses.h"
#include "PluginLookup.h"
#include "ScanCache.h"
#include "ScanFolders.h"
#include "Scanner.h"

#include <pybind11/stl.h>

namespace py = pybind11;

namespace nuvpy
{
namespace
{
// Builds the dict for one cache entry, which the scan, the cache listing and the lookup's
// candidates share through EntryList. It creates Python objects, so the GIL must be held. The keys
// are what the Python side reads, so renaming one here breaks its readers.
py::dict EntryDict(const nuv::SScanEntry& e)
{
    py::dict d;
    d["path"] = e.strPath;
    d["status"] = nuv::StatusWord(e.eStatus);
    d["reason"] = e.strReason;
    // A plug-in's texts are bytes of no known encoding: invalid UTF-8 is replaced, not raised.
    auto text = [](const std::string& s)
    {
        // PyUnicode_DecodeUTF8 returns a new reference, which steal takes over; borrowing it would
        // add a second count and leak the string. The length is passed along, so a zero byte
        // inside a text does not cut it short.
        return py::reinterpret_steal<py::object>(
            PyUnicode_DecodeUTF8(s.data(), static_cast<Py_ssize_t>(s.size()), "replace"));
    };
    d["name"] = text(e.strName);
    d["vendor"] = text(e.strVendor);
    d["product"] = text(e.strProduct);
    d["unique_id"] = e.uiUniqueId;
    d["version"] = e.lVersion;
    d["category"] = nuv::CategoryWord(e.lCategory);
    d["is_instrument"] = e.bInstrument;
    d["num_inputs"] = e.lInputs;
    d["num_outputs"] = e.lOutputs;
    d["midi_inputs"] = e.lMidiInputs;
    d["midi_outputs"] = e.lMidiOutputs;
    d["num_parameters"] = e.lParameters;
    d["num_programs"] = e.lPrograms;
    d["has_editor"] = e.bEditor;
    d["latency"] = e.lLatency;
    // Each shell child becomes an (id, name) tuple, in the entry's order; an entry without
    // children gets an empty list, so the key is there for every entry.
    py::list shell;
    for (const nuv::SShellChild& child : e.vctShellChildren)
        shell.append(py::make_tuple(child.uiId, text(child.strName)));
    d["shell_plugins"] = shell;
    d["size"] = e.llSize;
    d["modified_ns"] = e.llModified;
    d["hash"] = e.ullHash;
    d["seconds"] = e.dSeconds;
    return d;
}

py::list EntryList(const std::vector<nuv::SScanEntry>& entries)
{
    py::list list;
    for (const nuv::SScanEntry& e : entries)
        list.append(EntryDict(e));
    return list;
}

// Packs the arguments into the settings, scans, and turns the outcome into a dict. An outcome that
// is not ok is not raised here: the caller has to look at "ok" and "error", and the found entries
// and counts are filled in either way.
py::dict Scan(const std::vector<std::string>& folders, const std::string& cache,
              const std::vector<std::string>& examiner, int jobs, double seconds, bool rescan)
{
    nuv::SScanSettings settings;
    settings.vctFolders = folders;
    settings.strCache = cache;
    settings.vctExaminer = examiner;
    settings.iJobs = jobs;
    settings.dSeconds = seconds;
    settings.bRescan = rescan;
    nuv::SScanOutcome outcome;
    {
        // The arguments are already C++ strings and vectors, so the scan touches no Python object
        // while other Python threads run. The inner scope ends the release before the dicts below
        // are built, which needs the GIL again; `outcome` is declared outside it to survive that.
        CGilRelease release;
        outcome = nuv::Scan(settings);
    }
    py::dict result;
    result["ok"] = outcome.bOk;
    result["error"] = outcome.strError;
    result["note"] = outcome.strNote;
    result["found"] = EntryList(outcome.vctFound);
    result["examined"] = outcome.lExamined;
    result["from_cache"] = outcome.lFromCache;
    result["seconds"] = outcome.dSeconds;
    return result;
}

py::list CachedEntries(const std::string& cache)
{
    std::vector<nuv::SScanEntry> entries;
    std::string note;
    // An empty path stands for the default cache. When the read fails, pybind11 turns the
    // exception into a RuntimeError carrying the note; after a successful read the note is
    // dropped.
    if (!nuv::ReadCache(cache.empty() ? nuv::DefaultCachePath() : cache, entries, note))
        throw std::runtime_error(note);
    return EntryList(entries);
}

// What a plug-in argument names: {"result": "found" | "not_found" | "ambiguous" | "in_shell",
// "path", "message", "candidates", "shell_id" (in_shell: the sub-plug-in's ID)}.
py::dict Lookup(const std::string& text, const std::string& cache)
{
    std::vector<nuv::SScanEntry> entries;
    std::string note;
    if (!nuv::ReadCache(cache.empty() ? nuv::DefaultCachePath() : cache, entries, note))
        throw std::runtime_error(note);
    // Not found and ambiguous are ordinary results with a message, not exceptions; in this
    // function only a cache that cannot be read raises.
    const nuv::SLookup lookup = nuv::FindPlugin(entries, text);
    // Indexed by the numeric value of eResult, so the words must stay in the order of its
    // enumerators: value 2 gives "ambiguous". A new enumerator needs its word here, or the index
    // runs past the array.
    static const char* const kWords[] = {"found", "not_found", "ambiguous", "in_shell"};
    py::dict result;
    result["result"] = kWords[static_cast<int>(lookup.eResult)];
    result["path"] = lookup.strPath;
    result["message"] = lookup.strMessage;
    result["candidates"] = EntryList(lookup.vctCandidates);
    result["shell_id"] = lookup.uiShellId;
    return result;
}
} // namespace

void DefineScan(py::module_& module)
{
    // No argument has a default, so Python must pass all six; "none" is said with an empty list of
    // folders or an empty cache path.
    module.def("scan", &Scan, py::arg("folders"), py::arg("cache"), py::arg("examiner"),
               py::arg("jobs"), py::arg("seconds"), py::arg("rescan"),
               "Scans the folders (none: the default ones) into the cache (empty: the default "
               "one), each file examined by `examiner` + [path] in a child process. The GIL is "
               "released meanwhile.");
    module.def("cached_entries", &CachedEntries, py::arg("cache"),
               "The entries of the cache (empty: the default one), as dicts.");
    module.def("lookup", &Lookup, py::arg("text"), py::arg("cache"),
               "The plug-in that a name or unique ID names in the cache.");
    module.def("looks_like_path", &nuv::LooksLikePath, py::arg("text"),
               "Whether a plug-in argument is a path rather than a name.");
    module.def("default_cache_path", &nuv::DefaultCachePath, "The cache file used by default.");
    module.def("default_scan_folders", &nuv::DefaultScanFolders,
               "The folders a scan walks when none is named.");
    // The lambda fixes the descriptor, so Python passes only the path. The entry line goes out on
    // that descriptor and not as the return value, which is the status the child should exit with.
    module.def(
        "examine_to_fd",
        [](const std::string& path)
        { return nuv::ExamineToDescriptor(path, nuv::kExamineReportFd); },
        py::arg("path"),
        "A scan's child: examines the file and writes its entry line on descriptor 3; the exit "
        "status.");
}
} // namespace nuvpy
