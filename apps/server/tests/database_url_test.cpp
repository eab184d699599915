/*
 * Checks that a PostgreSQL URL is recognised by its scheme and can be shown without its password,
 * while user, host, port, path and the other query options are kept.
 */
#include "store/database_url.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace dartem::store {
namespace {

TEST(DatabaseUrl, ThePasswordIsLeftOutWhereverTheUrlCarriesIt) {
    struct Case {
        std::string url;
        std::string shown;
    };
    // In dartem:p@ss:w@rd@db the user ends at the first ':' and the host starts after the last '@'
    // ahead of the query, so the '@' in application_name=a@b does not count. A removed option
    // takes its separator along: no bare '?' is left behind.
    const std::vector<Case> cases = {
        {"postgresql://dartem:pw@db.example:5432/fleet",
         "postgresql://dartem@db.example:5432/fleet"},
        {"postgres://dartem:pw@10.0.0.5/fleet", "postgres://dartem@10.0.0.5/fleet"},
        {"postgresql://dartem@db/fleet", "postgresql://dartem@db/fleet"},
        {"postgresql://db/fleet", "postgresql://db/fleet"},
        {"postgresql://", "postgresql://"},
        // An '@' or ':' of the password's own: everything up to the last '@' goes.
        {"postgresql://dartem:p@ss:w@rd@db/fleet", "postgresql://dartem@db/fleet"},
        {"postgresql://dartem:pw@[::1]:5432", "postgresql://dartem@[::1]:5432"},
        {"postgresql://dartem@db/fleet?password=pw", "postgresql://dartem@db/fleet"},
        {"postgresql://db/fleet?sslmode=require&password=pw&connect_timeout=3",
         "postgresql://db/fleet?sslmode=require&connect_timeout=3"},
        {"postgresql://db/fleet?sslpassword=pw", "postgresql://db/fleet"},
        {"postgresql://u:pw@db?application_name=a@b", "postgresql://u@db?application_name=a@b"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.url);
        EXPECT_TRUE(is_postgresql_url(c.url));
        EXPECT_EQ(url_without_password(c.url), c.shown);
    }
    // The key=value form, another scheme and a single slash after the colon all fail the check.
    for (const std::string other : {"host=db password=pw", "mysql://u:pw@db", "postgresql:/db"}) {
        SCOPED_TRACE(other);
        EXPECT_FALSE(is_postgresql_url(other));
    }
}

}  // namespace
}  // namespace dartem::store
