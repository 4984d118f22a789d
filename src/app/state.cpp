#include "app/state.hpp"

namespace velmora::app {

State S;

}  // namespace velmora::app
