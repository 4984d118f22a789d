#include "downloads/custom_link.hpp"

#include "core/py.hpp"
#include "core/regex.hpp"
#include "core/text.hpp"

namespace velmora::downloads {

namespace {

const Regex& model_extension() {
    static const Regex re(R"(\.(safetensors|gguf|ckpt|pt|pth|bin|sft|onnx|torchscript)$)", Regex::IGNORECASE);
    return re;
}

// The host part of the hub's base address (with its port, if any), every
// character that is not a letter or digit matched literally.
std::string hub_host_pattern(const std::string& hub) {
    std::string_view host = hub;
    if (const auto scheme = host.find("://"); scheme != std::string_view::npos) host.remove_prefix(scheme + 3);
    host = host.substr(0, host.find('/'));
    std::string out;
    for (const char c : host) {
        const bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
        if (!plain) out += '\\';
        out += c;
    }
    return out;
}

// The last path segment of the link, when it names a model file.
std::string name_from_link(const std::string& link) {
    std::string path = link.substr(0, link.find('?'));
    while (!path.empty() && path.back() == '/') path.pop_back();
    const auto slash = path.rfind('/');
    std::string last = slash == std::string::npos ? path : path.substr(slash + 1);
    return model_extension().found(last) ? last : std::string();
}

}  // namespace

catalog::File file_from_url(const std::string& url, const std::string& folder,
                            const std::optional<std::string>& name, const std::string& hub) {
    const std::string trimmed = py_strip(url);
    const Regex file_page("(" + hub_host_pattern(hub) + ")/([^/]+)/([^/]+)/blob/");
    const std::string link = file_page.sub(R"(\1/\2/\3/resolve/)", trimmed);

    std::string file_name = name && !name->empty() ? *name : name_from_link(link);
    if (file_name.empty()) throw ValueError("Не видно имени файла в ссылке: укажите его");
    if (!model_extension().found(file_name)) file_name += ".safetensors";
    if (file_name.find_first_of("/\\:") != std::string::npos || file_name.starts_with('.'))
        throw ValueError("Плохое имя файла");
    // Only web links: anything else (a local path, another scheme, the
    // queue's own "hf-repo://" form) would be fetched as something else.
    if (!link.starts_with("https://") && !link.starts_with("http://")) throw ValueError("Нужна ссылка http(s)");
    return catalog::File{.name = file_name, .folder = folder, .url = link, .size = 0, .gated = false};
}

}  // namespace velmora::downloads
