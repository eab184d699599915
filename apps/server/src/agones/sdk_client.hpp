// The Agones SDK server's REST API on this host, reached with libcurl: one POST with an empty
// JSON object, answered 2xx or not.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

namespace dartem::agones {

// Once per process, before any thread that uses SdkClient starts. False when libcurl cannot start.
bool init_sdk_http();

// One per thread: a libcurl handle is not shared between threads.
class SdkClient {
  public:
    explicit SdkClient(std::uint16_t port);
    ~SdkClient();
    SdkClient(const SdkClient&) = delete;
    SdkClient& operator=(const SdkClient&) = delete;

    // POST http://localhost:<port><path> with "{}"; true for a 2xx answer.
    bool post(std::string_view path);

  private:
    struct Handle;
    std::unique_ptr<Handle> handle_;
    std::string base_url_;
};

}  // namespace dartem::agones
