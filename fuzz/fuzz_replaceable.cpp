// The caller's replaceable JSON: the list of user files with their volume and
// loop, given to a normal and to a dynamic template, whose layout and on-screen
// ranges then follow the list.
#include <cstdint>
#include <string>

#include "FuzzSupport.h"
#include "project/Config.h"

using namespace Quorvane::Core;

namespace {

// A dynamic template of one segment taking two files and one taking one.
constexpr char kDynamic[] = R"({"type": 2, "version": "2.1.0", "fps": 25, "size": [64, 48],
  "sources": [{"name": "src", "duration": 10, "layers": [
    {"type": 1, "source": "user", "ui_key": "_dynamic_img_", "enabled": true, "range": [0, 0, 10]}]}],
  "segments": [
    {"name": "S1", "duration": 20, "layers": [
      {"type": 1, "source": "s1", "enabled": true, "range": [0, 0, 20]}]},
    {"name": "S2", "duration": 30, "layers": [
      {"type": 1, "source": "s2a", "enabled": true, "range": [0, 0, 30]},
      {"type": 1, "source": "s2b", "enabled": true, "range": [0, 10, 20]}]}],
  "assets": [{"key": "s1", "type": 3, "name": "src"}, {"key": "s2a", "type": 3, "name": "src"},
             {"key": "s2b", "type": 3, "name": "src"}]})";

// A normal template with two replaceable pictures and a text.
constexpr char kNormal[] = R"({"type": 1, "version": "2.1.0", "fps": 25, "size": [64, 48],
  "comps": [{"name": "main", "duration": 50, "layers": [
    {"type": 1, "source": "p1", "enabled": true, "range": [0, 0, 50]},
    {"type": 1, "source": "p2", "enabled": true, "range": [0, 10, 20]}]}],
  "assets": [{"key": "p1", "type": 1, "name": "p1.png", "ui_key": "k1"},
             {"key": "p2", "type": 1, "name": "p2.png", "ui_key": "k2"}]})";

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    qvfuzz::quietEngine();
    const std::string json(reinterpret_cast<const char*>(data), size);
    for (const char* templateText : {kDynamic, kNormal}) {
        Config config(templateText, qvfuzz::scratchTemplate());
        if (!config.setReplaceableConfig(json, false)) continue;
        config.duration();
        config.getRepalceableFileTimeRange();
    }
    return 0;
}
