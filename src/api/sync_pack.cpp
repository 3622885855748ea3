/*
 * Reads and writes the change packs of the sync group. read() decodes a pack whole, while open()
 * sends its "tasks" list through the PackTaskRefs codec, which checks each task but keeps little
 * more than a view of its text, for task_of() to decode later. On the way out, append_head(),
 * append_task() and append_tail() must run in that order, as in append_text(), because the head
 * leaves the task list open and the tail closes it.
 */
#include "api/sync_pack.h"

namespace tamrisk::json {

bool Codec<api::PackTaskRefs>::read(Reader& r, api::PackTaskRefs& v) {
  if (r.peek_ws() != '[') return r.invalid_type("a sequence");
  if (!r.enter()) return false;
  v.refs.clear();
  r.advance();
  // Its texts keep their room from one task to the next.
  domain::Task task;
  bool first = true;
  for (;;) {
    bool has = false;
    if (!r.next_element(first, has)) return false;
    if (!has) break;
    // Moves past white space first, so that begin falls on the task's own first byte.
    r.peek_ws();
    const size_t begin = r.position();
    if (!Codec<domain::Task>::read(r, task)) {
      // refs holds the tasks read so far, so its size is the index of the failing one: when the
      // third fails, it is 2.
      r.in_index(v.refs.size());
      return false;
    }
    // The id is copied because the next turn reads over task; the text stays a view.
    v.refs.push_back({task.id, task.updated_at, r.text().substr(begin, r.position() - begin)});
  }
  r.advance();
  r.leave();
  return true;
}

void Codec<api::PackTaskRefs>::write(std::string& out, const api::PackTaskRefs& v) {
  out += '[';
  for (size_t i = 0; i < v.refs.size(); ++i) {
    if (i) out += ',';
    out += v.refs[i].text;
  }
  out += ']';
}

Value Codec<api::PackTaskRefs>::to_value(const api::PackTaskRefs& v) {
  Array a;
  a.reserve(v.refs.size());
  for (const api::PackTaskRef& ref : v.refs) a.push_back(parse(ref.text).value_or(Value()));
  return Value(std::move(a));
}

}  // namespace tamrisk::json

namespace tamrisk::sync_pack {

std::expected<api::SyncPack, json::ReadError> read(std::string_view bytes) {
  return json::decode<api::SyncPack>(bytes);
}

std::expected<api::OpenedPack, json::ReadError> open(std::string_view bytes) {
  return json::decode<api::OpenedPack>(bytes);
}

std::expected<domain::Task, json::ReadError> task_of(const api::PackTaskRef& ref) {
  return json::decode<domain::Task>(ref.text);
}

void append_head(std::string& out, const std::vector<domain::Member>& members,
                 const std::vector<domain::Tombstone>& deleted,
                 std::optional<std::string_view> device_id, int64_t exported_at) {
  // "deleted" is written first and in every case, so each later key can bring its own leading
  // comma, with or without a device id.
  out += "{\"deleted\":";
  json::append_value_text(out, deleted);
  if (device_id) {
    out += ",\"deviceId\":";
    json::write_string(out, *device_id);
  }
  out += ",\"exportedAt\":";
  json::write_int(out, exported_at);
  out += ",\"format\":\"tamrisk-sync\",\"members\":";
  json::append_value_text(out, members);
  out += ",\"tasks\":[";
}

void append_task(std::string& out, const domain::Task& task, bool first) {
  if (!first) out += ',';
  json::append_value_text(out, task);
}

void append_tail(std::string& out) { out += "],\"version\":1}"; }

void append_text(std::string& out, const api::SyncPack& pack,
                 std::optional<std::string_view> device_id, int64_t exported_at) {
  append_head(out, pack.members, pack.deleted, device_id, exported_at);
  for (size_t i = 0; i < pack.tasks.size(); ++i) append_task(out, pack.tasks[i], i == 0);
  append_tail(out);
}

}  // namespace tamrisk::sync_pack
