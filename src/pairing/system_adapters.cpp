// The operating system's side of lan_addresses: the interface table through
// getifaddrs (names, IPv4 and IPv6 addresses, IFF_UP), and the fallback's two
// probes: the address of the interface that would carry traffic to
// 10.255.255.255, and the IPv4 addresses of this PC's host name.
#include "pairing/lan_addresses.hpp"

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <memory>
#include <system_error>

namespace velmora::pairing {
namespace {

std::optional<std::string> address_text(const sockaddr* sa) {
    char text[INET6_ADDRSTRLEN] = {};
    if (sa->sa_family == AF_INET) {
        if (!inet_ntop(AF_INET, &reinterpret_cast<const sockaddr_in*>(sa)->sin_addr, text, sizeof text))
            return std::nullopt;
    } else if (sa->sa_family == AF_INET6) {
        if (!inet_ntop(AF_INET6, &reinterpret_cast<const sockaddr_in6*>(sa)->sin6_addr, text, sizeof text))
            return std::nullopt;
    } else {
        return std::nullopt;
    }
    return std::string(text);
}

std::optional<std::vector<NetInterface>> read_interfaces() {
    ifaddrs* list = nullptr;
    if (getifaddrs(&list) != 0) throw std::system_error(errno, std::generic_category(), "getifaddrs");
    const std::unique_ptr<ifaddrs, decltype(&freeifaddrs)> owner(list, &freeifaddrs);
    std::vector<NetInterface> out;
    // getifaddrs gives one entry per address; interfaces keep their first
    // position, addresses their order.
    for (const ifaddrs* a = list; a; a = a->ifa_next) {
        if (!a->ifa_name) continue;
        NetInterface* iface = nullptr;
        for (auto& known : out)
            if (known.name == a->ifa_name) iface = &known;
        if (!iface) {
            out.push_back({a->ifa_name, (a->ifa_flags & IFF_UP) != 0, {}});
            iface = &out.back();
        }
        if (!a->ifa_addr) continue;
        if (auto text = address_text(a->ifa_addr))
            iface->addresses.push_back({a->ifa_addr->sa_family == AF_INET, std::move(*text)});
    }
    return out;
}

void outgoing_address(std::vector<std::string>& out) {
    const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return;
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(1);
    inet_pton(AF_INET, "10.255.255.255", &to.sin_addr);
    // Connecting a datagram socket sends nothing; it only picks the route.
    if (::connect(fd, reinterpret_cast<const sockaddr*>(&to), sizeof to) == 0) {
        sockaddr_in local{};
        socklen_t len = sizeof local;
        if (::getsockname(fd, reinterpret_cast<sockaddr*>(&local), &len) == 0)
            if (auto text = address_text(reinterpret_cast<const sockaddr*>(&local))) out.push_back(*text);
    }
    ::close(fd);
}

void host_name_addresses(std::vector<std::string>& out) {
    char name[256] = {};
    if (::gethostname(name, sizeof name - 1) != 0) return;
    addrinfo hints{};
    hints.ai_family = AF_INET;
    addrinfo* found = nullptr;
    if (::getaddrinfo(name, nullptr, &hints, &found) != 0) return;
    const std::unique_ptr<addrinfo, decltype(&freeaddrinfo)> owner(found, &freeaddrinfo);
    for (const addrinfo* a = found; a; a = a->ai_next)
        if (a->ai_addr)
            if (auto text = address_text(a->ai_addr)) out.push_back(*text);
}

std::vector<std::string> guess_candidates() {
    std::vector<std::string> out;
    outgoing_address(out);
    host_name_addresses(out);
    return out;
}

}  // namespace

const AdapterSource& system_adapters() {
    static const AdapterSource source{read_interfaces, guess_candidates};
    return source;
}

}  // namespace velmora::pairing
