// A handler's write as one write of a group on the single writer
// (pool::write_grouped): the handler's steps run on the write connection in
// a savepoint of their own, and the call returns once the commit that holds
// them has returned.
//
// What the caller sees is one transaction per request, as with a borrowed
// write connection: the work's answer on success; the work's own error
// (nothing of it kept) when it refuses; the commit's error, converted as
// from_store_error says, when the work succeeded but its group could not
// be committed (or what `on_commit_failure` makes of that error, for a
// route whose own commit answered a text of its own). The work must not
// borrow the write connection (pool::take refuses it inside a grouped
// write) and does nothing outside the database: the answer, mails, files
// and notices come after this returns.
#pragma once

#include <optional>
#include <type_traits>
#include <utility>

#include "server/api_error.h"
#include "store/pool.h"

namespace tamrisk::server {

template <class Work, class OnCommitFailure = error::ApiError (*)(const store::StoreError&)>
auto grouped_write(const pool::Store& store, Work&& work,
                   OnCommitFailure on_commit_failure = &error::from_store_error)
    -> std::invoke_result_t<Work&, pool::PooledConn&> {
  using Answer = std::invoke_result_t<Work&, pool::PooledConn&>;
  std::optional<Answer> answered;
  const store::Status committed = pool::write_grouped(store, [&](pool::PooledConn& conn) -> store::Status {
    answered.emplace(work(conn));
    if (*answered) return {};
    // Undoes the write; the caller hears the work's own error, not this.
    return std::unexpected(store::StoreError::message("请求被拒，写入已撤回"));
  });
  if (answered && !*answered) return std::move(*answered);
  if (!committed) return std::unexpected(on_commit_failure(committed.error()));
  return std::move(*answered);
}

}  // namespace tamrisk::server
