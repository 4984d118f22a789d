#include "core/py.hpp"
