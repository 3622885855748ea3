// GET /api/mail/preview through the assembled router: open without a
// session, the two kinds, the dark switch, and the error page.
#include <gtest/gtest.h>

// The shared fixture's sign_up has an unbraced EXPECT_TRUE under an if.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdangling-else"
#include "support/api_fixture.h"
#pragma GCC diagnostic pop
#include "services/mail_bodies.h"

namespace tamrisk::routes {
namespace {

TEST(MailPreviewRoute, AnswersEveryQueryWithAPage) {
  testing::ApiFixture fx;
  fx.sign_up("owner@x.test", true);  // accounts exist; the preview stays open
  struct Case {
    std::string query;
    std::string must_contain;
    bool dark;
  };
  const Case cases[] = {
      {"", "周六一起去爬山", false},
      {"?kind=join&dark=1", "邀请你加入「Tamrisk」", true},
      {"?kind=join&kind=task", "周六一起去爬山", false},
      {"?kind=task&dark=true", "周六一起去爬山", false},
      {"?dark=yes", "周六一起去爬山", false},
      {"?kind=JOIN&dark=1", "<h1>kind 只能是 join / task</h1>", false},
      {"?kind=", "<h1>kind 只能是 join / task</h1>", false},
      {"?kind=%ff%fe", "<h1>kind 只能是 join / task</h1>", false},
  };
  for (const Case& c : cases) {
    auto r = fx.call("GET", "/api/mail/preview" + c.query);
    EXPECT_EQ(r.status, 200) << c.query;
    EXPECT_EQ(r.headers.get("content-type").value_or(""), "text/html; charset=utf-8") << c.query;
    EXPECT_NE(r.body.find(c.must_contain), std::string::npos) << c.query;
    const size_t at = r.body.find(mail::kDarkOverride);
    EXPECT_EQ(at != std::string::npos, c.dark) << c.query;
    if (c.dark) {
      EXPECT_EQ(r.body.substr(at + mail::kDarkOverride.size(), 7), "</head>");
    }
  }
}

}  // namespace
}  // namespace tamrisk::routes
