/*
 * Picks a Content-Type from a file name alone: the lower-cased extension is looked up in a fixed
 * table, and the file itself is never opened.
 */
#include "net/mime_types.hpp"

#include <string_view>
#include <unordered_map>

namespace velmora::net {
namespace {

// Built on the first call and shared afterwards. The views stay valid because they point at string
// literals.
const std::unordered_map<std::string_view, std::string_view>& table() {
    static const std::unordered_map<std::string_view, std::string_view> t = {
        {".html", "text/html"},        {".htm", "text/html"},
        {".css", "text/css"},          {".js", "text/javascript"},
        {".mjs", "text/javascript"},   {".json", "application/json"},
        {".map", "application/json"},  {".txt", "text/plain"},
        {".csv", "text/csv"},          {".md", "text/markdown"},
        {".xml", "text/xml"},          {".svg", "image/svg+xml"},
        {".png", "image/png"},         {".jpg", "image/jpeg"},
        {".jpeg", "image/jpeg"},       {".gif", "image/gif"},
        {".webp", "image/webp"},       {".avif", "image/avif"},
        {".bmp", "image/bmp"},         {".ico", "image/vnd.microsoft.icon"},
        {".woff", "font/woff"},        {".woff2", "font/woff2"},
        {".ttf", "font/ttf"},          {".otf", "font/otf"},
        {".wasm", "application/wasm"}, {".pdf", "application/pdf"},
        {".zip", "application/zip"},   {".gz", "application/gzip"},
        {".mp4", "video/mp4"},         {".webm", "video/webm"},
        {".mp3", "audio/mpeg"},        {".wav", "audio/x-wav"},
        {".ogg", "audio/ogg"},         {".glb", "model/gltf-binary"},
        {".gltf", "model/gltf+json"},  {".bin", "application/octet-stream"},
    };
    return t;
}

}  // namespace

std::string content_type_for(const std::filesystem::path& file) {
    std::string ext = file.extension().string();
    // Only ASCII letters are folded, so the result does not depend on the locale; ".PNG" finds
    // ".png".
    for (auto& c : ext)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    const auto it = table().find(ext);
    std::string type(it == table().end() ? "text/plain" : it->second);
    // Added after the lookup so that the fallback gets it too: "notes.xyz" gives "text/plain;
    // charset=utf-8", while "a.svg" stays "image/svg+xml".
    if (type.starts_with("text/")) type += "; charset=utf-8";
    return type;
}

}  // namespace velmora::net
