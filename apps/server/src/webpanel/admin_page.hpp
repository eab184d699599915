// The admin page: its document, served byte for byte at GET "/", and the style sheet and ES
// modules it loads from under "/page/"; all built from webpanel/page/ into the program at build
// time, so the server needs no files when it runs.
#pragma once

#include <optional>
#include <span>
#include <string_view>

#include "http/reply.hpp"
#include "http/request.hpp"

namespace dartem::webpanel {

struct PageFile {
    std::string_view path;
    std::string_view content_type;
    std::string_view text;
};

// Every file of the page; generated at build time.
std::span<const PageFile> page_files();

std::string_view admin_page_text();
// GET "/": the document, with the headers every file of the page carries.
http::Reply admin_page_reply();

// The file served at exactly `path` (no query string), or nothing.
const PageFile* find_page_file(std::string_view path);

// GET of a file of the page, answered as "/" is: no token asked, the page loads before the login.
// Nothing for any other request.
std::optional<http::Reply> page_file_reply(const http::HttpRequest& request);

}  // namespace dartem::webpanel
