// Renders a template to an MP4 through the library's render-process functions,
// shows one progress line that ends with the video's length, the whole job's
// time and the frame loop's, prints where the file is, and closes with what the
// rendered information says of failed replacements (with their slots and
// files) and how many WARNING and ERROR lines the log holds, counted by their
// level field. It exits with 1 when the render failed.
//
//   qv_example [--replace FILE] [--fonts DIR] [--log] [template-folder [output.mp4]]
//
// Without a template it renders the bundled examples/showcase. --replace
// hands a replaceable JSON file to the render; relative paths inside it are
// taken from the JSON file's folder. --fonts names a folder of font files for
// the template's texts. The engine's log, and what the encoder and the ffmpeg
// program print, go to <output>.log unless --log sends them to the terminal.
#include <fcntl.h>
#include <limits.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <quorvane/quorvane.h>

namespace {

// Folder of this program, with a trailing "/".
std::string programFolder() {
    char path[PATH_MAX];
    ssize_t n = readlink("/proc/self/exe", path, sizeof(path) - 1);
    if (n <= 0) return "./";
    path[n] = '\0';
    std::string exe(path);
    return exe.substr(0, exe.rfind('/') + 1);
}

// The path from the working folder, links left as they are: the engine's own
// rules decide what a link in it may lead to.
std::string absolute(const std::string& path) {
    if (!path.empty() && path[0] == '/') return path;
    char cwd[PATH_MAX];
    return getcwd(cwd, sizeof(cwd)) ? std::string(cwd) + "/" + path : path;
}

// Opens the log for writing only when it is (or becomes) a regular file:
// never through a link, never blocking on a FIFO. -1 otherwise.
int openLog(const std::string& path) {
    const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0644);
    if (fd < 0) return -1;
    struct stat st {};
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || ftruncate(fd, 0) != 0) {
        close(fd);
        return -1;
    }
    fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    return fd;
}

// The folder exists as a folder of this user's own, not a link to one.
bool ownFolder(const std::string& path) {
    mkdir(path.c_str(), 0755);
    struct stat st {};
    return lstat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode) && st.st_uid == geteuid();
}

bool isFile(const std::string& path) {
    struct stat st {};
    return stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

bool isFolder(const std::string& path) {
    struct stat st {};
    return stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

double number(const std::map<std::string, std::string>& info, const char* key) {
    auto it = info.find(key);
    return it == info.end() ? 0.0 : strtod(it->second.c_str(), nullptr);
}

// What the closing line reports of the log file: the count of WARNING and
// ERROR lines.
struct LogSummary {
    bool read = false;
    int warnings = 0;
    int errors = 0;
};

// The level of an engine log line, "2026-01-31 12:00:00,000 [LEVEL] ...", or
// empty for a line of another form (a continuation of a message, what the
// encoder prints). Only this field counts: text in a message changes nothing.
std::string levelOf(const std::string& line) {
    static const char kStamp[] = "dddd-dd-dd dd:dd:dd,ddd [";
    const size_t stamp = sizeof(kStamp) - 1;
    if (line.size() <= stamp) return "";
    for (size_t i = 0; i < stamp; ++i) {
        const bool digit = line[i] >= '0' && line[i] <= '9';
        if (kStamp[i] == 'd' ? !digit : line[i] != kStamp[i]) return "";
    }
    const size_t end = line.find(']', stamp);
    return end == std::string::npos ? "" : line.substr(stamp, end - stamp);
}

LogSummary summarise(const std::string& logFile) {
    LogSummary summary;
    std::ifstream in(logFile);
    if (!in) return summary;
    summary.read = true;
    for (std::string line; std::getline(in, line);) {
        const std::string level = levelOf(line);
        if (level == "WARNING") ++summary.warnings;
        if (level == "ERROR") ++summary.errors;
    }
    return summary;
}

// The entries the rendered information numbers from 1, in their order:
// "failedReplacement1", "failedReplacement2", ...
std::vector<std::string> numbered(const std::map<std::string, std::string>& info, const std::string& key) {
    std::vector<std::string> entries;
    for (size_t i = 1;; ++i) {
        auto it = info.find(key + std::to_string(i));
        if (it == info.end()) return entries;
        entries.push_back(it->second);
    }
}

// "2 failed replacements (a, b)"; the list is left out when empty.
std::string counted(int count, const char* one, const char* many, const std::vector<std::string>& named) {
    std::string text = std::to_string(count) + (count == 1 ? one : many);
    if (named.empty()) return text;
    text += " (";
    for (size_t i = 0; i < named.size(); ++i) text += (i ? ", " : "") + named[i];
    return text + ")";
}

// "1 failed replacement (slot 'title': /x/gone.png); log /x/out.mp4.log: 2 WARNING and 1 ERROR lines",
// with "; 1 script error (main.lua:3: ...)" before the log part when the script failed
std::string closingLine(const std::map<std::string, std::string>& info, bool logToTerminal,
                        const std::string& logFile) {
    std::string line = counted(int(number(info, "failedReplacements")), " failed replacement",
                               " failed replacements", numbered(info, "failedReplacement"));
    // Script errors only when there were any.
    const int scriptErrors = int(number(info, "scriptErrors"));
    if (scriptErrors > 0)
        line += "; " + counted(scriptErrors, " script error", " script errors", numbered(info, "scriptError"));
    if (logToTerminal) return line + "; the log went to the terminal";
    const LogSummary log = summarise(logFile);
    if (!log.read) return line + "; log " + logFile + " cannot be read";
    return line + "; log " + logFile + ": " + std::to_string(log.warnings) + " WARNING and " +
           std::to_string(log.errors) + " ERROR lines";
}

int usage() {
    fprintf(stderr,
            "usage: qv_example [--replace FILE] [--fonts DIR] [--log] [template-folder [output.mp4]]\n");
    return 2;
}

}  // namespace

int main(int argc, char** argv) {
    const std::string here = programFolder();
    std::string replaceFile, fontFolder, templateFolder, output;
    bool logToTerminal = false;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if ((arg == "--replace" || arg == "--fonts") && i + 1 < argc)
            (arg == "--replace" ? replaceFile : fontFolder) = argv[++i];
        else if (arg == "--log")
            logToTerminal = true;
        else if (arg.rfind("--", 0) == 0)
            return usage();
        else if (templateFolder.empty())
            templateFolder = arg;
        else if (output.empty())
            output = arg;
        else
            return usage();
    }
    if (templateFolder.empty()) templateFolder = here + "../examples/showcase";
    templateFolder = absolute(templateFolder);
    if (output.empty()) {
        std::string name = templateFolder;
        while (!name.empty() && name.back() == '/') name.pop_back();
        output = here + name.substr(name.rfind('/') + 1) + ".mp4";
    }
    output = absolute(output);
    if (!isFile(templateFolder + "/config.json")) {
        fprintf(stderr, "No template at %s\n", templateFolder.c_str());
        return 1;
    }
    std::string replaceJson;
    if (!replaceFile.empty()) {
        std::ifstream in(replaceFile);
        std::stringstream text;
        text << in.rdbuf();
        replaceJson = text.str();
        if (!in || replaceJson.empty()) {
            fprintf(stderr, "Cannot read the replaceable JSON %s\n", replaceFile.c_str());
            return 1;
        }
    }
    if (!fontFolder.empty() && !isFolder(fontFolder)) {
        fprintf(stderr, "No font folder at %s\n", fontFolder.c_str());
        return 1;
    }
    fontFolder = fontFolder.empty() ? "" : absolute(fontFolder) + "/";

    // The engine writes its log to standard output, and the encoder and the
    // ffmpeg program theirs to standard error, also from the forked render:
    // point descriptors 1 and 2 at the log file and keep our own copy of the
    // terminal for the progress line.
    FILE* terminal = stdout;
    const std::string logFile = output + ".log";
    if (!logToTerminal) {
        const int fd = openLog(logFile);
        if (fd < 0) {
            fprintf(stderr, "Cannot write the log file %s\n", logFile.c_str());
            return 1;
        }
        fflush(stdout);
        terminal = fdopen(dup(STDOUT_FILENO), "w");
        dup2(fd, STDOUT_FILENO);
        dup2(fd, STDERR_FILENO);
        close(fd);
    }

    // Relative paths of the replaceable JSON are taken from its folder.
    if (!replaceFile.empty()) {
        const std::string jsonFolder = absolute(replaceFile).substr(0, absolute(replaceFile).rfind('/'));
        if (chdir(jsonFolder.c_str()) != 0) {
            fprintf(terminal, "Cannot enter %s\n", jsonFolder.c_str());
            return 1;
        }
    }

    unsigned long handle = 0;
    if (ve_create_render_process(&handle, templateFolder.c_str(), output.c_str(), 0) != 0) {
        fprintf(terminal, "Could not create the render\n");
        return 1;
    }
    if (!replaceJson.empty()) ve_render_process_set_replaceable_json(&handle, replaceJson, false);
    if (!fontFolder.empty()) ve_render_process_set_font_dir(&handle, fontFolder);
    // Text images drawn for the template go beside the output.
    const std::string assetFolder = output + ".assets";
    if (!ownFolder(assetFolder)) {
        fprintf(terminal, "Cannot use %s for the text images: it is no folder of this user's own\n",
                assetFolder.c_str());
        ve_render_process_release(&handle);
        return 1;
    }
    ve_render_process_set_asset_path(&handle, assetFolder + "/");

    std::atomic<bool> done{false};
    int started = -1;
    // The whole job: the child's start, preparation, frame loop and mux.
    const auto jobStart = std::chrono::steady_clock::now();
    double jobSeconds = 0.0;
    std::thread render([&] {
        started = ve_render_process_start(&handle, nullptr);
        jobSeconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - jobStart).count();
        done = true;
    });
    const std::string name = templateFolder.substr(templateFolder.rfind('/') + 1);
    while (!done) {
        fprintf(terminal, "\rRendering %s: %3d%%", name.c_str(), int(ve_render_process_progress(&handle) * 100.0f));
        fflush(terminal);
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
    }
    render.join();

    const char* statusText = ve_render_process_status(&handle);
    const std::string status = statusText ? statusText : "";
    const int error = ve_render_process_error(&handle);
    const std::map<std::string, std::string> info = ve_render_process_rendered_info(&handle);
    ve_render_process_release(&handle);
    const bool failed = started != 0 || status != "end";
    if (failed)
        fprintf(terminal, "\rRendering %s: failed (status \"%s\", error %d)\n", name.c_str(), status.c_str(), error);
    else
        fprintf(terminal, "\rRendering %s: 100%%, %.2f s of video in %.2f s (frame loop %.2f s)\nOutput: %s\n",
                name.c_str(), number(info, "duration"), jobSeconds, number(info, "totalTime"), output.c_str());
    fflush(stdout);
    fflush(stderr);
    fprintf(terminal, "%s\n", closingLine(info, logToTerminal, logFile).c_str());
    fflush(terminal);
    return failed ? 1 : 0;
}
