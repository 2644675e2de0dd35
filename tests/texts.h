// SPDX-License-Identifier: MIT
// What intecho and libf2c write, byte for byte.
#ifndef INTECHO_TESTS_TEXTS_H
#define INTECHO_TESTS_TEXTS_H

#include <string>
#include <string_view>

namespace texts {

constexpr std::string_view prompt = "  Please enter AN INTEGER \n";
constexpr std::string_view report = "  HAD AN ERROR IN THE INPUT DATA \n";

// libf2c's diagnostic for end of input inside the I5 field.
constexpr std::string_view end_of_file = "fmt: end of file\n"
                                         "apparent state: unit 5 (unnamed)\n"
                                         "last format: (I5)\n"
                                         "lately reading sequential formatted external IO\n";

// Standard output after an answer: the prompt line, then the answer line.
inline std::string answered(std::string_view line) { return std::string(prompt).append(line); }

} // namespace texts

#endif
