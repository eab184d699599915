// A JSON request to the panel's routes as the request reader hands it over, from a loopback peer.
#pragma once

#include <string>
#include <utility>

#include "http/request.hpp"

namespace dartem::webpanel::testing {

inline http::HttpRequest panel_request(std::string method, std::string path,
                                       std::string body = {}) {
    http::HttpRequest made;
    made.method = std::move(method);
    made.path = std::move(path);
    made.content_type = "application/json";
    made.body = std::move(body);
    made.peer = "127.0.0.5";
    return made;
}

}  // namespace dartem::webpanel::testing
