// Connected sockets without any network for the listener tests: a socket pair, and a listener on
// an abstract Unix socket (gone with the process, no file left) whose peers have no IP address.
#pragma once

#include <sys/socket.h>
#include <sys/un.h>

#include <cstddef>
#include <cstring>
#include <string>

#include <gtest/gtest.h>

#include "sys/unique_fd.hpp"

namespace dartem::testing {

struct SocketPair {
    sys::UniqueFd server;
    sys::UniqueFd client;
};

inline SocketPair connected_pair() {
    int fds[2] = {-1, -1};
    EXPECT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds), 0);
    return {sys::UniqueFd(fds[0]), sys::UniqueFd(fds[1])};
}

struct UnixAddress {
    sockaddr_un address{};
    socklen_t size = 0;
};

inline UnixAddress abstract_address(const std::string& name) {
    UnixAddress result;
    result.address.sun_family = AF_UNIX;
    std::memcpy(result.address.sun_path + 1, name.data(), name.size());
    result.size = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + 1 + name.size());
    return result;
}

inline sys::UniqueFd unix_listener(const std::string& name) {
    sys::UniqueFd fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
    const UnixAddress address = abstract_address(name);
    EXPECT_EQ(::bind(fd.get(), reinterpret_cast<const sockaddr*>(&address.address), address.size),
              0);
    EXPECT_EQ(::listen(fd.get(), 8), 0);
    return fd;
}

// Connected to the listener `name`, with `sent` sent. A refusing listener may have closed its end
// before the bytes go out: the send may fail, and must not raise SIGPIPE; what comes back counts.
inline sys::UniqueFd connect_unix(const std::string& name, const std::string& sent) {
    const UnixAddress address = abstract_address(name);
    sys::UniqueFd client(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
    EXPECT_EQ(
        ::connect(client.get(), reinterpret_cast<const sockaddr*>(&address.address), address.size),
        0);
    ::send(client.get(), sent.data(), sent.size(), MSG_NOSIGNAL);
    return client;
}

}  // namespace dartem::testing
