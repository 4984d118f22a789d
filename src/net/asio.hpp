// The short name route and service code uses for Boost.Asio
// (asio::awaitable<net::Response>), declared once for the whole program.
#pragma once

#include <boost/asio/awaitable.hpp>

namespace velmora {
namespace asio = boost::asio;
}  // namespace velmora
