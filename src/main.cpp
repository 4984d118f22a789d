// Process entry: loads the settings and reports where the program keeps its
// data. The process modes are dispatched from here as they are built.
#include "config/settings.hpp"
#include "core/log.hpp"
#include "core/version.hpp"

#include <cstdio>
#include <exception>

int main() {
    using namespace velmora;
    try {
        const auto settings = config::load_settings();
        get_logger("velmora").info(std::string("Velmora Studio ") + std::string(__version__) +
                                   "; data folder " + settings.data_dir().string());
    } catch (const std::exception& e) {
        std::fprintf(stderr, "%s\n", e.what());
        return 1;
    }
    return 0;
}
