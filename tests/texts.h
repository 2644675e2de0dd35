// What intecho and libf2c write, byte for byte.
#ifndef INTECHO_TESTS_TEXTS_H
#define INTECHO_TESTS_TEXTS_H

#include <string>

namespace texts {

const std::string prompt = "  Please enter AN INTEGER \n";
const std::string report = "  HAD AN ERROR IN THE INPUT DATA \n";

// libf2c's diagnostic for end of input inside the I5 field.
const std::string end_of_file = "fmt: end of file\n"
                                "apparent state: unit 5 (unnamed)\n"
                                "last format: (I5)\n"
                                "lately reading sequential formatted external IO\n";

} // namespace texts

#endif
