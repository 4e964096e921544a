// vst2-render's parts in-process, on the probe: the command line and the jobs it makes,
// parameter keys and automation lists, MIDI events delivered in full, and a plug-in that throws
// while it renders.
#include "FileFixture.h"
#include "MidiBytes.h"
#include "PluginSetup.h"
#include "ProbeFixture.h"
#include "RenderAdjustments.h"
#include "RenderEngine.h"
#include "RenderFile.h"
#include "RenderOptions.h"

#include <gtest/gtest.h>
#include <sndfile.h>

#include <string>
#include <vector>

using nuvtest::MidiTrack;

namespace
{
// A bare argument opens a new plug-in, and plug-in options bind to the latest one opened. So --fxp
// and --param land on A.so, while --fxb, --program and --automate land on B.so.
TEST(RenderOptionsTest, OptionsAfterAPluginAreItsOwn)
{
    SRenderOptions options;
    bool help, version;
    std::string error;
    ASSERT_TRUE(ParseRenderOptions(
        {"-i",         "in.flac",       "-o",     "out.wav", "A.so",  "--fxp",     "a.fxp",
         "--param",    "3=0.25",        "B.so",   "--fxb",   "b.fxb", "--program", "2",
         "--automate", "Mix=0:0,1.5:1", "--tail", "0",       "--pcm", "24"},
        options, help, version, error))
        << error;
    // An ASSERT, because the checks below index both entries and would read past the end of a
    // shorter list.
    ASSERT_EQ(options.vctPlugins.size(), 2u);
    EXPECT_EQ(options.vctPlugins[0].strPath, "A.so");
    EXPECT_EQ(options.vctPlugins[0].strFxp, "a.fxp");
    ASSERT_EQ(options.vctPlugins[0].vctParams.size(), 1u);
    // Key and value stay text at this stage: a key may be an index or a name, and a name can be
    // resolved only against the names of a loaded plug-in (see ParameterKeysByIndexAndName).
    EXPECT_EQ(options.vctPlugins[0].vctParams[0].first, "3");
    EXPECT_EQ(options.vctPlugins[0].vctParams[0].second, "0.25");
    EXPECT_EQ(options.vctPlugins[1].strFxb, "b.fxb");
    EXPECT_EQ(options.vctPlugins[1].lProgram, 2);
    EXPECT_EQ(options.vctPlugins[1].vctAutomations[0].first, "Mix");
    // The other half of the binding rule: the --fxp given to A.so must not carry over to the
    // plug-in after it.
    EXPECT_TRUE(options.vctPlugins[1].strFxp.empty());
    // Render options may come anywhere, also after a plug-in.
    EXPECT_EQ(options.eTail, ETail::kNone);
    EXPECT_EQ(options.iPcm, 24);
}

// Each row is a command line with one defect, and the reason is a fragment that the error must
// contain. The two --pcm rows fail at different checks: 8 is below the range, while 20 is within
// it but is neither of the two depths taken. Two --midi files are refused here because there is an
// audio input too; without one they are a batch, as the PlanJobs test shows.
TEST(RenderOptionsTest, RefusesCommandLinesThatDescribeNoRender)
{
    struct Case
    {
        std::vector<std::string> args;
        const char* reason;
    } cases[] = {
        {{"-o", "o.wav", "A.so"}, "no input"},
        {{"-i", "a.wav", "A.so"}, "no output"},
        {{"-i", "a.wav", "-o", "o.wav"}, "no plug-in"},
        {{"-i", "a.wav", "-o", "o.wav", "--param", "1=0", "A.so"}, "--param belongs after"},
        {{"-i", "a.wav", "-o", "o.wav", "A.so", "--param", "1"}, "expected INDEX=VALUE"},
        {{"-i", "a.wav", "-o", "o.wav", "A.so", "--pcm", "20"}, "expected 16 or 24"},
        {{"-i", "a.wav", "-o", "o.wav", "A.so", "--pcm", "8"}, "not a whole number from 16"},
        {{"-i", "a.wav", "-o", "o.wav", "A.so", "--tail", "soon"}, "expected auto, 0 or SECONDS"},
        {{"-i", "a.wav", "-o", "o.wav", "A.so", "--block", "0"}, "--block 0"},
        // DPF asserts blocks of at least 2 frames.
        {{"-i", "a.wav", "-o", "o.wav", "A.so", "--block", "1"},
         "--block 1: not a whole number from 2 to 65536"},
        {{"-i", "a.wav", "-o", "o.wav", "A.so", "--channels", "0"}, "--channels 0"},
        {{"-i", "a.wav", "-o", "o.wav", "A.so", "--tempo", "0"}, "--tempo 0: not a number"},
        {{"-i", "a.wav", "-o", "o.wav", "A.so", "--time-signature", "3/5"}, "expected BEATS/UNIT"},
        {{"-i", "a.wav", "-o", "o.wav", "A.so", "--time-signature", "3"}, "expected BEATS/UNIT"},
        {{"--midi", "a.mid", "-o", "o.wav", "A.so", "--tempo", "90"},
         "--tempo and --time-signature are for renders without --midi"},
        {{"-i", "a.wav", "-o", "o.wav", "A.so", "--rate"}, "--rate needs a value"},
        {{"-i", "a.wav", "-o", "o.wav", "A.so", "--rate", "44100.5"},
         "--rate 44100.5: not a whole number from 8000 to 768000"},
        {{"-i", "a.wav", "-o", "o.wav", "A.so", "--frobnicate"}, "unknown option --frobnicate"},
        {{"-i", "a.wav", "-o", "o.wav", "-o", "p.wav", "A.so"}, "-o is given twice"},
        {{"-i", "a.wav", "--midi", "a.mid", "--midi", "b.mid", "-o", "o/", "A.so"},
         "at most one --midi"},
    };
    for (const Case& c : cases)
    {
        SRenderOptions options;
        bool help, version;
        std::string error;
        EXPECT_FALSE(ParseRenderOptions(c.args, options, help, version, error)) << c.reason;
        EXPECT_NE(error.find(c.reason), std::string::npos) << error;
    }
}

// The grammar is narrower than strtod's, which would also take hexadecimal, inf, nan and leading
// blanks. Digits on one side of the point are enough (".5", "5."), but a zero may not be followed
// by another digit, so "0.5" passes and "00.5" and "010" do not. An exponent needs its digits, and
// the whole text must be used up, so "16s" and "16 " fail.
TEST(RenderOptionsTest, NumbersAreReadInDecimalOnly)
{
    struct Case
    {
        const char* text;
        bool ok;
        double value;
    } cases[] = {
        {"16", true, 16},      {"0", true, 0},     {"0.5", true, 0.5}, {".5", true, 0.5},
        {"5.", true, 5},       {"-2", true, -2},   {"+3", true, 3},    {"1e1", true, 10},
        {"2.5E-1", true, .25}, {"0x10", false, 0}, {"0X1F", false, 0}, {"010", false, 0},
        {"00.5", false, 0},    {"16s", false, 0},  {" 16", false, 0},  {"16 ", false, 0},
        {"inf", false, 0},     {"nan", false, 0},  {"", false, 0},     {".", false, 0},
        {"1e", false, 0},      {"1e+", false, 0},  {"--1", false, 0},  {"0x1p3", false, 0},
    };
    for (const Case& c : cases)
    {
        double value = -1;
        EXPECT_EQ(ParseDecimal(c.text, value), c.ok) << c.text;
        // What a refused text leaves in value is not laid down here, so it is compared only after
        // a success.
        if (c.ok)
        {
            EXPECT_EQ(value, c.value) << c.text;
        }
    }
    // Every numeric option goes through it: "--tail 0x10" was 16 seconds.
    for (const std::vector<std::string>& numeric :
         std::vector<std::vector<std::string>>{{"--tail", "0x10"},
                                               {"--max-tail", "0x10"},
                                               {"--block", "0x200"},
                                               {"--rate", "0xAC44"},
                                               {"--timeout", "1e1s"},
                                               {"--jobs", "010"},
                                               {"--channels", "2x"},
                                               {"--tempo", "0x5A"},
                                               {"--time-signature", "0x3/4"}})
    {
        // These arguments are complete without the appended option, so a refusal can come only
        // from the number under test.
        std::vector<std::string> args{"-i", "a.wav", "-o", "o.wav", "A.so"};
        args.insert(args.end(), numeric.begin(), numeric.end());
        SRenderOptions options;
        bool help, version;
        std::string error;
        EXPECT_FALSE(ParseRenderOptions(args, options, help, version, error)) << numeric[0];
        // The error must begin with the option and its value as typed, such as "--tail 0x10:", so
        // that the user can find the argument at fault.
        EXPECT_EQ(error.find(numeric[0] + " " + numeric[1] + ":"), 0u) << error;
    }
    std::vector<SAutomationPoint> points;
    std::string error;
    // The same rule holds on both sides of the colon: first the time is hexadecimal, then the
    // value.
    EXPECT_FALSE(ParseAutomation("0x1:0.5", points, error));
    EXPECT_FALSE(ParseAutomation("1:0x1", points, error));
}

TEST(RenderOptionsTest, OutputShapeAndTransport)
{
    SRenderOptions options;
    bool help, version;
    std::string error;
    // A block of 2 is the smallest size accepted; the table of refusals above holds the matching
    // case of 1.
    ASSERT_TRUE(ParseRenderOptions({"-i", "a.wav", "-o", "o.w64", "A.so", "--channels", "2",
                                    "--tempo", "97.5", "--time-signature", "7/8", "--block", "2"},
                                   options, help, version, error))
        << error;
    EXPECT_EQ(options.lChannels, 2);
    EXPECT_EQ(options.dTempo, 97.5);
    EXPECT_EQ(options.iBeats, 7);
    EXPECT_EQ(options.iBeatUnit, 8);
    EXPECT_EQ(options.lBlock, 2);
    EXPECT_EQ(OutputFormat("o.w64"), "w64");
    long kept = 0;
    // The count asked for is checked against the outputs the plug-in has: 2 of 64 can be kept, but
    // 2 of 1 is an error rather than a render with fewer channels.
    EXPECT_TRUE(KeepOutputChannels(options, 64, kept, error));
    EXPECT_EQ(kept, 2);
    EXPECT_FALSE(KeepOutputChannels(options, 1, kept, error));
    EXPECT_EQ(error, "has 1 outputs, fewer than --channels 2");
}

TEST(RenderOptionsTest, ABatchWritesIntoAFolderUnderTheInputsNames)
{
    SRenderOptions options;
    options.vctInputs = {"/data/a.wav", "b.flac", "sub/c.aiff", "d"};
    options.strOutput = "out";
    std::vector<SRenderJob> jobs;
    std::string error;
    ASSERT_TRUE(PlanJobs(options, jobs, error)) << error;
    ASSERT_EQ(jobs.size(), 4u);
    EXPECT_EQ(jobs[0].strOutput, "out/a.wav");
    EXPECT_EQ(jobs[1].strOutput, "out/b.flac");
    EXPECT_EQ(jobs[2].strOutput, "out/c.wav");
    EXPECT_EQ(jobs[3].strOutput, "out/d.wav");

    // Dropping the folders can make two outputs the same. The plan is then refused as a whole,
    // since the second render would overwrite the first.
    options.vctInputs = {"x/a.wav", "y/a.wav"};
    EXPECT_FALSE(PlanJobs(options, jobs, error));
    EXPECT_NE(error.find("out/a.wav: written by two inputs (x/a.wav and y/a.wav)"),
              std::string::npos)
        << error;

    // MIDI files alone are a job each; one MIDI file with audio plays with every input.
    options.vctInputs.clear();
    options.vctMidi = {"songs/one.mid", "two.mid"};
    options.strOutput = "renders/";
    ASSERT_TRUE(PlanJobs(options, jobs, error)) << error;
    EXPECT_EQ(jobs[1].strOutput, "renders/two.wav");
    // An empty strInput marks a job that has no audio input and is driven by its MIDI file alone.
    EXPECT_TRUE(jobs[1].strInput.empty());
    options.vctInputs = {"a.wav"};
    options.vctMidi = {"one.mid"};
    // With one job the output is taken as the file name itself, not as a folder.
    options.strOutput = "single.flac";
    ASSERT_TRUE(PlanJobs(options, jobs, error)) << error;
    // The vector still held the two jobs of the plan before, so a size of 1 also shows that
    // PlanJobs replaces its contents instead of appending.
    ASSERT_EQ(jobs.size(), 1u);
    EXPECT_EQ(jobs[0].strOutput, "single.flac");
    EXPECT_EQ(jobs[0].strMidi, "one.mid");
    EXPECT_EQ(OutputFormat("X.FLAC"), "flac");
    // An empty format is the answer for an extension that the tool does not write.
    EXPECT_EQ(OutputFormat("x.mp3"), "");
}

// A number is taken as an index, so "5" is out of range for five names and is not looked up as a
// name. Other keys lose the blanks around them, then are tried exactly and then without regard to
// case. "Decay" therefore finds 3 although 4 differs only in case, while "DECAY" matches both
// equally and is refused with the candidates listed.
TEST(PluginSetupTest, ParameterKeysByIndexAndName)
{
    const std::vector<std::string> names = {"Cutoff", "Resonance", "Env Mod", "Decay", "decay"};
    struct Case
    {
        const char* key;
        long index; // -1: refused
        const char* reason;
    } cases[] = {
        {"0", 0, ""},
        {"4", 4, ""},
        {"5", -1, "parameter index 5 out of range: the plug-in has 5 parameters"},
        {"Cutoff", 0, ""},
        {"cutoff", 0, ""},
        {" Env Mod ", 2, ""},
        {"Decay", 3, ""}, // exact before ignoring case
        {"DECAY", -1, "is ambiguous: 3 Decay, 4 decay"},
        {"Volume", -1,
         "no parameter named \"Volume\"; the parameters are: 0 Cutoff, 1 Resonance, 2 Env "
         "Mod, 3 Decay, 4 decay"},
    };
    for (const Case& c : cases)
    {
        long index = -1;
        std::string error;
        const bool found = ResolveParameter(c.key, names, index, error);
        // The expected index doubles as the expected outcome: -1 in the table stands for a
        // refusal, whose message is then checked instead.
        EXPECT_EQ(found, c.index >= 0) << c.key;
        if (found)
            EXPECT_EQ(index, c.index) << c.key;
        else
            EXPECT_NE(error.find(c.reason), std::string::npos) << error;
    }
}

TEST(PluginSetupTest, AutomationListsOfTimesAndValues)
{
    std::vector<SAutomationPoint> points;
    std::string error;
    ASSERT_TRUE(ParseAutomation("1.5:1.0,0:0.0,3.0:0.5", points, error)) << error;
    ASSERT_EQ(points.size(), 3u);
    // The list was given as 1.5, 0, 3.0, so finding 0 first shows that points are sorted by time
    // and may be typed in any order.
    EXPECT_EQ(points[0].seconds, 0.0);
    EXPECT_EQ(points[1].seconds, 1.5);
    EXPECT_EQ(points[1].value, 1.0f);
    EXPECT_EQ(points[2].value, 0.5f);
    // In turn: an empty list, a missing value, a value above 1, a negative time, a trailing comma,
    // a time that is no number, and the wrong separator.
    for (const char* bad : {"", "1.5", "1:2", "-1:0.5", "0:0.5,", "a:0.5", "0:0.5;1:1"})
    {
        EXPECT_FALSE(ParseAutomation(bad, points, error)) << bad;
        EXPECT_NE(error.find("expected TIME:VALUE"), std::string::npos) << error;
    }
}

// Runs renders against the probe, which records the calls it receives and behaves as its script
// says. The script and the record belong to the probe and outlast a single render, so SetUp resets
// it before each test; a test then sets the script before it loads or renders, and reads the calls
// afterwards.
class RenderProbeTest : public ::testing::Test
{
protected:
    void SetUp() override { probe.Reset(); }

    SRenderOptions Options(const std::string& output)
    {
        SRenderOptions options;
        options.strOutput = output;
        // Without a tail the output is as long as the content, which lets a test state the exact
        // number of frames.
        options.eTail = ETail::kNone;
        options.vctPlugins.emplace_back();
        options.vctPlugins[0].strPath = NUV_PROBE_PATH;
        return options;
    }

    nuvtest::ProbeHandle probe;
    nuvtest::TempDir dir;
};

TEST_F(RenderProbeTest, AThousandNotesOnOneTickReachThePluginAsAThousandEvents)
{
    probe.Script().numInputs = 0;
    probe.Script().flags |= effFlagsIsSynth;
    probe.Script().canDoMidi = 1;
    MidiTrack track;
    track.Event(480, {0x90, 0, 100});
    // These events carry no status byte: they rely on MIDI running status and repeat the note-on
    // before them. The delta of 0 keeps them on the same tick, and the remainder by 128 keeps the
    // key a valid data byte (999 gives 103). Keys recur, so dropping duplicates would show in the
    // count.
    for (int i = 1; i < 1000; ++i)
        track.Event(0, {static_cast<unsigned char>(i % 128), 100});
    // At 480 ticks to the quarter note and MIDI's default of 120 beats per minute, the notes fall
    // at 0.5 s. The end of the track, 480 ticks later, is at 1 s.
    const nuvtest::MidiBytes bytes = nuvtest::MidiFileBytes(0, 480, {track.End(480)});
    char* midi = dir.Path("thousand.mid");
    nuvtest::WriteBytes(midi, nuvtest::Bytes(bytes.begin(), bytes.end()));

    SRenderOptions options = Options(dir.Path("thousand.wav"));
    options.dRate = 48000;
    SRenderJob job{"", midi, options.strOutput};
    SFileFigures figures;
    RenderFile(options, job, false, figures);
    ASSERT_TRUE(figures.bOk) << figures.strError;

    long events = 0;
    for (const ProbeCall* call : probe.CallsOf(kProbeDispatcher, effProcessEvents))
    {
        // Summed over the calls, because the events may reach the plug-in in more than one
        // delivery; what counts is that none is lost.
        events += call->numEvents;
        // Every delivery is of notes of the one tick: 0.5 s, frame 24000.
        EXPECT_EQ(call->first[0].midiData[0] & 0xF0, 0x90);
        EXPECT_EQ(call->last.midiData[2], 100);
    }
    EXPECT_EQ(events, 1000);
    // One second of content at 48 kHz, no tail.
    EXPECT_EQ(figures.Render.framesOut, 48000);
    EXPECT_TRUE(nuvtest::FileExists(job.strOutput.c_str()));
}

TEST_F(RenderProbeTest, StateFileThenParametersReachThePluginBeforeTheRender)
{
    probe.Script().numInputs = 0;
    // A state file of three values, saved by the library from a probe of its own.
    char* state = dir.Path("probe.state");
    {
        // This host lives only within the block, so it is gone before the render below loads the
        // probe through its own.
        CVst2Host host;
        CVst2Plugin* saved = nuvtest::LoadProbe(host);
        ASSERT_NE(saved, nullptr);
        for (long i = 0; i < 3; ++i)
            saved->SetParameter(i, 0.1f * static_cast<float>(i + 1));
        ASSERT_TRUE(saved->StateToFile(state));
    }
    // Saving the state called SetParameter three times as well; without this those calls would
    // stand at the head of the list compared below.
    probe.ClearCalls();
    SRenderOptions options = Options(dir.Path("state.wav"));
    options.vctPlugins[0].strState = state;
    options.vctPlugins[0].vctParams = {{"2", "0.75"}};
    // The point at 0.25 s lies inside the half second rendered, so it is reached during
    // processing.
    options.vctPlugins[0].vctAutomations = {{"0", "0.25:1"}};
    // A MIDI file of one note: a render of half a second, no audio input.
    const nuvtest::MidiBytes bytes =
        nuvtest::MidiFileBytes(0, 480, {MidiTrack().Event(480, {0x90, 60, 1}).End()});
    char* midi = dir.Path("one.mid");
    nuvtest::WriteBytes(midi, nuvtest::Bytes(bytes.begin(), bytes.end()));
    SRenderJob job{"", midi, options.strOutput};
    SFileFigures figures;
    RenderFile(options, job, false, figures);
    ASSERT_TRUE(figures.bOk) << figures.strError;

    // In order: the state's values, the --param value, then the automation during the render.
    std::vector<std::pair<long, float>> set;
    for (const ProbeCall* call : probe.CallsOf(kProbeSetParameter))
        set.emplace_back(call->index, call->opt);
    // The whole list is compared, so a missing, repeated or reordered call fails. Parameter 2
    // appears twice: 0.3 from the state, then 0.75 from --param, which wins by coming later. The
    // floats are compared exactly, so the state file must give them back without rounding.
    const std::vector<std::pair<long, float>> expected = {
        {0, 0.1f}, {1, 0.2f}, {2, 0.3f}, {2, 0.75f}, {0, 1.0f}};
    EXPECT_EQ(set, expected);
    ASSERT_FALSE(probe.CallsOf(kProbeProcessReplacing).empty());
}

TEST_F(RenderProbeTest, TempoAndTimeSignatureReachTheTransportOfAnAudioRender)
{
    nuvtest::LoadedProbe loaded(probe);
    ASSERT_NE(loaded.plugin, nullptr);
    // The engine is driven directly here, without RenderFile, so that its host stays at hand and
    // the time information can be read after a block.
    nuv::CRenderEngine engine(loaded.host);
    engine.AddNode(loaded.plugin);
    ASSERT_TRUE(engine.Prepare(44100, 512));
    SRenderOptions options;
    options.dTempo = 97.5;
    options.iBeats = 7;
    options.iBeatUnit = 8;
    ApplyTransport(options, engine);
    std::vector<float> silence(512, 0.0f), left(512), right(512);
    const float* input = silence.data();
    float* outputs[] = {left.data(), right.data()};
    // One block of the prepared size is enough: the transport is read from the host after it has
    // been processed.
    engine.Process(&input, 1, outputs, 512);
    const VstTimeInfo& time = loaded.host.m_VstTimeInfo;
    EXPECT_DOUBLE_EQ(time.tempo, 97.5);
    EXPECT_EQ(time.timeSigNumerator, 7);
    EXPECT_EQ(time.timeSigDenominator, 8);
}

TEST_F(RenderProbeTest, APluginThatThrowsIsReportedWithItsFrameAndLeavesNoFile)
{
    probe.Script().throwInProcess = 1;
    // A second of stereo silence as the input.
    char* input = dir.Path("silence.wav");
    SF_INFO info{};
    info.channels = 2;
    info.samplerate = 44100;
    info.format = SF_FORMAT_WAV | SF_FORMAT_FLOAT;
    SNDFILE* file = sf_open(input, SFM_WRITE, &info);
    ASSERT_NE(file, nullptr) << sf_strerror(nullptr);
    const std::vector<float> silence(2 * 44100, 0.0f);
    // sf_writef_float counts frames, not samples: 44100 frames of two channels use up all 88200
    // floats.
    ASSERT_EQ(sf_writef_float(file, silence.data(), 44100), 44100);
    // Closing completes the file's header and data, and must come before the render opens it.
    sf_close(file);
    SRenderOptions options = Options(dir.Path("thrown.wav"));
    SRenderJob job{input, "", options.strOutput};
    SFileFigures figures;
    RenderFile(options, job, false, figures);
    // RenderFile does not let the plug-in's exception through; the failure is told in the figures,
    // both as text and on the node of the plug-in that threw.
    EXPECT_FALSE(figures.bOk);
    EXPECT_NE(figures.strError.find("the plug-in threw during processing at frame 0"),
              std::string::npos)
        << figures.strError;
    // The message must start with the plug-in's path, which tells the user which one of a chain
    // failed.
    EXPECT_EQ(figures.strError.find(NUV_PROBE_PATH), 0u) << figures.strError;
    ASSERT_EQ(figures.vctPlugins.size(), 1u);
    EXPECT_TRUE(figures.vctPlugins[0].Node.crashed);
    // The probe throws in its first block, so the frame reported is the start of the render.
    EXPECT_EQ(figures.vctPlugins[0].Node.crashFrame, 0);
    EXPECT_FALSE(nuvtest::FileExists(job.strOutput.c_str()));
}
} // namespace
