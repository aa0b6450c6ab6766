// The rendered information of a render as one compact JSON object: one
// string member per entry, in the map's (byte-wise key) order.
#pragma once

#include <map>
#include <string>

std::string renderedInfoJson(const std::map<std::string, std::string>& info);
