# Writes INPUT's bytes into OUTPUT as the definition of dartem::webpanel::admin_page_text().
file(READ ${INPUT} content HEX)
string(LENGTH "${content}" hex_length)
math(EXPR byte_count "${hex_length} / 2")
string(REGEX REPLACE "([0-9a-f][0-9a-f])" "'\\\\x\\1'," bytes "${content}")
file(WRITE ${OUTPUT}
"// Generated from admin_page.html at build time; edit the .html file instead.\n"
"#include <string_view>\n"
"namespace dartem::webpanel {\n"
"namespace {\n"
"constexpr char ADMIN_PAGE_BYTES[] = {${bytes} '\\0'};\n"
"}  // namespace\n"
"std::string_view admin_page_text() { return {ADMIN_PAGE_BYTES, ${byte_count}}; }\n"
"}  // namespace dartem::webpanel\n")
