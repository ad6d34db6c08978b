// Every test run gets a pipe directory of its own, so runs never meet each
// other's pipes and children started by the tests inherit the same place.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

int main(int argc, char** argv)
{
    char dir[] = "/tmp/npipe-test-XXXXXX";
    if (mkdtemp(dir) == nullptr) return 2;
    setenv("XDG_RUNTIME_DIR", dir, 1);
    testing::InitGoogleTest(&argc, argv);
    int result = RUN_ALL_TESTS();
    std::string cleanup = std::string("rm -rf '") + dir + "'";
    (void)std::system(cleanup.c_str());
    return result;
}
