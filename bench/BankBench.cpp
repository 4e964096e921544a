// Writing and reading a bank of 128 programs of 512 parameters, side by side with a plain
// fwrite and fread of the same number of bytes.
#include "ProbeControl.h"
#include "Vst2Host.h"
#include "Vst2Plugin.h"

#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dlfcn.h>
#include <fcntl.h>
#include <memory>
#include <stdexcept>
#include <string>
#include <unistd.h>

namespace
{
constexpr int kPrograms = 128;
constexpr int kParameters = 512;

// The probe with 128 programs of 512 parameters, each holding values of its own, and a file
// path of this process.
class CBankSetup
{
public:
    static CBankSetup& Get()
    {
        static CBankSetup* setup = new CBankSetup(); // kept to the exit
        return *setup;
    }

    // Keeps the probe from recording: its call list stays full, so each call costs a count.
    void Quiet() { m_pState->droppedCalls = 0; }

    CVst2Plugin* m_pPlugin;
    std::string m_sBankPath, m_sPlainPath;
    long m_lBankSize;

private:
    CBankSetup() : m_pPlugin(nullptr), m_lBankSize(0)
    {
        void* handle = dlopen(NUV_PROBE_PATH, RTLD_NOW | RTLD_LOCAL);
        if (!handle) throw std::runtime_error("cannot open the probe");
        auto control = reinterpret_cast<ProbeControlProc>(dlsym(handle, "ProbeControl"));
        if (!control) throw std::runtime_error("the probe has no ProbeControl");
        m_pState = control();
        memset(m_pState, 0, sizeof(*m_pState));
        ProbeScript& s = m_pState->script;
        s.numPrograms = kPrograms;
        s.numParams = kParameters;
        s.numOutputs = 2;
        s.flags = effFlagsCanReplacing;
        s.uniqueID = 0x42616e6b; // 'Bank'
        s.version = 1;
        s.writeTexts = 1;
        for (int p = 0; p < 16; ++p)
            snprintf(s.programNames[p], sizeof(s.programNames[p]), "P%d", p);

        std::string path = NUV_PROBE_PATH;
        m_pPlugin = m_Host.LoadPlugin(&path[0]);
        if (!m_pPlugin) throw std::runtime_error("the probe does not load");
        for (long p = 0; p < kPrograms; ++p)
        {
            m_pPlugin->SetProgram(p);
            for (long i = 0; i < kParameters; ++i)
                m_pPlugin->SetParameter(i,
                                        static_cast<float>((p * kParameters + i) % 997) / 997.0f);
        }
        m_pPlugin->SetProgram(0);
        m_pState->numCalls = static_cast<int>(sizeof(m_pState->calls) / sizeof(m_pState->calls[0]));

        const std::string stem = "/tmp/nuv-bench-" + std::to_string(static_cast<long>(getpid()));
        m_sBankPath = stem + ".fxb";
        m_sPlainPath = stem + ".bin";
        atexit(
            []
            {
                remove(Get().m_sBankPath.c_str());
                remove(Get().m_sPlainPath.c_str());
            });
        m_lBankSize = m_pPlugin->GetBankSize();
    }

    ProbeState* m_pState;
    CVst2Host m_Host;
};

// The least a plug-in without chunks can be: values in an array, programs by number, no names.
// It shows what the library itself costs, apart from the probe's bookkeeping.
class CBarePlugin
{
public:
    static CBarePlugin& Get()
    {
        static CBarePlugin* bare = new CBarePlugin(); // kept to the exit
        return *bare;
    }

    CVst2Plugin m_Plugin;
    std::string m_sBankPath;

private:
    CBarePlugin() : m_Effect{}, m_iProgram(0), m_Values(new float[kPrograms * kParameters])
    {
        for (int i = 0; i < kPrograms * kParameters; ++i)
            m_Values[i] = static_cast<float>(i % 997) / 997.0f;
        m_Effect.magic = kEffectMagic;
        m_Effect.dispatcher = &Dispatcher;
        m_Effect.setParameter = &SetParameter;
        m_Effect.getParameter = &GetParameter;
        m_Effect.numPrograms = kPrograms;
        m_Effect.numParams = kParameters;
        m_Effect.uniqueID = 0x42617265; // 'Bare'
        m_Effect.object = this;
        m_Plugin.m_pEffect = &m_Effect;
        m_sBankPath = "/tmp/nuv-bench-bare-" + std::to_string(static_cast<long>(getpid())) + ".fxb";
        atexit([] { remove(Get().m_sBankPath.c_str()); });
    }

    static CBarePlugin* Of(AEffect* effect) { return static_cast<CBarePlugin*>(effect->object); }
    static VstIntPtr Dispatcher(AEffect* effect, VstInt32 opcode, VstInt32, VstIntPtr value,
                                void* ptr, float)
    {
        CBarePlugin* bare = Of(effect);
        if (opcode == effGetProgram) return bare->m_iProgram;
        if (opcode == effSetProgram && value >= 0 && value < kPrograms)
            bare->m_iProgram = static_cast<int>(value);
        if (opcode == effGetProgramNameIndexed && ptr) static_cast<char*>(ptr)[0] = 0;
        return 0;
    }
    static void SetParameter(AEffect* effect, VstInt32 index, float value)
    {
        CBarePlugin* bare = Of(effect);
        if (index >= 0 && index < kParameters)
            bare->m_Values[bare->m_iProgram * kParameters + index] = value;
    }
    static float GetParameter(AEffect* effect, VstInt32 index)
    {
        CBarePlugin* bare = Of(effect);
        return index >= 0 && index < kParameters
                   ? bare->m_Values[bare->m_iProgram * kParameters + index]
                   : 0.0f;
    }

    AEffect m_Effect;
    int m_iProgram;
    std::unique_ptr<float[]> m_Values;
};

void BM_WriteBankBarePlugin(benchmark::State& state)
{
    CBarePlugin& bare = CBarePlugin::Get();
    for (auto _ : state)
        if (!bare.m_Plugin.WriteBank(&bare.m_sBankPath[0])) state.SkipWithError("WriteBank failed");
    state.SetBytesProcessed(state.iterations() * bare.m_Plugin.GetBankSize());
}

void BM_ReadBankBarePlugin(benchmark::State& state)
{
    CBarePlugin& bare = CBarePlugin::Get();
    if (!bare.m_Plugin.WriteBank(&bare.m_sBankPath[0])) state.SkipWithError("no bank");
    for (auto _ : state)
        if (!bare.m_Plugin.ReadBank(&bare.m_sBankPath[0])) state.SkipWithError("ReadBank failed");
    state.SetBytesProcessed(state.iterations() * bare.m_Plugin.GetBankSize());
}

// The floor of a bank read into the bare plug-in: what the format requires of any reader, with
// nothing else. The file read into a buffer made beforehand, then for each program the switch
// to it and one setParameter call per value (taken from the file in its byte order), and the
// switch back: 129 program switches and 65,536 setParameter calls. The library adds its checks
// of the header and of each program, the program names and the buffer it reads the file into.
void BM_ReadBankFloorBarePlugin(benchmark::State& state)
{
    CBarePlugin& bare = CBarePlugin::Get();
    CVst2Plugin& plugin = bare.m_Plugin;
    if (!plugin.WriteBank(&bare.m_sBankPath[0])) state.SkipWithError("no bank");
    const size_t size = static_cast<size_t>(plugin.GetBankSize());
    const long bankHeader = plugin.GetBankHeaderSize();
    const long presetHeader = plugin.GetPresetHeaderSize();
    const long presetSize = plugin.GetPresetSize();
    std::unique_ptr<char[]> bytes(new char[size]());
    AEffect* effect = plugin.m_pEffect;
    for (auto _ : state)
    {
        FILE* file = fopen(bare.m_sBankPath.c_str(), "rb");
        if (!file || fread(bytes.get(), 1, size, file) != size) state.SkipWithError("fread failed");
        if (file) fclose(file);
        const VstIntPtr current = effect->dispatcher(effect, effGetProgram, 0, 0, nullptr, 0.0f);
        for (long p = 0; p < kPrograms; ++p)
        {
            effect->dispatcher(effect, effSetProgram, 0, p, nullptr, 0.0f);
            const char* values = bytes.get() + bankHeader + p * presetSize + presetHeader;
            for (long i = 0; i < kParameters; ++i)
            {
                uint32_t stored;
                memcpy(&stored, values + 4 * i, sizeof(stored));
                stored = __builtin_bswap32(stored); // the files are big-endian
                float value;
                memcpy(&value, &stored, sizeof(value));
                effect->setParameter(effect, static_cast<VstInt32>(i), value);
            }
        }
        effect->dispatcher(effect, effSetProgram, 0, current, nullptr, 0.0f);
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(state.iterations() * static_cast<long>(size));
}

void BM_WriteBank(benchmark::State& state)
{
    CBankSetup& setup = CBankSetup::Get();
    for (auto _ : state)
    {
        setup.Quiet();
        if (!setup.m_pPlugin->WriteBank(&setup.m_sBankPath[0]))
            state.SkipWithError("WriteBank failed");
    }
    state.SetBytesProcessed(state.iterations() * setup.m_lBankSize);
}

void BM_PlainFwrite(benchmark::State& state)
{
    CBankSetup& setup = CBankSetup::Get();
    const size_t size = static_cast<size_t>(setup.m_lBankSize);
    std::unique_ptr<char[]> bytes(new char[size]());
    for (auto _ : state)
    {
        FILE* file = fopen(setup.m_sPlainPath.c_str(), "wb");
        if (!file || fwrite(bytes.get(), 1, size, file) != size)
            state.SkipWithError("fwrite failed");
        if (file) fclose(file);
    }
    state.SetBytesProcessed(state.iterations() * setup.m_lBankSize);
}

// What a durable replacement of the file costs without the bank: the bytes written with fwrite
// into a new file beside it, flushed and synced to disk, closed and renamed over it, and its
// folder synced. These are the steps WriteBank's save takes, so that the comparison shows what
// the bank adds to them.
void BM_PlainFwriteSyncRename(benchmark::State& state)
{
    CBankSetup& setup = CBankSetup::Get();
    const size_t size = static_cast<size_t>(setup.m_lBankSize);
    std::unique_ptr<char[]> bytes(new char[size]());
    const std::string temporary = setup.m_sPlainPath + ".tmp";
    for (auto _ : state)
    {
        FILE* file = fopen(temporary.c_str(), "wb");
        bool written = file && fwrite(bytes.get(), 1, size, file) == size && fflush(file) == 0 &&
                       fsync(fileno(file)) == 0;
        if (file && fclose(file) != 0) written = false;
        written = written && rename(temporary.c_str(), setup.m_sPlainPath.c_str()) == 0;
        const int folder = open("/tmp", O_RDONLY | O_CLOEXEC);
        written = written && folder >= 0 && fsync(folder) == 0;
        if (folder >= 0) close(folder);
        if (!written) state.SkipWithError("the durable fwrite failed");
    }
    state.SetBytesProcessed(state.iterations() * setup.m_lBankSize);
}

void BM_ReadBank(benchmark::State& state)
{
    CBankSetup& setup = CBankSetup::Get();
    if (!setup.m_pPlugin->WriteBank(&setup.m_sBankPath[0])) state.SkipWithError("no bank");
    for (auto _ : state)
    {
        setup.Quiet();
        if (!setup.m_pPlugin->ReadBank(&setup.m_sBankPath[0]))
            state.SkipWithError("ReadBank failed");
    }
    state.SetBytesProcessed(state.iterations() * setup.m_lBankSize);
}

void BM_PlainFread(benchmark::State& state)
{
    CBankSetup& setup = CBankSetup::Get();
    const size_t size = static_cast<size_t>(setup.m_lBankSize);
    std::unique_ptr<char[]> bytes(new char[size]());
    FILE* out = fopen(setup.m_sPlainPath.c_str(), "wb");
    if (!out || fwrite(bytes.get(), 1, size, out) != size) state.SkipWithError("no file");
    if (out) fclose(out);
    for (auto _ : state)
    {
        FILE* file = fopen(setup.m_sPlainPath.c_str(), "rb");
        if (!file || fread(bytes.get(), 1, size, file) != size) state.SkipWithError("fread failed");
        if (file) fclose(file);
        benchmark::DoNotOptimize(bytes.get());
    }
    state.SetBytesProcessed(state.iterations() * setup.m_lBankSize);
}
} // namespace

BENCHMARK(BM_WriteBank)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_WriteBankBarePlugin)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_PlainFwrite)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_PlainFwriteSyncRename)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_ReadBank)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_ReadBankBarePlugin)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_ReadBankFloorBarePlugin)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_PlainFread)->Unit(benchmark::kMicrosecond);

BENCHMARK_MAIN();
