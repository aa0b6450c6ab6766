/*
 * Streams the entries through a rapidjson writer, which does the quoting and escaping, without
 * building a document; an empty map gives {}.
 */
#include "tasks/RenderedInfoJson.h"

#include <rapidjson/stringbuffer.h>
#include <rapidjson/writer.h>

std::string renderedInfoJson(const std::map<std::string, std::string>& info) {
    rapidjson::StringBuffer buffer;
    rapidjson::Writer<rapidjson::StringBuffer> writer(buffer);
    writer.StartObject();
    for (const auto& entry : info) {
        writer.Key(entry.first.c_str(), static_cast<rapidjson::SizeType>(entry.first.size()));
        writer.String(entry.second.c_str(), static_cast<rapidjson::SizeType>(entry.second.size()));
    }
    writer.EndObject();
    return std::string(buffer.GetString(), buffer.GetSize());
}
