/*
 * Turns the query into arguments for mail::preview_page: a given kind is passed on as it is, and
 * dark counts only as exactly "1", so "dark=true" leaves it off.
 */
#include "routes/mail_preview.h"

#include "json/query.h"
#include "services/mail_bodies.h"
#include "store/clock.h"

namespace tamrisk::routes {

server::Response preview_mail(const server::AppState& state, server::Request& request) {
  const auto query = json::form_map(request.query);
  auto kind = query.find("kind");
  auto dark = query.find("dark");
  const bool dark_on = dark != query.end() && dark->second == "1";
  return server::html_response(
      200, mail::preview_page(kind == query.end() ? "task" : kind->second, dark_on, store::now_ms(state.store)));
}

}  // namespace tamrisk::routes
