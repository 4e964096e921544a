/*
 * Carries out the scanner's part of the command line. Options are gathered one by one into an
 * SScanCommand, and RunScanCommand then either scans the folders or lists the cache; both ways end
 * in the same table or JSON entries. Results go to stdout and messages to stderr, so JSON output
 * stays parseable. A scan and the lookup of plug-in names both get this program itself, with
 * --scan-one, as the command that examines a file. The exit status is 0 only when the work and the
 * writing of the output both succeeded.
 */
#include "ScanCommands.h"

#include "Examine.h"
#include "ExamineProcesses.h"
#include "JsonWriter.h"
#include "OwnExecutable.h"
#include "PluginLookup.h"
#include "ScanCache.h"
#include "ScanEntry.h"
#include "Scanner.h"
#include "Vst2Abi.h"

#include <cerrno>
#include <cstdio>
#include <cstring>

namespace
{
using nuv::SScanEntry;

// Takes the ID's bytes from the highest down, with a dot for each one outside printable ASCII:
// 0x41624331 gives "AbC1", 0x00416243 gives ".AbC".
std::string FourChars(uint32_t id)
{
    std::string text;
    for (int shift = 24; shift >= 0; shift -= 8)
    {
        const unsigned char c = static_cast<unsigned char>(id >> shift);
        text += c >= 32 && c < 127 ? static_cast<char>(c) : '.';
    }
    return text;
}

// A plug-in's text for a table cell: control characters shown as spaces, cut to `width`.
std::string Cell(const std::string& text, size_t width)
{
    std::string cell;
    for (char c : text)
        cell += static_cast<unsigned char>(c) < 32 ? ' ' : c;
    if (cell.size() <= width) return cell;
    // Cut at the start of a character, not inside one of UTF-8's several bytes.
    size_t cut = width - 1;
    // Widths count bytes, and `width` must be at least 1. For 30, the cut starts at byte 29 and
    // moves back while it points at a continuation byte: with a two-byte character at 28 and 29 it
    // ends at 28, and the "~" makes 29 bytes.
    while (cut > 0 && (static_cast<unsigned char>(cell[cut]) & 0xC0) == 0x80)
        --cut;
    return cell.substr(0, cut) + "~";
}

const char* Kind(const SScanEntry& e)
{
    // The category is tested first, so a shell that is also marked as an instrument is shown as a
    // shell.
    if (e.lCategory == kPlugCategShell) return "shell";
    return e.bInstrument ? "instrument" : "effect";
}

void PrintTable(FILE* out, const std::vector<SScanEntry>& entries)
{
    fprintf(out, "%-8s %-6s %-10s %-7s %-5s %-30s %-20s %s\n", "STATUS", "ID", "KIND", "AUDIO",
            "MIDI", "NAME", "VENDOR", "PATH");
    for (const SScanEntry& e : entries)
    {
        if (e.Blocked())
        {
            // A blocklisted entry shows dashes in place of its plug-in data and gets a second line
            // with the reason. The path comes last in the row and uncut, so its length cannot
            // shift another column.
            fprintf(out, "%-8s %-6s %-10s %-7s %-5s %-30s %-20s %s\n", nuv::StatusWord(e.eStatus),
                    "-", "-", "-", "-", "(blocklisted)", "-", e.strPath.c_str());
            fprintf(out, "         why: %s\n", Cell(e.strReason, 300).c_str());
            continue;
        }
        const std::string audio = std::to_string(e.lInputs) + ">" + std::to_string(e.lOutputs);
        const std::string midi =
            std::to_string(e.lMidiInputs) + ">" + std::to_string(e.lMidiOutputs);
        fprintf(out, "%-8s %-6s %-10s %-7s %-5s %-30s %-20s %s\n", "ok",
                FourChars(e.uiUniqueId).c_str(), Kind(e), audio.c_str(), midi.c_str(),
                Cell(e.strName, 30).c_str(), Cell(e.strVendor, 20).c_str(), e.strPath.c_str());
        // A shell's row is followed by one indented row for each plug-in inside it, with the ID
        // under the ID column.
        for (const nuv::SShellChild& child : e.vctShellChildren)
            fprintf(out, "         %-6s %-10s %-7s %-5s %s\n", FourChars(child.uiId).c_str(),
                    "in shell", "", "", Cell(child.strName, 60).c_str());
    }
}

void WriteEntry(CJsonWriter& json, const SScanEntry& e)
{
    // Sixteen hex digits and the terminating zero. The hash is written as text because many JSON
    // readers keep numbers as doubles, which are exact only up to 2^53; a hash of 255 becomes
    // "00000000000000ff".
    char hash[17];
    snprintf(hash, sizeof(hash), "%016llx", static_cast<unsigned long long>(e.ullHash));
    json.BeginObject();
    json.Field("path", e.strPath);
    json.Field("status", nuv::StatusWord(e.eStatus));
    json.Field("blocklisted", e.Blocked());
    // "reason" is the one field that depends on the entry; the others are written for blocklisted
    // files too, so readers can rely on their presence.
    if (e.Blocked()) json.Field("reason", e.strReason);
    json.Field("name", e.strName);
    json.Field("vendor", e.strVendor);
    json.Field("product", e.strProduct);
    json.Field("unique_id", static_cast<long>(e.uiUniqueId));
    json.Field("unique_id_text", FourChars(e.uiUniqueId));
    json.Field("version", e.lVersion);
    json.Field("category", nuv::CategoryWord(e.lCategory));
    json.Field("is_instrument", e.bInstrument);
    json.Field("inputs", e.lInputs);
    json.Field("outputs", e.lOutputs);
    json.Field("midi_inputs", e.lMidiInputs);
    json.Field("midi_outputs", e.lMidiOutputs);
    json.Field("parameters", e.lParameters);
    json.Field("programs", e.lPrograms);
    json.Field("editor", e.bEditor);
    json.Field("latency", e.lLatency);
    json.Key("shell_plugins");
    json.BeginArray();
    for (const nuv::SShellChild& child : e.vctShellChildren)
    {
        json.BeginObject();
        json.Field("unique_id", static_cast<long>(child.uiId));
        json.Field("name", child.strName);
        json.EndObject();
    }
    json.EndArray();
    json.Field("size", static_cast<long>(e.llSize));
    json.Field("modified_ns", static_cast<long>(e.llModified));
    json.Field("hash", hash);
    json.Field("seconds", e.dSeconds);
    json.Field("scanned_at", static_cast<long>(e.llScannedAt));
    json.EndObject();
}

long Blocked(const std::vector<SScanEntry>& entries)
{
    long count = 0;
    for (const SScanEntry& e : entries)
        count += e.Blocked() ? 1 : 0;
    return count;
}

// The command line that examines one file in a child process: this executable again, with the
// option that leads to RunScanOne.
std::vector<std::string> Examiner(const char* argv0)
{
    return {OwnExecutable(argv0), "--scan-one"};
}

int Finish(FILE* out, int status)
{
    // Output to stdout is buffered, so a full disk may show only at the flush; ferror also catches
    // writes that failed earlier. Either failure replaces `status` with 1, so a truncated listing
    // is not reported as success.
    if (fflush(out) == 0 && !ferror(out)) return status;
    fprintf(stderr, "vst2-info: cannot write the output: %s\n", strerror(errno));
    return 1;
}

int RunList(const SScanCommand& command, bool json)
{
    const std::string cache = command.strCache.empty() ? nuv::DefaultCachePath() : command.strCache;
    std::vector<SScanEntry> entries;
    std::string note;
    // The note has two roles: when reading fails it is the error and ends the command, otherwise
    // it is a remark and the list is still printed.
    if (!nuv::ReadCache(cache, entries, note))
    {
        fprintf(stderr, "vst2-info: %s\n", note.c_str());
        return 1;
    }
    if (!note.empty()) fprintf(stderr, "vst2-info: %s\n", note.c_str());
    if (json)
    {
        CJsonWriter writer;
        writer.BeginObject();
        writer.Field("tool", "vst2-info");
        writer.Field("version", NUV_VERSION);
        writer.Field("cache", cache);
        writer.Key("plugins");
        writer.BeginArray();
        for (const SScanEntry& e : entries)
            WriteEntry(writer, e);
        writer.EndArray();
        writer.EndObject();
        fputs((writer.Text() + "\n").c_str(), stdout);
        return Finish(stdout, 0);
    }
    PrintTable(stdout, entries);
    printf("%zu files in %s, %ld blocklisted\n", entries.size(), cache.c_str(), Blocked(entries));
    return Finish(stdout, 0);
}
} // namespace

bool IsScanOption(const std::string& arg, bool& takesValue)
{
    takesValue = arg == "--cache";
    return takesValue || arg == "--scan" || arg == "--rescan" || arg == "--list" ||
           arg == "--scan-one";
}

bool TakeScanOption(const std::string& arg, const char* value, SScanCommand& command)
{
    if (arg == "--cache")
    {
        // Both a missing value and an empty one are refused, since an empty strCache stands for
        // the default cache.
        if (!value || !*value) return false;
        command.strCache = value;
    }
    if (arg == "--scan") command.bScan = true;
    // Sets bScan as well, because WantsScanCommand and RunScanCommand look only at that flag to
    // choose a scan.
    if (arg == "--rescan") command.bScan = command.bRescan = true;
    if (arg == "--list") command.bList = true;
    if (arg == "--scan-one") command.bScanOne = true;
    return true;
}

bool WantsScanCommand(const SScanCommand& command)
{
    // bScanOne is not looked at here, so the caller has to test it separately.
    return command.bScan || command.bList;
}

int RunScanCommand(const SScanCommand& command, const std::vector<std::string>& folders, bool json,
                   const char* argv0)
{
    // A scan takes precedence: with both --scan and --list given, only the scan runs, and its own
    // output shows the entries.
    if (!command.bScan) return RunList(command, json);
    nuv::SScanSettings settings;
    settings.vctFolders = folders;
    settings.strCache = command.strCache;
    settings.vctExaminer = Examiner(argv0);
    settings.iJobs = static_cast<int>(command.lJobs);
    settings.dSeconds = command.dSeconds;
    settings.bRescan = command.bRescan;
    const nuv::SScanOutcome outcome = nuv::Scan(settings);
    if (!outcome.strNote.empty()) fprintf(stderr, "vst2-info: %s\n", outcome.strNote.c_str());
    // Only bOk decides the status here; blocklisted files do not change it. After a failed scan
    // the entries found are still printed, and the status stays 1.
    const int status = outcome.bOk ? 0 : 1;
    if (!outcome.bOk) fprintf(stderr, "vst2-info: %s\n", outcome.strError.c_str());
    const long blocked = Blocked(outcome.vctFound);
    if (json)
    {
        CJsonWriter writer;
        writer.BeginObject();
        writer.Field("tool", "vst2-info");
        writer.Field("version", NUV_VERSION);
        writer.Field("cache",
                     command.strCache.empty() ? nuv::DefaultCachePath() : command.strCache);
        writer.Field("files", static_cast<long>(outcome.vctFound.size()));
        writer.Field("examined", outcome.lExamined);
        writer.Field("from_cache", outcome.lFromCache);
        writer.Field("rehashed", outcome.lRehashed);
        writer.Field("blocklisted", blocked);
        writer.Field("seconds", outcome.dSeconds);
        writer.Key("plugins");
        writer.BeginArray();
        for (const SScanEntry& e : outcome.vctFound)
            WriteEntry(writer, e);
        writer.EndArray();
        writer.EndObject();
        fputs((writer.Text() + "\n").c_str(), stdout);
        return Finish(stdout, status);
    }
    PrintTable(stdout, outcome.vctFound);
    printf("%zu files: %ld examined, %ld from the cache, %ld blocklisted; %.2f s\n",
           outcome.vctFound.size(), outcome.lExamined, outcome.lFromCache, blocked,
           outcome.dSeconds);
    return Finish(stdout, status);
}

int RunScanOne(const std::vector<std::string>& paths)
{
    // The child takes exactly one file and answers 2 otherwise. Its report goes to a descriptor of
    // its own, so anything a plug-in prints to stdout does not mix with it.
    if (paths.size() != 1) return 2;
    return nuv::ExamineToDescriptor(paths[0], nuv::kExamineReportFd);
}

bool ResolvePluginArguments(std::vector<std::string>& paths, std::vector<std::string>& shellPlugins,
                            const SScanCommand& command, const char* argv0)
{
    nuv::SResolveSettings settings;
    settings.strCache = command.strCache;
    settings.vctExaminer = Examiner(argv0);
    settings.iJobs = static_cast<int>(command.lJobs);
    settings.dSeconds = command.dSeconds;
    settings.fnScanning = [](const std::string& line)
    { fprintf(stderr, "vst2-info: %s\n", line.c_str()); };
    // Sized before the loop, so that both lists share their indices and the pointer passed for
    // each element stays valid. Earlier contents are dropped.
    shellPlugins.assign(paths.size(), std::string());
    for (size_t i = 0; i < paths.size(); ++i)
    {
        std::string resolved, error;
        if (!nuv::ResolvePlugin(paths[i], settings, resolved, error, &shellPlugins[i]))
        {
            fprintf(stderr, "vst2-info: %s\n", error.c_str());
            return false;
        }
        // Replaced in place: when a later argument fails, the ones before it already hold their
        // resolved paths.
        paths[i] = resolved;
    }
    return true;
}
