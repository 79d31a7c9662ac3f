#pragma once

#include <string>

namespace quil_test {

// The temporary working folder the test main created for this process.
const std::string& TestDirectory();

}  // namespace quil_test
