/*
 * Builds the error text from the id before moving it into the field.
 */
#include "projects/errors.hpp"

namespace velmora::projects {

NotFoundError::NotFoundError(std::string id_) : std::runtime_error("not found: " + id_), id(std::move(id_)) {}

}  // namespace velmora::projects
