#include "webpanel/admin_page.hpp"

#include <string>
#include <string_view>

namespace dartem::webpanel {

namespace {

// The page runs only its own modules and style sheet and talks only to this server, so a script
// smuggled into it cannot run; no other site may frame it (the token sits in its storage), and
// nothing it links to learns where the operator came from.
constexpr std::string_view PAGE_HEADERS =
    "Content-Security-Policy: default-src 'none'; script-src 'self'; style-src 'self'; "
    "img-src 'self' data:; connect-src 'self'; base-uri 'none'; form-action 'none'; "
    "frame-ancestors 'none'\r\n"
    "X-Content-Type-Options: nosniff\r\n"
    "Referrer-Policy: no-referrer\r\n";

http::Reply served(const PageFile& file) {
    return http::Reply{"200 OK", file.content_type, std::string(file.text),
                       std::string(PAGE_HEADERS)};
}

}  // namespace

const PageFile* find_page_file(std::string_view path) {
    for (const PageFile& file : page_files()) {
        if (file.path == path) return &file;
    }
    return nullptr;
}

std::string_view admin_page_text() {
    return find_page_file("/")->text;
}

http::Reply admin_page_reply() {
    return served(*find_page_file("/"));
}

std::optional<http::Reply> page_file_reply(const http::HttpRequest& request) {
    if (request.method != "GET") return std::nullopt;
    const PageFile* file = find_page_file(request.path);
    if (file == nullptr) return std::nullopt;
    return served(*file);
}

}  // namespace dartem::webpanel
