// Header fields as the server hands them to route code, and the ASCII
// case-insensitive helpers that HTTP names need.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace velmora::net {

struct Header {
    std::string name;  // as the peer spelled it
    std::string value;
};

using Headers = std::vector<Header>;

// ASCII case-insensitive comparison (HTTP field names, methods of Connection).
bool iequals(std::string_view a, std::string_view b);

// Value of the first field named `name` (case-insensitive), if any.
std::optional<std::string> find_header(const Headers& headers, std::string_view name);

// The media type of a Content-Type value: before any ';', without the blanks
// around it, in lower case ("application/json").
std::string main_type(std::string_view content_type);

}  // namespace velmora::net
