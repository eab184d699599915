/*
 * Pins how bytes become an HttpRequest, in two layers: parse_request on bytes already at hand, and
 * read_request, which pulls them through a receive callback until it can decide. The parser tests
 * compare whole requests, so a field set by mistake fails as well as a missing one. The reader
 * tests script a peer segment by segment and often count the receives, because reading on after
 * the decision would leave a real connection waiting. The layers differ in strictness: a bad or
 * unmet Content-Length is tolerated by the parser and refused by the reader.
 */
#include "http/request.hpp"

#include <algorithm>
#include <cstring>
#include <deque>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace dartem::http {
namespace {

// The span views the caller's text without a copy, and its length comes from the view, not from a
// terminator.
std::optional<HttpRequest> parse(std::string_view text) {
    return parse_request(std::span<const std::uint8_t>(
        reinterpret_cast<const std::uint8_t*>(text.data()), text.size()));
}

// An expected request with the other fields at their defaults; a test then sets just those its
// bytes should fill.
HttpRequest request(std::string method, std::string path) {
    HttpRequest result;
    result.method = std::move(method);
    result.path = std::move(path);
    return result;
}

struct ParseCase {
    const char* name;
    std::string bytes;
    // Nothing means the bytes hold no request, which is not the same as a request with an empty
    // method.
    std::optional<HttpRequest> expected;
};

TEST(ParseRequest, Table) {
    HttpRequest full = request("POST", "/api/chat");
    full.host = "127.0.0.1:7778";
    full.origin = "http://127.0.0.1:7778";
    full.content_type = "application/json";
    full.authorization = "Bearer abc";
    full.body = "{\"text\":\"hi\"}";

    // The names come as HOST and content-TYPE; the values keep their case.
    HttpRequest case_free = request("GET", "/");
    case_free.host = "a";
    case_free.content_type = "b";

    // The second line is spelled origin and has blanks around its value, so this also covers
    // matching in any case and trimming.
    HttpRequest last_wins = request("POST", "/x");
    last_wins.origin = "second";

    // The body stays empty although {"a":1} follows: for the parser a body begins after a blank
    // CRLF line, and these bytes have none.
    HttpRequest bare_lf = request("GET", "/p");
    bare_lf.host = "h";

    // Shared by two rows. With no Content-Length, or with 1x, which is ignored, the body ends at
    // the next blank CRLF line, so "hi"} is lost. The first row also has a blank before the brace,
    // which is trimmed.
    HttpRequest cut_body = request("POST", "/api/chat");
    cut_body.body = "{\"text\":";

    // One U+FFFD for each bad byte: two for C0 AF in the path and one for FF in the host.
    HttpRequest invalid_utf8 = request("GET", "/\xef\xbf\xbd\xef\xbf\xbd");
    invalid_utf8.host = "h\xef\xbf\xbd";

    HttpRequest unicode_blanks = request("GET", "/a");
    unicode_blanks.host = "h";
    unicode_blanks.body = "b";

    // The length of 11 is 5 bytes of {"a":, 4 of the blank line and 2 of 1}. The count overrides
    // the blank-line rule, and the word trailing is left out.
    HttpRequest counted = request("POST", "/api/chat");
    counted.body = "{\"a\":\r\n\r\n1}";

    // The parser takes the 4 bytes there are of the 100 announced. Refusing a short body is the
    // work of read_request.
    HttpRequest counted_short = request("POST", "/api/chat");
    counted_short.body = "{\"a\"";

    const std::vector<ParseCase> cases = {
        {"a full request",
         "POST /api/chat HTTP/1.1\r\nHost: 127.0.0.1:7778\r\nOrigin: http://127.0.0.1:7778\r\n"
         "Content-Type: application/json\r\nAuthorization: Bearer abc\r\nX-Other: 1\r\n\r\n"
         "{\"text\":\"hi\"}",
         full},
        {"header names in any letter case", "GET / HTTP/1.1\r\nHOST: a\r\ncontent-TYPE: b\r\n\r\n",
         case_free},
        {"a blank before the colon or a longer name is another header",
         "GET / HTTP/1.1\r\nHost : x\r\nX-Host: y\r\n Host: z\r\nHost\r\n\r\n",
         request("GET", "/")},
        {"the last of two header lines counts",
         "POST /x HTTP/1.1\r\nOrigin: first\r\norigin:   second  \r\n\r\n", last_wins},
        {"bare line feeds still end header lines, but no blank CRLF line means no body",
         "GET /p HTTP/1.1\nHost: h\n\n{\"a\":1}", bare_lf},
        {"the method alone", "GET", request("GET", "/")},
        {"an empty first line", "\r\nGET /x HTTP/1.1\r\n\r\n", request("", "/")},
        {"the path with its query, undecoded", "GET /api/state?x=1%20 HTTP/1.1\r\n\r\n",
         request("GET", "/api/state?x=1%20")},
        {"the body ends at its first blank line",
         "POST /api/chat HTTP/1.1\r\n\r\n {\"text\":\r\n\r\n\"hi\"}", cut_body},
        {"invalid UTF-8 becomes U+FFFD", "GET /\xc0\xaf HTTP/1.1\r\nHost: h\xff\r\n\r\n",
         invalid_utf8},
        {"Unicode white space splits and trims",
         "GET\u3000/a\u2003HTTP/1.1\r\nHost:\u00a0h\u2028\r\n\r\n\u0085b\u3000", unicode_blanks},
        {"a Content-Length takes that many body bytes, blank lines included",
         "POST /api/chat HTTP/1.1\r\ncontent-length: 11\r\n\r\n{\"a\":\r\n\r\n1}trailing", counted},
        {"fewer body bytes than the Content-Length",
         "POST /api/chat HTTP/1.1\r\nContent-Length: 100\r\n\r\n{\"a\"", counted_short},
        {"a Content-Length that is not decimal is ignored",
         "POST /api/chat HTTP/1.1\r\nContent-Length: 1x\r\n\r\n{\"text\":\r\n\r\n\"hi\"}",
         cut_body},
        {"nothing at all", "", std::nullopt},
        {"an empty head", "\r\n\r\nGET / HTTP/1.1", std::nullopt},
    };
    for (const ParseCase& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(parse(c.bytes), c.expected);
    }
}

// Hands out scripted segments, one per receive, split when the area is smaller; then reports a
// closed peer. A null segment is a failed receive.
class ScriptedPeer {
  public:
    // Copies the segments, since receive() eats them from the front.
    explicit ScriptedPeer(std::vector<std::optional<std::string>> segments)
        : segments_(segments.begin(), segments.end()) {}

    std::optional<std::size_t> receive(std::span<std::uint8_t> into) {
        // Counts failed and closed receives too, so a test can tell that the reader asked once
        // more and got nothing.
        ++receives;
        if (segments_.empty()) return 0;
        // A reference into the deque: it must not be used after a pop_front().
        auto& front = segments_.front();
        if (!front) {
            segments_.pop_front();
            return std::nullopt;
        }
        const std::size_t n = std::min(into.size(), front->size());
        std::memcpy(into.data(), front->data(), n);
        // What did not fit stays in front for the next receive, as unread bytes stay in a socket.
        front->erase(0, n);
        // A used-up segment has to go at once: left in place, it would give 0 bytes next time and
        // look like a closed peer.
        if (front->empty()) segments_.pop_front();
        return n;
    }

    // The callback holds a pointer to this peer, so the peer must outlive it; the counts and the
    // remaining segments stay readable here after the read.
    ReceiveBytes source() {
        return [this](std::span<std::uint8_t> into) { return receive(into); };
    }

    int receives = 0;

  private:
    std::deque<std::optional<std::string>> segments_;
};

// The request a read came to; fails the test when it came to something else.
HttpRequest request_of(const ReadOutcome& outcome) {
    const auto* request = std::get_if<HttpRequest>(&outcome);
    EXPECT_NE(request, nullptr) << "no request: " << outcome.index();
    // EXPECT_NE does not stop the test, so an empty request is returned in place of a null
    // dereference.
    return request != nullptr ? *request : HttpRequest{};
}

// The second segment is ready, but no length announces it. One receive shows that the reader does
// not wait for a body it was not told of.
TEST(ReadRequest, WithoutContentLengthTheHeadIsTheWholeRequest) {
    ScriptedPeer peer({"POST /api/chat HTTP/1.1\r\nHost: h\r\n\r\n", "{\"text\":\"late\"}"});
    EXPECT_EQ(request_of(read_request(peer.source())).body, "");
    EXPECT_EQ(peer.receives, 1);
}

// The cuts fall inside the path, between CR and LF, and within the blank line itself, so the end
// of the head has to be found across segments. In the last row a bare LF blank line ends it too.
TEST(ReadRequest, AHeadInSeveralSegmentsIsReadToItsBlankLine) {
    for (const std::vector<std::optional<std::string>>& segments :
         std::initializer_list<std::vector<std::optional<std::string>>>{
             {"GET /api/st", "ate HTTP/1.1\r\nHost: h\r\n", "\r\n"},
             {"GET /api/state HTTP/1.1\r", "\nHost: h\r\n\r", "\n"},
             {"GET /api/state HTTP/1.1\nHost: h\n", "\n"},
         }) {
        SCOPED_TRACE(*segments.front());
        ScriptedPeer peer(segments);
        const HttpRequest read = request_of(read_request(peer.source()));
        EXPECT_EQ(read.path, "/api/state");
        EXPECT_EQ(read.host, "h");
        // As many receives as segments: the head's end stops the reading, not the closed peer.
        EXPECT_EQ(peer.receives, static_cast<int>(segments.size()));
    }
}

// Once some bytes have come, a close or a failed receive ends the head where it is, and even an
// unfinished Host line counts. The failed receive is the second, so "never read" is not asked for.
TEST(ReadRequest, AHeadThatNeverEndsIsTakenAsItStandsWhenThePeerStops) {
    ScriptedPeer closed({"GET /api/state HTTP/1.1\r\nHost: h"});
    EXPECT_EQ(request_of(read_request(closed.source())).host, "h");
    ScriptedPeer timed_out({"GET", std::nullopt, "never read"});
    EXPECT_EQ(request_of(read_request(timed_out.source())).method, "GET");
    EXPECT_EQ(timed_out.receives, 2);
}

// A head the buffer cannot hold whole is refused, never handled as it was cut: a line cut at the
// buffer's end (a token, a length) would make another request than the one sent.
TEST(ReadRequest, AHeadThatDoesNotEndWithinTheBufferIsABadRequest) {
    const std::string start = "GET /api/state HTTP/1.1\r\nHost: h\r\nAuthorization: Bearer ";
    // Makes a head of exactly that many bytes, the 4 being its closing blank line. The size must
    // be at least start.size() + 4, or the subtraction wraps around.
    const auto head_of = [&](std::size_t size) {
        return start + std::string(size - start.size() - 4, 't') + "\r\n\r\n";
    };
    struct Case {
        const char* name;
        std::vector<std::optional<std::string>> segments;
        bool bad;
    };
    const std::string fits = head_of(REQUEST_BUFFER_SIZE);
    // With one more t, just the last line feed falls outside the buffer, the smallest cut there
    // can be.
    const std::string over = head_of(REQUEST_BUFFER_SIZE + 1);
    const std::vector<Case> cases = {
        {"a head that ends with the buffer", {fits}, false},
        {"one byte over", {over}, true},
        {"9 KB", {head_of(9000)}, true},
        {"100 KB", {head_of(100'000)}, true},
        {"in segments", {over.substr(0, 5000), over.substr(5000)}, true},
        {"a bare-LF head one byte over",
         {"GET /api/state HTTP/1.1\nHost: h\nX: " + std::string(REQUEST_BUFFER_SIZE, 'x') + "\n\n"},
         true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ScriptedPeer peer(c.segments);
        const ReadOutcome outcome = read_request(peer.source());
        if (c.bad) {
            // The path is still reported, because the request line had come whole before the head
            // was refused.
            EXPECT_EQ(outcome, ReadOutcome(BadRequest{"/api/state"}));
        } else {
            // The token has fits.size() - start.size() - 4 letters; "Bearer " adds 7, hence the +
            // 3.
            EXPECT_EQ(request_of(outcome).authorization.size(), fits.size() - start.size() + 3);
        }
    }
}

// The 15 bytes are 8 of {"text": and 7 of "late"}. The fifth segment, another request, is left
// with the peer.
TEST(ReadRequest, ABodyInALaterSegmentIsReadByItsContentLength) {
    ScriptedPeer peer({"POST /api/chat HTTP/1.1\r\nContent-Length: 15\r\n", "\r\n",
                       "{\"text\":", "\"late\"}", "GET / HTTP/1.1\r\n\r\n"});
    EXPECT_EQ(request_of(read_request(peer.source())).body, "{\"text\":\"late\"}");
    EXPECT_EQ(peer.receives, 4);
}

TEST(ReadRequest, ABodyCutShortByAClosedPeerOrAFailedReceiveIsABadRequest) {
    ScriptedPeer closed({"POST /api/chat HTTP/1.1\r\nContent-Length: 50\r\n\r\n{\"a\"", "  :1"});
    EXPECT_EQ(read_request(closed.source()), ReadOutcome(BadRequest{"/api/chat"}));
    // The two segments bring 4 and 4 of the 50 bytes, and the third receive finds the peer closed.
    EXPECT_EQ(closed.receives, 3);

    ScriptedPeer timed_out(
        {"POST /api/chat HTTP/1.1\r\nContent-Length: 50\r\n\r\n{\"a\"", std::nullopt, "never"});
    EXPECT_EQ(read_request(timed_out.source()), ReadOutcome(BadRequest{"/api/chat"}));
    EXPECT_EQ(timed_out.receives, 2);
}

TEST(ReadRequest, AContentLengthThatIsNotOneNumberIsABadRequestAtOnce) {
    struct Case {
        std::string lines;
        bool bad;
    };
    // The two huge lengths guard against wrapping: in 64 bits 2^64 + 2 would become 2 and fit the
    // body {} exactly. A repeated length passes when both lines agree, and leading zeros and outer
    // blanks do not matter.
    for (const Case& c : std::initializer_list<Case>{
             {"Content-Length: -1\r\n", true},
             {"Content-Length: +2\r\n", true},
             {"Content-Length: 2 2\r\n", true},
             {"Content-Length: 0x2\r\n", true},
             {"Content-Length:\r\n", true},
             {"Content-Length: 1180591620717411303424\r\n", true},  // 2^70
             {"Content-Length: 18446744073709551618\r\n", true},    // 2^64 + 2
             {"Content-Length: 8193\r\n", true},                    // more than the buffer holds
             {"Content-Length: 2\r\ncontent-length: 3\r\n", true},
             {"Content-Length: 2\r\nContent-Length: 2\r\n", false},
             {"Content-Length:  002 \r\n", false},
         }) {
        SCOPED_TRACE(c.lines);
        // The body would follow in later segments: a bad length is refused without waiting.
        ScriptedPeer peer({"POST /api/chat HTTP/1.1\r\n" + c.lines + "\r\n", "{}", "more"});
        const ReadOutcome outcome = read_request(peer.source());
        if (c.bad) {
            EXPECT_EQ(outcome, ReadOutcome(BadRequest{"/api/chat"}));
            EXPECT_EQ(peer.receives, 1);
        } else {
            EXPECT_EQ(request_of(outcome).body, "{}");
            // One receive for the head and one for {}: with two body bytes in, "more" is not asked
            // for.
            EXPECT_EQ(peer.receives, 2);
        }
    }
}

// NoRequest is kept apart from BadRequest: here there is no path to report. A blank line at the
// very start counts as an empty head, even with a good request behind it.
TEST(ReadRequest, NothingWhenTheFirstReceiveFailsOrBringsNothing) {
    ScriptedPeer failing({std::nullopt});
    EXPECT_EQ(read_request(failing.source()), ReadOutcome(NoRequest{}));
    ScriptedPeer closed({});
    EXPECT_EQ(read_request(closed.source()), ReadOutcome(NoRequest{}));
    ScriptedPeer empty_head({"\r\n\r\nGET / HTTP/1.1\r\n\r\n"});
    EXPECT_EQ(read_request(empty_head.source()), ReadOutcome(NoRequest{}));
}

TEST(ReadRequest, OnlyTheFirst8192BytesCount) {
    const std::string head = "POST /api/chat HTTP/1.1\r\nContent-Length: 9950\r\n\r\n";
    // Head and body make 10000 bytes in one segment, but the announced 9950 cannot fit in the
    // buffer, so one receive is enough to refuse.
    const std::string body(10000 - head.size(), 'x');
    ScriptedPeer peer({head + body});
    EXPECT_EQ(read_request(peer.source()), ReadOutcome(BadRequest{"/api/chat"}));
    EXPECT_EQ(peer.receives, 1);

    const std::string fits = "POST /api/chat HTTP/1.1\r\nContent-Length: 8143\r\n\r\n";  // 49 bytes
    // The 49 bytes of head and 8143 of body end exactly at the buffer's end, so this is the
    // largest body for this head; yyyy stays with the peer.
    ScriptedPeer full({fits + std::string(REQUEST_BUFFER_SIZE - fits.size(), 'x') + "yyyy"});
    EXPECT_EQ(request_of(read_request(full.source())).body.size(),
              REQUEST_BUFFER_SIZE - fits.size());

    ScriptedPeer plain({"GET / HTTP/1.1\r\n\r\n" + std::string(10000, 'y')});
    // Without a length, body bytes that came along with the head are kept up to the buffer's end:
    // 8192 less the 18 of the head.
    EXPECT_EQ(request_of(read_request(plain.source())).body.size(), REQUEST_BUFFER_SIZE - 18);
    EXPECT_EQ(plain.receives, 1);
}

}  // namespace
}  // namespace dartem::http
