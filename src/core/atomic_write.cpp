#include "core/atomic_write.hpp"
