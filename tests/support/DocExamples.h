// Examples read out of a markdown document: each fenced json block under a
// marker line "<!-- example NAME FILE -->" is the file FILE of the example
// NAME. A marker not followed by a fenced block gives an example without
// that file.
#pragma once

#include <map>
#include <string>

namespace qvtest {

using ExampleFiles = std::map<std::string, std::string>;  // file name -> text

std::map<std::string, ExampleFiles> documentExamples(const std::string& path);

// QV_SOURCE_DIR + "/docs/" + name.
std::string docPath(const std::string& name);

}  // namespace qvtest
