/*
 * Takes the default start-up and shutdown steps from lifespan_hooks() unchanged.
 */
#include "app/lifespan.hpp"
#include "app/server_main.hpp"

namespace velmora::app {

ServerHooks default_server_hooks() {
    return lifespan_hooks();
}

}  // namespace velmora::app
