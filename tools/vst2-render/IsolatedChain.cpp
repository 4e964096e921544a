// The plug-ins of a render under --isolate: the chain in one worker, or each in a worker of its
// own.
#include "IsolatedChain.h"

#include <algorithm>
#include <string>
#include <vector>

namespace
{
// The options that read a file: each read by the library in the worker.
bool LoadFiles(nuv::CIsolatedPlugin& plugin, const SPluginOptions& options, std::string& error)
{
    // The order matters: a bank replaces every program, so it goes first, the program is then
    // picked from it, and the preset lands on the program that is current.
    if (!options.strFxb.empty() && !plugin.LoadBank(options.strFxb.c_str()))
        return (error = options.strFxb + ": " + plugin.GetError()), false;
    if (options.lProgram >= 0)
    {
        // Asked only after any bank is in. Programs count from 0, so a plug-in with 16 takes 0 to
        // 15; a negative option means that none was given.
        const long programs = plugin.GetNumPrograms();
        if (options.lProgram >= programs)
            return (error = "--program " + std::to_string(options.lProgram) + ": the plug-in has " +
                            std::to_string(programs) + " programs"),
                   false;
        if (!plugin.SetProgram(options.lProgram)) return (error = plugin.GetError()), false;
    }
    if (!options.strFxp.empty() && !plugin.LoadPreset(options.strFxp.c_str()))
        return (error = options.strFxp + ": " + plugin.GetError()), false;
    return true;
}

// Asks the worker for the texts of one parameter after another. A name's position in `names` is
// its parameter index, which resolving a key relies on; one failed answer ends the whole setup.
bool ParameterNames(nuv::CIsolatedPlugin& plugin, std::vector<std::string>& names,
                    std::string& error)
{
    names.clear();
    for (long i = 0; i < plugin.GetNumParameters(); ++i)
    {
        nuv::iso::SParameterTexts texts{};
        if (!plugin.GetParameterTexts(i, texts)) return (error = plugin.GetError()), false;
        names.emplace_back(texts.name);
    }
    return true;
}

// Resolves the keys against names fetched from the worker and sends each --param value there
// through the lambda, while --automate points only go into `changes`.
bool ApplyParameters(nuv::CIsolatedPlugin& plugin, const SPluginOptions& options,
                     std::vector<SParameterChange>& changes, std::string& error)
{
    // Without either option no names are fetched, which spares a call to the plug-in for each
    // parameter.
    if (options.vctParams.empty() && options.vctAutomations.empty()) return true;
    std::vector<std::string> names;
    if (!ParameterNames(plugin, names, error)) return false;
    return ApplyParameterOptions(
        options, names,
        [&plugin](long index, float value, std::string& failure)
        {
            // The reason has to be copied into `failure`, as the false alone says nothing about
            // the cause.
            if (plugin.SetParameter(index, value)) return true;
            failure = plugin.GetError();
            return false;
        },
        changes, error);
}
} // namespace

bool LoadIsolatedPlugin(const SPluginOptions& options, double rate, long block,
                        std::unique_ptr<nuv::CIsolatedPlugin>& plugin,
                        std::vector<SParameterChange>& changes, std::string& error)
{
    changes.clear();
    // Refused before `plugin` is touched, so no worker object is made for it.
    if (!options.strState.empty())
        return (error = "--state is read in this process and cannot be used with --isolate "
                        "(use --fxp or --fxb)"),
               false;
    // The caller owns the object from here on, also when a step below fails.
    plugin.reset(new nuv::CIsolatedPlugin);
    // DPF-built plug-ins learn the rate once, as they are opened at load.
    plugin->SetLoadSampleRate(rate);
    plugin->SetLoadShellPlugin(options.strShellPlugin);
    if (!plugin->Load(options.strPath.c_str()))
        return (error = std::string("does not load: ") + plugin->GetError()), false;
    if (!plugin->Initialize(rate, block, true))
        return (error = std::string("does not initialise: ") + plugin->GetError()), false;
    // Files come before parameters, since a bank or preset loaded later would overwrite the values
    // set; the && stops at the first failure with its reason in `error`.
    return LoadFiles(*plugin, options, error) && ApplyParameters(*plugin, options, changes, error);
}

bool IsolatesAsOneChain(const SRenderOptions& options)
{
    // A chain's worker loads its members by path alone and reports the MIDI output of its last
    // member only: a shell's plug-in, or every plug-in's MIDI for a file, needs a worker each.
    if (options.vctPlugins.size() < 2 || !options.strMidiOut.empty()) return false;
    // A negative lInputs means no --io. One plug-in with --io or a shell name is enough to rule
    // out the shared worker for the whole chain.
    for (const SPluginOptions& plugin : options.vctPlugins)
        if (plugin.lInputs >= 0 || !plugin.strShellPlugin.empty()) return false;
    return true;
}

bool LoadIsolatedChain(const std::vector<SPluginOptions>& plugins, double rate, long block,
                       std::unique_ptr<nuv::CIsolatedPlugin>& chain,
                       std::vector<std::vector<SParameterChange>>& changes, size_t& failed,
                       std::string& error)
{
    // One slot per plug-in, in chain order; a plug-in without --automate keeps an empty one.
    changes.assign(plugins.size(), {});
    failed = 0;
    std::vector<std::string> paths;
    // The whole list is checked before the chain is made, so a --state on the third plug-in
    // returns with `failed` at 2 and nothing loaded.
    for (size_t i = 0; i < plugins.size(); ++i)
    {
        if (!plugins[i].strState.empty())
            return (failed = i),
                   (error = "--state is read in this process and cannot be used with --isolate "
                            "(use --fxp or --fxb)"),
                   false;
        paths.push_back(plugins[i].strPath);
    }
    chain.reset(new nuv::CIsolatedPlugin);
    chain->SetLoadSampleRate(rate);
    // Takes the member a failure concerns from the chain. A negative number becomes 0, since
    // casting -1 to size_t would give a huge index.
    const auto member = [&chain, &failed]
    { failed = size_t(std::max(chain->GetNamedMember(), 0L)); };
    if (!chain->LoadChain(paths))
        return member(), (error = std::string("does not load: ") + chain->GetError()), false;
    if (!chain->Initialize(rate, block, true))
        return member(), (error = std::string("does not initialise: ") + chain->GetError()), false;
    // LoadFiles and ApplyParameters act on the selected member, so each round selects first.
    // `failed` is set ahead of the calls so that every return names this plug-in; after success it
    // merely holds the last index.
    for (size_t i = 0; i < plugins.size(); ++i)
    {
        failed = i;
        if (!chain->SelectMember(static_cast<long>(i))) return (error = chain->GetError()), false;
        if (!LoadFiles(*chain, plugins[i], error) ||
            !ApplyParameters(*chain, plugins[i], changes[i], error))
            return false;
    }
    return true;
}
