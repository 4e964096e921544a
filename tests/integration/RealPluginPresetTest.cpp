// Presets, banks and state files of Debian's plug-ins: what one instance writes, a fresh instance
// reads back to the same parameter values or the same chunk bytes.
#include "FileFixture.h"
#include "Vst2Host.h"
#include "Vst2Plugin.h"

#include <gtest/gtest.h>

#include <memory>
#include <ostream>
#include <string>
#include <vector>

using nuvtest::Bytes;
using nuvtest::TempDir;

namespace
{
// Plug-ins without chunks from dpf-plugins-vst, and amsynth, which has chunks.
const char* const kWithoutChunks[] = {"/usr/lib/vst/MVerb-vst.so", "/usr/lib/vst/3BandEQ-vst.so",
                                      "/usr/lib/vst/Kars-vst.so", "/usr/lib/vst/MaGigaverb-vst.so"};
const char kWithChunks[] = "/usr/lib/vst/amsynth_vst.so";

CVst2Plugin* LoadReal(CVst2Host& host, const char* path)
{
    std::string copy = path;
    return host.LoadPlugin(&copy[0]);
}

std::vector<float> Values(CVst2Plugin* plugin)
{
    std::vector<float> values;
    for (long i = 0; i < plugin->GetNumParameters(); ++i)
        values.push_back(plugin->GetParameter(i));
    return values;
}

// Moves every parameter away from its default, each to a value of its own, and gives back what
// the plug-in then reports (it may round to its own steps).
std::vector<float> MoveParameters(CVst2Plugin* plugin, float shift)
{
    const long n = plugin->GetNumParameters();
    for (long i = 0; i < n; ++i)
        plugin->SetParameter(i,
                             shift + 0.5f * static_cast<float>(i + 1) / static_cast<float>(n + 1));
    return Values(plugin);
}

void ExpectSameValues(const std::vector<float>& read, const std::vector<float>& written,
                      const std::string& what)
{
    ASSERT_EQ(read.size(), written.size()) << what;
    for (size_t i = 0; i < read.size(); ++i)
        EXPECT_NEAR(read[i], written[i], 1e-6f) << what << " parameter " << i;
}

Bytes ChunkBytes(const void* chunk, long size)
{
    if (!chunk || size <= 0) return {};
    const unsigned char* bytes = static_cast<const unsigned char*>(chunk);
    return Bytes(bytes, bytes + size);
}

// The program chunk, copied before the plug-in is asked anything else.
Bytes ProgramChunk(CVst2Plugin* plugin)
{
    long size = 0;
    const void* chunk = plugin->GetState(size);
    return ChunkBytes(chunk, size);
}
} // namespace

TEST(RealPluginPresets, WithoutChunksPresetBankAndStateRoundTrip)
{
    int tested = 0;
    for (const char* path : kWithoutChunks)
    {
        if (!nuvtest::FileExists(path)) continue;
        CVst2Host host;
        TempDir dir;
        CVst2Plugin* source = LoadReal(host, path);
        ASSERT_NE(source, nullptr) << path;
        ASSERT_FALSE(source->GotChunk()) << path;
        ASSERT_GT(source->GetNumParameters(), 0) << path;
        ++tested;

        const std::vector<float> preset = MoveParameters(source, 0.1f);
        char* fxp = dir.Path("real.fxp");
        ASSERT_EQ(source->SavePreset(fxp, nullptr), source->GetPresetSize()) << path;
        CVst2Plugin* presetReader = LoadReal(host, path);
        ASSERT_TRUE(presetReader->ReadPreset(fxp, nullptr, 0)) << path;
        ExpectSameValues(Values(presetReader), preset, std::string(path) + " fxp");

        const std::vector<float> bank = MoveParameters(source, 0.3f);
        char* fxb = dir.Path("real.fxb");
        ASSERT_TRUE(source->WriteBank(fxb)) << path;
        CVst2Plugin* bankReader = LoadReal(host, path);
        ASSERT_TRUE(bankReader->ReadBank(fxb)) << path;
        ExpectSameValues(Values(bankReader), bank, std::string(path) + " fxb");
        EXPECT_EQ(bankReader->GetProgram(), source->GetProgram()) << path;

        const std::vector<float> state = MoveParameters(source, 0.2f);
        char* stateFile = dir.Path("real.state");
        ASSERT_TRUE(source->StateToFile(stateFile)) << path;
        EXPECT_EQ(static_cast<long>(nuvtest::ReadBytes(stateFile).size()),
                  nuv::kStateHeaderSize + 4 * source->GetNumParameters())
            << path;
        CVst2Plugin* stateReader = LoadReal(host, path);
        EXPECT_TRUE(stateReader->FileToState(stateFile)) << stateReader->GetStateFileError();
        ExpectSameValues(Values(stateReader), state, std::string(path) + " state");

        // Another plug-in's preset is refused and changes nothing.
        const char* other = path == kWithoutChunks[0] ? kWithoutChunks[1] : kWithoutChunks[0];
        if (nuvtest::FileExists(other))
        {
            CVst2Plugin* stranger = LoadReal(host, other);
            ASSERT_NE(stranger, nullptr) << other;
            const std::vector<float> before = Values(stranger);
            EXPECT_FALSE(stranger->ReadPreset(fxp, nullptr, 0)) << other;
            EXPECT_EQ(Values(stranger), before) << other;
        }
    }
    if (tested == 0) GTEST_SKIP() << "dpf-plugins-vst is not installed";
}

TEST(RealPluginPresets, WithChunksPresetBankAndStateRoundTrip)
{
    if (!nuvtest::FileExists(kWithChunks)) GTEST_SKIP() << "amsynth is not installed";
    CVst2Host host;
    TempDir dir;
    CVst2Plugin* source = LoadReal(host, kWithChunks);
    ASSERT_NE(source, nullptr);
    ASSERT_TRUE(source->GotChunk());
    // A factory program: amsynth reads a preset without a name back differently.
    source->SetProgram(5);

    MoveParameters(source, 0.1f);
    const Bytes program = ProgramChunk(source);
    ASSERT_FALSE(program.empty());
    char* fxp = dir.Path("amsynth.fxp");
    ASSERT_EQ(source->SavePreset(fxp, nullptr), 60 + static_cast<long>(program.size()));
    CVst2Plugin* presetReader = LoadReal(host, kWithChunks);
    ASSERT_NE(ProgramChunk(presetReader), program); // a fresh instance holds something else
    ASSERT_TRUE(presetReader->ReadPreset(fxp, nullptr, 0));
    EXPECT_EQ(ProgramChunk(presetReader), program);

    MoveParameters(source, 0.3f);
    const void* sourceBank = source->GetChunk();
    const Bytes bank = ChunkBytes(sourceBank, source->m_lChunkSize);
    const long bankSize = static_cast<long>(bank.size());
    ASSERT_FALSE(bank.empty());
    char* fxb = dir.Path("amsynth.fxb");
    ASSERT_TRUE(source->WriteBank(fxb));
    EXPECT_EQ(static_cast<long>(nuvtest::ReadBytes(fxb).size()), 160 + bankSize);
    CVst2Plugin* bankReader = LoadReal(host, kWithChunks);
    ASSERT_TRUE(bankReader->ReadBank(fxb));
    const void* readBank = bankReader->GetChunk();
    EXPECT_EQ(ChunkBytes(readBank, bankReader->m_lChunkSize), bank);

    MoveParameters(source, 0.2f);
    const Bytes state = ProgramChunk(source);
    char* stateFile = dir.Path("amsynth.state");
    ASSERT_TRUE(source->StateToFile(stateFile));
    EXPECT_EQ(nuvtest::ReadBytes(stateFile).size(), nuv::kStateHeaderSize + state.size());
    CVst2Plugin* stateReader = LoadReal(host, kWithChunks);
    EXPECT_TRUE(stateReader->FileToState(stateFile)) << stateReader->GetStateFileError();
    EXPECT_EQ(ProgramChunk(stateReader), state);
}

namespace
{
struct GrowingChunk
{
    const char* file;
    long parameter; // a parameter whose change lengthens the program chunk
};

void PrintTo(const GrowingChunk& c, std::ostream* out)
{
    *out << c.file << ", parameter " << c.parameter;
}

class RealGrowingChunk : public testing::TestWithParam<GrowingChunk>
{
};

// Real program chunks grow between GetPresetSize and the save when a parameter changes
// (ZynAddSubFX by 13 bytes for each): the save into memory keeps to the buffer the caller was
// given and gives -1; measured again, the larger preset is saved whole.
TEST_P(RealGrowingChunk, SaveIntoMemoryKeepsToTheMeasuredSize)
{
    const std::string path = std::string("/usr/lib/vst/") + GetParam().file;
    if (!nuvtest::FileExists(path.c_str())) GTEST_SKIP() << path << " is not installed";
    CVst2Host host;
    CVst2Plugin* plugin = LoadReal(host, path.c_str());
    ASSERT_NE(plugin, nullptr) << host.GetLoadError();
    ASSERT_TRUE(plugin->Initialize(512, 44100.0f)); // ZynAddSubFX gives its chunk only then
    ASSERT_TRUE(plugin->GotChunk());

    const long measured = plugin->GetPresetSize();
    ASSERT_GT(measured, 60);
    // Exactly the measured size on the heap, so that a write past it is seen under ASan.
    std::unique_ptr<char[]> small(new char[static_cast<size_t>(measured)]);
    const long p = GetParam().parameter;
    plugin->SetParameter(p, plugin->GetParameter(p) > 0.5f ? 0.1f : 0.9f);
    EXPECT_EQ(plugin->SavePreset(nullptr, small.get()), -1);
    ASSERT_GT(plugin->m_lPresetSize, measured) << "the chunk did not grow";

    const long grown = plugin->GetPresetSize();
    std::unique_ptr<char[]> large(new char[static_cast<size_t>(grown)]);
    ASSERT_EQ(plugin->SavePreset(nullptr, large.get()), grown);
    // The saved preset holds the plug-in's chunk whole.
    EXPECT_EQ(ChunkBytes(large.get() + 60, grown - 60), ProgramChunk(plugin));
}

INSTANTIATE_TEST_SUITE_P(Debian, RealGrowingChunk,
                         testing::Values(GrowingChunk{"ZynAddSubFX.so", 0},
                                         GrowingChunk{"amsynth_vst.so", 31}),
                         [](const testing::TestParamInfo<GrowingChunk>& info)
                         { return std::string(info.param.file).substr(0, 5); });
} // namespace
