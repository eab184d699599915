#include "agones/sdk_client.hpp"

#include <curl/curl.h>

#include <fmt/format.h>

namespace dartem::agones {

namespace {

constexpr long CONNECT_TIMEOUT_MS = 1000;
constexpr long CALL_TIMEOUT_MS = 2000;
constexpr std::string_view EMPTY_OBJECT = "{}";

// The answer's body is of no use to us; reading it keeps libcurl from writing it to stdout.
std::size_t discard(char*, std::size_t size, std::size_t count, void*) {
    return size * count;
}

}  // namespace

bool init_sdk_http() {
    return curl_global_init(CURL_GLOBAL_DEFAULT) == CURLE_OK;
}

struct SdkClient::Handle {
    CURL* curl = curl_easy_init();
    curl_slist* headers = curl_slist_append(nullptr, "Content-Type: application/json");
    ~Handle() {
        curl_slist_free_all(headers);
        if (curl != nullptr) curl_easy_cleanup(curl);
    }
};

SdkClient::SdkClient(std::uint16_t port)
    : handle_(std::make_unique<Handle>()), base_url_(fmt::format("http://localhost:{}", port)) {}

SdkClient::~SdkClient() = default;

bool SdkClient::post(std::string_view path) {
    CURL* curl = handle_->curl;
    if (curl == nullptr) return false;
    const std::string url = base_url_ + std::string(path);
    curl_easy_reset(curl);
    curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
    curl_easy_setopt(curl, CURLOPT_POST, 1L);
    curl_easy_setopt(curl, CURLOPT_POSTFIELDS, EMPTY_OBJECT.data());
    curl_easy_setopt(curl, CURLOPT_POSTFIELDSIZE, static_cast<long>(EMPTY_OBJECT.size()));
    curl_easy_setopt(curl, CURLOPT_HTTPHEADER, handle_->headers);
    curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT_MS, CONNECT_TIMEOUT_MS);
    curl_easy_setopt(curl, CURLOPT_TIMEOUT_MS, CALL_TIMEOUT_MS);
    // Time-outs by signal would reach our other threads: libcurl must not use them.
    curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
    // The SDK server is on this host: never through a proxy from the environment.
    curl_easy_setopt(curl, CURLOPT_NOPROXY, "*");
    curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, discard);
    if (curl_easy_perform(curl) != CURLE_OK) return false;
    long status = 0;
    curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status);
    return status >= 200 && status < 300;
}

}  // namespace dartem::agones
