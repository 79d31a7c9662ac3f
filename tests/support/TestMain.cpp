#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <ftw.h>
#include <unistd.h>

namespace quil_test {
std::string& TestDirectoryStorage();
}

namespace {

int RemoveEntry(const char* path, const struct stat*, int, struct FTW*) { return std::remove(path); }

bool IsListingOnly(int argc, char** argv) {
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--gtest_list_tests") == 0) return true;
    }
    return false;
}

}  // namespace

// Every test process starts in a new, empty folder: the logger writes its file
// into the working folder and the tests read it back from there.
int main(int argc, char** argv) {
    ::testing::InitGoogleTest(&argc, argv);
    if (!IsListingOnly(argc, argv)) {
        const char* base = std::getenv("TMPDIR");
        std::string templ = std::string(base != nullptr && *base != '\0' ? base : "/tmp") + "/quiltest.XXXXXX";
        if (mkdtemp(templ.data()) == nullptr || chdir(templ.c_str()) != 0) {
            std::perror("test working folder");
            return 2;
        }
        quil_test::TestDirectoryStorage() = templ;
    }
    const int result = RUN_ALL_TESTS();
    // A failing case leaves its folder (and its log file) for inspection.
    const std::string& dir = quil_test::TestDirectoryStorage();
    if (result == 0 && !dir.empty() && std::getenv("QUIL_KEEP_TEST_DIR") == nullptr) {
        if (chdir("/") == 0) nftw(dir.c_str(), RemoveEntry, 16, FTW_DEPTH | FTW_PHYS);
    }
    return result;
}
