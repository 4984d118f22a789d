// INTERIM projects store, replaced by the projects subsystem: no project
// route exists yet, so it creates and removes nothing.
#pragma once

#include <filesystem>

namespace velmora::shared {
class Shared;
}

namespace velmora::projects {

class Projects {
public:
    // The real store creates its thumbnail folder under `root` and removes
    // expired trash here.
    Projects(const std::filesystem::path& /*root*/, shared::Shared&) {}
};

}  // namespace velmora::projects
