#include "webpanel/admin_page.hpp"

#include <string>

namespace dartem::webpanel {

const PageFile* find_page_file(std::string_view path) {
    for (const PageFile& file : page_files()) {
        if (file.path == path) return &file;
    }
    return nullptr;
}

std::string_view admin_page_text() {
    return find_page_file("/")->text;
}

std::optional<http::Reply> page_file_reply(const http::HttpRequest& request) {
    if (request.method != "GET") return std::nullopt;
    const PageFile* file = find_page_file(request.path);
    if (file == nullptr) return std::nullopt;
    return http::Reply{"200 OK", file->content_type, std::string(file->text)};
}

}  // namespace dartem::webpanel
