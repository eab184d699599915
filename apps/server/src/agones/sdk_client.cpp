#include "agones/sdk_client.hpp"

#include <string>

#include <fmt/format.h>

#include "http/client.hpp"

namespace dartem::agones {

namespace {

// The SDK server is on this host: an answer that takes longer will not come.
constexpr std::chrono::milliseconds CONNECT_TIMEOUT{1000};
constexpr std::chrono::milliseconds CALL_TIMEOUT{2000};

}  // namespace

bool post_to_sdk(std::uint16_t port, std::string_view path) {
    const auto status =
        http::call(fmt::format("localhost:{}", port), {"POST", path, "application/json", "{}"},
                   {CONNECT_TIMEOUT, CALL_TIMEOUT});
    return status && *status >= 200 && *status < 300;
}

}  // namespace dartem::agones
