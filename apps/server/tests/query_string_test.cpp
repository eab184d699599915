/*
 * Checks the three steps that lead from a request target to a parameter's text: cutting out the
 * query, finding the first pair with a given key, and decoding that pair's value. Each step is
 * tested by itself on literal text. Decoding comes last and on the value alone, since an escaped
 * "&" or "=" decoded any earlier would be taken for a separator.
 */
#include "http/query_string.hpp"

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>

namespace dartem::http {
namespace {

TEST(QueryOf, IsTheTextAfterTheFirstQuestionMark) {
    // A target with no question mark and one that ends in it both give an empty query. Later
    // question marks belong to the query, and a "#" doesn't end it.
    const std::vector<std::pair<std::string_view, std::string_view>> cases = {
        {"/api/events", ""},
        {"/api/events?", ""},
        {"/api/events?after=3", "after=3"},
        {"/api/players?q=a?b", "q=a?b"},
        {"?x", "x"},
        {"/a?#b", "#b"},
    };
    for (const auto& [target, expected] : cases) {
        SCOPED_TRACE(target);
        EXPECT_EQ(query_of(target), expected);
    }
}

TEST(QueryValue, TheFirstPairWithTheKeyAsSent) {
    struct Case {
        std::string_view query;
        std::string_view key;
        std::optional<std::string_view> expected;
    };
    const std::vector<Case> cases = {
        {"after=3", "after", "3"},
        {"x=1&after=4", "after", "4"},
        {"after=4&x=1", "after", "4"},
        {"after=x&after=4", "after", "x"},  // repeated: the first wins, whatever it holds
        {"after=&after=4", "after", ""},    // an empty value is a value
        {"after", "after", std::nullopt},   // a piece without "=" is no pair
        {"after&after=5", "after", "5"},
        {"", "after", std::nullopt},
        {"&&after=1&", "after", "1"},
        {"afterward=1", "after", std::nullopt},
        {"xafter=1", "after", std::nullopt},
        {"AFTER=1", "after", std::nullopt},    // keys are case-sensitive
        {"%61fter=1", "after", std::nullopt},  // and never decoded
        {"after=1=2", "after", "1=2"},         // split at the first "=" only
        {"q=a%20b+c", "q", "a%20b+c"},         // the value as sent
        {"q=a#b&c", "q", "a#b"},
        {"=5", "", "5"},
        {"a=1", "", std::nullopt},
        {"q=1;after=2", "after", std::nullopt},  // only "&" separates
    };
    for (const Case& test : cases) {
        SCOPED_TRACE(std::string(test.query) + " / " + std::string(test.key));
        // The optional keeps two answers apart: "after=" gives an empty value, while "after" alone
        // gives nullopt.
        EXPECT_EQ(query_value(test.query, test.key), test.expected);
    }
}

TEST(QueryValue, AnOverlongQueryIsSearchedToItsEnd) {
    const std::string value(9000, 'x');
    // The first 9000 characters form a piece without "=", so the search must pass over all of it
    // to reach the pair, and must then return the whole 9000-character value.
    const std::string query = std::string(9000, 'y') + "&q=" + value;
    EXPECT_EQ(query_value(query, "q"), value);
}

TEST(DecodeQueryValue, EscapesAndBlanksInOnePass) {
    const std::vector<std::pair<std::string_view, std::string>> cases = {
        {"", ""},
        {"ana", "ana"},
        {"a+b", "a b"},
        {"a%20b", "a b"},
        {"%2B", "+"},  // an escaped "+" stays a "+"
        {"%C3%B3", "\xc3\xb3"},
        {"%c3%b3", "\xc3\xb3"},
        {"%41%4a%4F", "AJO"},
        {"%2541", "%41"},  // decoded once, not again
        {"%00", std::string(1, '\0')},
        {"%ff", "\xff"},
        // An escape without two hexadecimal digits stays as it is, and what follows is read anew.
        {"%", "%"},
        {"100%", "100%"},
        {"%4", "%4"},
        {"a%4", "a%4"},
        {"%zz", "%zz"},
        {"%4g", "%4g"},
        {"%g4", "%g4"},
        {"%-1", "%-1"},
        {"%+1", "% 1"},
        {"% 1", "% 1"},
        {"%0x41", "%0x41"},
        {"%%41", "%A"},
        {"%4%41", "%4A"},
    };
    for (const auto& [value, expected] : cases) {
        SCOPED_TRACE(value);
        // After a failed escape only the "%" is passed over. In "%%41" the first "%" stays and
        // "%41" becomes "A"; in "%+1" the "+" is still read as a blank, giving "% 1".
        EXPECT_EQ(decode_query_value(value), expected);
    }
}

TEST(DecodeQueryValue, AnOverlongValueIsDecodedWhole) {
    std::string escaped;
    for (int i = 0; i < 3000; ++i)
        escaped += "%41+";
    std::string expected;
    for (int i = 0; i < 3000; ++i)
        expected += "A ";
    EXPECT_EQ(decode_query_value(escaped), expected);
}

}  // namespace
}  // namespace dartem::http
