// What plug-in code prints on standard output and error, through the C library or straight to
// the descriptors, reaches the tool's standard error under the plug-in's name, and never the
// tool's own output.
#include "PluginPrints.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>

namespace
{
// A file that cannot be opened gives an empty string, which then fails the comparisons with the
// expected text.
std::string ReadAll(const char* path)
{
    std::string text;
    FILE* file = fopen(path, "r");
    if (!file) return text;
    char buffer[512];
    size_t n;
    while ((n = fread(buffer, 1, sizeof(buffer), file)) > 0)
        text.append(buffer, n);
    fclose(file);
    return text;
}

// Descriptors 1 and 2 into files of their own for the length of the test.
class CCapturedStandardStreams
{
public:
    CCapturedStandardStreams()
    {
        // Text still held by stdio would otherwise be written to the capture files once the
        // descriptors are switched.
        fflush(stdout);
        fflush(stderr);
        m_iOut = dup(1);
        m_iErr = dup(2);
        const int out = open(kOut, O_WRONLY | O_CREAT | O_TRUNC, 0600);
        const int err = open(kErr, O_WRONLY | O_CREAT | O_TRUNC, 0600);
        dup2(out, 1);
        dup2(err, 2);
        close(out);
        close(err);
    }
    ~CCapturedStandardStreams()
    {
        // Flushed while 1 and 2 still lead to the files, so that captured text does not turn up on
        // the restored streams.
        fflush(stdout);
        fflush(stderr);
        dup2(m_iOut, 1);
        dup2(m_iErr, 2);
        close(m_iOut);
        close(m_iErr);
        unlink(kOut);
        unlink(kErr);
    }
    static constexpr const char* kOut = "/tmp/nuv-plugin-prints-out.txt";
    static constexpr const char* kErr = "/tmp/nuv-plugin-prints-err.txt";

private:
    int m_iOut, m_iErr;
};

TEST(PluginPrints, PluginLinesGoToStandardErrorUnderTheirSource)
{
    std::string out, err, error;
    bool begun = false;
    {
        // The files are read inside this scope because its destructor unlinks them, but after the
        // inner one, when the prints object is gone. The assertions wait until both have ended, so
        // that their messages reach the real streams.
        CCapturedStandardStreams captured;
        {
            CPluginPrints prints;
            begun = prints.Begin(error);
            if (begun)
            {
                fprintf(prints.Out(), "our listing\n");
                fflush(prints.Out());
                prints.SetSource("amsynth");
                printf("through stdio, ");
                printf("in two parts\n");
                // Pushes the line out of stdio's buffer while the source is still amsynth; the
                // next SetSource changes the name.
                fflush(stdout);
                fprintf(stderr, "on stderr\n");
                prints.SetSource("LSP");
                const char raw[] = "straight to the descriptor\nand a last line without its end";
                // sizeof counts the terminating zero, which is left out. The text has no final
                // line end, yet its last line is expected complete and prefixed.
                if (write(1, raw, sizeof(raw) - 1) < 0) error = "write";
                prints.End();
                // Written after End, so it is expected without a prefix.
                fprintf(prints.Err(), "our error\n");
                fflush(prints.Err());
            }
        }
        out = ReadAll(CCapturedStandardStreams::kOut);
        err = ReadAll(CCapturedStandardStreams::kErr);
    }
    ASSERT_TRUE(begun) << error;
    EXPECT_EQ(out, "our listing\n");
    EXPECT_EQ(err, "[amsynth] through stdio, in two parts\n"
                   "[amsynth] on stderr\n"
                   "[LSP] straight to the descriptor\n"
                   "[LSP] and a last line without its end\n"
                   "our error\n");
}
} // namespace
