// A tool finds its own executable however it was started: by path, or by name from PATH.
#include "OwnExecutable.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <string>

namespace
{
TEST(OwnExecutable, IsThisProgramWhateverArgv0Says)
{
    for (const char* argv0 : {"tool_common_tests", "./somewhere/else", "", "/nonexistent/x"})
    {
        const std::string path = OwnExecutable(argv0);
        ASSERT_FALSE(path.empty()) << argv0;
        EXPECT_EQ(path[0], '/') << path;
        EXPECT_EQ(path.substr(path.rfind('/') + 1), "tool_common_tests") << path;
        struct stat status
        {
        };
        EXPECT_EQ(stat(path.c_str(), &status), 0) << path;
    }
}
} // namespace
