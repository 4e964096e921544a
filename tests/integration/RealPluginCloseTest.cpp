// Debian's DPF-built plug-ins closed by the host: one never switched on is not switched off
// (DPF prints `assertion failure: "fIsActive"` on the error stream when it is), with or without
// a preparation before, and each instance is opened once whatever the preparations.
#include "RealPlugins.h"
#include "Vst2Host.h"
#include "Vst2Plugin.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <ostream>
#include <string>

using nuvtest::RealPluginPath;

namespace
{
// The process's error stream, sent into a file while it lives; Text() gives what was written.
class CCapturedStderr
{
public:
    CCapturedStderr()
    {
        char name[] = "/tmp/nuv-stderr-XXXXXX";
        m_iFile = mkstemp(name);
        if (m_iFile < 0) return;
        unlink(name);
        fflush(stderr);
        m_iSaved = dup(2);
        dup2(m_iFile, 2);
    }
    ~CCapturedStderr()
    {
        Restore();
        if (m_iFile >= 0) close(m_iFile);
    }
    CCapturedStderr(const CCapturedStderr&) = delete;
    CCapturedStderr& operator=(const CCapturedStderr&) = delete;

    bool Capturing() const { return m_iFile >= 0 && m_iSaved >= 0; }

    // Ends the capture and returns everything written meanwhile.
    std::string Text()
    {
        Restore();
        std::string text;
        if (m_iFile < 0) return text;
        char buffer[4096];
        ssize_t got;
        off_t at = 0;
        while ((got = pread(m_iFile, buffer, sizeof(buffer), at)) > 0)
        {
            text.append(buffer, static_cast<size_t>(got));
            at += got;
        }
        return text;
    }

private:
    void Restore()
    {
        if (m_iSaved < 0) return;
        fflush(stderr);
        dup2(m_iSaved, 2);
        close(m_iSaved);
        m_iSaved = -1;
    }

    int m_iFile = -1;
    int m_iSaved = -1;
};

struct CloseCase
{
    const char* file;
    int preparations; // Initialize calls before the close; 0: closed as loaded
    bool render;      // one block processed before the close
};

void PrintTo(const CloseCase& c, std::ostream* out)
{
    *out << c.file << ", " << c.preparations << " preparations" << (c.render ? ", a block" : "");
}

class RealDpfClose : public testing::TestWithParam<CloseCase>
{
};

TEST_P(RealDpfClose, NoAssertionOfTheSwitchOnTheErrorStream)
{
    const CloseCase& c = GetParam();
    std::string path = RealPluginPath(c.file);
    if (path.empty()) GTEST_SKIP() << c.file << " is not installed";
    CCapturedStderr captured;
    ASSERT_TRUE(captured.Capturing());
    {
        CVst2Host host;
        CVst2Plugin* plugin = host.LoadPlugin(&path[0]);
        ASSERT_NE(plugin, nullptr) << host.GetLoadError();
        const float rates[] = {48000.0f, 44100.0f, 96000.0f};
        for (int i = 0; i < c.preparations; ++i)
        {
            ASSERT_TRUE(plugin->Initialize(256, rates[i % 3])) << plugin->GetInitializeError();
        }
        if (c.render)
        {
            long outputs = 0;
            ASSERT_NE(plugin->Process(256, outputs), nullptr);
        }
        EXPECT_TRUE(host.ClosePlugin(plugin));
    }
    const std::string text = captured.Text();
    EXPECT_EQ(text.find("fIsActive"), std::string::npos) << text;
    EXPECT_EQ(text.find("assertion failure"), std::string::npos) << text;
}

INSTANTIATE_TEST_SUITE_P(
    Debian, RealDpfClose,
    testing::Values(CloseCase{"3BandEQ-vst.so", 0, false}, CloseCase{"Nekobi-vst.so", 0, false},
                    CloseCase{"ZaMaximX2-vst.so", 0, false}, CloseCase{"MVerb-vst.so", 0, false},
                    CloseCase{"Nekobi-vst.so", 1, false}, CloseCase{"Nekobi-vst.so", 3, true},
                    CloseCase{"3BandEQ-vst.so", 3, true}),
    [](const testing::TestParamInfo<CloseCase>& info)
    {
        std::string name;
        for (const char* c = info.param.file; *c && *c != '-' && *c != '.'; ++c)
            name += *c;
        return name + "Prepared" + std::to_string(info.param.preparations) +
               (info.param.render ? "Rendered" : "");
    });
} // namespace
