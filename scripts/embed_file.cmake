# Writes the admin page's files into OUTPUT as the table behind dartem::webpanel::page_files():
# FILES (names in INPUT_DIR, separated by commas) each with the path it is served at and its
# content type. index.html is the page itself, at "/"; every other file is under "/page/".
string(REPLACE "," ";" files "${FILES}")
set(arrays "")
set(rows "")
set(index 0)
foreach(name IN LISTS files)
    if(name MATCHES "\\.html$")
        set(type "text/html; charset=utf-8")
    elseif(name MATCHES "\\.css$")
        set(type "text/css; charset=utf-8")
    elseif(name MATCHES "\\.js$")
        set(type "text/javascript; charset=utf-8")
    else()
        message(FATAL_ERROR "${name}: the admin page serves .html, .css and .js files only")
    endif()
    if(name STREQUAL "index.html")
        set(path "/")
    else()
        set(path "/page/${name}")
    endif()
    file(READ "${INPUT_DIR}/${name}" content HEX)
    string(LENGTH "${content}" hex_length)
    math(EXPR byte_count "${hex_length} / 2")
    string(REGEX REPLACE "([0-9a-f][0-9a-f])" "'\\\\x\\1'," bytes "${content}")
    string(APPEND arrays "constexpr char FILE_${index}[] = {${bytes} '\\0'};\n")
    string(APPEND rows "    {\"${path}\", \"${type}\", {FILE_${index}, ${byte_count}}},\n")
    math(EXPR index "${index} + 1")
endforeach()
file(WRITE ${OUTPUT}
"// Generated from webpanel/page/ at build time; edit the files there instead.\n"
"#include \"webpanel/admin_page.hpp\"\n"
"namespace dartem::webpanel {\n"
"namespace {\n"
"${arrays}"
"constexpr PageFile PAGE_FILES[] = {\n${rows}};\n"
"}  // namespace\n"
"std::span<const PageFile> page_files() { return PAGE_FILES; }\n"
"}  // namespace dartem::webpanel\n")
