// The store's typed failures. The routes map each to its answer.
#pragma once

#include "core/json.hpp"
#include "core/py.hpp"

#include <stdexcept>
#include <string>
#include <vector>

namespace velmora::shared {

// A name, key or backup name outside its pattern: "bad document",
// "bad tile key", "bad backup".
class InvalidArgument : public ValueError {
public:
    using ValueError::ValueError;
};

// A save whose base revision is not the stored one. `current` is the stored
// record.
class StaleRevisionError : public std::runtime_error {
public:
    explicit StaleRevisionError(Json current);
    Json current;
};

// A save naming tiles the store does not hold; `keys` in ascending order.
class MissingTilesError : public std::runtime_error {
public:
    explicit MissingTilesError(std::vector<std::string> keys);
    std::vector<std::string> keys;
};

// A restore of a backup that lacks a member it needs ("meta").
class MissingFieldError : public std::runtime_error {
public:
    explicit MissingFieldError(const std::string& field) : std::runtime_error("missing field: " + field) {}
};

// A stored or given value whose shape the store cannot walk (a `layers` that
// is not a list, a pair that is a number, state.json holding a list, ...).
class ShapeError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

}  // namespace velmora::shared
