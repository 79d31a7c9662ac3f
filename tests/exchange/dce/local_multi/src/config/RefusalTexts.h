#pragma once

// The loader's reasons for refusing a file, as the tests of the loader and of
// the start expect them after "ReadConfig <path> " (or after the line number).

#include <string>

namespace config_test {

inline const std::string kNoConfig =
    "has no [config] section (section names are case-sensitive and blanks inside the brackets count)";
inline const std::string kBadHeader =
    "begins with [ but is not one [section] header, a # comment after it at most: ";
inline const std::string kNotHeader =
    "is a malformed header: it holds a [ before any = but does not begin with it (a stray byte before a [section] "
    "header?): ";
inline const std::string kCrOnly =
    "ends its lines in carriage returns alone, which are not read as line ends (save it with LF or CR LF line ends): ";
inline const std::string kCommentCr =
    ": a carriage return inside a comment hides the text after it; are the line ends mixed? ";
inline const std::string kCommentVt =
    ": a vertical tab inside a comment hides the text after it, which a terminal or an editor may show on a line of "
    "its own: ";
inline const std::string kCommentFf =
    ": a form feed inside a comment hides the text after it, which a terminal or an editor may show on a line of its "
    "own: ";

}  // namespace config_test
