#include "platform/secret_store.hpp"
