// The project store's typed failures.
#pragma once

#include <stdexcept>
#include <string>

namespace velmora::projects {

// An operation given a project id (or a work key) that is not there; `id`
// is what was asked for. The project routes answer it with 404.
class NotFoundError : public std::runtime_error {
public:
    explicit NotFoundError(std::string id);
    std::string id;
};

}  // namespace velmora::projects
