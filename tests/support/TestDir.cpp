/*
 * Holds the test folder's path in a function-local static, initially empty.
 */
#include "support/TestDir.h"

namespace quil_test {

std::string& TestDirectoryStorage() {
    static std::string dir;
    return dir;
}

const std::string& TestDirectory() { return TestDirectoryStorage(); }

}  // namespace quil_test
