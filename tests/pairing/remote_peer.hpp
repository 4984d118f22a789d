// A client that is not on this PC, for real: a second network namespace
// joined to this one by a veth pair, from which a test opens connections.
// Its requests arrive from the namespace's address (or from many, for tests
// that stand for a whole network), as a tablet's would from the local
// network. Threads that fn starts inside run() belong to the peer too. Needs root (the tests run as root in CI) and iproute2;
// otherwise shared() says why and the tests skip. The namespace is removed
// at exit, and a leftover of an earlier run with the same process id first.
#pragma once

#include <fcntl.h>
#include <sched.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <string_view>

#include <cstdlib>
#include <exception>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <type_traits>
#include <vector>

namespace velmora::test {

class RemotePeer {
public:
    // The process's one peer, made at first use; nullptr (and `why`) when it
    // cannot be made here.
    static RemotePeer* shared(std::string* why) {
        static std::string reason;
        static std::unique_ptr<RemotePeer> peer = make(&reason);
        if (!peer && why) *why = reason;
        return peer.get();
    }

    ~RemotePeer() {
        if (fd_ >= 0) ::close(fd_);
        cleanup();
    }

    // This PC's end of the link, and the peer's address.
    const std::string& local_ip() const { return local_ip_; }
    const std::string& peer_ip() const { return peer_ip_; }

    // `n` (at most 250) addresses of the peer for tests that stand for many
    // devices: a /24 of their own on the peer's end, routed over the same
    // link. Made at first use (growing when a later call asks for more); the
    // first n are returned. Throws std::runtime_error when ip refuses.
    std::vector<std::string> many_ips(int n) {
        if (n > 250) throw std::invalid_argument("many_ips: at most 250 addresses");
        const int pid = static_cast<int>(::getpid());
        const std::string base =
            "10." + std::to_string(200 + (pid / 256) % 50) + "." + std::to_string(pid % 256) + ".";
        if (many_made_ == 0 && !sh("ip route add " + base + "0/24 dev " + link_ + "a"))
            throw std::runtime_error("many_ips: ip route add failed");
        if (n > many_made_) {
            const std::string add = "for i in $(seq " + std::to_string(many_made_ + 1) + " " + std::to_string(n) +
                                    "); do ip netns exec " + ns_ + " ip addr add " + base + "$i/32 dev " + link_ +
                                    "b || exit 1; done";
            if (!sh(add)) throw std::runtime_error("many_ips: ip addr add failed");
            many_made_ = n;
        }
        std::vector<std::string> out;
        for (int i = 1; i <= n; ++i) out.push_back(base + std::to_string(i));
        return out;
    }

    // Runs `fn` on a thread inside the namespace: every socket it opens
    // belongs to the peer. Returns its value or rethrows its exception.
    template <class F>
    auto run(F fn) -> std::invoke_result_t<F&> {
        using R = std::invoke_result_t<F&>;
        std::exception_ptr error;
        std::optional<std::conditional_t<std::is_void_v<R>, bool, R>> result;
        std::thread t([&] {
            try {
                if (::setns(fd_, CLONE_NEWNET) != 0) throw std::runtime_error("setns failed");
                if constexpr (std::is_void_v<R>) {
                    fn();
                    result.emplace(true);
                } else {
                    result.emplace(fn());
                }
            } catch (...) {
                error = std::current_exception();
            }
        });
        t.join();
        if (error) std::rethrow_exception(error);
        if constexpr (!std::is_void_v<R>) return std::move(*result);
    }

private:
    RemotePeer() = default;

    static bool sh(const std::string& command) {
        return std::system((command + " >/dev/null 2>&1").c_str()) == 0;
    }

    static std::unique_ptr<RemotePeer> make(std::string* why) {
        if (::geteuid() != 0) {
            *why = "not running as root: no network namespace for a remote client";
            return nullptr;
        }
        if (!sh("ip -V")) {
            *why = "iproute2 (the ip command) is missing: no network namespace for a remote client";
            return nullptr;
        }
        std::unique_ptr<RemotePeer> p(new RemotePeer());
        const int pid = static_cast<int>(::getpid());
        p->ns_ = std::string(PREFIX) + std::to_string(pid);
        p->link_ = "vlm" + std::to_string(pid % 10000000);
        const std::string net =
            "10." + std::to_string(100 + (pid / 64) % 100) + "." + std::to_string((pid % 64) * 4);
        p->local_ip_ = net + ".1";
        p->peer_ip_ = net + ".2";
        p->cleanup();
        remove_orphans();
        const std::string in_ns = "ip netns exec " + p->ns_ + " ";
        const bool ok = sh("ip netns add " + p->ns_) &&
                        sh("ip link add " + p->link_ + "a type veth peer name " + p->link_ + "b") &&
                        sh("ip link set " + p->link_ + "b netns " + p->ns_) &&
                        sh("ip addr add " + p->local_ip_ + "/30 dev " + p->link_ + "a") &&
                        sh("ip link set " + p->link_ + "a up") &&
                        sh(in_ns + "ip addr add " + p->peer_ip_ + "/30 dev " + p->link_ + "b") &&
                        sh(in_ns + "ip link set " + p->link_ + "b up") && sh(in_ns + "ip link set lo up");
        if (ok) p->fd_ = ::open(("/run/netns/" + p->ns_).c_str(), O_RDONLY | O_CLOEXEC);
        if (!ok || p->fd_ < 0) {
            *why = "could not set up a network namespace with a veth pair (ip netns / ip link failed)";
            return nullptr;  // the destructor removes what was made
        }
        return p;
    }

    // Namespaces of earlier test processes that died before removing theirs.
    static void remove_orphans() {
        std::error_code ec;
        for (const auto& entry : std::filesystem::directory_iterator("/run/netns", ec)) {
            const std::string name = entry.path().filename().string();
            if (!name.starts_with(PREFIX)) continue;
            const std::string digits = name.substr(PREFIX.size());
            if (digits.empty() || digits.find_first_not_of("0123456789") != std::string::npos) continue;
            const long pid = std::stol(digits);
            if (::kill(static_cast<pid_t>(pid), 0) != 0 && errno == ESRCH) sh("ip netns del " + name);
        }
    }

    void cleanup() const {
        if (ns_.empty()) return;
        sh("ip link del " + link_ + "a");
        sh("ip netns del " + ns_);
    }

    static constexpr std::string_view PREFIX = "velmora-test-";

    std::string ns_;
    std::string link_;
    std::string local_ip_;
    std::string peer_ip_;
    int fd_ = -1;
    int many_made_ = 0;
};

}  // namespace velmora::test
