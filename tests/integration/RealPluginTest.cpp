// Debian's plug-ins, loaded through the host: placeholder replaced below.
#include <gtest/gtest.h>
TEST(RealPlugins, Placeholder) { GTEST_SKIP(); }
