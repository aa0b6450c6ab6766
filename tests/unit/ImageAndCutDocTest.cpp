// docs/image-and-cut.md against the code: every log line its message tables
// give is written by the image or cut process code, with each <placeholder>
// standing for a printf conversion.
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

namespace {

std::string readText(const std::string& path) {
    std::ifstream in(path);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// The fixed texts between the placeholders of a documented line.
std::vector<std::string> fixedParts(const std::string& line) {
    std::vector<std::string> parts;
    size_t from = 0;
    while (from < line.size()) {
        const size_t open = line.find('<', from);
        const std::string part = line.substr(from, open == std::string::npos ? std::string::npos : open - from);
        if (!part.empty()) parts.push_back(part);
        if (open == std::string::npos) break;
        const size_t close = line.find('>', open);
        from = close == std::string::npos ? line.size() : close + 1;
    }
    return parts;
}

TEST(ImageAndCutDoc, DocumentedLogLinesAreTheCodes) {
    const std::string root = QV_SOURCE_DIR;
    std::string code;
    for (const char* file : {"RenderImageTask.cpp", "RenderImageProcess.cpp", "RenderCutTask.cpp"})
        code += readText(root + "/Render/tasks/" + file);
    ASSERT_FALSE(code.empty());
    std::istringstream doc(readText(root + "/docs/image-and-cut.md"));
    std::string row;
    int lines = 0;
    while (std::getline(doc, row)) {
        if (row.rfind("| `", 0) != 0) continue;
        const size_t end = row.find('`', 3);
        ASSERT_NE(end, std::string::npos) << row;
        const std::string line = row.substr(3, end - 3);
        ++lines;
        for (const std::string& part : fixedParts(line))
            EXPECT_NE(code.find(part), std::string::npos) << "\"" << part << "\" of " << line;
    }
    EXPECT_GT(lines, 0) << "no log lines in docs/image-and-cut.md";
}

}  // namespace
