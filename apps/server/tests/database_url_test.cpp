/*
 * Checks that a PostgreSQL URL can be shown without its password, that one whose user part would
 * be misread is reported, and that given secrets are blanked out of a message. In the URL table a
 * row without a shown form expects the misread report, and only the other rows go on to the
 * stripped URL and the password.
 */
#include "store/database_url.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace dartem::store {
namespace {

// Each URL as libpq cuts it: shown with only its user, hosts and ports and database; refused when
// libpq would read part of the user part as a host or a database (and quote it in its messages).
TEST(DatabaseUrl, OnlyTheUserTheHostsAndTheDatabaseAreShownAndAMisreadUserPartIsRefused) {
    struct Case {
        std::string url;
        std::optional<std::string> shown;  // nothing: refused as misread
        std::optional<std::string> password{};
    };
    // What decides is where a special character stands. A slash inside the password ends the host
    // part early, so "Wr/ngPass9" is refused, as is an "@" in the database name; an "@" after the
    // question mark, as in "application_name=a@b", does no harm.
    const std::vector<Case> cases = {
        {"postgresql://dartem:pw@db.example:5432/fleet",
         "postgresql://dartem@db.example:5432/fleet", "pw"},
        {"postgres://dartem:pw@10.0.0.5/fleet", "postgres://dartem@10.0.0.5/fleet", "pw"},
        {"postgresql://dartem@db/fleet", "postgresql://dartem@db/fleet"},
        {"postgresql://db/fleet", "postgresql://db/fleet"},
        {"postgresql://", "postgresql://"},
        {"postgresql://dartem:pw@[::1]:5432", "postgresql://dartem@[::1]:5432", "pw"},
        {"postgresql://dartem:pw@db1:5432,db2:5433/fleet",
         "postgresql://dartem@db1:5432,db2:5433/fleet", "pw"},
        {"postgresql://dartem:p%40ss%2Fw@db/fleet", "postgresql://dartem@db/fleet", "p%40ss%2Fw"},
        {"postgresql://dartem:a:b:c@db/fleet", "postgresql://dartem@db/fleet", "a:b:c"},
        {"postgresql://dartem:@db/fleet", "postgresql://dartem@db/fleet", ""},
        {"postgresql://dartem@db/fleet?password=pw", "postgresql://dartem@db/fleet"},
        {"postgresql://db/fleet?sslmode=require&password=pw&connect_timeout=3",
         "postgresql://db/fleet"},
        {"postgresql://db/fleet?sslpassword=pw", "postgresql://db/fleet"},
        {"postgresql://u:pw@db?application_name=a@b", "postgresql://u@db", "pw"},
        {"postgresql://dartem:Wh?t@db/fleet", "postgresql://dartem@db/fleet", "Wh?t"},
        {"postgresql://dartem:Wh#t@db/fleet", "postgresql://dartem@db/fleet", "Wh#t"},
        {"postgresql://dartem:Wr/ngPass9@db/fleet", std::nullopt},
        {"postgresql://dartem:p@ss:w@rd@db/fleet", std::nullopt},
        {"postgresql://dartem:pw@db/fl@et", std::nullopt},
        {"postgres://a/b:c@db/fleet", std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.url);
        EXPECT_TRUE(is_postgresql_url(c.url));
        EXPECT_EQ(misread_user_part(c.url).has_value(), !c.shown.has_value());
        // The password is expected as written, so "p%40ss%2Fw" stays encoded. "dartem:@" gives an
        // empty password, while no colon gives none at all. A password in the query also gives
        // none here, yet it does not show, because the whole query is cut off.
        if (c.shown) {
            EXPECT_EQ(url_without_password(c.url), *c.shown);
            EXPECT_EQ(written_password(c.url), c.password);
        }
    }
    // The last one has a single slash after the scheme, which is not enough to count as a URL.
    for (const std::string other : {"host=db password=pw", "mysql://u:pw@db", "postgresql:/db"}) {
        SCOPED_TRACE(other);
        EXPECT_FALSE(is_postgresql_url(other));
    }
}

// An empty secret has to be passed over, since it would match at every position of the text. Each
// match becomes three stars, so the two in "a**b" become six.
TEST(DatabaseUrl, EverySecretIsTakenOutOfAMessage) {
    EXPECT_EQ(without_secrets("could not translate host name \"ss\" or \"pw\", pw again",
                              {"pw", "ss", ""}),
              "could not translate host name \"***\" or \"***\", *** again");
    EXPECT_EQ(without_secrets("nothing to hide", {"", "absent"}), "nothing to hide");
    // A secret that the replacement itself would spell again is not chased for ever.
    EXPECT_EQ(without_secrets("a**b", {"*"}), "a******b");
}

}  // namespace
}  // namespace dartem::store
