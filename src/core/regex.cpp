#include "core/regex.hpp"
