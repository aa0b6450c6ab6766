/*
 * Scans a markdown document line by line and gathers its marked json blocks into a map keyed by
 * example name, then file name; a repeated pair keeps the last text.
 */
#include "DocExamples.h"

#include <fstream>
#include <regex>

namespace qvtest {

std::map<std::string, ExampleFiles> documentExamples(const std::string& path) {
    std::ifstream in(path);
    std::map<std::string, ExampleFiles> examples;
    const std::regex marker(R"(^<!-- example (\S+) (\S+) -->\s*$)");
    std::string line;
    while (std::getline(in, line)) {
        std::smatch m;
        if (!std::regex_match(line, m, marker)) continue;
        const std::string name = m[1], file = m[2];
        if (!std::getline(in, line) || line.rfind("```json", 0) != 0) continue;
        // getline drops line ends, so each gets its "\n" back. A fence that is never closed runs
        // to the end of the document.
        std::string text;
        while (std::getline(in, line) && line.rfind("```", 0) != 0) text += line + "\n";
        examples[name][file] = text;
    }
    return examples;
}

std::string docPath(const std::string& name) { return std::string(QV_SOURCE_DIR) + "/docs/" + name; }

}  // namespace qvtest
